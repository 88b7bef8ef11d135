// E-mail on the cloud test host: company SMTP accounts against a loopback
// SMTP stand-in that records the dialogue (TLS with a CA made here and
// given to the host through SSL_CERT_FILE), and the capture and test
// mailbox outside production.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "crypt/pfx/testing/certgen.h"
#include "requests/testing/test_server.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/smtp.h"

namespace dv::testing {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using json = nlohmann::json;
using pdv::testing::Reply;

struct Tls {
  std::string ca_file, cert, key;
};

Tls Certificados(const TempDir& dir) {
  const auto& pki = pfx::testing::SharedPki();
  auto s = pfx::testing::MakeServerCert(pki, "127.0.0.1");
  return {dir.Write("ca.pem", pfx::testing::CertPem(pki.ca.get())),
          pfx::testing::CertPem(s.cert.get()), pfx::testing::KeyPem(s.key.get())};
}

json ContaSmtp(const std::string& nome, int porta, bool starttls, const std::string& user) {
  return json{{"name", nome},
              {"service", "SMTP"},
              {"channel", "CHANNEL_EMAIL"},
              {"status", "INTEGRATION_STATUS_CONNECTED"},
              {"clientId", user},
              {"secretId", user.empty() ? "" : "senha-da-conta"},
              {"connectionFieldValues", {{"from_email", "loja@exemplo.com.br"}}},
              {"providerInfo",
               {{"provider", "PROVIDER_SMTP"},
                {"category", "PROVIDER_CATEGORY_COMMUNICATION"},
                {"configSmtp", {{"host", "127.0.0.1"}, {"port", porta}, {"starttls", starttls}}}}}};
}

bool Tem(const SmtpSession& s, const std::string& prefixo) {
  for (const auto& c : s.commands) {
    if (absl::StartsWith(c, prefixo)) return true;
  }
  return false;
}

size_t Posicao(const SmtpSession& s, const std::string& prefixo) {
  for (size_t i = 0; i < s.commands.size(); ++i) {
    if (absl::StartsWith(s.commands[i], prefixo)) return i;
  }
  return s.commands.size();
}

TEST_F(CloudhostNuvemTest, EmailThroughTheCompanySmtpServer) {
  TempDir dir;
  const Tls tls = Certificados(dir);
  host_ = Inicia("email.log", {}, {{"ENV", "prod"}, {"SSL_CERT_FILE", tls.ca_file}});
  if (HasFatalFailure()) return;
  auto conta = [&](const json& c) {
    Reply r = host_->Como("orgA", "POST", "/api/integrations", json{{"integration", c}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["integration"]["id"].get<std::string>();
  };
  auto envia = [&](const std::string& integracao, json corpo) {
    corpo["integrationId"] = integracao;
    return host_->Como("orgA", "POST", "/api/messages/send/mail", corpo);
  };
  const json pedido = {
      {"to", {"ana@cliente.com.br"}},
      {"cc", {"bia@cliente.com.br"}},
      {"bcc", {"oculto@cliente.com.br"}},
      {"subject", "Seu pedido"},
      {"content", "<p>Olá</p>\n.x\nfim"},
      {"headers", {{"X-Pedido", "42"}, {"X-Mau", "a\r\nBcc: vitima@fora.com.br"}}}};

  {  // StartTLS with a user: the upgrade, then AUTH PLAIN; To, Cc, Bcc.
    SmtpStandIn srv({.offer_starttls = true}, tls.cert, tls.key);
    Reply r = envia(conta(ContaSmtp("SMTP seguro", srv.port(), true, "u@loja")), pedido);
    ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
    EXPECT_EQ(Corpo(r)["externalMessageIds"], json::array({"abc123"})) << r.body;
    auto sessoes = srv.WaitForSessions(1, std::chrono::seconds(10));
    ASSERT_EQ(sessoes.size(), 1u);
    const SmtpSession& s = sessoes[0];
    EXPECT_TRUE(s.ended_in_tls);
    EXPECT_LT(Posicao(s, "STARTTLS"), Posicao(s, "AUTH PLAIN "));
    EXPECT_LT(Posicao(s, "RCPT TO:<ana@"), Posicao(s, "RCPT TO:<bia@"));
    EXPECT_LT(Posicao(s, "RCPT TO:<bia@"), Posicao(s, "RCPT TO:<oculto@"));
    EXPECT_LT(Posicao(s, "RCPT TO:<oculto@"), s.commands.size());
    ASSERT_EQ(s.messages.size(), 1u);
    const std::string& dados = s.messages[0];
    EXPECT_FALSE(absl::StrContains(dados, "oculto@")) << dados;
    EXPECT_FALSE(absl::StrContains(dados, "vitima@")) << dados;
    EXPECT_TRUE(absl::StrContains(dados, "\r\nX-Pedido: 42\r\n")) << dados;
    EXPECT_TRUE(absl::StrContains(dados, "\r\n.x\r\n")) << dados;
    EXPECT_TRUE(absl::StrContains(dados, "From: loja@exemplo.com.br\r\n")) << dados;
  }
  {  // Thirty recipients, one forwarded (251), a sender named with accents,
     // to a server that refuses lines past 998 octets: folded headers go.
    SmtpStandIn srv({.forwarded_rcpt = {"cliente.7@exemplo-de-dominio.com.br"}}, tls.cert, tls.key);
    json muitos = pedido;
    muitos["to"] = json::array();
    for (int i = 0; i < 30; ++i) {
      muitos["to"].push_back(absl::StrCat("cliente.", i, "@exemplo-de-dominio.com.br"));
    }
    muitos["fromName"] = "Padaria São João";
    Reply r = envia(conta(ContaSmtp("SMTP estrito", srv.port(), false, "")), muitos);
    ASSERT_EQ(r.status, 200) << r.body;
    auto sessoes = srv.WaitForSessions(1, std::chrono::seconds(10));
    ASSERT_EQ(sessoes.size(), 1u);
    ASSERT_EQ(sessoes[0].messages.size(), 1u);
    const std::string& dados = sessoes[0].messages[0];
    const std::string cabecalho = dados.substr(0, dados.find("\r\n\r\n"));
    for (const std::string& l : std::vector<std::string>(absl::StrSplit(cabecalho, "\r\n"))) {
      EXPECT_LE(l.size(), 78u) << l;
    }
    EXPECT_TRUE(absl::StrContains(dados, "\r\nTo: cliente.0@exemplo-de-dominio.com.br,")) << dados;
    EXPECT_TRUE(Tem(sessoes[0], "RCPT TO:<cliente.29@exemplo-de-dominio.com.br>"));
  }
  {  // EHLO refused: HELO, no user, no AUTH; a reply ending in OK.
    SmtpStandIn srv({.ehlo_code = 502, .data_reply = "250 OK"}, tls.cert, tls.key);
    Reply r = envia(conta(ContaSmtp("SMTP antigo", srv.port(), false, "")), pedido);
    ASSERT_EQ(r.status, 200) << r.body;
    const json resposta = Corpo(r);
    // Stored ids are lower case.
    EXPECT_EQ(resposta["externalMessageIds"][0],
              absl::AsciiStrToLower("smtp-" + resposta["messages"][0]["id"].get<std::string>()));
    auto s = srv.WaitForSessions(1, std::chrono::seconds(10));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(Tem(s[0], "HELO localhost"));
    EXPECT_FALSE(Tem(s[0], "AUTH"));
  }
  {  // Plain mode on loopback without STARTTLS: AUTH LOGIN.
    SmtpStandIn srv({}, tls.cert, tls.key);
    Reply r = envia(conta(ContaSmtp("SMTP local", srv.port(), false, "u@loja")), pedido);
    ASSERT_EQ(r.status, 200) << r.body;
    auto s = srv.WaitForSessions(1, std::chrono::seconds(10));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(Tem(s[0], "AUTH LOGIN"));
  }
  {  // STARTTLS refused: nothing sent, the message stored as failed.
    SmtpStandIn srv({.offer_starttls = true, .starttls_code = 454}, tls.cert, tls.key);
    Reply r = envia(conta(ContaSmtp("SMTP sem TLS", srv.port(), true, "u@loja")), pedido);
    EXPECT_NE(r.status, 200) << r.body;
    EXPECT_TRUE(
        absl::StrContains(r.body, "erro ao enviar email: erro ao enviar email via SMTP: 454"))
        << r.body;
    auto s = srv.WaitForSessions(1, std::chrono::seconds(10));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_FALSE(Tem(s[0], "MAIL FROM"));
    EXPECT_FALSE(Tem(s[0], "AUTH"));
  }
  {  // An address that would break the envelope.
    SmtpStandIn srv({}, tls.cert, tls.key);
    json mau = pedido;
    mau["to"] = {"ana@cliente.com.br>\r\nRCPT TO:<x@y.com"};
    Reply r = envia(conta(ContaSmtp("SMTP quatro", srv.port(), false, "")), mau);
    EXPECT_EQ(Corpo(r)["code"], 3) << r.body;
    EXPECT_TRUE(absl::StrContains(r.body, "endereço de e-mail inválido: ")) << r.body;
  }
}

TEST_F(CloudhostNuvemTest, EmailOutsideProductionIsCapturedOrRedirected) {
  TempDir dir;
  const Tls tls = Certificados(dir);
  const std::string pasta = dir.path() + "/capturas";
  const json pedido = {
      {"to", {"ana.souza@cliente.com.br"}}, {"subject", "Seu pedido"}, {"content", "oi"}};
  auto conta = [&](Host& h, int porta) {
    Reply r = h.Como("orgA", "POST", "/api/integrations",
                     json{{"integration", ContaSmtp("SMTP", porta, false, "")}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["integration"]["id"].get<std::string>();
  };
  {
    host_ = Inicia("email-captura.log", {}, {{"ENV", "dev"}, {"MAILER_ARQUIVO", pasta}});
    if (HasFatalFailure()) return;
    json p = pedido;
    p["integrationId"] = conta(*host_, 1);
    Reply r = host_->Como("orgA", "POST", "/api/messages/send/mail", p);
    ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
    const std::string id = Corpo(r)["externalMessageIds"][0];
    ASSERT_TRUE(absl::StartsWith(id, "arquivo:")) << id;
    // The one file of the folder, named by the id (stored in lower case).
    std::vector<std::filesystem::path> arquivos(std::filesystem::directory_iterator(pasta), {});
    ASSERT_EQ(arquivos.size(), 1u);
    EXPECT_EQ(absl::AsciiStrToLower(arquivos[0].filename().string()), id.substr(8));
    std::ifstream in(arquivos[0]);
    json j = json::parse(in, nullptr, false);
    EXPECT_EQ(j["de"], "loja@exemplo.com.br");
    EXPECT_EQ(j["para"], json::array({"ana.souza@cliente.com.br"}));
    EXPECT_FALSE(j.contains("cc"));
    EXPECT_TRUE(j.contains("data"));
    host_.reset();
  }
  {
    host_ = Inicia("email-semteste.log", {}, {{"ENV", "dev"}});
    if (HasFatalFailure()) return;
    json p = pedido;
    p["integrationId"] = conta(*host_, 1);
    Reply r = host_->Como("orgA", "POST", "/api/messages/send/mail", p);
    EXPECT_EQ(Corpo(r)["code"], 3) << r.body;
    EXPECT_TRUE(absl::StrContains(r.body, "email de teste não configurado")) << r.body;
    host_.reset();
  }
  {
    SmtpStandIn srv({}, tls.cert, tls.key);
    host_ = Inicia("email-teste.log", {},
                   {{"ENV", "dev"}, {"APPS_MESSAGE_EMAIL_TEST_EMAIL", "caixa@teste.com.br"}});
    if (HasFatalFailure()) return;
    json p = pedido;
    p["cc"] = {"bia@cliente.com.br"};
    p["integrationId"] = conta(*host_, srv.port());
    Reply r = host_->Como("orgA", "POST", "/api/messages/send/mail", p);
    ASSERT_EQ(r.status, 200) << r.body;
    auto s = srv.WaitForSessions(1, std::chrono::seconds(10));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(Tem(s[0], "RCPT TO:<caixa@teste.com.br>"));
    EXPECT_FALSE(Tem(s[0], "RCPT TO:<ana.souza@"));
    EXPECT_FALSE(Tem(s[0], "RCPT TO:<bia@"));
    ASSERT_EQ(s[0].messages.size(), 1u);
    EXPECT_TRUE(absl::StrContains(
        s[0].messages[0],
        "Subject: Seu pedido [recipients: ana souza <ana.souza@cliente.com.br>]\r\n"))
        << s[0].messages[0];
    const std::string mid = Corpo(r)["messages"][0]["id"];
    Reply lida = host_->Como("orgA", "GET", "/api/messages/" + mid);
    EXPECT_EQ(Corpo(lida)["message"]["participantIds"], json::array({"ana.souza@cliente.com.br"}))
        << lida.body;
    EXPECT_EQ(Corpo(lida)["message"]["title"], "Seu pedido");
  }
}

TEST_F(CloudhostNuvemTest, EmailFromThePlatformAccountAndThroughProviderApis) {
  TempDir dir;
  const Tls tls = Certificados(dir);
  SmtpStandIn smtp({}, tls.cert, tls.key);
  // One loopback stand-in answers every provider API.
  requests::testing::TestServer apis([](const requests::testing::SeenRequest& r) {
    if (absl::StartsWith(r.target, "/emails"))
      return requests::testing::Answer{401, {}, R"({"message":"API key is invalid"})"};
    return requests::testing::Answer{200, {}, R"({"MessageId":"ses-abc"})"};
  });
  host_ = Inicia("email-plataforma.log", {},
                 {{"ENV", "prod"},
                  {"SSL_CERT_FILE", tls.ca_file},
                  {"MAILER_SMTP_HOST", "127.0.0.1"},
                  {"MAILER_SMTP_PORT", std::to_string(smtp.port())},
                  {"MAILER_SMTP_USER", "plataforma"},
                  {"MAILER_SMTP_PASSWORD", "senha-da-plataforma"},
                  {"MAILER_SMTP_FROM_EMAIL", "nao-responda@plataforma.com.br"},
                  {"MAILER_SMTP_FROM_NAME", "Plataforma"},
                  {"APPS_MESSAGE_EMAIL_SES_ENDPOINT", apis.Url("/ses-%s")},
                  {"APPS_MESSAGE_EMAIL_RESEND_BASE_URL", apis.Url("/")}});
  if (HasFatalFailure()) return;
  const json pedido = {{"to", {"ana@cliente.com.br"}},
                       {"from", "vendedor@loja.com.br"},
                       {"fromName", "Vendedor"},
                       {"subject", "Seu pedido"},
                       {"content", "<p>Olá</p>"}};

  {  // The platform's account sends from its own address; Reply-To the requester.
    json p = pedido;
    p["integrationId"] = "native_email";
    Reply r = host_->Como("orgA", "POST", "/api/messages/send/mail", p);
    ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
    auto s = smtp.WaitForSessions(1, std::chrono::seconds(10));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(Tem(s[0], "MAIL FROM:<nao-responda@plataforma.com.br>"));
    ASSERT_EQ(s[0].messages.size(), 1u);
    EXPECT_TRUE(
        absl::StrContains(s[0].messages[0], "\r\nReply-To: Vendedor <vendedor@loja.com.br>\r\n"))
        << s[0].messages[0];
  }
  auto conta = [&](const json& c) {
    Reply r = host_->Como("orgA", "POST", "/api/integrations", json{{"integration", c}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["integration"]["id"].get<std::string>();
  };
  auto provedor = [](const std::string& nome, const std::string& provider) {
    return json{{"name", nome},
                {"service", "EMAIL"},
                {"channel", "CHANNEL_EMAIL"},
                {"status", "INTEGRATION_STATUS_CONNECTED"},
                {"clientId", "chave-da-conta"},
                {"secretId", "segredo-da-conta"},
                {"providerInfo",
                 {{"provider", provider}, {"category", "PROVIDER_CATEGORY_COMMUNICATION"}}}};
  };
  {  // A company account without a sender address.
    json p = pedido;
    p.erase("from");
    p["integrationId"] = conta(provedor("Mailgun da Loja", "PROVIDER_MAILGUN"));
    Reply r = host_->Como("orgA", "POST", "/api/messages/send/mail", p);
    EXPECT_EQ(Corpo(r)["code"], 9) << r.body;
    EXPECT_TRUE(absl::StrContains(r.body, "integração de e-mail Mailgun da Loja sem remetente"))
        << r.body;
  }
  {  // SES: the answer's MessageId is the message's id.
    json p = pedido;
    p["integrationId"] = conta(provedor("SES da Loja", "PROVIDER_AWS"));
    Reply r = host_->Como("orgA", "POST", "/api/messages/send/mail", p);
    ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
    EXPECT_EQ(Corpo(r)["externalMessageIds"], json::array({"ses-abc"})) << r.body;
  }
  {  // Resend refusing the key: its answer in the error.
    json p = pedido;
    p["integrationId"] = conta(provedor("Resend da Loja", "PROVIDER_RESEND"));
    Reply r = host_->Como("orgA", "POST", "/api/messages/send/mail", p);
    EXPECT_NE(r.status, 200);
    EXPECT_TRUE(absl::StrContains(r.body, "erro ao enviar email via Resend: Status Code 401"))
        << r.body;
  }
  auto vistos = apis.requests();
  ASSERT_EQ(vistos.size(), 2u);
  EXPECT_EQ(vistos[0].target, "/ses-us-east-1/v2/email/outbound-emails");
  // The v2 request: REST-JSON with Content, not the v1 members.
  EXPECT_EQ(vistos[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(vistos[0].Header("X-Amz-Target"), "");
  const json ses = json::parse(vistos[0].body, nullptr, false);
  EXPECT_EQ(ses["Content"]["Simple"]["Body"]["Html"]["Data"], "<p>Olá</p>") << vistos[0].body;
  EXPECT_EQ(ses["FromEmailAddress"], "Vendedor <vendedor@loja.com.br>") << vistos[0].body;
  for (const char* v1 : {"Source", "Message"}) EXPECT_FALSE(ses.contains(v1)) << vistos[0].body;
  EXPECT_TRUE(absl::StartsWith(vistos[0].Header("Authorization"),
                               "AWS4-HMAC-SHA256 Credential=chave-da-conta/"));
  EXPECT_EQ(vistos[1].Header("Authorization"), "Bearer chave-da-conta");
  // No secret of the accounts reaches the host's log.
  const std::string log = host_->processo().Output();
  for (const char* segredo : {"senha-da-plataforma", "segredo-da-conta", "Bearer chave"}) {
    EXPECT_FALSE(absl::StrContains(log, segredo)) << segredo;
  }
}

}  // namespace
}  // namespace dv::testing
