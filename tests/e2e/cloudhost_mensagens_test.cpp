// The message service on the cloud test host: sends through a recording
// sender on loopback, the accounts of the integrations hub, the stored
// messages under row-level security, and the send guard over the suite's
// real Redis.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "apps/app/cache/redis.h"
#include "requests/testing/test_server.h"
#include "str/ids.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using json = nlohmann::json;
using pdv::testing::Reply;

constexpr char kChave[] = "segredo-do-rastreio";

// The recording sender's other end: every message the host sends, and an
// answer per message (a recipient with "falha" is refused).
class Provedor {
 public:
  Provedor()
      : servidor_([this](const requests::testing::SeenRequest& r) {
          json corpo = json::parse(r.body, nullptr, false);
          std::lock_guard l(mu_);
          recebidos_.push_back(corpo);
          const auto& para = corpo["message"]["participantIds"];
          if (para.is_array() && !para.empty() &&
              absl::StrContains(para[0].get<std::string>(), "falha")) {
            return requests::testing::Answer{502, {}, "caixa postal cheia"};
          }
          return requests::testing::Answer{
              200,
              {{"Content-Type", "application/json"}},
              json{{"id", absl::StrCat("<Rec-", recebidos_.size(), "@Provedor.Exemplo>")}}.dump()};
        }) {}
  std::string Url() const { return servidor_.Url("/envios"); }
  std::vector<json> Recebidos() {
    std::lock_guard l(mu_);
    return recebidos_;
  }

 private:
  std::mutex mu_;
  std::vector<json> recebidos_;
  requests::testing::TestServer servidor_;
};

std::string Mensagem(const Reply& r) {
  json j = Corpo(r);
  return j.is_object() && j["message"].is_string() ? j["message"].get<std::string>() : "";
}

// The host's settings for sending: the tracking key and address, the
// platform's SMTP account, and what a test adds.
std::map<std::string, std::string> Ajustes(std::map<std::string, std::string> mais = {}) {
  std::map<std::string, std::string> env = {{"SECURITY_JWT_TOKEN", kChave},
                                            {"TRACKING_HOST", "https://rastreio.exemplo/"},
                                            {"MAILER_SMTP_HOST", "smtp.exemplo"},
                                            {"MAILER_SMTP_USER", "plataforma"},
                                            {"MAILER_SMTP_PASSWORD", "senha"}};
  env.insert(mais.begin(), mais.end());
  return env;
}

// The calls of a user of orgA (or another organisation) to the message and
// integration routes.
struct Envios {
  Host& host;
  Reply Envia(const std::string& rota, const json& corpo, const std::string& org = "orgA") {
    return host.Como(org, "POST", "/api/messages/send" + rota, corpo);
  }
  json Lida(const std::string& id) {
    Reply r = host.Como("orgA", "GET", "/api/messages/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["message"];
  }
  // The platform's own accounts are written by the platform.
  Reply Conta(const json& conta) {
    const json corpo = {{"integration", conta}};
    Reply r = conta.value("integrationType", "") == "INTEGRATION_TYPE_SYSTEM"
                  ? host.ComoPlataforma("orgA", "POST", "/api/integrations", corpo)
                  : host.Como("orgA", "POST", "/api/integrations", corpo);
    EXPECT_EQ(r.status, 200) << r.body;
    return r;
  }
};

TEST_F(CloudhostNuvemTest, MessagesEmailThroughTheNativeAccountIsSignedTrackedAndStoredOnce) {
  Provedor provedor_;
  host_ = Inicia("mensagens.log", {"--recording-sender", provedor_.Url()}, Ajustes());
  if (HasFatalFailure()) return;
  Envios e{*host_};
  // The request's own faults, in this order.
  for (const auto& [corpo, texto] : std::vector<std::pair<json, std::string>>{
           {json::object(), "destinatários não especificados"},
           {{{"to", {"a@x.com"}}, {"content", "oi"}}, "assunto não especificado"},
           {{{"to", {"a@x.com"}}, {"subject", "s"}}, "conteúdo não especificado"}}) {
    Reply r = e.Envia("/mail", corpo);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(Corpo(r)["code"], 3);
    EXPECT_EQ(Mensagem(r), texto);
  }

  Reply enviada =
      e.Envia("/mail", {{"to", {"cliente@exemplo.com"}},
                        {"subject", std::string(201, 's')},
                        {"content",
                         "<p>Seu pedido: <a href=\"https://loja.exemplo/p/1\">ver</a> e "
                         "<a href=\"mailto:loja@exemplo.com\">fale</a></p>"}});
  ASSERT_EQ(enviada.status, 200) << enviada.body << host_->processo().Output();
  const json resposta = Corpo(enviada);
  EXPECT_EQ(resposta["status"], "STATUS_PENDING");
  EXPECT_EQ(resposta["integrationId"], "native_email");
  const std::string id = resposta["messages"][0]["id"];

  auto recebidos = provedor_.Recebidos();
  ASSERT_EQ(recebidos.size(), 1u);
  EXPECT_EQ(recebidos[0]["channel"], "CHANNEL_EMAIL");
  EXPECT_EQ(recebidos[0]["integrationId"], "native_email");
  const json& m = recebidos[0]["message"];
  const std::string corpo = m["content"];
  EXPECT_TRUE(absl::StrContains(corpo, ">Mensagem enviada por EMPRESA A.</div>")) << corpo;
  const std::regex clique("href=\"https://rastreio\\.exemplo/api/message/track/click/" + id +
                          "\\?url=https%3A%2F%2Floja\\.exemplo%2Fp%2F1&sig=[0-9a-f]{32}\"");
  EXPECT_TRUE(std::regex_search(corpo, clique)) << corpo;
  EXPECT_TRUE(absl::StrContains(corpo, "href=\"mailto:loja@exemplo.com\""));
  EXPECT_TRUE(absl::StrContains(
      corpo, "<img src=\"https://rastreio.exemplo/api/message/track/open/" + id +
                 "\" width=\"1\" height=\"1\" border=\"0\" alt=\"\" "
                 "style=\"display:none;width:1px;height:1px;border:0;overflow:hidden\"/>"));
  EXPECT_EQ(m["customFields"]["tracking_signed"], "1");

  const json gravada = e.Lida(id);
  EXPECT_EQ(gravada["title"], std::string(197, 's') + "...");
  EXPECT_EQ(gravada.value("content", ""), "") << gravada.dump();
  EXPECT_EQ(gravada["status"], "STATUS_SENT");
  EXPECT_EQ(gravada["priority"], "PRIORITY_MEDIUM");
  EXPECT_EQ(gravada["externalMessageId"], "rec-1@provedor.exemplo");
  ASSERT_EQ(gravada["trackingEvents"].size(), 1u) << gravada.dump();
  EXPECT_EQ(gravada["trackingEvents"][0]["type"], "TRACKING_EVENT_TYPE_SENT");
  EXPECT_EQ(gravada["trackingEvents"][0]["source"], "smtp");

  // A title of 200 stays whole; plain text, a disabled tracking and a chat
  // are not tracked, and a chat is not stored.
  const json sem_rastreio[] = {
      {{"to", {"a@x.com"}}, {"subject", std::string(200, 't')}, {"content", "texto puro"}},
      {{"to", {"a@x.com"}}, {"subject", "s"}, {"content", "<p>x</p>"}, {"disableTracking", true}},
      {{"to", {"a@x.com"}},
       {"subject", "s"},
       {"content", "<p>x</p>"},
       {"type", "MESSAGE_TYPE_CHAT"}}};
  std::vector<std::string> ids;
  for (const json& pedido : sem_rastreio) {
    Reply r = e.Envia("/mail", pedido);
    ASSERT_EQ(r.status, 200) << r.body;
    ids.push_back(Corpo(r)["messages"][0]["id"]);
  }
  recebidos = provedor_.Recebidos();
  ASSERT_EQ(recebidos.size(), 4u);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_FALSE(absl::StrContains(recebidos[i]["message"]["content"].get<std::string>(),
                                   "/api/message/track/"));
    EXPECT_FALSE(recebidos[i]["message"].contains("customFields") &&
                 recebidos[i]["message"]["customFields"].contains("tracking_signed"));
  }
  EXPECT_EQ(e.Lida(ids[0])["title"], std::string(200, 't'));
  EXPECT_EQ(host_->Como("orgA", "GET", "/api/messages/" + ids[2]).status, 404);

  // Each organisation lists its own messages only.
  Reply deA = host_->Como("orgA", "POST", "/api/messages/list", json::object());
  Reply deB = host_->Como("orgB", "POST", "/api/messages/list", json::object());
  ASSERT_EQ(deA.status, 200) << deA.body;
  ASSERT_EQ(deB.status, 200) << deB.body;
  EXPECT_EQ(Corpo(deA)["messageList"].size(), 3u) << deA.body;
  EXPECT_TRUE(Corpo(deB)["messageList"].empty()) << deB.body;
  // The interactions are not served.
  EXPECT_EQ(Corpo(host_->Como("orgA", "GET", "/api/messages/" + id + "/interactions"))["code"], 12);
}

TEST_F(CloudhostNuvemTest, MessagesAccountsOfTheHubAndABatchWithAFailure) {
  Provedor provedor_;
  host_ = Inicia("mensagens.log", {"--recording-sender", provedor_.Url()}, Ajustes());
  if (HasFatalFailure()) return;
  Envios e{*host_};
  const json whatsapp = {{"to", {"5511999990000"}}, {"content", "oi"}};
  EXPECT_EQ(Mensagem(e.Envia("/whatsapp", whatsapp)),
            "nenhuma conta de WhatsApp conectada; conecte uma no hub de integrações");
  auto wa = [](const std::string& nome) {
    return json{
        {"name", nome},
        {"service", "WHATSAPP"},
        {"channel", "CHANNEL_WHATSAPP"},
        {"status", "INTEGRATION_STATUS_CONNECTED"},
        {"secretId", "segredo-da-conta"},
        {"providerInfo",
         {{"provider", "PROVIDER_WHATSAPP"}, {"category", "PROVIDER_CATEGORY_COMMUNICATION"}}}};
  };
  const std::string wa1 = Corpo(e.Conta(wa("Loja Centro")))["integration"]["id"];
  e.Conta(wa("Loja Praia"));
  Reply duas = e.Envia("/whatsapp", whatsapp);
  EXPECT_EQ(Corpo(duas)["code"], 9);
  EXPECT_EQ(Mensagem(duas),
            "a organização tem 2 contas de WhatsApp conectadas; informe qual usar ou defina uma "
            "como padrão no hub de integrações");
  // A secret goes in and never comes back.
  Reply lida = host_->Como("orgA", "GET", "/api/integrations/" + wa1);
  ASSERT_EQ(lida.status, 200) << lida.body;
  EXPECT_EQ(lida.body.find("segredo-da-conta"), std::string::npos) << lida.body;

  json pela = whatsapp;
  pela["integrationId"] = wa1;
  Reply certa = e.Envia("/whatsapp", pela);
  ASSERT_EQ(certa.status, 200) << certa.body;
  EXPECT_EQ(provedor_.Recebidos().back()["integrationId"], wa1);
  pela["integrationId"] = "sumiu";
  EXPECT_EQ(Mensagem(e.Envia("/whatsapp", pela)),
            "a conta de envio sumiu não existe mais (foi desconectada); escolha outra conta");
  json inativa = wa("Loja Antiga");
  inativa["activationStatus"] = "INTEGRATION_ACTIVATION_STATUS_INACTIVE";
  pela["integrationId"] = Corpo(e.Conta(inativa))["integration"]["id"];
  EXPECT_EQ(Mensagem(e.Envia("/whatsapp", pela)), "integração selecionada não está ativa");
  pela["integrationId"] = "native_whatsapp";
  EXPECT_EQ(Mensagem(e.Envia("/whatsapp", pela)),
            "envio nativo de WhatsApp da plataforma não está configurado "
            "(whatsapp.phone_number_id e whatsapp.access_token)");
  Reply nativa = e.Envia("/mail", {{"to", {"a@x.com"}},
                                   {"subject", "s"},
                                   {"content", "oi"},
                                   {"integrationId", " native_email "}});
  ASSERT_EQ(nativa.status, 200) << nativa.body;
  EXPECT_EQ(Corpo(nativa)["integrationId"], "native_email");

  // The platform's accounts of a batch: Amazon with "ses" over an earlier
  // Mailgun for e-mail; the first for SMS.
  auto sistema = [](const std::string& nome, const std::string& canal,
                    const std::string& provedor) {
    return json{{"name", nome},
                {"service", "SISTEMA"},
                {"channel", canal},
                {"integrationType", "INTEGRATION_TYPE_SYSTEM"},
                {"status", "INTEGRATION_STATUS_CONNECTED"},
                {"providerInfo",
                 {{"provider", provedor}, {"category", "PROVIDER_CATEGORY_COMMUNICATION"}}}};
  };
  e.Conta(sistema("Mailgun da plataforma", "CHANNEL_EMAIL", "PROVIDER_MAILGUN"));
  json aws = sistema("SES da plataforma", "CHANNEL_EMAIL", "PROVIDER_AWS");
  aws["scopes"] = {{{"name", "ses"}}};
  const std::string ses = Corpo(e.Conta(aws))["integration"]["id"];
  const std::string zenvia = Corpo(e.Conta(
      sistema("Zenvia da plataforma", "CHANNEL_SMS", "PROVIDER_ZENVIA")))["integration"]["id"];
  Reply lote_email = e.Envia("", {{"messages",
                                   {{{"channel", "CHANNEL_EMAIL"},
                                     {"title", "Aviso"},
                                     {"content", "oi"},
                                     {"participantIds", {"a@x.com"}}}}}});
  ASSERT_EQ(lote_email.status, 200) << lote_email.body;
  EXPECT_EQ(Corpo(lote_email)["integrationId"], ses);

  json tres = json::array();
  for (const char* para : {"11911110001", "11911110002falha", "11911110003"}) {
    tres.push_back({{"channel", "CHANNEL_SMS"}, {"content", "oi"}, {"participantIds", {para}}});
  }
  Reply lote = e.Envia("", {{"messages", tres}});
  ASSERT_EQ(lote.status, 200) << lote.body;
  const json r = Corpo(lote);
  EXPECT_EQ(r["integrationId"], zenvia);
  ASSERT_EQ(r["messages"].size(), 2u) << lote.body;
  Reply todas = host_->Como("orgA", "POST", "/api/messages/list", json::object());
  int falhas = 0;
  const json gravadas = Corpo(todas);
  for (const auto& m : gravadas["messageList"]) {
    if (m["participantIds"][0] != "11911110002falha") continue;
    ++falhas;
    EXPECT_EQ(m["status"], "STATUS_FAILED");
    EXPECT_EQ(m["trackingEvents"][0]["type"], "TRACKING_EVENT_TYPE_FAILED");
    EXPECT_EQ(m["trackingEvents"][0]["detail"], "caixa postal cheia");
  }
  EXPECT_EQ(falhas, 1) << todas.body;
  for (auto& m : tres) m["participantIds"] = {"falha"};
  Reply nenhuma = e.Envia("", {{"messages", tres}});
  EXPECT_NE(nenhuma.status, 200);
  EXPECT_EQ(Mensagem(nenhuma), "caixa postal cheia");
}

// An account of the system type sends as the platform: a company, even its
// administrator, neither creates one, turns its own into one, nor changes
// one; the platform's own calls do, and the company's accounts stay its own.
TEST_F(CloudhostNuvemTest, MessagesOnlyThePlatformWritesItsAccounts) {
  host_ = Inicia("contas-da-plataforma.log");
  if (HasFatalFailure()) return;
  auto conta = [](const std::string& nome, bool sistema) {
    json c = {{"name", nome},
              {"service", "SMTP"},
              {"channel", "CHANNEL_EMAIL"},
              {"status", "INTEGRATION_STATUS_CONNECTED"},
              {"providerInfo",
               {{"provider", "PROVIDER_SMTP"}, {"category", "PROVIDER_CATEGORY_COMMUNICATION"}}},
              {"configSmtp", {{"host", "smtp.loja.example"}, {"port", 587}}}};
    if (sistema) c["integrationType"] = "INTEGRATION_TYPE_SYSTEM";
    return json{{"integration", c}};
  };
  const std::string recusa =
      "as contas de integração do sistema são da plataforma: só ela as cria e altera";
  Reply propria = host_->Como("orgA", "POST", "/api/integrations", conta("SMTP da loja", false));
  ASSERT_EQ(propria.status, 200) << propria.body;
  const std::string daLoja = Corpo(propria)["integration"]["id"];
  Reply feita = host_->ComoPlataforma("orgA", "POST", "/api/integrations", conta("SMTP", true));
  ASSERT_EQ(feita.status, 200) << feita.body;
  const std::string daPlataforma = Corpo(feita)["integration"]["id"];

  struct Caso {
    const char* nome;
    std::string metodo, rota;
    json corpo;
  } casos[] = {
      {"criar uma", "POST", "/api/integrations", conta("Plataforma falsa", true)},
      {"tornar a sua uma", "PUT", "/api/integrations/" + daLoja, conta("SMTP da loja", true)},
      {"alterar a da plataforma", "PUT", "/api/integrations/" + daPlataforma,
       conta("SMTP da loja", false)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    json corpo = c.corpo;
    if (c.metodo == "PUT") corpo["id"] = c.rota.substr(c.rota.rfind('/') + 1);
    Reply r = host_->Como("orgA", c.metodo, c.rota, corpo);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(Mensagem(r), recusa);
  }
  // Nothing of it stored: the platform's account is as it made it, the
  // company's stays the company's, and no third account exists.
  Reply lista = host_->ComoPlataforma("orgA", "POST", "/api/integrations/list", json::object());
  ASSERT_EQ(lista.status, 200) << lista.body;
  std::map<std::string, std::string> tipos;
  for (const json& i : Corpo(lista).value("integrationList", json::array())) {
    tipos[i.value("id", "")] = i.value("integrationType", "");
  }
  EXPECT_EQ(tipos, (std::map<std::string, std::string>{{daLoja, "INTEGRATION_TYPE_UNSPECIFIED"},
                                                       {daPlataforma, "INTEGRATION_TYPE_SYSTEM"}}))
      << lista.body;
  // The platform changes its own.
  json nome = conta("SMTP da plataforma", true);
  nome["id"] = daPlataforma;
  Reply alterada = host_->ComoPlataforma("orgA", "PUT", "/api/integrations/" + daPlataforma, nome);
  EXPECT_EQ(alterada.status, 200) << alterada.body;
}

TEST_F(CloudhostNuvemTest, MessagesContactVerificationSendsThroughTheService) {
  Provedor provedor_;
  host_ = Inicia("mensagens.log", {"--recording-sender", provedor_.Url()}, Ajustes());
  if (HasFatalFailure()) return;
  Reply importada =
      host_->Como("orgA", "POST", "/api/pessoas/import",
                  json{{"persons",
                        {{{"name", "Cliente"},
                          {"contacts", {{{"id", "c1"}, {"email", "cliente@exemplo.com"}}}}}}},
                       {"cliente", true}});
  ASSERT_EQ(importada.status, 200) << importada.body;
  Reply lista = host_->Como("orgA", "POST", "/api/pessoas/list", json::object());
  ASSERT_EQ(Corpo(lista)["personList"].size(), 1u) << importada.body << lista.body;
  const json pessoa = Corpo(lista)["personList"][0];
  Reply codigo = host_->Como("orgA", "POST", "/api/pessoas/contatos/verificacao/envia",
                             json{{"personId", pessoa["id"]},
                                  {"contactId", pessoa["contacts"][0]["id"]},
                                  {"channel", "CONTACT_CHANNEL_EMAIL"}});
  ASSERT_EQ(codigo.status, 200) << codigo.body;
  auto recebidos = provedor_.Recebidos();
  ASSERT_EQ(recebidos.size(), 1u);
  EXPECT_EQ(recebidos[0]["message"]["participantIds"][0], "cliente@exemplo.com");
  EXPECT_TRUE(absl::StrContains(recebidos[0]["message"]["content"].get<std::string>(),
                                "Seu código de confirmação de contato é "));
}

// The guard's counters over the suite's Redis, each rule in an
// organisation of its own (the keys carry it); the keys go with the object.
class ChavesDoTeste {
 public:
  explicit ChavesDoTeste(const std::string& addr) {
    std::vector<std::string> partes = absl::StrSplit(addr, ':');
    EXPECT_EQ(partes.size(), 2u) << addr;
    host = partes[0];
    porta = partes.size() > 1 ? partes[1] : "";
    app::OpcoesDoRedis o;
    o.host = host;
    EXPECT_TRUE(absl::SimpleAtoi(porta, &o.port)) << addr;
    redis_ = std::make_shared<app::ClienteRedis>(o);
  }
  ~ChavesDoTeste() {
    for (const std::string& org : orgs_) {
      auto chaves = redis_->Comando({"KEYS", "message:*" + org + "*"});
      if (!chaves.ok()) continue;
      for (const auto& k : chaves->itens) (void)redis_->Comando({"DEL", k.texto});
    }
    for (const std::string& u : usuarios_) {
      (void)redis_->Comando({"DEL", "message:usuario:minuto:" + u});
    }
  }
  std::string NovaOrg() {
    orgs_.push_back("g" + str::Uuid().substr(0, 20));
    return orgs_.back();
  }
  std::string NovoUsuario() {
    usuarios_.push_back("u" + str::Uuid().substr(0, 20));
    return usuarios_.back();
  }
  std::string Valor(const std::vector<std::string>& comando) {
    auto r = redis_->Comando(comando);
    if (!r.ok()) return "erro";
    return r->texto.empty() ? absl::StrCat(r->inteiro) : r->texto;
  }
  app::ClienteRedis& redis() { return *redis_; }

  std::string host, porta;

 private:
  std::shared_ptr<app::ClienteRedis> redis_;
  std::vector<std::string> orgs_, usuarios_;
};

Reply EmailDe(Host& h, const std::string& org, const std::string& user, const json& corpo) {
  return h.Chama("POST", "/api/messages/send/mail", corpo,
                 {"X-Test-User: " + user + " Vendedor", "X-Test-Org: " + org});
}

json Oferta(const std::string& para, const std::string& conteudo = "Promoção de hoje") {
  return {{"to", {para}}, {"subject", "Oferta"}, {"content", conteudo}};
}

std::string HojeEmSaoPaulo() {
  absl::TimeZone sp;
  EXPECT_TRUE(absl::LoadTimeZone("America/Sao_Paulo", &sp));
  return absl::FormatTime("%Y%m%d", absl::Now(), sp);
}

TEST_F(CloudhostNuvemTest, MessagesSendGuardCountsUnderItsRedisKeys) {
  std::string addr;
  DV_EXIGE_SERVICO("DV_TEST_REDIS_ADDR", addr);
  ChavesDoTeste k(addr);
  Provedor provedor_;
  host_ = Inicia("guarda.log", {"--recording-sender", provedor_.Url()},
                 Ajustes({{"CACHE_REDIS_HOST", k.host},
                          {"CACHE_REDIS_PORT", k.porta},
                          {"SECURITY_NATIVE_SEND_DAILY_LIMIT", "5"},
                          {"SECURITY_NATIVE_SEND_USER_PER_MINUTE", "3"},
                          {"SECURITY_NATIVE_SEND_RECIPIENTS_PER_CONTENT", "2"},
                          // A loaded machine's Redis can miss the store's
                          // 50 ms, and a missed count lets the send through.
                          {"SECURITY_NATIVE_SEND_STORE_TIMEOUT_MS", "5000"}}));
  if (HasFatalFailure()) return;
  auto Como = [&](const std::string& org, const std::string& user, const json& corpo) {
    return EmailDe(*host_, org, user, corpo);
  };
  // A link hiding its destination.
  Reply golpe = Como(k.NovaOrg(), k.NovoUsuario(),
                     Oferta("a@x.com", "Pague em https://banco.com.br@golpe.exemplo/boleto"));
  EXPECT_EQ(Corpo(golpe)["code"], 9);
  EXPECT_EQ(Mensagem(golpe),
            "A mensagem tem um link que esconde o endereço de destino "
            "(https://banco.com.br@golpe.exemplo/boleto) e não foi enviada");

  // The same content: two recipients (case and blanks aside), the third refused.
  const std::string conteudo = k.NovaOrg(), vendedor = k.NovoUsuario();
  EXPECT_EQ(Como(conteudo, vendedor, Oferta("a@x.com")).status, 200);
  EXPECT_EQ(Como(conteudo, vendedor, Oferta(" A@X.com ")).status, 200);
  EXPECT_EQ(Como(conteudo, k.NovoUsuario(), Oferta("b@x.com")).status, 200);
  Reply terceiro = Como(conteudo, k.NovoUsuario(), Oferta("c@x.com"));
  EXPECT_EQ(Mensagem(terceiro),
            "Esta mensagem já foi enviada hoje para 2 destinatários diferentes, o máximo "
            "permitido para o mesmo conteúdo. Para enviar a muitas pessoas, use uma campanha.");
  EXPECT_EQ(Como(conteudo, k.NovoUsuario(), Oferta("b@x.com")).status, 200);
  EXPECT_EQ(k.Valor({"GET", "message:recusas:" + conteudo + ":" + HojeEmSaoPaulo()}), "1");
  auto conjuntos =
      k.redis().Comando({"KEYS", "message:conteudo:" + conteudo + ":*:" + HojeEmSaoPaulo()});
  ASSERT_TRUE(conjuntos.ok());
  ASSERT_EQ(conjuntos->itens.size(), 1u);
  EXPECT_EQ(k.Valor({"SCARD", conjuntos->itens[0].texto}), "2");

  // Per minute: three a minute.
  const std::string apressado = k.NovoUsuario(), org_minuto = k.NovaOrg();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Como(org_minuto, apressado, Oferta("m@x.com", absl::StrCat("texto ", i))).status,
              200);
  }
  EXPECT_EQ(Mensagem(Como(org_minuto, apressado, Oferta("m@x.com", "mais um"))),
            "Muitos envios seguidos: aguarde um minuto e envie de novo.");
  EXPECT_EQ(k.Valor({"GET", "message:usuario:minuto:" + apressado}), "4");

  // The native daily cap under twelve parallel sends of twelve users.
  const std::string teto = k.NovaOrg();
  std::vector<std::string> vendedores;
  for (int i = 0; i < 12; ++i) vendedores.push_back(k.NovoUsuario());
  std::atomic<int> passaram{0};
  std::vector<std::thread> envios;
  std::mutex mu;
  std::vector<std::string> recusas;
  for (int i = 0; i < 12; ++i) {
    envios.emplace_back([&, i] {
      Reply r =
          Como(teto, vendedores[i], Oferta(absl::StrCat("p", i, "@x.com"), absl::StrCat("c", i)));
      if (r.status == 200) {
        ++passaram;
      } else {
        std::lock_guard l(mu);
        recusas.push_back(Mensagem(r));
      }
    });
  }
  for (auto& t : envios) t.join();
  EXPECT_EQ(passaram.load(), 5);
  ASSERT_EQ(recusas.size(), 7u);
  EXPECT_EQ(recusas[0],
            "A empresa atingiu o limite de 5 envios por dia pelo e-mail e WhatsApp da plataforma. "
            "Para enviar mais, conecte a sua própria conta em Integrações.");
  EXPECT_EQ(k.Valor({"GET", "message:native:" + teto + ":" + HojeEmSaoPaulo()}), "12");
  EXPECT_EQ(k.Valor({"GET", "message:recusas:" + teto + ":" + HojeEmSaoPaulo()}), "7");
}

TEST_F(CloudhostNuvemTest, MessagesWithRedisDownEverySendPasses) {
  Provedor provedor_;
  // Nothing listens on port 1: the store fails and the guard lets through.
  host_ = Inicia("guarda.log", {"--recording-sender", provedor_.Url()},
                 Ajustes({{"CACHE_REDIS_HOST", "127.0.0.1"},
                          {"CACHE_REDIS_PORT", "1"},
                          {"SECURITY_NATIVE_SEND_DAILY_LIMIT", "1"},
                          {"SECURITY_NATIVE_SEND_USER_PER_MINUTE", "1"}}));
  if (HasFatalFailure()) return;
  for (int i = 0; i < 4; ++i) {
    Reply r = EmailDe(*host_, "orgA", "u1", Oferta(absl::StrCat("r", i, "@x.com")));
    EXPECT_EQ(r.status, 200) << r.body;
  }
  EXPECT_EQ(provedor_.Recebidos().size(), 4u);
}

}  // namespace
}  // namespace dv::testing
