// Customers who stopped buying, on the test host over the suite's
// PostgreSQL: an inactivity rule of 30 days and a customer whose last closed
// sale is 31 days old give one notice with the rule, the person, the sale and
// the days, and one staff notification, in each company's own rows; the next
// run of the daily job adds none. The rule editor's simulation lists the
// customer with the days without buying.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "dao/postgres/pool.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using cloudhost_e2e::kTokenAdmin;
using pdv::testing::Reply;

constexpr char kSimulacao[] = "/api/pedidos/simula-cliente-sem-comprar";
constexpr char kJob[] = "vendas_lembrete_recompra";

struct Cliente {
  std::string pessoa;
  std::string nome;
  std::string venda;
};

// A registered customer of org (served by the seller vendedor, when given)
// with one closed sale.
Cliente ClienteComVenda(const Host& h, const std::string& org, const std::string& nome,
                        const std::string& vendedor = "") {
  json pessoa = {{"name", nome}};
  if (!vendedor.empty()) pessoa["cliente"] = {{"vendedorId", vendedor}};
  Reply p = h.Como(org, "POST", "/api/pessoas", json{{"person", pessoa}});
  EXPECT_EQ(p.status, 200) << p.body;
  if (p.status != 200) return {};
  Cliente c{Corpo(p)["person"].value("id", ""), Corpo(p)["person"].value("name", ""), ""};
  Reply v = h.Como(org, "POST", "/api/pedidos",
                   json{{"pedido",
                         {{"tipo", "ped"},
                          {"situacao", "FECHADO"},
                          {"pessoa", {{"id", c.pessoa}, {"nome", c.nome}}},
                          {"servicos", json::array({{{"servicoNome", "Revisão"},
                                                     {"un", "UN"},
                                                     {"quantidade", 1},
                                                     {"valorUnitario", 90},
                                                     {"total", 90}}})}}}});
  EXPECT_EQ(v.status, 200) << v.body;
  if (v.status == 200) c.venda = Corpo(v)["pedido"].value("id", "");
  return c;
}

std::vector<json> Avisos(const Host& h, const std::string& org) {
  Reply r = h.Como(org, "POST", "/api/inactivity-rules/notices/list", json::object());
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r).value("notices", std::vector<json>());
}

std::vector<json> Notificacoes(const Host& h, const std::string& org) {
  Reply r = h.Como(org, "POST", "/api/notifications/list", json::object());
  EXPECT_EQ(r.status, 200) << r.body;
  std::vector<json> out;
  for (const json& n : Corpo(r).value("notificationList", json::array())) {
    if (n.value("eventType", "") == "vendas.cliente.sem_comprar") out.push_back(n);
  }
  return out;
}

TEST_F(CloudhostNuvemTest, InactiveCustomersAreNoticedOncePerCase) {
  host_ = Inicia("vendas_inativos.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  Reply b =
      h.Como("orgB", "POST", "/api/orgs",
             json{{"org", {{"id", "orgB"}, {"name", "EMPRESA B"}, {"status", "STATUS_ACTIVE"}}}});
  ASSERT_EQ(b.status, 200) << b.body;

  // Each company's customer last bought 31 days ago: the sale's creation
  // moved back in the database, as the sale would have been made then.
  const absl::Time ha_31_dias = absl::Now() - absl::Hours(24 * 31);
  const std::string criada =
      absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", ha_31_dias, absl::UTCTimeZone());
  auto super = dao::postgres::Pool::Novo(srv_->Dsn(banco_));
  std::map<std::string, Cliente> clientes;
  std::map<std::string, std::string> regras;
  // B's rule tells only the customer's seller, a user of B.
  Reply vendedor = h.Como("orgB", "POST", "/api/pessoas",
                          json{{"person", {{"name", "Vendedora da B"}, {"usuarioId", "u7"}}}});
  ASSERT_EQ(vendedor.status, 200) << vendedor.body;
  const std::string vendedor_b = Corpo(vendedor)["person"].value("id", "");
  for (const std::string org : {"orgA", "orgB"}) {
    Cliente c = ClienteComVenda(h, org, "Cliente da " + org, org == "orgB" ? vendedor_b : "");
    ASSERT_FALSE(c.venda.empty());
    auto mudou = super->Exec(
        Context(),
        absl::StrCat("UPDATE venda_pedido SET doc = jsonb_set(doc, '{createdAt}', '\"", criada,
                     "\"') WHERE tenant_id = '", org, "' AND id = '", c.venda, "'"));
    ASSERT_TRUE(mudou.ok()) << mudou.status();
    ASSERT_EQ(mudou->afetadas, 1);
    clientes[org] = c;

    json regra = {{"name", "Clientes sumidos"}, {"dias", 30}};
    if (org == "orgB") regra["destinatario"] = "DESTINATARIO_VENDEDOR";
    Reply r = h.Como(org, "POST", "/api/inactivity-rules", json{{"inactivityRule", regra}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json gravada = Corpo(r)["inactivityRule"];
    EXPECT_EQ(gravada["name"], "CLIENTES SUMIDOS");
    EXPECT_EQ(gravada["situacao"], "SITUACAO_ATIVO");
    regras[org] = gravada.value("id", "");
  }
  // A rule the checks refuse is not stored.
  Reply recusada = h.Como("orgA", "POST", "/api/inactivity-rules",
                          json{{"inactivityRule", {{"name", "Sem dias"}, {"dias", 0}}}});
  EXPECT_NE(recusada.status, 200) << recusada.body;

  // The simulation: the rule is asked for; with it, the customer and the
  // days since the sale.
  Reply sem_regra = h.Como("orgA", "POST", kSimulacao, json::object());
  EXPECT_EQ(sem_regra.status, 400) << sem_regra.body;
  EXPECT_EQ(Corpo(sem_regra)["code"], 3);
  EXPECT_EQ(Corpo(sem_regra)["message"], "Informe a regra a simular");
  Reply simulada = h.Como("orgA", "POST", kSimulacao,
                          json{{"inactivityRule", {{"name", "Clientes sumidos"}, {"dias", 30}}}});
  ASSERT_EQ(simulada.status, 200) << simulada.body;
  EXPECT_EQ(Corpo(simulada)["total"], 1) << simulada.body;
  const json itens = Corpo(simulada).value("clientes", json::array());
  ASSERT_EQ(itens.size(), 1u) << simulada.body;
  EXPECT_EQ(itens[0]["pessoaId"], clientes["orgA"].pessoa);
  EXPECT_EQ(itens[0]["pedidoId"], clientes["orgA"].venda);
  EXPECT_EQ(itens[0]["tipo"], "ped");
  EXPECT_EQ(itens[0]["diasSemComprar"], 31);
  // The simulation records nothing.
  EXPECT_TRUE(Avisos(h, "orgA").empty());

  // The daily job, twice: the second run finds every case noticed.
  for (int rodada = 0; rodada < 2; ++rodada) {
    SCOPED_TRACE(rodada);
    Reply rodou = h.Chama("POST", "/api/job-runner/run", json{{"name", kJob}},
                          {"X-Test-Org: orgA", std::string("Token: ") + kTokenAdmin});
    ASSERT_EQ(rodou.status, 200) << rodou.body;
    // Whatever the repurchase half answers, the notices' half did not fail.
    const std::string erro = Corpo(rodou).value("error", "");
    EXPECT_FALSE(absl::StrContains(erro, "sem comprar")) << rodou.body;
    for (const std::string org : {"orgA", "orgB"}) {
      SCOPED_TRACE(org);
      const auto avisos = Avisos(h, org);
      ASSERT_EQ(avisos.size(), 1u) << host_->processo().Output();
      const json& a = avisos[0];
      EXPECT_EQ(a["ruleId"], regras[org]);
      EXPECT_EQ(a["ruleName"], "CLIENTES SUMIDOS");
      EXPECT_EQ(a["pessoaId"], clientes[org].pessoa);
      EXPECT_EQ(a["pessoaNome"], clientes[org].nome);
      EXPECT_EQ(a["pedidoId"], clientes[org].venda);
      EXPECT_EQ(a["pedidoTipo"], "ped");
      EXPECT_EQ(a["dias"], 30);
      absl::Time ultima;
      std::string erro;
      ASSERT_TRUE(absl::ParseTime(absl::RFC3339_full, a.value("ultimaVenda", ""), &ultima, &erro))
          << erro;
      EXPECT_EQ(ultima, absl::FromUnixSeconds(absl::ToUnixSeconds(ha_31_dias)));
      const auto notificacoes = Notificacoes(h, org);
      ASSERT_EQ(notificacoes.size(), 1u);
      EXPECT_EQ(notificacoes[0]["title"],
                absl::StrCat("Cliente sem comprar há 30 dias: ", clientes[org].nome));
      EXPECT_EQ(notificacoes[0]["sourceId"], a["id"]);
      EXPECT_EQ(notificacoes[0]["actionUrl"], "/pedidos?id=" + clientes[org].venda);
      // A's to the event's default audience, B's to the seller's user alone.
      const json publico = notificacoes[0].value("audience", json());
      const json usuarios =
          publico.is_object() ? publico.value("userIds", json::array()) : json::array();
      EXPECT_EQ(usuarios, org == "orgB" ? json::array({"u7"}) : json::array()) << notificacoes[0];
    }
  }
}

}  // namespace
}  // namespace dv::testing
