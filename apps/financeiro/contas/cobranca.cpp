// A receivable as a charge document of the sales documents (their senders
// and layouts then carry it like a sale), and the payment links sent for
// chosen receivables.
#include <limits>
#include <map>

#include "absl/strings/numbers.h"
#include "absl/strings/strip.h"
#include "apps/financeiro/contas/encargos/encargos.h"
#include "apps/financeiro/contas/service.h"
#include "apps/financeiro/contas/valores.h"
#include "models/app_context.h"

namespace dv::contas {

// Turns the title's free-text document number into the integer the charge document holds.
// Surrounding spaces are dropped, so " 0042 " gives 42. Text that is not a whole number ("NF-12",
// or empty) and negatives give 0, and so does 3000000000, which parses as int64 but does not fit
// in int32.
int32_t NumeroCobranca(const std::string& documento) {
  int64_t n = 0;
  if (!absl::SimpleAtoi(absl::StripAsciiWhitespace(absl::string_view(documento)), &n) || n < 0) {
    return 0;
  }
  // A number beyond what the document holds shows none.
  return n > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(n);
}

std::optional<::pedido::Pedido> ServicoContas::DocumentoCobranca(const Context& ctx,
                                                                 const ::contas::Contas& t) const {
  // The id serves as document id, service line id and key of the payment link, so a title without
  // one yields no document.
  if (t.id().empty()) return std::nullopt;
  ::pedido::Pedido doc;
  doc.set_id(t.id());
  doc.set_tipo("contareceber");
  // Any situation other than settled or cancelled goes out as PENDENTE.
  doc.set_situacao(t.situacao() == kQuitado     ? "FECHADO"
                   : t.situacao() == kCancelado ? "CANCELADO"
                                                : "PENDENTE");
  doc.set_numero(NumeroCobranca(t.num_documento()));
  doc.set_tipomoeda(t.tipo_moeda());
  doc.set_tipomoedacotacao(t.cotacao_moeda());
  if (t.has_created_at()) {
    *doc.mutable_datahoraregistro() = t.created_at();
    *doc.mutable_createdat() = t.created_at();
  }
  if (t.has_updated_at()) *doc.mutable_updatedat() = t.updated_at();
  doc.set_obs(t.obs());
  // The title becomes a sale of a single service line with quantity 1, so subtotal, service total,
  // total and the line's own values must all carry the same amount. A title of 150.00 gives 150.00
  // in each of them.
  doc.set_valorsubtotal(t.valor());
  doc.set_valortotalservico(t.valor());
  doc.set_valortotal(t.valor());
  doc.set_valortotalpago(t.total_pago());
  auto* p = doc.mutable_pessoa();
  p->set_id(t.pessoa_id());
  p->set_nome(t.pessoa_nome());
  p->set_cpfcnpj(t.pessoa_cpf_cnpj());
  auto* s = doc.add_servicos();
  s->set_id(t.id());
  s->set_pedidoid(t.id());
  s->set_serviconome(t.descricao());
  s->set_quantidade(1);
  s->set_valorunitario(t.valor());
  s->set_subtotal(t.valor());
  s->set_total(t.valor());
  // The organization in the application context wins; the context's "org" text is the fallback.
  std::string org = models::GetAppContext(ctx).OrgId;
  if (org.empty()) org = ctx.Text("org");
  doc.mutable_transactions_online()->set_checkout_url(LinkPagamento(d_.frontend, org, t.id()));
  // A timestamp that is present but zero counts as no due date; copying it would show 1970 as the
  // expected date.
  if (t.has_vencimento() && (t.vencimento().seconds() != 0 || t.vencimento().nanos() != 0)) {
    *doc.mutable_previsaoentrega() = t.vencimento();
  }
  if (t.situacao() == kQuitado && t.has_data_hora_quitacao()) {
    *doc.mutable_datahorafechamento() = t.data_hora_quitacao();
  }
  // Called last, once the totals and the service line are filled in, because it receives the
  // document itself along with the days late, the interest and the fine.
  encargos::NaCobranca(&doc, t.dias_atraso(), t.valor_juros(), t.valor_multa());
  return doc;
}

absl::StatusOr<::contas::SendPaymentLinkResponse> ServicoContas::SendPaymentLink(
    const Context& ctx, const ::contas::SendPaymentLinkRequest& req) const {
  if (req.ids_size() == 0) {
    return absl::InvalidArgumentError("Informe pelo menos uma conta para enviar a cobrança");
  }
  ::contas::ListContasRequest lr;
  for (const auto& id : req.ids()) lr.add_ids(id);
  auto lista = server_.List(ctx, lr);
  if (!lista.ok()) return lista.status();
  std::map<std::string, const ::contas::DestinatarioCobranca*> destinatarios;
  // The map points into the request, which outlives it. When two recipients name the same title,
  // the later one wins.
  for (const auto& d : req.destinatarios()) destinatarios[d.conta_id()] = &d;
  std::vector<::pedido::Pedido> documentos;
  ::contas::SendPaymentLinkResponse out;
  for (const auto& t : lista->contas_list()) {
    // Titles that are not pending receivables are skipped without an error, as are those whose
    // document has no link. The call fails only when nothing is left to send.
    if (t.tipo() != kTipoReceber || t.situacao() != kPendente) continue;
    auto doc = DocumentoCobranca(ctx, t);
    if (!doc || doc->transactions_online().checkout_url().empty()) continue;
    if (auto it = destinatarios.find(t.id()); it != destinatarios.end()) {
      // An empty name keeps the one on the title. Email and phone are taken as given, since
      // DocumentoCobranca fills in neither.
      if (!it->second->nome().empty()) doc->mutable_pessoa()->set_nome(it->second->nome());
      doc->mutable_pessoa()->set_email(it->second->email());
      doc->mutable_pessoa()->set_telefone(it->second->telefone());
    }
    // Documents and answered titles grow together, so the response lists just the titles handed to
    // the sender.
    documentos.push_back(*std::move(doc));
    *out.add_contaslist() = t;
  }
  if (documentos.empty()) {
    return absl::FailedPreconditionError(
        "Nenhuma conta pendente com link de pagamento para enviar");
  }
  if (!d_.enviaCobranca) return absl::UnimplementedError(kEnvioDeCobrancaIndisponivel);
  auto enviados = d_.enviaCobranca(ctx, documentos, req);
  if (!enviados.ok()) return enviados.status();
  for (const auto& w : *enviados) *out.add_whatsapp_web() = w;
  return out;
}

}  // namespace dv::contas
