/*
 * Builds the typed CRUD server over the given store and installs the mask-based merge as its
 * before-update hook, or returns the engine's construction error.
 */
#include "pb/apps/importmapping/importmapping_server.h"

#include "grpc/plugins/service/mescla.h"

namespace dv::importmapping {

absl::StatusOr<ImportServer> NewImportServer(std::shared_ptr<dao::Crud> dao,
                                             crud::Options options) {
  auto s = crud::NewTypedServer<ImportTipos>(kImportService, std::move(dao), std::move(options));
  if (!s.ok()) return s.status();
  s->generic().OnBeforeUpdate = crud::MesclaPelaMascara();
  return s;
}

}  // namespace dv::importmapping
