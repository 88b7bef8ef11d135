// The CRUD server of products: the generic engine on `Produto` and the
// messages of `produto.ProdutoService`. The cloud's product service sets its
// hooks and answers the other operations (the scale file over its List is in
// apps/estoque/produto/balanca_do_servidor.h); the terminal builds none (its
// product routes are the local lookups).
#pragma once

#include <memory>

#include "apps/estoque/produto/produto.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/typed.h"

namespace dv::produto {

struct ProdutoTipos {
  using Entity = ::produto::Produto;
  using CreateRequest = ::produto::CreateProdutoRequest;
  using CreateResponse = ::produto::CreateProdutoResponse;
  using UpdateRequest = ::produto::UpdateProdutoRequest;
  using UpdateResponse = ::produto::UpdateProdutoResponse;
  using DeleteRequest = ::produto::DeleteProdutoRequest;
  using DeleteResponse = ::produto::DeleteProdutoResponse;
  using GetRequest = ::produto::GetProdutoRequest;
  using GetResponse = ::produto::GetProdutoResponse;
  using ListRequest = ::produto::ListProdutoRequest;
  using ListResponse = ::produto::ListProdutoResponse;
};
using ProdutoServer = crud::TypedServer<ProdutoTipos>;

inline constexpr char kProdutoService[] = "produto.ProdutoService";

// The server over dao, a store of `Produto` records.
absl::StatusOr<ProdutoServer> NewProdutoServer(std::shared_ptr<dao::Crud> dao,
                                               crud::Options options = {});

}  // namespace dv::produto
