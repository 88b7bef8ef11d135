// The runs over every organisation that report to the resellers: the
// numbering holes of each client company (NF-e and NFC-e) and its rejected
// or inconsistent NFC-e, grouped by reseller and e-mailed to each reseller
// as a PDF of the report generator. The organisation list is read on the
// caller's flow; the companies are walked in the background. Cloud only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/nfe/saltos.h"
#include "apps/message/message.pb.h"
#include "apps/org/org.pb.h"
#include "base/context.h"
#include "base/tarefas.h"
#include "models/token_interno.h"

namespace dv::nfe {

inline constexpr int kMaximoDeOrganizacoesDasRevendas = 10000;
inline constexpr std::string_view kEmailDaRevendaInvalido =
    "E-mail no cadastro da revenda não é válido ou não está preenchido.";
inline constexpr std::string_view kRevendaNaoEncontrada = "Revenda não encontrada.";
inline constexpr std::string_view kSemNotasInconsistentes =
    "Notas nao foram passadas como parametro.";
inline constexpr std::string_view kSemOrganizacoesNesteServidor =
    "lista de organizações não disponível neste servidor";
inline constexpr std::string_view kSemMensagensParaRevendas =
    "o serviço de mensagens não está disponível para os relatórios das revendas";

// The organisations of the request, read for every organisation (the
// process's own listing); the request's filter limit bounds them.
using ListaDeOrganizacoes = std::function<absl::StatusOr<std::vector<::org::Org>>(
    const Context&, const ::org::ListOrgRequest&)>;
// A report of the report generator as PDF bytes (report name, JSON data).
using RelatorioEmPdf = std::function<absl::StatusOr<std::string>(
    const Context&, const std::string& relatorio, const std::string& dados)>;

struct DependenciasDasRevendas {
  InstanciasDeNotas instancias;
  // The gap check of one company; null: the gap run answers code 9.
  std::shared_ptr<const Verificacoes> verificacoes;
  // Unset: both runs answer 400 code 9 before anything is read.
  ListaDeOrganizacoes organizacoes;
  // The company configuration of the context's organisation.
  std::function<absl::StatusOr<::config::Config>(const Context&)> config;
  // Unset: the reseller e-mails answer code 9 (logged by the runs).
  std::function<absl::Status(const Context&, const ::apps::message::SendMailRequest&)> email;
  // Unset or failing: the e-mail goes without the PDF, the report in its
  // body.
  RelatorioEmPdf relatorioPdf;
  // The platform's own organisation ("apps.app.tavimore_id"), in whose name
  // the organisations are listed.
  std::string tenantDoFabricante;
  models::TokenInterno tokenInterno;
  std::shared_ptr<TarefasEmFundo> fundo = std::make_shared<TarefasEmFundo>();
};

// The organisations grouped by reseller id (none: the group of the empty
// id), the groups in order of first appearance and the list's order kept
// inside each.
std::vector<std::pair<std::string, std::vector<::org::Org>>> AgrupaPorRevenda(
    const std::vector<::org::Org>& orgs);

// One company's part of the reseller's gap report.
std::string TrechoDaEmpresa(const ::org::Org& org, const std::string& textoDosSaltos);

// The key of a company in the inconsistency report: "name-id(cnpj)".
std::string ChaveDaEmpresa(const ::org::Org& org);

// The context of one organisation's work: fresh (not cancelled with the
// caller), the organisation under "org" and "tenant" as values and outgoing
// metadata, the internal mark.
Context ContextoDaOrganizacao(const std::string& id, const models::TokenInterno& token);

// The company's NFC-e in "REJEITADA" or "INCONSISTENTE" (the note list's
// default page).
absl::StatusOr<std::vector<::nfe::Nfe>> BuscaContingenciasInconsistentesPorEmpresa(
    const Context& ctx, const Service& nfce);

// The gap report to every reseller: the active organisations listed now,
// the companies checked and each reseller's e-mail sent in the background.
absl::Status NotificaRevendasSaltosNumeracao(const DependenciasDasRevendas& d);
// The inconsistency report to every reseller, likewise.
absl::Status NotificaRevendasInconsistenciasNfce(const DependenciasDasRevendas& d);

// The NFC-e holes of every organisation corrected, one company after the
// other on the caller's flow (the checker's correction with its steps to
// the authority); one company's failure is logged and the next follows.
absl::Status CorrigeSaltosTodasOrgs(const DependenciasDasRevendas& d);

// The e-mails to one reseller (ctx: the reseller's), the PDF of
// "saltosNumeracaoPorEmpresas" / "nfceInconsistencias" attached.
absl::Status EnviaRelatorioSaltosNumeracaoParaRevenda(const Context& ctx,
                                                      const DependenciasDasRevendas& d,
                                                      const std::string& revendaId,
                                                      const std::string& saltos);
absl::Status EnviaRelatorioInconsistenciaParaRevenda(
    const Context& ctx, const DependenciasDasRevendas& d, const std::string& revendaId,
    const std::map<std::string, std::vector<::nfe::Nfe>>& empresas);

}  // namespace dv::nfe
