// The sales-document service's HTTP routes in registration order, kept by
// hand: method, path pattern, operation. Shared by the route tests.
#pragma once

#include <string>
#include <vector>

namespace dv::pedido::testing {

// One route as plain text. The rows fill it by position and the three fields share one type, so
// swapped values would still compile and show up only in a test that compares them. Keep this
// field order, or change each row along with it.
struct RouteRow {
  // The op alone does not identify a row: AddPayment stands under both
  // /api/pedidos/{parentId}/payments and /api/pedidos/payments. Method and pattern together do, as
  // /api/pedidos/{id} appears with PUT, DELETE and GET. Placeholder names are part of the
  // pattern's text and vary between rows ({id}, {parentId}, {parent_id}, {pedidoId}), so a plain
  // text comparison tells them apart.
  std::string method, pattern, op;
};

// Hands out a const reference to one shared list, so callers need no copy and cannot alter it for
// other tests. As the function is inline, several source files can include it and still share the
// same list.
inline const std::vector<RouteRow>& PedidoRoutes() {
  // Built on the first call and kept until the program ends; the language runs this initialisation
  // once even with several threads. Order can matter: GET /api/pedidos/quick-produtos also fits
  // the earlier GET /api/pedidos/{id}, with id read as quick-produtos, so which one answers
  // depends on the router's precedence. Put a new route where the service registers it, not beside
  // similar paths.
  static const std::vector<RouteRow> rows = {
      {"POST", "/api/pedidos", "Create"},
      {"POST", "/api/pedidos/create-validated", "CreateValidated"},
      {"POST", "/api/pedidos/ai/le-documento", "LeDocumentoIa"},
      {"PUT", "/api/pedidos/{id}", "Update"},
      {"POST", "/api/pedidos/{id}/acompanhamento", "SetAcompanhamento"},
      {"POST", "/api/pedidos/{id}/itens/ordem", "ReorderItems"},
      {"DELETE", "/api/pedidos/{id}", "Delete"},
      {"GET", "/api/pedidos/{id}", "Get"},
      {"POST", "/api/pedidos/list", "List"},
      {"POST", "/api/pedidos/report", "Report"},
      {"POST", "/api/pedidos/print", "Print"},
      {"POST", "/api/pedidos/{id}/generate-from-orcamento", "GenerateFromOrcamento"},
      {"POST", "/api/pedidos/cancel", "Cancel"},
      {"POST", "/api/pedidos/clone", "Clone"},
      {"POST", "/api/pedidos/recompras", "ListRepurchases"},
      {"POST", "/api/pedidos/recompras/enviar", "SendRepurchaseReminder"},
      {"POST", "/api/pedidos/recompras/dispensar", "DismissRepurchaseReminder"},
      {"POST", "/api/pedidos/recompras/adiar", "PostponeRepurchaseReminder"},
      {"POST", "/api/pedidos/recompras/reativar", "ReactivateRepurchaseReminder"},
      {"POST", "/api/pedidos/recompras/previa", "PreviewRepurchaseReminder"},
      {"POST", "/api/pedidos/recompras/dias", "SuggestRepurchaseDays"},
      {"POST", "/api/pedidos/{parentId}/produtos", "AddProduct"},
      {"PUT", "/api/pedidos/{parentId}/produtos", "UpdateProduct"},
      {"DELETE", "/api/pedidos/{parentId}/produtos/{productId}", "DeleteProduct"},
      {"POST", "/api/pedidos/{parentId}/servicos", "AddService"},
      {"PUT", "/api/pedidos/{parentId}/servicos", "UpdateService"},
      {"DELETE", "/api/pedidos/{parentId}/servicos/{serviceId}", "DeleteService"},
      {"POST", "/api/pedidos/{parentId}/payments", "AddPayment"},
      {"POST", "/api/pedidos/payments", "AddPayment"},
      {"DELETE", "/api/pedidos/{parentId}/payments/{paymentId}", "DeletePayment"},
      {"POST", "/api/pedidos/{parentId}/payments/{paymentId}/cancel", "CancelPayment"},
      {"POST", "/api/pedidos/{parent_id}/effectuate-payments", "EffectuatePayments"},
      {"POST", "/api/pedidos/{pedidoId}/send-by-email", "SendByEmail"},
      {"POST", "/api/pedidos/{pedidoId}/aplica-tabela-preco", "AplicaTabelaPreco"},
      {"GET", "/api/pedidos/{id}/dfe/danfe/{tipo}", "DfeDanfe"},
      {"POST", "/api/pedidos/importa", "Import"},
      {"POST", "/api/pedidos/mescla", "MesclaPedidos"},
      {"POST", "/api/pedidos/{id}/vinculado", "AddPedidoVinculado"},
      {"DELETE", "/api/pedidos/{id}/vinculado/{pedidoVinculadoId}", "DeletePedidoVinculado"},
      {"POST", "/api/pedidos/envia-nfe", "EnviaNFe"},
      {"POST", "/api/pedidos/{id}/sincroniza-nfe", "SincronizaNFe"},
      {"POST", "/api/pedidos/{id}/sincroniza-pessoa", "SincronizaPessoa"},
      {"POST", "/api/pedidos/{id}/vincula-nf-manual", "VinculaNFManual"},
      {"POST", "/api/pedidos/send-payment-link", "SendPaymentLink"},
      {"POST", "/api/pedidos/simula-cobranca", "SimulaCobranca"},
      {"POST", "/api/pedidos/simula-cliente-sem-comprar", "SimulaClienteSemComprar"},
      {"POST", "/api/pedidos/correcao-movimentacao", "CorrecaoMovimentacao"},
      {"POST", "/api/pedidos/{id}/confirm-receipt", "ConfirmOrderReceipt"},
      {"GET", "/api/public/pedidos/{org_id}/{id}/confirm-receipt", "GetPublicConfirmReceipt"},
      {"POST", "/api/public/pedidos/{org_id}/{id}/confirm-receipt", "ConfirmPublicOrderReceipt"},
      {"GET", "/api/public/ordem-servico/{org_id}/{id}/acompanhamento", "GetPublicOsTracking"},
      {"GET", "/api/public/pedidos/{org_id}/{id}/acompanhamento", "GetPublicPedidoTracking"},
      {"GET", "/api/public/pedidos/documento/{token}", "GetPublicDocumento"},
      {"POST", "/api/public/pedidos/documento/{token}/resposta", "RespondPublicDocumento"},
      {"POST", "/api/pedidos/{id}/files", "AddFiles"},
      {"POST", "/api/pedidos/{id}/files/remove", "RemoveFiles"},
      {"POST", "/api/pedidos/{id}/files/approval", "SetFileApproval"},
      {"POST", "/api/pedidos/export", "Export"},
      {"POST", "/api/pedidos/{id}/send-review-email", "SendReviewEmail"},
      {"GET", "/api/vendas/dashboard/garantia", "WarrantyDashboard"},
      {"POST", "/api/pedidos/recalcular-comissao", "RecalcularComissao"},
      {"POST", "/api/pedidos/renumber", "Renumber"},
      {"POST", "/api/pedidos/enviar-producao", "EnviarProducao"},
      {"POST", "/api/pedidos/confirmar-impressao-producao", "ConfirmarImpressaoProducao"},
      {"POST", "/api/pedidos/marcar-item-entregue", "MarcarItemEntregue"},
      {"GET", "/api/pedidos/quick-produtos", "GetQuickProdutos"},
      {"POST", "/api/vendas/dashboard/grupo", "DashboardGrupo"},
      {"GET", "/api/vendas/dashboard", "Dashboard"},
      {"POST", "/api/pedidos/resumo-vendedores", "ResumoVendasPorVendedor"},
  };
  // The reference outlives the call because rows is static; an ordinary local would already be
  // destroyed.
  return rows;
}

}  // namespace dv::pedido::testing
