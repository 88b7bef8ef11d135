// Cost of an incoming note's item and the sale prices suggested from it:
// what was paid per stock unit, the substitution ICMS or rate difference,
// shares of freight and expenses, commission and operating margins; then the
// cash, instalment and wholesale prices, optionally grossed up by the
// forecast ICMS and IPI of the sale. Nothing here fails; a division that has
// no meaning (a forecast rate of 100 or more, a note without items) stores 0.
#pragma once

#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/estoque/produto/produto.pb.h"

namespace dv::nfe {

// cfg and produto may be null.
void NfeEntradaItemCalculaCusto(const ::config::Config* cfg, const ::nfe::Nfe& nota,
                                ::nfe::ItemModel& item, const ::produto::Produto* produto);
void CalculaPrecosVendaGrpc(::nfe::ItemModel& item);
// Only for an item linked to a product.
void PrecoAplicarPrevisaoTributos(::nfe::ItemModel& item);

}  // namespace dv::nfe
