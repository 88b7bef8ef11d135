// The rules every write of a sales document passes (the validation pipeline),
// the business checks of closing, stock, contracts, merges and deletes, and
// the checks of single product and service lines. Ordinary findings go into
// the request's collector; lookups that fail and approval refusals stop.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "apps/config/config.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "validation/validation.h"

namespace dv::pedido {

// Context key whose presence marks a write of the sales import.
inline constexpr char kImportacaoKey[] = "importacaoKey";

// ---- the pipeline ----
// The CRUD server's validation hook: the pipeline with line checks on.
absl::Status OnValidate(Service& s, const Context& ctx, validation::Validation& v,
                        const ::pedido::Pedido& doc);
absl::Status ValidatePedido(Service& s, const Context& ctx, validation::Validation& v,
                            const ::pedido::Pedido& doc, bool linhas);
absl::Status ValidateComConfig(Service& s, const Context& ctx, const ::config::Config* cfg,
                               validation::Validation& v, const ::pedido::Pedido& doc, bool linhas);
void ValidaMesclagemPedido(Service& s, const Context& ctx, validation::Validation& v,
                           const ::pedido::Pedido& doc);
absl::Status ValidateFields(Service& s, const Context& ctx, const ::config::Config* cfg,
                            validation::Validation& v, const ::pedido::Pedido& doc);
absl::Status ValidatePessoa(Service& s, const Context& ctx, validation::Validation& v,
                            const ::pedido::Pedido& doc);
absl::Status EnsurePersonActive(Service& s, const Context& ctx, validation::Validation& v,
                                const std::string& id, const std::string& papel);
void ValidateTotais(validation::Validation& v, const ::pedido::Pedido& doc);
void ValidatePedidoPagamento(validation::Validation& v, const ::pedido::Pagamento& p);
void ValidatePagamentoIntegral(validation::Validation& v, const ::pedido::Pedido& doc,
                               const std::vector<double>& valores, double devido);
void ValidateContract(validation::Validation& v, const ::pedido::Pedido& doc);

// ---- business checks ----
void ValidateFechamento(validation::Validation& v, const ::pedido::Pedido& doc);
void ValidaEstoqueFechamentoComProdutos(validation::Validation& v, const ::config::Config* cfg,
                                        const ::pedido::Pedido& doc,
                                        const std::map<std::string, ::produto::Produto>& catalogo);
// Findings into v; the returned list holds only a failed catalogue read.
std::vector<std::string> ValidadeVendaProdutosNegativos(Service& s, const Context& ctx,
                                                        validation::Validation& v,
                                                        const ::pedido::Pedido& doc);
absl::Status ValidaCicloUnicoDoContrato(Service& s, const Context& ctx, validation::Validation& v,
                                        const ::pedido::Pedido& doc);
void ValidateInputMesclagem(validation::Validation& v, const ::pedido::Pedido& doc,
                            const ::pedido::Pedido& mesclado, bool com_vendedor);
void ValidateDelete(const Service& s, validation::Validation& v, const ::pedido::Pedido& doc);
// A payment made through an online transaction that is still authorised, or
// a card's still pending, is cancelled only after its transaction (messages
// into v; a failed read other than not found is returned). The terminal has
// no checkout: nothing holds the cancel back there.
absl::Status ValidateCancelPayment(Service& s, const Context& ctx, validation::Validation& v,
                                   const ::pedido::Pagamento& p, bool documento_inteiro);

// ---- line checks ----
absl::Status ValidateProduto(Service& s, const Context& ctx, validation::Validation& v,
                             const ::config::Config* cfg, const ::pedido::Pedido& doc,
                             const ::pedido::Produto& linha, const ::produto::Produto* catalogo,
                             bool estoque);
void ValidatePedidoProduto(validation::Validation& v, const ::pedido::Produto& linha,
                           bool importado);
void ValidateProdutoVenda(validation::Validation& v, const ::pedido::Produto& linha,
                          const ::produto::Produto* catalogo, bool estoque);
void ValidadeVendaProdutoNegativo(validation::Validation& v, const ::pedido::Produto& linha,
                                  const ::produto::Produto* catalogo, bool estoque);
absl::Status ValidateServico(Service& s, const Context& ctx, validation::Validation& v,
                             const ::config::Config* cfg, const ::pedido::Pedido& doc,
                             const ::pedido::Servico& linha);
void ValidatePedidoServico(validation::Validation& v, const ::pedido::Servico& linha,
                           bool importado);
void ValidaTextoDoItem(validation::Validation& v, std::string_view rotulo, std::string_view nome,
                       std::string_view texto, int limite);
// quantidade is a whole number of multiplo, within 1e-6.
bool MultiploDe(double quantidade, double multiplo);

}  // namespace dv::pedido
