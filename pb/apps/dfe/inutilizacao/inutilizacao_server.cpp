#include "pb/apps/dfe/inutilizacao/inutilizacao_server.h"

namespace dv::inutilizacao {

absl::StatusOr<InutilizacaoServer> NewInutilizacaoServer(std::shared_ptr<dao::Crud> dao) {
  auto s = crud::CrudServer::New(kInutilizacaoService, std::move(dao));
  if (!s.ok()) return s.status();
  return InutilizacaoServer(*s);
}

}  // namespace dv::inutilizacao
