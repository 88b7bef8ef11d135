#include "pb/apps/sequencial/sequencial_server.h"

namespace dv::sequencial {

absl::StatusOr<SequencialServer> NewSequencialServer(std::shared_ptr<dao::Crud> dao) {
  auto s = crud::CrudServer::New(kSequencialService, std::move(dao));
  if (!s.ok()) return s.status();
  return SequencialServer(*s);
}

}  // namespace dv::sequencial
