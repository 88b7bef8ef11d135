/*
 * Records a signed-in user's confirmation that a sales document was received, and answers the two
 * public routes with a refusal. ConfirmOrderReceipt reads through the server, stops when a receipt
 * is already there, has GravaConfirmacao store a new one, then reads again for its answer. The
 * first read takes no lock, so GravaConfirmacao repeats the check under the lock, and that second
 * check decides which of two callers wins.
 */
#include "apps/vendas/pedido/relacionamento/recebimento_confirmacao.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/relacionamento/acompanhamento.h"
#include "apps/vendas/pedido/travas.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "types/timestamp.h"

namespace dv::pedido {

bool RecebimentoConfirmado(const ::pedido::Pedido& doc) {
  return doc.has_confirmation_receipt() && doc.confirmation_receipt().has_date_time();
}

absl::StatusOr<::pedido::Pedido> GravaConfirmacao(Service& s, const Context& ctx,
                                                  const std::string& id,
                                                  const ::pedido::ConfirmationOrderReceipt& novo,
                                                  const std::string& ausente,
                                                  const std::string& falhaAoGravar) {
  // The lock and the read get a context detached from the caller's cancellation, so a client that
  // disconnects does not interrupt them. t must outlive doc, which refers into it.
  auto t = DocumentoTravado::Le(s.PedidoServer->dao(), ctx.WithoutCancel(), id);
  if (!t.ok()) return t.status();
  if (!(*t)->Achado()) return absl::NotFoundError(ausente);
  ::pedido::Pedido& doc = (*t)->Doc();
  // A rival may have confirmed between the caller's unlocked read and this lock. Its receipt is
  // then returned as success and `novo` is dropped.
  if (RecebimentoConfirmado(doc)) return doc;
  *doc.mutable_confirmation_receipt() = novo;
  // Only the receipt is written: a payment or note recorded meanwhile stays.
  if (auto st = s.PedidoServer->dao().Update((*t)->Ctx(), doc, {"confirmationReceipt"}); !st.ok()) {
    return absl::InternalError(absl::StrCat(falhaAoGravar, grpcutil::ErrorMessage(st)));
  }
  return doc;
}

absl::StatusOr<::pedido::ConfirmOrderReceiptResponse> ConfirmOrderReceipt(
    Service& s, const Context& ctx, const ::pedido::ConfirmOrderReceiptRequest& req) {
  if (req.id().empty()) {
    return absl::InvalidArgumentError("Id do pedido não passado como parâmetro.");
  }
  const std::string naoEncontrado = absl::StrCat("Pedido não encontrado com o ID ", req.id());
  // Through the server: its read hooks and the caller's permissions.
  const auto le = [&]() -> absl::StatusOr<::pedido::ConfirmOrderReceiptResponse> {
    ::pedido::GetPedidoRequest ler;
    ler.set_id(req.id());
    auto lido = s.PedidoServer->Get(ctx, ler);
    if (!lido.ok()) return lido.status();
    // The server answers with a general message type, so the cast checks that it is the expected
    // response. A null pointer or a document without an id both count as not found.
    const auto* resp = dynamic_cast<const ::pedido::GetPedidoResponse*>(lido->get());
    if (resp == nullptr || resp->pedido().id().empty()) return absl::NotFoundError(naoEncontrado);
    ::pedido::ConfirmOrderReceiptResponse out;
    *out.mutable_pedido() = resp->pedido();
    return out;
  };
  auto antes = le();
  // Confirming twice is not an error: the second call gets the document with its existing receipt
  // and writes nothing. A failed read leaves by the same return.
  if (!antes.ok() || RecebimentoConfirmado(antes->pedido())) return antes;

  const auto usuario = models::GetUserFromContext(ctx);
  ::pedido::ConfirmationOrderReceipt novo;
  types::SetTimestamp(types::Time::Now().instant(), novo.mutable_date_time());
  novo.set_user_id(usuario.id());
  novo.set_user_name(usuario.name());
  auto gravado =
      GravaConfirmacao(s, ctx, req.id(), novo, naoEncontrado, "Erro ao salvar confirmação: ");
  // Only the status matters here; the document handed back by the write came from the DAO, without
  // the server's read hooks.
  if (!gravado.ok()) return gravado.status();
  // Read again as any read answers it (the read hooks give the receipt its link).
  return le();
}

absl::Status RegistraConfirmacaoDeRecebimento(const std::shared_ptr<Service>& s,
                                              api::MethodTable& table, const std::string& svc) {
  if (auto st =
          table.Handle<::pedido::ConfirmOrderReceiptRequest, ::pedido::ConfirmOrderReceiptResponse>(
              svc + "ConfirmOrderReceipt",
              [s](Context& ctx, const auto& r) { return ConfirmOrderReceipt(*s, ctx, r); });
      !st.ok()) {
    return st;
  }
  if (auto st = table.Handle<::pedido::GetPublicConfirmReceiptRequest,
                             ::pedido::GetPublicConfirmReceiptResponse>(
          svc + "GetPublicConfirmReceipt",
          [](Context&, const auto&) -> absl::StatusOr<::pedido::GetPublicConfirmReceiptResponse> {
            return absl::FailedPreconditionError(kSemOrganizacoes);
          });
      !st.ok()) {
    return st;
  }
  return table.Handle<::pedido::ConfirmPublicOrderReceiptRequest,
                      ::pedido::ConfirmPublicOrderReceiptResponse>(
      svc + "ConfirmPublicOrderReceipt",
      [](Context&, const auto&) -> absl::StatusOr<::pedido::ConfirmPublicOrderReceiptResponse> {
        return absl::FailedPreconditionError(kSemOrganizacoes);
      });
}

}  // namespace dv::pedido
