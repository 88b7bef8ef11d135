/*
 * Binds the generic CRUD engine to the `Acompanhamento` types and service name. The store and
 * options are moved in, and errors return as a status.
 */
#include "pb/apps/vendas/acompanhamento/acompanhamento_server.h"

namespace dv::acompanhamento {

absl::StatusOr<AcompanhamentoServer> NewAcompanhamentoServer(std::shared_ptr<dao::Crud> dao,
                                                             crud::Options options) {
  return crud::NewTypedServer<AcompanhamentoTipos>(kAcompanhamentoService, std::move(dao),
                                                   std::move(options));
}

}  // namespace dv::acompanhamento
