// The pieces of a module's filter panel written in code: the value-and-label
// entries of a selection list and the panel's conditions.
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

// One condition of a filter panel: the field, its label and type, the
// operator offered, the look-up route of its values (empty: none), the
// values to pick from, and whether the panel keeps it pinned.
inline ::condition Condicao(const char* campo, const char* rotulo, ::FieldType tipo, ::Operator op,
                            const char* busca = "", std::vector<::Values> valores = {},
                            bool fixada = false) {
  ::condition c;
  c.set_field_name(campo);
  c.set_label(rotulo);
  c.set_field_type(tipo);
  c.set_operator_(op);
  c.set_lookup_url(busca);
  c.set_pin(fixada);
  for (auto& v : valores) *c.add_values() = std::move(v);
  return c;
}

}  // namespace dv::filter
