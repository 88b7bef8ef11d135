// Building and adjusting filters in code. Every operation changes the filter
// in place and returns the builder, so calls chain:
//
//   ::Filter f;
//   filter::Builder(&f).Eq("situacao", "FECHADO").Gte("numero", 10).OrderByDesc("numero");
//
// No operation checks names or values and none fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "filter/search.h"
#include "filter/value.h"
#include "google/protobuf/timestamp.pb.h"

namespace dv::filter {

// A condition on field with a typed value: timestamps and zoned times as
// RFC 3339 (DATE_TIME), integers INT, floating point with six decimals
// (FLOAT), booleans BOOLEAN, texts DATE_TIME / DATE / STRING by their form.
Condition GetCondition(std::string_view field, const Val& value, ::Operator op);

// Plain conditions, not added anywhere (the arguments of Or).
Condition Eq(std::string_view field, const Val& value);  // STRING, value as text
Condition Contains(std::string_view field, std::string_view text);
Condition StartsWith(std::string_view field, std::string_view text);

class Builder {
 public:
  explicit Builder(::Filter* f) : f_(f) {}
  ::Filter* filter() const { return f_; }

  Builder& Eq(std::string_view field, const Val& value);
  Builder& Ne(std::string_view field, const Val& value);
  Builder& Gt(std::string_view field, const Val& value);
  Builder& Gte(std::string_view field, const Val& value);
  Builder& Lt(std::string_view field, const Val& value);
  Builder& Lte(std::string_view field, const Val& value);
  Builder& NotNull(std::string_view field);
  Builder& Null(std::string_view field);
  Builder& Contains(std::string_view field, std::string_view text);
  Builder& StartsWith(std::string_view field, std::string_view text);
  // CONTAINS when the text holds "*", else STARTS.
  Builder& StartsOrContain(std::string_view field, std::string_view text);
  // Each value in single quotes, joined by "," (nested lists flattened,
  // absent values left out).
  Builder& In(std::string_view field, const std::vector<Val>& values);
  Builder& NotIn(std::string_view field, const std::vector<Val>& values);
  // Each text trimmed, in single quotes, joined by ",".
  Builder& InStrings(std::string_view field, const std::vector<std::string>& values);
  Builder& AddCondition(Condition c);

  Builder& Or(std::vector<Condition> conditions);
  // A group of its own: the first condition starts a new OR-group when the
  // filter already has OR-conditions.
  Builder& OrGroup(std::vector<Condition> conditions);

  Builder& Select(const std::vector<std::string>& paths);
  Builder& AddExcludeFields(const std::vector<std::string>& paths);
  // Raw SQL from server code only; outside filters with it are refused.
  Builder& AddWhere(std::string fragment);
  Builder& From(std::string_view collections);
  Builder& OrderByAsc(std::string_view field);
  Builder& OrderByDesc(std::string_view field);
  Builder& AddOrderBy(std::string_view field, ::Direction direction);
  // Removes every condition on field (AND list, then OR list); a filter
  // without AND-conditions is left as it is.
  Builder& RemoveFilter(std::string_view field);
  // DATE/DATE_TIME bounds at midnight: GTE from the start and LTE to the end
  // (23:59:59) of that day in the business zone.
  Builder& NormalizeDateConditions();

 private:
  ::Filter* f_;
};

}  // namespace dv::filter
