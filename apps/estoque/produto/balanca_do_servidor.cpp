/*
 * Lets the scale file be generated straight from a product server, by wrapping its List as the
 * function the general version expects.
 */
#include "apps/estoque/produto/balanca_do_servidor.h"

#include <utility>

namespace dv::produto {

ListaProdutos ListaDoServidor(ProdutoServer server) {
  // The closure owns its server, so the returned function can outlive the caller's object.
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
