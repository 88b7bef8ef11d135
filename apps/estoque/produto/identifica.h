// Matching items read from an outside document (a photo, PDF, sheet or text
// the sales import's AI reader went through) to the company's catalogue: by
// barcode, then product code, then exact name, then a similar-name search.
// Reads the catalogue only through the product list it is given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"
#include "filter/filter.pb.h"

namespace dv::produto {

// The catalogue's List, as the caller reaches it.
using ListaDeProdutos = std::function<absl::StatusOr<::produto::ListProdutoResponse>(
    const Context&, const ::produto::ListProdutoRequest&)>;

// What the document showed of one item, as read (possibly empty).
struct ItemLido {
  std::string Codigo;
  std::string Gtin;
  std::string Descricao;
};

struct ItemIdentificado {
  std::optional<::produto::Produto> Produto;
  // Only when the product came from the similar-name search.
  bool PorSemelhanca = false;
};

// Similar-name searches one call makes at most; later unmatched items stay
// without product.
inline constexpr int kBuscasPorSemelhanca = 30;

// One answer per item, in the items' order; a failing catalogue query fails
// the whole call (no partial list). `porCodigo` switches the code step on.
absl::StatusOr<std::vector<ItemIdentificado>> IdentificaItens(const Context& ctx,
                                                              const ListaDeProdutos& lista,
                                                              const std::vector<ItemLido>& itens,
                                                              bool porCodigo);

// The product whose name holds every search word of `texto`, when exactly
// one does; none otherwise (no word: no query).
absl::StatusOr<std::optional<::produto::Produto>> ProdutoSemelhante(const Context& ctx,
                                                                    const ListaDeProdutos& lista,
                                                                    std::string_view texto);

// The filter of a similar-name search: every search word of `texto` (at
// most 5) required in "nome", two answers at most; none when no word is left.
std::optional<::Filter> FiltroDeNomeParecido(std::string_view texto);

// Trimmed, normalised, and without leading zeros when only digits remain.
std::string CodigoNormalizado(std::string_view codigo);

}  // namespace dv::produto
