/*
 * Checks item resolution against a catalogue held in memory. CatalogoFalso records the requests it
 * gets and answers from a fixed product list or with a set error, so a test can check both the
 * items after ResolveItensDaEmissao and the requests that led there. The cases cover precedence
 * and filling, the messages for unresolved items, and a failing catalogue.
 */
#include "apps/dfe/nfe/emissao.h"

#include <gtest/gtest.h>

#include "absl/strings/str_join.h"

namespace dv::nfe {
namespace {

::produto::Produto P(const std::string& id, const std::string& codigo, const std::string& ean,
                     const std::string& nome, double preco = 9.5) {
  ::produto::Produto p;
  p.set_id(id);
  p.set_codigoproduto(codigo);
  p.set_codigobarra(ean);
  p.set_nome(nome);
  p.set_un("UN");
  p.set_valorunitario(preco);
  return p;
}

// A catalogue in memory that answers each request by the lists it carries
// and remembers what it was asked.
struct CatalogoFalso {
  // The data sets up the edge cases: FEIJAO names two products, C1 is a prefix of C1X, so codes
  // must match whole, and OLEO has price 0.
  std::vector<::produto::Produto> produtos{P("p1", "C1", "7891234567895", "ARROZ"),
                                           P("p2", "C2", "", "FEIJAO"), P("p3", "C3", "", "FEIJAO"),
                                           P("p4", "C1X", "", "OLEO", 0)};
  std::vector<::produto::ListProdutoRequest> pedidos;
  absl::Status erro;

  // The returned function keeps a pointer to this object, so the catalogue must outlive each use
  // of it.
  ListaProdutos Lista() {
    return [this](const Context&, const ::produto::ListProdutoRequest& r)
               -> absl::StatusOr<::produto::ListProdutoResponse> {
      // Recorded before the error check, so failed requests are remembered too.
      pedidos.push_back(r);
      if (!erro.ok()) return erro;
      ::produto::ListProdutoResponse resp;
      for (const auto& p : produtos) {
        auto em = [](const auto& lista, const std::string& v) {
          return std::find(lista.begin(), lista.end(), v) != lista.end();
        };
        bool nome = false;
        for (const auto& c : r.filter().conditions()) {
          // The name request has no list of its own, only a filter condition, so product names are
          // searched for inside the condition's value.
          if (c.field_name() == "nome")
            nome = nome || c.value().find(p.nome()) != std::string::npos;
        }
        if (em(r.ids(), p.id()) || em(r.productcodes(), p.codigoproduto()) ||
            em(r.eancodes(), p.codigobarra()) || nome) {
          *resp.add_produtolist() = p;
        }
      }
      return resp;
    };
  }
};

google::protobuf::RepeatedPtrField<::nfe::ItemModel> Itens(
    std::initializer_list<std::function<void(::nfe::ItemModel&)>> fs) {
  google::protobuf::RepeatedPtrField<::nfe::ItemModel> itens;
  for (const auto& f : fs) f(*itens.Add());
  return itens;
}

TEST(ResolveItensTest, EachItemByItsPreferredNaming) {
  CatalogoFalso cat;
  auto itens = Itens({
      [](auto& i) {
        i.set_produto_id("p2");
        i.set_codigo("C1");
      },  // id wins over code
      [](auto& i) {
        i.set_codigo("C1");
        i.set_produto_nome("Meu nome");
        i.set_un("KG");
        i.set_valor_unitario(3);
      },
      [](auto& i) { i.set_codigo_ean("789.1234 567895"); },
      [](auto& i) { i.set_codigo("C1X"); },  // price 0 in the catalogue too
  });
  ASSERT_TRUE(ResolveItensDaEmissao(Context(), cat.Lista(), itens).ok());
  // FEIJAO would be ambiguous by name, but the id is unique, and p2 also beats the item's code C1,
  // which belongs to p1.
  EXPECT_EQ(itens[0].produto_id(), "p2");
  EXPECT_EQ(itens[0].produto_nome(), "FEIJAO");
  EXPECT_EQ(itens[0].valor_unitario(), 9.5);
  EXPECT_EQ(itens[1].produto_id(), "p1");
  EXPECT_EQ(itens[1].produto_nome(), "Meu nome");
  EXPECT_EQ(itens[1].un(), "KG");
  EXPECT_EQ(itens[1].valor_unitario(), 3);
  EXPECT_EQ(itens[2].produto_id(), "p1");
  EXPECT_EQ(itens[2].un(), "UN");
  EXPECT_EQ(itens[3].produto_id(), "p4");
  // One request per way of naming, EANs by their digits.
  ASSERT_EQ(cat.pedidos.size(), 3u);
  // Requests follow the fixed order ids, codes, EANs. No name request is made, because the one
  // item with a name is found by its code.
  EXPECT_EQ(cat.pedidos[0].ids(0), "p2");
  EXPECT_TRUE(cat.pedidos[0].include_deleted());
  EXPECT_EQ(cat.pedidos[1].productcodes_size(), 2);
  EXPECT_EQ(cat.pedidos[2].eancodes(0), "7891234567895");
  EXPECT_EQ(cat.pedidos[2].filter().limit(), 1000);
}

TEST(ResolveItensTest, MessagesInItemOrder) {
  CatalogoFalso cat;
  auto itens = Itens({
      [](auto&) {},
      [](auto& i) { i.set_codigo_ean("000.111"); },
      [](auto& i) { i.set_produto_nome("FEIJAO"); },
      [](auto& i) {
        // Looked up by the id zz, while the expected message shows the name Sumido.
        i.set_produto_id("zz");
        i.set_produto_nome("Sumido");
      },
      [](auto& i) { i.set_codigo("NAO"); },
  });
  absl::Status st = ResolveItensDaEmissao(Context(), cat.Lista(), itens);
  ASSERT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(st.message(),
            "Item 1 sem produto: informe produtoId, codigo, codigoEan ou produtoNome| "
            "Item 2 (EAN 000.111): produto não encontrado no cadastro| "
            "Item 3: mais de um produto com nome FEIJAO; informe o produtoId| "
            "Item 4 (nome Sumido): produto não encontrado no cadastro| "
            "Item 5 (código NAO): produto não encontrado no cadastro");

  // With no naming at all the catalogue is not asked; numbering still starts at 1 and follows the
  // item's position.
  auto tres = Itens({[](auto&) {}, [](auto&) {}, [](auto&) {}});
  st = ResolveItensDaEmissao(Context(), cat.Lista(), tres);
  EXPECT_EQ(st.message(),
            "Item 1 sem produto: informe produtoId, codigo, codigoEan ou produtoNome| "
            "Item 2 sem produto: informe produtoId, codigo, codigoEan ou produtoNome| "
            "Item 3 sem produto: informe produtoId, codigo, codigoEan ou produtoNome");
}

TEST(ResolveItensTest, CatalogueFailureIsInternal) {
  CatalogoFalso cat;
  // The catalogue's unavailable code must come out as internal, with its text kept after the
  // prefix.
  cat.erro = absl::UnavailableError("banco fechado");
  auto itens = Itens({[](auto& i) { i.set_codigo("C1"); }});
  absl::Status st = ResolveItensDaEmissao(Context(), cat.Lista(), itens);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "falha ao buscar os produtos da nota: banco fechado");
}

}  // namespace
}  // namespace dv::nfe
