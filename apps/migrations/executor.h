// The migration runner of the cloud edition: lists, reads and deletes the
// records of past runs through the CRUD engine, and runs a registered
// migration on an operator's demand, one at a time, capturing its log.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/app/app.h"
#include "apps/migrations/coletor.h"
#include "dao/crud.h"
#include "grpc/plugins/service/crud_server.h"

namespace dv::migrations {

class MigrationService : public std::enable_shared_from_this<MigrationService> {
 public:
  using Relogio = std::function<absl::Time()>;

  // The records are kept in `store` (List's `nome` looks for a text in
  // their names); the registry and the collector are the
  // process's where the services declared their migrations.
  static absl::StatusOr<std::shared_ptr<MigrationService>> New(Registro& registro, Coletor& coletor,
                                                               std::shared_ptr<dao::Crud> store,
                                                               crud::Options options = {},
                                                               Relogio agora = {});

  // Runs the migration under capture and stores its record with the time it
  // started (`executionAt`) and the captured lines (`executionLog`), then
  // answers it. An unknown id: NOT_FOUND "migração <id> não registrada";
  // while another runs: FAILED_PRECONDITION "outra migração está em
  // execução". A failing migration's record is stored too (its failure is the
  // log's last line) and the call answers the failure.
  absl::StatusOr<::MigrationResponse> Run(const Context& ctx, const ::MigrationRequest& request);

  crud::CrudServer& crud() const { return *crud_; }

  // Run, List, Get and Delete on the table, the routes on the gateway.
  absl::Status Register(api::MethodTable& table, api::Mux& mux);
  // The runner as a service of the API server.
  static std::unique_ptr<app::Services> NewServices(std::shared_ptr<MigrationService> service);

 private:
  MigrationService(Registro& registro, Coletor& coletor, Relogio agora)
      : registro_(registro), coletor_(coletor), agora_(std::move(agora)) {}
  absl::StatusOr<::Migration> Grava(const Context& ctx, const ::Migration& migracao);

  Registro& registro_;
  Coletor& coletor_;
  Relogio agora_;
  std::shared_ptr<dao::Crud> store_;
  std::shared_ptr<crud::CrudServer> crud_;
};

}  // namespace dv::migrations
