// The public page of a receipt confirmation (cloud edition).
#include <utility>

#include "apps/vendas/pedido/operacoes_extras.h"
#include "apps/vendas/pedido/relacionamento/recebimento_confirmacao.h"
#include "base/errors.h"
#include "base/log.h"
#include "dao/crud.h"
#include "models/context_helpers.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

// An internal call within the organisation the link names, whoever calls:
// the store reads that organisation's table, and nothing of the caller's.
Context ContextoDaOrganizacao(const Service& s, const Context& ctx, const std::string& org) {
  // The route's organisation is applied first and the result is then marked internal with the
  // service's token. Callers check org with IdDeOrganizacaoValido before coming here.
  return models::SetInternalRequest(models::ContextoDaOrganizacaoDaRota(ctx, org), s.tokenInterno);
}

// Three outcomes mean the same to the public page: the store's not-found error, a null result and
// a document with an empty id all become NotFound with one message. The result is a copy the
// caller owns.
absl::StatusOr<::pedido::Pedido> LeDocumentoPublico(Service& s, const Context& ctx,
                                                    const std::string& id) {
  auto lido = s.PedidoServer->dao().Get(ctx, id);
  if (!lido.ok() && dv::Is(lido.status(), dao::ErrRecordNotFound)) {
    return absl::NotFoundError(kConfirmacaoSemDocumento);
  }
  // Other errors pass unchanged, so a store failure is not reported as a missing document. This
  // must precede the dereference below.
  if (!lido.ok()) return lido.status();
  if (*lido == nullptr) return absl::NotFoundError(kConfirmacaoSemDocumento);
  ::pedido::Pedido doc;
  doc.CopyFrom(**lido);
  if (doc.id().empty()) return absl::NotFoundError(kConfirmacaoSemDocumento);
  return doc;
}

}  // namespace

// "  Ana Lima " gives "Ana Lima"; a blank name gives the customer's, and a document without a
// customer gives the default. Only the given name is trimmed.
std::string NomeDoConfirmador(std::string_view dado, const ::pedido::Pedido& doc) {
  std::string nome = str::TrimSpace(dado);
  if (nome.empty()) nome = doc.pessoa().nome();
  if (nome.empty()) nome = kConfirmadorPadrao;
  return nome;
}

// Only reads: the ids are checked, the document is loaded in the organisation's context and the
// summary is filled field by field, so nothing else of the order reaches the page.
absl::StatusOr<::pedido::GetPublicConfirmReceiptResponse> GetPublicConfirmReceipt(
    Service& s, const DependenciasDaConfirmacao& d, const Context& ctx,
    const ::pedido::GetPublicConfirmReceiptRequest& req) {
  if (req.org_id().empty() || req.id().empty()) {
    return absl::InvalidArgumentError(kConfirmacaoSemIds);
  }
  // A malformed organisation gets the same answer as an unknown document, and is turned away
  // before a context is built from it.
  if (!models::IdDeOrganizacaoValido(req.org_id())) {
    return absl::NotFoundError(kConfirmacaoSemDocumento);
  }
  const Context interno = ContextoDaOrganizacao(s, ctx, req.org_id());
  auto doc = LeDocumentoPublico(s, interno, req.id());
  if (!doc.ok()) return doc.status();
  ::pedido::GetPublicConfirmReceiptResponse out;
  out.set_id(doc->id());
  out.set_numero(doc->numero());
  out.set_pessoa_nome(doc->pessoa().nome());
  out.set_valor_total(doc->valortotal());
  // Copied only when present, since mutable_created_at() would otherwise make an absent date look
  // set.
  if (doc->has_createdat()) *out.mutable_created_at() = doc->createdat();
  if (doc->has_confirmation_receipt()) {
    *out.mutable_confirmation_receipt() = doc->confirmation_receipt();
  }
  out.set_tipo(doc->tipo());
  out.set_situacao(doc->situacao());
  // The name is a courtesy: without it the summary still answers.
  if (d.empresa) {
    // Runs in the internal context, and only when a lookup was supplied; a failure is logged and
    // leaves org_name empty.
    auto empresa = d.empresa(interno, req.org_id());
    if (empresa.ok()) {
      out.set_org_name(empresa->name());
    } else {
      log::Warn("confirmação de recebimento: empresa não lida",
                {log::Err(empresa.status()), {"orgId", req.org_id()}});
    }
  }
  return out;
}

// Reads first, to answer an already confirmed order without writing and to have the customer's
// name at hand, then leaves the write to GravaConfirmacao.
absl::StatusOr<::pedido::ConfirmPublicOrderReceiptResponse> ConfirmPublicOrderReceipt(
    Service& s, const Context& ctx, const ::pedido::ConfirmPublicOrderReceiptRequest& req) {
  if (req.org_id().empty() || req.id().empty()) {
    return absl::InvalidArgumentError(kConfirmacaoSemIds);
  }
  if (!models::IdDeOrganizacaoValido(req.org_id())) {
    return absl::NotFoundError(kConfirmacaoSemDocumento);
  }
  const Context interno = ContextoDaOrganizacao(s, ctx, req.org_id());
  auto doc = LeDocumentoPublico(s, interno, req.id());
  if (!doc.ok()) return doc.status();
  ::pedido::ConfirmPublicOrderReceiptResponse out;
  // A repeated confirmation gets the first receipt back as a success, whatever name it brings.
  if (RecebimentoConfirmado(*doc)) {
    *out.mutable_confirmation_receipt() = doc->confirmation_receipt();
    return out;
  }
  ::pedido::ConfirmationOrderReceipt novo;
  // Only the date and the name are filled in; user_id stays empty because no user is identified on
  // this route.
  types::SetTimestamp(types::Time::Now().instant(), novo.mutable_date_time());
  novo.set_user_name(NomeDoConfirmador(req.confirmer_name(), *doc));
  auto gravado = GravaConfirmacao(s, interno, req.id(), novo, kConfirmacaoSemDocumento,
                                  "Erro ao salvar confirmacao: ");
  // The answer below is taken from gravado, not novo: another confirmation may have been stored
  // since the read, and then its receipt is the one to show.
  if (!gravado.ok()) return gravado.status();
  *out.mutable_confirmation_receipt() = gravado->confirmation_receipt();
  return out;
}

// Nothing is registered yet: this returns a builder that takes the service and yields a Parte,
// whose operacoes adds both routes to a table. d must not be null, as the summary handler
// dereferences it.
MontaParte ParteDaConfirmacaoPublica(std::shared_ptr<const DependenciasDaConfirmacao> d) {
  return [d = std::move(d)](std::weak_ptr<Service> servico) {
    Parte p;
    // d is shared and the service weak: the handler keeps the dependencies alive, while this
    // capture does not prolong the service's life.
    p.operacoes = [d, servico](api::MethodTable& t, const std::string& svc) -> absl::Status {
      if (auto st = RegistraOperacao<::pedido::GetPublicConfirmReceiptRequest,
                                     ::pedido::GetPublicConfirmReceiptResponse>(
              t, svc + "GetPublicConfirmReceipt", servico,
              [d](Service& s, const Context& ctx, const auto& r) {
                return GetPublicConfirmReceipt(s, *d, ctx, r);
              });
          !st.ok()) {
        // The first failure ends the registration, so the confirming route is not added after it.
        return st;
      }
      return RegistraOperacao<::pedido::ConfirmPublicOrderReceiptRequest,
                              ::pedido::ConfirmPublicOrderReceiptResponse>(
          t, svc + "ConfirmPublicOrderReceipt", servico,
          [](Service& s, const Context& ctx, const auto& r) {
            return ConfirmPublicOrderReceipt(s, ctx, r);
          });
    };
    return p;
  };
}

}  // namespace dv::pedido
