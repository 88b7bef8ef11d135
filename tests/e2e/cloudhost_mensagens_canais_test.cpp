// SMS, Telegram, Facebook and Instagram on the cloud test host: the message
// routes send through the organisation's accounts to stand-ins of the
// providers on loopback, outside production an SMS goes to the test phone,
// Telegram files carry the text as caption up to 1024 characters, the
// providers' refusals reach the caller with their texts, and the bot token
// never reaches the host's log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/graph_whatsapp.h"
#include "tests/support/provedores_de_canais.h"

// A namespace of its own: the host tests compile together.
namespace dv::testing::mensagens_canais {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using json = nlohmann::json;
using pdv::testing::Reply;

constexpr char kTokenSms[] = "zv-token-do-host-0123";
constexpr char kTokenBot[] = "777001:AAF-bot-token-do-host";
constexpr char kTokenPagina[] = "EAAG-token-da-pagina-do-host";

std::string CriaConta(Host& h, json conta) {
  conta["status"] = "INTEGRATION_STATUS_CONNECTED";
  Reply r = h.Como("orgA", "POST", "/api/integrations", json{{"integration", conta}});
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r)["integration"].value("id", "");
}

json Pedido(const std::string& conta, json corpo) {
  corpo["integrationId"] = conta;
  return corpo;
}

TEST_F(CloudhostNuvemTest, MensagensPorSmsTelegramEPaginas) {
  ProvedorDeCanal sms(ProvedorDeCanal::Tipo::kSms, kTokenSms);
  ProvedorDeCanal bot(ProvedorDeCanal::Tipo::kTelegram, kTokenBot);
  ProvedorDeCanal facebook(ProvedorDeCanal::Tipo::kFacebook, kTokenPagina);
  ProvedorDeCanal instagram(ProvedorDeCanal::Tipo::kInstagram, kTokenPagina);
  host_ = Inicia("mensagens_canais.log", {},
                 {{"ENV", "dev"},
                  {"REQUESTS_PERMITE_LOOPBACK", "true"},
                  {"APPS_MESSAGE_SMS_TEST_PHONE", "11 95555-0000"},
                  {"APPS_MESSAGE_SMS_BASE_URL", sms.Base()},
                  {"APPS_MESSAGE_TELEGRAM_BASE_URL", bot.Base() + "/"},
                  {"APPS_MESSAGE_FACEBOOK_GRAPH_URL", facebook.Base()},
                  {"APPS_MESSAGE_INSTAGRAM_GRAPH_URL", instagram.Base()}});
  if (HasFatalFailure()) return;

  // SMS, outside production: once, to the test phone, naming the recipients.
  const std::string conta_sms =
      CriaConta(*host_, {{"name", "SMS da loja"},
                         {"channel", "CHANNEL_SMS"},
                         {"clientId", kTokenSms},
                         {"providerInfo", {{"provider", "PROVIDER_ZENVIA"}}},
                         {"connectionFieldValues", {{"sender", "loja"}}}});
  Reply r = host_->Como("orgA", "POST", "/api/messages/send/sms",
                        Pedido(conta_sms, {{"to", {"(11) 98765-4321", "11 3333-4444"}},
                                           {"content", "Promoção “relâmpago” — até às 18h…"}}));
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  EXPECT_EQ(Corpo(r)["externalMessageIds"], json::array({"sms-1"})) << r.body;
  EXPECT_EQ(Corpo(r)["messages"][0].value("status", ""), "STATUS_SENT") << r.body;
  auto pedidos = sms.pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].method + " " + pedidos[0].target, "POST /v2/channels/sms/messages");
  EXPECT_EQ(pedidos[0].Header("X-API-TOKEN"), kTokenSms);
  EXPECT_EQ(json::parse(pedidos[0].body),
            json::parse(R"({"from":"loja","to":"5511955550000","contents":[{"type":"text",
                "text":"[TESTE para (11) 98765-4321, 11 3333-4444] Promocao \"relampago\" - ate as 18h..."}]})"));

  // Telegram: a text of 1024 characters rides on the photo as its caption;
  // one more character sends it first, then the photo without caption.
  const std::string conta_bot = CriaConta(
      *host_, {{"name", "Bot da loja"}, {"channel", "CHANNEL_TELEGRAM"}, {"clientId", kTokenBot}});
  const json foto = {
      {"name", "vitrine.png"}, {"format", "image/png"}, {"data", absl::Base64Escape("PNG-bytes")}};
  for (const size_t tamanho : {size_t{1024}, size_t{1025}}) {
    const size_t antes = bot.pedidos().size();
    const std::string texto(tamanho, 'x');
    r = host_->Como("orgA", "POST", "/api/messages/send/telegram",
                    Pedido(conta_bot, {{"chatId", "-100"},
                                       {"content", texto},
                                       {"attachments", {foto}},
                                       {"replyTo", "-100:7"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    auto vistos = bot.pedidos();
    const std::string prefixo = std::string("POST /bot") + kTokenBot + "/";
    if (tamanho == 1024) {
      ASSERT_EQ(vistos.size(), antes + 1);
      EXPECT_EQ(vistos[antes].method + " " + vistos[antes].target, prefixo + "sendPhoto");
      std::map<std::string, std::string> campos;
      for (const auto& p :
           PartesDoFormulario(vistos[antes].Header("Content-Type"), vistos[antes].body)) {
        campos[p.nome] = p.nome == "photo" ? p.arquivo + "|" + p.dados : p.dados;
      }
      EXPECT_EQ(campos["chat_id"], "-100");
      EXPECT_EQ(campos["caption"], texto);
      EXPECT_EQ(json::parse(campos["reply_parameters"]),
                json::parse(R"({"message_id":7,"allow_sending_without_reply":true})"));
      EXPECT_EQ(campos["photo"], "vitrine.png|PNG-bytes");
      EXPECT_EQ(Corpo(r)["externalMessageIds"], json::array({"-100:1"})) << r.body;
    } else {
      ASSERT_EQ(vistos.size(), antes + 2);
      EXPECT_EQ(vistos[antes].target, std::string("/bot") + kTokenBot + "/sendMessage");
      EXPECT_EQ(json::parse(vistos[antes].body)["text"], texto);
      EXPECT_EQ(vistos[antes + 1].target, std::string("/bot") + kTokenBot + "/sendPhoto");
      EXPECT_FALSE(absl::StrContains(vistos[antes + 1].body, "name=\"caption\""));
      EXPECT_EQ(Corpo(r)["externalMessageIds"], json::array({"-100:2,-100:3"})) << r.body;
    }
  }
  // A bot whose token the API refuses: the refusal's text, as a precondition.
  const std::string bot_errado =
      CriaConta(*host_, {{"name", "Bot antigo"},
                         {"channel", "CHANNEL_TELEGRAM"},
                         {"clientId", "777002:AAF-token-revogado-do-bot"}});
  r = host_->Como("orgA", "POST", "/api/messages/send/telegram",
                  Pedido(bot_errado, {{"chatId", "10"}, {"content", "oi"}}));
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(Corpo(r)["code"], 9) << r.body;
  EXPECT_EQ(Corpo(r)["message"], "Telegram recusou (código 401): Unauthorized") << r.body;

  // Pages: Facebook with its messaging type; Instagram logged in through
  // Instagram goes to the Instagram address.
  const std::string pagina = CriaConta(
      *host_,
      {{"name", "Página da loja"},
       {"channel", "CHANNEL_FACEBOOK"},
       {"connectionFieldValues", {{"page_access_token", kTokenPagina}, {"page_id", "p1"}}}});
  r = host_->Como("orgA", "POST", "/api/messages/send/facebook",
                  Pedido(pagina, {{"recipientId", "psid-9"}, {"content", "Olá!"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r)["externalMessageIds"], json::array({"m_1"})) << r.body;
  auto vistos = facebook.pedidos();
  ASSERT_EQ(vistos.size(), 1u);
  EXPECT_EQ(vistos[0].method + " " + vistos[0].target, "POST /v21.0/me/messages");
  EXPECT_EQ(vistos[0].Header("Authorization"), std::string("Bearer ") + kTokenPagina);
  EXPECT_EQ(json::parse(vistos[0].body),
            json::parse(R"({"recipient":{"id":"psid-9"},"messaging_type":"RESPONSE",
                            "message":{"text":"Olá!"}})"));

  const std::string perfil =
      CriaConta(*host_, {{"name", "Instagram da loja"},
                         {"channel", "CHANNEL_INSTAGRAM"},
                         {"connectionFieldValues",
                          {{"pageAccessToken", kTokenPagina}, {"login_type", "instagram"}}}});
  r = host_->Como("orgA", "POST", "/api/messages/send/instagram",
                  Pedido(perfil, {{"recipientId", "igsid-3"}, {"content", "Chegou!"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(instagram.pedidos().size(), 1u);
  EXPECT_EQ(json::parse(instagram.pedidos()[0].body),
            json::parse(R"({"recipient":{"id":"igsid-3"},"message":{"text":"Chegou!"}})"));
  EXPECT_EQ(facebook.pedidos().size(), 1u);

  // A page that answers without a message id fails the send with the text.
  facebook.Responde("POST", "/v21.0/me/messages", 200, R"({"recipient_id":"psid-9"})");
  r = host_->Como("orgA", "POST", "/api/messages/send/facebook",
                  Pedido(pagina, {{"recipientId", "psid-9"}, {"content", "Olá!"}}));
  EXPECT_NE(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r)["message"],
            "erro ao enviar mensagem Facebook para psid-9: envio não retornou message_id")
      << r.body;

  // Neither bot token reaches the host's log.
  const std::string log = host_->processo().Output();
  EXPECT_TRUE(absl::StrContains(log, "/bot***/sendPhoto")) << log;
  EXPECT_FALSE(absl::StrContains(log, kTokenBot));
  EXPECT_FALSE(absl::StrContains(log, "AAF-token-revogado"));
  EXPECT_FALSE(absl::StrContains(log, kTokenSms));
  EXPECT_FALSE(absl::StrContains(log, kTokenPagina));
}

}  // namespace
}  // namespace dv::testing::mensagens_canais
