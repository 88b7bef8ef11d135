// Payments of a title and the cash postings they move. Every operation takes
// the title's record lock before it reads the title and keeps it until the
// title is stored: of two operations at once the second reads what the first
// stored, so a payment is never lost and never posted twice. Writes into the
// cash register come first and are undone when the title cannot be stored.
#include <optional>
#include <utility>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/eventbus/eventbus.h"
#include "apps/financeiro/contas/encargos/encargos.h"
#include "apps/financeiro/contas/service.h"
#include "apps/financeiro/contas/validacao.h"
#include "apps/financeiro/contas/valores.h"
#include "base/log.h"
#include "dao/trava.h"
#include "date/date.h"
#include "errors/validation_error.h"
#include "google/protobuf/util/json_util.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "pb/apps/financeiro/cartacredito/cartacredito_server.h"
#include "str/ids.h"
#include "timezone/timezone.h"
#include "types/time.h"

namespace dv::contas {
namespace {

using ::contas::Contas;
using ::contas::Pagamento;
using number::R2;

absl::Status RecusaRegras(const validation::Validation& v) {
  return absl::InvalidArgumentError(v.Error());
}

absl::Status RecusaPagamento(const std::vector<std::string>& erros) {
  return absl::InvalidArgumentError(absl::StrJoin(erros, "| "));
}

// The code and the message travel together in the text that ValidationError builds; the status
// itself is a plain InvalidArgument.
absl::Status ErroDeNegocio(const char* codigo, const char* mensagem) {
  return absl::InvalidArgumentError(errors::ValidationError{codigo, mensagem}.Error());
}

// Stamps the payment with the user of the context and the time of the change. created_at is left
// alone, so an update keeps the moment the payment was added. DadosLancamentoCaixa copies this
// user into the register, so a payment must be signed before it is posted.
void Assina(Pagamento& p, const Context& ctx, absl::Time agora) {
  const models::AppContext app = models::GetAppContext(ctx);
  *p.mutable_updated_at() = ParaTimestamp(agora);
  p.set_user_id(app.UserId);
  p.set_user_name(app.UserFullName);
}

// What the settlement rule and the shown debt make of a changed title.
void Recalcula(Contas& t, absl::Time agora) {
  RecontaTotalPago(t);
  CalculaBaixaConta(t);
  t.set_divida(DividaDeCadastro(t));
  CalculaSituacaoDias(t, agora);
}

}  // namespace

::movimentocaixa::MovimentoCaixa ServicoContas::DadosLancamentoCaixa(const Contas& t,
                                                                     const Pagamento& p,
                                                                     absl::Time agora) {
  ::movimentocaixa::MovimentoCaixa m;
  *m.mutable_created_at() = ParaTimestamp(agora);
  *m.mutable_updated_at() = ParaTimestamp(agora);
  *m.mutable_competence() = t.has_date_competence() && date::IsValidTimestamp(&t.date_competence())
                                ? t.date_competence()
                                : ParaTimestamp(agora);
  // The posting carries the payment's signature, not the user of the running call. A reversal
  // built from an older copy of the payment therefore goes out under the user who signed that
  // copy.
  m.set_user_id(p.user_id());
  m.set_user_name(p.user_name());
  m.set_forma_pagamento_id(p.forma_pagamento_id());
  m.set_forma_pagamento_nome(p.forma_pagamento_nome());
  m.set_tipo_pagamento(p.tipo_pagamento());
  m.set_caixa(p.caixa_id());
  m.set_caixa_nome(p.caixa_nome());
  m.set_plano_conta_id(t.plano_conta_id());
  m.set_plano_conta_nome(t.plano_conta_nome());
  m.set_centro_custo_id(t.centro_custo_id());
  m.set_centro_custo_nome(t.centro_custo_nome());
  // The amount is copied with its sign untouched, also for a reversal. The direction lives in
  // operacao, which PostaNoCaixa sets afterwards.
  m.set_valor(p.valor());
  m.set_source(t.tipo() == kTipoReceber ? "receivable" : "payable");
  // The posting and its reversal both point to the payment's id, so the id must be set before
  // anything goes to the register.
  m.set_source_id(p.id());
  m.set_tipo_moeda(t.tipo_moeda());
  m.set_doc_number(t.num_documento());
  if (!t.pessoa_id().empty()) {
    m.set_pessoa_id(t.pessoa_id());
    m.set_pessoa_nome(t.pessoa_nome());
  }
  return m;
}

// Fills in a register only when the payment names none. The method's own register wins over
// kCaixaVendas. When the method moves no register, or the configuration assigns registers by user,
// caixa_id stays empty, and PostaNoCaixa later takes that as nothing to post.
absl::Status ServicoContas::AplicaCaixaPadrao(const Context& ctx, Pagamento& p,
                                              const ::PaymentMethod::PaymentMethod& forma) const {
  if (!p.caixa_id().empty() || !d_.caixaPorUsuario) return absl::OkStatus();
  auto por_usuario = d_.caixaPorUsuario(ctx);
  if (!por_usuario.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao ler configuração de vendas: ", por_usuario.status().message()));
  }
  if (forma.nao_movimenta_caixa() || *por_usuario) return absl::OkStatus();
  if (!forma.caixa_id().empty()) {
    p.set_caixa_id(forma.caixa_id());
    p.set_caixa_nome(forma.caixa_nome());
  } else {
    p.set_caixa_id(kCaixaVendas);
    p.set_caixa_nome(kCaixaVendas);
  }
  return absl::OkStatus();
}

// Shared body of LancaNoCaixa and EstornaCaixa. A receivable is posted as "c" and reversed as "d";
// a payable is posted as "d" and reversed as "c". A reversal is a further posting of the same
// amount and deletes nothing.
absl::Status ServicoContas::PostaNoCaixa(const Context& ctx, const Contas& t, const Pagamento& p,
                                         bool estorno) const {
  if (t.id().empty()) {
    return ErroDeNegocio("SEM_ID", "Id não passado para envio da movimentação de caixa");
  }
  if (!d_.caixa) {
    return ErroDeNegocio("SERVICO_NAO_INICIALIZADO", "Cliente de caixa não inicializado");
  }
  // Success without a posting. Callers need no special case: a later reversal of the same payment
  // stops here too. The title id and the client are checked first, so they are required even for a
  // payment without a register.
  if (p.caixa_id().empty()) return absl::OkStatus();
  ::movimentocaixa::CreateMovimentoCaixaRequest req;
  auto* m = req.mutable_movimento_caixa();
  *m = DadosLancamentoCaixa(t, p, Agora());
  const bool receber = t.tipo() == kTipoReceber;
  if (!estorno) {
    m->set_descricao(absl::StrCat(receber ? "RECEB. CONTA RECEBER Nº " : "PAG. CONTA PAGAR Nº ",
                                  t.num_documento()));
    // A receivable numbered 12 with instalment 2 reads "RECEB. CONTA RECEBER Nº 12 PARC. 2". A
    // reversal's text carries the number alone.
    if (!t.parcela().empty()) {
      m->set_descricao(absl::StrFormat("%s PARC. %s", m->descricao(), t.parcela()));
    }
    m->set_operacao(receber ? "c" : "d");
  } else {
    m->set_descricao(
        absl::StrCat(receber ? "ESTORNO RECEB. CONTA RECEBER Nº " : "ESTORNO PAG. CONTA PAGAR Nº ",
                     t.num_documento()));
    m->set_operacao(receber ? "d" : "c");
  }
  return d_.caixa->Create(ctx, req);
}

absl::Status ServicoContas::LancaNoCaixa(const Context& ctx, const Contas& t,
                                         const Pagamento& p) const {
  return PostaNoCaixa(ctx, t, p, false);
}

absl::Status ServicoContas::EstornaCaixa(const Context& ctx, const Contas& t,
                                         const Pagamento& p) const {
  return PostaNoCaixa(ctx, t, p, true);
}

// Uses up or gives back balance of a credit note. Callers pass a positive valor to use it and a
// negative one, with estorno set, to return it. For payables and for other payment types it
// succeeds without doing anything, so callers may call it for whatever payment they hold.
absl::Status ServicoContas::MovimentaCartaCredito(const Context& ctx, const Pagamento& p,
                                                  bool estorno, double valor) const {
  if (tipo_ != kTipoReceber || p.tipo_pagamento() != kTipoCartaCredito) return absl::OkStatus();
  auto req = cartacredito::ReferenciaDaCarta(p.carta_credito_id());
  if (!req) return absl::InvalidArgumentError(kInformeACarta);
  // Written as a negated comparison so that NaN is refused along with zero and negative amounts. A
  // return skips the test because its amount is negative.
  if (!estorno && !(valor > 0)) return absl::InvalidArgumentError(kValorDaCartaPositivo);
  req->set_valor(valor);
  if (!d_.cartaCredito) return absl::FailedPreconditionError(kCartaCreditoIndisponivel);
  // Balance goes back to a note only on the system's own call.
  const Context chamada = estorno ? models::SetInternalRequest(ctx, d_.tokenInterno) : ctx;
  auto r = d_.cartaCredito->RegistraUtilizacao(chamada, *req);
  return r.ok() ? absl::OkStatus() : r.status();
}

// The sign of valor picks the direction: -50 gives back 50 that a payment had used, and 50 uses
// again what a deletion had returned. Failure is only logged, since the caller is already
// returning the error that made the undo necessary.
void ServicoContas::DesfazCartaCredito(const Context& ctx, const Pagamento& p, double valor) const {
  // The undo has to run even if the caller has given up in the meantime; a cancelled context could
  // otherwise be the very reason it fails too.
  const Context sem_cancelar = ctx.WithoutCancel();
  const absl::Status st = valor < 0 ? MovimentaCartaCredito(sem_cancelar, p, true, valor)
                                    : MovimentaCartaCredito(sem_cancelar, p, false, valor);
  if (!st.ok()) {
    log::Error("falha ao desfazer na carta de crédito o pagamento que a conta não gravou",
               {log::Err(st), {"pagamentoId", p.id()}});
  }
}

// Returns the notes of every payment on the title that names one. A failure is logged and the loop
// goes on, so one note that cannot be returned does not hold back the others.
void ServicoContas::DevolveCartasDosPagamentos(const Context& ctx, const Contas& t) const {
  const Context sem_cancelar = ctx.WithoutCancel();
  for (const auto& p : t.pagamentos()) {
    if (p.carta_credito_id().empty()) continue;
    if (auto st = MovimentaCartaCredito(sem_cancelar, p, true, -p.valor()); !st.ok()) {
      log::Error("Erro ao devolver a carta de crédito do pagamento de uma conta desfeita",
                 {log::Err(st), {"id", t.id()}, {"pagamento", p.id()}});
    }
  }
}

// Guards the link between a payment and its credit note: neither amount nor method may change on a
// payment made by note, and no other payment may be turned into one. It compares the stored
// payment with the requested one, so it must run before the stored one is overwritten.
absl::Status ServicoContas::ValidaAlteracaoCartaCredito(const Context& ctx, const Pagamento& antes,
                                                        const Pagamento& novo) const {
  const bool mesma_forma = antes.forma_pagamento_id() == novo.forma_pagamento_id();
  // Amounts are compared to the cent, so 10.001 against 10.00 is no change. An edit that touches
  // only the date or the transaction id passes here, even for a payment by note.
  if (mesma_forma && R2(antes.valor()) == R2(novo.valor())) return absl::OkStatus();
  if (tipo_ != kTipoReceber) return absl::OkStatus();
  if (antes.tipo_pagamento() == kTipoCartaCredito) return absl::InvalidArgumentError(kCartaNaoMuda);
  // The type of the new method is read from the payment methods rather than taken from the
  // request. The lookup is spared when only the amount changed.
  if (!mesma_forma) {
    if (!d_.formasPagamento) return absl::FailedPreconditionError(kFormasDePagamentoIndisponiveis);
    auto forma = d_.formasPagamento->Get(ctx, novo.forma_pagamento_id());
    if (!forma.ok()) return forma.status();
    if (forma->tipo_pagamento() == kTipoCartaCredito) {
      return absl::InvalidArgumentError(kCartaNaoMuda);
    }
  }
  return absl::OkStatus();
}

// Publishes the title as it stands at the call. The motivo and acao become attributes only when
// given; an acao without a motivo still sends an empty reason.
void ServicoContas::Publica(const Context& ctx, const std::string& evento, const Contas& t,
                            const std::string& motivo, const std::string& acao) const {
  // Leaves before the title is copied when nobody listens.
  if (!d_.barramento || !d_.barramento->HasSubscribers(evento)) return;
  // The payload function owns this copy, so it may run after the caller has changed or moved its
  // title and still serialise the state at publication.
  auto copia = std::make_shared<const Contas>(t);
  d_.barramento->Publish(
      ctx, evento, eventbus::Payload::Lazy([copia]() -> absl::StatusOr<std::string> {
        std::string out;
        auto st = google::protobuf::util::MessageToJsonString(*copia, &out);
        if (!st.ok()) return absl::InternalError(st.ToString());
        return out;
      }),
      motivo.empty() && acao.empty() ? eventbus::Attributes{}
      : acao.empty()                 ? eventbus::Attributes{{"reason", motivo}}
                     : eventbus::Attributes{{"reason", motivo}, {"audit_action", acao}});
}

// Reads the title for a change, so the caller must already hold its lock and pass the lock's
// context. It returns a copy, which the caller edits freely until Grava stores it.
absl::StatusOr<Contas> ServicoContas::LeTravada(const Context& ctx, const std::string& id) const {
  auto lida = d_.store->Get(ctx, id);
  if (!lida.ok()) {
    // Only a missing record becomes the business message; other read failures keep their own
    // status, so a failing store is not reported as an unknown title.
    if (dv::Is(lida.status(), dao::ErrRecordNotFound)) {
      return absl::NotFoundError(kContaNaoEncontrada);
    }
    return lida.status();
  }
  const auto* t = dynamic_cast<const Contas*>(lida->get());
  // Each instance pays its own kind only.
  if (t == nullptr || t->tipo() != tipo_) return absl::NotFoundError(kContaNaoEncontrada);
  return *t;
}

absl::Status ServicoContas::Grava(const Context& ctx, Contas& t) const {
  // The debt and the days' situation are derived values that Recalcula works out anew. They are
  // blanked on a copy, so the caller's title keeps them for the event and the response.
  Contas gravada = t;
  gravada.set_divida(0);
  gravada.clear_situacao_dias();
  auto salvas = d_.store->Save(ctx, false, {&gravada});
  return salvas.ok() ? absl::OkStatus() : salvas.status();
}

absl::StatusOr<::contas::AddPagamentoResponse> ServicoContas::AddPagamento(
    const Context& ctx, const ::contas::AddPagamentoRequest& req) const {
  // The request is checked before the lock is taken, so a refused one neither waits for the title
  // nor holds it up.
  auto v = validation::Validation::NewWithContext(ctx);
  v.IsFilled("Conta", req.id(), 1, 50);
  if (req.has_pagamento()) {
    v.IsFilled("Forma de pagamento", req.pagamento().forma_pagamento_id(), 1, 50);
  } else {
    v.AddMessage("%s", {validation::Any(std::string(kSemDadosDoPagamento))});
  }
  if (!v.Validated()) return RecusaRegras(v);
  // trava is a local, so the lock is held until AdicionaTravado has returned, with the undo steps
  // included.
  auto trava = dao::Trava::Toma(*d_.store, ctx, req.id());
  if (!trava.ok()) return trava.status();
  return AdicionaTravado(trava->Ctx(), req.pagamento(), req.id(), std::nullopt);
}

// Does the work of adding for both the manual and the automatic payment. The caller holds the lock
// on id and passes its context. With a forma given, p must already carry its tipo_pagamento; with
// nullopt the method is looked up here and sets the type, overriding whatever the request said.
absl::StatusOr<::contas::AddPagamentoResponse> ServicoContas::AdicionaTravado(
    const Context& ctx, Pagamento p, const std::string& id,
    std::optional<::PaymentMethod::PaymentMethod> forma) const {
  auto lida = LeTravada(ctx, id);
  if (!lida.ok()) return lida.status();
  Contas t = *std::move(lida);
  const absl::Time agora = Agora();
  // Money moves to the cent: the note, the register and the title see the
  // same amount.
  p.set_valor(R2(p.valor()));
  {
    auto v = validation::Validation::NewWithContext(ctx);
    auto erros = ValidateAddPagamento(v, t, p, agora);
    if (!erros.empty()) return RecusaPagamento(erros);
  }
  // A new id replaces one sent in the request. It is set before the register is touched because
  // the posting refers to it.
  p.set_id(str::Uuid());
  *p.mutable_created_at() = ParaTimestamp(agora);
  Assina(p, ctx, agora);
  // A date given by the caller is kept, which allows a payment to be entered later than it was
  // made; otherwise it counts as paid now.
  if (!TemInstante(p.has_data_hora(), p.data_hora())) *p.mutable_data_hora() = ParaTimestamp(agora);
  if (!forma) {
    if (!d_.formasPagamento) return absl::FailedPreconditionError(kFormasDePagamentoIndisponiveis);
    auto lido = d_.formasPagamento->Get(ctx, p.forma_pagamento_id());
    if (!lido.ok()) return lido.status();
    forma = *std::move(lido);
    p.set_tipo_pagamento(forma->tipo_pagamento());
    // A change of the payment later needs the method's name on it.
    if (p.forma_pagamento_nome().empty()) p.set_forma_pagamento_nome(forma->nome());
  }
  if (auto st = AplicaCaixaPadrao(ctx, p, *forma); !st.ok()) return st;

  *t.add_pagamentos() = p;
  // Rounding after each sum keeps binary remainders out of the total: 0.1 + 0.2 becomes 0.30, not
  // 0.30000000000000004.
  t.set_total_pago(R2(t.total_pago() + p.valor()));
  Recalcula(t, agora);

  // The note first, then the register, then the title; each undone when a
  // later one fails.
  if (auto st = MovimentaCartaCredito(ctx, p, false, p.valor()); !st.ok()) return st;
  if (auto st = LancaNoCaixa(ctx, t, p); !st.ok()) {
    // Negative, so that DesfazCartaCredito gives the used amount back.
    DesfazCartaCredito(ctx, p, -p.valor());
    return st;
  }
  if (auto st = Grava(ctx, t); !st.ok()) {
    // The money the register took for a payment that was not kept goes out.
    if (auto volta = EstornaCaixa(ctx, t, p); !volta.ok()) {
      log::Error("falha ao estornar o caixa de um pagamento não gravado",
                 {log::Err(volta), {"id", t.id()}, {"pagamento", p.id()}});
    }
    DesfazCartaCredito(ctx, p, -p.valor());
    return st;
  }
  // Published only after the title is stored, and before OutputParse, so subscribers get the title
  // as it was before that step.
  Publica(ctx, "EVENT_CONTAS_UPDATE", t, "Pagamento adicionado");
  Publica(ctx, "EVENT_CONTAS_ADDPAGAMENTO", t, "Pagamento adicionado");
  OutputParse(ctx, t);
  ::contas::AddPagamentoResponse out;
  *out.mutable_contas() = std::move(t);
  *out.mutable_pagamento() = std::move(p);
  return out;
}

// Pays the whole remaining amount of a title marked as settled, with the charges on top. Returns
// true when a payment was added and false when there was nothing to do. The title must already be
// stored, because AdicionaTravado reads it again by id.
absl::StatusOr<bool> ServicoContas::AddPagamentoAutomatico(
    const Context& ctx, Contas& t, const std::string& cartaCreditoId) const {
  const double restante = ValorRestante(t);
  // The negated comparison also stops a NaN remainder. A title that is not kQuitado is left for a
  // manual payment.
  if (!(restante > 0) || t.situacao() != kQuitado) return false;
  const absl::Time agora = Agora();
  Pagamento p;
  *p.mutable_data_hora() = ParaTimestamp(agora);
  p.set_carta_credito_id(cartaCreditoId);
  ::PaymentMethod::PaymentMethod forma;
  const auto& padrao = t.forma_pagamento_padrao();
  // The register is chosen from the most specific source down: the one in the title's default
  // payment, then the method's own, then whatever AplicaCaixaPadrao decides for a payment that
  // still has none.
  if (!padrao.forma_pagamento_id().empty()) {
    p.set_forma_pagamento_id(padrao.forma_pagamento_id());
    p.set_forma_pagamento_nome(padrao.forma_pagamento_nome());
    if (!d_.formasPagamento) return absl::FailedPreconditionError(kFormasDePagamentoIndisponiveis);
    auto lido = d_.formasPagamento->Get(ctx, padrao.forma_pagamento_id());
    if (!lido.ok()) return lido.status();
    forma = *std::move(lido);
    p.set_tipo_pagamento(forma.tipo_pagamento());
    if (!forma.caixa_id().empty()) {
      p.set_caixa_id(forma.caixa_id());
      p.set_caixa_nome(forma.caixa_nome());
    }
  } else {
    // The built-in cash method: not a record of the payment methods.
    p.set_forma_pagamento_id(kFormaDinheiroId);
    p.set_forma_pagamento_nome(kDinheiro);
    p.set_tipo_pagamento(kDinheiro);
  }
  if (!padrao.caixa_id().empty()) {
    p.set_caixa_id(padrao.caixa_id());
    p.set_caixa_nome(padrao.caixa_nome());
  }
  const encargos::Encargos e =
      encargos::Calculate(&t, types::Time(agora, timezone::BusinessZone()), false, restante);
  // Charges are rounded on their own before the remainder is added: interest 1.234 and fine 2.00
  // on 100.00 give 3.23, then 103.23.
  p.set_valor(R2(R2(e.juros + e.multa) + restante));

  auto trava = dao::Trava::Toma(*d_.store, ctx, t.id());
  if (!trava.ok()) return trava.status();
  auto r = AdicionaTravado(trava->Ctx(), std::move(p), t.id(), std::move(forma));
  if (!r.ok()) return r.status();
  // The caller's title is replaced by the one that was stored, payment included; on an error it
  // stays as it was.
  t = std::move(*r->mutable_contas());
  return true;
}

// Changes a payment in place and, when its amount changes, corrects the register. All checks come
// before the first posting, so a refusal leaves nothing to undo.
absl::StatusOr<::contas::UpdatePagamentoResponse> ServicoContas::UpdatePagamento(
    const Context& ctx, const ::contas::UpdatePagamentoRequest& req) const {
  auto trava = dao::Trava::Toma(*d_.store, ctx, req.id());
  if (!trava.ok()) return trava.status();
  const Context& tx = trava->Ctx();
  auto lida = LeTravada(tx, req.id());
  if (!lida.ok()) return lida.status();
  Contas t = *std::move(lida);
  if (t.situacao() == kCancelado) return absl::InvalidArgumentError(kPagamentoDeCancelada);
  const absl::Time agora = Agora();
  Pagamento novo = req.pagamento();
  novo.set_valor(R2(novo.valor()));
  // antes and mudado are set together or not at all. antes is a copy taken before the edit, and
  // the reversal needs its old amount and signature; mudado points into t, so no payment may be
  // added to or removed from t while it is in use.
  std::optional<Pagamento> antes;
  Pagamento* mudado = nullptr;
  for (auto& p : *t.mutable_pagamentos()) {
    if (p.id() != req.pagamento_id()) continue;
    if (auto st = ValidaAlteracaoCartaCredito(tx, p, novo); !st.ok()) return st;
    antes = p;
    // With 150 paid in total, changing 50 to 70 gives 170.
    t.set_total_pago(R2(t.total_pago() - p.valor() + novo.valor()));
    Assina(p, ctx, agora);
    p.set_valor(novo.valor());
    // The request's date replaces the stored one even when absent: no date sent means the date is
    // cleared.
    if (novo.has_data_hora()) {
      *p.mutable_data_hora() = novo.data_hora();
    } else {
      p.clear_data_hora();
    }
    p.set_forma_pagamento_id(novo.forma_pagamento_id());
    p.set_forma_pagamento_nome(novo.forma_pagamento_nome());
    p.set_identificacao_transacao(novo.identificacao_transacao());
    mudado = &p;
    break;
  }
  Recalcula(t, agora);
  {
    auto v = validation::Validation::NewWithContext(ctx);
    if (mudado) v.IsGTFloat64("Valor do pagamento", mudado->valor(), 0.01);
    if (!v.Validated()) return RecusaRegras(v);
  }
  if (auto st = ValidaConta(ctx, t); !st.ok()) return st;

  // A new amount leaves the register: the old posting is reversed and the
  // new one posted; both are undone when the title cannot be stored.
  const bool reposta = mudado && !antes->caixa_id().empty() && antes->valor() != mudado->valor();
  // For a receivable going from 50 to 70 the register gets "d" 50 and then "c" 70. If the title is
  // not stored, "d" 70 and "c" 50 follow.
  if (reposta) {
    if (auto st = EstornaCaixa(tx, t, *antes); !st.ok()) return st;
    if (auto st = LancaNoCaixa(tx, t, *mudado); !st.ok()) {
      if (auto volta = LancaNoCaixa(tx, t, *antes); !volta.ok()) {
        log::Error("falha ao relançar no caixa o valor anterior de um pagamento",
                   {log::Err(volta), {"id", t.id()}, {"pagamento", antes->id()}});
      }
      return st;
    }
  }
  if (auto st = Grava(tx, t); !st.ok()) {
    if (reposta) {
      absl::Status volta = EstornaCaixa(tx, t, *mudado);
      // The old amount goes back only once the new one is out; otherwise the register would hold
      // both.
      if (volta.ok()) volta = LancaNoCaixa(tx, t, *antes);
      if (!volta.ok()) {
        log::Error("falha ao desfazer no caixa a alteração de um pagamento não gravada",
                   {log::Err(volta), {"id", t.id()}, {"pagamento", antes->id()}});
      }
    }
    return st;
  }
  OutputParse(ctx, t);
  ::contas::UpdatePagamentoResponse out;
  *out.mutable_contas() = std::move(t);
  *out.mutable_pagamento() = novo;
  return out;
}

// Takes a payment off the title, reverses its posting and returns its note before the title is
// stored. When no payment has the given id, removido stays empty and the steps on register, note,
// event and proof are skipped.
absl::StatusOr<::contas::DeletePagamentoResponse> ServicoContas::DeletePagamento(
    const Context& ctx, const ::contas::DeletePagamentoRequest& req) const {
  auto trava = dao::Trava::Toma(*d_.store, ctx, req.id());
  if (!trava.ok()) return trava.status();
  const Context& tx = trava->Ctx();
  auto lida = LeTravada(tx, req.id());
  if (!lida.ok()) return lida.status();
  Contas t = *std::move(lida);
  const absl::Time agora = Agora();
  std::optional<Pagamento> removido;
  auto* lista = t.mutable_pagamentos();
  for (int i = 0; i < lista->size(); ++i) {
    if (lista->Get(i).id() != req.pagamento_id()) continue;
    // Copied before the erase, because the posting, the note, the event and the proof still need
    // the payment after it has left the list.
    removido = lista->Get(i);
    t.set_total_pago(R2(t.total_pago() - removido->valor()));
    // Erasing shifts the later elements, which is harmless only because the loop ends right after.
    lista->erase(lista->begin() + i);
    break;
  }
  Recalcula(t, agora);
  if (auto st = ValidaConta(ctx, t); !st.ok()) return st;
  // Dereferences removido, so it may be called only when a payment was removed.
  auto relanca = [&] {
    if (auto volta = LancaNoCaixa(tx, t, *removido); !volta.ok()) {
      log::Error("falha ao relançar no caixa um pagamento cuja exclusão não foi gravada",
                 {log::Err(volta), {"id", t.id()}, {"pagamento", removido->id()}});
    }
  };
  const bool com_carta = removido && !removido->carta_credito_id().empty();
  if (removido) {
    if (auto st = EstornaCaixa(tx, t, *removido); !st.ok()) return st;
    if (com_carta) {
      // The register has been reversed by now, so a note that cannot be returned puts the posting
      // back before the error goes out.
      if (auto st = MovimentaCartaCredito(tx, *removido, true, -removido->valor()); !st.ok()) {
        relanca();
        return st;
      }
    }
  }
  if (auto st = Grava(tx, t); !st.ok()) {
    if (removido) relanca();
    // A positive amount here: the note was already given its balance back, so the undo uses it
    // again.
    if (com_carta) DesfazCartaCredito(tx, *removido, removido->valor());
    return st;
  }
  // The title is stored, so the lock is released before the event and the file work, which would
  // otherwise keep other operations on this title waiting.
  trava->Solta();
  if (removido) {
    Publica(ctx, "EVENT_CONTAS_DELETEPAGAMENTO", t, "Pagamento excluido");
    // The proof goes once nothing can bring the payment back.
    if (removido->has_comprovante()) {
      absl::Status st;
      // A supplied callback takes precedence over the file service. Failure is only logged: the
      // deletion is already stored, and an error now would tell the caller that it had not
      // happened.
      if (d_.apagaComprovante) {
        st = d_.apagaComprovante(ctx, *removido);
      } else if (d_.arquivos) {
        // The marker is set on the removed copy, not on a payment of the stored title.
        removido->mutable_comprovante()->set_base64(kExcluirComprovante);
        st = DeleteComprovante(ctx.WithoutCancel(), *removido);
      }
      if (!st.ok()) {
        log::Error("falha ao apagar o comprovante de um pagamento excluído",
                   {log::Err(st), {"id", t.id()}, {"pagamento", removido->id()}});
      }
    }
  }
  OutputParse(ctx, t);
  ::contas::DeletePagamentoResponse out;
  *out.mutable_contas() = std::move(t);
  return out;
}

}  // namespace dv::contas
