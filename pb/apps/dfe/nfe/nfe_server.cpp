#include "pb/apps/dfe/nfe/nfe_server.h"

#include <string>

namespace dv::nfe {

absl::StatusOr<NfeServer> NewNfeServer(std::string_view service, std::shared_ptr<dao::Crud> dao) {
  crud::Options o;
  o.outside_create = {"/" + std::string(service) + "/Create"};
  o.outside_delete = {"/" + std::string(service) + "/Delete"};
  auto s = crud::CrudServer::New(service, std::move(dao), std::move(o));
  if (!s.ok()) return s.status();
  return NfeServer(*s);
}

}  // namespace dv::nfe
