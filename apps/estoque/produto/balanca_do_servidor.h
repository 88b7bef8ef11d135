// The retail-scale item file over the product CRUD server: its List (hooks and
// store) as the file's product source.
#pragma once

#include "apps/estoque/produto/balanca.h"
#include "pb/apps/estoque/produto/produto_server.h"

namespace dv::produto {

// The server's List as the scale file's product source.
ListaProdutos ListaDoServidor(ProdutoServer server);

// The scale file over the server's List.
absl::StatusOr<::produto::GerarArquivoBalancaResponse> GerarArquivoBalanca(
    const dv::Context& ctx, const ::produto::GerarArquivoBalancaRequest& req,
    const ProdutoServer& server, const ChecaPermissao& permissao);

}  // namespace dv::produto
