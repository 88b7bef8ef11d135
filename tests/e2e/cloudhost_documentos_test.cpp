// Quotes and service orders on the test host over the suite's PostgreSQL:
// POST /api/quotes/list and /api/ordem-servico/list answer the sales
// documents of their own kind, each organisation its own, narrowed by the
// sales list's fields (a quote's "FECHADO" is the quote that became a sale,
// which the quotes' list leaves out unless asked), and a seller without the
// kind's "all users" grant sees the documents of the person linked to them.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {
// Its own names: the e2e files share one unity build.
namespace documentos_e2e {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using pdv::testing::Reply;

// A person of org; its id.
std::string Pessoa(const Host& h, const std::string& org, json pessoa) {
  Reply r = h.Como(org, "POST", "/api/pessoas", json{{"person", std::move(pessoa)}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["person"].value("id", "") : "";
}

// A document of org; its id.
std::string Documento(const Host& h, const std::string& org, json pedido) {
  Reply r = h.Como(org, "POST", "/api/pedidos", json{{"pedido", std::move(pedido)}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["pedido"].value("id", "") : "";
}

json Servico(double valor) {
  return json::array({{{"servicoNome", "Revisão"},
                       {"un", "UN"},
                       {"quantidade", 1},
                       {"valorUnitario", valor},
                       {"total", valor}}});
}

// The ids a list answers, and each document's kind.
std::set<std::string> Ids(const Reply& r, std::map<std::string, std::string>* tipos = nullptr) {
  std::set<std::string> ids;
  const json lista = Corpo(r).value("pedidoList", json::array());
  for (const auto& p : lista) {
    ids.insert(p.value("id", ""));
    if (tipos) (*tipos)[p.value("id", "")] = p.value("tipo", "");
  }
  return ids;
}

Reply Como(const Host& h, const std::string& usuario, const std::string& perms,
           const std::string& alvo, const json& corpo) {
  return h.Chama("POST", alvo, corpo,
                 {"X-Test-User: " + usuario, "X-Test-Org: orgA", "X-Test-Perms: " + perms});
}

TEST_F(CloudhostNuvemTest, QuotesAndServiceOrdersListTheirOwnKind) {
  host_ = Inicia("documentos.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const std::string cliente =
      Pessoa(h, "orgA", {{"name", "Cliente Um"}, {"tags", {{{"value", "customer"}}}}});
  const std::string fornecedor =
      Pessoa(h, "orgA", {{"name", "Fornecedor Dois"}, {"tags", {{{"value", "vendor"}}}}});
  const std::string vendedor =
      Pessoa(h, "orgA",
             {{"name", "Bia Vendedora"}, {"usuarioId", "u2"}, {"tags", {{{"value", "salesman"}}}}});
  ASSERT_FALSE(cliente.empty() || fornecedor.empty() || vendedor.empty());
  auto de = [](const std::string& id, const std::string& nome) {
    return json{{"id", id}, {"nome", nome}};
  };

  // orgA: a sale, three quotes and two service orders; orgB: one of each.
  const std::string venda = Documento(
      h, "orgA",
      {{"tipo", "ped"}, {"pessoa", de(cliente, "CLIENTE UM")}, {"servicos", Servico(10)}});
  const std::string orcPendente = Documento(h, "orgA",
                                            {{"tipo", "orc"},
                                             {"situacao", "PENDENTE"},
                                             {"pessoa", de(cliente, "CLIENTE UM")},
                                             {"vendedor", de(vendedor, "BIA VENDEDORA")},
                                             {"servicos", Servico(150)}});
  const std::string orcRecusado = Documento(h, "orgA",
                                            {{"tipo", "orc"},
                                             {"situacao", "RECUSADO"},
                                             {"pessoa", de(fornecedor, "FORNECEDOR DOIS")},
                                             {"servicos", Servico(40)}});
  // A quote that became a sale.
  const std::string orcVendido = Documento(h, "orgA",
                                           {{"tipo", "orc"},
                                            {"situacao", "PENDENTE"},
                                            {"pessoa", de(cliente, "CLIENTE UM")},
                                            {"servicos", Servico(70)}});
  Reply gerada = h.Como("orgA", "POST", "/api/pedidos/" + orcVendido + "/generate-from-orcamento",
                        json::object());
  ASSERT_EQ(gerada.status, 200) << gerada.body;
  const std::string osAberta = Documento(h, "orgA",
                                         {{"tipo", "os"},
                                          {"situacao", "PENDENTE"},
                                          {"pessoa", de(cliente, "CLIENTE UM")},
                                          {"vendedor", de(vendedor, "BIA VENDEDORA")},
                                          {"os", {{"numeroSerie", "SN-100"}}},
                                          {"servicos", Servico(300)}});
  const std::string osCancelada = Documento(h, "orgA",
                                            {{"tipo", "os"},
                                             {"situacao", "CANCELADO"},
                                             {"pessoa", de(fornecedor, "FORNECEDOR DOIS")},
                                             {"os", {{"numeroSerie", "XY-7"}}},
                                             {"servicos", Servico(20)}});
  const std::string orcDeB =
      Documento(h, "orgB", {{"tipo", "orc"}, {"situacao", "PENDENTE"}, {"servicos", Servico(5)}});
  const std::string osDeB =
      Documento(h, "orgB", {{"tipo", "os"}, {"situacao", "PENDENTE"}, {"servicos", Servico(5)}});
  for (const auto* id : {&venda, &orcPendente, &orcRecusado, &orcVendido, &osAberta, &osCancelada,
                         &orcDeB, &osDeB}) {
    ASSERT_FALSE(id->empty());
  }

  const json porTipo = {{"conditions",
                         {{{"fieldName", "pessoaTipo"},
                           {"operator", "IN"},
                           {"fieldType", "STRING"},
                           {"value", "vendor"}}}}};
  struct Caso {
    std::string nome, rota;
    json corpo;
    std::set<std::string> ids;
  } casos[] = {
      {"orçamentos, sem os que viraram venda",
       "/api/quotes/list",
       json::object(),
       {orcPendente, orcRecusado}},
      {"orçamento fechado é o que gerou venda",
       "/api/quotes/list",
       {{"status", {"FECHADO"}}},
       {orcVendido}},
      {"situação do orçamento", "/api/quotes/list", {{"status", {"RECUSADO"}}}, {orcRecusado}},
      {"situação na condição mostra a venda gerada",
       "/api/quotes/list",
       {{"filter",
         {{"conditions",
           {{{"fieldName", "situacao"}, {"operator", "IN"}, {"value", "'GEROU VENDA'"}}}}}}},
       {orcVendido}},
      {"cliente", "/api/quotes/list", {{"personId", fornecedor}}, {orcRecusado}},
      {"valor a partir de", "/api/quotes/list", {{"totalGte", 100}}, {orcPendente}},
      {"tipo de pessoa", "/api/quotes/list", {{"filter", porTipo}}, {orcRecusado}},
      {"vendedor", "/api/quotes/list", {{"sellerId", vendedor}}, {orcPendente}},
      {"cliente de ninguém", "/api/quotes/list", {{"personId", "ninguem"}}, {}},
      {"ordens de serviço", "/api/ordem-servico/list", json::object(), {osAberta, osCancelada}},
      {"situação da OS", "/api/ordem-servico/list", {{"status", {"CANCELADO"}}}, {osCancelada}},
      {"número de série", "/api/ordem-servico/list", {{"contractNumber", "SN"}}, {osAberta}},
      {"tipo de pessoa da OS", "/api/ordem-servico/list", {{"filter", porTipo}}, {osCancelada}},
      {"OS acima de todas", "/api/ordem-servico/list", {{"totalGte", 1000}}, {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Reply r = h.Como("orgA", "POST", c.rota, c.corpo);
    ASSERT_EQ(r.status, 200) << r.body;
    std::map<std::string, std::string> tipos;
    EXPECT_EQ(Ids(r, &tipos), c.ids) << r.body;
    for (const auto& [id, tipo] : tipos)
      EXPECT_EQ(tipo, c.rota == "/api/quotes/list" ? "orc" : "os");
  }
  // Each organisation its own.
  EXPECT_EQ(Ids(h.Como("orgB", "POST", "/api/quotes/list", json::object())),
            std::set<std::string>{orcDeB});
  EXPECT_EQ(Ids(h.Como("orgB", "POST", "/api/ordem-servico/list", json::object())),
            std::set<std::string>{osDeB});

  // A seller sees the documents of the person linked to them, unless the
  // kind's grant lets them see everyone's; a user linked to nobody sees none.
  struct Visao {
    std::string usuario, perms, rota;
    std::set<std::string> ids;
  } visoes[] = {
      {"u2 Bia", "vendas.orcamento.consulta", "/api/quotes/list", {orcPendente}},
      {"u2 Bia",
       "vendas.orcamento.consulta,vendas.orcamento.todos_usuarios",
       "/api/quotes/list",
       {orcPendente, orcRecusado}},
      {"u3 Caio", "vendas.orcamento.consulta", "/api/quotes/list", {}},
      {"u2 Bia",
       "vendas.os.consulta,vendas.os.todos_tecnicos",
       "/api/ordem-servico/list",
       {osAberta}},
      {"u2 Bia",
       "vendas.os.consulta,vendas.os.todos_usuarios,vendas.os.todos_tecnicos",
       "/api/ordem-servico/list",
       {osAberta, osCancelada}},
  };
  for (const Visao& v : visoes) {
    SCOPED_TRACE(v.usuario + " " + v.perms + " " + v.rota);
    Reply r = Como(h, v.usuario, v.perms, v.rota, json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Ids(r), v.ids) << r.body;
  }
  // Seeing everyone's is no consultation by itself.
  for (const auto& [perms, rota] :
       {std::pair{"vendas.orcamento.todos_usuarios", "/api/quotes/list"},
        {"vendas.os.todos_usuarios,vendas.os.todos_tecnicos", "/api/ordem-servico/list"}}) {
    SCOPED_TRACE(rota);
    EXPECT_EQ(Como(h, "u2 Bia", perms, rota, json::object()).status, 403);
  }
}

}  // namespace documentos_e2e
}  // namespace
}  // namespace dv::testing
