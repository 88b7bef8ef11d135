// Inactivity rules made ready for use: a rule normalised with its defaults,
// then checked, its two filters against the criteria that the customer and
// sales catalogues offer. Cloud-only: the terminal keeps no such rules.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "apps/vendas/inactivityrule/inactivityrule.pb.h"
#include "base/context.h"
#include "filter/filter.pb.h"
#include "validation/validation.h"

namespace dv::inactivityrule {

// The conditions a filter catalogue offers ("person", "pedido"); none when
// it cannot be read.
using Catalogo = std::function<std::vector<::condition>(std::string_view catalogo)>;

// Name normalised; author, id, dates, state and recipient filled when
// missing. A null rule is left alone.
void InputParse(const Context& ctx, ::inactivityrule::InactivityRule* regra);

// One message per failed check: name, state, days, recipient, then every
// criterion of the two filters that its catalogue does not offer.
void OnValidate(validation::Validation& v, const ::inactivityrule::InactivityRule& regra,
                const Catalogo& catalogo);

// "Critério <rotulo> desconhecido: <campo>" for each condition of f (and its
// or-conditions) whose field the catalogue does not offer.
void ValidaCriterios(validation::Validation& v, std::string_view rotulo,
                     const std::vector<::condition>& oferecidas, const ::Filter* f);

// The value-and-label entries the screens offer for the enums.
std::vector<::Values> SituacaoValues();
std::vector<::Values> DestinatarioValues();

}  // namespace dv::inactivityrule
