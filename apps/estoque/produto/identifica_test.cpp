// The identification of read items over a recording catalogue: the order of
// the steps, what each query asks, ambiguity, the similar-name searches'
// cap and the failures.
#include "apps/estoque/produto/identifica.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "absl/strings/match.h"

namespace dv::produto {
namespace {

using ::produto::ListProdutoRequest;
using ::produto::ListProdutoResponse;
using ::produto::Produto;

// Builds a catalogue product; code and barcode stay empty unless the case needs them.
Produto P(std::string id, std::string nome, std::string codigo = "", std::string barra = "") {
  Produto p;
  p.set_id(std::move(id));
  p.set_nome(std::move(nome));
  p.set_codigoproduto(std::move(codigo));
  p.set_codigobarra(std::move(barra));
  return p;
}

bool Tem(const google::protobuf::RepeatedPtrField<std::string>& lista, const std::string& v) {
  return std::find(lista.begin(), lista.end(), v) != lista.end();
}

// Answers as the catalogue's List is relied on, and records every request.
class Catalogo {
 public:
  // Stands in for the real list with just the filters that IdentificaItens sends, so a test can
  // check both the answer and the requests behind it.
  explicit Catalogo(std::vector<Produto> produtos) : produtos_(std::move(produtos)) {}
  ListaDeProdutos Lista() {
    // The function holds a pointer to this object, so the Catalogo must outlive it.
    return
        [this](const Context&, const ListProdutoRequest& r) -> absl::StatusOr<ListProdutoResponse> {
          // Recorded before the failure checks, so a request that fails is still in the list.
          pedidos.push_back(r);
          if (!falha.ok()) return falha;
          // Only similar-name searches carry conditions, which lets a test fail them while the
          // batch queries still answer.
          if (!falhaNaBusca.ok() && r.filter().conditions_size() > 0) return falhaNaBusca;
          ListProdutoResponse out;
          for (const auto& p : produtos_) {
            // A later filter replaces the result of an earlier one; the code under test sends one
            // kind per request.
            bool ok = false;
            if (r.codigobarra_size() > 0) ok = Tem(r.codigobarra(), p.codigobarra());
            if (r.codigoproduto_size() > 0) ok = Tem(r.codigoproduto(), p.codigoproduto());
            if (r.names_size() > 0) ok = Tem(r.names(), p.nome());
            if (r.filter().conditions_size() > 0) {
              ok = true;
              for (const auto& c : r.filter().conditions()) {
                // A plain, case-sensitive substring test: the lower-case "leite integral 1l" finds
                // the stored upper-case name only because its words arrive normalised.
                ok = ok && absl::StrContains(p.nome(), c.value());
              }
            }
            // The limit is taken literally, so a request with limit 0 gets no products.
            if (ok && out.produtolist_size() < r.filter().limit()) *out.add_produtolist() = p;
          }
          return out;
        };
  }
  std::vector<ListProdutoRequest> pedidos;
  absl::Status falha;
  absl::Status falhaNaBusca;

 private:
  std::vector<Produto> produtos_;
};

// A valid EAN-13 and the same digits with a wrong check digit.
constexpr char kEan[] = "7891000100103";
// With weights 1 and 3 alternating, the first twelve digits give 17 + 3 * 10 = 47, so the check
// digit must be 3 and a final 4 is wrong.
constexpr char kEanErrado[] = "7891000100104";

// Each case sends a single item, so the recorded requests belong to it alone. The stored "000123"
// and "Café" are decoys: keys are normalised on the item's side only, so "123" and "CAFE" must
// win.
TEST(IdentificaItens, CadaPassoNaOrdemEOQueCadaConsultaPede) {
  Catalogo cat({P("pb", "PRODUTO DO CODIGO DE BARRAS", "", kEan),
                P("pc", "PRODUTO DO CODIGO", "123"), P("pz", "PRODUTO COM ZEROS", "000123"),
                P("pn", "CAFE"), P("pa", "Café"), P("l1", "LEITE INTEGRAL 1L CAIXA")});
  struct Caso {
    const char* nome;
    ItemLido item;
    bool porCodigo;
    const char* esperado;  // "" none
    bool semelhanca;
  };
  const std::vector<Caso> casos = {
      {"barcode wins over code and name", {"123", "789 1000-100.103", "CAFE"}, true, "pb", false},
      {"wrong check digit falls to the code", {"123", kEanErrado, "CAFE"}, true, "pc", false},
      {"code ignored without porCodigo", {"123", "", "nada parecido"}, false, "", false},
      {"leading zeros", {"000123", "", ""}, true, "pc", false},
      {"blanks around", {" 123 ", "", ""}, true, "pc", false},
      {"stored side not normalised", {"", "", "Café"}, true, "pn", false},
      {"similar name", {"", "", "leite integral 1l"}, true, "l1", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Without this, the requests of earlier cases would be checked against this case's porCodigo.
    cat.pedidos.clear();
    auto r = IdentificaItens(Context(), cat.Lista(), {c.item}, c.porCodigo);
    ASSERT_TRUE(r.ok()) << r.status();
    ASSERT_EQ(r->size(), 1u);
    const auto& a = (*r)[0];
    // An item without product compares as the empty id.
    EXPECT_EQ(a.Produto ? a.Produto->id() : "", c.esperado);
    EXPECT_EQ(a.PorSemelhanca, c.semelhanca);
    for (const auto& p : cat.pedidos) {
      // No code query without porCodigo, and a bad barcode is never asked.
      if (!c.porCodigo) EXPECT_EQ(p.codigoproduto_size(), 0);
      EXPECT_FALSE(Tem(p.codigobarra(), kEanErrado));
    }
  }
}

// Three items with the same barcode must lead to one request with one value, while its limit still
// counts all three: 2 * 3 + 10 = 16.
TEST(IdentificaItens, ConsultasEmLoteComLimiteEDistintos) {
  Catalogo cat({P("pb", "ARROZ", "", kEan)});
  std::vector<ItemLido> itens(3, ItemLido{"", kEan, ""});
  auto r = IdentificaItens(Context(), cat.Lista(), itens, true);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(cat.pedidos.size(), 1u);
  EXPECT_EQ(cat.pedidos[0].codigobarra_size(), 1);
  EXPECT_EQ(cat.pedidos[0].filter().limit(), 16);
  EXPECT_TRUE(cat.pedidos[0].include_variation_children());
  for (const auto& a : *r) EXPECT_EQ(a.Produto ? a.Produto->id() : "", "pb");

  // An empty list has no keys, so no request may go out.
  cat.pedidos.clear();
  auto vazio = IdentificaItens(Context(), cat.Lista(), {}, true);
  ASSERT_TRUE(vazio.ok());
  EXPECT_TRUE(vazio->empty());
  EXPECT_TRUE(cat.pedidos.empty());
}

// Both products share one name and contain both search words, so neither the name step nor the
// fallback may choose between them.
TEST(IdentificaItens, NomeAmbiguoEBuscaComDoisNaoDaProduto) {
  Catalogo cat({P("a1", "ARROZ TIPO 1"), P("a2", "ARROZ TIPO 1")});
  auto r = IdentificaItens(Context(), cat.Lista(), {{"", "", "Arroz  tipo 1"}}, false);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_FALSE((*r)[0].Produto);
  // The name query, then one similar-name search of limit 2 with its words.
  ASSERT_EQ(cat.pedidos.size(), 2u);
  const auto& busca = cat.pedidos[1].filter();
  EXPECT_EQ(busca.limit(), 2);
  ASSERT_EQ(busca.conditions_size(), 2);
  EXPECT_EQ(busca.conditions(0).field_name(), "nome");
  EXPECT_EQ(busca.conditions(0).operator_(), ::CONTAINS);
  EXPECT_EQ(busca.conditions(0).value(), "ARROZ");
  // The "1" of the description is not among the search words, which leaves two conditions.
  EXPECT_EQ(busca.conditions(1).value(), "TIPO");
}

// Of 40 items, the first uses a place without a query, the next 29 search, and the last 10 find
// the cap of 30 reached.
TEST(IdentificaItens, NoMaximoTrintaBuscasPorSemelhanca) {
  Catalogo cat({});
  std::vector<ItemLido> itens;
  itens.push_back({"", "", "de a"});  // no search word: still one of the 30
  for (int i = 1; i < 40; ++i) itens.push_back({"", "", "produto sem igual " + std::to_string(i)});
  auto r = IdentificaItens(Context(), cat.Lista(), itens, false);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->size(), 40u);
  int buscas = 0;
  // The batch query by name carries no conditions, so it is left out of this count.
  for (const auto& p : cat.pedidos) buscas += p.filter().conditions_size() > 0 ? 1 : 0;
  EXPECT_EQ(buscas, 29);  // the word-less item made none, but used one place
  for (const auto& a : *r) EXPECT_FALSE(a.Produto);
}

// Covers both failure points, the batch queries and the similar-name search, which have different
// messages.
TEST(IdentificaItens, FalhasDoCatalogoNaoDaoListaParcial) {
  Catalogo cat({P("p", "X")});
  cat.falha = absl::UnavailableError("fora do ar");
  auto r = IdentificaItens(Context(), cat.Lista(), {{"", kEan, ""}}, true);
  ASSERT_FALSE(r.ok());
  // The catalogue's Unavailable turns into Internal; its text survives in the message below.
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(r.status().message(), "falha ao buscar os produtos dos itens lidos: fora do ar");

  Catalogo busca({});
  // Here the batch query by name answers with nothing, so the call gets as far as the search
  // before it fails.
  busca.falhaNaBusca = absl::UnavailableError("caiu");
  auto s = IdentificaItens(Context(), busca.Lista(), {{"", "", "leite integral"}}, true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.status().message(), "falha ao buscar produto parecido com o item lido: caiu");
}

TEST(IdentificaItens, CodigoNormalizado) {
  // "0000" shows that a code made of zeros alone ends up empty, and "0A12" that a letter keeps the
  // leading zero.
  for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{
           {"000123", "123"}, {" 123 ", "123"}, {"0000", ""}, {"0A12", "0A12"}, {"ab-1", "AB-1"}}) {
    EXPECT_EQ(CodigoNormalizado(in), out) << in;
  }
}

}  // namespace
}  // namespace dv::produto
