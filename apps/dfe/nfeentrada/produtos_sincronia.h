// The catalogue products of note items: each item's product found by its
// key (the link, else the GTIN, the supplier's code or the name), filled
// from the item and sent in one list to the product service's import, first
// to validate, then to store. Shared by the incoming notes' acceptance and
// the import of the company's own notes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"

namespace dv::nfeentrada {

// The product service's import (validation or storing, as the request says).
using ImportaProdutos = std::function<absl::StatusOr<::produto::ImportProdutoResponse>(
    const Context&, const ::produto::ImportProdutoRequest&)>;

// The mark the item update leaves when the user removes an item's link.
inline constexpr std::string_view kDesvinculadoPeloUsuario = "Desvinculado pelo usuário";
inline constexpr std::string_view kSemGtin = "SEM GTIN";

// The product key of an item: its link (variation first), else the
// normalised GTIN, supplier code, name or supplier's description.
std::string ChaveCadastroItem(const ::nfe::ItemModel& item);
// The supplier's product code, or empty when it is "CFOP" and four digits
// (issuers that write the operation in place of a code).
std::string CodigoItemFornecedor(std::string_view codigo);
// The import's rejections as one invalid argument ("[grupo] produto: motivo"
// and the details of each), or OK when there are none.
absl::Status ErroImportProduto(const ::produto::ImportProdutoResponse& r);

// Creates or updates the products of every item of the notes. The items'
// GTIN, code, name and description are normalised in the notes themselves.
// The products sent come back when the service stored at least one, each
// with the id the service stored it under (none for one the service took
// for a stored product of the same name or barcode); an empty list
// otherwise (also when there was nothing to send). `porChave`, when given,
// receives the products that came back with an id, by the registration key
// of their items.
absl::StatusOr<std::vector<::produto::Produto>> SincronizaProdutos(
    const Context& ctx, const ImportaProdutos& importa, const std::vector<::nfe::Nfe*>& notas,
    std::map<std::string, ::produto::Produto>* porChave = nullptr);

}  // namespace dv::nfeentrada
