// The repurchase reminder job on the cloud test host over the suite's
// PostgreSQL, started through the job runner: each company's due sales are
// recorded in its own rows (a line bought again in a later sale of the same
// company closed as such, the others told to the team only while the
// customer reminders are off), the documents leave the due list, and a
// second run records nothing.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "dao/postgres/pool.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing::cloudhost_e2e::recompra {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Host;

constexpr char kJob[] = "vendas_lembrete_recompra";
constexpr char kVencida[] = "2020-01-01T12:00:00Z";

// A closed sale of org whose lines ask for a repurchase in 30 days.
std::string Venda(const Host& h, const std::string& org, const std::vector<std::string>& itens) {
  json produtos = json::array();
  for (const auto& nome : itens) {
    produtos.push_back({{"nome", nome},
                        {"un", "UN"},
                        {"quantidade", 1},
                        {"valorUnitario", 100},
                        {"recompraDias", 30}});
  }
  Reply r = h.Como(org, "POST", "/api/pedidos",
                   json{{"pedido",
                         {{"tipo", "ped"},
                          {"situacao", "FECHADO"},
                          {"pessoa", {{"id", "p1"}, {"nome", "Davur de Zadez"}}},
                          {"produtos", produtos}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["pedido"].value("id", "") : "";
}

Reply RodaOJob(const Host& h, const std::string& job = kJob) {
  return h.Chama("POST", "/api/job-runner/run", json{{"name", job}},
                 {"X-Test-Org: orgA", std::string("Token: ") + kTokenAdmin});
}

json Le(const Host& h, const std::string& org, const std::string& id) {
  Reply r = h.Como(org, "GET", "/api/pedidos/" + id);
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r)["pedido"];
}

// The details of the document's repurchase records.
std::vector<json> Registros(const json& doc) {
  std::vector<json> out;
  for (const json& e : doc.value("events", json::array())) {
    if (e.value("type", "") == "PEDIDO_EVENT_TYPE_REPURCHASE_REMINDER") {
      out.push_back(json::parse(e.value("details", "{}"), nullptr, false));
    }
  }
  return out;
}

// Makes the sale as if closed long ago: its lines (of the catalogue ids
// given, in order) and the document due since 2020; with devida false, only
// the catalogue ids.
void Vence(const std::string& dsn, const std::string& id, const std::vector<std::string>& cadastros,
           bool devida = true) {
  std::string doc = "doc";
  if (devida) {
    doc = absl::StrCat("jsonb_set(jsonb_set(", doc,
                       ", '{dataHoraFechamento}', '\"2019-12-01T12:00:00Z\"'), '{recompraEm}', '\"",
                       kVencida, "\"')");
  }
  for (size_t i = 0; i < cadastros.size(); ++i) {
    doc = absl::StrCat("jsonb_set(", doc, ", '{produtos,", i, ",produtoId}', '\"", cadastros[i],
                       "\"')");
    if (devida) {
      doc = absl::StrCat("jsonb_set(", doc, ", '{produtos,", i, ",recompraEm}', '\"", kVencida,
                         "\"')");
    }
  }
  auto pool = dao::postgres::Pool::Novo(dsn);
  auto r = pool->Exec(
      Context(), absl::StrCat("UPDATE venda_pedido SET doc = ", doc, " WHERE id = '", id, "'"));
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->afetadas, 1) << id;
}

// The notices of that event type stored, as "<org>|<title>|<body>" in that
// order.
std::vector<std::string> Avisos(const std::string& dsn,
                                const std::string& evento = "vendas.pedido.recompra") {
  auto pool = dao::postgres::Pool::Novo(dsn);
  auto r = pool->Exec(Context(),
                      "SELECT tenant_id || '|' || (doc->>'title') || '|' || (doc->>'body') FROM "
                      "notification WHERE doc->>'eventType' = '" +
                          evento + "' ORDER BY 1");
  EXPECT_TRUE(r.ok()) << r.status();
  std::vector<std::string> out;
  if (!r.ok()) return out;
  for (const auto& linha : r->linhas) out.push_back(linha.empty() ? "" : linha[0].value_or(""));
  return out;
}

TEST_F(CloudhostNuvemTest, RepurchaseJobRecordsEachCompanysDueLinesOnce) {
  host_ = Inicia("recompra_job.log");
  if (HasFatalFailure()) return;
  Reply b = host_->Como(
      "orgB", "POST", "/api/orgs",
      json{{"org", {{"id", "orgB"}, {"name", "EMPRESA B"}, {"status", "STATUS_ACTIVE"}}}});
  ASSERT_EQ(b.status, 200) << b.body;

  // orgA: the gas and the water due; the customer bought the gas again
  // later. orgB: the same customer id and item, its later sale elsewhere.
  const std::string devidaA = Venda(*host_, "orgA", {"GÁS P13", "ÁGUA 20L"});
  const std::string depoisA = Venda(*host_, "orgA", {"GÁS P13"});
  const std::string devidaB = Venda(*host_, "orgB", {"GÁS P13"});
  ASSERT_FALSE(devidaA.empty() || depoisA.empty() || devidaB.empty());
  const std::string dsn = srv_->Dsn(banco_);
  ASSERT_NO_FATAL_FAILURE(Vence(dsn, devidaA, {"gas", "agua"}));
  ASSERT_NO_FATAL_FAILURE(Vence(dsn, depoisA, {"gas"}, false));
  ASSERT_NO_FATAL_FAILURE(Vence(dsn, devidaB, {"gas"}));
  const json depois = Le(*host_, "orgA", depoisA);
  const json linhasA = Le(*host_, "orgA", devidaA)["produtos"];
  ASSERT_EQ(linhasA.size(), 2u);
  const std::string gas = linhasA[0].value("id", ""), agua = linhasA[1].value("id", "");

  // Admin only.
  EXPECT_EQ(host_->Como("orgA", "POST", "/api/job-runner/run", json{{"name", kJob}}).status, 403);
  Reply r = RodaOJob(*host_);
  ASSERT_EQ(r.status, 200) << r.body;
  // The inactive-customer notices run in the same job and find nothing here.
  EXPECT_TRUE(Corpo(r).value("ok", false)) << r.body;

  const json a = Le(*host_, "orgA", devidaA);
  const std::vector<json> doA = Registros(a);
  ASSERT_EQ(doA.size(), 1u) << r.body << "\n" << host_->processo().Output();
  EXPECT_EQ(doA[0]["itemIds"], json::array({agua})) << doA[0];
  EXPECT_EQ(doA[0]["semEnvio"], "Lembrete ao cliente desligado nas configurações");
  EXPECT_EQ(doA[0]["jaComprouIds"], json::array({gas})) << doA[0];
  EXPECT_EQ(doA[0]["jaComprouNovas"][gas]["pedidoId"], depoisA) << doA[0];
  EXPECT_EQ(doA[0]["jaComprouNovas"][gas]["numero"], depois.value("numero", 0)) << doA[0];
  EXPECT_TRUE(a.value("recompraEm", json()).is_null()) << a;

  const json daB = Le(*host_, "orgB", devidaB);
  const std::vector<json> doB = Registros(daB);
  ASSERT_EQ(doB.size(), 1u) << daB;
  EXPECT_EQ(doB[0]["itemIds"], json::array({daB["produtos"][0]["id"]})) << doB[0];
  EXPECT_FALSE(doB[0].contains("jaComprouIds")) << "orgA's sale is not orgB's: " << doB[0];
  EXPECT_TRUE(daB.value("recompraEm", json()).is_null()) << daB;
  EXPECT_EQ(host_->Como("orgA", "GET", "/api/pedidos/" + devidaB).status, 404);

  // Each company told of the lines still due, in its own rows.
  const std::vector<std::string> avisos = {
      "orgA|Lembrete de recompra: DAVUR DE ZADEZ|ÁGUA 20L · comprado em 01/12/2019, venda nº " +
          std::to_string(a.value("numero", 0)),
      "orgB|Lembrete de recompra: DAVUR DE ZADEZ|GÁS P13 · comprado em 01/12/2019, venda nº " +
          std::to_string(daB.value("numero", 0))};
  EXPECT_EQ(Avisos(dsn), avisos);

  // The agenda: one treatment per line, with its history entry.
  Reply agenda =
      host_->Como("orgA", "POST", "/api/pedidos/recompras",
                  json{{"from", "2020-01-01T00:00:00Z"}, {"to", "2020-01-02T00:00:00Z"}});
  ASSERT_EQ(agenda.status, 200) << agenda.body;
  std::map<std::string, json> porLinha;
  for (const json& l : Corpo(agenda).value("repurchases", json::array())) {
    porLinha[l.value("lineId", "")] = l;
  }
  ASSERT_EQ(porLinha.size(), 2u) << agenda.body;
  EXPECT_EQ(porLinha[gas]["status"], "REPURCHASE_STATUS_BOUGHT_AGAIN");
  EXPECT_EQ(porLinha[gas]["newOrderId"], depoisA);
  ASSERT_EQ(porLinha[gas]["history"].size(), 1u) << porLinha[gas];
  EXPECT_EQ(porLinha[gas]["history"][0]["title"], "Cliente comprou de novo");
  EXPECT_EQ(porLinha[agua]["status"], "REPURCHASE_STATUS_TEAM_ONLY");
  EXPECT_EQ(porLinha[agua]["detail"], "Lembrete ao cliente desligado nas configurações");

  // Nothing is left due: a second run records nothing.
  r = RodaOJob(*host_);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Registros(Le(*host_, "orgA", devidaA)).size(), 1u);
  EXPECT_EQ(Registros(Le(*host_, "orgB", devidaB)).size(), 1u);
  EXPECT_TRUE(Registros(Le(*host_, "orgA", depoisA)).empty());
  EXPECT_EQ(Avisos(dsn), avisos);
}

// The quote follow-up, started by a user of orgA through the job runner,
// notices the sellers of every company whose open quote is about to expire,
// once.
TEST_F(CloudhostNuvemTest, QuoteFollowUpJobNoticesEveryCompanysSellersOnce) {
  host_ = Inicia("orcamentos_job.log");
  if (HasFatalFailure()) return;
  Reply b = host_->Como(
      "orgB", "POST", "/api/orgs",
      json{{"org", {{"id", "orgB"}, {"name", "EMPRESA B"}, {"status", "STATUS_ACTIVE"}}}});
  ASSERT_EQ(b.status, 200) << b.body;
  const std::string validade =
      absl::FormatTime("%Y-%m-%dT12:00:00Z", absl::Now() + absl::Hours(48), absl::UTCTimeZone());
  std::map<std::string, int> numeros;
  for (const std::string org : {"orgA", "orgB"}) {
    Reply r = host_->Como(org, "POST", "/api/config",
                          json{{"config", {{"vendas", {{"orcamentoDiasAvisoValidade", 3}}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    r = host_->Como(org, "POST", "/api/pedidos",
                    json{{"pedido",
                          {{"tipo", "orc"},
                           {"situacao", "PENDENTE"},
                           {"validade", validade},
                           {"pessoa", {{"id", "p1"}, {"nome", "Davur de Zadez"}}},
                           {"produtos",
                            {{{"nome", "GÁS P13"},
                              {"un", "UN"},
                              {"quantidade", 1},
                              {"valorUnitario", 100}}}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    numeros[org] = Corpo(r)["pedido"].value("numero", 0);
  }

  Reply r = RodaOJob(*host_, "vendas_orcamento_follow_up");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(Corpo(r).value("ok", false)) << r.body;
  const std::string dsn = srv_->Dsn(banco_);
  const std::vector<std::string> avisos = Avisos(dsn, "vendas.orcamento.vencendo");
  ASSERT_EQ(avisos.size(), 2u) << host_->processo().Output();
  EXPECT_TRUE(absl::StartsWith(avisos[0],
                               absl::StrCat("orgA|Orçamento nº ", numeros["orgA"], " vence em ")))
      << avisos[0];
  EXPECT_TRUE(absl::StartsWith(avisos[1],
                               absl::StrCat("orgB|Orçamento nº ", numeros["orgB"], " vence em ")))
      << avisos[1];

  // The same notice is not published twice.
  r = RodaOJob(*host_, "vendas_orcamento_follow_up");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Avisos(dsn, "vendas.orcamento.vencendo"), avisos);
}

}  // namespace
}  // namespace dv::testing::cloudhost_e2e::recompra
