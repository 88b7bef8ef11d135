/*
 * Binds the generic typed CRUD server to the voiding records' types and service name, passing on
 * the given store and options.
 */
#include "pb/apps/dfe/inutilizacao/inutilizacao_server.h"

namespace dv::inutilizacao {

absl::StatusOr<InutilizacaoServer> NewInutilizacaoServer(std::shared_ptr<dao::Crud> dao,
                                                         crud::Options options) {
  return crud::NewTypedServer<InutilizacaoTipos>(kInutilizacaoService, std::move(dao),
                                                 std::move(options));
}

}  // namespace dv::inutilizacao
