/*
 * Matches read items to products in two passes over the same list. The first derives a barcode, a
 * code and a name key from each item and asks for them in up to three batch queries, whose answers
 * are filed in maps. The second derives the keys again, tries the maps, and falls back to a search
 * by name words while the cap shared by the whole call lasts. Nothing is kept between calls, and
 * an error from any query ends the call.
 */
#include "apps/estoque/produto/identifica.h"

#include <map>
#include <set>

#include "absl/strings/str_cat.h"
#include "grpc/status_errors.h"
#include "str/strings.h"
#include "validation/checks.h"

namespace dv::produto {
namespace {

// Each word becomes one required condition, so this also bounds the size of the similar-name
// filter.
constexpr int kPalavrasDaBusca = 5;

// The distinct values in order of first appearance.
std::vector<std::string> Distintos(const std::vector<std::string>& valores) {
  std::set<std::string> vistos;
  std::vector<std::string> out;
  for (const auto& v : valores) {
    // insert reports true only the first time a value is seen, so out keeps the order of the
    // input, which the set alone would lose.
    if (vistos.insert(v).second) out.push_back(v);
  }
  return out;
}

// Room for products that share a value with one asked for.
int64_t LimiteDoLote(size_t coletados) { return 2 * static_cast<int64_t>(coletados) + 10; }

// Runs one batch query. A failure comes back as an internal error that keeps the message of the
// original status but not its code.
absl::StatusOr<std::vector<::produto::Produto>> Consulta(const Context& ctx,
                                                         const ListaDeProdutos& lista,
                                                         const ::produto::ListProdutoRequest& req) {
  auto r = lista(ctx, req);
  if (!r.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao buscar os produtos dos itens lidos: ", r.status().message()));
  }
  return std::vector<::produto::Produto>(r->produtolist().begin(), r->produtolist().end());
}

// The three lookup keys of an item. An empty key means the item has nothing usable there, and both
// passes of IdentificaItens skip it.
struct Chaves {
  std::string barra;
  std::string codigo;
  std::string nome;
};

// Used in both passes, so the values asked for and the values looked up are built the same way.
Chaves ChavesDe(const ItemLido& item) {
  return {str::OnlyNumbers(item.Gtin), CodigoNormalizado(item.Codigo),
          str::UpperNoSpaceNoAccent(item.Descricao)};
}

}  // namespace

std::string CodigoNormalizado(std::string_view codigo) {
  std::string c = str::UpperNoSpaceNoAccent(str::TrimSpace(codigo));
  // Zeros are cut only from all-digit codes: "000123" gives "123", "0A12" stays as it is, and
  // "0000" becomes empty, which counts as no code.
  if (!c.empty() && str::IsOnlyNumbers(c)) {
    const size_t primeiro = c.find_first_not_of('0');
    c = primeiro == std::string::npos ? std::string() : c.substr(primeiro);
  }
  return c;
}

std::optional<::Filter> FiltroDeNomeParecido(std::string_view texto) {
  const auto palavras = str::PalavrasDeBusca(texto, kPalavrasDaBusca);
  if (palavras.empty()) return std::nullopt;
  ::Filter f;
  // Two answers are enough for ProdutoSemelhante to tell a single match from an ambiguous one.
  f.set_limit(2);
  for (const auto& p : palavras) {
    auto* c = f.add_conditions();
    c->set_field_name("nome");
    c->set_operator_(::CONTAINS);
    c->set_value(p);
  }
  return f;
}

absl::StatusOr<std::optional<::produto::Produto>> ProdutoSemelhante(const Context& ctx,
                                                                    const ListaDeProdutos& lista,
                                                                    std::string_view texto) {
  auto filtro = FiltroDeNomeParecido(texto);
  if (!filtro.has_value()) return std::optional<::produto::Produto>();
  ::produto::ListProdutoRequest req;
  *req.mutable_filter() = *std::move(filtro);
  auto r = lista(ctx, req);
  if (!r.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao buscar produto parecido com o item lido: ", r.status().message()));
  }
  // A similarity that fits more than one product is not used.
  if (r->produtolist_size() != 1) return std::optional<::produto::Produto>();
  return std::optional<::produto::Produto>(r->produtolist(0));
}

absl::StatusOr<std::vector<ItemIdentificado>> IdentificaItens(const Context& ctx,
                                                              const ListaDeProdutos& lista,
                                                              const std::vector<ItemLido>& itens,
                                                              bool porCodigo) {
  std::vector<std::string> barras, codigos, nomes;
  for (const auto& item : itens) {
    const Chaves k = ChavesDe(item);
    // A barcode with a wrong check digit is not asked for, and the item goes on to its code or
    // name unless another item's query brought that same barcode.
    if (!k.barra.empty() && validation::IsValidEan(k.barra)) barras.push_back(k.barra);
    if (porCodigo && !k.codigo.empty()) codigos.push_back(k.codigo);
    if (!k.nome.empty()) nomes.push_back(k.nome);
  }

  std::map<std::string, ::produto::Produto> porBarra, porCodigoProduto, porNome;
  std::set<std::string> ambiguos;
  if (!barras.empty()) {
    ::produto::ListProdutoRequest req;
    for (const auto& b : Distintos(barras)) req.add_codigobarra(b);
    req.set_include_variation_children(true);
    // The limit counts the collected barcodes before duplicates are dropped: three items with one
    // barcode ask for one value with a limit of 2 * 3 + 10 = 16.
    req.mutable_filter()->set_limit(LimiteDoLote(barras.size()));
    auto r = Consulta(ctx, lista, req);
    if (!r.ok()) return r.status();
    // The key is copied into the map before the assignment empties p. When two products share a
    // barcode, the later one in the answer stays.
    for (auto& p : *r) porBarra[p.codigobarra()] = std::move(p);
  }
  if (porCodigo && !codigos.empty()) {
    ::produto::ListProdutoRequest req;
    for (const auto& c : Distintos(codigos)) req.add_codigoproduto(c);
    req.mutable_filter()->set_limit(LimiteDoLote(codigos.size()));
    auto r = Consulta(ctx, lista, req);
    if (!r.ok()) return r.status();
    // Filed under the code as stored, so a product stored as "000123" is not found by the key
    // "123".
    for (auto& p : *r) porCodigoProduto[p.codigoproduto()] = std::move(p);
  }
  if (!nomes.empty()) {
    ::produto::ListProdutoRequest req;
    for (const auto& n : Distintos(nomes)) req.add_names(n);
    req.mutable_filter()->set_limit(LimiteDoLote(nomes.size()));
    auto r = Consulta(ctx, lista, req);
    if (!r.ok()) return r.status();
    for (auto& p : *r) {
      // Must run before the assignment below, which would make every name look repeated.
      if (porNome.count(p.nome())) ambiguos.insert(p.nome());
      porNome[p.nome()] = std::move(p);
    }
  }

  std::vector<ItemIdentificado> out;
  out.reserve(itens.size());
  // Counts over the whole list, not per item.
  int buscas = 0;
  for (const auto& item : itens) {
    const Chaves k = ChavesDe(item);
    ItemIdentificado achado;
    // The cleaned barcode is looked up whether or not its check digit held.
    if (auto it = porBarra.find(k.barra); !k.barra.empty() && it != porBarra.end()) {
      // Copied, not moved, because several items may match the same product.
      achado.Produto = it->second;
    } else if (auto ic = porCodigoProduto.find(k.codigo);
               porCodigo && !k.codigo.empty() && ic != porCodigoProduto.end()) {
      achado.Produto = ic->second;
    } else if (auto in = porNome.find(k.nome);
               !k.nome.empty() && !ambiguos.count(k.nome) && in != porNome.end()) {
      achado.Produto = in->second;
    } else if (buscas < kBuscasPorSemelhanca) {
      // Counted before the search, so an item without search words uses a place too, although it
      // sends no query.
      ++buscas;
      auto parecido = ProdutoSemelhante(ctx, lista, item.Descricao);
      if (!parecido.ok()) return parecido.status();
      if (*parecido) {
        achado.Produto = std::move(*parecido);
        achado.PorSemelhanca = true;
      }
    }
    out.push_back(std::move(achado));
  }
  return out;
}

}  // namespace dv::produto
