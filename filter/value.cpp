/*
 * Renders a filter value as plain text according to its kind, with both time kinds going through
 * one RFC 3339 formatter that drops fractions of a second.
 */
#include "filter/value.h"

#include <cstdio>

#include "absl/strings/str_cat.h"

namespace dv::filter {
namespace {

// The largest finite double prints 309 integer digits; with sign, point and six decimals that is
// 317 characters, so the buffer holds it.
std::string Fixed6(double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

}  // namespace

std::string FormatRfc3339(absl::Time t, absl::TimeZone zone) {
  // The offset is the one in force at t, so a London time ends in Z in winter and in +01:00 in
  // summer.
  if (zone.At(t).offset == 0) return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, zone);
  return absl::FormatTime("%Y-%m-%dT%H:%M:%S%Ez", t, zone);
}

Val::Val(const google::protobuf::Timestamp* ts) : kind_(Kind::kTimestamp) {
  ts_ = ts ? absl::FromUnixSeconds(ts->seconds()) + absl::Nanoseconds(ts->nanos())
           : absl::UnixEpoch();
}

Val::Val(const std::vector<std::string>& list) : kind_(Kind::kList) {
  for (const auto& s : list) list_.emplace_back(s);
}

std::string Val::Text() const {
  switch (kind_) {
    case Kind::kText:
      return text_;
    case Kind::kInt:
      return absl::StrCat(int_);
    case Kind::kUint:
      return absl::StrCat(uint_);
    case Kind::kDouble:
      return Fixed6(double_);
    case Kind::kBool:
      return bool_ ? "true" : "false";
    case Kind::kTimestamp:
      return FormatRfc3339(ts_, absl::UTCTimeZone());
    case Kind::kZoned:
      return FormatRfc3339(zoned_.time, zoned_.zone);
    default:
      return {};
  }
}

}  // namespace dv::filter
