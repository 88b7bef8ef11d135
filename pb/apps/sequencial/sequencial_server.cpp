/*
 * Builds the numbering-sequence CRUD server by passing the store and options to the generic typed
 * server under this service's name.
 */
#include "pb/apps/sequencial/sequencial_server.h"

namespace dv::sequencial {

absl::StatusOr<SequencialServer> NewSequencialServer(std::shared_ptr<dao::Crud> dao,
                                                     crud::Options options) {
  return crud::NewTypedServer<SequencialTipos>(kSequencialService, std::move(dao),
                                               std::move(options));
}

}  // namespace dv::sequencial
