// Discount limits, price variation and approvals of a sales document: the
// manual part of a discount, the limit in force, the approval-needed refusal,
// the document's approval marks and the pending-approval list.
//
// On the terminal no approval store exists: every lookup finds nothing, so
// what needs an approval is refused and the operator must hold the permission.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/approval/approval.h"
#include "apps/config/config.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "validation/validation.h"

namespace dv::pedido {

inline constexpr char kPermissaoDescontoLibera[] = "vendas.pedido.desconto_libera";
inline constexpr char kLiberacaoDesconto[] = "vendas.pedido.desconto";
inline constexpr char kLiberacaoDescontoPedido[] = "vendas.pedido.desconto_pedido";
inline constexpr char kLiberacaoCancelamento[] = "vendas.pedido.cancelamento";
inline constexpr char kLiberacaoEstornoPagamento[] = "vendas.pedido.estorno_pagamento";
inline constexpr char kLiberacaoVariacaoMin[] = "vendas.pedido.variacao_preco_min";
inline constexpr char kLiberacaoVariacaoMax[] = "vendas.pedido.variacao_preco_max";

// ---- discounts (manual parts) ----
double DescontoCadastradoNoPedido(const ::pedido::Pedido& doc);
double DescontoManualDoPedido(const ::pedido::Pedido* doc);
double DescontoManualDoItem(const ::pedido::Pedido& doc, const std::string& linha_id, bool servico,
                            double desconto_da_linha);
bool PodeLiberarDesconto(const Service& s, const Context& ctx);
double DescontoMaximoPermitido(const Service& s, const Context& ctx, const ::config::Config* cfg,
                               const ::pedido::Pedido& doc);
absl::Status ValidateDescontoMaximo(const Service& s, const Context& ctx,
                                    const ::pedido::Pedido& doc, double limite, double desconto,
                                    double base);
absl::Status ValidateDescontoDoDocumento(Service& s, const Context& ctx,
                                         const ::config::Config* cfg, const ::pedido::Pedido& doc);
double VariacaoDoPreco(const ::pedido::Produto& linha);
absl::Status ValidaVariacaoPrecoUnitario(Service& s, const Context& ctx, validation::Validation& v,
                                         const ::config::Config* cfg, const ::pedido::Pedido& doc,
                                         const ::pedido::Produto& linha);

// ---- approvals ----
// "Pedido nº 7", "Orçamento", "Documento"…
std::string RotuloDocumento(const ::pedido::Pedido* doc);
bool LiberaPeloPedidoNaGravacao(const Service& s, const ::config::Config* cfg,
                                const ::pedido::Pedido& doc);
double DescontoMaximoNaGravacao(const Service& s, const Context& ctx, const ::config::Config* cfg,
                                const ::pedido::Pedido& doc);
absl::Status AutorizaOperacao(const Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                              std::string_view tipo, std::string_view permissao,
                              bool liberacao_substitui, std::string_view mensagem);
absl::Status AutorizaCancelamento(const Service& s, const Context& ctx,
                                  const ::pedido::Pedido& doc);
absl::Status AutorizaEstornoPagamento(const Service& s, const Context& ctx,
                                      const ::pedido::Pedido& doc,
                                      std::string_view permissao_cancela_pagamento = "");
absl::Status AutorizaVariacaoPreco(const Service& s, const Context& ctx,
                                   const ::pedido::Pedido& doc, std::string_view mensagem,
                                   double variacao, double limite);

struct DescontoManual {
  std::string id;
  bool servico = false;
  double percentual = 0;
  double variacao = 0;
  std::string produto;
  double quantidade = 0;
  double valor = 0;
};
struct PendenciaLiberacao {
  std::vector<DescontoManual> itens;
  double documento = 0;
  double limite = 0;
  std::string texto;
};
std::pair<std::vector<DescontoManual>, double> DescontosManuais(const ::pedido::Pedido& doc);
std::pair<std::vector<DescontoManual>, double> PendenciasDoPedido(const ::config::Config* cfg,
                                                                  const ::pedido::Pedido& doc);
PendenciaLiberacao PendenciaDoPedido(const ::config::Config* cfg, const ::pedido::Pedido& doc);
nlohmann::json EscopoDescontoDoPedido(const ::config::Config* cfg, const ::pedido::Pedido& doc,
                                      double limite);
bool LiberacaoCobre(const ::approval::Approval* a, const std::vector<DescontoManual>& itens,
                    double documento, double limite);
absl::Status AutorizaDescontoDoPedido(const Service& s, const Context& ctx,
                                      const ::config::Config* cfg, const ::pedido::Pedido& doc);
absl::Status MarcaLiberacaoNecessaria(const Service& s, const Context& ctx, ::pedido::Pedido& doc);
absl::Status ExigeSemLiberacaoPendente(const Service& s, const Context& ctx,
                                       const ::pedido::Pedido& doc, std::string_view acao);
absl::StatusOr<::pedido::ListPendingApprovalResponse> ListPendingApproval(
    Service& s, const Context& ctx, const ::pedido::ListPendingApprovalRequest& req);
// Status change of a document approval: the three marks, in one partial update.
absl::Status MarcaLiberacao(Service& s, const Context& ctx, const ::approval::Approval& a);
// ---- what the approver sees ----
// The stored document of an approval: internal "falha ao buscar o documento
// da liberação: …" on a failed read, NotFound "Documento da liberação não
// encontrado" when there is none.
absl::StatusOr<::pedido::Pedido> DocumentoDaLiberacao(Service& s, const Context& ctx,
                                                      const std::string& id);
absl::StatusOr<approval::Snapshot> MontaSnapshot(const Service& s, const Context& ctx,
                                                 const ::pedido::Pedido& doc);
absl::StatusOr<approval::Snapshot> SnapshotDocumento(Service& s, const Context& ctx,
                                                     const std::string& id);
absl::StatusOr<approval::Snapshot> SnapshotDescontoDoPedido(Service& s, const Context& ctx,
                                                            const std::string& id);
std::vector<::approval::ApprovalField> CamposDaLiberacao(const ::pedido::Pedido& doc);
::approval::ApprovalTable ItensDaLiberacao(const ::pedido::Pedido& doc);
// Query escaping of a URL parameter (blank as "+").
std::string EscapaConsulta(std::string_view s);

// The six approval types of the sales service, for the catalogue of the
// approval service (the cloud's; the terminal builds none).
std::vector<approval::Type> TiposLiberacao(const std::shared_ptr<Service>& s);

}  // namespace dv::pedido
