#include "pb/apps/filter/filter_server.h"

namespace dv::filterdata {

absl::StatusOr<FilterDataServer> NewFilterDataServer(std::shared_ptr<dao::Crud> dao) {
  auto s = crud::CrudServer::New(kFilterDataService, std::move(dao));
  if (!s.ok()) return s.status();
  return FilterDataServer(*s);
}

}  // namespace dv::filterdata
