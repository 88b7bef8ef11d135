/*
 * Applies a checkout transaction, decoded from an event's JSON, to the sales document named by its
 * origin id. The operation built at the end drops the card number and code, then hands the
 * transaction to AtualizaDadosTransacaoOnline, which reads the document, brings the contact over
 * and acts on the status. An authorisation posts a payment and may keep the card for automatic
 * charging; a cancel or refund cancels the matching payment. Contact and automatic charging
 * failures are only logged, while failures to read the document or to add or cancel a payment go
 * back to the caller.
 */
#include "apps/vendas/pedido/nuvem/transacao_online.h"

#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "apps/vendas/formapagamento/filters.h"
#include "apps/vendas/pedido/service.h"
#include "base/log.h"
#include "dao/sqlite/json/doc_codec.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/strings.h"

namespace dv::pedido {
namespace {

using ::checkout::Transaction;

// A failed Get is passed on unchanged, so the caller can still tell kNotFound from other errors. A
// successful answer of another type, or one without a document, becomes kInvalidArgument instead.
absl::StatusOr<::pedido::Pedido> LeDocumento(Service& s, const Context& ctx,
                                             const std::string& id) {
  ::pedido::GetPedidoRequest req;
  req.set_id(id);
  auto r = s.PedidoServer->Get(ctx, req);
  if (!r.ok()) return r.status();
  const auto* resp = dynamic_cast<const ::pedido::GetPedidoResponse*>(r->get());
  if (resp == nullptr || !resp->has_pedido()) {
    return absl::InvalidArgumentError("Pedido não encontrado");
  }
  return resp->pedido();
}

// The contact's non-empty values that differ from the customer's; true when
// any was copied.
bool CopiaContato(const ::checkout::Contact& c, ::pedido::Pessoa& p) {
  using Campo = std::pair<const std::string&, std::string* (::pedido::Pessoa::*)()>;
  // Each pair joins a contact value to the mutable getter of its field in Pessoa, so one loop can
  // both compare and write. The values are references into c, which outlives the array.
  const Campo campos[] = {
      {c.name(), &::pedido::Pessoa::mutable_nome},
      {c.document_number(), &::pedido::Pessoa::mutable_cpfcnpj},
      {c.address(), &::pedido::Pessoa::mutable_endendereco},
      {c.address_id(), &::pedido::Pessoa::mutable_endid},
      {c.number(), &::pedido::Pessoa::mutable_endnumero},
      {c.district(), &::pedido::Pessoa::mutable_endbairro},
      {c.city(), &::pedido::Pessoa::mutable_endcidade},
      {c.state(), &::pedido::Pessoa::mutable_enduf},
      {c.zip_code(), &::pedido::Pessoa::mutable_endcep},
      {c.phone(), &::pedido::Pessoa::mutable_telefone},
      {c.email(), &::pedido::Pessoa::mutable_email},
      {c.gender(), &::pedido::Pessoa::mutable_genero},
      {c.birth_date(), &::pedido::Pessoa::mutable_datanascimento},
  };
  bool copiou = false;
  for (const auto& [valor, campo] : campos) {
    std::string* destino = (p.*campo)();
    // An empty value means the contact did not bring it, so what the customer has stays. Equal
    // values leave copiou false, and AtualizaCliente then skips the document update.
    if (valor.empty() || *destino == valor) continue;
    *destino = valor;
    copiou = true;
  }
  return copiou;
}

// A refusal by a business rule is logged as a warning with the text in regra; any other failure is
// logged as an error with the text in outra.
void LogaFalhaDoCliente(const absl::Status& st, const std::string& pedido_id,
                        std::string_view regra, std::string_view outra) {
  const log::Fields campos = {log::Err(st), {"pedidoId", pedido_id}};
  if (grpcutil::ErrorIsBusinessRule(st)) {
    log::Warn(regra, campos);
  } else {
    log::Error(outra, campos);
  }
}

// Returns nothing on purpose: a contact that can't be stored is logged and must not stop the
// payment that AtualizaDadosTransacaoOnline handles next.
void AtualizaCliente(Service& s, const Context& ctx, const Transaction& t) {
  auto doc = LeDocumento(s, ctx, t.origin_id());
  if (!doc.ok()) {
    LogaFalhaDoCliente(doc.status(), t.origin_id(), "Pessoa do pedido não atualizada",
                       "Erro ao atualizar pessoa do pedido");
    return;
  }
  if (CopiaContato(t.contact(), *doc->mutable_pessoa())) {
    ::pedido::UpdatePedidoRequest up;
    up.set_id(doc->id());
    *up.mutable_pedido() = *doc;
    if (auto r = s.PedidoServer->Update(ctx, up); !r.ok()) {
      LogaFalhaDoCliente(r.status(), doc->id(), "Pessoa do pedido não atualizada",
                         "Erro ao atualizar pessoa do pedido");
    }
  }
  ::pedido::SincronizaPessoaRequest sync;
  // Requested whether or not a contact value was copied, so a repeated event with an unchanged
  // contact still asks for it.
  sync.set_id(doc->id());
  if (auto r = SincronizaPessoa(s, ctx, sync); !r.ok()) {
    LogaFalhaDoCliente(r.status(), doc->id(),
                       "Pessoa do pedido não sincronizada a partir da baixa online",
                       "Erro ao sincronizar pessoa a partir da baixa online");
  }
}

std::string TipoDoPagamento(::checkout::TransactionType tipo) {
  switch (tipo) {
    case ::checkout::TRANSACTION_TYPE_CARD:
      return "CARTAO CREDITO";
    case ::checkout::TRANSACTION_TYPE_BOLETO:
      return "BOLETO";
    case ::checkout::TRANSACTION_TYPE_PIX:
      return "PIX";
    // A type without its own text is recorded under its enum name instead of being refused.
    default:
      return ::checkout::TransactionType_Name(tipo);
  }
}

::pedido::Pagamento PagamentoDaTransacao(const Transaction& t) {
  ::pedido::Pagamento p;
  p.set_userid(t.user_id());
  p.set_username(t.user_name());
  // Both fields carry the transaction's id: the duplicate check on authorisation accepts either,
  // and the cancel looks for transactionid. The transaction's own transaction_id goes to
  // transactionnumber and takes no part in the matching.
  p.set_pagamentoonlineid(t.id());
  p.set_transactionid(t.id());
  p.set_transactionnumber(t.transaction_id());
  p.set_formapagamentoid(t.payment_method_id());
  p.set_formapagamentonome(t.payment_method_name());
  p.set_tipopagamento(TipoDoPagamento(t.payment_type()));
  p.set_valorpago(t.value());
  p.set_descontovalor(t.desconto_valor());
  p.set_encargos_valor(t.encargos_valor());
  p.set_moedacotacao(t.currency_rate());
  p.set_numeroparcelas(t.installments());
  p.set_origin(::pedido::Pagamento::PAYMENT_ORIGIN_ONLINE);
  return p;
}

// The first n code points of text.
std::string PrimeirosCaracteres(const std::string& text, size_t n) {
  size_t fim = 0;
  for (size_t contados = 0; fim < text.size(); ++fim) {
    // In UTF-8 the bytes after the first one of a character have the form 10xxxxxx, so any other
    // byte starts a character.
    const bool inicio = (static_cast<unsigned char>(text[fim]) & 0xC0) != 0x80;
    // Stops at the first byte of character n+1, so a character is never split. With n = 60 and 59
    // letters "a" followed by "çã", the loop stops at byte 61 and keeps "ç" whole. Shorter text
    // runs to its end and is returned complete.
    if (inicio && contados++ == n) break;
  }
  return text.substr(0, fim);
}

// doc is taken by value, so the card goes into a copy and the caller's document stays as it was
// read. The write goes straight to the DAO, not through the service's Update, and a failure is
// only logged because the payment is already posted.
void SalvaAutoCharge(Service& s, const Context& ctx, ::pedido::Pedido doc,
                     const ::pedido::BillingAutoCharge& cartao) {
  *doc.mutable_billing()->mutable_auto_charge() = cartao;
  if (auto st = s.PedidoServer->dao().Update(ctx, doc, {}); !st.ok()) {
    log::Error("autoCharge: erro ao gravar cartão para débito automático",
               {log::Err(st), {"pedidoId", doc.id()}});
  }
}

void AplicaAutoChargeDaTransacao(Service& s, const Context& ctx, const Transaction& t) {
  // Read again here because AddPayment has changed the document since AtualizaDadosTransacaoOnline
  // loaded it; saving that older copy would write back a state without the payment.
  auto doc = LeDocumento(s, ctx, t.origin_id());
  if (!doc.ok()) {
    log::Error("autoCharge: erro ao buscar pedido da transação",
               {log::Err(doc.status()), {"pedidoId", t.origin_id()}});
    return;
  }
  auto cartao = AutoChargeFromTransaction(*doc, t);
  if (!cartao) return;
  SalvaAutoCharge(s, ctx, *doc, *cartao);
  // The contract's next document, when one has already been created, gets the same card. Only this
  // one link is followed.
  const std::string proxima = doc->contract().recurrence_created_id();
  if (proxima.empty()) return;
  auto seguinte = LeDocumento(s, ctx, proxima);
  if (!seguinte.ok()) {
    log::Error("autoCharge: erro ao buscar próxima fatura do contrato",
               {log::Err(seguinte.status()), {"pedidoId", proxima}});
    return;
  }
  SalvaAutoCharge(s, ctx, *seguinte, *cartao);
}

}  // namespace

std::string MotivoCancelamentoOnline(const Transaction& t) {
  // Without cancel details the getter gives an empty reason, which ends in the fixed text below.
  // Trimming comes first so that outer spaces don't count towards the length.
  const std::string motivo(absl::StripAsciiWhitespace(t.cancel_details().reason()));
  const size_t caracteres = str::CharCount(motivo);
  // The limits count characters, not bytes, and both ends are accepted: 15 and 60 characters pass
  // through unchanged.
  if (caracteres < 15) return "Cancelamento da transação online";
  if (caracteres > 60) return PrimeirosCaracteres(motivo, 60);
  return motivo;
}

std::optional<::pedido::BillingAutoCharge> AutoChargeFromTransaction(const ::pedido::Pedido& doc,
                                                                     const Transaction& t) {
  if (!doc.has_contract() || t.payment_type() != ::checkout::TRANSACTION_TYPE_CARD) {
    return std::nullopt;
  }
  const std::string gateway = ::checkout::Gateway_Name(t.payment_gateway());
  const auto& card = t.card_details();
  // A transaction that came through OperacaoDeTransacaoOnline has card details even if its event
  // had none, since clearing the number creates the message. For those, the save flag and the
  // token decide.
  if (!formapagamento::GatewaySupportsCardToken(gateway) || !t.has_card_details() ||
      !card.save_for_billing() || card.token().empty()) {
    return std::nullopt;
  }
  ::pedido::BillingAutoCharge c;
  c.set_enabled(true);
  c.set_gateway(gateway);
  c.set_payment_method_id(t.payment_method_id());
  c.set_card_token(card.token());
  c.set_card_last4(card.last4_digits());
  c.set_card_brand(card.brand());
  c.set_installments(t.installments());
  return c;
}

absl::Status AtualizaDadosTransacaoOnline(Service& s, const RecebimentoDoCaixa& r,
                                          const Context& ctx, const Transaction& t) {
  auto doc = LeDocumento(s, ctx, t.origin_id());
  if (!doc.ok()) {
    // An event for a document that doesn't exist is finished with success, as there is nothing to
    // apply it to. Other read errors are returned, among them the one for an empty origin id.
    if (doc.status().code() == absl::StatusCode::kNotFound) return absl::OkStatus();
    return doc.status();
  }
  // Runs for every status, so a pending transaction also updates the customer.
  if (t.has_contact()) AtualizaCliente(s, ctx, t);

  switch (t.status()) {
    case ::checkout::TRANSACTION_STATUS_AUTHORIZED: {
      // A repeated event finds its payment here and ends with success. Cancelled payments count
      // too, so a late authorisation does not pay again. An empty id skips the search because it
      // would match payments that carry no transaction id.
      if (!t.id().empty()) {
        for (const auto& p : doc->pagamentos()) {
          if (p.transactionid() == t.id() || p.pagamentoonlineid() == t.id()) {
            return absl::OkStatus();
          }
        }
      }
      ::pedido::AddPaymentRequest req;
      req.set_parentid(doc->id());
      *req.add_payments() = PagamentoDaTransacao(t);
      const Context interno = models::SetInternalRequest(ctx, s.tokenInterno);
      if (auto st = AddPayment(s, r, interno, req); !st.ok()) return st.status();
      // Reached only after the payment was posted; a failure in here is logged and the event still
      // succeeds.
      AplicaAutoChargeDaTransacao(s, ctx, t);
      return absl::OkStatus();
    }
    case ::checkout::TRANSACTION_STATUS_CANCELLED:
    case ::checkout::TRANSACTION_STATUS_REFUNDED: {
      for (const auto& p : doc->pagamentos()) {
        if (p.transactionid() != t.id()) continue;
        // CancelPayment addresses a payment by its id, so one without an id can't be cancelled and
        // the event ends with success.
        if (p.id().empty()) break;
        ::pedido::CancelPaymentRequest req;
        req.set_parentid(doc->id());
        req.set_paymentid(p.id());
        req.set_reason(MotivoCancelamentoOnline(t));
        auto st = CancelPayment(s, r, ctx, req);
        return st.ok() ? absl::OkStatus() : st.status();
      }
      return absl::OkStatus();
    }
    default:
      return absl::OkStatus();
  }
}

std::function<absl::Status(Service&, const Context&, const TransacaoOnline&)>
OperacaoDeTransacaoOnline(RecebimentoDoCaixa r) {
  // The closure owns its copy of r, so the operation can outlive the object it was built from.
  return [r = std::move(r)](Service& s, const Context& ctx,
                            const TransacaoOnline& evento) -> absl::Status {
    Transaction t;
    if (auto st = dao::sqlitejson::DecodeJson(evento.json, &t); !st.ok()) return st;
    // Only on the way to the gateway; never kept.
    t.mutable_card_details()->clear_number();
    t.mutable_card_details()->clear_cvc();
    return AtualizaDadosTransacaoOnline(s, r, ctx, t);
  };
}

}  // namespace dv::pedido
