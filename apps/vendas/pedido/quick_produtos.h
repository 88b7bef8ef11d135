// The sale screen's one-tap products: the best sellers of the last days and
// the products sold most recently, answered on the terminal from the newest
// documents of its own store (the cloud's answer, two queries over its
// sales table, is nuvem/produtos_rapidos.h).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

// How many of the newest documents the terminal looks at.
inline constexpr int kDocumentosDosProdutosRapidos = 1000;

// The ids of both lists from documents newest first (quotes, documents
// without a valid creation time and those before inicio skipped): every
// product line counts once; closed sales count for the best sellers.
struct ProdutosRapidos {
  std::vector<std::string> maisVendidos;
  std::vector<std::string> recentes;
};
ProdutosRapidos ContaProdutosRapidos(const std::vector<const ::pedido::Pedido*>& docs,
                                     absl::Time inicio, int limite);

// The ids completed from the catalogue: missing products and those that need
// a description typed at sale are dropped.
std::vector<::pedido::QuickProduto> EnriquecerQuickProdutos(
    const std::vector<std::string>& ids, const std::map<std::string, ::produto::Produto>& produtos);

// Both lists completed from the catalogue, read once for their union (best
// sellers first); a failed read is internal "falha ao carregar produtos: ".
absl::StatusOr<::pedido::GetQuickProdutosResponse> CompletaProdutosRapidos(
    Service& s, const Context& ctx, const ProdutosRapidos& ids);

// The terminal's answer.
absl::StatusOr<::pedido::GetQuickProdutosResponse> GetQuickProdutos(
    Service& s, const Context& ctx, const ::pedido::GetQuickProdutosRequest& req);

// The part that serves it on the service's table.
MontaParte ParteDeProdutosRapidos();

}  // namespace dv::pedido
