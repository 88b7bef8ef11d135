// The titles' scheduled work over every organisation: the automatic
// settlement of titles that fell due and the next title of open-ended
// recurrences.
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/financeiro/contas/periodicidade.h"
#include "apps/financeiro/contas/service.h"
#include "apps/financeiro/contas/valores.h"
#include "base/log.h"
#include "dao/trava.h"
#include "filter/dates.h"
#include "filter/value.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "str/strings.h"
#include "timezone/timezone.h"

namespace dv::contas {
namespace {

using ::contas::Contas;

// Only titles due this recently are settled automatically: one past it was
// left open on purpose or missed, and a person decides.
constexpr absl::Duration kJanelaDaBaixaAutomatica = absl::Hours(72);
constexpr int64_t kLimiteDaRotina = 5000;

void CondicaoDaRotina(::Filter& f, const std::string& campo, ::Operator op,
                      const std::string& valor, ::FieldType tipo) {
  ::condition* c = f.add_conditions();
  c->set_field_name(campo);
  c->set_operator_(op);
  c->set_value(valor);
  c->set_field_type(tipo);
}

}  // namespace

Context InternoDaEmpresa(const Context& ctx, const std::string& org,
                         const models::TokenInterno& token, const std::string& userId,
                         const std::string& userName) {
  models::AppContext app;
  app.OrgId = org;
  app.OrgNamespace = org;
  app.UserId = userId;
  app.UserFullName = userName;
  app.Source.value = "internal";
  return models::SetInternalRequest(ctx.WithoutCancel()
                                        .WithValue<models::AppContext>(models::kAppContextKey, app)
                                        .WithValue<std::string>("org", org)
                                        .WithValue<std::string>("tenant", org),
                                    token);
}

absl::StatusOr<std::vector<ServicoContas::TitulosDaEmpresa>> ServicoContas::ListaPorEmpresa(
    const Context& ctx, const ::Filter& f, std::string_view erro) const {
  std::vector<TitulosDaEmpresa> out;
  if (!d_.organizacoes) return out;
  auto orgs = d_.organizacoes(ctx);
  if (!orgs.ok()) {
    log::Error(erro, {{"error", orgs.status().ToString()}});
    return orgs.status();
  }
  for (std::string& org : *orgs) {
    ::contas::ListContasRequest req;
    *req.mutable_filter() = f;
    const Context empresa = InternoDaEmpresa(ctx, org, d_.tokenInterno);
    auto r = server_.List(empresa, req);
    if (!r.ok()) {
      log::Error(erro, {{"error", r.status().ToString()}, {"accountId", org}});
      return r.status();
    }
    out.push_back({empresa, std::move(org),
                   std::vector<Contas>(r->contas_list().begin(), r->contas_list().end())});
  }
  return out;
}

absl::StatusOr<bool> ServicoContas::BaixaAutomaticaDe(const Context& ctx,
                                                      const std::string& id) const {
  // Read again under the lock: of two runs at once, the second finds the
  // title settled and pays nothing.
  auto trava = dao::Trava::Toma(*d_.store, ctx, id);
  if (!trava.ok()) return trava.status();
  auto lida = LeTravada(trava->Ctx(), id);
  if (!lida.ok()) return lida.status();
  Contas t = *std::move(lida);
  if (t.situacao() != kPendente || !t.baixa_automatica()) return false;
  t.set_situacao(kQuitado);
  auto pago = AddPagamentoAutomatico(trava->Ctx(), t, "");
  if (!pago.ok()) return pago.status();
  if (!*pago) return false;
  t.set_baixado_sistema(true);
  if (auto st = Grava(trava->Ctx(), t); !st.ok()) {
    log::Error("conta baixada automaticamente sem a marca de baixa pelo sistema",
               {{"error", st.ToString()}, {"contaId", id}});
  }
  return true;
}

absl::Status ServicoContas::BaixaAutomatica(const Context& ctx) const {
  log::Info("Iniciando processo de baixa automatica de contas...");
  const absl::Time agora = Agora();
  ::Filter f;
  f.set_limit(kLimiteDaRotina);
  CondicaoDaRotina(f, "situacao", ::EQUALS, kPendente, ::STRING);
  CondicaoDaRotina(f, "vencimento", ::GTE,
                   filter::FormatRfc3339(agora - kJanelaDaBaixaAutomatica, absl::UTCTimeZone()),
                   ::DATE_TIME);
  CondicaoDaRotina(f, "vencimento", ::LTE, filter::FormatRfc3339(agora, absl::UTCTimeZone()),
                   ::DATE_TIME);
  CondicaoDaRotina(f, "baixaAutomatica", ::EQUALS, "true", ::BOOLEAN);
  auto por_empresa = ListaPorEmpresa(ctx, f, "Erro ao buscar contas para baixa automatica");
  if (!por_empresa.ok()) return por_empresa.status();
  int listadas = 0, baixadas = 0;
  for (const TitulosDaEmpresa& e : *por_empresa) {
    const Context& empresa = e.ctx;
    const std::string& org = e.org;
    listadas += static_cast<int>(e.titulos.size());
    for (const Contas& t : e.titulos) {
      auto baixou = BaixaAutomaticaDe(empresa, t.id());
      if (!baixou.ok()) {
        log::Error("erro ao baixar conta automatica:", {{"error", baixou.status().ToString()},
                                                        {"accountId", org},
                                                        {"contaId", t.id()},
                                                        {"pessoaNome", t.pessoa_nome()},
                                                        {"valor", absl::StrCat(t.valor())}});
        continue;
      }
      if (*baixou) ++baixadas;
    }
  }
  log::Info(absl::StrFormat(
      "Processo de baixa automatica de contas finalizado: %d de %d contas baixadas.", baixadas,
      listadas));
  return absl::OkStatus();
}

absl::StatusOr<bool> ServicoContas::GeraProximaDe(const Context& ctx, const Contas& fonte,
                                                  absl::Time agora) const {
  const absl::Time vencimento = absl::FromUnixSeconds(fonte.vencimento().seconds());
  const int dia_base = fonte.periodicidade_dia_base() > 0
                           ? fonte.periodicidade_dia_base()
                           : absl::ToCivilDay(vencimento, absl::UTCTimeZone()).day();
  const auto [proximo, n] =
      ProximoVencimentoNaoVencido(vencimento, fonte.periodicidade(), dia_base, agora);
  Contas nova = CloneContaParaPeriodicidade(fonte, fonte.user_id(), fonte.user_name(), agora);
  *nova.mutable_vencimento() = ParaTimestamp(proximo);
  nova.set_periodicidade_dia_base(dia_base);
  auto adianta = [&, n = n](bool tem, const google::protobuf::Timestamp& ts,
                            google::protobuf::Timestamp* destino) {
    if (!tem || (ts.seconds() == 0 && ts.nanos() == 0)) return;
    const absl::Time t = absl::FromUnixSeconds(ts.seconds());
    *destino = ParaTimestamp(AddPeriodicidade(t, fonte.periodicidade(), n, 0));
  };
  adianta(fonte.has_date_competence(), fonte.date_competence(), nova.mutable_date_competence());
  adianta(fonte.has_previsao_pagamento(), fonte.previsao_pagamento(),
          nova.mutable_previsao_pagamento());
  nova.set_origem("periodicidade");
  nova.set_origem_id(fonte.id());
  nova.clear_parcela();
  nova.set_periodicidade_quantidade(0);

  ::contas::CreateContasRequest req;
  *req.mutable_contas() = std::move(nova);
  auto criada = Create(InternoDaEmpresa(ctx, fonte.account_id(), d_.tokenInterno, fonte.user_id(),
                                        fonte.user_name()),
                       req);
  if (!criada.ok() && !absl::IsAlreadyExists(criada.status())) return criada.status();
  Contas marcada = fonte;
  marcada.set_periodicidade_proxima_gerada(true);
  if (auto st = d_.store->Update(ctx, marcada, {"periodicidadeProximaGerada"}); !st.ok()) {
    log::Error(
        "erro ao marcar conta periódica como já gerada",
        {{"error", st.ToString()}, {"accountId", fonte.account_id()}, {"contaId", fonte.id()}});
  }
  return criada.ok();
}

absl::Status ServicoContas::GeraProximasContasIndeterminadas(const Context& ctx) const {
  log::Info("Iniciando geração de contas com periodicidade indeterminada...");
  const absl::Time agora = Agora();
  const absl::Time hoje =
      filter::dates::StartOfDay({agora, timezone::BusinessZone()});  // the shop's day
  ::Filter f;
  f.set_limit(kLimiteDaRotina);
  CondicaoDaRotina(f, "periodicidadeIndeterminada", ::EQUALS, "true", ::BOOLEAN);
  CondicaoDaRotina(f, "periodicidadeProximaGerada", ::NULL_, "", ::BOOLEAN);
  CondicaoDaRotina(f, "situacao", ::IN,
                   str::QuoteList(",", std::vector<std::string_view>{kPendente, kQuitado}),
                   ::STRING);
  CondicaoDaRotina(f, "vencimento", ::LTE, filter::FormatRfc3339(agora, absl::UTCTimeZone()),
                   ::DATE_TIME);
  auto por_empresa =
      ListaPorEmpresa(ctx, f, "Erro ao buscar contas com periodicidade indeterminada");
  if (!por_empresa.ok()) return por_empresa.status();
  int candidatas = 0, criadas = 0;
  for (const TitulosDaEmpresa& e : *por_empresa) {
    const Context& empresa = e.ctx;
    const std::string& org = e.org;
    candidatas += static_cast<int>(e.titulos.size());
    for (const Contas& t : e.titulos) {
      if (t.periodicidade() == ::contas::PERIODICIDADE_UNSPECIFIED ||
          !t.periodicidade_indeterminada() || t.periodicidade_proxima_gerada() ||
          t.situacao() == kCancelado || !t.has_vencimento()) {
        continue;
      }
      // On its due day itself the title is still the current one.
      if (!(absl::FromUnixSeconds(t.vencimento().seconds()) < hoje)) continue;
      auto criou = GeraProximaDe(empresa, t, agora);
      if (!criou.ok()) {
        const log::Fields campos = {
            {"error", criou.status().ToString()}, {"accountId", org}, {"contaId", t.id()}};
        if (grpcutil::ErrorIsBusinessRule(criou.status())) {
          log::Warn("próxima conta periódica recusada pela validação", campos);
        } else {
          log::Error("erro ao gerar próxima conta periódica", campos);
        }
        continue;
      }
      if (*criou) ++criadas;
    }
  }
  log::Info(absl::StrFormat(
      "Geração de contas com periodicidade indeterminada finalizada: %d criadas de %d candidatas",
      criadas, candidatas));
  return absl::OkStatus();
}

}  // namespace dv::contas
