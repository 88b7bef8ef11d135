#include "pb/apps/estoque/produto/produto_server.h"

namespace dv::produto {

absl::StatusOr<ProdutoServer> NewProdutoServer(std::shared_ptr<dao::Crud> dao) {
  auto s = crud::CrudServer::New(kProdutoService, std::move(dao));
  if (!s.ok()) return s.status();
  return ProdutoServer(*s);
}

ListaProdutos ListaDoServidor(ProdutoServer server) {
  return [server = std::move(server)](const dv::Context& ctx,
                                      const ::produto::ListProdutoRequest& req) {
    return server.List(ctx, req);
  };
}

absl::StatusOr<::produto::GerarArquivoBalancaResponse> GerarArquivoBalanca(
    const dv::Context& ctx, const ::produto::GerarArquivoBalancaRequest& req,
    const ProdutoServer& server, const ChecaPermissao& permissao) {
  return GerarArquivoBalanca(ctx, req, ListaDoServidor(server), permissao);
}

}  // namespace dv::produto
