// What comes back after a send, on the cloud test host: the open and click
// links of a tracked e-mail and the providers' signed delivery webhooks,
// each recorded on the stored message only when its signature holds.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "apps/app/cache/redis.h"
#include "crypt/jwt.h"
#include "requests/testing/test_server.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {

using cloudhost_e2e::AjustesDoRetorno;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::kBaseDoRastreio;
using cloudhost_e2e::kChaveDoRastreio;
using cloudhost_e2e::ProvedorDeEmail;
using json = nlohmann::json;
using pdv::testing::Reply;

// A sent, tracked e-mail of orgA and the calls on what comes back.
struct Retorno {
  Host& host;
  ProvedorDeEmail& provedor;
  int enviadas = 0;

  // The id of a new e-mail; its provider id is "rec-<n>@provedor".
  std::string Envia(const std::string& org = "orgA") {
    Reply r = host.Como(org, "POST", "/api/messages/send/mail",
                        {{"to", {"cliente@exemplo.com"}},
                         {"subject", "Seu pedido"},
                         {"content",
                          "<p><img src=\"https://loja.exemplo/logo.png\"> "
                          "<a href=\"https://loja.exemplo/p/1?a=1&amp;b=2\">ver</a></p>"}});
    EXPECT_EQ(r.status, 200) << r.body;
    ++enviadas;
    return Corpo(r)["messages"][0]["id"];
  }
  json Lida(const std::string& id, const std::string& org = "orgA") {
    Reply r = host.Como(org, "GET", "/api/messages/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["message"];
  }
  std::vector<std::string> Tipos(const std::string& id, const std::string& org = "orgA") {
    std::vector<std::string> out;
    const json m = Lida(id, org);
    for (const json& e : m["trackingEvents"]) out.push_back(e["type"]);
    return out;
  }
  // A public call with no user (the provider or the mail reader).
  Reply Publica(const std::string& metodo, const std::string& alvo, const std::string& corpo = "",
                const std::vector<std::string>& cabecalhos = {}) {
    return pdv::testing::Http(host.porta(), metodo, alvo, corpo, cabecalhos);
  }
  // A sending account of org with the given connection fields.
  std::string Conta(const std::string& org, const json& campos) {
    Reply r = host.Como(org, "POST", "/api/integrations",
                        json{{"integration",
                              {{"name", "E-mail da loja"},
                               {"channel", "CHANNEL_EMAIL"},
                               {"status", "INTEGRATION_STATUS_CONNECTED"},
                               {"connectionFieldValues", campos}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["integration"]["id"];
  }
};

// The path and query of an absolute tracking URL.
std::string Alvo(const std::string& url) {
  EXPECT_TRUE(absl::StartsWith(url, kBaseDoRastreio)) << url;
  return url.substr(std::string(kBaseDoRastreio).size());
}

std::string Capturado(const std::string& corpo, const std::string& padrao) {
  std::smatch m;
  const std::regex re(padrao);
  if (!std::regex_search(corpo, m, re)) {
    ADD_FAILURE() << padrao << " em " << corpo;
    return "";
  }
  return m[1];
}

TEST_F(CloudhostNuvemTest, RastreioRotas) {
  ProvedorDeEmail provedor;
  host_ = Inicia("entregas.log", {"--recording-sender", provedor.Url()}, AjustesDoRetorno());
  if (HasFatalFailure()) return;
  Retorno e{*host_, provedor};
  const std::string id = e.Envia();
  const std::string corpo = provedor.Conteudo(0);
  const std::string clique = Capturado(corpo, "<a href=\"([^\"]+)\"");
  const std::string abertura = Capturado(corpo, "<img src=\"([^\"]+)\"");
  ASSERT_TRUE(absl::StrContains(clique, "/api/message/track/click/" + id)) << corpo;
  ASSERT_TRUE(absl::StrContains(abertura, "?src=")) << corpo;

  // Forged or altered links: 400, no redirect, nothing recorded.
  const std::string sig = Capturado(clique, "sig=([0-9a-f]{32})");
  std::string outra = sig;
  outra[0] = outra[0] == '0' ? '1' : '0';
  for (const std::string& alvo :
       {absl::StrReplaceAll(Alvo(clique), {{sig, outra}}),
        absl::StrReplaceAll(Alvo(clique), {{"loja.exemplo", "golpe.exemplo"}}),
        absl::StrCat("/api/message/track/click/", id, "?url=https%3A%2F%2Fgolpe.exemplo"),
        absl::StrCat("/api/message/track/click/", id, "?url=https%3A%2F%2Fgolpe.exemplo&sig=", sig),
        absl::StrReplaceAll(Alvo(abertura), {{"&sig=", "&sig=0"}})}) {
    Reply r = e.Publica("GET", alvo);
    EXPECT_EQ(r.status, 400) << alvo << " " << r.body;
    EXPECT_EQ(r.headers.count("location"), 0u) << alvo;
  }
  EXPECT_EQ(e.Tipos(id), std::vector<std::string>{"TRACKING_EVENT_TYPE_SENT"});

  // The signed click goes to its target, with the "&" resolved.
  Reply foi = e.Publica("GET", Alvo(clique));
  EXPECT_EQ(foi.status, 302) << foi.body;
  EXPECT_EQ(foi.headers["location"], "https://loja.exemplo/p/1?a=1&b=2");
  json m = e.Lida(id);
  ASSERT_EQ(m["trackingEvents"].size(), 2u) << m.dump();
  EXPECT_EQ(m["trackingEvents"][1]["type"], "TRACKING_EVENT_TYPE_CLICKED");
  EXPECT_EQ(m["trackingEvents"][1]["url"], "https://loja.exemplo/p/1?a=1&b=2");
  EXPECT_EQ(m["status"], "STATUS_CLICKED");

  // The signed image goes to its address; the bare pixel is a 1x1 GIF;
  // every open is its own event and the status stays.
  Reply imagem = e.Publica("GET", Alvo(abertura));
  EXPECT_EQ(imagem.status, 302) << imagem.body;
  EXPECT_EQ(imagem.headers["location"], "https://loja.exemplo/logo.png");
  Reply pixel = e.Publica("GET", "/api/message/track/open/" + id);
  EXPECT_EQ(pixel.status, 200);
  EXPECT_EQ(pixel.headers["content-type"], "image/gif");
  EXPECT_TRUE(absl::StartsWith(pixel.body, "GIF89a"));
  m = e.Lida(id);
  EXPECT_EQ(e.Tipos(id),
            (std::vector<std::string>{"TRACKING_EVENT_TYPE_SENT", "TRACKING_EVENT_TYPE_CLICKED",
                                      "TRACKING_EVENT_TYPE_OPENED", "TRACKING_EVENT_TYPE_OPENED"}));
  EXPECT_EQ(m["status"], "STATUS_CLICKED");
  // A pixel of a message that does not exist still answers the image.
  EXPECT_EQ(e.Publica("GET", "/api/message/track/open/nao-existe").status, 200);

  // Twenty opens at once leave twenty events under the record lock.
  const std::string outra_id = e.Envia();
  std::vector<std::thread> leitores;
  std::atomic<int> gifs{0};
  for (int i = 0; i < 20; ++i) {
    leitores.emplace_back([&] {
      if (e.Publica("GET", "/api/message/track/open/" + outra_id).status == 200) ++gifs;
    });
  }
  for (auto& t : leitores) t.join();
  EXPECT_EQ(gifs.load(), 20);
  EXPECT_EQ(e.Lida(outra_id)["trackingEvents"].size(), 21u);
  EXPECT_EQ(e.Lida(outra_id)["status"], "STATUS_READ");
}

// The Mailgun post of an event of the message with provider id n, signed
// with key at agora - idade under its own token (a new one each call unless
// given).
std::string PostMailgun(const std::string& chave, int n, const std::string& evento,
                        const std::string& severidade, std::string token = "",
                        absl::Duration idade = absl::ZeroDuration()) {
  static std::atomic<int> tokens{0};
  if (token.empty()) token = absl::StrCat("tk-", ++tokens, "-", absl::ToUnixNanos(absl::Now()));
  json corpo = {
      {"event-data",
       {{"event", evento},
        {"severity", severidade},
        {"timestamp", 1767225600.5},
        {"id", "ev-" + evento},
        {"recipient", " cliente@exemplo.com "},
        {"message", {{"headers", {{"message-id", absl::StrCat("<REC-", n, "@provedor>")}}}}},
        {"delivery-status",
         {{"code", 550}, {"message", " "}, {"description", "caixa inexistente"}}}}}};
  const std::string ts = absl::StrCat(absl::ToUnixSeconds(absl::Now() - idade));
  corpo["signature"] = {
      {"timestamp", ts},
      {"token", token},
      {"signature",
       absl::AsciiStrToUpper(absl::BytesToHexString(crypt::HmacSha256(chave, ts + token)))}};
  return corpo.dump();
}

// A Mailgun post whose signature has no token.
std::string SemToken(const std::string& corpo) {
  json j = json::parse(corpo);
  j["signature"].erase("token");
  return j.dump();
}

// Svix headers of body at time t under the base64 key.
std::vector<std::string> Svix(const std::string& chave64, const std::string& id, absl::Time t,
                              const std::string& body) {
  std::string chave;
  absl::Base64Unescape(chave64, &chave);
  const std::string ts = absl::StrCat(absl::ToUnixSeconds(t));
  return {"svix-id: " + id, "svix-timestamp: " + ts,
          "svix-signature: v0,xyz v1," +
              absl::Base64Escape(crypt::HmacSha256(chave, id + "." + ts + "." + body)),
          "Content-Type: application/json"};
}

using Chave = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
Chave NovaChave(bool ecdsa) {
  return Chave(ecdsa ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048), EVP_PKEY_free);
}
std::string ChavePublica(EVP_PKEY* k) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(k, &der);
  std::string out(reinterpret_cast<char*>(der), n);
  OPENSSL_free(der);
  return absl::Base64Escape(out);
}
std::string Assina(EVP_PKEY* k, const std::string& texto) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t n = 0;
  EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, k);
  const auto* p = reinterpret_cast<const unsigned char*>(texto.data());
  EVP_DigestSign(md.get(), nullptr, &n, p, texto.size());
  std::string sig(n, '\0');
  EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, p, texto.size());
  sig.resize(n);
  return absl::Base64Escape(sig);
}

TEST_F(CloudhostNuvemTest, WebhooksDeEntrega) {
  ProvedorDeEmail provedor;
  host_ = Inicia("entregas.log", {"--recording-sender", provedor.Url()}, AjustesDoRetorno());
  if (HasFatalFailure()) return;
  Retorno e{*host_, provedor};
  const std::string m1 = e.Envia();  // rec-1
  const std::string m2 = e.Envia();  // rec-2
  const std::string m3 = e.Envia();  // rec-3
  const std::string m4 = e.Envia();  // rec-4
  const std::string mailgun = e.Conta("orgA", {{"webhook_secret", "chave-mailgun"}});
  const std::string sem_segredo = e.Conta("orgA", json::object());
  const std::string de_b = e.Conta("orgB", {{"webhook_secret", "chave-mailgun"}});
  auto posta = [&](const std::string& prov, const std::string& org, const std::string& conta,
                   const std::string& corpo, std::vector<std::string> cab = {}) {
    cab.push_back("Content-Type: application/json");
    return e.Publica("POST", absl::StrCat("/api/message/webhooks/", prov, "/", org, "/", conta),
                     corpo, cab);
  };
  const std::vector<std::string> so_enviada = {"TRACKING_EVENT_TYPE_SENT"};

  // Refusals record nothing: no secret, a bad signature, another
  // organisation's account, an unknown account or provider.
  struct Recusa {
    std::string prov, org, conta, corpo;
    int status;
  };
  for (const Recusa& r : std::vector<Recusa>{
           {"mailgun", "orgA", sem_segredo, PostMailgun("", 1, "failed", "permanent"), 401},
           {"mailgun", "orgA", sem_segredo, PostMailgun("chave-mailgun", 1, "failed", "permanent"),
            401},
           {"mailgun", "orgA", mailgun, PostMailgun("outra", 1, "failed", "permanent"), 401},
           {"mailgun", "orgA", mailgun,
            SemToken(PostMailgun("chave-mailgun", 1, "failed", "permanent")), 401},
           {"mailgun", "orgA", de_b, PostMailgun("chave-mailgun", 1, "failed", "permanent"), 404},
           {"mailgun", "orgA", "sumiu", PostMailgun("chave-mailgun", 1, "failed", "permanent"),
            404},
           {"postmark", "orgA", mailgun, PostMailgun("chave-mailgun", 1, "failed", "permanent"),
            404}}) {
    Reply resp = posta(r.prov, r.org, r.conta, r.corpo);
    EXPECT_EQ(resp.status, r.status) << r.prov << " " << r.conta << " " << resp.body;
  }
  EXPECT_EQ(e.Tipos(m1), so_enviada);

  // Mailgun signs its token, not the events: a seen signature block over
  // other events (another message bounced) is refused like a bad signature,
  // and so is a genuine post of a day ago; a fresh one is taken below.
  {
    const json genuino = json::parse(PostMailgun("chave-mailgun", 4, "delivered", ""));
    Reply vale = posta("mailgun", "orgA", mailgun, genuino.dump());
    EXPECT_EQ(vale.status, 200) << vale.body;
    EXPECT_EQ(Corpo(vale)["registrados"], 1) << vale.body;
    json forjado = json::parse(PostMailgun("chave-mailgun", 2, "failed", "permanent"));
    forjado["signature"] = genuino["signature"];
    Reply replay = posta("mailgun", "orgA", mailgun, forjado.dump());
    EXPECT_EQ(replay.status, 401) << replay.body;
    EXPECT_EQ(Corpo(replay)["message"], "assinatura do webhook não confere") << replay.body;
    for (absl::Duration idade : {absl::Hours(24), absl::Minutes(6), -absl::Minutes(6)}) {
      Reply velho = posta("mailgun", "orgA", mailgun,
                          PostMailgun("chave-mailgun", 2, "failed", "permanent", "", idade));
      EXPECT_EQ(velho.status, 401) << idade << " " << velho.body;
      EXPECT_EQ(Corpo(velho)["message"], "assinatura do webhook não confere") << velho.body;
    }
    EXPECT_EQ(e.Tipos(m2), so_enviada);
    // Mailgun's signing key is the whole Mailgun account's: the token is
    // taken once per key, so the seen block is refused at another
    // integration holding the same key, of this organisation or another,
    // as it is and over other events.
    const std::string outra = e.Conta("orgA", {{"webhook_secret", "chave-mailgun"}});
    for (const auto& [org, integracao] :
         std::vector<std::pair<std::string, std::string>>{{"orgA", outra}, {"orgB", de_b}}) {
      for (const json& corpo : {genuino, forjado}) {
        Reply noutra = posta("mailgun", org, integracao, corpo.dump());
        EXPECT_EQ(noutra.status, 401) << org << " " << noutra.body;
        EXPECT_EQ(Corpo(noutra)["message"], "assinatura do webhook não confere") << noutra.body;
      }
    }
    EXPECT_EQ(e.Tipos(m2), so_enviada);
    EXPECT_EQ(e.Tipos(m4), (std::vector<std::string>{"TRACKING_EVENT_TYPE_SENT",
                                                     "TRACKING_EVENT_TYPE_DELIVERED"}));
    // A fresh token of that key is taken at the other integration (of a
    // message it does not know: nothing recorded).
    Reply fresca =
        posta("mailgun", "orgA", outra, PostMailgun("chave-mailgun", 99, "delivered", ""));
    EXPECT_EQ(fresca.status, 200) << fresca.body;
    EXPECT_EQ(Corpo(fresca)["registrados"], 0) << fresca.body;
  }
  // Organisation B's genuine post never reaches A's message.
  Reply de_outra = posta("mailgun", "orgB", de_b, PostMailgun("chave-mailgun", 1, "delivered", ""));
  EXPECT_EQ(de_outra.status, 200) << de_outra.body;
  EXPECT_EQ(Corpo(de_outra)["registrados"], 0);
  EXPECT_EQ(e.Tipos(m1), so_enviada);

  // A temporary failure records nothing; a permanent one fails the message
  // with the first non-blank reason.
  Reply temporaria =
      posta("mailgun", "orgA", mailgun, PostMailgun("chave-mailgun", 1, "failed", " Temporary "));
  EXPECT_EQ(Corpo(temporaria)["registrados"], 0) << temporaria.body;
  Reply permanente =
      posta("mailgun", "orgA", mailgun, PostMailgun("chave-mailgun", 1, "failed", "permanent"));
  EXPECT_EQ(Corpo(permanente)["registrados"], 1) << permanente.body;
  json lida = e.Lida(m1);
  EXPECT_EQ(lida["status"], "STATUS_FAILED");
  ASSERT_EQ(lida["trackingEvents"].size(), 2u) << lida.dump();
  const json& falha = lida["trackingEvents"][1];
  EXPECT_EQ(falha["type"], "TRACKING_EVENT_TYPE_BOUNCED");
  EXPECT_EQ(falha["detail"], "caixa inexistente");
  EXPECT_EQ(falha["source"], "mailgun");
  EXPECT_EQ(falha["recipient"], "cliente@exemplo.com");
  EXPECT_EQ(falha["externalEventId"], "ev-failed");
  absl::Time quando;
  std::string erro;
  ASSERT_TRUE(
      absl::ParseTime(absl::RFC3339_full, falha["occurredAt"].get<std::string>(), &quando, &erro))
      << erro;
  EXPECT_EQ(absl::ToUnixSeconds(quando), 1767225600);

  // Resend over Svix: six minutes old or ahead is refused, four minutes old
  // gives one delivery and its replay none (the exact five-minute edge is
  // the reader's unit test: here a loaded machine's latency would cross it);
  // a body the reader refuses is 400 with its text.
  const std::string svix = absl::Base64Escape("chave-do-resend-de-teste");
  const std::string resend = e.Conta("orgA", {{"webhook_secret", "whsec_" + svix}});
  const std::string entregue =
      json{{"type", "email.delivered"},
           {"created_at", "2026-01-01T10:00:00.25Z"},
           {"data", {{"email_id", "REC-2@Provedor"}, {"to", {"cliente@exemplo.com"}}}}}
          .dump();
  Reply velha = posta("resend", "orgA", resend, entregue,
                      Svix(svix, "msg_1", absl::Now() - absl::Minutes(6), entregue));
  EXPECT_EQ(velha.status, 401) << velha.body;
  Reply futura = posta("resend", "orgA", resend, entregue,
                       Svix(svix, "msg_1", absl::Now() + absl::Minutes(6), entregue));
  EXPECT_EQ(futura.status, 401) << futura.body;
  for (int registrados : {1, 0}) {
    Reply r = posta("resend", "orgA", resend, entregue,
                    Svix(svix, "msg_1", absl::Now() - absl::Minutes(4), entregue));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Corpo(r)["registrados"], registrados) << r.body;
  }
  lida = e.Lida(m2);
  EXPECT_EQ(lida["status"], "STATUS_DELIVERED");
  ASSERT_EQ(lida["trackingEvents"].size(), 2u) << lida.dump();
  EXPECT_EQ(lida["trackingEvents"][1]["externalEventId"], "msg_1");
  EXPECT_EQ(lida["trackingEvents"][1]["source"], "resend");
  Reply ruim = posta("resend", "orgA", resend, "[1,", Svix(svix, "msg_2", absl::Now(), "[1,"));
  EXPECT_EQ(ruim.status, 400) << ruim.body;
  EXPECT_TRUE(
      absl::StartsWith(Corpo(ruim)["message"].get<std::string>(), "payload do Resend inválido: "))
      << ruim.body;

  // SendGrid with its ECDSA key; an RSA key verifies nothing.
  Chave ec = NovaChave(true);
  Chave rsa = NovaChave(false);
  ASSERT_TRUE(ec && rsa);
  const std::string sendgrid = e.Conta("orgA", {{"webhook_secret", ChavePublica(ec.get())}});
  const std::string sendgrid_rsa = e.Conta("orgA", {{"webhook_secret", ChavePublica(rsa.get())}});
  const std::string eventos =
      json::array({{{"event", "processed"}, {"sg_message_id", "rec-3.filter1"}},
                   {{"event", "delivered"},
                    {"sg_message_id", "rec-3@provedor.f1"},
                    {"timestamp", 1767225600},
                    {"sg_event_id", "sg-1"}},
                   {{"event", "bounce"},
                    {"sg_message_id", " REC-3@provedor.filter0001.16648 "},
                    {"reason", "550 caixa cheia"},
                    {"sg_event_id", "sg-2"}}})
          .dump();
  const std::string ts = "1767225600";
  auto cab_sendgrid = [&](EVP_PKEY* k) {
    return std::vector<std::string>{
        "X-Twilio-Email-Event-Webhook-Timestamp: " + ts,
        "X-Twilio-Email-Event-Webhook-Signature: " + Assina(k, ts + eventos)};
  };
  EXPECT_EQ(posta("sendgrid", "orgA", sendgrid_rsa, eventos, cab_sendgrid(rsa.get())).status, 401);
  EXPECT_EQ(posta("sendgrid", "orgA", sendgrid, eventos + " ", cab_sendgrid(ec.get())).status, 401);
  EXPECT_EQ(e.Tipos(m3), so_enviada);
  Reply sg = posta("sendgrid", "orgA", sendgrid, eventos, cab_sendgrid(ec.get()));
  EXPECT_EQ(sg.status, 200) << sg.body;
  EXPECT_EQ(Corpo(sg)["registrados"], 2) << sg.body;
  EXPECT_EQ(e.Tipos(m3),
            (std::vector<std::string>{"TRACKING_EVENT_TYPE_SENT", "TRACKING_EVENT_TYPE_DELIVERED",
                                      "TRACKING_EVENT_TYPE_BOUNCED"}));
  EXPECT_EQ(e.Lida(m3)["trackingEvents"][2]["detail"], "550 caixa cheia");
}

// SES reports in SNS envelopes: always checked by SNS's signature (no
// account secret needed), refused before anything is fetched or confirmed.
TEST_F(CloudhostNuvemTest, WebhooksDoSesPeloSns) {
  ProvedorDeEmail provedor;
  requests::testing::TestServer fora([](const requests::testing::SeenRequest&) {
    return requests::testing::Answer{200, {}, ""};
  });
  host_ = Inicia("entregas-ses.log", {"--recording-sender", provedor.Url()}, AjustesDoRetorno());
  if (HasFatalFailure()) return;
  Retorno e{*host_, provedor};
  const std::string m1 = e.Envia();
  const std::string topico = "arn:aws:sns:us-east-1:123456789012:ses-da-loja";
  const std::string ses = e.Conta("orgA", {{"sns_topic_arn", topico}});
  const std::string sem_topico = e.Conta("orgA", json::object());
  auto envelope = [&](const std::string& tipo, const std::string& versao,
                      const std::string& do_topico, absl::Duration idade) {
    return json{{"Type", tipo},
                {"MessageId", "sns-1"},
                {"Token", "tok"},
                {"TopicArn", do_topico},
                {"Message", json{{"notificationType", "Bounce"},
                                 {"bounce", {{"bounceType", "Permanent"}}},
                                 {"mail", {{"messageId", "rec-1@provedor"}}}}
                                .dump()},
                {"SubscribeURL", fora.Url("/confirmar")},
                {"Timestamp", absl::FormatTime("%Y-%m-%dT%H:%M:%E3SZ", absl::Now() - idade,
                                               absl::UTCTimeZone())},
                {"SignatureVersion", versao},
                {"Signature", "AAAA"},
                {"SigningCertURL", fora.Url("/cert.pem")}}
        .dump();
  };
  const absl::Duration agora = absl::ZeroDuration();
  struct Caso {
    std::string conta, corpo;
    int status;
    std::string texto;
  };
  for (const Caso& c : std::vector<Caso>{
           {ses, envelope("Notification", "3", topico, agora), 401,
            "mensagem do SNS sem assinatura"},
           {ses, envelope("SubscriptionConfirmation", "1", topico, agora), 401,
            "certificado de assinatura fora do SNS"},
           {ses, envelope("Outro", "1", topico, agora), 401,
            "mensagem do SNS de tipo desconhecido"},
           // Anyone can have SNS sign for a topic of theirs: only the
           // account's is read, and only while fresh.
           {ses, envelope("Notification", "1", "arn:aws:sns:us-east-1:666:outro", agora), 401,
            "mensagem do SNS de outro tópico"},
           {ses,
            envelope("SubscriptionConfirmation", "1", "arn:aws:sns:us-east-1:666:outro", agora),
            401, "mensagem do SNS de outro tópico"},
           {ses, envelope("Notification", "1", topico, absl::Minutes(6)), 401,
            "mensagem do SNS fora do prazo de cinco minutos"},
           {ses, envelope("Notification", "1", topico, absl::Hours(24)), 401,
            "mensagem do SNS fora do prazo de cinco minutos"},
           {sem_topico, envelope("Notification", "1", topico, agora), 401,
            "conta de envio sem tópico do SNS"},
           {ses, "", 400, "payload do webhook do SES vazio"},
           {ses, "[1]", 400, "payload do SNS inválido: "},
           {"sumiu", envelope("Notification", "1", topico, agora), 404,
            "conta de envio não encontrada"}}) {
    Reply r = e.Publica("POST", absl::StrCat("/api/message/webhooks/ses/orgA/", c.conta), c.corpo,
                        {"Content-Type: text/plain"});
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_TRUE(absl::StrContains(r.body, c.texto)) << c.texto << ": " << r.body;
  }
  // Neither the forged confirmation's address nor its certificate was asked.
  EXPECT_EQ(fora.requests().size(), 0u);
  EXPECT_EQ(e.Tipos(m1), std::vector<std::string>{"TRACKING_EVENT_TYPE_SENT"});
}

// The integrations' secrets go in and stay stored, and no answer of the API
// shows one: not the webhook keys, the gateway's tokens, the WhatsApp
// verification secret nor a provider key kept as the client id.
TEST_F(CloudhostNuvemTest, SegredosDasContasNuncaNasRespostas) {
  ProvedorDeEmail provedor;
  host_ =
      Inicia("entregas-segredos.log", {"--recording-sender", provedor.Url()}, AjustesDoRetorno());
  if (HasFatalFailure()) return;
  Retorno e{*host_, provedor};
  const std::string m1 = e.Envia();
  const std::vector<std::string> segredos = {"chave-mailgun-secreta", "key-da-api-mailgun",
                                             "token-da-instancia-x",  "token-admin-y",
                                             "verificacao-do-meta",   "acesso-do-meta"};
  const std::vector<json> contas = {
      {{"name", "Mailgun da loja"},
       {"service", "mailgun"},
       {"channel", "CHANNEL_EMAIL"},
       {"status", "INTEGRATION_STATUS_CONNECTED"},
       {"clientId", "key-da-api-mailgun"},
       {"connectionFieldValues",
        {{"webhook_secret", "chave-mailgun-secreta"}, {"domain", "mg.loja.com.br"}}},
       {"providerInfo", {{"provider", "PROVIDER_MAILGUN"}}}},
      {{"name", "WhatsApp por QR"},
       {"service", "uazapi"},
       {"channel", "CHANNEL_WHATSAPP"},
       {"connectionFieldValues",
        {{"server_url", "https://gw.exemplo"},
         {"instance_token", "token-da-instancia-x"},
         {"admin_token", "token-admin-y"}}},
       {"providerInfo", {{"provider", "PROVIDER_UAZAPI"}}}},
      {{"name", "WhatsApp oficial"},
       {"service", "whatsapp"},
       {"channel", "CHANNEL_WHATSAPP"},
       {"secretId", "acesso-do-meta"},
       {"providerInfo",
        {{"provider", "PROVIDER_WHATSAPP"},
         {"configWhatsapp",
          {{"phoneNumberId", "5511"}, {"webhookSecret", "verificacao-do-meta"}}}}}}};
  std::vector<std::string> ids;
  std::vector<Reply> respostas;
  for (const json& c : contas) {
    Reply r = host_->Como("orgA", "POST", "/api/integrations", json{{"integration", c}});
    ASSERT_EQ(r.status, 200) << r.body;
    ids.push_back(Corpo(r)["integration"]["id"]);
    respostas.push_back(r);
  }
  for (const std::string& id : ids)
    respostas.push_back(host_->Como("orgA", "GET", "/api/integrations/" + id));
  respostas.push_back(host_->Como("orgA", "POST", "/api/integrations/list", json::object()));
  for (const Reply& r : respostas) {
    EXPECT_EQ(r.status, 200) << r.body;
    for (const std::string& segredo : segredos) {
      EXPECT_FALSE(absl::StrContains(r.body, segredo)) << segredo << " em " << r.body;
    }
  }
  // What is no secret still shows.
  const json lida = Corpo(respostas[3])["integration"];
  EXPECT_EQ(lida["connectionFieldValues"]["domain"], "mg.loja.com.br") << lida.dump();
  EXPECT_EQ(Corpo(respostas[4])["integration"]["connectionFieldValues"]["server_url"],
            "https://gw.exemplo");
  EXPECT_EQ(Corpo(respostas[5])["integration"]["providerInfo"]["configWhatsapp"]["phoneNumberId"],
            "5511");

  // Stored whole: the webhook key still checks the account's posts.
  Reply post = e.Publica("POST", absl::StrCat("/api/message/webhooks/mailgun/orgA/", ids[0]),
                         PostMailgun("chave-mailgun-secreta", 1, "delivered", ""),
                         {"Content-Type: application/json"});
  EXPECT_EQ(post.status, 200) << post.body;
  EXPECT_EQ(Corpo(post)["registrados"], 1) << post.body;
  const std::string log = host_->processo().Output();
  for (const std::string& segredo : segredos) {
    EXPECT_FALSE(absl::StrContains(log, segredo)) << segredo;
  }
}

// The taken tokens live in the host's Redis when it has one: a replay is
// refused there too, and the key goes when a post could no longer be fresh.
TEST_F(CloudhostNuvemTest, WebhookDoMailgunGuardaOTokenNoRedis) {
  std::string addr;
  DV_EXIGE_SERVICO("DV_TEST_REDIS_ADDR", addr);
  const auto servidor = cloudhost_e2e::LeRedisDoTeste(addr);
  ASSERT_TRUE(servidor) << addr;
  app::ClienteRedis redis(servidor->opcoes);
  ProvedorDeEmail provedor;
  auto ajustes = AjustesDoRetorno();
  ajustes["CACHE_REDIS_HOST"] = servidor->host;
  ajustes["CACHE_REDIS_PORT"] = servidor->porta;
  host_ = Inicia("entregas-redis.log", {"--recording-sender", provedor.Url()}, ajustes);
  if (HasFatalFailure()) return;
  Retorno e{*host_, provedor};
  const std::string m1 = e.Envia();
  const std::string conta = e.Conta("orgA", {{"webhook_secret", "chave-mailgun"}});
  const std::string token = "tk-redis-" + conta;
  const std::string corpo = PostMailgun("chave-mailgun", 1, "delivered", "", token);
  auto posta = [&] {
    return e.Publica("POST", absl::StrCat("/api/message/webhooks/mailgun/orgA/", conta), corpo,
                     {"Content-Type: application/json"});
  };
  Reply primeiro = posta();
  EXPECT_EQ(primeiro.status, 200) << primeiro.body;
  EXPECT_EQ(Corpo(primeiro)["registrados"], 1) << primeiro.body;
  Reply segundo = posta();
  EXPECT_EQ(segundo.status, 401) << segundo.body;
  // Kept under the signing key's SHA-256, never the key itself.
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>("chave-mailgun"), 13, d);
  const std::string chave = absl::StrCat(
      "message:webhook:mailgun:",
      absl::BytesToHexString(absl::string_view(reinterpret_cast<const char*>(d), sizeof d)), ":",
      token);
  auto ttl = redis.Comando({"PTTL", chave});
  ASSERT_TRUE(ttl.ok()) << ttl.status();
  EXPECT_GT(ttl->inteiro, 0) << chave;
  EXPECT_LE(ttl->inteiro, 600000);
  (void)redis.Comando({"DEL", chave});
  EXPECT_EQ(e.Tipos(m1), (std::vector<std::string>{"TRACKING_EVENT_TYPE_SENT",
                                                   "TRACKING_EVENT_TYPE_DELIVERED"}));
}

}  // namespace
}  // namespace dv::testing
