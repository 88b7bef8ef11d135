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
absl::Status validate(Service& s, const Context& ctx, validation::Validation& v,
                      const ::pedido::Pedido& doc, bool linhas);
absl::Status validateComConfig(Service& s, const Context& ctx, const ::config::Config* cfg,
                               validation::Validation& v, const ::pedido::Pedido& doc, bool linhas);
void validaMesclagemPedido(Service& s, const Context& ctx, validation::Validation& v,
                           const ::pedido::Pedido& doc);
absl::Status validateFields(Service& s, const Context& ctx, const ::config::Config* cfg,
                            validation::Validation& v, const ::pedido::Pedido& doc);
absl::Status ValidatePessoa(Service& s, const Context& ctx, validation::Validation& v,
                            const ::pedido::Pedido& doc);
absl::Status EnsurePersonActive(Service& s, const Context& ctx, validation::Validation& v,
                                const std::string& id, const std::string& papel);
void validateTotais(validation::Validation& v, const ::pedido::Pedido& doc);
void validatePedidoPagamento(validation::Validation& v, const ::pedido::Pagamento& p);
void validatePagamentoIntegral(validation::Validation& v, const ::pedido::Pedido& doc,
                               const std::vector<double>& valores, double devido);
void validateContract(validation::Validation& v, const ::pedido::Pedido& doc);

// ---- business checks ----
void validateFechamento(validation::Validation& v, const ::pedido::Pedido& doc);
void validaEstoqueFechamentoComProdutos(validation::Validation& v, const ::config::Config* cfg,
                                        const ::pedido::Pedido& doc,
                                        const std::map<std::string, ::produto::Produto>& catalogo);
// Findings into v; the returned list holds only a failed catalogue read.
std::vector<std::string> ValidadeVendaProdutosNegativos(Service& s, const Context& ctx,
                                                        validation::Validation& v,
                                                        const ::pedido::Pedido& doc);
absl::Status validaCicloUnicoDoContrato(Service& s, const Context& ctx, validation::Validation& v,
                                        const ::pedido::Pedido& doc);
void validateInputMesclagem(validation::Validation& v, const ::pedido::Pedido& doc,
                            const ::pedido::Pedido& mesclado, bool com_vendedor);
void validateDelete(const Service& s, validation::Validation& v, const ::pedido::Pedido& doc);
// The terminal has no online-transaction service: nothing to hold the cancel back.
absl::Status validateCancelPayment(Service& s, const Context& ctx, validation::Validation& v,
                                   const ::pedido::Pagamento& p, bool documento_inteiro);

// ---- line checks ----
absl::Status validateProduto(Service& s, const Context& ctx, validation::Validation& v,
                             const ::config::Config* cfg, const ::pedido::Pedido& doc,
                             const ::pedido::Produto& linha, const ::produto::Produto* catalogo,
                             bool estoque);
void validatePedidoProduto(validation::Validation& v, const ::pedido::Produto& linha,
                           bool importado);
void ValidateProdutoVenda(validation::Validation& v, const ::pedido::Produto& linha,
                          const ::produto::Produto* catalogo, bool estoque);
void ValidadeVendaProdutoNegativo(validation::Validation& v, const ::pedido::Produto& linha,
                                  const ::produto::Produto* catalogo, bool estoque);
absl::Status validateServico(Service& s, const Context& ctx, validation::Validation& v,
                             const ::config::Config* cfg, const ::pedido::Pedido& doc,
                             const ::pedido::Servico& linha);
void validatePedidoServico(validation::Validation& v, const ::pedido::Servico& linha,
                           bool importado);
void validaTextoDoItem(validation::Validation& v, std::string_view rotulo, std::string_view nome,
                       std::string_view texto, int limite);
// quantidade is a whole number of multiplo, within 1e-6.
bool multiploDe(double quantidade, double multiplo);

}  // namespace dv::pedido
