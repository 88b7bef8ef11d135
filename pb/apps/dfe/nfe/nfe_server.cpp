/*
 * Builds the CRUD engine for one note service, whose name gives its outside routes:
 * nfe.NfceService yields /nfe.NfceService/Create and /nfe.NfceService/Delete.
 */
#include "pb/apps/dfe/nfe/nfe_server.h"

#include <string>

namespace dv::nfe {

absl::StatusOr<NfeServer> NewNfeServer(std::string_view service, std::shared_ptr<dao::Crud> dao,
                                       std::shared_ptr<eventbus::Service> bus) {
  crud::Options o;
  o.outside_create = {"/" + std::string(service) + "/Create"};
  o.outside_delete = {"/" + std::string(service) + "/Delete"};
  o.bus = std::move(bus);
  return crud::NewTypedServer<NfeTipos>(service, std::move(dao), std::move(o));
}

}  // namespace dv::nfe
