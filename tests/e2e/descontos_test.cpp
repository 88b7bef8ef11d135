// Automatic promotions on the real terminal: the stand-in cloud syncs the
// company's discount rules as master data, and every write of an open sale
// gets the best one, the same at each save.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pdv/testing/rotas.h"
#include "tests/e2e/terminal_vendas.h"

namespace dv::testing {
namespace {
using pdv::testing::Reply;

using namespace dv::pdv::testing;
using json = nlohmann::json;
using std::chrono::seconds;

constexpr char kLapisEmPromocao[] = "2Fy3mYbD0oLu6eYfNnQ1d0tLap";

double NumeroOuZero(const json& j, const char* chave) {
  return j.contains(chave) && j[chave].is_number() ? j[chave].get<double>() : 0.0;
}

json RegraDeDesconto(const std::string& id, json dados) {
  dados["id"] = id;
  return {{"type", "desconto"}, {"id", id}, {"data", dados}};
}

json CadastrosDosDescontos() {
  json e = json::array();
  e.push_back({{"type", "produto"},
               {"id", kLapisEmPromocao},
               {"data",
                {{"id", kLapisEmPromocao},
                 {"nome", "LAPIS"},
                 {"un", "UN"},
                 {"valorUnitario", 10},
                 {"situacao", "ATIVO"}}}});
  e.push_back(RegraDeDesconto("d1", {{"nome", "DEZ POR CENTO"},
                                     {"situacao", "SITUACAO_ATIVO"},
                                     {"tipo", "TIPO_PROMOCOES"},
                                     {"descontoPercentual", 10}}));
  // Better offers that must never apply: inactive, expired, a coupon.
  e.push_back(RegraDeDesconto(
      "d2", {{"nome", "INATIVA"}, {"situacao", "SITUACAO_INATIVO"}, {"descontoPercentual", 50}}));
  e.push_back(RegraDeDesconto("d3", {{"nome", "EXPIRADA"},
                                     {"situacao", "SITUACAO_ATIVO"},
                                     {"validadeAte", "2020-01-01T00:00:00Z"},
                                     {"descontoPercentual", 40}}));
  e.push_back(RegraDeDesconto("d4", {{"nome", "CUPOM"},
                                     {"situacao", "SITUACAO_ATIVO"},
                                     {"tipo", "TIPO_DESCONTO"},
                                     {"coupon", {{"code", "TRINTA"}}},
                                     {"descontoPercentual", 30}}));
  // A rule this terminal cannot read.
  e.push_back(RegraDeDesconto("d5", {{"nome", "ILEGIVEL"}, {"descontoPercentual", "muito"}}));
  // A product rule of a higher priority, worth less than the whole-sale one.
  e.push_back(RegraDeDesconto("d6", {{"nome", "LAPIS EM PROMOCAO"},
                                     {"situacao", "SITUACAO_ATIVO"},
                                     {"prioridade", 1},
                                     {"itens",
                                      {{{"tipoItem", "TIPO_ITEM_POR_PRODUTO"},
                                        {"itemId", kLapisEmPromocao},
                                        {"descontoPercentual", 5}}}}}));
  return e;
}

class DescontosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A manual limit of 5 %: the promotion's 10 % is not the operator's.
    t_ = std::make_unique<Terminal>(json{{"descontoMaximo", 5}}, "P", CadastrosDosDescontos());
    t_->Prepara();
    if (HasFatalFailure()) return;
    pdv_ = t_->Inicia("saida.log");
    ana_ = t_->Entra(*pdv_, "ana@loja.com");
    ASSERT_FALSE(ana_.empty()) << pdv_->Output();
    ASSERT_TRUE(t_->ConfiguracaoSincronizada(ana_)) << pdv_->Output();
  }
  void TearDown() override {
    if (pdv_) {
      pdv_->Signal(SIGTERM);
      (void)pdv_->Wait(seconds(20));
    }
  }
  // A new document with the lines given, added through the lines route.
  json Venda(const json& inicial, const std::vector<std::pair<std::string, int>>& linhas) {
    Reply aberto = t_->Chama(ana_, "POST", "/api/pedidos", json{{"pedido", inicial}}.dump());
    EXPECT_EQ(aberto.status, 200) << aberto.body;
    json pedido = JsonOf(aberto)["pedido"];
    const std::string rota = "/api/pedidos/" + pedido["id"].get<std::string>() + "/produtos";
    for (const auto& [produto, qtd] : linhas) {
      const std::string linha =
          json{{"product", {{"produtoId", produto}, {"quantidade", qtd}}}}.dump();
      Reply add;
      EXPECT_TRUE(Eventually(
          [&] { return (add = t_->Chama(ana_, "POST", rota, linha)).status == 200; }, seconds(60)))
          << add.body;
      pedido = JsonOf(add)["pedido"];
    }
    return pedido;
  }

  std::unique_ptr<Terminal> t_;
  std::unique_ptr<Process> pdv_;
  std::string ana_;
};

TEST_F(DescontosTest, OpenSalesGetTheBestSyncedPromotionAtEverySave) {
  json venda = Venda(json::object(), {{kCaneta, 2}});
  ASSERT_FALSE(HasFailure()) << pdv_->Output();
  json aplicado = venda["descontoAplicado"];
  EXPECT_EQ(aplicado["descontoId"], "d1") << venda.dump();
  EXPECT_EQ(aplicado["descontoNome"], "DEZ POR CENTO");
  EXPECT_EQ(aplicado["valor"], 0.7);
  EXPECT_EQ(venda["descontoValor"], 0.7);
  EXPECT_EQ(venda["valorTotal"], 6.3);
  const std::string id = aplicado["id"];
  EXPECT_FALSE(id.empty());

  // Saved again as shown: the same promotion record, value and totals.
  Reply salvo = t_->Chama(ana_, "PUT", "/api/pedidos/" + venda["id"].get<std::string>(),
                          json{{"pedido", venda}}.dump());
  ASSERT_EQ(salvo.status, 200) << salvo.body;
  json de_novo = JsonOf(salvo)["pedido"];
  EXPECT_EQ(de_novo["descontoAplicado"]["id"], id);
  EXPECT_EQ(de_novo["descontoAplicado"]["valor"], 0.7);
  EXPECT_EQ(de_novo["descontoValor"], 0.7);
  EXPECT_EQ(de_novo["valorTotal"], 6.3);
  EXPECT_EQ(de_novo["liberacaoNecessaria"], false);

  // The higher priority wins, on its own lines only, with the parts recorded.
  json mista = Venda(json::object(), {{kCaneta, 2}, {kLapisEmPromocao, 1}});
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(mista["descontoAplicado"]["descontoId"], "d6") << mista.dump();
  EXPECT_EQ(mista["descontoAplicado"]["valor"], 0.5);
  ASSERT_EQ(mista["descontoAplicado"]["itens"].size(), 1u);
  for (const auto& linha : mista["produtos"]) {
    const bool lapis = linha["produtoId"] == kLapisEmPromocao;
    EXPECT_EQ(NumeroOuZero(linha, "descontoValor"), lapis ? 0.5 : 0.0) << linha.dump();
    if (lapis) {
      EXPECT_EQ(mista["descontoAplicado"]["itens"][0]["itemId"], linha["id"]);
    }
  }
  EXPECT_EQ(mista["valorTotal"], 16.5);

  // A quote gets none.
  Reply criado = t_->Chama(ana_, "POST", "/api/pedidos",
                           json{{"pedido",
                                 {{"tipo", "orc"},
                                  {"produtos",
                                   {{{"produtoId", kCaneta},
                                     {"nome", "CANETA AZUL"},
                                     {"un", "UN"},
                                     {"quantidade", 2},
                                     {"valorUnitario", 3.5}}}}}}}
                               .dump());
  ASSERT_EQ(criado.status, 200) << criado.body;
  json orcamento = JsonOf(criado)["pedido"];
  EXPECT_EQ(orcamento["tipo"], "orc");
  EXPECT_EQ(orcamento["valorTotal"], 7) << criado.body;
  EXPECT_TRUE(orcamento["descontoAplicado"].is_null() ||
              !orcamento["descontoAplicado"]["descontoId"].is_string() ||
              orcamento["descontoAplicado"]["descontoId"] == "")
      << orcamento.dump();
  EXPECT_EQ(NumeroOuZero(orcamento, "descontoValor"), 0.0);
}

}  // namespace
}  // namespace dv::testing
