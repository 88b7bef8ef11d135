// Payment-link billing on the test host over the suite's PostgreSQL: POST
// /api/pedidos/send-payment-link mails each customer address once through
// the company's SMTP account (a loopback stand-in) with the checkout link and
// the "Já paguei" page of the charge, leaves one charge record per document
// (POST /api/billings/list) and raises the document's counters; a refused
// recipient leaves a FAILED record and no count; the refusals answer with
// their texts; a WhatsApp account, an SMS account and WhatsApp Web bill
// through the recording sender.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "requests/testing/test_server.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/smtp.h"

namespace dv::testing {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using pdv::testing::Reply;

constexpr char kFrontendDaCobranca[] = "https://app.loja.example";
constexpr char kRecusado[] = "recusado@cliente.com.br";

class Cobranca {
 public:
  explicit Cobranca(const Host& h) : h_(h) {}

  // A pending order of orgA for a customer with that e-mail; its id and number.
  std::pair<std::string, int> Pedido(const std::string& email,
                                     const std::string& telefone = "") const {
    Reply r =
        h_.Como("orgA", "POST", "/api/pedidos",
                json{{"pedido",
                      {{"tipo", "ped"},
                       {"situacao", "PENDENTE"},
                       {"pessoa",
                        {{"nome", "Davur de Zadez"}, {"email", email}, {"telefone", telefone}}}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return {"", 0};
    const json p = Corpo(r)["pedido"];
    return {p["id"].get<std::string>(), p.value("numero", 0)};
  }
  Reply Envia(const json& corpo) const {
    return h_.Como("orgA", "POST", "/api/pedidos/send-payment-link", corpo);
  }
  // The charges of a document, once n of them are stored.
  std::vector<json> Registros(const std::string& pedido_id, size_t n) const {
    std::vector<json> achados;
    (void)Eventually(
        [&] {
          achados.clear();
          Reply r = h_.Como("orgA", "POST", "/api/billings/list", json::object());
          if (r.status != 200) return false;
          for (const json& b : Corpo(r).value("billingList", json::array())) {
            if (b.value("originId", "") == pedido_id) achados.push_back(b);
          }
          return achados.size() >= n;
        },
        std::chrono::seconds(20));
    return achados;
  }
  int Contagem(const std::string& pedido_id) const {
    Reply r = h_.Como("orgA", "GET", "/api/pedidos/" + pedido_id);
    EXPECT_EQ(r.status, 200) << r.body;
    const json j = Corpo(r);
    if (!j.is_object() || !j.contains("pedido")) {
      ADD_FAILURE() << r.body;
      return -1;
    }
    const json& b = j["pedido"]["billing"];
    return b.is_object() ? b.value("billingsCount", 0) : 0;
  }

 private:
  const Host& h_;
};

std::string Assunto(const std::string& mensagem) {
  const std::string chave = "\r\nSubject: ";
  const size_t ini = mensagem.find(chave);
  if (ini == std::string::npos) return "";
  return mensagem.substr(ini + chave.size(),
                         mensagem.find("\r\n", ini + chave.size()) - ini - chave.size());
}

TEST_F(CloudhostNuvemTest, PaymentLinksGoOutByEmailAndLeaveTheirCharges) {
  host_ = Inicia("cobranca.log", {}, {{"ENV", "prod"}, {"FRONTEND_HOST", kFrontendDaCobranca}});
  if (HasFatalFailure()) return;
  SmtpScript roteiro;
  roteiro.refused_rcpt = {kRecusado};
  SmtpStandIn smtp(roteiro);
  ASSERT_NO_FATAL_FAILURE(cloudhost_e2e::ContaSmtpDaLoja(*host_, smtp.port()));
  ASSERT_TRUE(Eventually(
      [&] {
        Reply r = host_->Como("orgA", "POST", "/api/message/templates/list",
                              json{{"eventType", "vendas.cobranca.link_pagamento"}});
        return r.status == 200 && !Corpo(r).value("messageTemplateList", json::array()).empty();
      },
      std::chrono::seconds(20)));

  Cobranca cobranca(*host_);
  // Plain names, not bindings: the waits below capture them.
  const auto primeiro = cobranca.Pedido("ana@cliente.com.br");
  const std::string sozinho = primeiro.first;
  const int numero = primeiro.second;
  const std::string par1 = cobranca.Pedido("bia@cliente.com.br").first;
  const std::string par2 = cobranca.Pedido("bia@cliente.com.br").first;
  const auto [recusado, n3] = cobranca.Pedido(kRecusado);
  ASSERT_FALSE(sozinho.empty() || par1.empty() || par2.empty() || recusado.empty());

  // One document: one e-mail with the checkout and "Já paguei" links.
  Reply r = cobranca.Envia(json{{"ids", {sozinho}}});
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  ASSERT_EQ(Corpo(r).value("pedidos", json::array()).size(), 1u) << r.body;
  const auto registros = cobranca.Registros(sozinho, 1);
  ASSERT_EQ(registros.size(), 1u) << host_->processo().Output();
  const json& b = registros[0];
  EXPECT_EQ(b["status"], "BILLING_STATUS_SENT") << b;
  EXPECT_EQ(b["channel"], "BILLING_CHANNEL_EMAIL");
  EXPECT_EQ(b["trigger"], "BILLING_TRIGGER_MANUAL");
  EXPECT_EQ(b["originType"], "BILLING_ORIGIN_TYPE_PEDIDO");
  EXPECT_EQ(b["originNumber"], absl::StrCat(numero));
  EXPECT_EQ(b["contact"]["email"], "ana@cliente.com.br");
  EXPECT_FALSE(b.value("messageId", "").empty()) << b;
  EXPECT_EQ(b.value("history", json::array()), json::array()) << b;
  auto sessoes = smtp.WaitForSessions(1, std::chrono::seconds(10));
  auto mensagens = cloudhost_e2e::PorDestinatario(sessoes);
  ASSERT_EQ(mensagens.count("ana@cliente.com.br"), 1u);
  const std::string& mensagem = mensagens["ana@cliente.com.br"];
  EXPECT_TRUE(absl::StartsWith(Assunto(mensagem), absl::StrCat("Pedido #", numero, ": ")))
      << Assunto(mensagem);
  EXPECT_TRUE(absl::EndsWith(Assunto(mensagem), " em aberto")) << Assunto(mensagem);
  // Quoted-printable may fold a long line: the links are looked for without soft breaks.
  std::string corpo = mensagem;
  for (size_t i; (i = corpo.find("=\r\n")) != std::string::npos;) corpo.erase(i, 3);
  EXPECT_TRUE(absl::StrContains(
      corpo, absl::StrCat(kFrontendDaCobranca, "/orgA/cobranca/", b["id"].get<std::string>())))
      << corpo;
  EXPECT_TRUE(
      absl::StrContains(corpo, absl::StrCat(kFrontendDaCobranca, "/orgA/checkout/", sozinho)))
      << corpo;
  // The count follows the record in the background sender.
  EXPECT_TRUE(Eventually([&] { return cobranca.Contagem(sozinho) == 1; }, std::chrono::seconds(10)))
      << cobranca.Contagem(sozinho);

  // Two documents of one address: one e-mail, two records with its id. A
  // refused recipient: a FAILED record with its reason, no count.
  r = cobranca.Envia(json{{"ids", {par1, par2, recusado}}, {"email", "ignorado@x.com"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r).value("pedidos", json::array()).size(), 3u) << r.body;
  const auto de1 = cobranca.Registros(par1, 1);
  const auto de2 = cobranca.Registros(par2, 1);
  const auto falhou = cobranca.Registros(recusado, 1);
  ASSERT_EQ(de1.size(), 1u);
  ASSERT_EQ(de2.size(), 1u);
  ASSERT_EQ(falhou.size(), 1u);
  EXPECT_EQ(de1[0]["status"], "BILLING_STATUS_SENT");
  EXPECT_EQ(de1[0]["messageId"], de2[0]["messageId"]);
  EXPECT_NE(de1[0]["id"], de2[0]["id"]);
  EXPECT_EQ(falhou[0]["status"], "BILLING_STATUS_FAILED") << falhou[0];
  ASSERT_EQ(falhou[0]["history"].size(), 1u) << falhou[0];
  EXPECT_TRUE(
      absl::StartsWith(falhou[0]["history"][0].value("description", ""), "Falha no envio: "))
      << falhou[0];
  sessoes = smtp.WaitForSessions(3, std::chrono::seconds(10));
  mensagens = cloudhost_e2e::PorDestinatario(sessoes);
  EXPECT_EQ(mensagens.count("bia@cliente.com.br"), 1u);
  EXPECT_EQ(mensagens.count("ignorado@x.com"), 0u);
  EXPECT_TRUE(Eventually([&] { return cobranca.Contagem(par1) == 1; }, std::chrono::seconds(10)))
      << cobranca.Contagem(par1);
  EXPECT_TRUE(Eventually([&] { return cobranca.Contagem(par2) == 1; }, std::chrono::seconds(10)))
      << cobranca.Contagem(par2);
  EXPECT_EQ(cobranca.Contagem(recusado), 0);

  // Two sends of one document at once: both counted under its lock.
  std::vector<std::thread> envios;
  for (int i = 0; i < 2; ++i) {
    envios.emplace_back([&] { EXPECT_EQ(cobranca.Envia(json{{"ids", {sozinho}}}).status, 200); });
  }
  for (auto& t : envios) t.join();
  ASSERT_EQ(cobranca.Registros(sozinho, 3).size(), 3u);
  EXPECT_TRUE(Eventually([&] { return cobranca.Contagem(sozinho) == 3; }, std::chrono::seconds(10)))
      << cobranca.Contagem(sozinho);
}

TEST_F(CloudhostNuvemTest, PaymentLinkRefusalsAnswerWithTheirTexts) {
  host_ = Inicia("cobranca_recusas.log");
  if (HasFatalFailure()) return;
  Cobranca cobranca(*host_);
  const auto [pendente, numero] = cobranca.Pedido("ana@cliente.com.br");
  ASSERT_FALSE(pendente.empty());
  struct Caso {
    const char* nome;
    json corpo;
    int http;
    int codigo;
    const char* texto;
  };
  const Caso casos[] = {
      {"sem ids", json::object(), 400, 3,
       "Pelo menos um ID de pedido ou lista de pedidos é obrigatório"},
      {"nenhum pendente entre os ids", json{{"ids", {"nao-existe"}}}, 400, 9,
       "Nenhum pedido válido encontrado para envio de link de pagamento"},
      {"dado inteiro e fechado",
       json{{"pedidos", {{{"id", pendente}, {"situacao", "FINALIZADO"}}}}}, 400, 9,
       "Nenhum pedido válido encontrado para envio de link de pagamento"},
      {"sms sem conta", json{{"ids", {pendente}}, {"channel", " SMS "}}, 400, 3,
       "Escolha a conta de SMS que envia a cobrança"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Reply r = cobranca.Envia(c.corpo);
    EXPECT_EQ(r.status, c.http) << r.body;
    const json j = Corpo(r);
    EXPECT_EQ(j.value("code", 0), c.codigo) << r.body;
    EXPECT_EQ(j.value("message", ""), c.texto) << r.body;
  }
  // Nothing was recorded by a refusal.
  Reply lista = host_->Como("orgA", "POST", "/api/billings/list", json::object());
  ASSERT_EQ(lista.status, 200) << lista.body;
  EXPECT_EQ(Corpo(lista).value("billingList", json::array()), json::array()) << lista.body;
}

// The sending accounts' channels through the host's recording sender: a
// WhatsApp account's text with the checkout link, an SMS with the shortened
// "Já paguei" page, and WhatsApp Web's texts handed back to the screen, each
// attempt with its charge record.
TEST_F(CloudhostNuvemTest, PaymentLinksByWhatsAppAccountSmsAndWhatsAppWeb) {
  using requests::testing::Answer;
  using requests::testing::SeenRequest;
  std::atomic<int> enviados{0};
  requests::testing::TestServer provedor([&](const SeenRequest& r) {
    const std::string corpo = absl::StartsWith(r.target, "/encurta")
                                  ? json{{"link", "https://c.to/curto"}}.dump()
                                  : json{{"id", absl::StrCat("rec-", ++enviados)}}.dump();
    return Answer{200, {{"Content-Type", "application/json"}}, corpo};
  });
  host_ = Inicia("cobranca_canais.log", {"--recording-sender", provedor.Url("/envios")},
                 {{"FRONTEND_HOST", kFrontendDaCobranca},
                  {"REQUESTS_SHORTENER_URL", provedor.Url("/encurta")},
                  {"REQUESTS_PERMITE_LOOPBACK", "true"}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Eventually(
      [&] {
        Reply r = host_->Como("orgA", "POST", "/api/message/templates/list",
                              json{{"eventType", "vendas.cobranca.link_pagamento"}});
        return r.status == 200 && !Corpo(r).value("messageTemplateList", json::array()).empty();
      },
      std::chrono::seconds(20)));
  auto conta = [&](const std::string& nome, const std::string& servico, const std::string& canal,
                   const std::string& provedor_da_conta) {
    Reply r = host_->Como("orgA", "POST", "/api/integrations",
                          json{{"integration",
                                {{"name", nome},
                                 {"service", servico},
                                 {"channel", canal},
                                 {"status", "INTEGRATION_STATUS_CONNECTED"},
                                 {"providerInfo",
                                  {{"provider", provedor_da_conta},
                                   {"category", "PROVIDER_CATEGORY_COMMUNICATION"}}}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["integration"].value("id", "");
  };
  const std::string wa =
      conta("WhatsApp da loja", "WHATSAPP", "CHANNEL_WHATSAPP", "PROVIDER_WHATSAPP_WEB");
  const std::string sms = conta("SMS da loja", "SISTEMA", "CHANNEL_SMS", "PROVIDER_ZENVIA");
  ASSERT_FALSE(wa.empty() || sms.empty());

  Cobranca cobranca(*host_);
  const std::string com = cobranca.Pedido("", "(85) 98765-4321").first;
  const std::string sem = cobranca.Pedido("sem@cliente.com.br").first;
  ASSERT_FALSE(com.empty() || sem.empty());
  // What the recording sender received on a channel.
  auto recebidas = [&](const std::string& canal) {
    std::vector<json> out;
    for (const auto& r : provedor.requests()) {
      const json j = json::parse(r.body, nullptr, false);
      if (j.is_object() && j.value("channel", "") == canal) out.push_back(j["message"]);
    }
    return out;
  };

  Reply r =
      cobranca.Envia(json{{"ids", {com}}, {"channel", "whatsapp"}, {"whatsappIntegrationId", wa}});
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  EXPECT_EQ(Corpo(r).value("whatsappWeb", json::array()), json::array()) << r.body;
  auto registros = cobranca.Registros(com, 1);
  ASSERT_EQ(registros.size(), 1u) << host_->processo().Output();
  EXPECT_EQ(registros[0]["channel"], "BILLING_CHANNEL_WHATSAPP") << registros[0];
  EXPECT_EQ(registros[0]["status"], "BILLING_STATUS_SENT") << registros[0];
  EXPECT_EQ(registros[0].value("integrationId", ""), wa);
  EXPECT_EQ(registros[0].value("integrationName", ""), "WhatsApp da loja");
  EXPECT_FALSE(registros[0].value("messageId", "").empty()) << registros[0];
  auto zap = recebidas("CHANNEL_WHATSAPP");
  ASSERT_EQ(zap.size(), 1u);
  EXPECT_EQ(zap[0].value("type", ""), "MESSAGE_TYPE_BILLING") << zap[0];
  EXPECT_TRUE(absl::StrContains(zap[0].value("content", ""),
                                absl::StrCat(kFrontendDaCobranca, "/orgA/checkout/", com)))
      << zap[0];

  r = cobranca.Envia(json{{"ids", {com}}, {"channel", "SMS"}, {"smsIntegrationId", sms}});
  ASSERT_EQ(r.status, 200) << r.body;
  registros = cobranca.Registros(com, 2);
  ASSERT_EQ(registros.size(), 2u) << host_->processo().Output();
  EXPECT_EQ(registros[0]["channel"] == "BILLING_CHANNEL_SMS" ||
                registros[1]["channel"] == "BILLING_CHANNEL_SMS",
            true);
  auto torpedos = recebidas("CHANNEL_SMS");
  ASSERT_EQ(torpedos.size(), 1u);
  EXPECT_TRUE(absl::StrContains(torpedos[0].value("content", ""), "https://c.to/curto"))
      << torpedos[0];

  // WhatsApp Web: nothing leaves; one text per number, the customer without
  // one recorded as failed.
  r = cobranca.Envia(json{{"ids", {com, sem}}, {"channel", " WhatsApp "}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json web = Corpo(r).value("whatsappWeb", json::array());
  ASSERT_EQ(web.size(), 1u) << r.body;
  EXPECT_EQ(web[0].value("numero", ""), "5585987654321");
  EXPECT_TRUE(absl::StrContains(web[0].value("mensagem", ""), "/orgA/checkout/" + com)) << web;
  const auto falhou = cobranca.Registros(sem, 1);
  ASSERT_EQ(falhou.size(), 1u);
  EXPECT_EQ(falhou[0]["status"], "BILLING_STATUS_FAILED");
  EXPECT_EQ(falhou[0]["history"][0].value("description", ""),
            "Falha no envio: Cliente sem telefone cadastrado");
  EXPECT_EQ(recebidas("CHANNEL_WHATSAPP").size(), 1u);
  // Three counted attempts: the account's, the SMS and WhatsApp Web's.
  EXPECT_TRUE(Eventually([&] { return cobranca.Contagem(com) == 3; }, std::chrono::seconds(10)))
      << cobranca.Contagem(com);
  EXPECT_EQ(cobranca.Contagem(sem), 0);
}

// A run of the automatic billing walks every company: a company's user is
// refused, the scheduler's call with the admin token reaches the run.
TEST_F(CloudhostNuvemTest, AutomaticBillingStartsOnlyFromInternalCalls) {
  host_ = Inicia("cobranca_automatica.log");
  if (HasFatalFailure()) return;
  const std::string rota = "/api/pedidos/send-automatic-billing";
  Reply usuario = host_->Como("orgA", "POST", rota, json::object());
  EXPECT_EQ(usuario.status, 403) << usuario.body;
  EXPECT_EQ(Corpo(usuario).value("message", ""),
            "a cobrança automática só é iniciada pelas chamadas internas do sistema")
      << usuario.body;
  Reply errado = host_->Chama("POST", rota, json::object(),
                              {"X-Test-User: u1 Ana", "X-Test-Org: orgA", "Token: outro"});
  EXPECT_EQ(errado.status, 403) << errado.body;
  Reply interna =
      host_->Chama("POST", rota, json::object(),
                   {"X-Test-Org: orgA", std::string("Token: ") + cloudhost_e2e::kTokenAdmin});
  EXPECT_NE(interna.status, 403) << interna.body;
  EXPECT_NE(interna.status, 401) << interna.body;
}

}  // namespace
}  // namespace dv::testing
