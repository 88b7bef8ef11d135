// The plan simulation of the plan editor: which documents a plan, as edited,
// would bill on a day, or when it would next send; the earlier days' sendings
// replayed on copies, nothing sent or stored.
#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/cobranca/cobranca_ciclo.h"
#include "apps/vendas/pedido/cobranca/cobranca_planos.h"
#include "models/context_helpers.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::pedido::cobranca {
namespace {

constexpr int kLimiteDePlanosDaOrg = 1000;
// The search tries offsets 0 to 89 from its first day; a plan with nothing due in that span gets
// no next date.
constexpr int kDiasDeBusca = 90;
constexpr char kSemPlanosDeCobranca[] = "serviço de planos de cobrança não iniciado";

// The first day on which a real run can still send after t.
absl::Time PrimeiroDiaDeEnvio(const ::billingplan::BillingPlan& p, absl::Time t) {
  // With hour 10, a base at 09:59 still counts today, while 10:00 already starts tomorrow, because
  // the hour must be strictly below the plan's.
  const int hora = absl::ToCivilHour(t, timezone::BusinessZone()).hour();
  return hora < HoraDoPlano(p) ? InicioDoDia(t) : SomaDias(InicioDoDia(t), 1);
}

// The sendings the plan would make from base's first sending day up to
// (not including) the target's day, raised on docs.
void CobraDiasAnteriores(const ::billingplan::BillingPlan& p, std::vector<::pedido::Pedido>& docs,
                         absl::Time base, absl::Time alvo) {
  // Stopping at the target's midnight leaves that day to the caller, which still has to ask what
  // is due on it.
  const absl::Time fim = InicioDoDia(alvo);
  for (absl::Time dia = PrimeiroDiaDeEnvio(p, base); dia < fim; dia = SomaDias(dia, 1)) {
    if (!SemEnvio(p, dia).empty()) continue;
    std::set<std::string> devidos;
    // The day's due ids are collected before a counter changes, and the counters are then raised
    // on docs itself, since ACobrar returns separate documents.
    for (const auto& d : ACobrar(p, docs, dia)) devidos.insert(d.id());
    for (auto& d : docs) {
      if (devidos.count(d.id()) == 0) continue;
      ::pedido::Billing* b = d.mutable_billing();
      b->set_billings_count(b->billings_count() + 1);
      types::SetTimestamp(dia, b->mutable_last_billing_date());
    }
  }
}

struct Proxima {
  absl::Time dia;
  std::vector<::pedido::Pedido> docs;
};

// With a reference, the search starts the day after it: for a base of 1 May 08:00 and a reference
// of 10 May, the sendings of 1 to 10 May are replayed on docs first and the search begins on the
// 11th.
std::optional<Proxima> ProximaCobranca(const ::billingplan::BillingPlan& p,
                                       std::vector<::pedido::Pedido>& docs, absl::Time base,
                                       std::optional<absl::Time> referencia) {
  absl::Time inicio = PrimeiroDiaDeEnvio(p, base);
  if (referencia) {
    const absl::Time seguinte = SomaDias(InicioDoDia(*referencia), 1);
    if (seguinte > inicio) {
      CobraDiasAnteriores(p, docs, base, seguinte);
      inicio = seguinte;
    }
  }
  // Empty days need no replay, as they change no counter, and the first day with documents ends
  // the search.
  for (int i = 0; i < kDiasDeBusca; ++i) {
    const absl::Time dia = SomaDias(inicio, i);
    if (!SemEnvio(p, dia).empty()) continue;
    auto devidos = ACobrar(p, docs, dia);
    if (!devidos.empty()) return Proxima{dia, std::move(devidos)};
  }
  return std::nullopt;
}

bool BemFormado(const google::protobuf::Timestamp& ts) { return types::TimestampValido(ts); }

}  // namespace

absl::StatusOr<::pedido::SimulaCobrancaResponse> CobrancaAutomatica::SimulaCobranca(
    const Context& ctx, const ::pedido::SimulaCobrancaRequest& req) {
  if (!req.has_billing_plan()) return absl::InvalidArgumentError(kSemPlanoASimular);
  if (models::GetOrgFromContext(ctx).id().empty()) {
    return absl::InternalError(kSimulacaoSemOrg);
  }
  const absl::Time sistema = Agora();
  std::optional<absl::Time> referencia;
  // An absent, malformed or non-positive date is ignored, and the simulation then runs for the
  // current time.
  if (req.has_data() && BemFormado(req.data()) && req.data().seconds() > 0) {
    referencia = types::Instante(req.data());
  }
  absl::Time agora = referencia.value_or(sistema);

  ::billingplan::BillingPlan plano = req.billing_plan();
  ::pedido::SimulaCobrancaResponse out;
  // A chosen day without sending is answered at once, before the store is read; the search for the
  // next date passes over such days itself.
  if (std::string motivo = SemEnvio(plano, agora); !motivo.empty() && !req.proxima()) {
    out.set_sem_envio(motivo);
    types::SetTimestamp(agora, out.mutable_data());
    return out;
  }
  // The id is how the edited plan is recognised in the sorted list below, so it must not be empty.
  if (plano.id().empty()) plano.set_id(kPlanoSimulado);
  // Undated plans sort as the oldest, so a new plan gets the present time and ranks behind saved
  // plans of equal specificity.
  if (!plano.has_created_at() || !BemFormado(plano.created_at())) {
    types::SetTimestamp(absl::Now(), plano.mutable_created_at());
  }

  if (d_.planos == nullptr) return absl::FailedPreconditionError(kSemPlanosDeCobranca);
  ::Filter f;
  f.set_limit(kLimiteDePlanosDaOrg);
  auto salvos = d_.planos->List(ctx, f);
  if (!salvos.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao listar os planos de cobrança: ", salvos.status().message()));
  }
  auto padroes = [](::billingplan::BillingPlan& p) {
    if (p.start_days() == 0) p.set_start_days(35);
    if (p.interval_days() == 0) p.set_interval_days(7);
  };
  padroes(plano);
  // All plans here carry the same empty company, so the ordering rests on specificity, age and id.
  std::vector<PlanoCobranca> planos = {{plano, ""}};
  for (const auto& r : *salvos) {
    const auto* p = dynamic_cast<const ::billingplan::BillingPlan*>(r.get());
    // The saved copy of the edited plan is left out so that the edited version takes its place.
    if (p == nullptr || p->id() == plano.id() || p->situacao() == ::billingplan::SITUACAO_INATIVO ||
        p->tipo_documento().empty()) {
      continue;
    }
    PlanoCobranca pc{*p, ""};
    padroes(pc.plano);
    planos.push_back(std::move(pc));
  }
  OrdenaPlanos(planos);

  // Plans ranked ahead claim each document they list, due or not; the edited plan keeps the rest
  // and counts the claimed ones.
  std::set<std::string> reivindicados;
  std::vector<::pedido::Pedido> proprios;
  for (const auto& p : planos) {
    auto candidatos = CandidatosDoPlano(ctx, p.plano);
    if (!candidatos.ok()) return absl::InternalError(candidatos.status().message());
    if (p.plano.id() != plano.id()) {
      for (const auto& d : *candidatos) reivindicados.insert(d.id());
      continue;
    }
    for (auto& d : *candidatos) {
      if (reivindicados.count(d.id()) > 0) {
        out.set_com_outro_plano(out.com_outro_plano() + 1);
      } else {
        proprios.push_back(std::move(d));
      }
    }
    // Plans ranked behind cannot take documents from this one, so they are not even read.
    break;
  }

  std::vector<::pedido::Pedido> a_cobrar;
  if (req.proxima()) {
    auto achada = ProximaCobranca(plano, proprios, sistema, referencia);
    // No date and no items mean nothing was found; the count of documents under other plans is
    // still returned.
    if (!achada) return out;
    agora = achada->dia;
    a_cobrar = std::move(achada->docs);
  } else {
    // For a later day the sendings in between are replayed: from 1 May 08:00 to a target of 4 May,
    // those of the 1st, 2nd and 3rd. For today or a past day nothing is replayed.
    CobraDiasAnteriores(plano, proprios, sistema, agora);
    a_cobrar = ACobrar(plano, proprios, agora);
  }

  types::SetTimestamp(agora, out.mutable_data());
  double total = 0;
  for (const auto& d : a_cobrar) {
    ::pedido::SimulaCobrancaItem* item = out.add_itens();
    item->set_documento_id(d.id());
    item->set_tipo(d.tipo());
    item->set_numero(d.numero());
    const ::pedido::Pessoa& pagador = PlanoDeVendedor(plano) ? d.vendedor() : d.pessoa();
    item->set_destinatario(pagador.nome());
    item->set_destinatario_fantasia(pagador.nome2());
    item->set_destinatario_documento(pagador.cpfcnpj());
    if (auto ref = ReferenciaDoDocumento(d)) types::SetTimestamp(*ref, item->mutable_referencia());
    item->set_valor(d.valortotal() - d.valortotalpago());
    // The count includes replayed sendings, so a document charged once in the store and once in
    // the replay shows 3.
    item->set_envio(d.billing().billings_count() + 1);
    total += item->valor();
  }
  out.set_valor_total(total);
  // Items without a reference date sort as 1970, ahead of present-day ones; the stable sort keeps
  // equal dates in their earlier order.
  auto referencia_do_item = [](const ::pedido::SimulaCobrancaItem& i) {
    return i.has_referencia() ? types::Instante(i.referencia()) : absl::UnixEpoch();
  };
  std::stable_sort(
      out.mutable_itens()->begin(), out.mutable_itens()->end(),
      [&](const auto& a, const auto& b) { return referencia_do_item(a) < referencia_do_item(b); });
  return out;
}

}  // namespace dv::pedido::cobranca
