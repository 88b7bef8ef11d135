// Company groups through the cloud host: the signed-in company carries the
// group that lists it, and the services that read it answer over the
// group's members (the sales' group dashboard, the product's stock in the
// other members, the service catalogue's copies). A company outside the
// group, and one whose own record claims a group that does not list it,
// see none of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/cloudhost_host.h"

namespace dv::testing::cloudhost_e2e::grupos {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Host;

constexpr char kForaDeGrupo[] = "a empresa atual não faz parte de um grupo de empresas";
constexpr char kPainel[] = "/api/vendas/dashboard/grupo";

double Numero(const json& j, const char* chave) {
  return j.is_object() && j.contains(chave) && j[chave].is_number() ? j[chave].get<double>() : 0.0;
}

// The group dashboard's companies by id, with the total under "total".
std::map<std::string, json> Painel(const Host& h, const std::string& org) {
  Reply r = h.Como(org, "POST", kPainel, json::object());
  EXPECT_EQ(r.status, 200) << org << ": " << r.body;
  std::map<std::string, json> out;
  const json c = Corpo(r);
  for (const json& e : c.value("empresas", json::array())) out[e.value("orgId", "")] = e;
  if (c.contains("total")) out["total"] = c["total"];
  return out;
}

// Refused as a company outside every group.
void ForaDoGrupo(const Reply& r, const std::string& quem) {
  EXPECT_EQ(r.status, 400) << quem << ": " << r.body;
  EXPECT_EQ(Corpo(r).value("message", ""), kForaDeGrupo) << quem << ": " << r.body;
}

// The service codes of a company's catalogue.
std::vector<std::string> Servicos(const Host& h, const std::string& org) {
  Reply r = h.Como(org, "POST", "/api/servicos/list", json::object());
  EXPECT_EQ(r.status, 200) << r.body;
  std::vector<std::string> out;
  for (const json& s : Corpo(r).value("servicoList", json::array()))
    out.push_back(s.value("codigo", ""));
  return out;
}

// orgA, orgB and orgD form a group (Ana is an active member of orgB, not of
// orgD); orgC stands outside it, though Ana is a member there too.
TEST_F(CloudhostNuvemTest, CompanyGroupReachesTheDashboardTheGroupStockAndTheCatalogue) {
  host_ = Inicia("grupos.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const json ativa = {
      {"u1", {{"id", "u1"}, {"name", "Ana Lima"}, {"status", "USER_STATUS_ACTIVE"}}}};
  for (const auto& [org, membro] :
       std::vector<std::pair<std::string, bool>>{{"orgB", true}, {"orgC", true}, {"orgD", false}}) {
    json registro = {{"id", org}, {"name", "EMPRESA " + org}, {"status", "STATUS_ACTIVE"}};
    if (membro) registro["users"] = ativa;
    Reply r = h.Como(org, "POST", "/api/orgs", json{{"org", registro}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  struct Venda {
    std::string org, situacao;
    double valor;
  } vendas[] = {{"orgA", "FECHADO", 100},
                {"orgA", "PENDENTE", 30},
                {"orgB", "FECHADO", 70},
                {"orgC", "FECHADO", 500},
                {"orgD", "FECHADO", 40}};
  for (const auto& v : vendas) {
    Reply r = h.Como(v.org, "POST", "/api/pedidos",
                     json{{"pedido",
                           {{"tipo", "ped"},
                            {"situacao", v.situacao},
                            {"produtos", json::array({{{"nome", "CADERNO"},
                                                       {"un", "UN"},
                                                       {"quantidade", 1},
                                                       {"valorUnitario", v.valor}}})}}}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // One product in orgA, orgB and orgD under the same id (imported with
  // it), with stock in the other two.
  Reply criado = h.Como("orgA", "POST", "/api/produtos", json{{"produto", {{"nome", "CADERNO"}}}});
  ASSERT_EQ(criado.status, 200) << criado.body;
  const std::string produto = Corpo(criado)["produto"].value("id", "");
  ASSERT_FALSE(produto.empty());
  for (const auto& [org, quantidade] :
       std::vector<std::pair<std::string, double>>{{"orgB", 4}, {"orgD", 9}}) {
    Reply importado =
        h.Como(org, "POST", "/api/produtos/import",
               json{{"produtos", json::array({{{"id", produto}, {"nome", "CADERNO"}}})}});
    ASSERT_EQ(importado.status, 200) << importado.body;
    Reply r = h.Como(
        org, "POST", "/api/produtos/add-movimento-estoque",
        json{{"inputMovimento",
              json::array({{{"produtoId", produto}, {"tipo", "e"}, {"quantidade", quantidade}}})}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  const std::string estoque = "/api/produtos/" + produto + "/estoque-grupo";
  auto estoqueDoGrupo = [&](const std::string& org) {
    Reply r = h.Como(org, "GET", estoque);
    EXPECT_EQ(r.status, 200) << org << ": " << r.body;
    return Corpo(r).value("empresas", json::array());
  };

  // No group yet: every company is outside one.
  ForaDoGrupo(h.Como("orgA", "POST", kPainel, json::object()), "orgA sem grupo");
  EXPECT_TRUE(estoqueDoGrupo("orgA").empty());

  json grupo = {{"name", "GRUPO DA FAMILIA"},
                {"orgIds", {"orgA", "orgB", "orgD"}},
                {"sync", json::array({{{"collection", "ORG_GROUP_COLLECTION_SERVICO"}}})}};
  Reply salvo = h.ComoPlataforma("orgA", "POST", "/api/orgs/group", json{{"group", grupo}});
  ASSERT_EQ(salvo.status, 200) << salvo.body;
  grupo["id"] = Corpo(salvo)["group"]["id"];

  // The dashboard at once: orgA always, orgB where Ana is active, not orgD
  // (she is not a member there) nor orgC (outside the group).
  {
    auto painel = Painel(h, "orgA");
    ASSERT_EQ(painel.size(), 3u) << json(painel).dump();
    EXPECT_EQ(painel["orgA"]["orgNome"], "EMPRESA A");
    EXPECT_DOUBLE_EQ(Numero(painel["orgA"], "faturado"), 100);
    EXPECT_DOUBLE_EQ(Numero(painel["orgA"], "pendente"), 30);
    EXPECT_EQ(painel["orgB"]["orgNome"], "EMPRESA orgB");
    EXPECT_DOUBLE_EQ(Numero(painel["orgB"], "faturado"), 70);
    EXPECT_EQ(painel["total"]["orgNome"], "Total do grupo");
    EXPECT_DOUBLE_EQ(Numero(painel["total"], "faturado"), 170);
    EXPECT_DOUBLE_EQ(Numero(painel["total"], "pendente"), 30);
    EXPECT_EQ(painel["total"].value("pedidosFaturados", 0), 2);
    EXPECT_DOUBLE_EQ(Numero(painel["total"], "ticketMedio"), 85);
  }
  // The stock in the other members where Ana is active.
  {
    const json empresas = estoqueDoGrupo("orgA");
    ASSERT_EQ(empresas.size(), 1u) << empresas.dump();
    EXPECT_EQ(empresas[0]["orgId"], "orgB");
    EXPECT_DOUBLE_EQ(Numero(empresas[0], "quantidadeTotal"), 4);
  }

  // orgC writes the group into its own record and names it in the call's
  // metadata: it is still outside the group.
  Reply forjada =
      h.Como("orgC", "PUT", "/api/orgs/orgC",
             json{{"id", "orgC"},
                  {"org", {{"id", "orgC"}, {"name", "EMPRESA orgC"}, {"groupId", grupo["id"]}}}});
  ASSERT_EQ(forjada.status, 200) << forjada.body;
  EXPECT_EQ(Corpo(h.Como("orgC", "GET", "/api/orgs/orgC"))["org"].value("groupId", ""),
            grupo["id"].get<std::string>());
  ForaDoGrupo(h.Como("orgC", "POST", kPainel, json::object()), "orgC");
  ForaDoGrupo(h.Como("orgC", "GET", "/api/orgs/group"), "orgC");
  const json metadados = {{"id", "orgC"}, {"groupId", grupo["id"]}};
  ForaDoGrupo(h.Chama("POST", kPainel, json::object(),
                      {"X-Test-User: u1 Ana Lima", "X-Test-Org: orgC", "X-Test-Perms: admin",
                       "org-json-bin: " + metadados.dump(),
                       "Grpc-Metadata-org-json-bin: " + metadados.dump()}),
              "orgC pelos metadados");
  EXPECT_TRUE(estoqueDoGrupo("orgC").empty());

  // An import in orgA copies the services into every other member, orgD
  // too; orgC's catalogue stays its own.
  Reply importada =
      h.Como("orgA", "POST", "/api/servicos/import",
             json{{"servicos", json::array({{{"codigo", "SRV01"}, {"nome", "CORTE"}},
                                            {{"codigo", "SRV02"}, {"nome", "ESCOVA"}}})}},
             "servico.importacao");
  ASSERT_EQ(importada.status, 200) << importada.body;
  EXPECT_EQ(Corpo(importada)["report"]["result"],
            "Importação concluída: 2 serviços importados com sucesso, 0 falhas")
      << importada.body;
  const std::vector<std::string> copiados = {"SRV01", "SRV02"};
  for (const std::string org : {"orgA", "orgB", "orgD"}) {
    auto codigos = Servicos(h, org);
    std::sort(codigos.begin(), codigos.end());
    EXPECT_EQ(codigos, copiados) << org;
  }
  EXPECT_TRUE(Servicos(h, "orgC").empty());

  // orgB leaves the group: it is outside it from the next request on, and
  // orgA's dashboard no longer counts it.
  grupo["orgIds"] = {"orgA", "orgD"};
  ASSERT_EQ(h.ComoPlataforma("orgA", "POST", "/api/orgs/group", json{{"group", grupo}}).status,
            200);
  ForaDoGrupo(h.Como("orgB", "POST", kPainel, json::object()), "orgB fora");
  {
    auto painel = Painel(h, "orgA");
    EXPECT_EQ(painel.size(), 2u) << json(painel).dump();
    EXPECT_FALSE(painel.contains("orgB"));
    EXPECT_DOUBLE_EQ(Numero(painel["total"], "faturado"), 100);
  }
  EXPECT_TRUE(estoqueDoGrupo("orgA").empty());
}

}  // namespace
}  // namespace dv::testing::cloudhost_e2e::grupos
