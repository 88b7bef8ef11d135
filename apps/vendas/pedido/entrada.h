// Input parsing of sales documents: defaults, normalised texts, empty blocks
// dropped and totals computed before validation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

// The input hook of the CRUD server.
void InputParsePedido(const Service& s, const Context& ctx, ::pedido::Pedido& doc);
void NormalizaTextosPedido(::pedido::Pedido& doc);
void ParsePessoa(::pedido::Pessoa* pessoa);
void InputParseProdutoItem(::pedido::Produto* linha);
void InputParsePagamentoItem(::pedido::Pagamento* pagamento);
// Fills a product line from its catalogue product: names, codes, price when
// none, repurchase days, warranty and the product's own commission.
void InputParseProdutoItemBaseadoProduto(::pedido::Produto* linha,
                                         const ::produto::Produto& produto);
// Defaults and upper-case texts of a service line; with busca the catalogue
// code, and the technician's commission.
absl::Status InputParseServicoItem(const Service& s, const Context& ctx, ::pedido::Servico* linha,
                                   bool busca);
absl::Status SetDadosServico(const Service& s, const Context& ctx, ::pedido::Servico* linha);
absl::Status SetDadosTecnico(const Service& s, const Context& ctx, ::pedido::Servico* linha);
// Fills a service line from its catalogue service.
void InputParseServicoItemBaseadoServico(::pedido::Servico* linha,
                                         const ::servico::Servico& servico);
// Drops the service-order block when none of its counted fields holds anything.
void DescartaOsVazia(::pedido::Pedido& doc);

// Numbers a document with numero <= 0 from the sequence "sales_" + its kind's name.
absl::Status GeraNumeroPedido(Service& s, const Context& ctx, ::pedido::Pedido& doc);

// The code a kind is written as ("ped", "orc", "TIPO_CONTRACT"…); the code
// of the service kind for an empty `tipo`.
std::string CodigoDoTipo(int tipo);
// The kind a code is read as; none for "aut" and codes outside the table.
std::optional<int> TipoDoCodigo(std::string_view codigo);
// "PEDIDO", "ORCAMENTO", "ORDEM DE SERVICO", "AUTORIZACAO"…
std::string GetTipoDescricao(std::string_view codigo);

}  // namespace dv::pedido
