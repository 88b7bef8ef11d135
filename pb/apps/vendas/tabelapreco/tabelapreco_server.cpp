/*
 * Builds the price-table server by passing the service name, storage and options to the generic
 * typed CRUD factory, whose error status reaches the caller.
 */
#include "pb/apps/vendas/tabelapreco/tabelapreco_server.h"

namespace dv::tabelapreco {

absl::StatusOr<TabelaPrecoServer> NewTabelaPrecoServer(std::shared_ptr<dao::Crud> dao,
                                                       crud::Options options) {
  return crud::NewTypedServer<TabelaPrecoTipos>(kTabelaPrecoService, std::move(dao),
                                                std::move(options));
}

}  // namespace dv::tabelapreco
