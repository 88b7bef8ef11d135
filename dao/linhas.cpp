#include "dao/linhas.h"

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"

namespace dv::dao {

std::string TextoDaLinha(const RawRow& r, std::string_view coluna) {
  const Value* v = r.Get(coluna);
  if (v == nullptr) return "";
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  if (const auto* i = std::get_if<int64_t>(v)) return absl::StrCat(*i);
  if (const auto* d = std::get_if<double>(v)) return absl::StrCat(*d);
  return "";
}

double RealDaLinha(const RawRow& r, std::string_view coluna) {
  const Value* v = r.Get(coluna);
  if (v == nullptr) return 0;
  if (const auto* d = std::get_if<double>(v)) return *d;
  if (const auto* i = std::get_if<int64_t>(v)) return static_cast<double>(*i);
  double out = 0;
  if (const auto* s = std::get_if<std::string>(v)) return absl::SimpleAtod(*s, &out) ? out : 0;
  return 0;
}

int64_t InteiroDaLinha(const RawRow& r, std::string_view coluna) {
  const Value* v = r.Get(coluna);
  if (v == nullptr) return 0;
  if (const auto* i = std::get_if<int64_t>(v)) return *i;
  if (const auto* d = std::get_if<double>(v)) return static_cast<int64_t>(*d);
  int64_t out = 0;
  if (const auto* s = std::get_if<std::string>(v)) return absl::SimpleAtoi(*s, &out) ? out : 0;
  return 0;
}

}  // namespace dv::dao
