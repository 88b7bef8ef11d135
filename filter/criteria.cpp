#include "filter/criteria.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "filter/search.h"

namespace dv::filter {
namespace {

std::string Worded(const ValueWording& value, std::string_view field, const std::string& v) {
  if (!value) return v;
  std::string w = value(field, v);
  return w.empty() ? v : w;
}

std::string OperatorText(const OperatorWording& op, int n) {
  if (op) {
    std::string w = op(static_cast<::Operator>(n));
    if (!w.empty()) return w;
  }
  if (::Operator_IsValid(n)) return ::Operator_Name(static_cast<::Operator>(n));
  return absl::StrCat(n);
}

}  // namespace

std::string DefaultOperatorWording(::Operator op) {
  switch (static_cast<int>(op)) {
    case ::EQUALS:
      return "igual a";
    case ::CONTAINS:
      return "contém";
    case ::STARTS:
      return "começa com";
    case ::ENDS:
      return "termina com";
    case ::IN:
      return "em";
    case ::GT:
      return "maior que";
    case ::GTE:
      return "maior ou igual";
    case ::LT:
      return "menor que";
    case ::LTE:
      return "menor ou igual";
    case ::NOT_NULL:
      return "não nulo";
    case ::NULL_:
      return "nulo";
    case ::BETWEEN:
      return "entre";
    default:
      return {};
  }
}

std::string BuildCriteriaFromFilter(const ::Filter* f, const ValueWording& value,
                                    const LabelWording& label, const OperatorWording& op) {
  if (f == nullptr) return {};
  // Groups by field, in the order fields first appear.
  std::vector<std::pair<std::string, std::vector<const Condition*>>> groups;
  for (const auto& c : f->conditions()) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first == c.field_name(); });
    if (it == groups.end()) {
      groups.push_back({c.field_name(), {&c}});
    } else {
      it->second.push_back(&c);
    }
  }
  std::vector<std::string> parts;
  for (const auto& [field, conds] : groups) {
    std::string name = conds.front()->label();
    if (name.empty() && label) name = label(field);
    if (name.empty()) name = field;
    if (conds.size() == 2) {
      const Condition* gte = nullptr;
      const Condition* lte = nullptr;
      for (const Condition* c : conds) {
        if (c->operator_() == ::GTE) gte = c;
        if (c->operator_() == ::LTE) lte = c;
      }
      if (gte && lte) {
        parts.push_back(absl::StrCat(name, " entre ", Worded(value, field, gte->value()), " e ",
                                     Worded(value, field, lte->value())));
        continue;
      }
    }
    for (const Condition* c : conds) {
      std::string text;
      if (c->values_size() > 0) {
        std::vector<std::string> vs;
        for (const auto& v : c->values()) vs.push_back(Worded(value, field, v.value()));
        text = absl::StrJoin(vs, ", ");
      } else if (!c->value().empty()) {
        text = Worded(value, field, c->value());
      }
      if (text.empty()) continue;
      parts.push_back(absl::StrCat(name, " ", OperatorText(op, c->operator_()), " ", text));
    }
  }
  if (!f->main().empty()) parts.push_back(absl::StrCat("Busca: ", f->main()));
  return absl::StrJoin(parts, ", ");
}

std::string BuildCriteriaFromFilterWithDefaults(const ::Filter* f, const ValueWording& value,
                                                const LabelWording& label) {
  return BuildCriteriaFromFilter(f, value, label, DefaultOperatorWording);
}

}  // namespace dv::filter
