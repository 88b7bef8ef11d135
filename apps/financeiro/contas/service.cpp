#include "apps/financeiro/contas/service.h"

#include <optional>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/eventbus/eventbus.h"
#include "apps/financeiro/contas/consultas.h"
#include "apps/financeiro/contas/filtro.h"
#include "apps/financeiro/contas/periodicidade.h"
#include "apps/financeiro/contas/validacao.h"
#include "apps/financeiro/contas/valores.h"
#include "base/log.h"
#include "dao/trava.h"
#include "google/protobuf/util/json_util.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"

namespace dv::contas {
namespace {

constexpr char kCampoPessoaTipo[] = "pessoaTipo";

using ::contas::Contas;
using number::R2;

void LimpaComprovantes(Contas& t) {
  for (auto& p : *t.mutable_pagamentos()) {
    if (!p.has_comprovante()) continue;
    p.mutable_comprovante()->clear_base64();
    p.mutable_comprovante()->clear_url_download();
    p.mutable_comprovante()->clear_link_externo();
  }
}

// What creation and updates never store: the values shown on reading.
void LimpaCalculados(Contas& t) {
  t.clear_situacao_dias();
  t.set_divida(0);
  LimpaComprovantes(t);
}

std::string Parcela(int k, int n) { return absl::StrFormat("%d/%d", k, n); }

// The engine's form of a refusal by the rules: every message in one error.
absl::Status Recusa(const validation::Validation& v) {
  return absl::InvalidArgumentError(v.Error());
}

}  // namespace

std::string OrgDoContexto(const Context& ctx) {
  const std::string org = models::GetAppContext(ctx).OrgId;
  if (!org.empty()) return org;
  const auto* v = ctx.Value<std::string>("org");
  return v ? *v : std::string();
}

std::string LinkPagamento(std::string_view frontend, std::string_view org, std::string_view id) {
  std::string base(frontend);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty() || org.empty() || id.empty()) return "";
  return absl::StrFormat("%s/%s/checkout/%s", base, org, id);
}

std::vector<Contas> GeraParcelamento(const Contas& t, const std::string& userId,
                                     const std::string& userName, absl::Time agora) {
  std::vector<Contas> out;
  if (t.periodicidade() != ::contas::PERIODICIDADE_UNSPECIFIED || t.parcelas() <= 1) return out;
  const absl::Time vencimento = Instante(t.has_vencimento(), t.vencimento());
  for (int j = 1; j < t.parcelas(); ++j) {
    Contas p;
    p.set_id(str::Uuid());
    *p.mutable_created_at() = ParaTimestamp(agora);
    *p.mutable_updated_at() = ParaTimestamp(agora);
    p.set_user_id(userId);
    p.set_user_name(userName);
    p.set_situacao(kPendente);
    p.set_parcela(Parcela(j + 1, t.parcelas()));
    p.set_descricao(absl::StrFormat("%s %s", t.descricao(), p.parcela()));
    if (t.has_vencimento()) *p.mutable_vencimento() = ParaTimestamp(AddMeses(vencimento, j));
    p.set_valor(t.valor());
    p.set_account_id(t.account_id());
    p.set_tipo(t.tipo());
    p.set_pessoa_id(t.pessoa_id());
    p.set_pessoa_nome(t.pessoa_nome());
    p.set_pessoa_cpf_cnpj(t.pessoa_cpf_cnpj());
    p.set_pessoa_referencia_id(t.pessoa_referencia_id());
    p.set_pessoa_referencia_nome(t.pessoa_referencia_nome());
    p.set_pessoa_referencia_cpf_cnpj(t.pessoa_referencia_cpf_cnpj());
    p.set_tipo_moeda(t.tipo_moeda());
    p.set_taxa_adm(t.taxa_adm());
    p.set_taxa_valor_fixo(t.taxa_valor_fixo());
    p.set_num_documento(t.num_documento());
    p.set_obs(t.obs());
    p.set_plano_conta_id(t.plano_conta_id());
    p.set_plano_conta_nome(t.plano_conta_nome());
    p.set_centro_custo_id(t.centro_custo_id());
    p.set_centro_custo_nome(t.centro_custo_nome());
    p.set_juros_dia_valor(t.juros_dia_valor());
    p.set_juros_dia_percentual(t.juros_dia_percentual());
    p.set_juros_dias_apos_vencimento(t.juros_dias_apos_vencimento());
    p.set_multa_dia_valor(t.multa_dia_valor());
    p.set_multa_dia_percentual(t.multa_dia_percentual());
    p.set_multa_dias_apos_vencimento(t.multa_dias_apos_vencimento());
    p.set_desconto_dia_valor(t.desconto_dia_valor());
    p.set_desconto_dia_percentual(t.desconto_dia_percentual());
    if (t.has_desconto_data_ate()) *p.mutable_desconto_data_ate() = t.desconto_data_ate();
    p.set_cheque_nome_titular(t.cheque_nome_titular());
    p.set_cheque_numero(t.cheque_numero());
    p.set_cheque_agencia(t.cheque_agencia());
    p.set_cheque_cc(t.cheque_cc());
    // Every instalment belongs to the operation that made the first: undoing
    // it (a cancelled sale) finds them all by origin.
    p.set_origem(t.origem());
    p.set_origem_id(t.origem_id());
    if (t.has_fields()) *p.mutable_fields() = t.fields();
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Contas> GeraPeriodicidade(Contas& t, const std::string& userId,
                                      const std::string& userName, absl::Time agora) {
  std::vector<Contas> out;
  if (t.periodicidade() == ::contas::PERIODICIDADE_UNSPECIFIED) return out;
  const absl::Time vencimento = Instante(t.has_vencimento(), t.vencimento());
  if (t.periodicidade_dia_base() == 0) {
    t.set_periodicidade_dia_base(absl::ToCivilDay(vencimento, absl::UTCTimeZone()).day());
  }
  const int n = t.periodicidade_quantidade();
  if (t.periodicidade_indeterminada() || n <= 1) return out;
  const bool competencia = TemInstante(t.has_date_competence(), t.date_competence());
  const absl::Time comp = Instante(t.has_date_competence(), t.date_competence());
  const int dia_comp = absl::ToCivilDay(comp, absl::UTCTimeZone()).day();
  for (int j = 1; j < n; ++j) {
    Contas c = CloneContaParaPeriodicidade(t, userId, userName, agora);
    c.set_parcela(Parcela(j + 1, n));
    c.set_descricao(absl::StrFormat("%s %s", t.descricao(), c.parcela()));
    *c.mutable_vencimento() = ParaTimestamp(
        AddPeriodicidade(vencimento, t.periodicidade(), j, t.periodicidade_dia_base()));
    if (competencia) {
      *c.mutable_date_competence() =
          ParaTimestamp(AddPeriodicidade(comp, t.periodicidade(), j, dia_comp));
    }
    out.push_back(std::move(c));
  }
  return out;
}

absl::StatusOr<std::shared_ptr<ServicoContas>> ServicoContas::New(Dependencias d) {
  if (!d.store) return absl::InvalidArgumentError("serviço de contas sem acesso aos dados");
  if (d.tipo != ::contas::TIPO_PAGAR && d.tipo != ::contas::TIPO_RECEBER &&
      d.tipo != ::contas::TIPO_UNSPECIFIED) {
    return absl::InvalidArgumentError(kSemTipoDeConta);
  }
  if (!d.sequencial) return absl::InvalidArgumentError("serviço de contas sem a numeração");
  if (dynamic_cast<dao::Locker*>(d.store.get()) == nullptr) {
    return absl::InvalidArgumentError("o banco das contas não trava registro");
  }
  crud::Options o;
  o.bus = d.barramento;
  auto server = NewContasServer(d.store, d.tipo, std::move(o));
  if (!server.ok()) return server.status();
  std::string tipo = d.tipo == ::contas::TIPO_PAGAR     ? kTipoPagar
                     : d.tipo == ::contas::TIPO_RECEBER ? kTipoReceber
                                                        : "";
  std::shared_ptr<ServicoContas> s(
      new ServicoContas(std::move(d), *std::move(server), std::move(tipo)));
  s->consultas_ = s->d_.consultas ? s->d_.consultas : ConsultasDoStore(s->d_.store);
  s->InstalaGanchos();
  return s;
}

void ServicoContas::InstalaGanchos() {
  // The hooks hold the service by a plain pointer: the service owns the
  // server they live in.
  const ServicoContas* self = this;
  server_.SetOnInputParse([self](const Context& ctx, Contas& t) { self->InputParse(ctx, t); });
  server_.SetOnOutputParse([self](const Context& ctx, Contas& t) { self->OutputParse(ctx, t); });
  server_.SetOnBeforeCreate([self](const Context& ctx, ::contas::CreateContasRequest& req)
                                -> absl::StatusOr<std::unique_ptr<::contas::CreateContasResponse>> {
    auto r = self->Cria(ctx, std::move(*req.mutable_contas()));
    if (!r.ok()) return r.status();
    return std::make_unique<::contas::CreateContasResponse>(*std::move(r));
  });
  server_.SetOnBeforeUpdate(
      [self](const Context& ctx, Contas& armazenada, ::contas::UpdateContasRequest& req)
          -> absl::StatusOr<std::unique_ptr<::contas::UpdateContasResponse>> {
        if (auto st = self->OnBeforeUpdate(ctx, armazenada, req); !st.ok()) return st;
        return std::unique_ptr<::contas::UpdateContasResponse>();
      });
  // A write is checked with the debt it is stored for, not the 0 it is
  // stored with.
  server_.SetOnValidate([](const Context&, validation::Validation& v, const Contas& t) {
    Contas c = t;
    c.set_divida(DividaDeCadastro(c));
    ValidateFields(v, c);
    ValidaLimites(v, c);
    return absl::OkStatus();
  });
  // A deleted title's postings are reversed by the cash service; the store
  // credit its payments spent comes back here (a cancelled one gave it back
  // when it was cancelled).
  server_.SetOnAfterDelete([self](const Context& ctx, ::contas::DeleteContasRequest&,
                                  const ::contas::DeleteContasResponse&, const Contas& apagada) {
    if (apagada.situacao() != kCancelado) self->DevolveCartasDosPagamentos(ctx, apagada);
    return absl::OkStatus();
  });
  // Each kind's service reads, changes and deletes its own titles only: the
  // other kind's id is one it does not know.
  if (!tipo_.empty()) {
    server_.SetOnOwnsRecord(
        [tipo = tipo_](const Context&, const Contas& t) { return t.tipo() == tipo; });
  }
  server_.SetOnBeforeList([self](Context& ctx, ::contas::ListContasRequest& req) {
    return self->OnBeforeList(ctx, req);
  });
}

absl::StatusOr<::contas::CreateContasResponse> ServicoContas::Create(
    const Context& ctx, const ::contas::CreateContasRequest& req) const {
  return server_.Create(ctx, req);
}

void ServicoContas::InputParse(const Context&, Contas& t) const {
  t.set_pessoa_nome(str::UpperNoSpaceNoAccent(t.pessoa_nome()));
  t.set_pessoa_referencia_nome(str::UpperNoSpaceNoAccent(t.pessoa_referencia_nome()));
  t.set_descricao(str::UpperNoSpaceNoAccent(t.descricao()));
  t.set_obs(str::UpperNoSpaceNoAccent(t.obs()));
  t.set_motivo_cancelamento(str::UpperNoSpaceNoAccent(t.motivo_cancelamento()));
  t.set_pessoa_cpf_cnpj(str::OnlyCpfCnpj(t.pessoa_cpf_cnpj()));
  if (!t.baixa_automatica()) {
    auto* f = t.mutable_forma_pagamento_padrao();
    f->clear_forma_pagamento_id();
    f->clear_forma_pagamento_nome();
  }
}

void ServicoContas::OutputParse(const Context& ctx, Contas& t) const {
  const absl::Time agora = Agora();
  CalculaDividaAtualizada(t, agora);
  CalculaSituacaoDias(t, agora);
  if (t.tipo_moeda() != "USD") t.set_tipo_moeda("BRL");
  if (t.situacao() == kCancelado) {
    t.clear_data_hora_quitacao();
    t.set_total_pago(0);
    t.clear_pagamentos();
  }
  if (t.tipo() == kTipoReceber && t.situacao() == kPendente) {
    t.set_checkout_url(LinkPagamento(d_.frontend, OrgDoContexto(ctx), t.id()));
  }
}

absl::Status ServicoContas::NumeraContas(const Context& ctx,
                                         const std::vector<Contas*>& contas) const {
  if (contas.empty()) return absl::OkStatus();
  if (contas.front()->tipo().empty()) {
    return absl::InternalError("conta sem tipo, não é possível gerar o número");
  }
  ::sequencial::GetNextRequest req;
  req.set_id(absl::StrCat("financeiro_conta_", contas.front()->tipo()));
  req.set_quantity(static_cast<int32_t>(contas.size()));
  auto r = d_.sequencial->GetNext(ctx, req);
  if (!r.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao gerar o número da conta: ", r.status().message()));
  }
  const int32_t n = static_cast<int32_t>(contas.size());
  for (int32_t i = 0; i < n; ++i) contas[i]->set_numero(r->number() - n + 1 + i);
  return absl::OkStatus();
}

void ServicoContas::SetPlanoContaAutomatico(const Context& ctx, Contas& t) const {
  if (!t.plano_conta_id().empty() || t.plano_conta_nome().empty()) return;
  if (d_.planoContas) {
    const std::string procurado = str::ToLower(str::TrimSpace(t.plano_conta_nome()));
    ::planocontas::ListPlanoContaRequest req;
    req.mutable_filter()->set_limit(2000);
    auto lista = d_.planoContas->List(ctx, req);
    if (!lista.ok()) {
      log::Error(absl::StrFormat("error getting planoconta: %s", lista.status().message()));
    } else {
      for (const auto& p : lista->planocontalist()) {
        if (str::ToLower(str::TrimSpace(p.nome())) == procurado) {
          t.set_plano_conta_id(p.id());
          break;
        }
      }
      if (t.plano_conta_id().empty()) {
        ::planocontas::CreatePlanoContaRequest novo;
        novo.mutable_planoconta()->set_nome(t.plano_conta_nome());
        auto criado = d_.planoContas->Create(ctx, novo);
        if (!criado.ok()) {
          log::Error(absl::StrFormat("error creating planoconta: %s", criado.status().message()));
        } else {
          t.set_plano_conta_id(criado->planoconta().id());
        }
      }
    }
  }
  if (t.plano_conta_id().empty()) t.clear_plano_conta_nome();
}

absl::Status ServicoContas::ConfereOrigem(const Context& ctx, const Contas& t) const {
  ::contas::ListContasRequest req;
  req.add_origem_id(t.origem_id());
  if (!t.origem().empty()) req.add_origem(t.origem());
  req.set_pessoa_id(t.pessoa_id());
  req.add_situacao(kPendente);
  req.add_situacao(kQuitado);
  ::Filter* f = req.mutable_filter();
  f->set_limit(1);
  ::condition* c = f->add_conditions();
  c->set_field_name("parcela");
  // Empty texts are not stored: a title without a label has no key.
  if (t.parcela().empty()) {
    c->set_operator_(::NULL_);
  } else {
    c->set_operator_(::EQUALS);
    c->set_value(t.parcela());
  }
  auto r = server_.List(ctx, req);
  if (!r.ok()) return r.status();
  if (r->contas_list_size() > 0) return absl::AlreadyExistsError(kMesmaOrigem);
  return absl::OkStatus();
}

absl::StatusOr<::contas::CreateContasResponse> ServicoContas::Cria(const Context& ctx,
                                                                   Contas t) const {
  // A title is always of one kind: the combined instance creates none.
  if (tipo_.empty()) return absl::FailedPreconditionError(kSemTipoDeConta);
  // The server already normalised the title (InputParse).
  const absl::Time agora = Agora();
  const models::AppContext app = models::GetAppContext(ctx);
  t.set_id(str::Uuid());
  *t.mutable_created_at() = ParaTimestamp(agora);
  *t.mutable_updated_at() = ParaTimestamp(agora);
  t.set_user_id(app.UserId);
  t.set_user_name(app.UserFullName);
  const bool quitar = t.situacao() == kQuitado;
  RecontaTotalPago(t);
  CalculaBaixaConta(t);
  t.set_divida(DividaDeCadastro(t));
  CalculaSituacaoDias(t, agora);
  t.set_valor_cotacao(R2(t.valor() * t.cotacao_moeda()));

  auto v = validation::Validation::NewWithContext(ctx);
  ValidateFields(v, t);
  ValidaLimites(v, t);
  if (!v.Validated()) return Recusa(v);
  // A title created settled is stored open and then settled by one payment
  // of what remains, with its charges.
  const bool baixar = quitar && t.situacao() == kPendente;
  SetPlanoContaAutomatico(ctx, t);

  t.set_tipo(tipo_);
  t.set_account_id(OrgDoContexto(ctx));
  t.set_dias_atraso(0);
  t.set_valor_juros(0);
  t.set_valor_multa(0);

  // A title another module generated is one per origin and operation: the
  // lock on the operation's key is held from the check to the commit, so
  // of two creations at once the second sees the first.
  std::optional<dao::Trava> trava;
  if (!t.origem_id().empty()) {
    auto tomada = dao::Trava::Toma(*d_.store, ctx,
                                   absl::StrCat(t.tipo(), "|", t.origem(), "|", t.origem_id(), "|",
                                                t.pessoa_id(), "|", t.parcela()));
    if (!tomada.ok()) return tomada.status();
    trava.emplace(*std::move(tomada));
  }
  const Context& travado = trava ? trava->Ctx() : ctx;
  if (!t.origem_id().empty()) {
    if (auto st = ConfereOrigem(travado, t); !st.ok()) return st;
  }

  // The copies of a fixed recurrence or the further instalments. Titles with
  // a periodicity are never split.
  std::vector<Contas> outras = GeraPeriodicidade(t, app.UserId, app.UserFullName, agora);
  if (outras.empty()) outras = GeraParcelamento(t, app.UserId, app.UserFullName, agora);
  const int n = t.periodicidade() != ::contas::PERIODICIDADE_UNSPECIFIED
                    ? t.periodicidade_quantidade()
                    : t.parcelas();
  if (!outras.empty()) {
    t.set_parcela(Parcela(1, n));
    t.set_descricao(absl::StrFormat("%s %s", t.descricao(), t.parcela()));
  }
  // One block for the whole creation, taken before the transaction: its
  // numbers are consecutive and in order, and stay used if the creation fails.
  std::vector<Contas*> numerar = {&t};
  for (Contas& o : outras) numerar.push_back(&o);
  if (auto st = NumeraContas(travado, numerar); !st.ok()) return st;

  LimpaCalculados(t);
  absl::Status gravado =
      d_.store->RunInTransaction(travado, [&](const Context& tx) -> absl::Status {
        if (!outras.empty()) {
          std::vector<const google::protobuf::Message*> lote;
          for (const Contas& o : outras) lote.push_back(&o);
          auto salvas = d_.store->Save(tx, true, lote);
          if (!salvas.ok()) return salvas.status();
        }
        if (auto st = d_.store->Create(tx, t); !st.ok()) {
          log::Error("error when try to create record in dao layer",
                     {log::Err(st), {"id", t.id()}});
          return absl::InternalError(st.message());
        }
        return absl::OkStatus();
      });
  if (!gravado.ok()) {
    if (gravado.code() == absl::StatusCode::kInternal) return gravado;
    return absl::InternalError(gravado.message());
  }
  if (trava) trava->Solta();

  if (baixar) {
    t.set_situacao(kQuitado);
    auto paga = AddPagamentoAutomatico(ctx, t, "");
    if (!paga.ok()) {
      // A title asked for settled and left open is not what was asked: the
      // creation is undone (the payment undid its own writes).
      absl::Status desfeito =
          d_.store->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
            for (const Contas& o : outras) {
              if (auto st = d_.store->DeleteHard(tx, o.id()); !st.ok()) return st;
            }
            return d_.store->DeleteHard(tx, t.id());
          });
      if (!desfeito.ok()) {
        log::Error("falha ao desfazer a criação de uma conta não quitada",
                   {log::Err(desfeito), {"id", t.id()}});
      }
      return paga.status();
    }
  } else {
    OutputParse(ctx, t);
  }
  PublicaCriacao(ctx, t);
  ::contas::CreateContasResponse out;
  *out.mutable_contas() = std::move(t);
  return out;
}

void ServicoContas::PublicaCriacao(const Context& ctx, const Contas& t) const {
  if (!d_.barramento || !d_.barramento->HasSubscribers("EVENT_CONTAS_CREATE")) return;
  auto copia = std::make_shared<const Contas>(t);
  d_.barramento->Publish(ctx, "EVENT_CONTAS_CREATE",
                         eventbus::Payload::Lazy([copia]() -> absl::StatusOr<std::string> {
                           std::string out;
                           auto st = google::protobuf::util::MessageToJsonString(*copia, &out);
                           if (!st.ok()) return absl::InternalError(st.ToString());
                           return out;
                         }));
}

absl::Status ServicoContas::OnBeforeUpdate(const Context& ctx, Contas& s,
                                           const ::contas::UpdateContasRequest& req) const {
  const Contas& r = req.contas();
  if (!models::IsInternalRequest(ctx, d_.tokenInterno) &&
      (s.situacao() == kQuitado || s.situacao() == kCancelado)) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "Conta só pode ser alterada quando a situação for PENDENTE. Situação atual: %s",
        s.situacao()));
  }
  // Cancelling through an update is the cancellation with the reason the
  // request gives: it stores the title, reverses its postings and reopens
  // what it gathered; the title the engine goes on to write is that one,
  // and the request's other changes are not kept. The engine holds this
  // title's lock, which the cancellation's own lock is.
  if (r.situacao() == kCancelado && s.situacao() != kCancelado) {
    // The rules of a cancelled title first (a paid title is cancelled by
    // its operation, not by hand): nothing is reversed for an update the
    // engine would then refuse.
    if (absl::StripAsciiWhitespace(r.motivo_cancelamento()).empty()) {
      return absl::InvalidArgumentError(kSemMotivoDeCancelamento);
    }
    Contas cancelada = s;
    cancelada.set_situacao(kCancelado);
    cancelada.set_motivo_cancelamento(r.motivo_cancelamento());
    if (auto st = ValidaConta(ctx, cancelada); !st.ok()) return st;
    const Context sem_cancelar = ctx.WithoutCancel();
    if (auto st = CancelaContas(sem_cancelar, {s}, r.motivo_cancelamento()); !st.ok()) return st;
    auto gravada = d_.store->Get(sem_cancelar, s.id());
    if (!gravada.ok()) return gravada.status();
    s.CopyFrom(**gravada);
    return absl::OkStatus();
  }
  s.set_divida(DividaDeCadastro(s));
  SincronizaMovimentoCaixa(ctx, s, r);

  s.set_situacao(r.situacao());
  s.set_pessoa_id(r.pessoa_id());
  s.set_pessoa_nome(r.pessoa_nome());
  s.set_pessoa_cpf_cnpj(r.pessoa_cpf_cnpj());
  s.set_pessoa_referencia_id(r.pessoa_referencia_id());
  s.set_pessoa_referencia_nome(r.pessoa_referencia_nome());
  s.set_pessoa_referencia_cpf_cnpj(r.pessoa_referencia_cpf_cnpj());
  s.set_plano_conta_id(r.plano_conta_id());
  s.set_plano_conta_nome(r.plano_conta_nome());
  s.set_centro_custo_id(r.centro_custo_id());
  s.set_centro_custo_nome(r.centro_custo_nome());
  s.set_tipo_moeda(r.tipo_moeda());
  s.set_obs(r.obs());
  s.set_descricao(r.descricao());
  s.set_motivo_cancelamento(r.motivo_cancelamento());
  s.set_num_documento(r.num_documento());
  auto copia_instante = [](bool has, const google::protobuf::Timestamp& de,
                           google::protobuf::Timestamp* (Contas::*para)(), void (Contas::*limpa)(),
                           Contas& destino) {
    if (has) {
      *(destino.*para)() = de;
    } else {
      (destino.*limpa)();
    }
  };
  copia_instante(r.has_vencimento(), r.vencimento(), &Contas::mutable_vencimento,
                 &Contas::clear_vencimento, s);
  copia_instante(r.has_date_competence(), r.date_competence(), &Contas::mutable_date_competence,
                 &Contas::clear_date_competence, s);
  copia_instante(r.has_previsao_pagamento(), r.previsao_pagamento(),
                 &Contas::mutable_previsao_pagamento, &Contas::clear_previsao_pagamento, s);
  copia_instante(r.has_data_hora_quitacao(), r.data_hora_quitacao(),
                 &Contas::mutable_data_hora_quitacao, &Contas::clear_data_hora_quitacao, s);
  copia_instante(r.has_desconto_data_ate(), r.desconto_data_ate(),
                 &Contas::mutable_desconto_data_ate, &Contas::clear_desconto_data_ate, s);
  s.set_cheque_nome_titular(r.cheque_nome_titular());
  s.set_cheque_numero(r.cheque_numero());
  s.set_cheque_agencia(r.cheque_agencia());
  s.set_cheque_cc(r.cheque_cc());
  s.set_desconto_dia_valor(r.desconto_dia_valor());
  s.set_desconto_dia_percentual(r.desconto_dia_percentual());
  s.set_desconto_dias_ate_vencimento(r.desconto_dias_ate_vencimento());
  s.set_juros_dia_valor(r.juros_dia_valor());
  s.set_juros_dia_percentual(r.juros_dia_percentual());
  s.set_juros_dias_apos_vencimento(r.juros_dias_apos_vencimento());
  s.set_juros_mes_percentual(r.juros_mes_percentual());
  s.set_multa_dia_valor(r.multa_dia_valor());
  s.set_multa_dia_percentual(r.multa_dia_percentual());
  s.set_multa_dias_apos_vencimento(r.multa_dias_apos_vencimento());
  s.set_multa_percentual(r.multa_percentual());
  s.set_dias_pagamento_apos_vencimento(r.dias_pagamento_apos_vencimento());
  s.set_valor(r.valor());
  s.set_taxa_adm(r.taxa_adm());
  s.set_taxa_valor_fixo(r.taxa_valor_fixo());
  *s.mutable_taxas() = r.taxas();
  s.set_baixa_automatica(r.baixa_automatica());
  s.set_periodicidade(r.periodicidade());
  s.set_periodicidade_quantidade(r.periodicidade_quantidade());
  s.set_periodicidade_indeterminada(r.periodicidade_indeterminada());
  *s.mutable_custom_fields() = r.custom_fields();
  auto* fpp = s.mutable_forma_pagamento_padrao();
  fpp->set_forma_pagamento_id(r.forma_pagamento_padrao().forma_pagamento_id());
  fpp->set_forma_pagamento_nome(r.forma_pagamento_padrao().forma_pagamento_nome());

  *s.mutable_updated_at() = ParaTimestamp(Agora());
  if (!s.baixa_automatica()) {
    fpp->clear_forma_pagamento_id();
    fpp->clear_forma_pagamento_nome();
  }
  // Settling what remains open: one automatic payment of it, which stores
  // the title paid; the title the engine goes on to write is that one, and
  // the request's other changes are not kept. The engine holds this title's
  // lock from its read to its write and marks it in the context, so the
  // payment's own lock is that one. The payment is not cut off halfway by a
  // caller that goes away.
  if (r.situacao() == kQuitado && ValorRestante(s) > 0) {
    const Context sem_cancelar = ctx.WithoutCancel();
    auto paga = AddPagamentoAutomatico(sem_cancelar, s, "");
    if (!paga.ok()) return paga.status();
    if (*paga) {
      auto gravada = d_.store->Get(sem_cancelar, s.id());
      if (!gravada.ok()) return gravada.status();
      s.CopyFrom(**gravada);
      s.set_baixado_sistema(r.baixado_sistema());
      return absl::OkStatus();
    }
  }
  s.set_baixado_sistema(r.baixado_sistema());
  RecontaTotalPago(s);
  CalculaBaixaConta(s);
  s.set_valor_cotacao(R2(s.valor() * s.cotacao_moeda()));
  LimpaCalculados(s);
  return absl::OkStatus();
}

void ServicoContas::SincronizaMovimentoCaixa(const Context& ctx, const Contas& armazenada,
                                             const Contas& alterada) const {
  if (alterada.origem_id().empty() || !d_.caixa) return;
  const bool plano = armazenada.plano_conta_id() != alterada.plano_conta_id() ||
                     armazenada.plano_conta_nome() != alterada.plano_conta_nome();
  const bool centro = armazenada.centro_custo_id() != alterada.centro_custo_id() ||
                      armazenada.centro_custo_nome() != alterada.centro_custo_nome();
  if (!plano && !centro) return;
  ::movimentocaixa::BatchUpdateRequest req;
  req.add_origem_ids(alterada.origem_id());
  for (const auto& p : armazenada.pagamentos()) req.add_origem_ids(p.id());
  if (plano) {
    req.set_plano_conta_id(alterada.plano_conta_id());
    req.set_plano_conta_nome(alterada.plano_conta_nome());
  }
  if (centro) {
    req.set_centro_custo_id(alterada.centro_custo_id());
    req.set_centro_custo_nome(alterada.centro_custo_nome());
  }
  if (auto st = d_.caixa->BatchUpdate(ctx, req); !st.ok()) {
    log::Error(absl::StrCat("erro ao sincronizar movimento de caixa: ", st.message()),
               {{"id", armazenada.id()}});
  }
}

absl::Status ServicoContas::UpdatePessoa(const Context& ctx, const std::string& pessoaId,
                                         const std::string& nome) const {
  const auto* org = ctx.Value<std::string>("org");
  if (org == nullptr || org->empty())
    return absl::FailedPreconditionError("org não encontrada no contexto");
  if (pessoaId.empty()) return absl::OkStatus();
  if (consultas_ == nullptr) return absl::FailedPreconditionError(kConsultasIndisponiveis);
  return consultas_->RenomeiaPessoa(ctx, *org, pessoaId, nome);
}

absl::Status ServicoContas::OnBeforeList(const Context& ctx,
                                         ::contas::ListContasRequest& req) const {
  // The engine puts the request's ids into the filter after this hook: the
  // listed titles' ids go there too.
  for (const auto& c : req.contas()) {
    if (!c.id().empty()) req.add_ids(c.id());
  }
  req.clear_contas();
  ::Filter* f = req.mutable_filter();
  // The combined instance lists both kinds (its filter may choose one).
  if (!tipo_.empty()) {
    ::condition* c = f->add_conditions();
    c->set_field_name("tipo");
    c->set_operator_(::EQUALS);
    c->set_value(tipo_);
  }
  SetFilter(req, *f);
  // A person type among the conditions or the alternatives.
  bool por_tipo_de_pessoa = false;
  for (const auto* lista : {&f->conditions(), &f->or_conditions()}) {
    for (const auto& cond : *lista) {
      por_tipo_de_pessoa = por_tipo_de_pessoa || cond.field_name() == kCampoPessoaTipo;
    }
  }
  if (!por_tipo_de_pessoa) return absl::OkStatus();
  if (d_.tiposDePessoa) return d_.tiposDePessoa(ctx, f, "pessoaId");
  // Nobody is of a type nobody can tell.
  for (auto* lista : {f->mutable_conditions(), f->mutable_or_conditions()}) {
    for (auto& cond : *lista) {
      if (cond.field_name() != kCampoPessoaTipo) continue;
      cond.set_field_name("pessoaId");
      cond.set_operator_(::EQUALS);
      cond.set_value("");
    }
  }
  return absl::OkStatus();
}

}  // namespace dv::contas
