// Value-and-label entries of a selection list (the screens' filter values),
// built from pairs written in code.
#pragma once

#include <utility>
#include <vector>

#include "filter/filter.pb.h"

namespace dv::filter {

inline std::vector<::Values> ValoresERotulos(
    const std::vector<std::pair<const char*, const char*>>& pares) {
  std::vector<::Values> out;
  out.reserve(pares.size());
  for (const auto& [valor, rotulo] : pares) {
    ::Values v;
    v.set_value(valor);
    v.set_label(rotulo);
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace dv::filter
