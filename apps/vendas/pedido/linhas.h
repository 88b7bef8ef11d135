// Product lines of a sales document, one at a time: add (grouping equal
// lines when the company asks for it), change and remove. Each holds the
// document's record lock from the read to the write, runs the change guard
// of closed documents and the line checks, asks for the stock movement of
// the change and saves through the service's store (queued when closed).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

inline constexpr char kDadosDoProdutoAusentes[] = "Dados do produto não informados";
inline constexpr char kProdutoAvulsoDesligado[] =
    "Selecione um produto do cadastro. O lançamento de produto avulso (sem cadastro) está desligado nas "
    "configurações de vendas.";
inline constexpr char kProdutoForaDoCadastro[] = "Produto não encontrado no cadastro desta empresa";
inline constexpr char kTabelaCadastradaIndisponivel[] = "tabela de preço cadastrada não está disponível neste caixa";

// The price of the catalogue product under the table name: "aprazo" the
// instalment price, "atacado" the wholesale one, any other name the cash
// price, at 4 decimals. A registered table (a KSUID name) is kept by a
// service the terminal does not run: FailedPrecondition.
absl::StatusOr<double> precoDaTabela(std::string_view tabela, const ::produto::Produto& produto);
// The named-column price of the table, 4 decimals.
double getPrecoOrininalByTabela(std::string_view tabela, const ::produto::Produto& produto);

// The existing line that took the new line's quantity, or null: same
// product, same variation and (when the new one has a price) same price.
// Loan and fuel lines are never grouped.
::pedido::Produto* agrupaItemExistente(::pedido::Pedido& doc, const ::pedido::Produto& nova);

// Prepares a line from the catalogue (price from the document's table,
// catalogue data, computation, line checks). The catalogue product is
// written to catalogo when there is one.
absl::StatusOr<::pedido::Produto> prepareProductItem(Service& s, const Context& ctx, const ::config::Config* cfg,
                                                     ::pedido::Pedido& doc, ::pedido::Produto linha, bool estoque,
                                                     ::produto::Produto* catalogo);

absl::StatusOr<::pedido::AddProductResponse> AddProduct(Service& s, const Context& ctx,
                                                        const ::pedido::AddProductRequest& req);
absl::StatusOr<::pedido::UpdateProductResponse> UpdateProduct(Service& s, const Context& ctx,
                                                              const ::pedido::UpdateProductRequest& req);
absl::StatusOr<::pedido::DeleteProductResponse> DeleteProduct(Service& s, const Context& ctx,
                                                              const ::pedido::DeleteProductRequest& req);

// Re-prices the lines under the table (lines priced by hand keep theirs)
// and names it the document's table.
absl::Status aplicaTabelaNosItens(Service& s, const Context& ctx, ::pedido::Pedido& doc, const std::string& tabela);
// Another table for an open sale without live payments, under its lock.
absl::StatusOr<::pedido::AplicaTabelaPrecoResponse> AplicaTabelaPreco(Service& s, const Context& ctx,
                                                                      const ::pedido::AplicaTabelaPrecoRequest& req);

}  // namespace dv::pedido
