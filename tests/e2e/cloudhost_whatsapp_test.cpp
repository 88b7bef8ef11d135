// WhatsApp on the cloud test host against a Graph stand-in on loopback:
// templates, the 24-hour window fed by Meta's signed webhook, voice notes
// and attachments, Meta's refusals, the account routes, the test phone
// outside production, and the inbound records on PostgreSQL.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "crypt/jwt.h"
#include "dao/postgres/pool.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/graph_whatsapp.h"

namespace dv::testing {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using json = nlohmann::json;
using pdv::testing::Reply;

constexpr char kToken[] = "token-da-meta";
// One secret does two jobs: it is the `hub.verify_token` of the address check and the HMAC key of
// the events.
constexpr char kSegredo[] = "segredo-do-webhook";
// Starts with a space because it is appended straight after the phone number.
constexpr char kForaDaJanela[] =
    " está fora da janela de 24 horas: envie um template aprovado em vez de texto livre";

std::map<std::string, std::string> Ajustes(const GraphDoWhatsApp& g, const std::string& env) {
  return {{"ENV", env},
          {"REQUESTS_PERMITE_LOOPBACK", "true"},
          {"APPS_WHATSAPP_GRAPH_BASE_URL", g.Base()}};
}

// Accounts made here share the phone number id, the business account and the webhook secret; only
// name and token vary. What separates two of them is therefore the id the host assigns and the
// organisation that created them.
json ContaOficial(const std::string& nome, const std::string& token) {
  return json{{"name", nome},
              {"service", "WHATSAPP"},
              {"channel", "CHANNEL_WHATSAPP"},
              {"status", "INTEGRATION_STATUS_CONNECTED"},
              {"tokenInfo", {{"accessToken", token}}},
              {"providerInfo",
               {{"provider", "PROVIDER_WHATSAPP"},
                {"configWhatsapp",
                 {{"phoneNumberId", "1234"},
                  {"businessAccountId", "waba-9"},
                  {"webhookSecret", kSegredo}}}}}};
}

// The organisation passed here becomes the owner of the account, and the webhook path and later
// sends must name the same one. A failed creation is reported without stopping the test, and an id
// missing from the answer comes back empty.
std::string Cria(Host& h, const std::string& org, const json& conta) {
  Reply r = h.Como(org, "POST", "/api/integrations", json{{"integration", conta}});
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r)["integration"].value("id", "");
}

// Works on a copy of `pedido`, so constant requests can be sent again or through another account.
Reply Envia(Host& h, const std::string& conta, json pedido, const std::string& org = "orgA") {
  pedido["integrationId"] = conta;
  return h.Como(org, "POST", "/api/messages/send/whatsapp", pedido);
}

// One message of Meta's webhook from `de`, `idade` ago.
std::string Webhook(const std::string& de, absl::Duration idade, const std::string& nome = "Ana") {
  // Meta's timestamp is the message's own time in whole seconds, so ageing it moves the window
  // without waiting: 23 hours gives now minus 82800.
  const int64_t t = absl::ToUnixSeconds(absl::Now() - idade);
  // The doubled braces keep `entry`, `changes`, `contacts` and `messages` as lists of one object.
  // The message id is made from the phone alone, so two events from one phone share an id and
  // differ only in age; the window test relies on the later one still being taken in.
  return json{{"object", "whatsapp_business_account"},
              {"entry",
               {{{"id", "waba-9"},
                 {"changes",
                  {{{"field", "messages"},
                    {"value",
                     {{"messaging_product", "whatsapp"},
                      {"contacts", {{{"profile", {{"name", nome}}}, {"wa_id", de}}}},
                      {"messages",
                       {{{"from", de},
                         {"id", "wamid.in." + de},
                         {"timestamp", std::to_string(t)},
                         {"type", "text"},
                         {"text", {{"body", "oi"}}}}}}}}}}}}}}}
      .dump();
}

// The signature covers the exact bytes of the body, so callers sign the very string they post;
// dumping the JSON again with other spacing would invalidate it. The other `segredo` values serve
// to build wrong signatures.
std::string Assinatura(const std::string& corpo, const std::string& segredo = kSegredo) {
  return "sha256=" + absl::BytesToHexString(crypt::HmacSha256(segredo, corpo));
}

// Body and signature come in separately so that a test can make them disagree. An empty signature
// leaves the header out instead of sending it blank. The request goes straight to the port, with
// the organisation only in the path.
Reply PostaWebhook(Host& h, const std::string& org, const std::string& conta,
                   const std::string& corpo, const std::string& assinatura) {
  std::vector<std::string> cab = {"Content-Type: application/json"};
  if (!assinatura.empty()) cab.push_back("X-Hub-Signature-256: " + assinatura);
  return pdv::testing::Http(h.porta(), "POST",
                            absl::StrCat("/api/message/webhooks/whatsapp/", org, "/", conta), corpo,
                            cab);
}

// The phone's record was written (and holds an instant at least `desde`).
bool Gravado(const std::string& dsn, const std::string& id) {
  // Reads the table directly, on a pool of its own for each call, so the answer doesn't depend on
  // the host's routes and can be polled.
  auto super = dao::postgres::Pool::Novo(dsn);
  auto r = super->Exec(Context(), "SELECT count(*) FROM whatsapp_inbound WHERE id = '" + id + "'",
                       {}, dao::postgres::Operacao::kRow);
  // A failed query counts as "not yet", which lets a polling caller try again. The count arrives
  // as text, hence the comparison with "1".
  return r.ok() && !r->linhas.empty() && r->linhas[0][0].value_or("") == "1";
}

// The steps depend on their order: the refusals need a contact with no record, and each later
// event builds on the record left by the one before. The closing query expects exactly the three
// records created on the way.
TEST_F(CloudhostNuvemTest, WhatsAppWindowFromTheSignedWebhook) {
  GraphDoWhatsApp graph(kToken);
  host_ = Inicia("whatsapp.log", {}, Ajustes(graph, "prod"));
  if (HasFatalFailure()) return;
  const std::string conta = Cria(*host_, "orgA", ContaOficial("WhatsApp da loja", kToken));
  ASSERT_FALSE(conta.empty());
  const std::string rota = "/api/message/webhooks/whatsapp/orgA/" + conta;

  // Meta's verification of the address.
  Reply ok = host_->Chama(
      "GET", rota + "?hub.mode=subscribe&hub.verify_token=" + kSegredo + "&hub.challenge=12345",
      nullptr, {});
  EXPECT_EQ(ok.status, 200) << ok.body;
  // The challenge must come back bare, not wrapped in JSON.
  EXPECT_EQ(ok.body, "12345");
  EXPECT_EQ(host_
                ->Chama("GET", rota + "?hub.mode=subscribe&hub.verify_token=x&hub.challenge=1",
                        nullptr, {})
                .status,
            403);
  // The query has no verify token at all, yet the answer is 404 and not 403: the account is looked
  // up before the token is compared.
  EXPECT_EQ(host_
                ->Chama("GET", "/api/message/webhooks/whatsapp/orgA/nenhuma?hub.mode=subscribe",
                        nullptr, {})
                .status,
            404);

  // Free text to a contact who never wrote: refused, nothing sent.
  const json texto = {{"to", {"5511987654321"}}, {"content", "Seu pedido saiu"}};
  Reply fora = Envia(*host_, conta, texto);
  EXPECT_EQ(fora.status, 400) << fora.body;
  EXPECT_EQ(Corpo(fora)["code"], 9);
  EXPECT_EQ(Corpo(fora)["message"], std::string("o WhatsApp de 5511987654321") + kForaDaJanela);
  // The refusal is the host's own; an error coming back from Graph would have left a message in
  // this list.
  EXPECT_TRUE(graph.Mensagens().empty());

  // Unsigned or wrongly signed events are refused and publish nothing.
  const std::string evento = Webhook("551187654321", absl::Hours(23));
  // Three ways to fail: no header, the wrong key, and a body changed after signing. The extra
  // space in the last one leaves the JSON equal, so only a check over the raw bytes catches it.
  EXPECT_EQ(PostaWebhook(*host_, "orgA", conta, evento, "").status, 401);
  EXPECT_EQ(PostaWebhook(*host_, "orgA", conta, evento, Assinatura(evento, "outro")).status, 401);
  EXPECT_EQ(PostaWebhook(*host_, "orgA", conta, evento + " ", Assinatura(evento)).status, 401);
  EXPECT_EQ(PostaWebhook(*host_, "orgA", "nenhuma", evento, Assinatura(evento)).status, 404);
  EXPECT_FALSE(Gravado(srv_->Dsn(banco_), conta + ":551187654321"));

  // A signed message 23 hours old, from the number without its ninth
  // digit, opens the window for the number as written with it.
  Reply aceito = PostaWebhook(*host_, "orgA", conta, evento, Assinatura(evento));
  ASSERT_EQ(aceito.status, 200) << aceito.body;
  EXPECT_EQ(Corpo(aceito)["recebidos"], 1);
  // The 200 only says that the event was accepted; the record is written afterwards. Sending
  // before it exists could still find the window closed.
  ASSERT_TRUE(Eventually([&] { return Gravado(srv_->Dsn(banco_), conta + ":551187654321"); },
                         std::chrono::seconds(10)));
  // The record is under 551187654321 and the send goes to 5511987654321, the same line with a 9
  // after the area code. The lookup has to match both forms, while the message to Graph keeps the
  // number as the sender wrote it.
  Reply dentro = Envia(*host_, conta, texto);
  ASSERT_EQ(dentro.status, 200) << dentro.body << host_->processo().Output();
  ASSERT_EQ(graph.Mensagens().size(), 1u);
  // Both sides are parsed, so key order and spacing don't matter, but an extra or missing field
  // does.
  EXPECT_EQ(json::parse(graph.Mensagens()[0]),
            json::parse(R"({"messaging_product":"whatsapp","to":"5511987654321","type":"text",
                            "text":{"body":"Seu pedido saiu","preview_url":false}})"));

  // 25 hours does not open it; a newer message moves it, an older one not.
  const std::string outro = "5511900000025";
  const std::string velho = Webhook(outro, absl::Hours(25));
  ASSERT_EQ(PostaWebhook(*host_, "orgA", conta, velho, Assinatura(velho)).status, 200);
  // Waiting for the record makes the refusal below mean "too old" and not "never wrote".
  ASSERT_TRUE(Eventually([&] { return Gravado(srv_->Dsn(banco_), conta + ":" + outro); },
                         std::chrono::seconds(10)));
  const json para_outro = {{"to", {outro}}, {"content", "Oi"}};
  EXPECT_EQ(Envia(*host_, conta, para_outro).status, 400);
  const std::string novo = Webhook(outro, absl::Hours(1));
  ASSERT_EQ(PostaWebhook(*host_, "orgA", conta, novo, Assinatura(novo)).status, 200);
  // `Gravado` is no help here, since the record of this phone already exists from the older event.
  // The send itself is polled until the newer instant takes effect.
  ASSERT_TRUE(Eventually([&] { return Envia(*host_, conta, para_outro).status == 200; },
                         std::chrono::seconds(10)));
  const std::string antigo = Webhook(outro, absl::Hours(40));
  ASSERT_EQ(PostaWebhook(*host_, "orgA", conta, antigo, Assinatura(antigo)).status, 200);
  // The last event of a contact is the one it holds: the older one changed
  // nothing, so the send goes out.
  EXPECT_EQ(Envia(*host_, conta, para_outro).status, 200);

  // On PostgreSQL: one record per account and phone, digits only, each in
  // its organisation; orgB's account sees none of orgA's.
  const std::string conta_b = Cria(*host_, "orgB", ContaOficial("WhatsApp B", kToken));
  // The formatted number is there to be normalised: "+55 (21) 98888-1111" must be stored as
  // 5521988881111, in the id as well as in `contactPhone`.
  const std::string de_b = Webhook("+55 (21) 98888-1111", absl::Hours(1));
  ASSERT_EQ(PostaWebhook(*host_, "orgB", conta_b, de_b, Assinatura(de_b)).status, 200);
  ASSERT_TRUE(Eventually([&] { return Gravado(srv_->Dsn(banco_), conta_b + ":5521988881111"); },
                         std::chrono::seconds(10)));
  auto super = dao::postgres::Pool::Novo(srv_->Dsn(banco_));
  // The query has no tenant filter and reads the rows of both organisations, so a record filed
  // under the wrong one would show up.
  auto linhas = super->Exec(
      Context(),
      "SELECT tenant_id, id, doc->>'contactPhone', doc->>'contactName' FROM whatsapp_inbound "
      "ORDER BY id");
  ASSERT_TRUE(linhas.ok()) << linhas.status();
  std::vector<std::string> vistas;
  for (const auto& l : linhas->linhas) {
    vistas.push_back(absl::StrCat(*l[0], " ", *l[1], " ", *l[2], " ", *l[3]));
  }
  // The second phone sent three events and still has one row, because the id is made of account
  // and phone.
  std::vector<std::string> esperadas = {
      absl::StrCat("orgA ", conta, ":551187654321 551187654321 Ana"),
      absl::StrCat("orgA ", conta, ":5511900000025 5511900000025 Ana"),
      absl::StrCat("orgB ", conta_b, ":5521988881111 5521988881111 Ana")};
  // The accounts' ids are known only at run time, so the expected order can't be written down.
  // Cutting 5 characters drops "orgA " or "orgB " and sorts by the id, as the query does.
  std::sort(esperadas.begin(), esperadas.end(),
            [](const std::string& a, const std::string& b) { return a.substr(5) < b.substr(5); });
  EXPECT_EQ(vistas, esperadas);
  // orgB cannot send free text to orgA's contact through its own account.
  EXPECT_EQ(Envia(*host_, conta_b, texto, "orgB").status, 400);
}

// No webhook is posted in this test, so no contact has an open window. Templates must pass
// regardless, and the free texts sent further down must fail for reasons of the account.
TEST_F(CloudhostNuvemTest, WhatsAppTemplatesRefusalsAndAccountRoutes) {
  GraphDoWhatsApp graph(kToken);
  host_ = Inicia("whatsapp-modelos.log", {}, Ajustes(graph, "prod"));
  if (HasFatalFailure()) return;
  const std::string conta = Cria(*host_, "orgA", ContaOficial("WhatsApp da loja", kToken));

  // A template goes whatever the window, with the token as bearer.
  const json modelo = {{"to", {"5511987654321"}},
                       {"templateName", "pedido_pronto"},
                       {"templateParams", {"Ana", "42"}},
                       {"templateButtonParams", {"", "abc"}}};
  Reply r = Envia(*host_, conta, modelo);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(graph.Mensagens().size(), 1u);
  // A button's parameter is placed by its position: the empty first entry yields no component and
  // "abc" keeps index "1". The request names no language, so "pt_BR" is the host's default.
  EXPECT_EQ(json::parse(graph.Mensagens()[0]), json::parse(R"({"messaging_product":"whatsapp",
    "to":"5511987654321","type":"template","template":{"name":"pedido_pronto",
    "language":{"code":"pt_BR"},"components":[
      {"type":"body","parameters":[{"type":"text","text":"Ana"},{"type":"text","text":"42"}]},
      {"type":"button","sub_type":"url","index":"1","parameters":[{"type":"text","text":"abc"}]}]}})"));
  EXPECT_EQ(graph.pedidos().back().Header("Authorization"), std::string("Bearer ") + kToken);
  const json resposta = Corpo(r);
  EXPECT_EQ(resposta["externalMessageIds"], json::array({"wamid.1"}));
  // The field's name ends in the recipient's number, tying the external id to that phone.
  EXPECT_EQ(resposta["messages"][0]["customFields"]["whatsapp_external_id_5511987654321"],
            "wamid.1");

  // Meta's refusals as the user reads them.
  graph.RecusaPara("5511900000001", 400, R"({"error":{"code":131047,"message":"Re-engagement"}})");
  graph.RecusaPara("5511900000002", 400, R"({"error":{"code":131037,"message":"display name"}})");
  graph.RecusaPara("5511900000003", 500, std::string(600, 'e'));
  // The first refusal must read exactly like the host's own window refusal, although here it comes
  // from Graph. The last one checks the cut: of 600 characters, 500 are quoted, followed by "...".
  struct Caso {
    const char* para;
    int http, codigo;
    std::string texto;
  } casos[] = {
      {"5511900000001", 400, 9, std::string("o WhatsApp de 5511900000001") + kForaDaJanela},
      {"5511900000002", 400, 9,
       "o número desta conta ainda aguarda a Meta aprovar o nome de exibição; o envio volta a "
       "funcionar depois da aprovação"},
      {"5511900000003", 500, 2,
       "erro ao enviar WhatsApp para 5511900000003: erro na API WhatsApp (status 500): " +
           std::string(500, 'e') + "..."},
  };
  for (const auto& c : casos) {
    // Built from the template because free text to these numbers would be stopped by the window
    // before Graph could refuse anything.
    json p = modelo;
    p["to"] = {c.para};
    Reply falha = Envia(*host_, conta, p);
    EXPECT_EQ(falha.status, c.http) << c.para << falha.body;
    EXPECT_EQ(Corpo(falha)["code"], c.codigo) << falha.body;
    EXPECT_EQ(Corpo(falha)["message"], c.texto) << c.para;
  }

  // The registry's edge cases through the send route.
  struct Registro {
    // The first two accounts show the order of the checks. Both lack a server, but the one whose
    // token is only spaces is told about the token, so that is examined first; " t " passes and
    // the missing server is reported.
    json conta;
    int codigo;
    // In the last case `service` says WHATSAPP while the provider says Telegram, and the account
    // is refused: the service name alone is not enough.
    std::string texto;
  } registros[] = {
      {{{"name", "Gateway"},
        {"service", "UAZAPI"},
        {"channel", "CHANNEL_WHATSAPP"},
        {"status", "INTEGRATION_STATUS_CONNECTED"},
        {"connectionFieldValues", {{"instance_token", " t "}}}},
       9,
       "a conexão de WhatsApp não tem o endereço do servidor do gateway; informe o server_url da "
       "conta ou configure apps.whatsapp.uazapi_server_url"},
      {{{"name", "Gateway sem token"},
        {"service", "UAZAPI"},
        {"channel", "CHANNEL_WHATSAPP"},
        {"status", "INTEGRATION_STATUS_CONNECTED"},
        {"connectionFieldValues", {{"instance_token", "  "}}}},
       9,
       "a conexão de WhatsApp não tem o token da instância; reconecte a conta no hub de "
       "integrações"},
      {{{"name", "Instância"},
        {"service", "BRELMONT"},
        {"channel", "CHANNEL_WHATSAPP"},
        {"status", "INTEGRATION_STATUS_CONNECTED"},
        {"connectionFieldValues", {{"instance_id", "i-1"}}}},
       // No instance server configured: the host's own API server answers
       // for the contract it only declares, unchanged.
       12,
       "erro ao enviar WhatsApp para 5511987654321: method SendText not implemented"},
      {{{"name", "Telegram"},
        {"service", "WHATSAPP"},
        {"channel", "CHANNEL_WHATSAPP"},
        {"status", "INTEGRATION_STATUS_CONNECTED"},
        {"providerInfo", {{"provider", "PROVIDER_TELEGRAM"}}}},
       9,
       "integração \"Telegram\" não é uma conta de WhatsApp suportada"},
  };
  std::string gateway;
  for (const auto& c : registros) {
    const std::string id = Cria(*host_, "orgA", c.conta);
    // Keeps the id of the first account, a gateway one, for the template check at the end; the
    // order of `registros` matters for that.
    if (gateway.empty()) gateway = id;
    // The recipient has no open window, yet the expected texts speak of the account or its server,
    // so these failures come ahead of the window's refusal.
    Reply falha = Envia(*host_, id, {{"to", {"5511987654321"}}, {"content", "oi"}});
    EXPECT_EQ(Corpo(falha)["code"], c.codigo) << falha.body;
    EXPECT_EQ(Corpo(falha)["message"], c.texto) << falha.body;
  }

  // The connection test: connected, or the reason.
  Reply teste = host_->Como("orgA", "POST", "/api/integrations/" + conta + "/test", json::object());
  ASSERT_EQ(teste.status, 200) << teste.body;
  EXPECT_EQ(Corpo(teste)["success"], true) << teste.body;
  const std::string ruim = Cria(*host_, "orgA", ContaOficial("Token vencido", "vencido"));
  Reply falhou = host_->Como("orgA", "POST", "/api/integrations/" + ruim + "/test", json::object());
  ASSERT_EQ(falhou.status, 200) << falhou.body;
  EXPECT_FALSE(Corpo(falhou).value("success", false));
  EXPECT_TRUE(absl::StartsWith(Corpo(falhou).value("message", ""), "token inválido (status 401): "))
      << falhou.body;

  // Templates of the account: listed over every page, created, deleted.
  graph.Modelos({{"a", "b"}, {"c"}});
  Reply lista = host_->Como("orgA", "POST", "/api/integrations/whatsapp/templates/list",
                            json{{"integrationId", conta}});
  ASSERT_EQ(lista.status, 200) << lista.body;
  // The names are split over two pages, so a third entry, "c", appears only if the host follows
  // the paging and keeps the order.
  ASSERT_EQ(Corpo(lista)["templates"].size(), 3u) << lista.body;
  EXPECT_EQ(Corpo(lista)["templates"][2]["name"], "c");
  EXPECT_EQ(Corpo(lista)["templates"][0]["body"], "Olá {{1}}, pedido {{2}}");
  const json pedido_modelo = {{"integrationId", conta},
                              {"template",
                               {{"name", "aviso"},
                                {"language", "pt_BR"},
                                {"category", "UTILITY"},
                                {"body", "Olá {{1}}"},
                                {"buttons", {"Sim"}}}}};
  Reply criado = host_->Como("orgA", "POST", "/api/integrations/whatsapp/templates", pedido_modelo);
  ASSERT_EQ(criado.status, 200) << criado.body;
  EXPECT_EQ(Corpo(criado)["template"]["id"], "tpl-novo");
  EXPECT_EQ(Corpo(criado)["template"]["status"], "PENDING");
  // The plain string "Sim" in `buttons` must turn into a quick reply button, and the body into a
  // component of its own.
  EXPECT_EQ(json::parse(graph.pedidos().back().body)["components"],
            json::parse(R"([{"type":"BODY","text":"Olá {{1}}"},
              {"type":"BUTTONS","buttons":[{"type":"QUICK_REPLY","text":"Sim"}]}])"));
  graph.RecusaModelo(400, R"({"error":{"message":"Invalid parameter",)"
                          R"("error_user_msg":"Já existe um modelo com esse nome."}})");
  Reply recusado =
      host_->Como("orgA", "POST", "/api/integrations/whatsapp/templates", pedido_modelo);
  EXPECT_EQ(recusado.status, 400) << recusado.body;
  EXPECT_EQ(Corpo(recusado)["code"], 9);
  // When Graph supplies `error_user_msg`, that text alone is passed on. The next refusal has none,
  // so the message falls back to the status and the raw body.
  EXPECT_EQ(Corpo(recusado)["message"], "Já existe um modelo com esse nome.");
  graph.RecusaModelo(400, R"({"error":{"message":"Invalid parameter"}})");
  Reply sem_texto =
      host_->Como("orgA", "POST", "/api/integrations/whatsapp/templates", pedido_modelo);
  EXPECT_EQ(Corpo(sem_texto)["message"],
            R"(erro na API WhatsApp (status 400): {"error":{"message":"Invalid parameter"}})");
  // The path ends in the template's name, so the account has to travel in the query.
  Reply apagado = host_->Como("orgA", "DELETE",
                              "/api/integrations/whatsapp/templates/aviso?integrationId=" + conta);
  ASSERT_EQ(apagado.status, 200) << apagado.body;
  EXPECT_EQ(graph.pedidos().back().target, "/v22.0/waba-9/message_templates?name=aviso");
  // Another kind of account has no templates.
  Reply outro = host_->Como("orgA", "POST", "/api/integrations/whatsapp/templates/list",
                            json{{"integrationId", gateway}});
  EXPECT_EQ(Corpo(outro)["code"], 9) << outro.body;
  EXPECT_EQ(Corpo(outro)["message"], "operação não suportada por este provider de WhatsApp");
}

// Recordings in WebM must reach Graph as uploaded Ogg Opus, while Ogg files and images go by link.
// The test keeps the original packets and checks the uploaded pages against them.
TEST_F(CloudhostNuvemTest, WhatsAppVoiceNotesAndAttachments) {
  GraphDoWhatsApp graph(kToken);
  host_ = Inicia("whatsapp-midia.log", {}, Ajustes(graph, "prod"));
  if (HasFatalFailure()) return;
  const std::string conta = Cria(*host_, "orgA", ContaOficial("WhatsApp da loja", kToken));
  const std::string para = "5511987654321";
  // Opens the window first, since these sends are free-form and would otherwise be refused.
  const std::string evento = Webhook(para, absl::Minutes(5));
  ASSERT_EQ(PostaWebhook(*host_, "orgA", conta, evento, Assinatura(evento)).status, 200);
  ASSERT_TRUE(Eventually([&] { return Gravado(srv_->Dsn(banco_), conta + ":" + para); },
                         std::chrono::seconds(10)));

  std::vector<std::string> pacotes;
  // An Ogg packet takes one lacing value per full 255 bytes plus a final one. The 299 packets of
  // 80 bytes take one each and the one of 300 takes two (255 + 45), 301 in total. A page holds at
  // most 255, so the audio can't fit on one page.
  for (int i = 0; i < 300; ++i) {
    // 20 ms CELT frames (960 samples each), with a 300-byte one among them.
    std::string p(i == 7 ? 300 : 80, static_cast<char>('a' + i % 26));
    // The first byte of an Opus packet describes its frames. 0xF8 is 11111 0 00 in binary:
    // configuration 31, mono, a single frame, which gives 20 ms or 960 samples at 48 kHz.
    p[0] = static_cast<char>(0xF8);
    pacotes.push_back(p);
  }
  const std::string webm = WebmDeTeste(pacotes);
  graph.Arquivo("/gravacao.webm", "audio/webm", webm);
  // The expected messages carry the links of this file and of the image, so a few bytes of content
  // are enough.
  graph.Arquivo("/nota.ogg", "audio/ogg", "OggS");
  graph.Arquivo("/foto.png", "image/png", "PNG");

  auto ultimo_upload = [&]() -> std::optional<PedidoAoVendedor> {
    std::optional<PedidoAoVendedor> u;
    for (const auto& p : graph.pedidos()) {
      if (absl::EndsWith(p.target, "/media")) u = p;
    }
    return u;
  };
  // An ASSERT in here leaves only the lambda; the loop that calls it goes on to the next case.
  auto confere_ogg = [&](const PedidoAoVendedor& upload, const std::string& nome) {
    auto partes = PartesDoFormulario(upload.Header("Content-Type"), upload.body);
    ASSERT_EQ(partes.size(), 3u) << nome;
    EXPECT_EQ(partes[0].nome, "messaging_product");
    EXPECT_EQ(partes[1].nome, "type");
    EXPECT_EQ(partes[1].dados, "audio/ogg") << nome;
    EXPECT_EQ(partes[2].nome, "file");
    EXPECT_EQ(partes[2].tipo, "audio/ogg") << nome;
    auto paginas = LeOgg(partes[2].dados);
    ASSERT_TRUE(paginas.has_value()) << nome;
    // One page for the head, one for the tags and at least two for the audio.
    ASSERT_GE(paginas->size(), 4u) << nome;
    EXPECT_EQ((*paginas)[0].pacotes, (std::vector<std::string>{OpusHead()}));
    // In Ogg, 0x02 marks the first page of a stream and 0x04 the last; comparing for equality also
    // rules out other flags on those pages.
    EXPECT_EQ((*paginas)[0].tipo, 0x02);
    EXPECT_EQ((*paginas)[1].pacotes[0].substr(0, 8), "OpusTags");
    size_t audio = 0;
    for (size_t i = 0; i < paginas->size(); ++i) {
      const auto& p = (*paginas)[i];
      EXPECT_TRUE(p.crc_confere) << nome << " página " << i;
      EXPECT_LE(p.lacos.size(), 255u) << nome;
      // Page numbers start at 0 and include the two header pages, so they match the index.
      EXPECT_EQ(p.sequencia, i);
      if (i >= 2) {
        // The sum is taken before the comparison because a page's granule includes the packets
        // that end on it. After 300 packets the last page must say 288000.
        audio += p.pacotes.size();
        // Each page's granule: the samples of every packet so far.
        EXPECT_EQ(p.granulo, audio * 960) << nome << " página " << i;
      }
    }
    EXPECT_EQ(audio, pacotes.size()) << nome;
    EXPECT_EQ(paginas->back().tipo, 0x04);
  };

  struct Caso {
    // More than a label: the checks after the send are chosen by this name, so renaming a case can
    // move it to another branch.
    const char* nome;
    json anexo;
    std::string texto;
    // Null means no quote, and the request is then sent without the field.
    json quote;
    std::vector<std::string> tipos;  // the messages' types, in order
  } casos[] = {
      {"gravação inline",
       {{"name", "voz.webm"}, {"format", "audio/webm"}, {"data", absl::Base64Escape(webm)}},
       "",
       nullptr,
       {"audio"}},
      {"gravação por link",
       {{"name", "voz.webm"}, {"format", "audio/webm"}, {"url", graph.Url("/gravacao.webm")}},
       "",
       nullptr,
       {"audio"}},
      {"ogg por link",
       {{"name", "n.ogg"}, {"format", "audio/ogg"}, {"url", graph.Url("/nota.ogg")}},
       "",
       nullptr,
       {"audio"}},
      {"imagem com legenda e citação",
       {{"name", "f.png"}, {"format", "image/png"}, {"url", graph.Url("/foto.png")}},
       "Veja a foto",
       {{"messageId", "wamid.q"}},
       {"image"}},
      {"texto antes do áudio",
       {{"name", "n.ogg"}, {"format", "audio/ogg"}, {"url", graph.Url("/nota.ogg")}},
       "Ouça",
       {{"messageId", "wamid.q"}},
       {"text", "audio"}},
  };
  for (const auto& c : casos) {
    const size_t antes = graph.Mensagens().size();
    json pedido = {{"to", {para}}, {"content", c.texto}, {"attachments", {c.anexo}}};
    if (!c.quote.is_null()) pedido["quote"] = c.quote;
    Reply r = Envia(*host_, conta, pedido);
    ASSERT_EQ(r.status, 200) << c.nome << ": " << r.body;
    const auto mensagens = graph.Mensagens();
    // Messages pile up across the cases, so only those after `antes` belong to this one.
    ASSERT_EQ(mensagens.size() - antes, c.tipos.size()) << c.nome;
    for (size_t i = 0; i < c.tipos.size(); ++i) {
      const json m = json::parse(mensagens[antes + i]);
      EXPECT_EQ(m["type"], c.tipos[i]) << c.nome;
      EXPECT_EQ(m["to"], para);
      const bool primeira = i == 0;
      // The quote hangs on the first message alone. When a text precedes the audio, the text
      // carries it and the audio doesn't.
      EXPECT_EQ(m.contains("context"), primeira && !c.quote.is_null()) << c.nome << m;
    }
    const json ultima = json::parse(mensagens.back());
    // `rfind` from position 0 is a "starts with" test, matching both recordings. They must be sent
    // by uploaded id, even the one given as a link, because its WebM has to be converted first.
    if (std::string(c.nome).rfind("gravação", 0) == 0) {
      EXPECT_EQ(ultima["audio"]["voice"], true) << ultima;
      EXPECT_TRUE(ultima["audio"].contains("id")) << ultima;
      auto upload = ultimo_upload();
      ASSERT_TRUE(upload.has_value());
      confere_ogg(*upload, c.nome);
    } else if (std::string(c.nome) == "ogg por link" ||
               std::string(c.nome) == "texto antes do áudio") {
      EXPECT_EQ(ultima["audio"], json({{"link", graph.Url("/nota.ogg")}, {"voice", true}}));
    } else {
      // With an image the text becomes the caption, so one message is enough; with audio it had to
      // go ahead as a message of its own.
      EXPECT_EQ(ultima["image"],
                json({{"link", graph.Url("/foto.png")}, {"caption", "Veja a foto"}}));
      EXPECT_EQ(ultima["context"]["message_id"], "wamid.q");
    }
  }
  // Works only while the case with text before audio is the last in the list: its two messages are
  // then the final ones, and the text is the second from the end.
  const json texto_antes = json::parse(graph.Mensagens()[graph.Mensagens().size() - 2]);
  EXPECT_EQ(texto_antes["text"]["body"], "Ouça");
}

TEST_F(CloudhostNuvemTest, WhatsAppOutsideProductionGoesToTheTestPhone) {
  GraphDoWhatsApp graph(kToken);
  {
    host_ = Inicia("whatsapp-sem-teste.log", {}, Ajustes(graph, "homolog"));
    if (HasFatalFailure()) return;
    const std::string conta = Cria(*host_, "orgA", ContaOficial("WhatsApp", kToken));
    // A template keeps the window out of it, leaving the missing setting as the reason for the
    // refusal.
    Reply r = Envia(*host_, conta, {{"to", {"5511987654321"}}, {"templateName", "aviso"}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(Corpo(r)["code"], 3);
    EXPECT_EQ(Corpo(r)["message"],
              "número de WhatsApp de teste não configurado (apps.message.whatsapp.test_phone)");
    EXPECT_TRUE(graph.Mensagens().empty());
    // Drops the first host before another is started with different settings.
    host_.reset();
  }
  auto env = Ajustes(graph, "homolog");
  env["APPS_MESSAGE_WHATSAPP_TEST_PHONE"] = "(11) 97777-0000";
  host_ = Inicia("whatsapp-teste.log", {}, env);
  if (HasFatalFailure()) return;
  const std::string conta = Cria(*host_, "orgA", ContaOficial("WhatsApp", kToken));
  Reply r =
      Envia(*host_, conta,
            {{"to", {"5511987654321"}}, {"templateName", "aviso"}, {"templateParams", {"x"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(graph.Mensagens().size(), 1u);
  const json m = json::parse(graph.Mensagens()[0]);
  // The number is read from what was actually sent, because the test fixes only its ending,
  // 977770000. The webhook below then uses the same form as the host.
  const std::string teste = m["to"].get<std::string>();
  EXPECT_NE(teste, "5511987654321");
  EXPECT_TRUE(absl::StrContains(teste, "977770000")) << m;

  // Free text goes to the test phone (inside its own window) with the
  // banner naming the real recipient.
  const std::string evento = Webhook(teste, absl::Minutes(1));
  // The window that counts is the test phone's. The real recipient never writes in this test, and
  // the free text to it still goes out.
  ASSERT_EQ(PostaWebhook(*host_, "orgA", conta, evento, Assinatura(evento)).status, 200);
  ASSERT_TRUE(Eventually([&] { return Gravado(srv_->Dsn(banco_), conta + ":" + teste); },
                         std::chrono::seconds(10)));
  Reply texto = Envia(*host_, conta, {{"to", {"5511987654321"}}, {"content", "Seu pedido"}});
  ASSERT_EQ(texto.status, 200) << texto.body;
  const json com_faixa = json::parse(graph.Mensagens().back());
  EXPECT_EQ(com_faixa["to"], teste);
  EXPECT_EQ(com_faixa["text"]["body"], "[TESTE - destinatário real: 5511987654321]\n\nSeu pedido");
}

}  // namespace
}  // namespace dv::testing
