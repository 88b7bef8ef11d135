/*
 * Builds the two registries by laying a merge rule and a name rule over a generated CRUD server,
 * then wraps that server as an app module. A factory asks for the server over the given store,
 * hands back its error status if that fails, installs the rules and only then moves the server
 * into the registry. GetApp later yields an app whose gRPC hook fills a method table with the
 * server's routes and passes it to the mux.
 */
#include "apps/vendas/ordemservico/cadastros.h"

#include "api/gateway.h"
#include "api/method_table.h"
#include "grpc/plugins/service/mescla.h"
#include "validation/validation.h"

namespace dv::ordemservico {
namespace {

// The registry's rules on its server: the common update merge (the masked
// paths, else the whole record; id and audit block kept) and the name's length.
template <typename Tipos>
void InstalaRegras(const crud::TypedServer<Tipos>& server) {
  server.generic().OnBeforeUpdate = crud::MesclaPelaMascara();
  server.SetOnValidate(
      [](const Context&, validation::Validation& v, const typename Tipos::Entity& e) {
        v.IsFilledChars("Nome", e.nome(), kNomeMinimo, kNomeMaximo);
        return absl::OkStatus();
      });
}

}  // namespace

template <typename Tipos>
app::App Cadastro<Tipos>::GetApp() {
  app::App a;
  a.Name = nome_;
  // The lambda captures a copy of the server, not this, so it can still run after the registry
  // object is gone.
  a.Grpc.Server = [server = server_](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    if (auto st = server.generic().Register(t); !st.ok()) return st;
    return mux.RegisterService(t, server.generic().service());
  };
  return a;
}

// The member bodies live in this .cpp, so code elsewhere links only against these two
// instantiations; another Tipos needs its own line here.
template class Cadastro<marca::MarcaTipos>;
template class Cadastro<tipoobjeto::TipoObjetoTipos>;

absl::StatusOr<std::unique_ptr<CadastroDeMarca>> NewCadastroDeMarca(
    std::shared_ptr<dao::Crud> store, crud::Options options) {
  auto server = marca::NewMarcaServer(std::move(store), std::move(options));
  if (!server.ok()) return server.status();
  InstalaRegras<marca::MarcaTipos>(*server);
  return std::make_unique<CadastroDeMarca>(*std::move(server), "Ordens de serviço/Marcas");
}

absl::StatusOr<std::unique_ptr<CadastroDeTipoObjeto>> NewCadastroDeTipoObjeto(
    std::shared_ptr<dao::Crud> store, crud::Options options) {
  auto server = tipoobjeto::NewTipoObjetoServer(std::move(store), std::move(options));
  if (!server.ok()) return server.status();
  InstalaRegras<tipoobjeto::TipoObjetoTipos>(*server);
  return std::make_unique<CadastroDeTipoObjeto>(*std::move(server),
                                                "Ordens de serviço/Tipos de objeto");
}

}  // namespace dv::ordemservico
