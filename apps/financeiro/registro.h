// The cloud's registrations of the three cash services: each one's App
// record (its name, start steps, methods and routes, and the permission
// catalogue it publishes), and what they register at start: the default
// saved filters of registers and closings, the built-in layouts of
// movements and closings, the closings' approval type and the default
// grants of the cashiers' group. The terminal registers the services itself
// (apps/pdv/caixa_local.cpp) and none of this.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/app/app.h"
#include "apps/approval/approval.h"
#include "apps/financeiro/ligacao.h"
#include "apps/report/report.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "filter/filter.pb.h"

namespace dv::financeiro {

// What the registrations register into, beside the services.
struct RegistroDoCaixa {
  CaixaLigado caixa;
  // The report service's layout store. None: the layouts are only logged.
  std::shared_ptr<report::ServicoDeLayouts> layouts = nullptr;
  // The registry of default permissions by user-group name (the group's
  // entry made when missing). None: nothing is granted by default.
  std::function<void(const std::string& grupo, const std::string& codigo,
                     const ::user_group::UserGroupPermission& p)>
      concede = nullptr;
  // The approval catalogue. None: the closings' type is not registered.
  std::function<void(std::vector<approval::Type>)> registraLiberacoes = nullptr;
};

inline constexpr char kGrupoOperadorDeCaixa[] = "OPERADOR DE CAIXA";
inline constexpr char kModuloDoFiltroDosCaixas[] = "caixa";
inline constexpr char kModuloDoFiltroDosFechamentos[] = "fechamentocaixa";

// The saved filter of the registers' screen ("Consulta por nome").
::Filter FiltroDosCaixas();
// The saved filter of the closings' screen ("Consulta por operador ou
// caixa").
::Filter FiltroDosFechamentos();
// "financeiro.fechamentocaixa.obs_aceito": the note of an accepted closing
// changed by whoever an approval lets, under "…altera_aceito".
approval::Type TipoDaObservacaoAceita();
// What the group "OPERADOR DE CAIXA" holds by default: the closings'
// consultation and report.
std::vector<std::string> PermissoesPadraoDoOperador();

// "Caixas": after start the registers' saved filter.
app::App AppDosCaixas(const RegistroDoCaixa& r);
// "MovimentoCaixa": before start the event handlers of register changes and
// deleted titles on the edition's bus; after start the movements' reports
// and dashboards.
app::App AppDosMovimentos(const RegistroDoCaixa& r);
// "FechamentoCaixa": before start the cashiers' default grants; after
// start, in order, the closings' layouts, their saved filter and their
// approval type.
app::App AppDosFechamentos(const RegistroDoCaixa& r);

}  // namespace dv::financeiro
