// The stage rules on the cloud test host over the suite's PostgreSQL: a
// sale moved into a stage runs the stage's on-entry rules from the sales'
// bus, notifying the team and moving on with a run note; a customer message
// is e-mailed inside the send window (the host's rule clock fixed with
// --rules-clock) and waits outside it; stages that move a sale to each
// other stop within the cap while the host keeps answering.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/smtp.h"

namespace dv::testing::cloudhost_e2e::etapas {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Host;

// Monday 10:00 and Saturday 21:00 in São Paulo, far ahead: a task the rules
// schedule never falls due on the host's own clock during the test.
constexpr char kSegundaDeManha[] = "2099-01-05T10:00:00-03:00";
constexpr char kSabadoDeNoite[] = "2099-01-03T21:00:00-03:00";

std::string Etapa(const Host& h, const std::string& nome, const json& regras = json::array()) {
  Reply r = h.Como("orgA", "POST", "/api/acompanhamentos",
                   json{{"acompanhamento",
                         {{"name", nome},
                          {"code", nome},
                          {"type", "ORDER"},
                          {"active", true},
                          {"rules", regras}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["acompanhamento"]["id"].get<std::string>() : "";
}

std::string Venda(const Host& h, const json& pedido = json::object()) {
  json p = {{"tipo", "ped"}, {"pessoa", {{"nome", "Davur de Zadez"}}}};
  p.update(pedido);
  Reply r = h.Como("orgA", "POST", "/api/pedidos", json{{"pedido", p}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["pedido"]["id"].get<std::string>() : "";
}

// Moves the sale; the entry seconds of the stay it starts.
int64_t Move(const Host& h, const std::string& id, const std::string& etapa) {
  Reply r = h.Como("orgA", "POST", "/api/pedidos/" + id + "/acompanhamento",
                   json{{"acompanhamentoId", etapa}});
  EXPECT_EQ(r.status, 200) << r.body;
  absl::Time t;
  std::string erro;
  const std::string quando = Corpo(r)["acompanhamento"].value("enteredAt", "");
  EXPECT_TRUE(absl::ParseTime(absl::RFC3339_full, quando, &t, &erro)) << r.body;
  return absl::ToUnixSeconds(t);
}

json Documento(const Host& h, const std::string& id) {
  return Corpo(h.Como("orgA", "GET", "/api/pedidos/" + id))["pedido"];
}

std::vector<json> DoTipo(const json& doc, const std::string& tipo) {
  std::vector<json> out;
  for (const json& e : doc.value("events", json::array())) {
    if (e.value("type", "") == tipo) out.push_back(e);
  }
  return out;
}

std::vector<json> Notas(const json& doc) { return DoTipo(doc, "PEDIDO_EVENT_TYPE_AUTOMATION"); }

json Detalhes(const json& nota) { return json::parse(nota.value("details", ""), nullptr, false); }

// A note of the rule, waited for.
json NotaDaRegra(Host& h, const std::string& id, const std::string& regra) {
  json achada;
  EXPECT_TRUE(Eventually(
      [&] {
        for (const json& n : Notas(Documento(h, id))) {
          if (Detalhes(n).value("regraId", "") == regra) achada = n;
        }
        return !achada.is_null();
      },
      std::chrono::seconds(20)))
      << Documento(h, id) << h.processo().Output();
  return achada;
}

TEST_F(CloudhostNuvemTest, AStagesEntryRuleNotifiesTheTeamAndMovesTheSaleOn) {
  host_ = Inicia("etapas_entrada.log");
  ASSERT_TRUE(host_);
  const std::string embalado = Etapa(*host_, "Embalado");
  const std::string conferencia = Etapa(
      *host_, "Conferência",
      json::array({{{"id", "r1"},
                    {"trigger", "ON_ENTER"},
                    {"actions", json::array({{{"type", "TEAM_NOTICE"}},
                                             {{"type", "MOVE_STAGE"}, {"stageId", embalado}}})}}}));
  ASSERT_FALSE(conferencia.empty());
  const std::string id = Venda(*host_);
  ASSERT_FALSE(id.empty());
  const int64_t entrada = Move(*host_, id, conferencia);

  const json nota = NotaDaRegra(*host_, id, "r1");
  EXPECT_EQ(nota.value("description", ""), "Automação da etapa Conferência: equipe avisada");
  EXPECT_EQ(nota.value("details", ""), absl::StrCat(R"({"regraId":"r1","entrada":)", entrada, "}"));
  ASSERT_TRUE(Eventually([&] { return Documento(*host_, id)["acompanhamento"]["id"] == embalado; },
                         std::chrono::seconds(20)))
      << Documento(*host_, id);
  const json doc = Documento(*host_, id);
  EXPECT_EQ(Notas(doc).size(), 1u) << doc["events"];

  // The team's notice, in the company's notifications.
  json aviso;
  ASSERT_TRUE(Eventually(
      [&] {
        Reply r = host_->Como("orgA", "POST", "/api/notifications/list", json::object());
        for (const json& n : Corpo(r).value("notificationList", json::array())) {
          if (n.value("eventType", "") == "vendas.pedido.na_etapa") aviso = n;
        }
        return !aviso.is_null();
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(aviso.value("title", ""),
            absl::StrCat("Pedido nº ", doc.value("numero", 0), " entrou em Conferência"));
  EXPECT_EQ(aviso.value("sourceId", ""), id);
  EXPECT_EQ(aviso.value("actionUrl", ""), "/pedidos?id=" + id);
}

TEST_F(CloudhostNuvemTest, ACustomerMessageRuleMailsTheStageNoticeInsideTheSendWindow) {
  // In production mode e-mails reach the customer, not the test address.
  host_ = Inicia("etapas_mensagem.log", {"--rules-clock", kSegundaDeManha},
                 {{"ENV", "prod"}, {"FRONTEND_HOST", "https://app.loja.example"}});
  ASSERT_TRUE(host_);
  SmtpStandIn smtp({});
  ASSERT_NO_FATAL_FAILURE(cloudhost_e2e::ContaSmtpDaLoja(*host_, smtp.port()));
  ASSERT_TRUE(Eventually(
      [&] {
        Reply r = host_->Como("orgA", "POST", "/api/message/templates/list",
                              json{{"eventType", "vendas.pedido.etapa"}});
        return r.status == 200 && !Corpo(r).value("messageTemplateList", json::array()).empty();
      },
      std::chrono::seconds(20)));
  const std::string pronto =
      Etapa(*host_, "Pronto para retirada",
            json::array({{{"id", "r1"},
                          {"actions", json::array({{{"type", "CUSTOMER_MESSAGE"},
                                                    {"message", "STAGE"},
                                                    {"channels", {"EMAIL"}}}})}}}));
  const std::string id =
      Venda(*host_, {{"pessoa", {{"nome", "Davur de Zadez"}, {"email", "davur@cliente.com.br"}}}});
  ASSERT_FALSE(id.empty());
  Move(*host_, id, pronto);

  const json nota = NotaDaRegra(*host_, id, "r1");
  EXPECT_EQ(nota.value("description", ""),
            "Automação da etapa Pronto para retirada: mensagem enviada ao cliente por e-mail")
      << host_->processo().Output();
  auto sessoes = smtp.WaitForSessions(1, std::chrono::seconds(10));
  ASSERT_EQ(sessoes.size(), 1u);
  ASSERT_EQ(sessoes[0].messages.size(), 1u);
  bool paraOCliente = false;
  for (const std::string& c : sessoes[0].commands) {
    paraOCliente = paraOCliente || c.find("davur@cliente.com.br") != std::string::npos;
  }
  EXPECT_TRUE(paraOCliente);
  // The sending is recorded with the sale.
  EXPECT_EQ(DoTipo(Documento(*host_, id), "PEDIDO_EVENT_TYPE_SENT_TO_CUSTOMER").size(), 1u)
      << Documento(*host_, id)["events"];
}

TEST_F(CloudhostNuvemTest, ACustomerMessageRuleWaitsOutsideTheSendWindow) {
  host_ = Inicia("etapas_fora_da_janela.log", {"--rules-clock", kSabadoDeNoite});
  ASSERT_TRUE(host_);
  // Rules run in their order: once the notice's note is there the message
  // rule was evaluated, and it only scheduled (Monday 08:00).
  const std::string pronto = Etapa(
      *host_, "Pronto para retirada",
      json::array({{{"id", "mensagem"},
                    {"actions", json::array({{{"type", "CUSTOMER_MESSAGE"},
                                              {"message", "READY"},
                                              {"channels", {"EMAIL"}}}})}},
                   {{"id", "aviso"}, {"actions", json::array({{{"type", "TEAM_NOTICE"}}})}}}));
  const std::string id =
      Venda(*host_, {{"pessoa", {{"nome", "Davur de Zadez"}, {"email", "davur@cliente.com.br"}}}});
  ASSERT_FALSE(id.empty());
  Move(*host_, id, pronto);
  NotaDaRegra(*host_, id, "aviso");
  const json doc = Documento(*host_, id);
  ASSERT_EQ(Notas(doc).size(), 1u) << doc["events"];
  EXPECT_TRUE(DoTipo(doc, "PEDIDO_EVENT_TYPE_SENT_TO_CUSTOMER").empty()) << doc["events"];
}

TEST_F(CloudhostNuvemTest, StagesMovingASaleToEachOtherStopWithinTheCap) {
  host_ = Inicia("etapas_ciclo.log");
  ASSERT_TRUE(host_);
  const std::string a = Etapa(*host_, "Ida");
  const std::string b =
      Etapa(*host_, "Volta",
            json::array({{{"id", "volta"},
                          {"actions", json::array({{{"type", "MOVE_STAGE"}, {"stageId", a}}})}}}));
  ASSERT_FALSE(b.empty());
  Reply etapaA = host_->Como("orgA", "GET", "/api/acompanhamentos/" + a);
  ASSERT_EQ(etapaA.status, 200) << etapaA.body;
  json comRegra = Corpo(etapaA)["acompanhamento"];
  comRegra["rules"] = json::array(
      {{{"id", "ida"}, {"actions", json::array({{{"type", "MOVE_STAGE"}, {"stageId", b}}})}}});
  Reply alterada = host_->Como("orgA", "PUT", "/api/acompanhamentos/" + a,
                               json{{"id", a}, {"acompanhamento", comRegra}});
  ASSERT_EQ(alterada.status, 200) << alterada.body;
  ASSERT_EQ(Corpo(host_->Como("orgA", "GET", "/api/acompanhamentos/" + a))["acompanhamento"]
                .value("rules", json::array())
                .size(),
            1u);

  const std::string id = Venda(*host_);
  ASSERT_FALSE(id.empty());
  Move(*host_, id, a);
  // A run writes its note before the move it announces, so the chain has
  // ended only when the rule of the stay the sale stands in has a note for
  // that stay (the same entry second) that no move follows: one the cap
  // refused (its note names what was not done), or one written in an
  // earlier stay of the same second, which the rule does not run in again
  // (a stage change stands after it in the history).
  const auto terminou = [&] {
    const json doc = Documento(*host_, id);
    const json& etapa = doc["acompanhamento"];
    absl::Time t;
    std::string erro;
    if (!absl::ParseTime(absl::RFC3339_full, etapa.value("enteredAt", ""), &t, &erro)) {
      return false;
    }
    const std::string regra = etapa.value("id", "") == a ? "ida" : "volta";
    bool troca_depois = false;
    const json eventos = doc.value("events", json::array());
    for (auto e = eventos.rbegin(); e != eventos.rend(); ++e) {
      if (e->value("type", "") == "PEDIDO_EVENT_TYPE_STAGE_CHANGED") troca_depois = true;
      if (e->value("type", "") != "PEDIDO_EVENT_TYPE_AUTOMATION") continue;
      const json d = Detalhes(*e);
      if (d.value("regraId", "") != regra ||
          d.value("entrada", int64_t{0}) != absl::ToUnixSeconds(t)) {
        continue;
      }
      if (troca_depois || !d.value("falhas", json::array()).empty()) return true;
    }
    return false;
  };
  ASSERT_TRUE(Eventually(terminou, std::chrono::seconds(30))) << Documento(*host_, id);
  const json doc = Documento(*host_, id);
  const auto trocas = DoTipo(doc, "PEDIDO_EVENT_TYPE_STAGE_CHANGED");
  // The user's move and at most ten automatic ones.
  EXPECT_GE(trocas.size(), 2u) << doc["events"];
  EXPECT_LE(trocas.size(), 11u) << doc["events"];
  // The host keeps answering.
  EXPECT_FALSE(Venda(*host_).empty());
  EXPECT_EQ(host_->Chama("GET", "/cloudhost/servicos", nullptr, {"X-Test-User: u0 Teste"}).status,
            200);
}

}  // namespace
}  // namespace dv::testing::cloudhost_e2e::etapas
