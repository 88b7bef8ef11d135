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
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "crypt/pfx/testing/certgen.h"
#include "requests/testing/test_server.h"
#include "tests/e2e/cloudhost_correio.h"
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

// The header section of a message as its headers, each with its lines
// (CRLF removed), in order.
std::vector<std::vector<std::string>> LinhasDosCabecalhosDaMensagem(const std::string& mensagem) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& l : std::vector<std::string>(
           absl::StrSplit(mensagem.substr(0, mensagem.find("\r\n\r\n")), "\r\n"))) {
    if (!l.empty() && (l[0] == ' ' || l[0] == '\t') && !out.empty()) {
      out.back().push_back(l);
    } else {
      out.push_back({l});
    }
  }
  return out;
}

// How many headers of the message have the name (any letter case).
int QuantosCabecalhos(const std::string& mensagem, const std::string& nome) {
  int n = 0;
  for (const auto& c : LinhasDosCabecalhosDaMensagem(mensagem)) {
    n += absl::EqualsIgnoreCase(c[0].substr(0, c[0].find(':')), nome) ? 1 : 0;
  }
  return n;
}

// The value of the header, its lines joined and its encoded words decoded.
std::string CabecalhoLido(const std::string& mensagem, const std::string& nome) {
  for (const auto& c : LinhasDosCabecalhosDaMensagem(mensagem)) {
    if (c[0].substr(0, c[0].find(':')) != nome) continue;
    std::string junto = absl::StrJoin(c, "").substr(nome.size() + 1);
    return std::string(absl::StripAsciiWhitespace(cloudhost_e2e::Decodifica(junto)));
  }
  return "";
}

// What SendGrid's v3 mail/send model refuses in a request: a name it
// reserves among the headers (the message's or a personalization's), and a
// reply address that is not an object with "email" (and maybe "name").
std::vector<std::string> PedidoForaDoModeloDoSendGrid(const json& pedido) {
  static const std::vector<std::string> kReservados = {"x-sg-id",      "x-sg-eid",
                                                       "received",     "dkim-signature",
                                                       "content-type", "content-transfer-encoding",
                                                       "to",           "from",
                                                       "subject",      "reply-to",
                                                       "cc",           "bcc"};
  std::vector<std::string> erros;
  std::vector<json> cabecalhos = {pedido.value("headers", json::object())};
  for (const json& p : pedido.value("personalizations", json::array())) {
    cabecalhos.push_back(p.value("headers", json::object()));
  }
  for (const json& h : cabecalhos) {
    for (auto it = h.begin(); it != h.end(); ++it) {
      for (const std::string& r : kReservados) {
        if (absl::EqualsIgnoreCase(it.key(), r)) erros.push_back("reservado: " + it.key());
      }
    }
  }
  if (pedido.contains("reply_to")) {
    const json& r = pedido["reply_to"];
    if (!r.is_object() || !r.contains("email") || !r["email"].is_string()) {
      erros.push_back("reply_to sem email");
    }
    if (pedido.contains("reply_to_list")) erros.push_back("reply_to e reply_to_list");
  }
  return erros;
}

// Nobody sends as someone else: on the platform's account and on a
// company's, through SMTP and a provider API, the headers that say who
// sends, to whom and when are the message's and its account's, whatever
// the caller wrote; encoded-word header lines keep to 76; and a provider
// address in clear text goes only where its name resolves to loopback
// (names played by the host's test resolver, no lookup outside).
TEST_F(CloudhostNuvemTest, EmailSaiComoSuaContaNuncaComoOChamador) {
  TempDir dir;
  const Tls tls = Certificados(dir);
  SmtpStandIn plataforma({}, tls.cert, tls.key);
  SmtpStandIn da_loja({}, tls.cert, tls.key);
  requests::testing::TestServer apis([](const requests::testing::SeenRequest&) {
    return requests::testing::Answer{202, {{"X-Message-Id", "sg-1"}}, ""};
  });
  const std::string porta = std::to_string(apis.port());
  host_ =
      Inicia("email-identidade.log", {},
             {{"ENV", "prod"},
              {"SSL_CERT_FILE", tls.ca_file},
              {"MAILER_SMTP_HOST", "127.0.0.1"},
              {"MAILER_SMTP_PORT", std::to_string(plataforma.port())},
              {"MAILER_SMTP_USER", "plataforma"},
              {"MAILER_SMTP_PASSWORD", "senha-da-plataforma"},
              {"MAILER_SMTP_FROM_EMAIL", "nao-responda@plataforma.com.br"},
              {"MAILER_SMTP_FROM_NAME", "Plataforma"},
              {"REQUESTS_NOMES_DE_TESTE", "api.loja.example=127.0.0.1,127.loja.example=192.0.2.7"},
              {"APPS_MESSAGE_EMAIL_SENDGRID_BASE_URL", "http://api.loja.example:" + porta + "/v3"},
              {"APPS_MESSAGE_EMAIL_RESEND_BASE_URL", "http://127.loja.example:" + porta},
              {"APPS_MESSAGE_SMS_BASE_URL", "http://127.loja.example:" + porta}});
  if (HasFatalFailure()) return;
  // The platform's own accounts are written by the platform.
  auto conta = [&](const json& c) {
    const json corpo = {{"integration", c}};
    Reply r = c.value("integrationType", "") == "INTEGRATION_TYPE_SYSTEM"
                  ? host_->ComoPlataforma("orgA", "POST", "/api/integrations", corpo)
                  : host_->Como("orgA", "POST", "/api/integrations", corpo);
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["integration"]["id"].get<std::string>();
  };
  auto provedor = [](const std::string& nome, const std::string& provider, bool sistema) {
    json c = {{"name", nome},
              {"service", "EMAIL"},
              {"channel", "CHANNEL_EMAIL"},
              {"status", "INTEGRATION_STATUS_CONNECTED"},
              {"clientId", "chave-da-conta"},
              {"providerInfo",
               {{"provider", provider}, {"category", "PROVIDER_CATEGORY_COMMUNICATION"}}}};
    if (sistema) c["integrationType"] = "INTEGRATION_TYPE_SYSTEM";
    return c;
  };
  const std::string assunto =
      "Relatório de vendas do mês de março, com observações da filial São João";
  const std::string observacao =
      "Observação: entregar só após a confirmação do pagamento — ligar antes 😀 " +
      std::string(60, 'x') + " ção";
  const json pedido = {{"to", {"ana@cliente.com.br"}},
                       {"from", "vendedor@loja.com.br"},
                       {"fromName", "Vendedor"},
                       {"subject", assunto},
                       {"content", "<p>Olá</p>"},
                       {"headers",
                        {{"From", "Banco Oficial <seguranca@banco.example>"},
                         {"Sender", "seguranca@banco.example"},
                         {"To", "vitima@banco.example"},
                         {"Date", "Mon, 01 Jan 2024 00:00:00 +0000"},
                         {"reply-to", "golpe@banco.example"},
                         {"Message-ID", "<falso@banco.example>"},
                         {"Return-Path", "<golpe@banco.example>"},
                         {"X-Pedido", "42"},
                         {"List-Unsubscribe", "<mailto:sair@loja.com.br>"},
                         {"X-Observacao", observacao}}}};
  auto envia = [&](const std::string& integracao, json corpo = nullptr) {
    if (corpo.is_null()) corpo = pedido;
    corpo["integrationId"] = integracao;
    return host_->Como("orgA", "POST", "/api/messages/send/mail", corpo);
  };
  const std::string loja = conta(ContaSmtp("SMTP da loja", da_loja.port(), false, ""));

  struct Caso {
    std::string nome, integracao;
    SmtpStandIn* servidor;
    std::string envelope, de, responder;  // responder empty: no Reply-To
  };
  for (const Caso& c : std::vector<Caso>{
           {"conta da plataforma", "native_email", &plataforma, "nao-responda@plataforma.com.br",
            "Plataforma <nao-responda@plataforma.com.br>", "Vendedor <vendedor@loja.com.br>"},
           {"conta da empresa", loja, &da_loja, "vendedor@loja.com.br",
            "Vendedor <vendedor@loja.com.br>", ""}}) {
    SCOPED_TRACE(c.nome);
    Reply r = envia(c.integracao);
    ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
    auto sessoes = c.servidor->WaitForSessions(1, std::chrono::seconds(10));
    ASSERT_EQ(sessoes.size(), 1u);
    const SmtpSession& s = sessoes[0];
    EXPECT_TRUE(Tem(s, "MAIL FROM:<" + c.envelope + ">")) << absl::StrJoin(s.commands, "\n");
    for (const auto& cmd : s.commands) {
      if (absl::StartsWith(cmd, "RCPT TO:")) EXPECT_EQ(cmd, "RCPT TO:<ana@cliente.com.br>");
    }
    ASSERT_EQ(s.messages.size(), 1u);
    const std::string& dados = s.messages[0];
    EXPECT_FALSE(absl::StrContains(dados, "banco.example")) << dados;
    for (const char* unico : {"From", "To", "Date", "Message-Id", "Subject"}) {
      EXPECT_EQ(QuantosCabecalhos(dados, unico), 1) << unico << "\n" << dados;
    }
    for (const char* nenhum : {"Sender", "Return-Path", "Bcc"}) {
      EXPECT_EQ(QuantosCabecalhos(dados, nenhum), 0) << nenhum << "\n" << dados;
    }
    EXPECT_EQ(CabecalhoLido(dados, "From"), c.de);
    EXPECT_EQ(CabecalhoLido(dados, "To"), "ana@cliente.com.br");
    EXPECT_NE(CabecalhoLido(dados, "Date"), "Mon, 01 Jan 2024 00:00:00 +0000");
    EXPECT_EQ(QuantosCabecalhos(dados, "Reply-To"), c.responder.empty() ? 0 : 1) << dados;
    if (!c.responder.empty()) EXPECT_EQ(CabecalhoLido(dados, "Reply-To"), c.responder);
    EXPECT_EQ(CabecalhoLido(dados, "X-Pedido"), "42");
    EXPECT_EQ(CabecalhoLido(dados, "List-Unsubscribe"), "<mailto:sair@loja.com.br>");
    // RFC 2047: 76 characters for every line of a header holding encoded
    // words, the first word on the name's line sized to what is left.
    int codificados = 0;
    for (const auto& h : LinhasDosCabecalhosDaMensagem(dados)) {
      if (!absl::StrContains(absl::StrJoin(h, ""), "=?UTF-8?B?")) continue;
      ++codificados;
      for (const std::string& l : h) EXPECT_LE(l.size(), 76u) << l;
    }
    EXPECT_GE(codificados, 2) << dados;
    EXPECT_TRUE(absl::StrContains(dados, "\r\nSubject: =?UTF-8?B?")) << dados;
    EXPECT_TRUE(absl::StrContains(dados, "\r\nX-Observacao: =?UTF-8?B?")) << dados;
    EXPECT_EQ(CabecalhoLido(dados, "Subject"), assunto);
    EXPECT_EQ(CabecalhoLido(dados, "X-Observacao"), observacao);
  }

  // SendGrid, at an http:// address whose name resolves to loopback: the
  // reply address in reply_to, no name the API reserves among the headers.
  for (bool sistema : {true, false}) {
    SCOPED_TRACE(sistema ? "SendGrid da plataforma" : "SendGrid da empresa");
    const size_t antes = apis.requests().size();
    Reply r = envia(conta(provedor("SendGrid", "PROVIDER_SENDGRID", sistema)));
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(apis.requests().size(), antes + 1);
    const auto visto = apis.requests().back();
    EXPECT_EQ(visto.target, "/v3/mail/send");
    EXPECT_EQ(visto.Header("Host"), "api.loja.example:" + porta);
    const json sg = json::parse(visto.body, nullptr, false);
    EXPECT_EQ(PedidoForaDoModeloDoSendGrid(sg), std::vector<std::string>{}) << visto.body;
    EXPECT_FALSE(absl::StrContains(visto.body, "banco.example")) << visto.body;
    EXPECT_EQ(sg["headers"]["X-Pedido"], "42") << visto.body;
    if (sistema) {
      EXPECT_EQ(sg["from"], json::parse(R"({"email": "nao-responda@plataforma.com.br",
                                             "name": "Plataforma"})"));
      EXPECT_EQ(sg["reply_to"],
                json::parse(R"({"email": "vendedor@loja.com.br", "name": "Vendedor"})"));
    } else {
      EXPECT_EQ(sg["from"],
                json::parse(R"({"email": "vendedor@loja.com.br", "name": "Vendedor"})"));
      EXPECT_FALSE(sg.contains("reply_to")) << visto.body;
    }
  }

  // Clear text toward a name that resolves off loopback: refused before any
  // connection, the key never sent.
  const size_t antes = apis.requests().size();
  Reply resend = envia(conta(provedor("Resend", "PROVIDER_RESEND", false)));
  EXPECT_NE(resend.status, 200);
  EXPECT_TRUE(absl::StrContains(resend.body,
                                "endereço da API de e-mail precisa ser https: "
                                "http://127.loja.example:" +
                                    porta + "/emails"))
      << resend.body;
  Reply zenvia = host_->Como("orgA", "POST", "/api/integrations",
                             json{{"integration",
                                   {{"name", "Zenvia"},
                                    {"service", "SMS"},
                                    {"channel", "CHANNEL_SMS"},
                                    {"status", "INTEGRATION_STATUS_CONNECTED"},
                                    {"clientId", "token-da-zenvia"},
                                    {"connectionFieldValues", {{"sender", "loja"}}},
                                    {"providerInfo",
                                     {{"provider", "PROVIDER_ZENVIA"},
                                      {"category", "PROVIDER_CATEGORY_COMMUNICATION"}}}}}});
  ASSERT_EQ(zenvia.status, 200) << zenvia.body;
  Reply sms = host_->Como("orgA", "POST", "/api/messages/send/sms",
                          json{{"to", {"11987654321"}},
                               {"content", "oi"},
                               {"integrationId", Corpo(zenvia)["integration"]["id"]}});
  EXPECT_NE(sms.status, 200);
  EXPECT_TRUE(absl::StrContains(sms.body, "o endereço da API do Zenvia precisa ser https"))
      << sms.body;
  EXPECT_EQ(apis.requests().size(), antes);
  EXPECT_FALSE(absl::StrContains(host_->processo().Output(), "senha-da-plataforma"));
}

}  // namespace
}  // namespace dv::testing
