// A value of one of the types the range and option checks accept. The kind
// matters: an option matches only a value of the same kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "i18n/i18n.h"

namespace dv::validation {

class Any {
 public:
  enum class Kind { kNone, kInt, kInt32, kInt64, kFloat32, kFloat64, kString, kBool };

  Any() = default;
  // int is the default integer type; int64_t/long long are the sized 64-bit one.
  Any(int v) : kind_(Kind::kInt), i_(v) {}
  Any(long v) : kind_(Kind::kInt64), i_(v) {}
  Any(long long v) : kind_(Kind::kInt64), i_(v) {}
  Any(float v) : kind_(Kind::kFloat32), d_(v) {}
  Any(double v) : kind_(Kind::kFloat64), d_(v) {}
  Any(bool v) : kind_(Kind::kBool), i_(v) {}
  Any(const char* v) : kind_(Kind::kString), s_(v) {}
  Any(std::string v) : kind_(Kind::kString), s_(std::move(v)) {}
  Any(std::string_view v) : kind_(Kind::kString), s_(v) {}
  static Any Int32(int32_t v) {
    Any a;
    a.kind_ = Kind::kInt32;
    a.i_ = v;
    return a;
  }

  Kind kind() const { return kind_; }
  int64_t i() const { return i_; }
  double d() const { return d_; }
  const std::string& s() const { return s_; }

  // Default textual form (%v): integers in decimal, reals shortest, text as is.
  std::string Text() const;

  friend bool operator==(const Any& a, const Any& b);

 private:
  Kind kind_ = Kind::kNone;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
};

// The value as a field of a translation's data record.
dv::i18n::Value ToI18nValue(const Any& a);

// Go-style formatting of "%s", "%d", "%f" (with an optional precision such as
// "%.2f"), "%v", "%q" and "%%" with the given arguments.
std::string Sprintf(std::string_view format, const std::vector<Any>& args);

}  // namespace dv::validation
