// The direct-emission input (`NfeEmissao`) turned into a note ready for the
// emission road, its items resolved against the product catalogue, and the
// emission's answer built from the stored note.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/nfe/service.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"

namespace dv::nfe {

// The catalogue look-up the resolution reads through (on the terminal, the
// synced products).
using ListaProdutos = std::function<absl::StatusOr<::produto::ListProdutoResponse>(
    const Context&, const ::produto::ListProdutoRequest&)>;

// Products having each key, in the catalogue's order. No values: empty map,
// nothing asked.
absl::StatusOr<std::map<std::string, std::vector<::produto::Produto>>> ProdutosPor(
    const Context& ctx, const ListaProdutos& lista, const std::vector<std::string>& valores,
    const std::function<void(::produto::ListProdutoRequest&, const std::vector<std::string>&)>&
        preenche,
    const std::function<std::string(const ::produto::Produto&)>& chave);

// Completes the items in place (product id, name, unit, price); invalid
// argument with one message per unresolved item, in item order.
absl::Status ResolveItensDaEmissao(const Context& ctx, const ListaProdutos& lista,
                                   google::protobuf::RepeatedPtrField<::nfe::ItemModel>& itens);

// The note of an emission input: copied by name, of the service's kind,
// items resolved and assembled by the service.
absl::StatusOr<::nfe::Nfe> NotaDaEmissao(const Context& ctx, const Service& svc,
                                         const ListaProdutos& lista,
                                         const ::nfe::NfeEmissao& entrada);

// The answer of an emission (fills the note's derived fields first).
::nfe::EmitirNfeResponse RespostaDaEmissao(const Context& ctx, const Service& svc,
                                           ::nfe::Nfe& nota);

}  // namespace dv::nfe
