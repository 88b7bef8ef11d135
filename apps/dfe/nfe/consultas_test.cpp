// The master-data look-ups: empty inputs call nothing, failures answer empty
// with the error, and the requests carry the documented shape.
#include "apps/dfe/nfe/consultas.h"

#include <gtest/gtest.h>

namespace dv::nfe {
namespace {

// The stub clients record each request they receive, so the sizes of pedidos and tributacoes show
// whether a look-up made a call at all.
TEST(ConsultasDeCadastro, RequestsAndFailures) {
  std::vector<::produto::ListProdutoRequest> pedidos;
  bool falha = false;
  ClientesDeCadastro c;
  c.ListaProdutos = [&](const Context&, const ::produto::ListProdutoRequest& r)
      -> absl::StatusOr<::produto::ListProdutoResponse> {
    pedidos.push_back(r);
    if (falha) return absl::UnavailableError("sem registro");
    ::produto::ListProdutoResponse out;
    out.add_produtolist()->set_id("p1");
    return out;
  };
  std::vector<::tributacao::ListTributacaoRequest> tributacoes;
  c.ListaTributacoes = [&](const Context&, const ::tributacao::ListTributacaoRequest& r)
      -> absl::StatusOr<::tributacao::ListTributacaoResponse> {
    tributacoes.push_back(r);
    return absl::InternalError("falhou");
  };
  // q holds its own copy of the clients, but the lambdas capture the locals by reference, so
  // setting falha later still changes what q gets.
  ConsultasDeCadastro q(c);

  // Only empty entries: nothing is called.
  auto [p0, e0] = q.ListProdutoByIds(Context(), {"", ""});
  EXPECT_TRUE(p0.empty());
  EXPECT_TRUE(e0.ok());
  EXPECT_TRUE(pedidos.empty());
  auto [t0, et0] = q.FindTributacoesByIds(Context(), {});
  EXPECT_TRUE(et0.ok());
  EXPECT_TRUE(tributacoes.empty());

  // The empty entry is dropped and the others keep their order; deleted products and variation
  // children are asked for as well.
  auto [p1, e1] = q.ListProdutoByIds(Context(), {"", "a", "b"});
  ASSERT_TRUE(e1.ok());
  ASSERT_EQ(p1.size(), 1u);
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(pedidos[0].ids().begin(), pedidos[0].ids().end()),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pedidos[0].filter().limit(), 1000);
  EXPECT_TRUE(pedidos[0].include_variation_children());
  EXPECT_TRUE(pedidos[0].include_deleted());

  // A look-up by name travels as one IN condition whose value is a single string: each name in
  // single quotes, joined by commas, with the empty one left out.
  q.ListProdutosByNomes(Context(), {"CAFE", "", "ACUCAR"});
  ASSERT_EQ(pedidos.size(), 2u);
  ASSERT_EQ(pedidos[1].filter().conditions_size(), 1);
  EXPECT_EQ(pedidos[1].filter().conditions(0).field_name(), "nome");
  EXPECT_EQ(pedidos[1].filter().conditions(0).operator_(), ::IN);
  EXPECT_EQ(pedidos[1].filter().conditions(0).value(), "'CAFE','ACUCAR'");
  EXPECT_EQ(pedidos[1].filter().limit(), 1000);

  falha = true;
  auto [p2, e2] = q.ListProdutosByNomes(Context(), {"X"});
  EXPECT_TRUE(p2.empty());
  EXPECT_EQ(e2.code(), absl::StatusCode::kUnavailable);

  // This client fails on each call, and the earlier empty look-up never reached it, so exactly one
  // request is recorded.
  auto [t1, et1] = q.FindTributacoesByIds(Context(), {"t1"});
  EXPECT_TRUE(t1.empty());
  EXPECT_EQ(et1.message(), "falhou");
  ASSERT_EQ(tributacoes.size(), 1u);
  EXPECT_EQ(tributacoes[0].filter().ids(0), "t1");

  // An unset client answers nothing.
  ConsultasDeCadastro vazio({});
  // With no function set the status is still OK, so a caller cannot tell this from a look-up that
  // found nothing.
  auto [c0, ec0] = vazio.GetCategoriasByIds(Context(), {"c1"});
  EXPECT_TRUE(c0.empty());
  EXPECT_TRUE(ec0.ok());
}

}  // namespace
}  // namespace dv::nfe
