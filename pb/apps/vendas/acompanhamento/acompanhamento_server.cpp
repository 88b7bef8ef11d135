#include "pb/apps/vendas/acompanhamento/acompanhamento_server.h"

namespace dv::acompanhamento {

absl::StatusOr<AcompanhamentoServer> NewAcompanhamentoServer(std::shared_ptr<dao::Crud> dao) {
  auto s = crud::CrudServer::New(kAcompanhamentoService, std::move(dao));
  if (!s.ok()) return s.status();
  return AcompanhamentoServer(*s);
}

}  // namespace dv::acompanhamento
