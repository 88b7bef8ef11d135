/*
 * Turns calls and typed values into the parts of a protobuf filter message. A value becomes text
 * with a type tag, and the resulting condition is appended to the AND list or the OR list of the
 * filter the builder points to. The builder owns nothing: the filter must outlive it, and several
 * builders over one filter continue each other's work. Removal and date widening rewrite
 * conditions already present, so they must come after the calls that add them.
 */
#include "filter/builders.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "base/strings.h"
#include "filter/dates.h"

namespace dv::filter {
namespace {

// STRING is the default so that operators without a typed value, such as CONTAINS, IN and the null
// checks, need not name one.
Condition Make(std::string_view field, ::Operator op, std::string value, ::FieldType t = ::STRING) {
  Condition c;
  c.set_field_name(std::string(field));
  c.set_operator_(op);
  c.set_value(std::move(value));
  c.set_field_type(t);
  return c;
}

// Depth first and left to right, so items keep their written order: a, [absent, [b]] gives a, b.
void Flatten(const Val& v, std::vector<std::string>* out) {
  switch (v.kind()) {
    case Val::Kind::kAbsent:
      return;
    case Val::Kind::kList:
      for (const auto& e : v.list()) Flatten(e, out);
      return;
    default:
      out->push_back(v.Text());
  }
}

// Flattens before joining, so an absent value leaves no stray comma. No items give empty text.
std::string InValue(const std::vector<Val>& values) {
  std::vector<std::string> items;
  for (const auto& v : values) Flatten(v, &items);
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    absl::StrAppend(&out, "'", items[i], "'");
  }
  return out;
}

}  // namespace

Condition GetCondition(std::string_view field, const Val& v, ::Operator op) {
  switch (v.kind_) {
    case Val::Kind::kTimestamp:
    case Val::Kind::kZoned:
      return Make(field, op, v.Text(), ::DATE_TIME);
    case Val::Kind::kInt:
      return Make(field, op, v.Text(), ::INT);
    case Val::Kind::kDouble:
      return Make(field, op, v.Text(), ::FLOAT);
    case Val::Kind::kBool:
      return Make(field, op, v.Text(), ::BOOLEAN);
    // Form decides the type, and digits alone are no date: the text "12" stays STRING, while the
    // integer 12 is INT.
    case Val::Kind::kText: {
      ::FieldType t = dates::IsDateTime(v.text_)   ? ::DATE_TIME
                      : dates::IsDateOnly(v.text_) ? ::DATE
                                                   : ::STRING;
      return Make(field, op, v.text_, t);
    }
    // Kinds without a case of their own, lists and absent values among them, go in as STRING.
    default:
      return Make(field, op, v.Text());
  }
}

Condition Eq(std::string_view field, const Val& value) {
  return Make(field, ::EQUALS, value.Text());
}
Condition Contains(std::string_view field, std::string_view text) {
  return Make(field, ::CONTAINS, std::string(text));
}
Condition StartsWith(std::string_view field, std::string_view text) {
  return Make(field, ::STARTS, std::string(text));
}

// Does not look for earlier conditions on the same field, so Gte followed by Lte makes a range.
Builder& Builder::AddCondition(Condition c) {
  *f_->add_conditions() = std::move(c);
  return *this;
}

Builder& Builder::Eq(std::string_view field, const Val& v) {
  return AddCondition(GetCondition(field, v, ::EQUALS));
}
// Negation is a flag beside EQUALS, so code that looks at the operator must look at not_ too.
Builder& Builder::Ne(std::string_view field, const Val& v) {
  Condition c = GetCondition(field, v, ::EQUALS);
  c.set_not_(true);
  return AddCondition(std::move(c));
}
Builder& Builder::Gt(std::string_view field, const Val& v) {
  return AddCondition(GetCondition(field, v, ::GT));
}
Builder& Builder::Gte(std::string_view field, const Val& v) {
  return AddCondition(GetCondition(field, v, ::GTE));
}
Builder& Builder::Lt(std::string_view field, const Val& v) {
  return AddCondition(GetCondition(field, v, ::LT));
}
Builder& Builder::Lte(std::string_view field, const Val& v) {
  return AddCondition(GetCondition(field, v, ::LTE));
}
Builder& Builder::NotNull(std::string_view field) {
  return AddCondition(Make(field, ::NOT_NULL, ""));
}
Builder& Builder::Null(std::string_view field) { return AddCondition(Make(field, ::NULL_, "")); }
Builder& Builder::Contains(std::string_view field, std::string_view text) {
  return AddCondition(Make(field, ::CONTAINS, std::string(text)));
}
Builder& Builder::StartsWith(std::string_view field, std::string_view text) {
  return AddCondition(Make(field, ::STARTS, std::string(text)));
}
Builder& Builder::StartsOrContain(std::string_view field, std::string_view text) {
  bool star = text.find('*') != std::string_view::npos;
  return AddCondition(Make(field, star ? ::CONTAINS : ::STARTS, std::string(text)));
}
// An empty list still adds a condition, with an empty value, instead of leaving the field
// unfiltered.
Builder& Builder::In(std::string_view field, const std::vector<Val>& values) {
  return AddCondition(Make(field, ::IN, InValue(values)));
}
Builder& Builder::NotIn(std::string_view field, const std::vector<Val>& values) {
  Condition c = Make(field, ::IN, InValue(values));
  c.set_not_(true);
  return AddCondition(std::move(c));
}
// Unlike In, this trims: " b" becomes 'b' here and ' b' there. An empty text is kept as ''.
Builder& Builder::InStrings(std::string_view field, const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ",";
    absl::StrAppend(&out, "'", absl::StripAsciiWhitespace(values[i]), "'");
  }
  return AddCondition(Make(field, ::IN, out));
}

Builder& Builder::Or(std::vector<Condition> conditions) {
  for (auto& c : conditions) *f_->add_or_conditions() = std::move(c);
  return *this;
}

// Emptiness is tested first because front() needs an element. The marker replaces whatever
// operator the first condition carried; a filter's first group keeps its own, as no group precedes
// it.
Builder& Builder::OrGroup(std::vector<Condition> conditions) {
  if (!conditions.empty() && f_->or_conditions_size() > 0)
    conditions.front().set_filter_operator("AND_GROUP");
  return Or(std::move(conditions));
}

Builder& Builder::Select(const std::vector<std::string>& paths) {
  for (const auto& p : paths) f_->add_select_fields(p);
  return *this;
}
Builder& Builder::AddExcludeFields(const std::vector<std::string>& paths) {
  for (const auto& p : paths) f_->add_excludefields(p);
  return *this;
}
Builder& Builder::AddWhere(std::string fragment) {
  f_->add_where(std::move(fragment));
  return *this;
}
// Sets a single field, so a second call replaces the first, unlike the calls that append.
Builder& Builder::From(std::string_view collections) {
  f_->set_rawfilter(absl::StrCat("from_", ToAbsl(collections)));
  return *this;
}
Builder& Builder::AddOrderBy(std::string_view field, ::Direction direction) {
  auto* o = f_->add_orderby();
  o->set_field_name(std::string(field));
  o->set_direction(direction);
  return *this;
}
Builder& Builder::OrderByAsc(std::string_view field) { return AddOrderBy(field, ::ASC); }
Builder& Builder::OrderByDesc(std::string_view field) { return AddOrderBy(field, ::DESC); }

Builder& Builder::RemoveFilter(std::string_view field) {
  if (f_->conditions_size() == 0) return *this;
  // Moves the conditions that stay into a new list, in order, and swaps it in, which avoids
  // erasing during iteration. A dropped condition takes its group marker with it, so the rest of
  // its group joins the group before.
  auto drop = [&](google::protobuf::RepeatedPtrField<Condition>* list) {
    google::protobuf::RepeatedPtrField<Condition> kept;
    for (auto& c : *list) {
      if (c.field_name() != field) *kept.Add() = std::move(c);
    }
    list->Swap(&kept);
  };
  drop(f_->mutable_conditions());
  drop(f_->mutable_or_conditions());
  return *this;
}

Builder& Builder::NormalizeDateConditions() {
  if (f_ == nullptr) return *this;
  auto widen = [](google::protobuf::RepeatedPtrField<Condition>* list) {
    for (auto& c : *list) {
      if ((c.field_type() != ::DATE_TIME && c.field_type() != ::DATE) || c.value().empty())
        continue;
      // Just the inclusive bounds widen; EQUALS, GT and LT keep the date as given.
      if (c.operator_() != ::GTE && c.operator_() != ::LTE) continue;
      auto z = dates::FromString(c.value());
      if (!z) continue;
      // Read in the value's own zone, so midnight means 00:00 where the value was written.
      absl::CivilSecond cs = absl::ToCivilSecond(z->time, z->zone);
      // Civil time has no fractions, so converting back and comparing rejects half a second past
      // midnight.
      bool midnight = cs.hour() == 0 && cs.minute() == 0 && cs.second() == 0 &&
                      absl::FromCivil(cs, z->zone) == z->time;
      if (!midnight) continue;
      // An LTE on 2024-03-05 becomes 23:59:59 of that day. That is no longer midnight, so a second
      // run leaves it alone.
      absl::Time bound = c.operator_() == ::GTE ? dates::StartOfDay(*z) : dates::EndOfDay(*z);
      c.set_value(FormatRfc3339(bound, dates::BusinessZone()));
      c.set_field_type(::DATE_TIME);
    }
  };
  widen(f_->mutable_conditions());
  widen(f_->mutable_or_conditions());
  return *this;
}

}  // namespace dv::filter
