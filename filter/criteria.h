// The criteria of a filter in words, for report and saved-filter headers:
// "Situação igual a Fechado, Data entre 01/03/2024 e 31/03/2024, Busca: joão".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "filter/filter.pb.h"

namespace dv::filter {

// Each wording may be empty; an empty answer keeps the plain form.
using ValueWording = std::function<std::string(std::string_view field, std::string_view value)>;
using LabelWording = std::function<std::string(std::string_view field)>;
using OperatorWording = std::function<std::string(::Operator op)>;

std::string BuildCriteriaFromFilter(const ::Filter* f, const ValueWording& value,
                                    const LabelWording& label, const OperatorWording& op);

// With the Portuguese operator wording ("igual a", "contém", "entre" ...).
std::string BuildCriteriaFromFilterWithDefaults(const ::Filter* f, const ValueWording& value,
                                                const LabelWording& label);

// The default wording of an operator; empty for a number not declared.
std::string DefaultOperatorWording(::Operator op);

}  // namespace dv::filter
