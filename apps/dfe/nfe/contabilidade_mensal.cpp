/*
 * Sends each chosen company's files of one month to its accountant and then mails each reseller a
 * report of the outcomes. The run lists the organisations twice, once for the resellers and once
 * for the active companies, fixes the month, and turns each company into at most one row. Rows are
 * grouped by reseller id, and each group becomes an HTML page attached to an e-mail. Problems with
 * one company or one report are logged and the loop goes on; only missing dependencies or a failed
 * listing end the run with an error. The month limits and the printed dates share one time zone,
 * so they agree with each other.
 */
#include "apps/dfe/nfe/contabilidade_mensal.h"

#include <map>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/nfe/envio_xml.h"
#include "base/log.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::nfe {

namespace {

// The machine's own zone is the fallback when the zone database cannot supply São Paulo, so
// callers always get a usable zone.
absl::TimeZone FusoDaContabilidade() {
  absl::TimeZone tz;
  if (absl::LoadTimeZone("America/Sao_Paulo", &tz)) return tz;
  return absl::LocalTimeZone();
}

std::string DiaContabil(absl::Time t) {
  return absl::FormatTime("%d/%m/%Y", t, FusoDaContabilidade());
}
std::string DiaHoraContabil(absl::Time t) {
  return absl::FormatTime("%d/%m/%Y %H:%M:%S", t, FusoDaContabilidade());
}

// The request is taken by value because the limit is written into it. The call runs on a
// background context marked with the internal token, not on behalf of one company.
absl::StatusOr<std::vector<::org::Org>> OrgsDaContabilidade(const DependenciasDaContabilidade& d,
                                                            ::org::ListOrgRequest req) {
  req.mutable_filter()->set_limit(kMaximoDeOrganizacoesDaContabilidade);
  return d.organizacoes(models::SetInternalRequest(Background(), d.tokenInterno), req);
}

// Both the page and the e-mail body add up their totals through this sum, which keeps the two
// figures equal.
int32_t DocumentosDaLinha(const LinhaDaContabilidade& l) {
  return l.qtdeNfe + l.qtdeNfce + l.qtdeNfeEntrada + l.qtdeInutilizacao + l.qtdeNfse;
}

// The result is ready to go into HTML: the error text is escaped here, so the caller must not
// escape it again. A failure leaves the switch and reaches the return below it.
std::string SituacaoDaLinha(const LinhaDaContabilidade& l) {
  switch (l.status) {
    case StatusEnvio::kEnviado:
      return "Enviado com sucesso";
    case StatusEnvio::kSemArquivos:
      return "Sem arquivos para enviar";
    case StatusEnvio::kFalha:
      break;
  }
  return "Erro: " + EscapaHtml(l.erro);
}

// One company's send of the month, as its row.
std::optional<LinhaDaContabilidade> EnviaMesDaEmpresa(
    const DependenciasDaContabilidade& d, const ::org::Org& org,
    const std::map<std::string, ::org::Org>& revendas, const MesDeCompetencia& mes,
    const log::Fields& campos) {
  // The company's own context: its notes and its sending account.
  const Context ctx = models::SetOrgInContext(Background(), &org);
  // Every nullopt from here on keeps the company out of the report altogether, whereas a delivery
  // that was tried and failed still gives a row. campos must hold the run's log id as its first
  // entry, since the error logs pick campos[0].
  auto cfg = d.config(ctx);
  if (!cfg.ok()) {
    log::Error("Erro ao buscar configuração da org",
               {campos[0], {"org", org.id()}, log::Err(cfg.status())});
    return std::nullopt;
  }
  // A configuration that comes back without an id counts as not found, even though the call itself
  // succeeded.
  if (cfg->id().empty()) {
    log::Error("Configuração da org não encontrada", {campos[0], {"org", org.id()}});
    return std::nullopt;
  }
  const ::config::Contador& contador = cfg->dfe().contador();
  if (contador.email().empty()) {
    log::Info(absl::StrFormat("Org %s nao tem email de contador cadastrado.", org.id()), campos);
    return std::nullopt;
  }
  // The opt-out counts only while the accountant's follow-up is active; with any other situation
  // the flag is ignored and the files are sent.
  if (contador.acompanhamento().situacao() == ::config::CONTADOR_ACOMPANHAMENTO_SITUACAO_ATIVO &&
      contador.acompanhamento().nao_enviar_xml_mensal()) {
    log::Info(absl::StrFormat("Org %s: o contador dispensou o envio mensal dos XMLs.", org.id()),
              campos);
    return std::nullopt;
  }
  LinhaDaContabilidade l;
  l.orgNamespace = org.id();
  l.orgName = org.name();
  l.cpfCnpj = org.cpfcnpj();
  l.revendaNamespace = org.revenda_id();
  // A reseller id with no match in the map leaves the name empty; the row keeps the id.
  if (auto it = revendas.find(org.revenda_id()); it != revendas.end())
    l.revendaName = it->second.name();
  // The same address goes into the row and into the request, so the report shows where the files
  // were addressed.
  l.emailContador = EmailArquivosContador(&contador);
  // Taken before the delivery starts, so it marks the beginning of the send and is filled in for
  // failed rows too.
  l.dataHoraEnvio = DiaHoraContabil(d.agora());
  ::nfe::EnviaXmlsPeriodoRequest req;
  req.set_email(l.emailContador);
  *req.mutable_datainicial() = types::ToTimestamp(mes.inicio);
  *req.mutable_datafinal() = types::ToTimestamp(mes.fim);
  auto r = EnviaXmlsPeriodo(ctx, d.periodo, req);
  // On success only the counts are copied, because a new row already starts with the status
  // kEnviado.
  if (r.ok()) {
    l.qtdeNfe = r->qtdenfe();
    l.qtdeNfce = r->qtdenfce();
    l.qtdeNfeEntrada = r->qtdenfeentrada();
    l.qtdeInutilizacao = r->qtdeinutilizacao();
    l.qtdeNfse = r->qtdenfse();
  } else {
    l.erro = std::string(r.status().message());
    // A month without files arrives as an error and is told apart only by this text inside the
    // message. If the wording stopped matching the constant, such companies would be reported as
    // failures and would raise the page's warning.
    if (l.erro.find(kSemArquivosNoPeriodo) != std::string::npos) {
      l.status = StatusEnvio::kSemArquivos;
      log::Info(absl::StrFormat("Org %s: %s", org.id(), l.erro), campos);
    } else {
      l.status = StatusEnvio::kFalha;
      log::Error("falha ao enviar os XMLs do mês ao contador",
                 {campos[0], {"org", org.id()}, log::Err(r.status())});
    }
  }
  // Reached after a failed delivery as well, so this entry marks the end of the company's turn and
  // not its success.
  log::Info(absl::StrFormat("Org %s finalizou o envio de xmls.", org.id()), campos);
  return l;
}

}  // namespace

MesDeCompetencia MesAnterior(absl::Time agora) {
  const absl::TimeZone tz = FusoDaContabilidade();
  // The calculation uses São Paulo's calendar date, which near midnight can differ from the UTC
  // one.
  const absl::CivilSecond c = absl::ToCivilSecond(agora, tz);
  // Month minus one, same day: an overflowing day rolls into the next month.
  const absl::CivilDay dia(c.year(), c.month() - 1, c.day());
  // CivilDay normalises month zero: 15 January 2025 becomes 15 December 2024, and the month is cut
  // from that, giving 1 December 00:00:00 to 31 December 23:59:59.
  const absl::CivilMonth mes(dia);
  const absl::Time inicio = absl::FromCivil(absl::CivilSecond(mes), tz);
  // Going back one second from the start of the following month gives the right end for months of
  // any length, leap years included.
  const absl::Time fim = absl::FromCivil(absl::CivilSecond(mes + 1), tz) - absl::Seconds(1);
  return {inicio, fim};
}

// The rows are built first because the total and the failure warning come out of the same loop.
// The page has 11 columns, or 13 when consolidado adds the reseller's name and id; the header and
// the rows test the same flag and must change together.
std::string HtmlDoRelatorioXmlsContabilidade(const std::vector<LinhaDaContabilidade>& linhas,
                                             bool consolidado, absl::Time geradoEm,
                                             absl::Time inicio, absl::Time fim) {
  int64_t totalDocs = 0;
  bool temErros = false;
  std::string corpo;
  for (const auto& l : linhas) {
    totalDocs += DocumentosDaLinha(l);
    // Only real failures raise the warning; a company without files does not.
    temErros = temErros || l.status == StatusEnvio::kFalha;
    absl::StrAppend(&corpo, "<tr><td>", EscapaHtml(l.orgName), "</td><td>", EscapaHtml(l.cpfCnpj),
                    "</td><td>", EscapaHtml(l.orgNamespace), "</td>");
    if (consolidado) {
      absl::StrAppend(&corpo, "<td>", EscapaHtml(l.revendaName), "</td><td>",
                      EscapaHtml(l.revendaNamespace), "</td>");
    }
    absl::StrAppend(&corpo, "<td>", EscapaHtml(l.emailContador), "</td><td>",
                    EscapaHtml(l.dataHoraEnvio), "</td><td>", l.qtdeNfe, "</td><td>", l.qtdeNfce,
                    "</td><td>", l.qtdeNfeEntrada, "</td><td>", l.qtdeInutilizacao, "</td><td>",
                    l.qtdeNfse, "</td><td>", SituacaoDaLinha(l), "</td></tr>");
  }
  std::string cabecalho = "<tr><th>Organização</th><th>CNPJ/CPF</th><th>Org Namespace</th>";
  if (consolidado) absl::StrAppend(&cabecalho, "<th>Revenda</th><th>Revenda Namespace</th>");
  absl::StrAppend(&cabecalho,
                  "<th>Email Contador</th><th>Data/Hora Envio</th><th>NFe</th><th>NFCe</th>"
                  "<th>NFe Entrada</th><th>Inutilizações</th><th>NFSe</th><th>Status</th></tr>");
  return absl::StrCat(
      "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Relatório de XMLs "
      "Enviados para Contabilidade</title><style>body{font-family:Arial,sans-serif;margin:24px}"
      "table{border-collapse:collapse;width:100%}th,td{border:1px solid #ccc;padding:4px 8px;"
      "font-size:12px;text-align:left}th{background:#f3f4f6}.aviso{color:#b91c1c}</style></head>"
      "<body><h1>Relatório de XMLs Enviados para Contabilidade</h1><p>Gerado em ",
      DiaHoraContabil(geradoEm), "</p><p>Período: ", DiaContabil(inicio), " a ", DiaContabil(fim),
      "</p>", consolidado ? "<p><b>Relatório consolidado de todas as organizações</b></p>" : "",
      "<table><thead>", cabecalho, "</thead><tbody>", corpo,
      "</tbody></table><p>Total de organizações: ", linhas.size(),
      "</p><p>Total de documentos: ", totalDocs, "</p>",
      temErros ? "<p class=\"aviso\">Alguns envios falharam: veja os detalhes na coluna Status.</p>"
               : "",
      "<p>Relatório gerado automaticamente.</p></body></html>");
}

absl::Status GerarRelatorioXmlsContabilidade(const DependenciasDaContabilidade& d,
                                             const ::org::Org* revenda,
                                             const std::vector<LinhaDaContabilidade>& linhas,
                                             absl::Time inicio, absl::Time fim) {
  // The null check has to come first, since the next line already reads the reseller.
  if (revenda == nullptr) return grpcutil::ErrorNotFound(kRevendaNaoPassada);
  // The report is consolidated when the reseller's own parent is the shared tenant. Without the
  // test for an empty setting, a reseller with no parent would match it, empty against empty.
  const bool consolidado = !d.sharedTenantId.empty() && revenda->revenda_id() == d.sharedTenantId;
  const std::string html =
      HtmlDoRelatorioXmlsContabilidade(linhas, consolidado, d.agora(), inicio, fim);
  int64_t totalDocs = 0;
  for (const auto& l : linhas) totalDocs += DocumentosDaLinha(l);
  // The monthly run always passes a reseller with an id, so the substitute name, CNPJ and file
  // name serve only other callers.
  const bool temId = !revenda->id().empty();
  const std::string nome = temId ? revenda->name() : d.nomeDaAplicacao;
  const std::string cnpj = temId ? revenda->cpfcnpj() : "00000000000000";
  ::apps::message::SendMailRequest mail;
  mail.add_to(revenda->email());
  mail.add_to_name(nome);
  mail.set_integration_id("native_email");
  mail.set_subject(
      absl::StrFormat("Relatório de XMLs enviados para contabilidade - Período: %s a %s",
                      DiaContabil(inicio), DiaContabil(fim)));
  // The body is HTML, so the name and the CNPJ are escaped.
  mail.set_content(absl::StrCat(
      "<p>Olá,</p><p>",
      absl::StrFormat("Segue em anexo o relatório de XMLs enviados para contabilidade no período "
                      "de <b>%s</b> a <b>%s</b>.",
                      DiaContabil(inicio), DiaContabil(fim)),
      "</p><p>", absl::StrFormat("Total de organizações: <b>%d</b>", linhas.size()), "</p><p>",
      absl::StrFormat("Total de documentos: <b>%d</b>", totalDocs), "</p><p>",
      absl::StrFormat("Empresa: <b>%s</b> - CNPJ: <b>%s</b>", EscapaHtml(nome), EscapaHtml(cnpj)),
      "</p><p>", absl::StrFormat("Atenciosamente,<br>%s", EscapaHtml(nome)), "</p>"));
  auto* anexo = mail.add_attachments();
  // For a reseller with id r1 and February 2025 the name is
  // relatorio_xmls_contabilidade_r1_2025-02-01_2025-02-28.html.
  anexo->set_name(absl::StrFormat("relatorio_xmls_contabilidade_%s_%s_%s.html",
                                  temId ? revenda->id() : "unknown-org",
                                  absl::FormatTime("%Y-%m-%d", inicio, FusoDaContabilidade()),
                                  absl::FormatTime("%Y-%m-%d", fim, FusoDaContabilidade())));
  anexo->set_format("text/html");
  anexo->set_size(static_cast<int64_t>(html.size()));
  anexo->set_data(html);
  // The mail goes out as an internal request with the reseller set as the organisation.
  const Context ctx = models::SetInternalRequest(
      models::AddCtxValue(Background(), "org", revenda->id()), d.tokenInterno);
  // An unset mail client is turned into an error status, so it takes the same logged path as a
  // failed send.
  const absl::Status st =
      d.email ? d.email(ctx, mail) : grpcutil::ErrorFailedPrecondition(kSemMensagensParaRevendas);
  if (!st.ok()) {
    log::Error("Erro ao enviar email com relatório de contabilidade",
               {{"revenda", revenda->id()}, log::Err(st)});
    return absl::OkStatus();
  }
  if (consolidado)
    log::Info("Email com relatório consolidado enviado com sucesso para Tavimore");
  else
    log::Info(absl::StrFormat("Email com relatório enviado com sucesso para revenda %s", nome));
  return absl::OkStatus();
}

absl::Status EnviaXmlsContabilidadeTodasEmpresas(const DependenciasDaContabilidade& d) {
  if (!d.organizacoes || !d.config)
    return grpcutil::ErrorFailedPrecondition(kSemOrganizacoesNesteServidor);
  // One id is shared by the whole run; the helpers reuse this first field to tie their log lines
  // together.
  const log::Fields campos = {{"logid", str::Uuid()}};
  log::Info("Iniciando envio de XMLs para contabilidade", campos);
  // This listing has no status filter, so a reseller that is not active itself still gets the
  // report of its companies.
  auto todas = OrgsDaContabilidade(d, {});
  if (!todas.ok()) return todas.status();
  std::map<std::string, ::org::Org> revendas;
  // Organisations with revendaat set are the resellers; emplace keeps the first one if an id comes
  // twice.
  for (const auto& o : *todas)
    if (o.has_revendaat()) revendas.emplace(o.id(), o);
  // Without a reseller nothing is sent.
  if (revendas.empty()) return absl::OkStatus();
  ::org::ListOrgRequest ativas;
  ativas.set_status(::org::STATUS_ACTIVE);
  auto empresas = OrgsDaContabilidade(d, ativas);
  if (!empresas.ok()) return empresas.status();
  // These pointers look into empresas, which must stay alive and unchanged until the sending loop
  // ends.
  std::vector<const ::org::Org*> escolhidas;
  // The status is tested again here, so only active companies are sent whatever the listing
  // returns.
  for (const auto& o : *empresas)
    if (o.status() == ::org::STATUS_ACTIVE) escolhidas.push_back(&o);
  if (escolhidas.empty()) return absl::OkStatus();
  log::Info(absl::StrFormat("Encontrada %d orgs para envio para contabilidade", escolhidas.size()),
            campos);
  // Computed once, before the sends, so that every company and report covers the same period even
  // if the run crosses into a new month.
  const MesDeCompetencia mes = MesAnterior(d.agora());
  std::map<std::string, std::vector<LinhaDaContabilidade>> porRevenda;
  for (const ::org::Org* org : escolhidas) {
    auto linha = EnviaMesDaEmpresa(d, *org, revendas, mes, campos);
    // A company without a reseller has its files sent all the same; only its row is dropped.
    if (linha && !org->revenda_id().empty())
      porRevenda[org->revenda_id()].push_back(*std::move(linha));
  }
  for (const auto& [id, linhas] : porRevenda) {
    auto it = revendas.find(id);
    // A company may point to an organisation that is not a reseller; its rows then have nobody to
    // receive them.
    if (it == revendas.end()) continue;
    if (auto st = GerarRelatorioXmlsContabilidade(d, &it->second, linhas, mes.inicio, mes.fim);
        !st.ok()) {
      log::Error(absl::StrFormat("Erro ao gerar relatório para revenda %s", id),
                 {campos[0], log::Err(st)});
    }
  }
  return absl::OkStatus();
}

}  // namespace dv::nfe
