#include "pb/apps/servico/servico_server.h"

namespace dv::servico {

absl::StatusOr<ServicoServer> NewServicoServer(std::shared_ptr<dao::Crud> dao) {
  auto s = crud::CrudServer::New(kServicoService, std::move(dao));
  if (!s.ok()) return s.status();
  return ServicoServer(*s);
}

}  // namespace dv::servico
