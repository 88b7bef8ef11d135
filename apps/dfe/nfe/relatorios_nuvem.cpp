/*
 * Answers the note report requests with a JSON text and, when an address is given, hands the same
 * text over for e-mail. Report loads the company configuration first, then branches on the
 * requested type: the yearly chart from GetAnnualChartData, the numbering gaps from the
 * verification service, and any other type to Lista. Lista reads the chosen collections one after
 * another into a single array and adds the criteria text built by Criterio. The paths treat
 * failure differently: a failed read ends Lista with its error, while the chart and the gap check
 * log it and go on.
 */
#include "apps/dfe/nfe/relatorios_nuvem.h"

#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/time/civil_time.h"
#include "apps/dfe/nfe/layouts_nuvem.h"
#include "apps/dfe/nfe/service.h"
#include "apps/report/report.h"
#include "base/log.h"
#include "date/date.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "number/number.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::nfe {

using ::nfe::Nfe;

namespace {

constexpr int64_t kLimiteDoRelatorio = 100000;
constexpr int64_t kLimiteDoGrafico = 1000000;

// Gives null when the message cannot be converted; the final false turns off parser exceptions.
// Protobuf's JSON writes int64 fields as strings, so readers of those numbers get text.
nlohmann::json ComoJson(const google::protobuf::Message& m) {
  std::string texto;
  google::protobuf::util::JsonPrintOptions o;
  if (!google::protobuf::util::MessageToJsonString(m, &texto, o).ok()) return nullptr;
  return nlohmann::json::parse(texto, nullptr, false);
}

absl::StatusOr<std::string> Dados(const nlohmann::json& j) {
  return timezone::MarshalJSONWithTimezoneIndent(j, "", "  ");
}

std::string Dinheiro(double v) { return number::FormatMoney(v, "BRL", 2); }

std::string DiaUtc(const google::protobuf::Timestamp& ts) {
  return absl::FormatTime("%d/%m/%Y", types::Instante(ts), absl::UTCTimeZone());
}

// Puts the label before the first code only: 5102 and 6102 give "Apenas CFOP 5102, 6102, ". The
// trailing separator is left for Criterio to cut; an empty list adds nothing.
void ListaDeCodigos(std::string& out, const char* primeiro,
                    const google::protobuf::RepeatedPtrField<std::string>& v) {
  for (int i = 0; i < v.size(); ++i) {
    if (i == 0) {
      absl::StrAppend(&out, primeiro, v[i], ", ");
    } else {
      absl::StrAppend(&out, v[i], ", ");
    }
  }
}

}  // namespace

RelatoriosDeNotas::RelatoriosDeNotas(DependenciasRelatorios d) : d_(std::move(d)) {}

// Each piece ends in a comma and a space so that pieces can follow in any mix, and the last
// separator is cut at the end. With no condition set the result is empty, which makes Lista
// describe the generic filter instead.
std::string RelatoriosDeNotas::Criterio(const ::nfe::ListNfeRequest& req) {
  std::string c;
  if (req.tipos_size() > 0) {
    absl::StrAppend(&c, "Tipo: ");
    for (int t : req.tipos()) {
      if (t == ::nfe::TIPO_NFE) absl::StrAppend(&c, "NF-e, ");
      if (t == ::nfe::TIPO_NFCE) absl::StrAppend(&c, "NFC-e, ");
      if (t == ::nfe::TIPO_NFE_ENTRADA) absl::StrAppend(&c, "Entrada NF-e, ");
    }
  }
  if (!req.tipooperacao().empty())
    absl::StrAppend(&c, "Tipo Operação: ", req.tipooperacao() == "e" ? "ENTRADA, " : "SAIDA, ");
  // The has_ test matters because an unset date reads as the default timestamp, which would print
  // as 01/01/1970.
  if (date::IsValidTimestamp(&req.datahoraemissaogte()) && req.has_datahoraemissaogte())
    absl::StrAppendFormat(&c, "Data Emissão a partir de %s, ", DiaUtc(req.datahoraemissaogte()));
  if (date::IsValidTimestamp(&req.datahoraemissaolte()) && req.has_datahoraemissaolte())
    absl::StrAppendFormat(&c, "Data Emissão até %s, ", DiaUtc(req.datahoraemissaolte()));
  const struct {
    double valor;
    const char* texto;
  } limites[] = {
      {req.totalnotagte(), "Total nota maior que %s, "},
      {req.totalnotalte(), "Total nota menor que %s, "},
      {req.totalicmsgte(), "Total ICMS maior que %s, "},
      {req.totalicmslte(), "Total ICMS menor que %s, "},
      {req.totalipigte(), "Total IPI maior que %s, "},
      {req.totalipilte(), "Total IPI menor que %s, "},
      {req.totalpisgte(), "Total PIS maior que %s, "},
      {req.totalpislte(), "Total PIS menor que %s, "},
      {req.totalcofinsgte(), "Total COFINS maior que %s, "},
      {req.totalcofinslte(), "Total COFINS menor que %s, "},
  };
  for (const auto& l : limites) {
    // Zero means the limit was not given, as an unset number reads as 0. StrReplaceAll fills in
    // the value because absl's checked formats want a constant format string, and this text is
    // chosen at run time.
    if (l.valor > 0) absl::StrAppend(&c, absl::StrReplaceAll(l.texto, {{"%s", Dinheiro(l.valor)}}));
  }
  ListaDeCodigos(c, "Apenas CFOP ", req.cfops());
  ListaDeCodigos(c, "Apenas CST ICMS ", req.cstsicms());
  ListaDeCodigos(c, "Apenas CST IPI ", req.cstsipi());
  ListaDeCodigos(c, "Apenas CST PIS ", req.cstspis());
  ListaDeCodigos(c, "Apenas CST COFINS ", req.cstscofins());
  if (absl::EndsWith(c, ", ")) c.resize(c.size() - 2);
  return c;
}

absl::StatusOr<::nfe::ReportResponse> RelatoriosDeNotas::Report(const Context& ctx,
                                                                ::nfe::ReportRequest req,
                                                                bool entrada) const {
  ::nfe::ReportResponse out;
  out.mutable_response();
  if (!d_.config) return grpcutil::ErrorFailedPrecondition("configuração da empresa não iniciada");
  auto cfg = d_.config(ctx);
  if (!cfg.ok()) return cfg.status();
  const ::org::Org org = d_.org ? d_.org(ctx, *cfg) : ::org::Org();
  ::nfe::ListNfeRequest& lr = *req.mutable_list_request();
  lr.mutable_filter();

  absl::StatusOr<std::string> dados;
  const std::string& tipo = req.tiporelatorio();
  if (tipo == "NfeAnnualChartData") {
    nlohmann::json meses = nlohmann::json::array();
    for (const MesData& m : GetAnnualChartData(ctx)) {
      meses.push_back({{"mes", m.Mes},
                       {"nfeAutorizada", m.NfeAutorizada},
                       {"nfePendente", m.NfePendente},
                       {"nfeCancelada", m.NfeCancelada},
                       {"nfeAutorizadaValor", m.NfeAutorizadaValor},
                       {"nfePendenteValor", m.NfePendenteValor},
                       {"nfeCanceladaValor", m.NfeCanceladaValor},
                       {"nfceAutorizada", m.NfceAutorizada},
                       {"nfcePendente", m.NfcePendente},
                       {"nfceCancelada", m.NfceCancelada},
                       {"nfceAutorizadaValor", m.NfceAutorizadaValor},
                       {"nfcePendenteValor", m.NfcePendenteValor},
                       {"nfceCanceladaValor", m.NfceCanceladaValor}});
    }
    dados = Dados(meses);
  } else if (tipo == "NfeSaltosNumeracao") {
    if (!d_.verificacoes)
      return grpcutil::ErrorFailedPrecondition("verificação de saltos não iniciada");
    // One reading of the clock serves both bounds, 60 and 7 days back: on 30 September they are 1
    // August and 23 September.
    const absl::Time agora = d_.agora();
    std::string saltos;
    auto r = d_.verificacoes->VerificaSaltosNumeracao(ctx, &*cfg, agora - absl::Hours(24 * 60),
                                                      agora - absl::Hours(24 * 7));
    if (r.ok()) {
      saltos = r->texto;
    } else {
      log::Error("Erro ao verificar saltos de numeração", {log::Err(r.status())});
    }
    dados = Dados({{"org", ComoJson(org)}, {"saltos", saltos}, {"titulo", kTituloSaltos}});
  } else {
    // For issued notes this type replaces whatever situations were requested. It changes lr
    // itself, so the Filter echoed by Lista shows the replaced ones.
    if (tipo == "NfeAgrupadoPorEmissao" && !entrada) {
      lr.clear_situacoes();
      lr.add_situacoes("AUTORIZADA");
      lr.add_situacoes("CANCELADA");
    }
    dados = Lista(ctx, lr, org);
  }
  if (!dados.ok()) return dados.status();
  out.mutable_response()->set_data(*dados);

  // The data is already in the response, so a failed or unavailable send is only logged and the
  // call still succeeds.
  if (!req.mail().empty()) {
    EmailDoRelatorio m{cfg->email(), cfg->nome(),     {req.mail()}, "Relatório de notas fiscais",
                       tipo,         "nfe_relatorio", *dados};
    const absl::Status st =
        d_.enviaPorEmail ? d_.enviaPorEmail(ctx, m)
                         : absl::FailedPreconditionError("serviço de relatórios não iniciado");
    if (!st.ok()) log::Error("falha ao enviar o relatório por e-mail", {log::Err(st)});
    out.mutable_response()->set_html_content("OK");
  }
  return out;
}

// pedido stays as received and is what the criteria and the echoed Filter come from; req is the
// working copy whose limit, kinds and raw filter are changed for reading.
absl::StatusOr<std::string> RelatoriosDeNotas::Lista(const Context& ctx,
                                                     const ::nfe::ListNfeRequest& pedido,
                                                     const ::org::Org& org) const {
  // The kinds asked for, in request order; none: all three.
  std::vector<std::pair<const char*, std::shared_ptr<Service>>> colecoes;
  auto inclui = [&](int t) {
    if (t == ::nfe::TIPO_NFE) colecoes.emplace_back(kColecaoNfe, d_.instancias.nfe);
    if (t == ::nfe::TIPO_NFCE) colecoes.emplace_back(kColecaoNfce, d_.instancias.nfce);
    if (t == ::nfe::TIPO_NFE_ENTRADA) colecoes.emplace_back("dfe_entrada", d_.entrada);
  };
  if (pedido.tipos_size() == 0) {
    for (int t : {::nfe::TIPO_NFE, ::nfe::TIPO_NFCE, ::nfe::TIPO_NFE_ENTRADA}) inclui(t);
  } else {
    for (int t : pedido.tipos()) inclui(t);
  }
  std::vector<std::string> nomes;
  for (const auto& [nome, svc] : colecoes) nomes.emplace_back(nome);

  ::nfe::ListNfeRequest req = pedido;
  ::Filter& f = *req.mutable_filter();
  filter::Builder(&f).From(absl::StrJoin(nomes, ","));
  // Missing bounds go in as null pointers, since the getters would return a default date. The
  // check runs before the working filter gets its limit and loses its raw filter, so it is given
  // the filter as requested, with From set.
  if (auto st = report::ValidaPeriodo(
          {req.ids().begin(), req.ids().end()}, f, FiltroDosRelatoriosDeNotas(),
          {req.has_datahoraemissaogte() ? &req.datahoraemissaogte() : nullptr,
           req.has_datahoraemissaolte() ? &req.datahoraemissaolte() : nullptr});
      !st.ok()) {
    return st;
  }
  if (!d_.instancias.nfe)
    return grpcutil::ErrorFailedPrecondition("Instancia do serviço solicitado não foi iniciada.");
  f.set_limit(kLimiteDoRelatorio);
  // One list over the named collections: each read through its own note
  // list (the same conditions), in the order named, up to the limit.
  req.clear_tipos();
  f.clear_rawfilter();
  nlohmann::json notas = nlohmann::json::array();
  for (const auto& [nome, svc] : colecoes) {
    if (!svc) continue;
    auto r = svc->server().List(ctx, req);
    if (!r.ok()) return r.status();
    for (const Nfe& n : r->nfelist()) {
      // The cap is over all collections together: 60,000 and 50,000 notes give the first 60,000
      // plus 40,000. The break leaves only this inner loop; later collections are read but add
      // nothing.
      if (static_cast<int64_t>(notas.size()) >= kLimiteDoRelatorio) break;
      notas.push_back(ComoJson(n));
    }
  }
  if (notas.empty()) return absl::NotFoundError(kSemNotasNoRelatorio);
  std::string criterio = Criterio(pedido);
  if (criterio.empty()) criterio = report::BuildCriterioFromFilter(&pedido.filter());
  return Dados({{"Criterio", criterio},
                {"Filter", ComoJson(pedido)},
                {"Org", ComoJson(org)},
                {"Dados", std::move(notas)}});
}

std::vector<MesData> RelatoriosDeNotas::GetAnnualChartData(const Context& ctx) const {
  const absl::Time agora = d_.agora();
  const absl::TimeZone zona = timezone::BusinessZone();
  const absl::CivilMonth mes = absl::ToCivilMonth(agora, zona);
  // First instant of the month twelve months back: in mid September 2026 that is 1 September 2025
  // at midnight, business time, so the same month of both years is in range.
  const absl::Time inicio = absl::FromCivil(absl::CivilSecond(mes - 12), zona);
  // The keys are year and month, as in 2025-12 before 2026-01, so the map's text order is also the
  // time order. Months without notes get no entry.
  std::map<std::string, MesData> meses;
  for (const auto& svc : {d_.instancias.nfe, d_.instancias.nfce, d_.entrada}) {
    if (!svc) continue;
    ::nfe::ListNfeRequest req;
    *req.mutable_datahoraemissaogte() = types::ToTimestamp(inicio);
    *req.mutable_datahoraemissaolte() = types::ToTimestamp(agora);
    req.mutable_filter()->set_limit(kLimiteDoGrafico);
    auto r = svc->server().List(ctx, req);
    if (!r.ok()) {
      log::Error(
          absl::StrFormat("Erro ao buscar lista para o gráfico anual: %s", r.status().ToString()));
      continue;
    }
    for (const Nfe& n : r->nfelist()) {
      const google::protobuf::Timestamp* ts = nullptr;
      // The first usable date wins: issue, then authorisation, then creation. Zero counts as
      // unset, and a note with none of the three is left out.
      for (const auto* t : {&n.data_hora_emissao(), &n.data_hora_autorizacao(), &n.created_at()}) {
        if ((t->seconds() != 0 || t->nanos() != 0) && types::TimestampValido(*t)) {
          ts = t;
          break;
        }
      }
      if (ts == nullptr) continue;
      const absl::Time quando = types::Instante(*ts);
      const std::string chave = absl::FormatTime("%Y-%m", quando, absl::UTCTimeZone());
      MesData& m = meses[chave];
      // An empty Order marks an entry just created by the lookup. Mes is the display label, such
      // as Sep/26, and would not sort by time, so the key is kept too.
      if (m.Order.empty()) {
        m.Order = chave;
        m.Mes = absl::FormatTime("%b/%y", quando, absl::UTCTimeZone());
      }
      const std::string situacao = absl::AsciiStrToUpper(n.situacao());
      const std::string tipo = absl::AsciiStrToLower(n.tipo());
      const double valor = n.total();
      // The counters come in by reference, so one set of rules serves both kinds. The stems match
      // either gender, AUTORIZADA or AUTORIZADO, and DIGITAD counts as pending. The first match
      // wins; a situation matching none changes no counter.
      auto classe = [&](int& autorizada, double& va, int& pendente, double& vp, int& cancelada,
                        double& vc) {
        if (absl::StrContains(situacao, "AUTORIZAD")) {
          ++autorizada;
          va += valor;
        } else if (absl::StrContains(situacao, "PENDENTE") ||
                   absl::StrContains(situacao, "DIGITAD")) {
          ++pendente;
          vp += valor;
        } else if (absl::StrContains(situacao, "CANCELAD")) {
          ++cancelada;
          vc += valor;
        }
      };
      // The text nfce does not contain nfe, so the two tests do not overlap. Kinds with entrada in
      // the name are kept out of the NF-e counters.
      if (absl::StrContains(tipo, "nfce")) {
        classe(m.NfceAutorizada, m.NfceAutorizadaValor, m.NfcePendente, m.NfcePendenteValor,
               m.NfceCancelada, m.NfceCanceladaValor);
      } else if (absl::StrContains(tipo, "nfe") && !absl::StrContains(tipo, "entrada")) {
        classe(m.NfeAutorizada, m.NfeAutorizadaValor, m.NfePendente, m.NfePendenteValor,
               m.NfeCancelada, m.NfeCanceladaValor);
      }
    }
  }
  std::vector<MesData> out;
  // Oldest month first, by the map's order.
  for (auto& [k, m] : meses) out.push_back(std::move(m));
  return out;
}

}  // namespace dv::nfe
