// The period's files for the accountant: every authorised, cancelled,
// accepted or denied note of the three note services, the period's
// authorised number voidings and, where the deployment has an NFS-e service,
// its service invoices, zipped and e-mailed to one address in the
// background; a whole month sent to the company's accountant is recorded
// (`EnvioContabil`, one per month). Also the accountant's copy of each
// authorised NF-e. Cloud only: the terminal answers 400 code 9 kSoNaNuvem.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/inutilizacao/inutilizacao.pb.h"
#include "apps/dfe/nfe/envio_xml.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/nfse/nfse.pb.h"
#include "apps/message/message.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "filter/filter.pb.h"
#include "models/token_interno.h"

namespace dv::nfe {

inline constexpr std::string_view kSemArquivosNoPeriodo =
    "Não há arquivos a serem enviados no período escolhido.";
inline constexpr std::string_view kSemMensagensParaPeriodo =
    "o serviço de mensagens não está disponível para o envio dos XMLs do período";
inline constexpr std::string_view kColecaoEnvioContabil = "dfe_envio_contabil";

using ListaDeNotas =
    std::function<absl::StatusOr<std::vector<::nfe::Nfe>>(const Context&, const ::Filter&)>;
using ListaDeInutilizacoes =
    std::function<absl::StatusOr<std::vector<::inutilizacao::Inutilizacao>>(const Context&,
                                                                            const ::Filter&)>;

// The notes of a note store as the period lists them.
ListaDeNotas NotasDoStore(std::shared_ptr<dao::Crud> store);

// The service invoices of a listing request (the NFS-e service's List).
using ListaDeNfse = std::function<absl::StatusOr<std::vector<::nfse::Nfse>>(
    const Context&, const ::nfse::ListNfseRequest&)>;

struct DependenciasDoPeriodo {
  // The NF-e, NFC-e and incoming notes; an unset one has none.
  ListaDeNotas nfe, nfce, entradas;
  // The number voidings; unset (no voiding server in this deployment): none.
  ListaDeInutilizacoes inutilizacoes;
  // The period's authorised and cancelled service invoices; unset (no NFS-e
  // service in this deployment): none. A failing list is logged and the
  // delivery goes on without them.
  ListaDeNfse nfse;
  std::function<absl::StatusOr<::config::Config>(const Context&)> config;
  // Unset: every period delivery answers 400 code 9 before anything is read.
  std::function<absl::Status(const Context&, const ::apps::message::SendMailRequest&)> email;
  // A fiscal report of the notes as a PDF (report name, JSON data); unset or
  // failing: the report is left out of the e-mail.
  std::function<absl::StatusOr<std::string>(const Context&, const std::string& relatorio,
                                            const std::string& dados)>
      relatorioPdf;
  // The months delivered to the accountant; null: not recorded.
  std::shared_ptr<dao::Crud> envios;
  std::string nomeDaAplicacao;  // "applicationName"
  models::TokenInterno tokenInterno;
  std::shared_ptr<TarefasEmFundo> fundo = std::make_shared<TarefasEmFundo>();
  std::function<absl::Time()> agora = [] { return absl::Now(); };
};

// The month ("2025-06") when [inicio, fim] is exactly one calendar month in
// São Paulo time or in UTC; else empty.
std::string CompetenciaDoEnvio(absl::Time inicio, absl::Time fim);

// The address for the accountant's files: the active follow-up's address,
// else the accountant's e-mail (empty without an accountant).
std::string EmailArquivosContador(const ::config::Contador* contador);
// Whether the address (any case) is the accountant's e-mail or follow-up one.
bool EnviadoAoContador(const ::config::Contador* contador, const std::string& email);
// The accountant's copy of an authorised NF-e when the active follow-up
// asks for it; none otherwise (and always for NFC-e).
std::optional<::nfe::NfeEnviaXmlRequest> EnvioXmlEmissaoContador(::nfe::Tipo tipo,
                                                                 const ::config::Config& cfg,
                                                                 const ::nfe::Nfe& nota);

// The ZIP: "<tipo>/<situacao>/<chave>-<tipo>.xml" per note (the voiding's
// XML once cancelled), "<kind>/inutilizacoes/Inutilizacao_<ini>-<fim>-<kind>.xml"
// per voiding, "nfse/<situation>/<key>-nfse.xml" per service invoice with
// XML.
absl::StatusOr<std::string> CompactaXmls(const std::vector<::nfe::Nfe>& notas,
                                         const std::vector<::inutilizacao::Inutilizacao>& inut,
                                         const std::vector<::nfse::Nfse>& nfses = {});

// POST /api/{nfe,nfce}/envia-xmls-periodo: the counts at once, the e-mail
// in the background.
absl::StatusOr<::nfe::EnviaXmlsPeriodoResponse> EnviaXmlsPeriodo(
    const Context& ctx, const DependenciasDoPeriodo& d, const ::nfe::EnviaXmlsPeriodoRequest& req);

}  // namespace dv::nfe
