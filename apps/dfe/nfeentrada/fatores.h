// Conversion factors of incoming items: how many units of the linked
// product one unit of the note holds. Missing factors (exactly 0) are filled
// without asking, first from what the supplier's earlier accepted notes used
// for the same item, product and units, then from the note's own tax unit
// when it is the product's unit. A factor already set is never changed.
#pragma once

#include <string>
#include <vector>

#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/nfeentrada/naturezas.h"
#include "base/context.h"

namespace dv::nfeentrada {

// "ean:…|produto|un|conversao_un" then "cod:…|…"; none unless the item is
// linked and has both units.
std::vector<std::string> ChavesConversaoItem(const ::nfe::ItemModel& item);

// The given items (positions in the note) that still lack a factor take the
// one last used for the same key; earlier notes newest acceptance first, the
// note itself skipped.
void DefineConversaoFatorPeloHistorico(::nfe::Nfe& nota, const std::vector<int>& itens,
                                       const std::vector<::nfe::Nfe>& anteriores);
// The supplier's history listed once for the note; a failed list changes nothing.
void NfeEntradaRecuperaConversaoFatorPeloHistoricoItens(const Context& ctx,
                                                        const ListaAceitasDoFornecedor& lista,
                                                        ::nfe::Nfe& nota,
                                                        const std::vector<int>& itens);
// A whole ratio above 1 of tax quantity to quantity when the tax unit is the
// conversion unit.
void DefineConversaoFatorPelaUnidadeTributavel(::nfe::Nfe& nota, const std::vector<int>& itens);

}  // namespace dv::nfeentrada
