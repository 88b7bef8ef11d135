// Free-text search over several fields of a record, and the OR-groups of a
// filter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filter/filter.pb.h"
#include "filter/value.h"

namespace dv::filter {

using Condition = ::condition;

// Words of a search text: with "*", the text split at "*" and blanks; without
// it, the whole text as one word (none when it is blank).
std::vector<std::string> SplitMainTokens(std::string_view text);

// Turns the search text (the value's text) into conditions over fields and
// adds them to f (see search.cpp). An empty text leaves f as it is. Returns f.
::Filter* FullSearch(::Filter* f, const Val& value, const std::vector<std::string>& fields);

// Cuts an OR list into its groups: "AND_GROUP" starts a new group unless the
// current one is empty. Absent entries are passed over.
std::vector<std::vector<const Condition*>> GroupOrConditions(
    const google::protobuf::RepeatedPtrField<Condition>& list);

// The 27 federation units as select options (value and label alike).
std::vector<::Values> UfValues();

}  // namespace dv::filter
