// The registries of service orders in the cloud: brands and object types.
// Each is its CRUD server with two rules: an update takes the masked fields
// of the request's record, or the whole record without a mask (the id and
// the audit block stay the stored ones), and the name holds 3 to 60
// characters. The terminal builds neither.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "dao/crud.h"
#include "pb/apps/vendas/ordemservico/marca/marca_server.h"
#include "pb/apps/vendas/ordemservico/tipoobjeto/tipoobjeto_server.h"

namespace dv::ordemservico {

inline constexpr char kColecaoMarca[] = "ordemservico_marca";
inline constexpr char kColecaoTipoObjeto[] = "ordemservico_tipoobjeto";
inline constexpr int kNomeMinimo = 3;
inline constexpr int kNomeMaximo = 60;

// One registry and its module for an API server: the five CRUD routes of
// its service. Built for the two registries below only.
template <typename Tipos>
class Cadastro final : public app::Services {
 public:
  Cadastro(crud::TypedServer<Tipos> server, std::string nome)
      : server_(std::move(server)), nome_(std::move(nome)) {}

  const crud::TypedServer<Tipos>& server() const { return server_; }
  app::App GetApp() override;

 private:
  crud::TypedServer<Tipos> server_;
  std::string nome_;
};

using CadastroDeMarca = Cadastro<marca::MarcaTipos>;
using CadastroDeTipoObjeto = Cadastro<tipoobjeto::TipoObjetoTipos>;

// The registries over their stores (of `Marca`, of `TipoObjeto` records).
absl::StatusOr<std::unique_ptr<CadastroDeMarca>> NewCadastroDeMarca(
    std::shared_ptr<dao::Crud> store, crud::Options options = {});
absl::StatusOr<std::unique_ptr<CadastroDeTipoObjeto>> NewCadastroDeTipoObjeto(
    std::shared_ptr<dao::Crud> store, crud::Options options = {});

}  // namespace dv::ordemservico
