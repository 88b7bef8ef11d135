// Structured logging: a Portuguese message plus key=value fields, the failure
// under "error". Lines go to stderr (and to a file when one is set).
//
//   dv::log::Info("PDV registrado na organização", {{"org", org_id}});
//   dv::log::Warn("falha ao enviar", {dv::log::Err(status)});
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace dv::log {

struct Field {
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v ? v : "") {}
  Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  template <typename N, typename = std::enable_if_t<std::is_arithmetic_v<N>>>
  Field(std::string_view k, N v) : key(k), value(absl::StrCat(v)) {}

  std::string key;
  std::string value;
};
using Fields = std::vector<Field>;

// The failure of an operation, under "error".
inline Field Err(const absl::Status& status) {
  return Field("error", std::string(status.message()));
}
inline Field Err(std::string_view text) { return Field("error", text); }

enum class Level { kDebug, kInfo, kWarn, kError, kFatal };

void Debug(std::string_view message, const Fields& fields = {});
void Info(std::string_view message, const Fields& fields = {});
void Warn(std::string_view message, const Fields& fields = {});
void Error(std::string_view message, const Fields& fields = {});
// Logs at error level and ends the process with exit code 1.
[[noreturn]] void Fatal(std::string_view message, const Fields& fields = {});

void SetLevel(Level level);
// Whether lines of this level are written.
bool Enabled(Level level);
void Flush();
// Also write every line to this file (appending). Empty stops the file.
void SetFile(const std::string& path);

// Hooks see every line the logger writes (a level it leaves out never reaches
// them), after it is written, from the logging thread. A hook must not log
// and must not fail; what it throws is dropped.
using Hook = std::function<void(Level level, std::string_view message, const Fields& fields)>;
// Returns the id that removes it.
int AddHook(Hook hook);
void RemoveHook(int id);

// The text form of one line without time and level, as written after them:
// message, then ` key="value"` per field (values quoted when needed).
std::string FormatLine(std::string_view message, const Fields& fields);

}  // namespace dv::log
