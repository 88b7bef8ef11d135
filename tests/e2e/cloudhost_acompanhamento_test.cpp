// The sales documents' follow-up on the cloud test host: the webhooks of a
// cancelled sale, posted signed to receivers on this machine (which only
// the host's loopback setting lets through), a stage change made while
// a receiver stalls, which the webhooks' results do not overwrite, and a
// closing that tells each webhook once, outside the document's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "crypt/jwt.h"
#include "requests/testing/test_server.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing::cloudhost_e2e {
namespace {

using requests::testing::Answer;
using requests::testing::SeenRequest;
using requests::testing::TestServer;

constexpr char kSegredo[] = "segredo-do-receptor-42";

const std::map<std::string, std::string> kComLoopback = {{"REQUESTS_PERMITE_LOOPBACK", "true"}};

// A sale of orgA with the given webhooks; its id.
std::string Venda(const Host& h, const json& webhooks, const json& extra = json::object()) {
  json pedido = {{"tipo", "ped"}, {"webhooks", webhooks}};
  pedido.update(extra);
  Reply r = h.Como("orgA", "POST", "/api/pedidos", json{{"pedido", pedido}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["pedido"]["id"].get<std::string>() : "";
}

Reply Cancela(const Host& h, const std::string& id) {
  return h.Como("orgA", "POST", "/api/pedidos/cancel",
                json{{"id", id}, {"reason", "cliente desistiu da compra"}});
}

json Webhook(const json& doc, const std::string& id) {
  for (const json& w : doc.value("webhooks", json::array())) {
    if (w.value("id", "") == id) return w;
  }
  return nullptr;
}

TEST_F(CloudhostNuvemTest, WebhooksOfACancelledSaleAreSignedAndKeepTheirOutcome) {
  host_ = Inicia("host.log", {}, kComLoopback);
  ASSERT_TRUE(host_);
  TestServer entregue([](const SeenRequest&) { return Answer{204, {}, ""}; });
  TestServer ausente([](const SeenRequest&) { return Answer{404, {}, "nada aqui"}; });
  const json webhooks = json::array(
      {{{"id", "w1"}, {"url", entregue.Url("/avisos")}, {"secret", std::string(" ") + kSegredo}},
       {{"id", "w2"}, {"url", ausente.Url("/fechados")}, {"events", {"fechado"}}},
       {{"id", "w3"}, {"url", ausente.Url("/cancelados")}, {"events", {" Cancelado "}}},
       {{"id", "w4"}, {"url", "   "}}});
  const std::string id = Venda(*host_, webhooks, {{"externalReference", "ext<1>&2"}});
  ASSERT_FALSE(id.empty());
  Reply cancelado = Cancela(*host_, id);
  ASSERT_EQ(cancelado.status, 200) << cancelado.body << host_->processo().Output();
  EXPECT_EQ(cancelado.body.find(kSegredo), std::string::npos);

  // The signed notice, byte for byte.
  const auto recebidos = entregue.requests();
  ASSERT_EQ(recebidos.size(), 1u);
  const SeenRequest& aviso = recebidos[0];
  EXPECT_EQ(aviso.method, "POST");
  EXPECT_EQ(aviso.target, "/avisos");
  EXPECT_EQ(aviso.Header("Content-Type"), "application/json");
  EXPECT_EQ(aviso.Header("X-Orvantel-Signature"),
            "sha256=" + absl::BytesToHexString(crypt::HmacSha256(kSegredo, aviso.body)));
  const json corpo = json::parse(aviso.body);
  const std::string quando = corpo.value("occurredAt", "");
  EXPECT_EQ(quando.size(), 20u) << quando;  // 2026-01-02T03:04:05Z
  const int numero = Corpo(host_->Como("orgA", "GET", "/api/pedidos/" + id))["pedido"]["numero"];
  EXPECT_EQ(aviso.body,
            absl::StrCat(R"({"event":"CANCELADO","pedidoId":")", id, R"(","pedidoNumero":)", numero,
                         R"(,"situacao":"CANCELADO","orgId":"orgA",)",
                         R"("externalReference":"ext\u003c1\u003e\u00262","occurredAt":")", quando,
                         R"("})"));
  // Only the cancellation's webhook of the two on the other receiver, unsigned.
  const auto naoAchados = ausente.requests();
  ASSERT_EQ(naoAchados.size(), 1u);
  EXPECT_EQ(naoAchados[0].target, "/cancelados");
  EXPECT_EQ(naoAchados[0].Header("X-Orvantel-Signature"), "");

  Reply lido = host_->Como("orgA", "GET", "/api/pedidos/" + id);
  ASSERT_EQ(lido.status, 200) << lido.body;
  EXPECT_EQ(lido.body.find(kSegredo), std::string::npos);
  const json doc = Corpo(lido)["pedido"];
  const json w1 = Webhook(doc, "w1"), w2 = Webhook(doc, "w2"), w3 = Webhook(doc, "w3"),
             w4 = Webhook(doc, "w4");
  EXPECT_EQ(w1["lastStatus"], "ENTREGUE") << w1;
  EXPECT_EQ(w1.value("lastError", ""), "");
  EXPECT_EQ(w1["attempts"], 1);
  EXPECT_EQ(w1.value("secret", ""), "") << w1;
  EXPECT_EQ(w3["lastStatus"], "FALHOU") << w3;
  EXPECT_EQ(w3["lastError"], "o endpoint respondeu 404");
  EXPECT_EQ(w3["attempts"], 1);
  for (const json& intocado : {w2, w4}) {
    EXPECT_EQ(intocado.value("lastStatus", ""), "") << intocado;
    EXPECT_EQ(intocado.value("attempts", 0), 0) << intocado;
  }
  EXPECT_EQ(host_->processo().Output().find(kSegredo), std::string::npos);
}

// A sale cancelled, one closed by an internal update (a write of the
// document itself) and one closed by its payment: each webhook is told once,
// after the write and outside the document's lock, so a stage change made
// while a receiver stalls answers at once and survives the outcomes
// written back.
TEST_F(CloudhostNuvemTest, AStageChangedWhileAReceiverStallsSurvivesItsOutcome) {
  host_ = Inicia("host.log", {}, kComLoopback);
  ASSERT_TRUE(host_);
  Reply etapa = host_->Como(
      "orgA", "POST", "/api/acompanhamentos",
      json{{"acompanhamento",
            {{"name", "Montagem"}, {"code", "MONTAGEM"}, {"type", "ORDER"}, {"active", true}}}});
  ASSERT_EQ(etapa.status, 200) << etapa.body;
  const std::string etapaId = Corpo(etapa)["acompanhamento"]["id"];
  Reply forma = host_->Como("orgA", "POST", "/api/payment-method",
                            json{{"paymentMethod",
                                  {{"nome", "PIX"},
                                   {"tipoPagamento", "PIX"},
                                   {"disponivelVenda", true},
                                   {"naoMovimentaCaixa", true}}}});
  ASSERT_EQ(forma.status, 200) << forma.body;
  const std::string formaId = Corpo(forma)["paymentMethod"]["id"];

  struct Caminho {
    std::string nome;
    std::string evento;  // the notice's and the document's situation after
    std::function<Reply(const std::string& id)> faz;
  };
  const Caminho caminhos[] = {
      {"the cancel", "CANCELADO", [&](const std::string& id) { return Cancela(*host_, id); }},
      {"an internal update", "FECHADO",
       [&](const std::string& id) {
         json doc = Corpo(host_->Como("orgA", "GET", "/api/pedidos/" + id))["pedido"];
         doc["situacao"] = "FECHADO";
         return host_->Chama("PUT", "/api/pedidos/" + id, json{{"pedido", doc}},
                             {"X-Test-Org: orgA", std::string("Token: ") + kTokenAdmin});
       }},
      {"its payment", "FECHADO",
       [&](const std::string& id) {
         return host_->Como(
             "orgA", "POST", "/api/pedidos/" + id + "/payments",
             json{
                 {"payments",
                  {{{"formaPagamentoId", formaId}, {"valorPago", 20}, {"tipoPagamento", "PIX"}}}}});
       }},
  };
  for (const Caminho& c : caminhos) {
    SCOPED_TRACE(c.nome);
    std::mutex mu;
    std::condition_variable cv;
    bool chegou = false, solto = false, respondeu = false;
    TestServer parado([&](const SeenRequest&) {
      std::unique_lock l(mu);
      chegou = true;
      cv.notify_all();
      // Held until the stage has changed; never past the client's 15 s.
      cv.wait_for(l, std::chrono::seconds(10), [&] { return solto; });
      respondeu = true;
      return Answer{200, {}, ""};
    });
    TestServer pronto([](const SeenRequest&) { return Answer{204, {}, ""}; });
    const std::string id = Venda(
        *host_,
        json::array({{{"id", "w1"}, {"url", parado.Url("/lento")}},
                     {{"id", "w2"}, {"url", pronto.Url("/pronto")}}}),
        {{"produtos",
          json::array(
              {{{"nome", "Cabo"}, {"un", "UN"}, {"quantidade", 1}, {"valorUnitario", 20}}})}});
    ASSERT_FALSE(id.empty());
    Reply feito;
    std::thread faz([&] { feito = c.faz(id); });
    bool esperando = false;
    {
      std::unique_lock l(mu);
      esperando = cv.wait_for(l, std::chrono::seconds(30), [&] { return chegou; });
    }
    // While the post waits, the document is free: the stage moves at once.
    Reply movido;
    bool antesDaResposta = false;
    if (esperando) {
      movido = host_->Como("orgA", "POST", "/api/pedidos/" + id + "/acompanhamento",
                           json{{"acompanhamentoId", etapaId}});
      std::lock_guard l(mu);
      antesDaResposta = !respondeu;
    }
    {
      std::lock_guard l(mu);
      solto = true;
    }
    cv.notify_all();
    faz.join();
    ASSERT_TRUE(esperando) << feito.body << host_->processo().Output();
    ASSERT_EQ(feito.status, 200) << feito.body;
    ASSERT_EQ(movido.status, 200) << movido.body;
    EXPECT_EQ(Corpo(movido)["acompanhamento"]["id"], etapaId);
    EXPECT_TRUE(antesDaResposta) << "the stage waited for the receiver";

    for (const TestServer* receptor : {&parado, &pronto}) {
      const auto recebidos = receptor->requests();
      ASSERT_EQ(recebidos.size(), 1u);
      EXPECT_EQ(json::parse(recebidos[0].body).value("event", ""), c.evento);
    }
    const json doc = Corpo(host_->Como("orgA", "GET", "/api/pedidos/" + id))["pedido"];
    EXPECT_EQ(doc["situacao"], c.evento);
    EXPECT_EQ(doc["acompanhamento"]["id"], etapaId) << doc;
    bool registrada = false;
    for (const json& e : doc.value("events", json::array())) {
      registrada = registrada || e.value("description", "") == "Etapa alterada para Montagem";
    }
    EXPECT_TRUE(registrada) << doc["events"];
    for (const char* w : {"w1", "w2"}) {
      EXPECT_EQ(Webhook(doc, w)["lastStatus"], "ENTREGUE") << doc["webhooks"];
      EXPECT_EQ(Webhook(doc, w)["attempts"], 1) << doc["webhooks"];
    }
  }
}

// Without the host's loopback setting the same receiver is refused.
TEST_F(CloudhostNuvemTest, WebhooksToThisMachineNeedTheLoopbackSetting) {
  host_ = Inicia("host.log");
  ASSERT_TRUE(host_);
  TestServer receptor([](const SeenRequest&) { return Answer{204, {}, ""}; });
  const std::string id = Venda(*host_, json::array({{{"id", "w1"}, {"url", receptor.Url("/")}}}));
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(Cancela(*host_, id).status, 200);
  EXPECT_TRUE(receptor.requests().empty());
  const json w = Webhook(Corpo(host_->Como("orgA", "GET", "/api/pedidos/" + id))["pedido"], "w1");
  EXPECT_EQ(w["lastStatus"], "FALHOU") << w;
  EXPECT_NE(w.value("lastError", "").find("o endereço aponta para a rede interna"),
            std::string::npos)
      << w;
}

}  // namespace
}  // namespace dv::testing::cloudhost_e2e
