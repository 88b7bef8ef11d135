/*
 * Binds the generic CRUD engine to the `Servico` types and service name, handing over store and
 * options.
 */
#include "pb/apps/servico/servico_server.h"

namespace dv::servico {

absl::StatusOr<ServicoServer> NewServicoServer(std::shared_ptr<dao::Crud> dao,
                                               crud::Options options) {
  return crud::NewTypedServer<ServicoTipos>(kServicoService, std::move(dao), std::move(options));
}

}  // namespace dv::servico
