// The NF-e and NFC-e instances on the cloud's API server: permissions, the
// note's plain routes (DANFE and XML by key, the batch triggers over every
// organisation), the start hook and the import of issued notes in place of
// the schema's answer. Cloud only: the terminal registers its own NFC-e.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "apps/app/app.h"
#include "apps/approval/approval.h"
#include "apps/dfe/nfe/danfe_nuvem.h"
#include "apps/dfe/nfe/envio_periodo.h"
#include "apps/dfe/nfe/envio_xml.h"
#include "apps/dfe/nfe/importacao.h"
#include "apps/dfe/nfe/layouts_nuvem.h"
#include "apps/dfe/nfe/link_download.h"
#include "apps/dfe/nfe/relatorios_nuvem.h"
#include "apps/dfe/nfe/service.h"
#include "apps/eventbus/eventbus.h"
#include "apps/migrations/migrations.pb.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "models/token_interno.h"

namespace dv::nfe {

inline constexpr std::string_view kInstanciaNaoIniciada =
    "Instancia do serviço solicitado não foi iniciada.";
inline constexpr std::string_view kAcessoRestrito = "acesso restrito ao administrador";
inline constexpr std::string_view kSemConfiguracao =
    "configuração da empresa não iniciada neste servidor";

// A trigger's work over every organisation; unset: not available here.
using TrabalhoDeTodas = std::function<absl::Status(const Context&)>;

struct RegistroNuvem {
  std::shared_ptr<Service> instancia;
  InstanciasDeNotas instancias;
  std::shared_ptr<const ImportacaoDeNotas> importacao;
  // The setting "security.admin.token": the header `Token` a trigger takes
  // from outside; the process's own calls carry the internal mark.
  std::string tokenAdmin;
  models::TokenInterno tokenInterno;
  // By trigger path ("/api/dfe/autoriza_contingencia"…).
  std::map<std::string, TrabalhoDeTodas> trabalhos;
  // The note tables' aggregation columns, handed at start to the cloud's
  // migration runner (its registration); either unset: nothing registered.
  std::function<absl::Status()> migracaoColunas;
  std::function<void(::Migration, std::function<absl::Status()>)> registraMigracao;
  // The DANFE print's neighbours and the report generator of its PDF
  // (unset: the DANFE route answers that no generator is configured).
  DependenciasDanfe danfe;
  GeraPdf geraPdf;
  // The incoming note of an access key (XML included), where an NF-e key
  // not among the issued notes is looked for next; unset: not looked for.
  std::function<absl::StatusOr<std::optional<::nfe::Nfe>>(const Context&, std::string_view chave)>
      entradaPorChave;
  // The bus of the product renames (subscribed by the NF-e instance); none:
  // no subscription.
  std::shared_ptr<eventbus::Service> barramento;
  // The instance's Report (lists, holes, annual chart); none: code 9.
  std::shared_ptr<const RelatoriosDeNotas> relatorios;
  // Registers the list panels of the three note modules with the process's
  // saved-filter service, after start; unset: none registered.
  std::function<void()> registraFiltros;
  // Registers the send type of the note sends with the process's message
  // templates, after start; unset: none registered.
  std::function<void()> registraModelos;
  // Registers the road to the authority (EmitirNfe and the calls after it)
  // ahead of the instance's own operations; unset: the schema's answer.
  std::function<absl::Status(api::MethodTable&)> registraEmissao;
  // Enters approval types into the process's approval catalogue, after
  // start: the release of notes above the maximum value; unset: none.
  std::function<void(std::vector<approval::Type>)> registraLiberacoes;
  // The public download link, the customer send and the period's files;
  // what a deployment lacks answers 400 code 9.
  DependenciasDoLink link;
  DependenciasDoEnvio envio;
  DependenciasDoPeriodo periodo;
  // The report service's layout store, where the start hook registers the
  // note reports and the two print layouts given here; none: it only logs.
  std::shared_ptr<report::ServicoDeLayouts> layouts;
  LayoutsDeImpressao impressao;
  // The incoming notes read as notes, whose print, XML link, send and
  // reports this line answers on the incoming-note service (which mounts
  // before it); none: those stay its own.
  std::shared_ptr<const Service> entrada;
};

// Every pattern the start hook enters into the process's trigger paths.
extern const std::vector<std::string_view> kTabelaDeGatilhos;

// The instance's permissions, in the order the access screens list them.
std::vector<::user_group::Permission> PermissoesDaInstancia(::nfe::Tipo tipo);

// The approval types of the instance's kind: the release of a note above the
// company's maximum value (none for incoming notes).
std::vector<approval::Type> TiposDeLiberacao(::nfe::Tipo tipo);

std::unique_ptr<app::Services> NewServicesNuvem(RegistroNuvem r);

// The batch jobs of the instances that exist, in the runners' order: the
// accountants' XML delivery with the NF-e instance, the contingency
// settlement and the two reports to resellers with the NFC-e's. Each runs
// its trigger's work over every organisation in a context of its own (the
// job's is not passed on); a work this process lacks answers that it is not
// available.
std::vector<app::Job> GetJobs(const RegistroNuvem& r);

}  // namespace dv::nfe
