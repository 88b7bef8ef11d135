// Product lines of a sales document, one at a time: add (grouping equal
// lines when the company asks for it), change and remove. Each holds the
// document's record lock from the read to the write, runs the change guard
// of closed documents and the line checks, asks for the stock movement of
// the change and saves through the service's store (queued when closed).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

inline constexpr char kDadosDoProdutoAusentes[] = "Dados do produto não informados";
inline constexpr char kProdutoAvulsoDesligado[] =
    "Selecione um produto do cadastro. O lançamento de produto avulso (sem cadastro) está "
    "desligado nas "
    "configurações de vendas.";
inline constexpr char kProdutoForaDoCadastro[] = "Produto não encontrado no cadastro desta empresa";

// The prices of catalogue products under a table name, by product id: a
// named column ("aprazo" the instalment price, "atacado" the wholesale one,
// any other name the cash price, at 4 decimals), or, for a registered table
// (a KSUID name), what the price-table service answers, asked once for all
// of them with the document's customer and channel (a product it does not
// price has no entry). A failure of the service as ErroDaTabelaPreco says.
absl::StatusOr<std::map<std::string, double>> PrecosDaTabela(
    Service& s, const Context& ctx, const ::pedido::Pedido& doc, std::string_view tabela,
    const std::vector<const ::produto::Produto*>& produtos);
// One product's price under the table; 0 when the table gives none.
absl::StatusOr<double> PrecoDaTabela(Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                                     std::string_view tabela, const ::produto::Produto& produto);
// A failure of the price-table service as the sale reports it: a business
// rule or not found as it came, anything else internal "falha ao consultar a
// tabela de preço: " and its text.
absl::Status ErroDaTabelaPreco(const absl::Status& st);
// The named-column price of the table, 4 decimals.
double GetPrecoOrininalByTabela(std::string_view tabela, const ::produto::Produto& produto);

// The existing line that took the new line's quantity, or null: same
// product, same variation and (when the new one has a price) same price.
// Loan and fuel lines are never grouped.
::pedido::Produto* AgrupaItemExistente(::pedido::Pedido& doc, const ::pedido::Produto& nova);

// Prepares a line from the catalogue (price from the document's table,
// catalogue data, computation, line checks). The catalogue product is
// written to catalogo when there is one. For a document being built
// (montagem) the document's commission sum is left to be redone once.
absl::StatusOr<::pedido::Produto> PrepareProductItem(Service& s, const Context& ctx,
                                                     const ::config::Config* cfg,
                                                     ::pedido::Pedido& doc, ::pedido::Produto linha,
                                                     bool estoque, ::produto::Produto* catalogo,
                                                     bool montagem = false);

// Appends a prepared line: totals and its commission first, then the change
// guard (passed at once when `livre`: the document read under its lock
// passes any change), then (when asked) the automatic discounts.
absl::Status AddPreparedProductToPedido(Service& s, const Context& ctx, ::pedido::Pedido& doc,
                                        ::pedido::Produto linha, bool descontoAutomatico,
                                        bool livre = false);
// A line of a validated creation: prepared with the stock rule, appended
// without automatic discounts (the creation moves the stock once stored).
// The document's totals follow each line; its discount shares and commission
// sum are redone once complete (CalculaComissao), so n lines cost n steps.
absl::Status AdicionaProdutoNaCriacao(Service& s, const Context& ctx, ::pedido::Pedido& doc,
                                      ::pedido::Produto linha);

// Catalogue products by id.
absl::StatusOr<std::map<std::string, ::produto::Produto>> GetProdutoAgrupadoPorIds(
    Service& s, const Context& ctx, const std::vector<std::string>& ids);
// A composite catalogue line is priced from its elements: the sum of their
// totals (an element measured in M2 is priced by its area).
absl::Status SetDadosProdutoComposto(Service& s, const Context& ctx, ::pedido::Produto& linha);
// The repurchase interval of a grouped line follows its new quantity when
// the catalogue counts it per unit.
absl::Status RecompraAgrupada(Service& s, const Context& ctx, ::pedido::Produto& linha,
                              double adicionada);

// The entries of a whose id b lacks, in a's order, with their numbers.
::pedido::SerialInfo DiferencaSerial(const ::pedido::SerialInfo& a, const ::pedido::SerialInfo& b);
// A changed line's stock: one exit copy (units and serials added) and one
// entry copy (units and serials taken out); loan lines compare no serials.
struct MovimentosDaAlteracao {
  std::optional<::pedido::Produto> saida;
  std::optional<::pedido::Produto> entrada;
};
MovimentosDaAlteracao MovimentosAlteracaoItem(const ::pedido::Produto& linha,
                                              const ::pedido::SerialInfo& serialAntigo,
                                              double qtdAntiga);
// Makes the movements of a change, all or none; answers the undo of both.
absl::StatusOr<std::function<void()>> MovimentaAlteracaoItem(
    Service& s, const Context& ctx, const ::pedido::Pedido& doc, const ::pedido::Produto& linha,
    const ::pedido::SerialInfo& serialAntigo, double qtdAntiga);
// The compensating movement of one made; a failure is only logged.
void DesfazMovimentoItem(Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                         ::pedido::Produto linha, bool saida);

absl::StatusOr<::pedido::AddProductResponse> AddProduct(Service& s, const Context& ctx,
                                                        const ::pedido::AddProductRequest& req);
absl::StatusOr<::pedido::UpdateProductResponse> UpdateProduct(
    Service& s, const Context& ctx, const ::pedido::UpdateProductRequest& req);
absl::StatusOr<::pedido::DeleteProductResponse> DeleteProduct(
    Service& s, const Context& ctx, const ::pedido::DeleteProductRequest& req);

// One catalogue product put in place of another on the lines of stored
// documents (the documents are saved, closed ones queued again; no stock
// moves). A document with a note refuses the whole correction before any
// write: notes are corrected only in the cloud.
absl::StatusOr<::pedido::CorrecaoMovimentacaoResponse> CorrecaoMovimentacao(
    Service& s, const Context& ctx, const ::pedido::CorrecaoMovimentacaoRequest& req);

// Re-prices the lines under the table (lines priced by hand keep theirs)
// and names it the document's table.
absl::Status AplicaTabelaNosItens(Service& s, const Context& ctx, ::pedido::Pedido& doc,
                                  const std::string& tabela);
// The customer's own table on an open document without live payments, when
// it is another one than the document's: the lines re-priced under it.
// Nothing is asked without a price-table service (the terminal).
absl::Status AplicaTabelaDoCliente(Service& s, const Context& ctx, ::pedido::Pedido& doc);
// At creation: a document with a customer and no lines yet, whose table is
// the company's default, takes the customer's (the lines added later are
// priced under it).
absl::Status AplicaTabelaDoClienteNaCriacao(Service& s, const Context& ctx, ::pedido::Pedido& doc);
// Another table for an open sale without live payments, under its lock.
absl::StatusOr<::pedido::AplicaTabelaPrecoResponse> AplicaTabelaPreco(
    Service& s, const Context& ctx, const ::pedido::AplicaTabelaPrecoRequest& req);

}  // namespace dv::pedido
