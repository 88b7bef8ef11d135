// A value of any kind handed to the filter operations (text, integer, float,
// boolean, timestamp, time with a zone, list).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "filter/filter.pb.h"
#include "google/protobuf/timestamp.pb.h"

namespace dv::filter {

// RFC 3339 to whole seconds in zone ("Z" when the offset is zero).
std::string FormatRfc3339(absl::Time t, absl::TimeZone zone);

// An instant with the zone it is shown in.
struct ZonedTime {
  absl::Time time;
  absl::TimeZone zone;
};

// A condition value of any kind; its kind decides the value text and the
// field type of the condition (see GetCondition).
class Val {
 public:
  enum class Kind { kAbsent, kText, kInt, kUint, kDouble, kBool, kTimestamp, kZoned, kList };

  Val() : kind_(Kind::kAbsent) {}
  Val(std::nullptr_t) : kind_(Kind::kAbsent) {}
  Val(const char* s) : kind_(s ? Kind::kText : Kind::kAbsent), text_(s ? s : "") {}
  Val(std::string s) : kind_(Kind::kText), text_(std::move(s)) {}
  Val(std::string_view s) : kind_(Kind::kText), text_(s) {}
  Val(int v) : kind_(Kind::kInt), int_(v) {}
  Val(long v) : kind_(Kind::kInt), int_(v) {}
  Val(long long v) : kind_(Kind::kInt), int_(v) {}
  Val(unsigned v) : kind_(Kind::kUint), uint_(v) {}
  Val(unsigned long v) : kind_(Kind::kUint), uint_(v) {}
  Val(unsigned long long v) : kind_(Kind::kUint), uint_(v) {}
  Val(double v) : kind_(Kind::kDouble), double_(v) {}
  Val(float v) : kind_(Kind::kDouble), double_(v) {}
  Val(bool v) : kind_(Kind::kBool), bool_(v) {}
  // A timestamp; nullptr counts as the Unix epoch.
  Val(const google::protobuf::Timestamp* ts);
  Val(const google::protobuf::Timestamp& ts) : Val(&ts) {}
  Val(ZonedTime t) : kind_(Kind::kZoned), zoned_(t) {}
  Val(std::vector<Val> list) : kind_(Kind::kList), list_(std::move(list)) {}
  Val(const std::vector<std::string>& list);

  Kind kind() const { return kind_; }
  const std::vector<Val>& list() const { return list_; }
  // The plain text of the value (numbers in decimal, doubles with six
  // decimals, booleans as true/false); empty when absent or a list.
  std::string Text() const;

 private:
  friend ::condition GetCondition(std::string_view field, const Val& value, ::Operator op);
  Kind kind_;
  std::string text_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double double_ = 0;
  bool bool_ = false;
  absl::Time ts_;
  ZonedTime zoned_{};
  std::vector<Val> list_;
};

}  // namespace dv::filter
