#include "base/log.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "spdlog/sinks/basic_file_sink.h"
#include "spdlog/sinks/stdout_sinks.h"
#include "spdlog/spdlog.h"

namespace dv::log {
namespace {

struct Logger {
  std::mutex mu;
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<spdlog::sinks::basic_file_sink_mt> file;
  // Replaced whole on each change, so a line reads them without the lock.
  std::shared_ptr<const std::vector<std::pair<int, Hook>>> hooks;
  int next_hook = 1;

  Logger() {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    logger = std::make_shared<spdlog::logger>("dorvesta", sink);
    // UTC: the process's local zone changes at start-up, and the logger
    // would keep the old offset beside the new local time.
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %v", spdlog::pattern_time_type::utc);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
  }
};

Logger& Get() {
  static Logger* logger = new Logger();  // lives until exit, usable from atexit
  return *logger;
}

bool NeedsQuotes(std::string_view v) {
  if (v.empty()) return true;
  for (char c : v) {
    if (c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

void AppendQuoted(std::string& out, std::string_view v) {
  out.push_back('"');
  for (char c : v) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back('"');
}

Level FromSpd(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return Level::kDebug;
    case spdlog::level::info:
      return Level::kInfo;
    case spdlog::level::warn:
      return Level::kWarn;
    case spdlog::level::critical:
      return Level::kFatal;
    default:
      return Level::kError;
  }
}

void Write(spdlog::level::level_enum level, std::string_view message, const Fields& fields) {
  auto& l = Get();
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<const std::vector<std::pair<int, Hook>>> hooks;
  {
    std::lock_guard lock(l.mu);
    logger = l.logger;
    hooks = l.hooks;
  }
  if (!logger->should_log(level)) return;
  logger->log(level, FormatLine(message, fields));
  if (!hooks) return;
  for (const auto& [id, hook] : *hooks) {
    try {
      hook(FromSpd(level), message, fields);
    } catch (...) {
    }
  }
}

}  // namespace

std::string FormatLine(std::string_view message, const Fields& fields) {
  std::string out(message);
  for (const auto& f : fields) {
    out.push_back(' ');
    out += f.key;
    out.push_back('=');
    if (NeedsQuotes(f.value)) {
      AppendQuoted(out, f.value);
    } else {
      out += f.value;
    }
  }
  return out;
}

void Debug(std::string_view m, const Fields& f) { Write(spdlog::level::debug, m, f); }
void Info(std::string_view m, const Fields& f) { Write(spdlog::level::info, m, f); }
void Warn(std::string_view m, const Fields& f) { Write(spdlog::level::warn, m, f); }
void Error(std::string_view m, const Fields& f) { Write(spdlog::level::err, m, f); }

void Fatal(std::string_view m, const Fields& f) {
  Write(spdlog::level::critical, m, f);
  Flush();
  // Other threads may still run: skip static destructors.
  std::_Exit(1);
}

void Flush() {
  auto& l = Get();
  std::lock_guard lock(l.mu);
  l.logger->flush();
}

namespace {
spdlog::level::level_enum ToSpd(Level level) {
  switch (level) {
    case Level::kDebug:
      return spdlog::level::debug;
    case Level::kInfo:
      return spdlog::level::info;
    case Level::kWarn:
      return spdlog::level::warn;
    case Level::kError:
      return spdlog::level::err;
    case Level::kFatal:
      return spdlog::level::critical;
  }
  return spdlog::level::info;
}
}  // namespace

int AddHook(Hook hook) {
  auto& l = Get();
  std::lock_guard lock(l.mu);
  auto next = l.hooks ? std::make_shared<std::vector<std::pair<int, Hook>>>(*l.hooks)
                      : std::make_shared<std::vector<std::pair<int, Hook>>>();
  int id = l.next_hook++;
  next->emplace_back(id, std::move(hook));
  l.hooks = std::move(next);
  return id;
}

void RemoveHook(int id) {
  auto& l = Get();
  std::lock_guard lock(l.mu);
  if (!l.hooks) return;
  auto next = std::make_shared<std::vector<std::pair<int, Hook>>>();
  for (const auto& h : *l.hooks) {
    if (h.first != id) next->push_back(h);
  }
  l.hooks = next->empty() ? nullptr : std::move(next);
}

void SetLevel(Level level) {
  std::lock_guard lock(Get().mu);
  Get().logger->set_level(ToSpd(level));
}

bool Enabled(Level level) {
  std::lock_guard lock(Get().mu);
  return Get().logger->should_log(ToSpd(level));
}

void SetFile(const std::string& path) {
  auto& l = Get();
  std::lock_guard lock(l.mu);
  auto sinks = std::vector<spdlog::sink_ptr>{l.logger->sinks().front()};
  l.file.reset();
  if (!path.empty()) {
    l.file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
    sinks.push_back(l.file);
  }
  auto next = std::make_shared<spdlog::logger>("dorvesta", sinks.begin(), sinks.end());
  next->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %v", spdlog::pattern_time_type::utc);
  next->set_level(l.logger->level());
  next->flush_on(spdlog::level::info);
  l.logger = next;
}

}  // namespace dv::log
