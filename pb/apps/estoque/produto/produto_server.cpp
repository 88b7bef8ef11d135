/*
 * Builds the product server by handing the generic engine ProdutoTipos, the service name, the
 * store and the options, with no hooks added here.
 */
#include "pb/apps/estoque/produto/produto_server.h"

namespace dv::produto {

absl::StatusOr<ProdutoServer> NewProdutoServer(std::shared_ptr<dao::Crud> dao,
                                               crud::Options options) {
  return crud::NewTypedServer<ProdutoTipos>(kProdutoService, std::move(dao), std::move(options));
}

}  // namespace dv::produto
