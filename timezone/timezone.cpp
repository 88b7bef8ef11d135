#include "timezone/timezone.h"

#include <cstring>

#include "base/strings.h"
#include "google/protobuf/message.h"
#include "google/protobuf/util/json_util.h"
#include "nlohmann/json.hpp"

namespace dv::timezone {
namespace {

inline bool D(char c) { return c >= '0' && c <= '9'; }
inline int N2(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Content of a string: yyyy-mm-ddThh:mi:ss[.d+]Z, validated as a real date.
// On success fills the instant (fraction dropped).
bool ReadUtcStamp(const char* s, size_t n, absl::Time* out) {
  if (n < 20) return false;
  if (!(D(s[0]) && D(s[1]) && D(s[2]) && D(s[3]) && s[4] == '-' && D(s[5]) && D(s[6]) &&
        s[7] == '-' && D(s[8]) && D(s[9]) && s[10] == 'T' && D(s[11]) && D(s[12]) && s[13] == ':' &&
        D(s[14]) && D(s[15]) && s[16] == ':' && D(s[17]) && D(s[18]))) {
    return false;
  }
  if (s[n - 1] != 'Z') return false;
  if (n > 20) {
    // ".digits" between the seconds and "Z".
    if (s[19] != '.' || n < 22) return false;
    for (size_t i = 20; i < n - 1; ++i) {
      if (!D(s[i])) return false;
    }
  }
  int year = N2(s) * 100 + N2(s + 2);
  int month = N2(s + 5), day = N2(s + 8), hour = N2(s + 11), minute = N2(s + 14),
      second = N2(s + 17);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  int dim = month == 2 && Leap(year) ? 29 : kDays[month - 1];
  if (day > dim || hour > 23 || minute > 59 || second > 59) return false;
  *out = absl::FromCivil(absl::CivilSecond(year, month, day, hour, minute, second),
                         absl::UTCTimeZone());
  return true;
}

void AppendStamp(std::string& out, absl::Time t, const absl::TimeZone& zone) {
  absl::TimeZone::CivilInfo ci = zone.At(t);
  const absl::CivilSecond& c = ci.cs;
  char buf[32];
  auto put2 = [](char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  long long y = c.year();
  if (y < 0 || y > 9999) {
    out += absl::FormatTime("\"%Y-%m-%dT%H:%M:%S%Ez\"", t, zone);
    return;
  }
  buf[0] = '"';
  put2(buf + 1, static_cast<int>(y / 100));
  put2(buf + 3, static_cast<int>(y % 100));
  buf[5] = '-';
  put2(buf + 6, c.month());
  buf[8] = '-';
  put2(buf + 9, c.day());
  buf[11] = 'T';
  put2(buf + 12, c.hour());
  buf[14] = ':';
  put2(buf + 15, c.minute());
  buf[17] = ':';
  put2(buf + 18, c.second());
  size_t len = 20;
  int off = ci.offset;
  if (off == 0) {
    buf[len++] = 'Z';
  } else {
    buf[len++] = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    put2(buf + len, off / 3600);
    len += 2;
    buf[len++] = ':';
    put2(buf + len, (off / 60) % 60);
    len += 2;
  }
  buf[len++] = '"';
  out.append(buf, len);
}

}  // namespace

std::optional<absl::TimeZone> LoadZone(std::string_view name) {
  absl::TimeZone tz;
  if (!absl::LoadTimeZone(ToAbsl(name), &tz)) return std::nullopt;
  return tz;
}

const absl::TimeZone& BusinessZone() {
  static const absl::TimeZone zone = LoadZone(kBusinessZoneName).value_or(absl::UTCTimeZone());
  return zone;
}

std::string ConvertTimestamps(std::string_view json, std::optional<absl::TimeZone> zone_arg) {
  const absl::TimeZone zone = zone_arg ? *zone_arg : BusinessZone();
  std::string out;
  out.reserve(json.size());
  const char* data = json.data();
  const size_t n = json.size();
  size_t copied = 0;  // everything before this index is already in out
  size_t i = 0;
  while (i < n) {
    const void* q = std::memchr(data + i, '"', n - i);
    if (!q) break;
    size_t open = static_cast<const char*>(q) - data;
    // Find the closing quote, skipping escapes; note whether any escape
    // appears (a timestamp never has one).
    size_t j = open + 1;
    bool escaped = false;
    while (j < n && data[j] != '"') {
      if (data[j] == '\\') {
        escaped = true;
        j += 2;
      } else {
        ++j;
      }
    }
    if (j >= n) break;  // unterminated string: copy the rest as it is
    size_t len = j - open - 1;
    absl::Time t;
    if (!escaped && len >= 20 && ReadUtcStamp(data + open + 1, len, &t)) {
      out.append(data + copied, open - copied);
      AppendStamp(out, t, zone);
      copied = j + 1;
    }
    i = j + 1;
  }
  out.append(data + copied, n - copied);
  return out;
}

std::string IndentJSON(std::string_view s, std::string_view prefix, std::string_view indent) {
  std::string out;
  out.reserve(s.size() * 2);
  int depth = 0;
  auto newline = [&](int d) {
    out += '\n';
    out.append(prefix);
    for (int k = 0; k < d; ++k) out.append(indent);
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '"': {
        size_t j = i + 1;
        while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
        out.append(s.substr(i, j - i + 1));
        i = j;
        break;
      }
      case '{':
      case '[': {
        char close = c == '{' ? '}' : ']';
        size_t k = i + 1;
        while (k < s.size() && (s[k] == ' ' || s[k] == '\n' || s[k] == '\t' || s[k] == '\r')) ++k;
        if (k < s.size() && s[k] == close) {
          out += c;
          out += close;
          i = k;
          break;
        }
        out += c;
        newline(++depth);
        break;
      }
      case '}':
      case ']':
        newline(--depth);
        out += c;
        break;
      case ',':
        out += c;
        newline(depth);
        break;
      case ':':
        out += ": ";
        break;
      case ' ':
      case '\n':
      case '\t':
      case '\r':
        break;
      default:
        out += c;
    }
  }
  return out;
}

absl::StatusOr<std::string> MarshalJSONWithTimezoneIndent(const nlohmann::json& value,
                                                          std::string_view prefix,
                                                          std::string_view indent,
                                                          std::optional<absl::TimeZone> zone) {
  std::string text;
  try {
    text = value.dump();
  } catch (const std::exception& e) {
    return absl::InvalidArgumentError(e.what());
  }
  if (!prefix.empty() || !indent.empty()) text = IndentJSON(text, prefix, indent);
  return ConvertTimestamps(text, zone);
}

absl::StatusOr<std::string> MarshalJSONWithTimezoneIndent(const google::protobuf::Message& value,
                                                          std::string_view prefix,
                                                          std::string_view indent,
                                                          std::optional<absl::TimeZone> zone) {
  std::string text;
  google::protobuf::util::JsonPrintOptions opts;
  auto st = google::protobuf::util::MessageToJsonString(value, &text, opts);
  if (!st.ok()) return absl::InvalidArgumentError(std::string(st.message()));
  if (!prefix.empty() || !indent.empty()) text = IndentJSON(text, prefix, indent);
  return ConvertTimestamps(text, zone);
}

}  // namespace dv::timezone
