/*
 * Announces titles that are overdue, due today or due tomorrow, by e-mail and by in-app
 * notification. AvisoContasVencendo obtains the active organisations and passes them to
 * ProcessaOrgsAvisoDeContas, which keeps those whose configuration turns the notice on and queries
 * their pending titles. The same list of titles then feeds both outputs: grouped into six lists
 * for the HTML page, and counted into at most two notifications. A single instant, read once per
 * run, decides both the query window and the grouping, so the two outputs agree on what is
 * overdue.
 */
#include "apps/financeiro/contas/avisos.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/financeiro/contas/service.h"
#include "apps/financeiro/contas/valores.h"
#include "base/log.h"
#include "filter/builders.h"
#include "filter/dates.h"
#include "filter/value.h"
#include "google/protobuf/util/json_util.h"
#include "models/context_helpers.h"
#include "nlohmann/json.hpp"
#include "timezone/timezone.h"
#include "tpl/render.h"

namespace dv::contas {
namespace {

using ::contas::Contas;

// Titles due this long ago are still announced; older ones are left to the
// reports.
constexpr absl::Duration kDiasDoAviso = absl::Hours(24 * 10);
// Goes out with each List request, so receivables and payables do not share it.
constexpr int64_t kLimiteDoAviso = 100000;

// The company's name is escaped: it is the company's own text.
constexpr char kModeloDoAviso[] = R"(<!DOCTYPE html>
<html lang="pt-BR">
<head><meta charset="utf-8"><title>Aviso de contas vencendo</title></head>
<body style="font-family: Arial, sans-serif; color: #333;">
<h2>Aviso de contas vencendo - {{escapeHtml .Config.nome}}</h2>
{{if .ContasReceberAVencer}}<p>Contas a receber a vencer: {{len .ContasReceberAVencer}}</p>{{end}}
{{if .ContasReceberVencendo}}<p>Contas a receber vencendo hoje: {{len .ContasReceberVencendo}}</p>{{end}}
{{if .ContasReceberVencidas}}<p>Contas a receber vencidas: {{len .ContasReceberVencidas}}</p>{{end}}
{{if .ContasPagarAVencer}}<p>Contas a pagar a vencer: {{len .ContasPagarAVencer}}</p>{{end}}
{{if .ContasPagarVencendo}}<p>Contas a pagar vencendo hoje: {{len .ContasPagarVencendo}}</p>{{end}}
{{if .ContasPagarVencidas}}<p>Contas a pagar vencidas: {{len .ContasPagarVencidas}}</p>{{end}}
</body>
</html>
)";

// Only whole seconds are read. A title with no vencimento reads as the Unix epoch and would
// therefore be grouped as overdue.
absl::Time Vencimento(const Contas& t) { return absl::FromUnixSeconds(t.vencimento().seconds()); }

// The protobuf printer writes field names in lowerCamelCase and by default leaves out fields
// holding their default value, so a template key may be absent rather than empty.
absl::StatusOr<nlohmann::json> ComoJson(const google::protobuf::Message& m) {
  std::string texto;
  if (auto st = google::protobuf::util::MessageToJsonString(m, &texto); !st.ok()) {
    return absl::InternalError(st.ToString());
  }
  return nlohmann::json::parse(texto);
}

absl::StatusOr<nlohmann::json> ListaJson(const std::vector<Contas>& titulos) {
  // Starting from an explicit array makes an empty group come out as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const Contas& t : titulos) {
    auto j = ComoJson(t);
    if (!j.ok()) return j.status();
    out.push_back(*std::move(j));
  }
  return out;
}

// The pending titles of one organisation that the notice covers, of both
// kinds, by due date.
absl::StatusOr<std::vector<Contas>> TitulosDoAviso(const Context& empresa,
                                                   const DependenciasDoAviso& d, absl::Time agora) {
  const absl::TimeZone& zona = timezone::BusinessZone();
  ::Filter f;
  // The bounds are whole calendar days in the business zone, then written in UTC for the filter.
  // With agora at 15 March 09:00 in that zone, the window runs from the start of 5 March to the
  // end of 16 March, so tomorrow's titles are included in full.
  f.set_limit(kLimiteDoAviso);
  filter::Builder(&f)
      .InStrings("situacao", {kPendente})
      .Gte("vencimento",
           filter::FormatRfc3339(filter::dates::StartOfDay({agora - kDiasDoAviso, zona}),
                                 absl::UTCTimeZone()))
      .Lte("vencimento",
           filter::FormatRfc3339(filter::dates::EndOfDay({agora + absl::Hours(24), zona}),
                                 absl::UTCTimeZone()))
      .OrderByAsc("vencimento");
  std::vector<Contas> out;
  // Each query is sorted by vencimento, but the results are appended: the receivables come first,
  // then the payables. The code that uses the list only groups or counts it, so it does not need
  // one order across both kinds.
  for (const ServicoContas* s : {d.receber.get(), d.pagar.get()}) {
    ::contas::ListContasRequest req;
    *req.mutable_filter() = f;
    auto r = s->server().List(empresa, req);
    if (!r.ok()) return r.status();
    // Those settled automatically are not announced (a stored title may
    // also lack the mark altogether, which is the same).
    for (const Contas& t : r->contas_list()) {
      if (!t.baixa_automatica()) out.push_back(t);
    }
  }
  return out;
}

absl::Status EnviaEmailAvisoContas(const Context& ctx, const DependenciasDoAviso& d,
                                   const ::config::Config& empresa,
                                   const std::vector<Contas>& titulos, absl::Time agora) {
  // The page is rendered before anything is sent, so a rendering error means no message at all.
  // The caller logs whatever error comes back from here and carries on.
  auto pagina = PaginaDoAviso(empresa, AgrupaParaAviso(titulos, agora));
  if (!pagina.ok()) return pagina.status();
  if (!d.email) return absl::FailedPreconditionError("serviço de mensagens não inicializado");
  ::apps::message::SendMailRequest r;
  r.add_to(empresa.email());
  r.add_to_name(empresa.nome());
  r.set_subject(kAssuntoDoAviso);
  r.set_content(*std::move(pagina));
  if (auto st = d.email(ctx, r); !st.ok()) return st;
  log::Info(absl::StrFormat(
      "AVISO DE VENCIMENTO DE CONTAS da org %s finalizada com %d contas processadas.",
      empresa.nome(), titulos.size()));
  return absl::OkStatus();
}

absl::Status ProcessaOrgsAvisoDeContas(const Context& ctx, const DependenciasDoAviso& d,
                                       const std::vector<std::string>& orgs) {
  // Both services are needed: the query dereferences each of them, and the clock is read from the
  // payables one.
  if (d.pagar == nullptr || d.receber == nullptr) {
    return absl::FailedPreconditionError(kAvisoSemServicos);
  }
  const Context interno = models::SetInternalRequest(ctx.WithoutCancel(), d.tokenInterno);
  // Without a configuracoes callback the result is a successful empty map, hence no active
  // organisation and a normal end. The in_place tag matters, since a default-constructed StatusOr
  // holds an error.
  auto configs = d.configuracoes
                     ? d.configuracoes(interno, orgs)
                     : absl::StatusOr<std::map<std::string, ::config::Config>>(absl::in_place);
  if (!configs.ok()) {
    log::Error("Erro ao buscar configs das orgs", {{"error", configs.status().ToString()}});
    return configs.status();
  }
  // The pointers refer to entries inside configs, which must stay alive and unmodified until the
  // loop below ends.
  std::map<std::string, const ::config::Config*> ativas;
  for (const auto& [org, c] : *configs) {
    // This flag governs the in-app notifications too, because both outputs are produced only for
    // organisations in ativas.
    if (c.financeiro().aviso_vencimento_email()) ativas.emplace(org, &c);
  }
  if (ativas.empty()) {
    log::Info("Nenhuma org com aviso de vencimento ativo");
    return absl::OkStatus();
  }
  // Read once, so a run that crosses midnight still applies the same day limits to every
  // organisation.
  const absl::Time agora = d.pagar->Agora();
  int empresas = 0;
  for (const auto& [org, config] : ativas) {
    const Context empresa = InternoDaEmpresa(ctx, org, d.tokenInterno);
    auto titulos = TitulosDoAviso(empresa, d, agora);
    if (!titulos.ok()) {
      log::Error("Erro ao buscar contas para aviso",
                 {{"error", titulos.status().ToString()}, {"accountId", org}});
      // A failed query ends the whole run. Organisations earlier in key order have already had
      // their notices; the later ones get none.
      return titulos.status();
    }
    if (titulos->empty()) continue;
    // Counts organisations that had titles to announce, whether or not their e-mail went out.
    ++empresas;
    log::Info(absl::StrFormat("Enviando AVISO DE VENCIMENTO DE CONTAS da org %s (%d contas)", org,
                              titulos->size()));
    // The inbox notices go out even when the e-mail does not.
    if (auto st = EnviaEmailAvisoContas(empresa, d, *config, *titulos, agora); !st.ok()) {
      log::Error("erro ao enviar o e-mail de aviso de vencimento de contas",
                 {{"error", st.ToString()}, {"accountId", org}});
    }
    if (d.notifica) {
      for (notification::Input& n : NotificacoesDoAviso(*titulos, agora)) {
        d.notifica(empresa, std::move(n));
      }
    }
  }
  log::Info(
      absl::StrFormat("AVISO DE VENCIMENTO DE CONTAS finalizado para %d empresas.", empresas));
  return absl::OkStatus();
}

}  // namespace

// Splits by kind and by business day, with both ends of today inclusive. With agora at 15 March
// 10:00, a title due at 08:00 that day is still due today, not overdue; one due on 14 March is
// overdue and one on 16 March is yet to fall due. Any tipo other than kTipoReceber counts as
// payable. Order within each group follows the input.
GruposDoAviso AgrupaParaAviso(const std::vector<Contas>& titulos, absl::Time agora) {
  const absl::TimeZone& zona = timezone::BusinessZone();
  const absl::Time inicio = filter::dates::StartOfDay({agora, zona});
  const absl::Time fim = filter::dates::EndOfDay({agora, zona});
  GruposDoAviso g;
  for (const Contas& t : titulos) {
    const bool receber = t.tipo() == kTipoReceber;
    const absl::Time v = Vencimento(t);
    // Every branch names a member of g, so the reference binds to the chosen list itself; a plain
    // auto would append to a copy.
    auto& grupo = v > fim      ? (receber ? g.receberAVencer : g.pagarAVencer)
                  : v < inicio ? (receber ? g.receberVencidas : g.pagarVencidas)
                               : (receber ? g.receberVencendo : g.pagarVencendo);
    grupo.push_back(t);
  }
  return g;
}

absl::StatusOr<std::string> PaginaDoAviso(const ::config::Config& empresa, const GruposDoAviso& g) {
  auto config = ComoJson(empresa);
  if (!config.ok()) return config.status();
  nlohmann::json dados = {{"Config", *std::move(config)}};
  // These keys must match the names used in kModeloDoAviso, which shows a line only for the groups
  // that have titles.
  const std::pair<const char*, const std::vector<Contas>*> grupos[] = {
      {"ContasReceberAVencer", &g.receberAVencer},   {"ContasReceberVencendo", &g.receberVencendo},
      {"ContasReceberVencidas", &g.receberVencidas}, {"ContasPagarAVencer", &g.pagarAVencer},
      {"ContasPagarVencendo", &g.pagarVencendo},     {"ContasPagarVencidas", &g.pagarVencidas}};
  for (const auto& [nome, lista] : grupos) {
    auto j = ListaJson(*lista);
    if (!j.ok()) return j.status();
    dados[nome] = *std::move(j);
  }
  tpl::Rendered r = tpl::RenderTemplateString("avisoVencimentoContas.html", kModeloDoAviso,
                                              tpl::Value::Json(std::move(dados)));
  if (!r.status.ok()) return r.status;
  // The explicit move is needed because a member of a local variable is not moved implicitly on
  // return.
  return std::move(r.text);
}

std::string TituloContas(std::string_view palavra, int quantidade) {
  if (quantidade == 1) return absl::StrFormat("1 conta %s", palavra);
  return absl::StrFormat("%d contas %s", quantidade, palavra);
}

// Leaves out a side that is zero: 2 and 3 give "2 a pagar e 3 a receber", 0 and 3 give "3 a
// receber", and two zeros give an empty text.
std::string ResumoContas(int pagar, int receber) {
  std::vector<std::string> partes;
  if (pagar > 0) partes.push_back(absl::StrFormat("%d a pagar", pagar));
  if (receber > 0) partes.push_back(absl::StrFormat("%d a receber", receber));
  return absl::StrJoin(partes, " e ");
}

// Unlike the e-mail, this has two classes: titles due today count together with those still to
// come. One overdue payable, two receivables due today and one payable due tomorrow give "1 conta
// vencida", linking to /contaspagar, and "3 contas a vencer" with the body "1 a pagar e 2 a
// receber", linking to /contasreceber.
std::vector<notification::Input> NotificacoesDoAviso(const std::vector<Contas>& titulos,
                                                     absl::Time agora) {
  const absl::Time inicio = filter::dates::StartOfDay({agora, timezone::BusinessZone()});
  int pagarVencidas = 0, receberVencidas = 0, pagarAVencer = 0, receberAVencer = 0;
  for (const Contas& t : titulos) {
    const bool receber = t.tipo() == kTipoReceber;
    if (Vencimento(t) < inicio) {
      ++(receber ? receberVencidas : pagarVencidas);
    } else {
      ++(receber ? receberAVencer : pagarAVencer);
    }
  }
  auto aviso = [](const char* evento, const char* palavra, int pagar, int receber) {
    notification::Input n;
    n.EventType = evento;
    n.Title = TituloContas(palavra, pagar + receber);
    n.Body = ResumoContas(pagar, receber);
    n.SourceModule = "financeiro.contas";
    n.ActionLabel = "Abrir o financeiro";
    // Ties go to the payables.
    n.ActionUrl = pagar < receber ? "/contasreceber" : "/contaspagar";
    return n;
  };
  std::vector<notification::Input> out;
  // A class with no titles produces no notification, so an empty input returns an empty vector.
  if (pagarVencidas + receberVencidas > 0) {
    out.push_back(aviso("financeiro.conta.vencida", "vencida", pagarVencidas, receberVencidas));
  }
  if (pagarAVencer + receberAVencer > 0) {
    out.push_back(aviso("financeiro.conta.vencendo", "a vencer", pagarAVencer, receberAVencer));
  }
  return out;
}

absl::Status AvisoContasVencendo(const Context& ctx, const DependenciasDoAviso& d) {
  const Context interno = models::SetInternalRequest(ctx.WithoutCancel(), d.tokenInterno);
  // A missing callback counts as an empty list of organisations, which ends the run with OK; only
  // a callback that fails returns an error.
  auto orgs = d.organizacoesAtivas ? d.organizacoesAtivas(interno)
                                   : absl::StatusOr<std::vector<std::string>>(absl::in_place);
  if (!orgs.ok()) {
    log::Info(
        absl::StrFormat("Operação de AVISO DE VENCIMENTO DE CONTAS interrompida por erros "
                        "ao buscar emrpesas: %s",
                        orgs.status().message()));
    return orgs.status();
  }
  if (orgs->empty()) {
    log::Info(
        "Nao há empresas ativas no momento para inciar o processo de AVISO DE VENCIMENTO DE "
        "CONTAS. Processo foi encerrado");
    return absl::OkStatus();
  }
  log::Info(absl::StrFormat(
      "Encontradas %d orgs para AVISO DE VENCIMENTO DE CONTAS. Iniciando processo de aviso...",
      orgs->size()));
  // An error here means missing services, a failed configuration lookup or a failed title query;
  // e-mail failures are logged per organisation and do not reach this point.
  if (auto st = ProcessaOrgsAvisoDeContas(ctx, d, *orgs); !st.ok()) {
    log::Error(
        absl::StrFormat("Erro ao processar AVISO DE VENCIMENTO DE CONTAS: %s", st.message()));
    return st;
  }
  return absl::OkStatus();
}

}  // namespace dv::contas
