/*
 * Registers the relationship operations of the sales service on its method table.
 * ParteDoRelacionamento returns a factory that receives the service as a weak pointer; its
 * operacoes callback locks that pointer once and binds the handlers to the result. Tracking and
 * repurchase requests go on to functions that work on the service, while the public document page
 * and the review invitation get handlers that just refuse. Registration ends with the receipt
 * confirmation and the review invitation, and a failure there stops what follows.
 */
#include "apps/vendas/pedido/relacionamento/relacionamento.h"

#include "apps/vendas/pedido/relacionamento/acompanhamento.h"
#include "apps/vendas/pedido/relacionamento/recebimento_confirmacao.h"
#include "apps/vendas/pedido/relacionamento/recompra_acoes.h"

namespace dv::pedido {

// The handler reads neither the context nor the request and captures nothing, so it can be
// registered without a service. The status returned here is that of the registration; the refusal
// reaches the caller when the operation is called.
absl::Status RegistraConviteDeAvaliacaoNoTerminal(api::MethodTable& table, const std::string& svc) {
  return table.Handle<::pedido::SendReviewEmailRequest, ::pedido::SendReviewEmailResponse>(
      svc + "SendReviewEmail",
      [](Context&, const auto&) -> absl::StatusOr<::pedido::SendReviewEmailResponse> {
        return absl::FailedPreconditionError(kMensagensNaoIniciadas);
      });
}

MontaParte ParteDoRelacionamento() {
  return [](std::weak_ptr<Service> servico) {
    Parte p;
    p.operacoes = [servico](api::MethodTable& table, const std::string& svc) -> absl::Status {
      // The weak pointer keeps the part from holding the service alive before registration. If the
      // service is already gone, nothing is registered and the caller gets Unavailable. The
      // handlers below copy the locked pointer, so *s stays valid for as long as the table keeps
      // them.
      const std::shared_ptr<Service> s = servico.lock();
      if (!s) return absl::UnavailableError(kServicoEncerrado);
      // Follow-up stages, the public tracking (behind the login wherever the
      // program lists no public route) and the repurchase agenda.
      for (auto st : {
               // The braced list is evaluated completely, from top to bottom, before the loop body
               // looks at a status. A failed registration therefore doesn't keep the later ones in
               // the list from being attempted; the loop then returns the first failure in the
               // written order.
               table
                   .Handle<::pedido::SetAcompanhamentoRequest, ::pedido::SetAcompanhamentoResponse>(
                       svc + "SetAcompanhamento",
                       [s](Context&ctx, const auto&r) { return SetAcompanhamento(*s, ctx, r); }),
               table.Handle<::pedido::GetPublicOsTrackingRequest,
                            ::pedido::GetPublicOsTrackingResponse>(
                   svc + "GetPublicOsTracking",
                   [s](Context&ctx, const auto&r) {
                     // The two tracking operations share their request and response types as well
                     // as the function. This last argument is what tells a service order (true)
                     // from a sale (false), so swapping the two would still compile.
                     return AcompanhamentoPublicoDoPedido(*s, ctx, r, true);
                   }),
               table.Handle<::pedido::GetPublicOsTrackingRequest,
                            ::pedido::GetPublicOsTrackingResponse>(
                   svc + "GetPublicPedidoTracking",
                   [s](Context&ctx, const auto&r) {
                     return AcompanhamentoPublicoDoPedido(*s, ctx, r, false);
                   }),
               // The public document page and its answers: the cloud's part
               // replaces these (see documento_publico.h).
               table.Handle<::pedido::GetPublicDocumentoRequest,
                            ::pedido::GetPublicDocumentoResponse>(
                   svc + "GetPublicDocumento",
                   [](Context&,
                      const auto&) -> absl::StatusOr<::pedido::GetPublicDocumentoResponse> {
                     // Refuses without looking at the request, so the operation exists on the
                     // table with a clear answer.
                     return absl::FailedPreconditionError(kSemOrganizacoes);
                   }),
               table.Handle<::pedido::RespondPublicDocumentoRequest,
                            ::pedido::RespondPublicDocumentoResponse>(
                   svc + "RespondPublicDocumento",
                   [](Context&,
                      const auto&) -> absl::StatusOr<::pedido::RespondPublicDocumentoResponse> {
                     return absl::FailedPreconditionError(kSemOrganizacoes);
                   }),
               table.Handle<::pedido::ListRepurchasesRequest, ::pedido::ListRepurchasesResponse>(
                   svc + "ListRepurchases",
                   [s](Context&ctx, const auto&r) { return ListRepurchases(*s, ctx, r); }),
               table.Handle<::pedido::SendRepurchaseReminderRequest,
                            ::pedido::SendRepurchaseReminderResponse>(
                   svc + "SendRepurchaseReminder",
                   [s](Context&ctx, const auto&r) { return SendRepurchaseReminder(*s, ctx, r); }),
               table.Handle<::pedido::DismissRepurchaseReminderRequest,
                            ::pedido::DismissRepurchaseReminderResponse>(
                   svc + "DismissRepurchaseReminder",
                   [s](Context&ctx,
                       const auto&r) { return DismissRepurchaseReminder(*s, ctx, r); }),
               table.Handle<::pedido::PostponeRepurchaseReminderRequest,
                            ::pedido::PostponeRepurchaseReminderResponse>(
                   svc + "PostponeRepurchaseReminder",
                   [s](Context&ctx,
                       const auto&r) { return PostponeRepurchaseReminder(*s, ctx, r); }),
               table.Handle<::pedido::ReactivateRepurchaseReminderRequest,
                            ::pedido::ReactivateRepurchaseReminderResponse>(
                   svc + "ReactivateRepurchaseReminder",
                   [s](Context&ctx,
                       const auto&r) { return ReactivateRepurchaseReminder(*s, ctx, r); }),
               table.Handle<::pedido::PreviewRepurchaseReminderRequest,
                            ::pedido::PreviewRepurchaseReminderResponse>(
                   svc + "PreviewRepurchaseReminder",
                   [s](Context&ctx,
                       const auto&r) { return PreviewRepurchaseReminder(*s, ctx, r); }),
               table.Handle<::pedido::SuggestRepurchaseDaysRequest,
                            ::pedido::SuggestRepurchaseDaysResponse>(
                   svc + "SuggestRepurchaseDays",
                   [s](Context&ctx, const auto&r) { return SuggestRepurchaseDays(*s, ctx, r); }),
           }) {
        if (!st.ok()) return st;
      }
      // Reached only when the whole list above was registered. It receives the locked service
      // itself, as its handlers may need it.
      if (auto st = RegistraConfirmacaoDeRecebimento(s, table, svc); !st.ok()) return st;
      if (auto st = RegistraConviteDeAvaliacaoNoTerminal(table, svc); !st.ok()) return st;
      return absl::OkStatus();
    };
    // Nothing has been registered at this point: that happens when the callback is invoked with a
    // table and a name prefix.
    return p;
  };
}

}  // namespace dv::pedido
