/*
 * Two reports and one correction are run over the organisations that the listing returns. The
 * report runs check their dependencies and read and group the list on the caller's flow, then hand
 * the groups to `d.fundo`, where each company is visited under a context of its own and its
 * findings are gathered per reseller. A reseller with findings gets one mail, whose sender first
 * checks the configured address, then finds the reseller's record, renders the PDF and falls back
 * to an HTML body. Once the background part has started, failures reach the log only. The
 * correction run shares the listing and the contexts but stays on the caller's flow.
 */
#include "apps/dfe/nfe/revendas.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "absl/time/clock.h"
#include "apps/dfe/nfe/envio_xml.h"
#include "apps/dfe/nfe/service.h"
#include "base/log.h"
#include "filter/builders.h"
#include "google/protobuf/util/json_util.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "validation/checks.h"

namespace dv::nfe {

using ::nfe::Nfe;

namespace {

// Used both as a constant format for StrFormat and as plain text whose "%s" ConfigDaRevenda
// replaces, so it must keep exactly one "%s", standing for the organisation id.
constexpr char kErroConfigSaltos[] =
    "Erro ao obter a config da org %s ao corrigir saltos de numeração. Operação encerrada.";

// A record as the report generator reads it (field names as in the API).
nlohmann::json JsonDoRelatorio(const google::protobuf::Message& m) {
  // The default protobuf JSON mapping leaves out unset and zero fields and writes 64-bit integers
  // as strings, so a report layout has to cope with absent keys.
  std::string texto;
  if (!google::protobuf::util::MessageToJsonString(m, &texto).ok()) return nlohmann::json::object();
  // Exceptions are switched off here: text that does not parse gives a discarded value instead of
  // throwing.
  return nlohmann::json::parse(texto, nullptr, false);
}

// The reseller as the report shows it: its members stay out.
nlohmann::json RevendaNoRelatorio(::org::Org org) {
  // `org` is a copy, so clearing the members leaves the caller's record as it was.
  org.clear_users();
  return JsonDoRelatorio(org);
}

// The organisation list for every organisation.
absl::StatusOr<std::vector<::org::Org>> OrganizacoesDeTodas(const DependenciasDasRevendas& d,
                                                            ::org::ListOrgRequest req) {
  // Calling an empty std::function would throw, so an unset listing is answered as a status.
  if (!d.organizacoes) return grpcutil::ErrorFailedPrecondition(kSemOrganizacoesNesteServidor);
  // Starts from Background() rather than the caller's context, because the list spans
  // organisations and must not be tied to the one the call came from.
  return d.organizacoes(models::SetInternalRequest(Background(), d.tokenInterno), req);
}

// The reseller's own organisation record.
absl::StatusOr<::org::Org> RevendaListada(const Context& ctx, const DependenciasDasRevendas& d,
                                          const std::string& revendaId) {
  if (!d.organizacoes) return grpcutil::ErrorFailedPrecondition(kSemOrganizacoesNesteServidor);
  ::org::ListOrgRequest req;
  // The request asks for one id and one record, yet the loop below still compares ids: a listing
  // that ignores the id filter ends in the right record or in "not found", not in another
  // company's data.
  req.add_ids(revendaId);
  req.mutable_filter()->set_limit(1);
  auto lidas = d.organizacoes(ctx, req);
  if (!lidas.ok()) return lidas.status();
  for (auto& o : *lidas)
    if (o.id() == revendaId) return std::move(o);
  return grpcutil::ErrorNotFound(kRevendaNaoEncontrada);
}

// The reseller's configuration and its e-mail, checked before the report
// is made.
absl::StatusOr<::config::Config> ConfigDaRevenda(const Context& ctx,
                                                 const DependenciasDasRevendas& d,
                                                 const std::string& revendaId,
                                                 const char* mensagemDeErro) {
  // The mailer is checked here although it is used only at the end, so that no PDF is rendered for
  // a mail that could not leave.
  if (!d.config || !d.email) return grpcutil::ErrorFailedPrecondition(kSemMensagensParaRevendas);
  auto cfg = d.config(ctx);
  if (!cfg.ok()) {
    // The message arrives as a runtime pointer, which StrFormat would not accept as a checked
    // format, hence the plain replacement of "%s".
    log::Error(absl::StrReplaceAll(mensagemDeErro, {{"%s", revendaId}}), {log::Err(cfg.status())});
    return cfg.status();
  }
  // An empty address fails this check too, so a reseller without an e-mail gets the same answer as
  // one with a malformed e-mail.
  if (!validation::IsEmailFormat(cfg->email()))
    return grpcutil::ErrorInvalidArgument(kEmailDaRevendaInvalido);
  return cfg;
}

// The report's PDF, or nothing when the generator cannot render it (the
// e-mail then carries the report in its body).
std::optional<std::string> PdfDoRelatorio(const Context& ctx, const DependenciasDasRevendas& d,
                                          const std::string& relatorio,
                                          const nlohmann::json& dados) {
  // Neither an unset generator nor a failing one is an error for the caller: both return nullopt,
  // and the sender then chooses the body that contains the findings.
  if (!d.relatorioPdf) {
    log::Warn("gerador de relatórios não configurado: relatório enviado sem o PDF",
              {{"relatorio", relatorio}});
    return std::nullopt;
  }
  auto pdf = d.relatorioPdf(ctx, relatorio, dados.dump());
  if (!pdf.ok()) {
    log::Error(
        absl::StrFormat("Erro ao converter relatorio para PDF. ERRO: %s", pdf.status().message()),
        {{"relatorio", relatorio}});
    return std::nullopt;
  }
  return *std::move(pdf);
}

::apps::message::SendMailRequest EmailDaRevenda(const std::string& para, std::string assunto,
                                                std::string conteudo,
                                                std::optional<std::string> pdf,
                                                const std::string& arquivo) {
  ::apps::message::SendMailRequest mail;
  // The address doubles as the recipient's display name.
  mail.add_to(para);
  mail.add_to_name(para);
  mail.set_subject(std::move(assunto));
  mail.set_content(std::move(conteudo));
  if (pdf) {
    auto* a = mail.add_attachments();
    a->set_name(arquivo);
    a->set_format("application/pdf");
    // The size has to be read before the next line moves the bytes out of `pdf`.
    a->set_size(static_cast<int64_t>(pdf->size()));
    a->set_data(*std::move(pdf));
  }
  return mail;
}

// The groups of the organisations with status active only or all of them.
absl::StatusOr<std::vector<std::pair<std::string, std::vector<::org::Org>>>> GruposDasRevendas(
    const DependenciasDasRevendas& d, bool soAtivas) {
  ::org::ListOrgRequest req;
  // With `soAtivas` false the status stays unset in the request, which asks for organisations of
  // whatever status.
  if (soAtivas) req.set_status(::org::STATUS_ACTIVE);
  req.mutable_filter()->set_limit(kMaximoDeOrganizacoesDasRevendas);
  auto orgs = OrganizacoesDeTodas(d, req);
  if (!orgs.ok()) return orgs.status();
  std::vector<::org::Org> escolhidas;
  // The status is tested again on the result, so an inactive company stays out even when the
  // listing does not apply the status filter.
  for (auto& o : *orgs)
    if (!soAtivas || o.status() == ::org::STATUS_ACTIVE) escolhidas.push_back(std::move(o));
  return AgrupaPorRevenda(escolhidas);
}

// The company's configuration for the gap runs; none (logged) when it
// cannot be read or has no record.
std::optional<::config::Config> ConfigDaEmpresaNosSaltos(const Context& ctx,
                                                         const DependenciasDasRevendas& d,
                                                         const std::string& org) {
  // `d.config` is called unchecked; the runs that lead here refuse to start without it.
  auto cfg = d.config(ctx);
  if (!cfg.ok()) {
    log::Error(absl::StrFormat(kErroConfigSaltos, org), {log::Err(cfg.status())});
    return std::nullopt;
  }
  // A read can succeed without finding a record; the empty id tells that case apart, and the
  // company is skipped like one whose read failed.
  if (cfg->id().empty()) {
    log::Error(
        absl::StrFormat("Não foi possivel obter a config da org %s ao corrigir saltos de "
                        "numeração. Operação encerrada.",
                        org));
    return std::nullopt;
  }
  return *std::move(cfg);
}

// Joins the hole texts of one reseller's companies, in list order, into a single report. A company
// that fails at some step is logged and passed over, so the others are still reported.
void SaltosDaRevenda(const DependenciasDasRevendas& d, const std::string& revenda,
                     const std::vector<::org::Org>& orgs) {
  log::Info(absl::StrFormat("Verificando saltos de numeração para revenda %s.", revenda));
  std::string relatorio;
  for (const auto& org : orgs) {
    log::Info(absl::StrFormat("Verificando saltos de numeração para empresa %s.", org.name()));
    const Context ctx = ContextoDaOrganizacao(org.id(), d.tokenInterno);
    auto cfg = ConfigDaEmpresaNosSaltos(ctx, d, org.id());
    if (!cfg) continue;
    // `cfg` is lent by pointer for the duration of the call; the local optional keeps it alive.
    auto r = d.verificacoes->VerificaSaltosNumeracao(ctx, &*cfg, absl::InfinitePast(),
                                                     absl::InfinitePast());
    if (!r.ok()) {
      log::Error(
          absl::StrFormat("Ocorreu um erro ao verificar saltos de numeração para a empresa %s: %s",
                          org.name(), r.status().ToString()));
      continue;
    }
    // An empty text is the checker's way of saying that it found no holes, so the company adds no
    // heading to the report.
    if (r->texto.empty()) {
      log::Info(
          absl::StrFormat("Nenhum salto de numeração encontrado para a empresa %s.", org.name()));
      continue;
    }
    absl::StrAppend(&relatorio, TrechoDaEmpresa(org, r->texto));
  }
  // With no text from the companies there is no mail, and the reseller's configuration and record
  // are not read at all.
  if (relatorio.empty()) {
    log::Info(absl::StrFormat(
        "Nenhum salto de numeração encontrado para as empresas da revenda %s.", revenda));
    return;
  }
  // The mail is a background task of its own. It captures copies of `d` and `revenda` and takes
  // over the text, because this function's references and locals may be gone when it runs.
  d.fundo->Inicia([d, revenda, relatorio = std::move(relatorio)] {
    auto st = EnviaRelatorioSaltosNumeracaoParaRevenda(
        ContextoDaOrganizacao(revenda, d.tokenInterno), d, revenda, relatorio);
    if (!st.ok())
      log::Error("falha ao enviar o relatório de saltos de numeração à revenda",
                 {{"revenda", revenda}, log::Err(st)});
  });
}

// Collects the rejected or inconsistent notes of one reseller's companies. Unlike the gap walk, it
// sends the mail within the same background task.
void InconsistenciasDaRevenda(const DependenciasDasRevendas& d, const std::string& revenda,
                              const std::vector<::org::Org>& orgs) {
  log::Info(absl::StrFormat("Verificando inconsistencias para revenda %s.", revenda));
  // Being a map, it puts the companies in the report in order of their key, not in list order. The
  // id inside the key keeps two companies of the same name apart.
  std::map<std::string, std::vector<Nfe>> empresas;
  for (const auto& org : orgs) {
    log::Info(absl::StrFormat("Verificando inconsistencias para empresa %s.", org.name()));
    const Context ctx = ContextoDaOrganizacao(org.id(), d.tokenInterno);
    auto cfg = d.config(ctx);
    if (!cfg.ok()) {
      log::Error(absl::StrFormat(kErroConfigSaltos, org.id()), {log::Err(cfg.status())});
      continue;
    }
    // A company without NFC-e settings is skipped even if its store holds rejected notes.
    if (!cfg->has_dfe() || !cfg->dfe().has_nfce_config()) {
      log::Error(
          absl::StrFormat("Não foi possivel obter a config da org %s ao verificar "
                          "inconsistencias. Operação encerrada.",
                          org.id()));
      continue;
    }
    // The dereference relies on NotificaRevendasInconsistenciasNfce having refused a null NFC-e
    // instance.
    auto notas = BuscaContingenciasInconsistentesPorEmpresa(ctx, *d.instancias.nfce);
    if (!notas.ok()) {
      log::Error("falha ao listar as NFC-e inconsistentes da empresa",
                 {{"org", org.id()}, log::Err(notas.status())});
      continue;
    }
    if (!notas->empty()) empresas[ChaveDaEmpresa(org)] = *std::move(notas);
  }
  // The sender answers an empty map with an error, so a reseller with nothing to report is left
  // here instead.
  if (empresas.empty()) return;
  // The group of companies without a reseller arrives with an empty id; if no configuration or
  // address is found for it, the failure is logged like any other.
  auto st = EnviaRelatorioInconsistenciaParaRevenda(ContextoDaOrganizacao(revenda, d.tokenInterno),
                                                    d, revenda, empresas);
  if (!st.ok())
    log::Error("falha ao enviar o relatório de inconsistências à revenda",
               {{"revenda", revenda}, log::Err(st)});
}

}  // namespace

// `indice` maps a reseller id to its position in `grupos`. For companies a/r1, b/none, c/r2, d/r1
// the positions become r1=0, ""=1, r2=2, and d finds 0 again, giving r1:{a,d}, "":{b}, r2:{c}.
std::vector<std::pair<std::string, std::vector<::org::Org>>> AgrupaPorRevenda(
    const std::vector<::org::Org>& orgs) {
  std::vector<std::pair<std::string, std::vector<::org::Org>>> grupos;
  std::map<std::string, size_t> indice;
  for (const auto& o : orgs) {
    // The current size is the position the new group will take, so the push_back must follow
    // whenever the insertion happened. Positions are kept rather than pointers because growing
    // `grupos` moves its elements.
    auto [it, nova] = indice.try_emplace(o.revenda_id(), grupos.size());
    if (nova) grupos.push_back({o.revenda_id(), {}});
    grupos[it->second].second.push_back(o);
  }
  return grupos;
}

// The leading newline separates the parts when SaltosDaRevenda appends one after another.
std::string TrechoDaEmpresa(const ::org::Org& org, const std::string& textoDosSaltos) {
  return absl::StrFormat("\nEmpresa: %s (%s)\n\n%s", org.name(), org.cpfcnpj(), textoDosSaltos);
}

std::string ChaveDaEmpresa(const ::org::Org& org) {
  return absl::StrFormat("%s-%s(%s)", org.name(), org.id(), org.cpfcnpj());
}

// Calls such as `d.config` find their organisation in the context, so passing a reseller's id here
// makes the same calls read the reseller's own records.
Context ContextoDaOrganizacao(const std::string& id, const models::TokenInterno& token) {
  Context ctx = models::SetInternalRequest(Background(), token);
  ctx = models::AddCtxValue(ctx, "org", id);
  return models::AddCtxValue(ctx, "tenant", id);
}

absl::StatusOr<std::vector<Nfe>> BuscaContingenciasInconsistentesPorEmpresa(const Context& ctx,
                                                                            const Service& nfce) {
  ::nfe::ListNfeRequest req;
  // The situation is the only condition set; the company comes from `ctx`.
  filter::Builder(req.mutable_filter()).InStrings("situacao", {"REJEITADA", "INCONSISTENTE"});
  auto r = nfce.server().List(ctx, req);
  if (!r.ok()) return r.status();
  return std::vector<Nfe>(r->nfelist().begin(), r->nfelist().end());
}

// An OK answer means that the list was read and the walk was started, not that a mail went out.
absl::Status NotificaRevendasSaltosNumeracao(const DependenciasDasRevendas& d) {
  if (!d.instancias.nfe) {
    log::Error("ServiceNfe não instanciado");
    return grpcutil::ErrorInvalidArgument("ServiceNfe não instanciado");
  }
  if (!d.verificacoes || !d.config)
    return grpcutil::ErrorFailedPrecondition("verificação de saltos não iniciada neste servidor");
  auto grupos = GruposDasRevendas(d, /*soAtivas=*/true);
  if (!grupos.ok()) return grupos.status();
  // The groups are moved into the task and `d` is copied, so the caller may drop its own
  // dependencies at once.
  d.fundo->Inicia([d, grupos = *std::move(grupos)] {
    for (const auto& [revenda, orgs] : grupos) SaltosDaRevenda(d, revenda, orgs);
  });
  return absl::OkStatus();
}

absl::Status NotificaRevendasInconsistenciasNfce(const DependenciasDasRevendas& d) {
  if (!d.instancias.nfce) {
    log::Error("ServiceNfce não instanciado");
    return grpcutil::ErrorInvalidArgument("ServiceNfce não instanciado");
  }
  if (!d.config)
    return grpcutil::ErrorFailedPrecondition(
        "configuração das empresas não iniciada neste servidor");
  // Inactive companies are included: their pending notes are reported as well.
  auto grupos = GruposDasRevendas(d, /*soAtivas=*/false);
  if (!grupos.ok()) return grupos.status();
  d.fundo->Inicia([d, grupos = *std::move(grupos)] {
    for (const auto& [revenda, orgs] : grupos) InconsistenciasDaRevenda(d, revenda, orgs);
  });
  return absl::OkStatus();
}

absl::Status CorrigeSaltosTodasOrgs(const DependenciasDasRevendas& d) {
  const std::string agora = absl::FormatTime(absl::RFC3339_sec, absl::Now(), absl::UTCTimeZone());
  if (!d.instancias.nfce) {
    log::Info(absl::StrFormat(
        "%s - Processo de correção de saltos em notas INICIADO: ServiceNfce não instanciado.",
        agora));
    // A server without the NFC-e service has nothing to correct, so this is a success here, while
    // the two report runs answer an error for their missing instance.
    return absl::OkStatus();
  }
  if (!d.verificacoes || !d.config)
    return grpcutil::ErrorFailedPrecondition("correção de saltos não iniciada neste servidor");
  log::Info(absl::StrFormat(
      "Processo de correção de saltos em notas iniciado para todas as empresas em %s", agora));
  ::org::ListOrgRequest req;
  req.mutable_filter()->set_limit(kMaximoDeOrganizacoesDasRevendas);
  auto orgs = OrganizacoesDeTodas(d, req);
  if (!orgs.ok()) return orgs.status();
  for (const auto& org : *orgs) {
    const Context ctx = ContextoDaOrganizacao(org.id(), d.tokenInterno);
    auto cfg = ConfigDaEmpresaNosSaltos(ctx, d, org.id());
    if (!cfg) continue;
    // A failed correction does not change the returned status: OK says that the list was walked,
    // and the failures are in the log.
    if (auto st = d.verificacoes->CorrigeSaltosNumeracao(ctx, *cfg); !st.ok()) {
      log::Error(absl::StrFormat("Erro ao corrigir saltos de numeração para a empresa %s: %s",
                                 org.id(), st.ToString()));
    }
  }
  return absl::OkStatus();
}

absl::Status EnviaRelatorioSaltosNumeracaoParaRevenda(const Context& ctx,
                                                      const DependenciasDasRevendas& d,
                                                      const std::string& revendaId,
                                                      const std::string& saltos) {
  auto cfg = ConfigDaRevenda(ctx, d, revendaId, kErroConfigSaltos);
  if (!cfg.ok()) return cfg.status();
  auto revenda = RevendaListada(ctx, d, revendaId);
  if (!revenda.ok()) return revenda.status();
  auto pdf = PdfDoRelatorio(ctx, d, "saltosNumeracaoPorEmpresas",
                            {{"org", RevendaNoRelatorio(*revenda)}, {"saltos", saltos}});
  std::string conteudo = absl::StrFormat(
      "Ola %s! Segue em anexo RELATÓRIO com saltos de numeração em DF-e encontradas nos seus "
      "clientes.",
      revendaId);
  // Without a PDF the body is replaced by one that holds the text itself. It is escaped because
  // the body is HTML: "<3-4>" becomes "&lt;3-4&gt;". The <pre> keeps its line breaks.
  if (!pdf) {
    conteudo = absl::StrFormat(
        "Ola %s! Segue abaixo RELATÓRIO com saltos de numeração em DF-e encontradas nos seus "
        "clientes.<pre>%s</pre>",
        revendaId, EscapaHtml(saltos));
  }
  return d.email(
      models::SetInternalRequest(ctx, d.tokenInterno),
      EmailDaRevenda(
          cfg->email(), "RELATÓRIO com saltos de numeracao de NFC-e's encontrados nos clientes.",
          std::move(conteudo), std::move(pdf), absl::StrFormat("%s-dfe-saltos.pdf", revendaId)));
}

absl::Status EnviaRelatorioInconsistenciaParaRevenda(
    const Context& ctx, const DependenciasDasRevendas& d, const std::string& revendaId,
    const std::map<std::string, std::vector<Nfe>>& empresas) {
  auto cfg =
      ConfigDaRevenda(ctx, d, revendaId,
                      "Erro ao obter a config da org %s ao enviar relatorio de inconsistencias. "
                      "Operação encerrada.");
  if (!cfg.ok()) return cfg.status();
  // Checked after the configuration, so a reseller with an invalid address gets the address error
  // even when the map is empty.
  if (empresas.empty()) return grpcutil::ErrorInvalidArgument(kSemNotasInconsistentes);
  auto revenda = RevendaListada(ctx, d, revendaId);
  if (!revenda.ok()) return revenda.status();
  nlohmann::json lista = nlohmann::json::array();
  size_t total = 0;
  std::string resumo;
  for (const auto& [empresa, notas] : empresas) {
    nlohmann::json nfces = nlohmann::json::array();
    // Each note is copied so that its XML documents can be dropped from the report data without
    // touching the caller's map.
    for (Nfe n : notas) {
      n.clear_xml_autorizacao();
      n.clear_xml_cancelamento();
      n.clear_xml_cancelamento_evento();
      nfces.push_back(JsonDoRelatorio(n));
    }
    total += notas.size();
    lista.push_back({{"nome", empresa}, {"nfces", std::move(nfces)}});
    // The list for the body is built in any case, since only the PDF step below tells whether it
    // is needed. "EMPRESA <a>" with one note gives "<li>EMPRESA &lt;a&gt;: 1 NFC-e</li>".
    absl::StrAppend(&resumo, "<li>", EscapaHtml(empresa), ": ", notas.size(), " NFC-e</li>");
  }
  auto pdf = PdfDoRelatorio(ctx, d, "nfceInconsistencias",
                            {{"org", RevendaNoRelatorio(*revenda)},
                             {"totalRegistros", total},
                             {"empresas", std::move(lista)}});
  std::string conteudo = absl::StrFormat(
      "Ola %s! Segue em anexo RELATÓRIO com inconsistencias de NFC-e's encontradas nos seus "
      "clientes.",
      EscapaHtml(revenda->name()));
  if (!pdf) {
    conteudo = absl::StrFormat(
        "Ola %s! Segue abaixo RELATÓRIO com inconsistencias de NFC-e's encontradas nos seus "
        "clientes.<ul>%s</ul>",
        EscapaHtml(revenda->name()), resumo);
  }
  // Added after the body has been chosen, so both variants end with the same footer.
  conteudo = absl::StrFormat("%s<br><br><br> Email enviado pelo sistema Orvantel", conteudo);
  auto st =
      d.email(models::SetInternalRequest(ctx, d.tokenInterno),
              EmailDaRevenda(cfg->email(), "RELATÓRIO com inconsistencias de NFC-e's encontradas.",
                             std::move(conteudo), std::move(pdf),
                             absl::StrFormat("%s-inconsistencias.pdf", revendaId)));
  // A mailer failure is turned into an internal error that keeps only its message; the gap mail
  // returns the mailer's status unchanged.
  if (!st.ok())
    return grpcutil::ErrorInternal(
        absl::StrFormat("Erro ao enviar email de inconsistencias: %s", st.message()));
  return absl::OkStatus();
}

}  // namespace dv::nfe
