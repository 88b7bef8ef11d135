// The retail-scale item file of the catalogue: the products a filter selects,
// written in the chosen scale layout and handed back in Base64.
#pragma once

#include <functional>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"

namespace dv::produto {

// The product list of the service (its generated CRUD server's List).
using ListaProdutos = std::function<absl::StatusOr<::produto::ListProdutoResponse>(
    const dv::Context&, const ::produto::ListProdutoRequest&)>;
// The permission check (CheckPermissao): OK or the refusal to return.
using ChecaPermissao = std::function<absl::Status(const dv::Context&, std::string_view chave)>;

inline constexpr std::string_view kPermissaoExportacao = "estoque.produto.exportacao";

// Refuses without the export permission, for an unknown layout, for an empty
// selection, and when any product does not fit the layout's fields (naming
// them: a cut code, price or shelf life would make the scale sell at a wrong
// price or under another product's code).
absl::StatusOr<::produto::GerarArquivoBalancaResponse> GerarArquivoBalanca(
    const dv::Context& ctx, const ::produto::GerarArquivoBalancaRequest& req,
    const ListaProdutos& listar, const ChecaPermissao& permissao);

}  // namespace dv::produto
