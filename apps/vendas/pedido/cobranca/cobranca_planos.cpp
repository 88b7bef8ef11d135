/*
 * Runs the automatic billing of the companies' plans, once per call, for the current hour in the
 * business zone. SendAutomaticBilling finds the plans due now and the active companies behind
 * them; CobraPlanos then walks those companies' plans in the order of OrdenaPlanos and gives each
 * document to a single plan. ProcessaPlano keeps the documents due by the plan's agenda, and
 * EnviaCobranca sends them on each channel. The service is held weakly and locked again along the
 * way, so Liga must have run first, and a service that ends midway stops the run.
 */
#include "apps/vendas/pedido/cobranca/cobranca_planos.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/vendas/pedido/cobranca/cobranca_ciclo.h"
#include "apps/vendas/pedido/mescla.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "base/errors.h"
#include "base/log.h"
#include "date/date.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "nlohmann/json.hpp"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::pedido::cobranca {
namespace {

constexpr int kLimiteDePlanos = 10000;
constexpr int kLimiteDePessoasDoGrupo = 10000;
constexpr int kLimiteDeDocumentos = 10000;
constexpr int kLimiteDeFormasForaDoPlano = 1000;
constexpr int kLimiteDeContas = 10000;
constexpr int kLimiteDoHistorico = 100000;
// First and last hour in which a run does anything, both included: at 22:59 it still sends, at
// 23:00 it returns an empty result.
constexpr int kPrimeiraHora = 6;
constexpr int kUltimaHora = 22;
// How many days late an agenda day may still be sent, which lets a day lost to a weekend, a
// holiday or a failed run be made up.
constexpr int kDiasDeTolerancia = 4;
constexpr char kContaReceber[] = "contareceber";

const absl::TimeZone& ZonaDosPlanos() { return timezone::BusinessZone(); }

// A filter that is present but has no conditions counts as none, so it neither narrows the listing
// nor raises the plan's precedence.
bool TemFiltro(const ::billingplan::BillingPlan& p) {
  return p.has_filtro() &&
         (p.filtro().conditions_size() > 0 || p.filtro().or_conditions_size() > 0);
}

// Zero when fully paid and negative when overpaid; callers keep only what is above zero.
double EmAberto(const ::pedido::Pedido& doc) { return doc.valortotal() - doc.valortotalpago(); }

// Contracts in these states are not billed; documents without a contract are.
bool ContratoSemCobranca(const ::pedido::Pedido& doc) {
  if (!doc.has_contract()) return false;
  switch (doc.contract().status()) {
    case ::pedido::CONTRACT_STATUS_TRIAL:
    case ::pedido::CONTRACT_STATUS_TRIAL_EXPIRED:
    case ::pedido::CONTRACT_STATUS_SUSPENDED:
    case ::pedido::CONTRACT_STATUS_CANCELED:
    case ::pedido::CONTRACT_STATUS_INACTIVE:
      return true;
    // A state not listed above, including one added later to the enum, is billed.
    default:
      return false;
  }
}

// A business rule refused is a warning; anything else an error.
void LogFalhaCobranca(const absl::Status& st, std::string_view mensagem, log::Fields campos) {
  campos.push_back(log::Err(st));
  if (grpcutil::ErrorIsBusinessRule(st)) {
    log::Warn(mensagem, campos);
  } else {
    log::Error(mensagem, campos);
  }
}

std::vector<int> Inteiros(const google::protobuf::RepeatedField<int32_t>& r) {
  return std::vector<int>(r.begin(), r.end());
}

void AplicaFiltroDoPlano(::Filter* f, const ::billingplan::BillingPlan& p) {
  if (TemFiltro(p)) AplicaFiltroSalvo(f, p.filtro());
}

}  // namespace

// Person 4, group 2, neither 0, plus 1 for a filter. The steps of two keep a filter from
// outranking a narrower target: a group with a filter scores 3, still below a person without one
// at 4. With both set the person wins, as it does in CandidatosDoPlano.
int Especificidade(const ::billingplan::BillingPlan& p) {
  int e = !p.pessoa_id().empty() ? 4 : (!p.grupo_id().empty() ? 2 : 0);
  return TemFiltro(p) ? e + 1 : e;
}

// This order decides which plan gets a document that several would list: within a company the most
// specific, then the oldest, then the lowest id. A plan without a creation time counts as 1970 and
// so precedes its equals. Ending on the id keeps the result the same from run to run, whatever
// order the listing had.
void OrdenaPlanos(std::vector<PlanoCobranca>& planos) {
  auto criado = [](const ::billingplan::BillingPlan& p) {
    return p.has_created_at() ? types::Instante(p.created_at()) : absl::UnixEpoch();
  };
  std::stable_sort(planos.begin(), planos.end(),
                   [&](const PlanoCobranca& a, const PlanoCobranca& b) {
                     if (a.OrgId != b.OrgId) return a.OrgId < b.OrgId;
                     const int ea = Especificidade(a.plano), eb = Especificidade(b.plano);
                     if (ea != eb) return ea > eb;
                     const absl::Time ca = criado(a.plano), cb = criado(b.plano);
                     if (ca != cb) return ca < cb;
                     return a.plano.id() < b.plano.id();
                   });
}

int HoraDoPlano(const ::billingplan::BillingPlan& p) { return p.hora() <= 0 ? 10 : p.hora(); }

// An empty answer means the plan may send at t; otherwise it is the reason not to. The day is
// taken in the business zone, so 01:00 UTC on a Saturday is still Friday there. The weekend is
// tested first and gives the reason when a holiday falls on one.
std::string SemEnvio(const ::billingplan::BillingPlan& p, absl::Time t) {
  const absl::CivilDay dia = absl::ToCivilDay(t, ZonaDosPlanos());
  const absl::Weekday semana = absl::GetWeekday(dia);
  if (p.pular_fim_de_semana() &&
      (semana == absl::Weekday::saturday || semana == absl::Weekday::sunday)) {
    return kSemFimDeSemana;
  }
  if (p.pular_feriados() && !date::NomeDoFeriadoNacional(types::Time(t, ZonaDosPlanos())).empty()) {
    return kFeriadoNacional;
  }
  return "";
}

// The oldest date still billed. With dias_limite at 30 it is 30 days before t; at zero or less it
// is three calendar months before.
absl::Time LimiteDaCobranca(const ::billingplan::BillingPlan& p, absl::Time t) {
  return p.dias_limite() <= 0 ? SomaMeses(t, -3) : SomaDias(t, -p.dias_limite());
}

bool PlanoDeVendedor(const ::billingplan::BillingPlan& p) {
  return p.tipo_grupo() == ::billingplan::TIPO_GRUPO_VENDEDOR;
}

// The base date of the relative agenda: the due date, else the creation.
struct Base {
  absl::Time data;
  // Tells which way start_days counts: back from a due date, forward from a creation date.
  bool vencimento;
};
// A malformed creation time is treated like a missing one. With no base at all both callers answer
// false, so such a document is not billed by the relative agenda.
static std::optional<Base> BaseDoDocumento(const ::pedido::Pedido& doc) {
  if (auto v = VencimentoDoDocumento(doc)) return Base{types::Instante(*v), true};
  if (doc.has_createdat()) {
    if (auto c = Instante(&doc.createdat())) return Base{*c, false};
  }
  return std::nullopt;
}

// Each entry of dias is an offset from the base day, negative for before it. Due on the 10th with
// -3, 0 and 5, the days are the 7th, 10th and 15th. On the 12th the chosen day is the 10th: a
// document last billed on the 7th is sent, one billed on the 10th or later is not.
bool CobraNoDiaDeEnvio(const ::pedido::Pedido& doc, const std::vector<int>& dias,
                       absl::Time agora) {
  const auto base = BaseDoDocumento(doc);
  if (!base) return false;
  const absl::Time dia_base = InicioDoDia(base->data);
  const absl::Time hoje = InicioDoDia(agora);
  std::optional<absl::Time> escolhido;
  for (const int d : dias) {
    const absl::Time dia = SomaDias(dia_base, d);
    // Only the latest day already reached counts, so the order and repeats of dias don't matter
    // and several missed days lead to one billing, not one for each.
    if (dia <= hoje && (!escolhido || dia > *escolhido)) escolhido = dia;
  }
  if (!escolhido) return false;
  // The tolerance includes its last day: a chosen day of the 10th is still sent on the 14th and
  // dropped on the 15th.
  if (*escolhido < SomaDias(hoje, -kDiasDeTolerancia)) return false;
  const auto ultima = doc.billing().has_last_billing_date()
                          ? Instante(&doc.billing().last_billing_date())
                          : std::nullopt;
  if (!ultima) return true;
  return InicioDoDia(*ultima) < *escolhido;
}

bool ShouldSendAutomaticBilling(const ::pedido::Pedido& doc, const ::billingplan::BillingPlan& p,
                                absl::Time agora) {
  // An explicit list of days replaces the rest of this function: start, interval, maximum count
  // and age limit are not consulted for such a plan.
  if (p.dias_de_envio_size() > 0) return CobraNoDiaDeEnvio(doc, Inteiros(p.dias_de_envio()), agora);
  // Comparing with the end of the day makes the time of day irrelevant: a billing that falls at
  // 18:00 today is already due in a run at 10:00.
  const absl::Time fim = FimDoDia(agora);
  const int inicio = p.start_days() <= 0 ? 35 : p.start_days();
  const auto base = BaseDoDocumento(doc);
  if (!base) return false;
  // With start_days at 5, a document due on 10 March is first billed on 5 March, while one with no
  // due date created on 10 March waits until 15 March.
  const absl::Time primeira =
      base->vencimento ? SomaDias(base->data, -inicio) : SomaDias(base->data, inicio);
  if (base->data < LimiteDaCobranca(p, fim)) return false;
  if (primeira > fim) return false;
  if (p.max_billings() > 0 && doc.billing().billings_count() >= p.max_billings()) return false;
  absl::Time proxima = primeira;
  if (doc.billing().has_last_billing_date()) {
    if (auto ultima = Instante(&doc.billing().last_billing_date())) {
      const int intervalo = p.interval_days() <= 0 ? 7 : p.interval_days();
      // The later of the two dates holds. Last billed on the 5th with an interval of 7, the next
      // is on the 12th, but a billing made long before the first planned date does not bring that
      // date forward.
      proxima = std::max(proxima, SomaDias(*ultima, intervalo));
    }
  }
  return proxima <= fim;
}

// Groups come out in the order their payer first appears in docs, and each holds at least one
// document, which ProcessaPlano relies on when it takes the front. A plan with no scheduled day
// reached yet gives no groups.
std::vector<GrupoDoPagador> AgrupaPorPagador(const ::billingplan::BillingPlan& p,
                                             const std::vector<::pedido::Pedido>& docs,
                                             absl::Time agora) {
  std::vector<GrupoDoPagador> grupos;
  const auto ultimo = UltimoDiaAgendado(Inteiros(p.dias_do_mes()), agora);
  if (!ultimo) return grupos;
  const std::optional<absl::Time> inicio =
      p.has_cobrar_a_partir_de() ? Instante(&p.cobrar_a_partir_de()) : std::nullopt;
  const absl::Time limite = LimiteDaCobranca(p, agora);
  std::map<std::string, size_t> por_chave;
  for (const auto& doc : docs) {
    if (!DocumentoNoCiclo(&doc, inicio, *ultimo)) continue;
    if (auto data = DataDoDocumento(doc); !data || *data < limite) continue;
    const ::pedido::Pessoa& pagador = PlanoDeVendedor(p) ? doc.vendedor() : doc.pessoa();
    std::string chave = pagador.id();
    // The prefix keeps an e-mail key from ever matching a plain id. A payer seen once with an id
    // and once with only an e-mail forms two groups.
    if (chave.empty() && !pagador.email().empty()) chave = "email:" + pagador.email();
    if (chave.empty()) {
      log::Warn(
          absl::StrFormat("Documento %d sem pagador identificado, fora da cobrança do plano %s",
                          doc.numero(), p.name()));
      continue;
    }
    // The map holds positions rather than pointers because push_back may move the groups already
    // stored.
    auto [it, novo] = por_chave.try_emplace(chave, grupos.size());
    if (novo) grupos.push_back({chave, {}});
    grupos[it->second].docs.push_back(doc);
  }
  return grupos;
}

// Selects without sending or merging. The monthly agenda goes through the payer groups and
// flattens them, so documents without an identifiable payer drop out there too; the relative
// agenda judges each document alone and keeps the order of docs.
std::vector<::pedido::Pedido> ACobrar(const ::billingplan::BillingPlan& p,
                                      const std::vector<::pedido::Pedido>& docs, absl::Time dia) {
  std::vector<::pedido::Pedido> out;
  if (p.agenda() == ::billingplan::AGENDA_DIA_DO_MES) {
    for (auto& g : AgrupaPorPagador(p, docs, dia)) {
      for (auto& d : g.docs) out.push_back(std::move(d));
    }
    return out;
  }
  for (const auto& d : docs) {
    if (ShouldSendAutomaticBilling(d, p, dia)) out.push_back(d);
  }
  return out;
}

// One company with two sent gives {"orgs":[{"accountId":"a","count":2}],"total":2}. Starting from
// an explicit array makes an empty run write [] and not null.
std::string JsonDoResultado(const SendBillingResult& r) {
  nlohmann::json orgs = nlohmann::json::array();
  for (const auto& o : r.orgs) orgs.push_back({{"accountId", o.accountId}, {"count", o.count}});
  return nlohmann::json{{"orgs", std::move(orgs)}, {"total", r.total}}.dump();
}

// ---- the run ----

CobrancaAutomatica::CobrancaAutomatica(DependenciasDaCobrancaAutomatica d) : d_(std::move(d)) {}

// Must be called before any run: until then the weak pointer is empty and the run ends as
// unavailable. The pointer is copied into servico_ first because the next line moves it away.
void CobrancaAutomatica::Liga(std::weak_ptr<Service> servico) {
  servico_ = servico;
  cobranca_ = std::make_shared<Cobranca>(d_.envio, std::move(servico));
}

absl::StatusOr<std::vector<PlanoCobranca>> CobrancaAutomatica::ListaPlanos(const Context& ctx) {
  // The owning company is not in the plan itself but in the record's metadata, so a store that
  // can't list with metadata is refused. A null store fails the same cast.
  auto* meta = dynamic_cast<dao::MetadataCrud*>(d_.planos.get());
  if (meta == nullptr) return absl::FailedPreconditionError(kDaoDePlanosSemMetadata);
  ::Filter f;
  f.set_limit(kLimiteDePlanos);
  auto lidos = meta->ListWithMeta(models::TodasAsOrganizacoes(ctx), f);
  if (!lidos.ok()) return dv::Wrap(lidos.status(), "erro ao listar planos de cobrança");
  std::vector<PlanoCobranca> planos;
  for (const auto& r : *lidos) {
    const auto* p = dynamic_cast<const ::billingplan::BillingPlan*>(r.record.get());
    if (p == nullptr || r.tenant_id.empty()) continue;
    // A plan without a document kind could not be turned into a listing, as CandidatosDoPlano
    // filters by it.
    if (p->situacao() == ::billingplan::SITUACAO_INATIVO || p->tipo_documento().empty()) continue;
    PlanoCobranca pc{*p, r.tenant_id};
    if (pc.plano.start_days() == 0) pc.plano.set_start_days(35);
    if (pc.plano.interval_days() == 0) pc.plano.set_interval_days(7);
    planos.push_back(std::move(pc));
  }
  OrdenaPlanos(planos);
  return planos;
}

Context CobrancaAutomatica::ContextoDaOrg(const Context& ctx, const ::org::Org& org) const {
  auto servico = servico_.lock();
  // The pedido:: prefix is needed: the bare name would find this member and not the free function.
  return pedido::ContextoDaOrg(ctx, org, servico ? servico->tokenInterno : models::TokenInterno());
}

absl::StatusOr<SendBillingResult> CobrancaAutomatica::SendAutomaticBilling() {
  if (d_.planos == nullptr) return absl::FailedPreconditionError(kSemDaoDePlanos);
  auto servico = servico_.lock();
  if (!servico) return absl::UnavailableError(kServicoEncerrado);
  const Context ctx = models::SetInternalRequest(Background(), servico->tokenInterno);
  // Drops the strong reference before the long part, so the run does not hold the service alive
  // from start to end; later steps lock it again when they need it.
  servico.reset();

  // The clock is read once and passed down, so a run that starts at 10:58 and passes 11:00 still
  // bills as the 10 o'clock run.
  const absl::Time agora = Agora();
  const int hora = absl::ToCivilHour(agora, ZonaDosPlanos()).hour();
  SendBillingResult out;
  if (hora < kPrimeiraHora || hora > kUltimaHora) return out;

  auto planos = ListaPlanos(ctx);
  if (!planos.ok()) return planos.status();
  auto devido = [&](const PlanoCobranca& p) {
    return HoraDoPlano(p.plano) == hora && SemEnvio(p.plano, agora).empty();
  };
  std::vector<std::string> ids;
  for (const auto& p : *planos) {
    // A company with several due plans is asked for once, which also keeps the limit below equal
    // to the number of distinct ids.
    if (devido(p) && std::find(ids.begin(), ids.end(), p.OrgId) == ids.end()) {
      ids.push_back(p.OrgId);
    }
  }
  if (ids.empty()) return out;

  if (!d_.orgs) return absl::FailedPreconditionError(kSemServicoDeOrganizacoes);
  ::org::ListOrgRequest pedido_orgs;
  for (const auto& id : ids) pedido_orgs.add_ids(id);
  pedido_orgs.set_status(::org::STATUS_ACTIVE);
  pedido_orgs.mutable_filter()->set_limit(static_cast<int64_t>(ids.size()));
  auto lidas = d_.orgs(ctx, pedido_orgs);
  if (!lidas.ok()) return lidas.status();
  std::map<std::string, ::org::Org> orgs;
  for (auto& o : *lidas) {
    // Only the companies asked for, and only active ones, whatever the
    // listing did with the status.
    if (o.id().empty() || o.status() != ::org::STATUS_ACTIVE) continue;
    if (std::find(ids.begin(), ids.end(), o.id()) == ids.end()) continue;
    orgs.emplace(o.id(), std::move(o));
  }
  std::vector<PlanoCobranca> mantidos;
  for (auto& p : *planos) {
    // Plans of these companies that are not due now are kept as well, because they still claim
    // their documents in CobraPlanos.
    if (orgs.count(p.OrgId) > 0) mantidos.push_back(std::move(p));
  }
  log::Info(absl::StrFormat(
      "Envio automático de cobrança: %d organizações com plano nesta hora, %d planos ativos delas",
      orgs.size(), mantidos.size()));

  for (const auto& [org, n] : CobraPlanos(ctx, orgs, mantidos, devido, agora)) {
    out.orgs.push_back({org, n});
    out.total += n;
  }
  return out;
}

// Expects planos in the order of OrdenaPlanos and an entry in orgs for each company with a due
// plan, since orgs.at throws on a missing one. Companies where nothing was sent are absent from
// the result.
std::map<std::string, int> CobrancaAutomatica::CobraPlanos(
    const Context& ctx, const std::map<std::string, ::org::Org>& orgs,
    const std::vector<PlanoCobranca>& planos,
    const std::function<bool(const PlanoCobranca&)>& devido, absl::Time agora) {
  std::set<std::string> com_plano_devido;
  for (const auto& p : planos) {
    if (devido(p)) com_plano_devido.insert(p.OrgId);
  }
  std::map<std::string, int> contagem;
  // One claimed set for the whole run: a document belongs to the first plan
  // of its company that lists it, even when that plan does not send now.
  std::set<std::string> reivindicados;
  for (const auto& p : planos) {
    if (com_plano_devido.count(p.OrgId) == 0) continue;
    const Context da_org = ContextoDaOrg(ctx, orgs.at(p.OrgId));
    auto candidatos = CandidatosDoPlano(da_org, p.plano);
    // A failed listing costs only this plan, which then claims nothing; the walk goes on with the
    // next.
    if (!candidatos.ok()) {
      log::Error("Erro ao buscar os documentos do plano de cobrança",
                 {log::Err(candidatos.status()), {"org_id", p.OrgId}, {"plano", p.plano.name()}});
      continue;
    }
    std::vector<::pedido::Pedido> proprios;
    for (auto& d : *candidatos) {
      // With a person's plan at 10 and a general one at 14, the 14 o'clock run lets the person's
      // plan claim its documents first, and the general plan does not bill them.
      if (reivindicados.insert(d.id()).second) proprios.push_back(std::move(d));
    }
    // The due test has to come after the claiming above; moved ahead of it, a specific plan would
    // lose its documents to a broader one at every other hour.
    if (proprios.empty() || !devido(p)) continue;
    auto servico = servico_.lock();
    if (!servico) break;
    const int enviados = ProcessaPlano(da_org, *servico, p, proprios, agora);
    log::Info(
        absl::StrFormat("Plano de cobrança %s da org %s: %d pendentes selecionados, %d cobrados",
                        p.plano.name(), p.OrgId, proprios.size(), enviados));
    if (enviados > 0) contagem[p.OrgId] += enviados;
  }
  return contagem;
}

// Lists what the plan covers and is still owed, with no regard to dates: CobraPlanos needs the
// full set for claiming, and the agenda is applied later.
absl::StatusOr<std::vector<::pedido::Pedido>> CobrancaAutomatica::CandidatosDoPlano(
    const Context& ctx, const ::billingplan::BillingPlan& p) {
  auto servico = servico_.lock();
  if (!servico) return absl::UnavailableError(kServicoEncerrado);
  std::vector<std::string> pessoas;
  const bool por_pessoas = !p.pessoa_id().empty() || !p.grupo_id().empty();
  if (!p.pessoa_id().empty()) {
    pessoas.push_back(p.pessoa_id());
  } else if (!p.grupo_id().empty()) {
    if (servico->personClient == nullptr) {
      return absl::FailedPreconditionError(
          absl::StrFormat("erro ao listar as pessoas do grupo %s: cadastro de pessoas não iniciado",
                          p.grupo_nome()));
    }
    ::person::ListRequest req;
    req.mutable_filter()->set_limit(kLimiteDePessoasDoGrupo);
    filter::Builder(req.mutable_filter()).Eq("grupoId", p.grupo_id());
    auto r = servico->personClient->List(ctx, req);
    if (!r.ok()) {
      return dv::Wrap(r.status(),
                      absl::StrFormat("erro ao listar as pessoas do grupo %s", p.grupo_nome()));
    }
    for (const auto& pessoa : r->person_list()) {
      if (!pessoa.id().empty()) pessoas.push_back(pessoa.id());
    }
  }
  // An empty group must stop here. Further down an empty list means no condition on people, so the
  // plan would cover the whole company.
  if (por_pessoas && pessoas.empty()) return std::vector<::pedido::Pedido>();
  if (p.tipo_documento() == kContaReceber) {
    auto contas = ContasDoPlano(ctx, *servico, pessoas, p);
    if (!contas.ok()) return contas.status();
    std::vector<::pedido::Pedido> out;
    for (auto& d : *contas) {
      if (EmAberto(d) > 0) out.push_back(std::move(d));
    }
    return out;
  }

  ::pedido::ListPedidoRequest req;
  // Our own kind condition, not the list's default one.
  req.add_types("TIPO_ALL");
  ::Filter* f = req.mutable_filter();
  f->set_limit(kLimiteDeDocumentos);
  filter::Builder b(f);
  b.Eq("situacao", "PENDENTE").Eq("tipo", p.tipo_documento()).Null("billing.ignoreBillingPlan");
  if (!pessoas.empty()) {
    // A seller's plan reads its person or group as sellers, so the same ids are matched against
    // another field.
    b.InStrings(PlanoDeVendedor(p) ? "vendedor.id" : "pessoa.id", pessoas);
  }
  b.Null("mesclagemId");
  AplicaFiltroDoPlano(f, p);
  auto r = servico->PedidoServer->List(ctx, req);
  if (!r.ok()) {
    return dv::Wrap(r.status(),
                    absl::StrFormat("erro ao listar os documentos do plano %s", p.name()));
  }
  std::vector<::pedido::Pedido> out;
  for (const auto& d : static_cast<const ::pedido::ListPedidoResponse&>(**r).pedidolist()) {
    // Merges, merged documents and contracts that are not billed stay out.
    if (!d.pedidosvinculados().empty() || !d.mesclagemid().empty() || ContratoSemCobranca(d)) {
      continue;
    }
    if (EmAberto(d) > 0) out.push_back(d);
  }
  return out;
}

// Turns pending receivables into documents in memory so the rest of the run can treat them like
// orders, then fills their billing counters from the charge history, which the relative agenda
// needs to avoid billing twice. Any failed read ends the whole plan, including that of the
// history.
absl::StatusOr<std::vector<::pedido::Pedido>> CobrancaAutomatica::ContasDoPlano(
    const Context& ctx, Service& s, const std::vector<std::string>& pessoas,
    const ::billingplan::BillingPlan& p) {
  if (!d_.documentoDaConta || s.contasReceberClient == nullptr ||
      s.paymentMethodClient == nullptr) {
    return absl::FailedPreconditionError(kContasIndisponiveis);
  }
  if (!d_.cobrancas) return absl::FailedPreconditionError(kSemServicoDeCobrancas);
  ::PaymentMethod::ListPaymentMethodRequest formas;
  formas.mutable_filter()->set_limit(kLimiteDeFormasForaDoPlano);
  filter::Builder(formas.mutable_filter())
      .InStrings("tipoPagamento", {"CARTAO CREDITO", "CARTAO DEBITO", "CHEQUE"});
  auto fora = s.paymentMethodClient->List(ctx, formas);
  if (!fora.ok()) {
    return dv::Wrap(fora.status(), "erro ao listar as formas de pagamento fora do plano");
  }
  std::set<std::string> excluidas;
  for (const auto& f : fora->payment_method_list()) excluidas.insert(f.id());

  ::contas::ListContasRequest req;
  ::Filter* f = req.mutable_filter();
  f->set_limit(kLimiteDeContas);
  filter::Builder b(f);
  b.Eq("situacao", "PENDENTE");
  if (!pessoas.empty()) b.InStrings("pessoaId", pessoas);
  if (TemFiltro(p)) {
    for (const auto& c : p.filtro().conditions()) *f->add_conditions() = c;
    for (const auto& c : p.filtro().or_conditions()) *f->add_or_conditions() = c;
  }
  auto contas = s.contasReceberClient->List(ctx, req);
  if (!contas.ok()) {
    return dv::Wrap(contas.status(), "erro ao listar as contas a receber pendentes");
  }
  std::vector<::pedido::Pedido> docs;
  std::vector<std::string> ids;
  for (const auto& t : contas->contas_list()) {
    const std::string& forma = t.forma_pagamento_padrao().forma_pagamento_id();
    // An account with no default payment method stays in; only one tied to an excluded method is
    // skipped.
    if (!forma.empty() && excluidas.count(forma) > 0) continue;
    auto doc = d_.documentoDaConta(ctx, t);
    if (!doc) continue;
    if (!forma.empty()) {
      // The account's own method replaces whatever the conversion put there, leaving it as the
      // document's only one.
      auto* metodos = doc->mutable_transactions_online()->mutable_payment_methods();
      metodos->Clear();
      metodos->Add()->set_payment_method_id(forma);
    }
    ids.push_back(doc->id());
    docs.push_back(*std::move(doc));
  }
  // Leaves before the history is read, so that query is never built on an empty list of ids.
  if (docs.empty()) return docs;

  ::billing::ListRequest historico;
  historico.set_origin_type(::billing::BILLING_ORIGIN_TYPE_CONTA_RECEBER);
  historico.mutable_filter()->set_limit(kLimiteDoHistorico);
  filter::Builder(historico.mutable_filter()).InStrings("originId", ids);
  auto registros = d_.cobrancas(ctx, historico);
  if (!registros.ok()) {
    return dv::Wrap(registros.status(),
                    "erro ao listar as cobranças já enviadas das contas a receber");
  }
  std::vector<::billing::Billing> das_contas;
  for (auto& r : *registros) {
    // The kind is checked again on the answer because the counters are keyed by origin id alone,
    // and a record of another kind with the same id would be added in.
    if (r.origin_type() == ::billing::BILLING_ORIGIN_TYPE_CONTA_RECEBER) {
      das_contas.push_back(std::move(r));
    }
  }
  const auto contadores = ContadoresDoHistorico(das_contas);
  for (auto& d : docs) {
    if (auto it = contadores.find(d.id()); it != contadores.end()) {
      *d.mutable_billing() = it->second;
    } else {
      // No record means never billed, so any counters left by the conversion are removed.
      d.clear_billing();
    }
  }
  return docs;
}

// The relative agenda sends all due documents in one call; the monthly one makes a call per payer.
// The result counts the documents the sends report, so after a merge it follows the invoice and
// not the documents inside it.
int CobrancaAutomatica::ProcessaPlano(const Context& ctx, Service& s, const PlanoCobranca& p,
                                      const std::vector<::pedido::Pedido>& docs, absl::Time agora) {
  if (p.plano.agenda() != ::billingplan::AGENDA_DIA_DO_MES) {
    const auto devidos = ACobrar(p.plano, docs, agora);
    if (devidos.empty()) return 0;
    std::vector<std::string> ids;
    for (const auto& d : devidos) ids.push_back(d.id());
    return static_cast<int>(EnviaCobranca(ctx, p, ids, devidos).size());
  }
  int enviados = 0;
  const std::string& tipo = p.plano.tipo_documento();
  // Contract kinds are not merged even in a seller's plan; their ids go out together in the
  // seller's request.
  const bool mescla =
      PlanoDeVendedor(p.plano) && tipo != "TIPO_CONTRACT" && tipo != "TIPO_CONTRACTSALES";
  for (const auto& g : AgrupaPorPagador(p.plano, docs, agora)) {
    std::vector<std::string> ids;
    for (const auto& d : g.docs) ids.push_back(d.id());
    if (mescla) {
      ::pedido::MesclaPedidosRequest req;
      req.set_tipo(tipo);
      for (const auto& id : ids) req.add_ids(id);
      req.set_vendedorid(g.docs.front().vendedor().id());
      auto r = MesclaPedidos(s, ctx, req);
      if (!r.ok()) {
        LogFalhaCobranca(r.status(),
                         "Erro ao consolidar a fatura do vendedor na cobrança automática",
                         {{"plano", p.plano.name()},
                          {"vendedor", g.docs.front().vendedor().id()},
                          {"documentos", absl::StrJoin(ids, ",")}});
        // Only this seller's group is skipped, and its documents are not sent separately instead.
        continue;
      }
      // From here the merged invoice is billed in place of the documents it gathers.
      ids = {r->pedido().id()};
    }
    enviados += static_cast<int>(EnviaCobranca(ctx, p, ids, g.docs).size());
  }
  return enviados;
}

// Makes one request per channel and returns the distinct documents that at least one of them sent.
// A channel that lacks its integration or fails is logged and skipped, so the others still go out;
// when none succeeds the result is empty.
std::vector<::pedido::Pedido> CobrancaAutomatica::EnviaCobranca(
    const Context& ctx, const PlanoCobranca& p, const std::vector<std::string>& ids,
    const std::vector<::pedido::Pedido>& docs) {
  std::vector<::billingplan::Canal> canais(p.plano.canais().size());
  for (int i = 0; i < p.plano.canais_size(); ++i) {
    canais[i] = static_cast<::billingplan::Canal>(p.plano.canais(i));
  }
  if (canais.empty()) canais.push_back(::billingplan::CANAL_EMAIL);
  // One set is shared by the sends of all channels in this call; creating it inside the loop would
  // hide from one channel what another recorded.
  auto contados = std::make_shared<std::set<std::string>>();
  std::vector<::pedido::Pedido> enviados;
  std::set<std::string> ja_enviados;
  for (const auto canal : canais) {
    ::pedido::SendPaymentLinkRequest req;
    for (const auto& id : ids) req.add_ids(id);
    req.set_billing_plan_id(p.plano.id());
    req.set_billing_plan_name(p.plano.name());
    if (p.plano.tipo_documento() == kContaReceber) {
      // Receivables travel inside the request because these documents were built in memory by
      // ContasDoPlano; the other kinds are given by id alone.
      for (const auto& d : docs) *req.add_pedidos() = d;
    }
    if (canal == ::billingplan::CANAL_WHATSAPP) {
      if (p.plano.whatsapp_integration_id().empty()) {
        log::Warn(absl::StrFormat(
            "Plano de cobrança %s tem o canal WhatsApp sem integração; canal ignorado",
            p.plano.name()));
        continue;
      }
      req.set_channel("whatsapp");
      req.set_whatsapp_integration_id(p.plano.whatsapp_integration_id());
    } else if (canal == ::billingplan::CANAL_SMS) {
      if (p.plano.sms_integration_id().empty()) {
        log::Warn(absl::StrFormat(
            "Plano de cobrança %s tem o canal SMS sem a conta; canal ignorado", p.plano.name()));
        continue;
      }
      req.set_channel("sms");
      req.set_sms_integration_id(p.plano.sms_integration_id());
    } else {
      // E-mail is also where a channel value other than WhatsApp or SMS ends up.
      req.set_email_integration_id(p.plano.email_integration_id());
    }
    OrigemDisparo origem;
    origem.PlanoId = p.plano.id();
    origem.PlanoNome = p.plano.name();
    origem.Contados = contados;
    origem.Anexos.assign(p.plano.anexos().begin(), p.plano.anexos().end());
    origem.AnexarBoleto = p.plano.anexar_boleto();
    origem.Destinatario = p.plano.destinatario();
    // cobranca_ is null until Liga runs, and that case takes the same failure path as a refused
    // send.
    auto r = cobranca_ ? cobranca_->EnviaLinkDePagamento(ctx, req, true, std::move(origem))
                       : absl::StatusOr<::pedido::SendPaymentLinkResponse>(
                             absl::UnavailableError(kServicoEncerrado));
    if (!r.ok()) {
      LogFalhaCobranca(r.status(), "Erro ao enviar a cobrança automática",
                       {{"plano", p.plano.name()},
                        {"canal", ::billingplan::Canal_Name(canal)},
                        {"documentos", absl::StrJoin(ids, ",")}});
      continue;
    }
    for (auto& d : *r->mutable_pedidos()) {
      // A document sent by e-mail and by WhatsApp is counted once.
      if (ja_enviados.insert(d.id()).second) enviados.push_back(std::move(d));
    }
  }
  return enviados;
}

// Both lambdas hold the shared pointer, so the object lives as long as the registered operation
// that calls it.
MontaParte ParteDaCobrancaAutomatica(std::shared_ptr<CobrancaAutomatica> automatica) {
  return [automatica = std::move(automatica)](std::weak_ptr<Service> servico) {
    // The service is bound before the operation is handed over, so a simulation can't reach an
    // object without one.
    automatica->Liga(servico);
    Parte p;
    p.operacoes = [automatica](api::MethodTable& table, const std::string& svc) -> absl::Status {
      return table.Handle<::pedido::SimulaCobrancaRequest, ::pedido::SimulaCobrancaResponse>(
          svc + "SimulaCobranca",
          [automatica](Context& ctx, const ::pedido::SimulaCobrancaRequest& r) {
            return automatica->SimulaCobranca(ctx, r);
          });
    };
    return p;
  };
}

}  // namespace dv::pedido::cobranca
