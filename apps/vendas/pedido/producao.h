// Production tickets of a sale's product lines: which printer prepares each
// line (one print job per printer for the caller to print), the print result
// of each line and its delivery to the customer. Each operation holds the
// document's record lock from its read to its write, so a line added
// meanwhile is never lost.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/estoque/categoria/categoria.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/vendas/impressora/impressora.pb.h"
#include "apps/vendas/pedido/catalogos.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

// The catalogues the routing reads; absent ones are null objects.
struct ClientesDaProducao {
  std::shared_ptr<ImpressorasClient> impressoras;
  std::shared_ptr<CategoriasClient> categorias;
};

absl::StatusOr<::pedido::EnviarProducaoResponse> EnviarProducao(
    Service& s, const ClientesDaProducao& c, const Context& ctx,
    const ::pedido::EnviarProducaoRequest& req);
absl::StatusOr<::pedido::ConfirmarImpressaoProducaoResponse> ConfirmarImpressaoProducao(
    Service& s, const Context& ctx, const ::pedido::ConfirmarImpressaoProducaoRequest& req);
absl::StatusOr<::pedido::MarcarItemEntregueResponse> MarcarItemEntregue(
    Service& s, const Context& ctx, const ::pedido::MarcarItemEntregueRequest& req);

// The printer of a product: its own active printer, else the printer of its
// production group (the product's, else its category's) for the sector,
// else its category's active printer; null when none.
const ::impressora::Impressora* ResolveImpressora(
    const ::produto::Produto& produto, const ::Categoria* categoria, std::string_view setor,
    const std::vector<::impressora::Impressora>& ativas);
// The group's printer bound to the sector, else the group's printer bound to
// no sector; null when none.
const ::impressora::Impressora* FindImpressoraByGrupoSetor(
    const std::vector<::impressora::Impressora>& impressoras, std::string_view grupo,
    std::string_view setor);
// The table or card text of the document: its display name, else its number.
std::string ConsumptionDisplay(const ::pedido::Pedido& doc);

// The part that serves the three operations on the service's table.
MontaParte ParteDeProducao(ClientesDaProducao clientes);

}  // namespace dv::pedido
