#include "pb/apps/estoque/produto/produto_server.h"

namespace dv::produto {

absl::StatusOr<ProdutoServer> NewProdutoServer(std::shared_ptr<dao::Crud> dao) {
  auto s = crud::CrudServer::New(kProdutoService, std::move(dao));
  if (!s.ok()) return s.status();
  return ProdutoServer(*s);
}

}  // namespace dv::produto
