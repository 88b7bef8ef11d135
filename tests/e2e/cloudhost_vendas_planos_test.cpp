// Automatic billing by plans on the test host over the suite's PostgreSQL,
// on a billing clock fixed by the host's setting: the run started by the
// admin token sends the plans due in its hour once (a second run in the hour
// sends nothing), a more specific plan keeps its documents in an hour it
// does not send, nothing goes out outside 06:00–22:59; the plan simulation;
// the job runner over the host's jobs.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/smtp.h"
#include "timezone/timezone.h"

namespace dv::testing {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using cloudhost_e2e::kTokenAdmin;
using pdv::testing::Reply;

constexpr char kRotaDaCobranca[] = "/api/pedidos/send-automatic-billing";

// Today in the shop at that hour, as the host's billing clock reads it.
std::string HojeAs(int hora, int minuto) {
  const absl::TimeZone z = timezone::BusinessZone();
  const absl::CivilDay hoje = absl::ToCivilDay(absl::Now(), z);
  return absl::FormatTime(
      absl::RFC3339_sec,
      absl::FromCivil(absl::CivilSecond(hoje.year(), hoje.month(), hoje.day(), hora, minuto, 0), z),
      z);
}

const std::map<std::string, std::string> kAmbiente = {
    {"ENV", "prod"}, {"FRONTEND_HOST", "https://app.loja.example"}};

Reply Interna(const Host& h, const std::string& rota, const json& corpo) {
  return h.Chama("POST", rota, corpo, {"X-Test-Org: orgA", std::string("Token: ") + kTokenAdmin});
}

std::string Pedido(const Host& h, const std::string& nome, const std::string& email) {
  Reply r = h.Como("orgA", "POST", "/api/pedidos",
                   json{{"pedido",
                         {{"tipo", "ped"},
                          {"situacao", "PENDENTE"},
                          {"servicos", json::array({{{"servicoNome", "Mensalidade"},
                                                     {"un", "UN"},
                                                     {"quantidade", 1},
                                                     {"valorUnitario", 120},
                                                     {"total", 120}}})},
                          {"pessoa", {{"nome", nome}, {"email", email}}}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["pedido"]["id"].get<std::string>() : "";
}

std::string Plano(const Host& h, json plano) {
  Reply r = h.Como("orgA", "POST", "/api/billing-plans", json{{"billingPlan", std::move(plano)}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["billingPlan"]["id"].get<std::string>() : "";
}

std::vector<json> Registros(const Host& h, const std::string& pedido_id) {
  std::vector<json> achados;
  Reply r = h.Como("orgA", "POST", "/api/billings/list", json::object());
  EXPECT_EQ(r.status, 200) << r.body;
  for (const json& b : Corpo(r).value("billingList", json::array())) {
    if (b.value("originId", "") == pedido_id) achados.push_back(b);
  }
  return achados;
}

int Contagem(const Host& h, const std::string& pedido_id) {
  const json j = Corpo(h.Como("orgA", "GET", "/api/pedidos/" + pedido_id));
  if (!j.is_object() || !j.contains("pedido")) return -1;
  const json& b = j["pedido"]["billing"];
  return b.is_object() ? b.value("billingsCount", 0) : 0;
}

// The company's SMTP account (the stand-in) and the payment-link templates.
void ContaDeEmail(const Host& h, const SmtpStandIn& smtp) {
  ASSERT_NO_FATAL_FAILURE(cloudhost_e2e::ContaSmtpDaLoja(h, smtp.port()));
  ASSERT_TRUE(Eventually(
      [&] {
        Reply r = h.Como("orgA", "POST", "/api/message/templates/list",
                         json{{"eventType", "vendas.cobranca.link_pagamento"}});
        return r.status == 200 && !Corpo(r).value("messageTemplateList", json::array()).empty();
      },
      std::chrono::seconds(20)));
}

// A plan of orders sent on the day of creation (send day 0).
json PlanoDoDia(const std::string& nome, int hora) {
  return json{{"name", nome},
              {"tipoDocumento", "ped"},
              {"hora", hora},
              {"diasDeEnvio", {0}},
              {"canais", {"CANAL_EMAIL"}}};
}

TEST_F(CloudhostNuvemTest, AutomaticBillingSendsThePlansDueInTheirHourOnce) {
  host_ = Inicia("cobranca_planos.log", {"--billing-clock", HojeAs(14, 30)}, kAmbiente);
  if (HasFatalFailure()) return;
  SmtpStandIn smtp{SmtpScript{}};
  ContaDeEmail(*host_, smtp);
  if (HasFatalFailure()) return;

  const std::string ana = Pedido(*host_, "Ana Lima", "ana@cliente.com.br");
  const std::string bia = Pedido(*host_, "Bia Souza", "bia@cliente.com.br");
  ASSERT_FALSE(ana.empty() || bia.empty());
  // The plan due at 14:00, and a more specific one (its saved filter) that
  // sends at 15:00 and keeps Bia's order.
  const std::string geral = Plano(*host_, PlanoDoDia("Geral", 14));
  json da_bia = PlanoDoDia("Da Bia", 15);
  da_bia["filtro"] = {
      {"conditions", {{{"fieldName", "pessoa.email"}, {"value", "bia@cliente.com.br"}}}}};
  const std::string plano_da_bia = Plano(*host_, da_bia);
  ASSERT_FALSE(geral.empty() || plano_da_bia.empty());

  // Only the process's own calls start a run.
  EXPECT_EQ(host_->Como("orgA", "POST", kRotaDaCobranca, json::object()).status, 403);

  Reply primeira = Interna(*host_, kRotaDaCobranca, json::object());
  ASSERT_EQ(primeira.status, 200) << primeira.body << host_->processo().Output();
  EXPECT_EQ(Corpo(primeira),
            (json{{"orgs", {{{"accountId", "orgA"}, {"count", 1}}}}, {"total", 1}}))
      << primeira.body << host_->processo().Output();
  const auto da_ana = Registros(*host_, ana);
  ASSERT_EQ(da_ana.size(), 1u);
  EXPECT_EQ(da_ana[0]["status"], "BILLING_STATUS_SENT") << da_ana[0];
  EXPECT_EQ(da_ana[0]["trigger"], "BILLING_TRIGGER_AUTOMATIC");
  EXPECT_EQ(da_ana[0]["billingPlanId"], geral);
  EXPECT_EQ(da_ana[0]["billingPlanName"], "Geral");
  EXPECT_EQ(Contagem(*host_, ana), 1);
  EXPECT_TRUE(Registros(*host_, bia).empty());
  EXPECT_EQ(Contagem(*host_, bia), 0);
  EXPECT_EQ(smtp.WaitForSessions(1, std::chrono::seconds(10)).size(), 1u);

  // A second run in the hour finds the counters raised.
  Reply segunda = Interna(*host_, kRotaDaCobranca, json::object());
  ASSERT_EQ(segunda.status, 200) << segunda.body;
  EXPECT_EQ(Corpo(segunda), (json{{"orgs", json::array()}, {"total", 0}})) << segunda.body;
  EXPECT_EQ(Registros(*host_, ana).size(), 1u);
  EXPECT_EQ(Contagem(*host_, ana), 1);

  // The simulation of the plans as the editor sends them.
  const std::string rota_simulacao = "/api/pedidos/simula-cobranca";
  Reply sem_plano = host_->Como("orgA", "POST", rota_simulacao, json::object());
  EXPECT_EQ(sem_plano.status, 400) << sem_plano.body;
  EXPECT_EQ(Corpo(sem_plano).value("code", 0), 3);
  EXPECT_EQ(Corpo(sem_plano).value("message", ""), "Informe o plano de cobrança a simular");
  json fds = PlanoDoDia("Sem fim de semana", 14);
  fds["pularFimDeSemana"] = true;
  Reply sabado = host_->Como("orgA", "POST", rota_simulacao,
                             json{{"billingPlan", fds}, {"data", "2026-12-26T15:00:00Z"}});
  ASSERT_EQ(sabado.status, 200) << sabado.body;
  EXPECT_EQ(Corpo(sabado).value("semEnvio", ""),
            "O plano não envia no sábado nem no domingo: a cobrança sai no próximo dia útil.")
      << sabado.body;
  EXPECT_TRUE(Corpo(sabado).value("itens", json::array()).empty()) << sabado.body;
  // The saved plan being edited replaces itself: Bia's order is due today.
  da_bia["id"] = plano_da_bia;
  Reply editado = host_->Como("orgA", "POST", rota_simulacao,
                              json{{"billingPlan", da_bia}, {"data", HojeAs(14, 30)}});
  ASSERT_EQ(editado.status, 200) << editado.body;
  const json itens = Corpo(editado).value("itens", json::array());
  ASSERT_EQ(itens.size(), 1u) << editado.body;
  EXPECT_EQ(itens[0]["documentoId"], bia);
  EXPECT_EQ(itens[0]["destinatario"], "BIA SOUZA");
  EXPECT_EQ(itens[0].value("envio", 0), 1);
  EXPECT_DOUBLE_EQ(Corpo(editado).value("valorTotal", 0.0), 120);
  EXPECT_EQ(Corpo(editado).value("comOutroPlano", 0), 0);
  // A new plan as broad as the saved general one: both orders belong to the
  // saved plans before it.
  Reply novo = host_->Como("orgA", "POST", rota_simulacao,
                           json{{"billingPlan", PlanoDoDia("Novo", 14)}, {"data", HojeAs(14, 30)}});
  ASSERT_EQ(novo.status, 200) << novo.body;
  EXPECT_EQ(Corpo(novo).value("comOutroPlano", 0), 2) << novo.body;
  EXPECT_TRUE(Corpo(novo).value("itens", json::array()).empty()) << novo.body;

  // The job runner: admin only; the billing job by name.
  EXPECT_EQ(host_->Como("orgA", "POST", "/api/job-runner/list", json::object()).status, 403);
  Reply jobs = Interna(*host_, "/api/job-runner/list", json::object());
  ASSERT_EQ(jobs.status, 200) << jobs.body;
  std::vector<std::string> nomes;
  for (const json& j : Corpo(jobs).value("jobList", json::array())) nomes.push_back(j["name"]);
  EXPECT_NE(std::find(nomes.begin(), nomes.end(), "vendas_send_automatic_billing"), nomes.end())
      << jobs.body;
  Reply rodou =
      Interna(*host_, "/api/job-runner/run", json{{"name", "vendas_send_automatic_billing"}});
  ASSERT_EQ(rodou.status, 200) << rodou.body;
  EXPECT_TRUE(Corpo(rodou).value("ok", false)) << rodou.body;
  EXPECT_EQ(Corpo(rodou).value("name", ""), "vendas_send_automatic_billing");
  EXPECT_EQ(Registros(*host_, ana).size(), 1u);
  EXPECT_EQ(Interna(*host_, "/api/job-runner/run", json{{"name", "nao_existe"}}).status, 404);
}

// A monthly seller plan: the seller's open orders of the cycle merged into
// one new order, the only one sent; the sources leave the billing.
TEST_F(CloudhostNuvemTest, AMonthlySellerPlanSendsOneMergedOrder) {
  const absl::TimeZone z = timezone::BusinessZone();
  const absl::CivilDay amanha = absl::ToCivilDay(absl::Now(), z) + 1;
  const std::string relogio = absl::FormatTime(
      absl::RFC3339_sec,
      absl::FromCivil(absl::CivilSecond(amanha.year(), amanha.month(), amanha.day(), 10, 30, 0), z),
      z);
  host_ = Inicia("cobranca_planos_mensal.log", {"--billing-clock", relogio}, kAmbiente);
  if (HasFatalFailure()) return;
  SmtpStandIn smtp{SmtpScript{}};
  ContaDeEmail(*host_, smtp);
  if (HasFatalFailure()) return;
  std::vector<std::string> fontes;
  for (const char* cliente : {"Ana Lima", "Bia Souza", "Caio Reis"}) {
    Reply r = host_->Como(
        "orgA", "POST", "/api/pedidos",
        json{{"pedido",
              {{"tipo", "ped"},
               {"situacao", "PENDENTE"},
               {"servicos", json::array({{{"servicoNome", "Mensalidade"},
                                          {"un", "UN"},
                                          {"quantidade", 1},
                                          {"valorUnitario", 50},
                                          {"total", 50}}})},
               {"vendedor",
                {{"id", "vend-1"}, {"nome", "Dario Vendedor"}, {"email", "dario@loja.com.br"}}},
               {"pessoa", {{"nome", cliente}, {"email", "cliente@x.com.br"}}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    fontes.push_back(Corpo(r)["pedido"]["id"].get<std::string>());
  }
  // Hour 0 means 10:00.
  ASSERT_FALSE(Plano(*host_, json{{"name", "Fatura do vendedor"},
                                  {"tipoDocumento", "ped"},
                                  {"tipoGrupo", "TIPO_GRUPO_VENDEDOR"},
                                  {"agenda", "AGENDA_DIA_DO_MES"},
                                  {"diasDoMes", {amanha.day()}}})
                   .empty());

  Reply r = Interna(*host_, kRotaDaCobranca, json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r), (json{{"orgs", {{{"accountId", "orgA"}, {"count", 1}}}}, {"total", 1}}))
      << r.body << host_->processo().Output();
  std::string mescla;
  for (const auto& id : fontes) {
    const json doc = Corpo(host_->Como("orgA", "GET", "/api/pedidos/" + id))["pedido"];
    EXPECT_FALSE(doc.value("mesclagemId", "").empty()) << doc;
    if (mescla.empty()) mescla = doc.value("mesclagemId", "");
    EXPECT_EQ(doc.value("mesclagemId", ""), mescla);
    EXPECT_TRUE(Registros(*host_, id).empty()) << id;
  }
  ASSERT_FALSE(mescla.empty());
  const auto enviados = Registros(*host_, mescla);
  ASSERT_EQ(enviados.size(), 1u);
  EXPECT_EQ(enviados[0]["status"], "BILLING_STATUS_SENT") << enviados[0];
  EXPECT_EQ(Contagem(*host_, mescla), 1);
  // Billed once in its life: the next run sends nothing.
  EXPECT_EQ(Corpo(Interna(*host_, kRotaDaCobranca, json::object())),
            (json{{"orgs", json::array()}, {"total", 0}}));
}

TEST_F(CloudhostNuvemTest, AutomaticBillingSendsNothingOutsideItsWindow) {
  host_ = Inicia("cobranca_planos_madrugada.log", {"--billing-clock", HojeAs(5, 59)}, kAmbiente);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(Pedido(*host_, "Ana Lima", "ana@cliente.com.br").empty());
  ASSERT_FALSE(Plano(*host_, PlanoDoDia("Cedo", 5)).empty());
  Reply r = Interna(*host_, kRotaDaCobranca, json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r), (json{{"orgs", json::array()}, {"total", 0}})) << r.body;
}

}  // namespace
}  // namespace dv::testing
