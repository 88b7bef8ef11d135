// The NF-e and NFC-e instances on the cloud's API server: permissions, the
// note's plain routes (DANFE and XML by key, the batch triggers over every
// organisation), the start hook and the import of issued notes in place of
// the schema's answer. Cloud only: the terminal registers its own NFC-e.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "apps/app/app.h"
#include "apps/dfe/nfe/envio_periodo.h"
#include "apps/dfe/nfe/envio_xml.h"
#include "apps/dfe/nfe/importacao.h"
#include "apps/dfe/nfe/link_download.h"
#include "apps/dfe/nfe/service.h"
#include "apps/eventbus/eventbus.h"
#include "apps/migrations/migrations.pb.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "models/token_interno.h"

namespace dv::nfe {

inline constexpr std::string_view kInstanciaNaoIniciada =
    "Instancia do serviço solicitado não foi iniciada.";
inline constexpr std::string_view kAcessoRestrito = "acesso restrito ao administrador";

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
  // The bus of the product renames (subscribed by the NF-e instance); none:
  // no subscription.
  std::shared_ptr<eventbus::Service> barramento;
  // The public download link, the customer send and the period's files;
  // what a deployment lacks answers 400 code 9.
  DependenciasDoLink link;
  DependenciasDoEnvio envio;
  DependenciasDoPeriodo periodo;
};

// The instance's permissions, in the order the access screens list them.
std::vector<::user_group::Permission> PermissoesDaInstancia(::nfe::Tipo tipo);

std::unique_ptr<app::Services> NewServicesNuvem(RegistroNuvem r);

}  // namespace dv::nfe
