// The list screens' filter panels on the test host over the suite's
// PostgreSQL: every organisation reads, from /api/filters, the default filter
// of the sales documents' seven screens with their presets and of the
// products, people and payment methods, each the definition the terminal
// builds its own panel from (the products' criteria only the cloud answers
// kept); and an inactivity rule then accepts the criteria those panels offer
// and refuses the others.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "apps/estoque/produto/filtros.h"
#include "apps/person/service/filtros.h"
#include "apps/vendas/formapagamento/filters.h"
#include "apps/vendas/pedido/lista/definicoes.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/comum.h"

namespace dv::testing {
namespace {
// Its own names: the e2e files share one unity build.
namespace filtros_catalogos_e2e {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using pdv::testing::Reply;

std::vector<std::string> Campos(const ::Filter& f) {
  std::vector<std::string> out;
  for (const auto& c : f.conditions()) out.push_back(c.field_name());
  return out;
}
std::vector<std::string> Campos(const json& registro) {
  std::vector<std::string> out;
  for (const auto& c : registro.value("conditions", json::array()))
    out.push_back(c.value("fieldName", ""));
  return out;
}

// The module's records for the organisation: its default filter first.
json Registros(const Host& h, const std::string& org, const std::string& modulo) {
  Reply r = h.Como(org, "POST", "/api/filters/list", json{{"module", modulo}});
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r).value("filterDataList", json::array());
}

TEST_F(CloudhostNuvemTest, ListPanelsOfSalesDocumentsAndRegistriesForEveryOrganisation) {
  host_ = Inicia("filtros-catalogos.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  struct Painel {
    std::string modulo;
    ::Filter definicao;
    size_t presets;
  } paineis[] = {
      {"pedido", pedido::lista::FiltroPedido(), 4},
      {"os", pedido::lista::FiltroOs(), 0},
      {"orcamento", pedido::lista::FiltroOrcamento(), 6},
      {"contrato", pedido::lista::FiltroContrato(), 9},
      {"carteirinha", pedido::lista::FiltroCarteirinha(), 10},
      {"otica", pedido::lista::FiltroOtica(), 0},
      {"cart", pedido::lista::FiltroCarrinho(), 0},
      {"produto", produto::DefaultFilters(), 0},
      {"person", person::DefaultFilters(), 0},
      {"formapagamento", formapagamento::DefaultFilters(), 0},
  };
  for (const std::string org : {"orgA", "orgB"}) {
    for (const Painel& p : paineis) {
      SCOPED_TRACE(org + " " + p.modulo);
      json lista;
      // The registrations run once the host answers.
      EXPECT_TRUE(Eventually(
          [&] {
            lista = Registros(h, org, p.modulo);
            return lista.size() >= 1 + p.presets;
          },
          std::chrono::seconds(30)));
      ASSERT_EQ(lista.size(), 1 + p.presets) << lista.dump();
      const json& padrao = lista[0];
      EXPECT_EQ(padrao.value("id", ""), p.modulo);
      EXPECT_TRUE(padrao.value("padraoSistema", false));
      EXPECT_EQ(padrao.value("mainLabel", ""), p.definicao.main_label());
      EXPECT_EQ(padrao.value("mainFields", json::array()).size(),
                static_cast<size_t>(p.definicao.main_fields_size()));
      EXPECT_EQ(Campos(padrao), Campos(p.definicao));
      for (size_t i = 1; i < lista.size(); ++i) {
        EXPECT_TRUE(lista[i].value("preset", false)) << lista[i].dump();
        EXPECT_EQ(lista[i].value("module", ""), p.modulo);
      }
      Reply lido = h.Como(org, "GET", "/api/filters/" + p.modulo);
      ASSERT_EQ(lido.status, 200) << lido.body;
      EXPECT_EQ(Campos(Corpo(lido)["filterData"]), Campos(p.definicao));
    }
  }
  // The products' panel keeps what only the cloud answers, which the
  // terminal's leaves out.
  const std::vector<std::string> produto = Campos(Registros(h, "orgA", "produto")[0]);
  const std::set<std::string> campos(produto.begin(), produto.end());
  for (const char* c : {"stockMovement", "rentabilidade", "markup"}) EXPECT_EQ(campos.count(c), 1u);
  // The shop's own filter on a panel is its own.
  Reply salvo = h.Como("orgA", "POST", "/api/filters",
                       json{{"filterData", {{"name", "Clientes de SP"}, {"module", "person"}}}});
  ASSERT_EQ(salvo.status, 200) << salvo.body;
  EXPECT_EQ(Registros(h, "orgA", "person").size(), 2u);
  EXPECT_EQ(Registros(h, "orgB", "person").size(), 1u);
}

// The criteria of an inactivity rule are the fields the people's and the
// sales' panels offer.
TEST_F(CloudhostNuvemTest, InactivityRulesTakeTheCriteriaThePanelsOffer) {
  host_ = Inicia("filtros-inatividade.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  auto condicao = [](const std::string& campo, const std::string& valor) {
    return json{{"fieldName", campo}, {"operator", "IN"}, {"value", valor}};
  };
  struct Caso {
    std::string nome;
    json clientes, vendas;
    std::string recusa;  // empty: stored
  } casos[] = {
      {"estado e tipo do cliente",
       {{"conditions",
         {condicao("address[*].state", "SP"), condicao("tags[*].value", "customer")}}},
       nullptr,
       ""},
      {"cliente e venda",
       {{"conditions", {condicao("status", "PERSON_STATUS_ACTIVE")}}},
       {{"conditions", {condicao("situacao", "FECHADO")}},
        {"orConditions", {condicao("pagamentos[*].tipoPagamento", "PIX")}}},
       ""},
      {"campo que o painel do cliente não oferece",
       {{"conditions", {condicao("senha", "x")}}},
       nullptr,
       "Critério do cliente desconhecido: senha"},
      {"campo que o painel da venda não oferece",
       nullptr,
       {{"orConditions", {condicao("margemSecreta", "1")}}},
       "Critério da venda desconhecido: margemSecreta"},
  };
  for (const std::string org : {"orgA", "orgB"}) {
    for (const Caso& c : casos) {
      SCOPED_TRACE(org + " " + c.nome);
      json regra = {{"name", "Sem comprar " + c.nome}, {"dias", 30}};
      if (!c.clientes.is_null()) regra["filtroCliente"] = c.clientes;
      if (!c.vendas.is_null()) regra["filtroVenda"] = c.vendas;
      Reply r = h.Como(org, "POST", "/api/inactivity-rules", json{{"inactivityRule", regra}});
      if (c.recusa.empty()) {
        EXPECT_EQ(r.status, 200) << r.body;
      } else {
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_NE(r.body.find(c.recusa), std::string::npos) << r.body;
      }
    }
  }
}

}  // namespace filtros_catalogos_e2e
}  // namespace
}  // namespace dv::testing
