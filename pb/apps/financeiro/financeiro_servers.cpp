/*
 * Builds the three cash servers the same way: each factory pairs a traits struct with its service
 * name and hands over the caller's store, under one shared set of options.
 */
#include "pb/apps/financeiro/financeiro_servers.h"

namespace dv::financeiro {

namespace {

// Transactions are switched on whatever the bus is, so a null bus changes only the bus field.
crud::Options Transacional(std::shared_ptr<eventbus::Service> bus) {
  crud::Options o;
  o.transactional = true;
  o.bus = std::move(bus);
  return o;
}

}  // namespace

absl::StatusOr<CaixaServer> NewCaixaServer(std::shared_ptr<dao::Crud> dao,
                                           std::shared_ptr<eventbus::Service> bus) {
  // A failure to build the server reaches the caller as this status.
  return crud::NewTypedServer<CaixaTipos>(kCaixaService, std::move(dao),
                                          Transacional(std::move(bus)));
}

absl::StatusOr<MovimentoCaixaServer> NewMovimentoCaixaServer(
    std::shared_ptr<dao::Crud> dao, std::shared_ptr<eventbus::Service> bus) {
  return crud::NewTypedServer<MovimentoCaixaTipos>(kMovimentoCaixaService, std::move(dao),
                                                   Transacional(std::move(bus)));
}

absl::StatusOr<FechamentoCaixaServer> NewFechamentoCaixaServer(
    std::shared_ptr<dao::Crud> dao, std::shared_ptr<eventbus::Service> bus) {
  return crud::NewTypedServer<FechamentoCaixaTipos>(kFechamentoCaixaService, std::move(dao),
                                                    Transacional(std::move(bus)));
}

}  // namespace dv::financeiro
