// The WhatsApp providers against a Graph stand-in on loopback: the registry,
// the official provider's bodies, the account client's token rule, pages,
// components and "already" answers, media loading, WebM to Ogg, and the
// inbound store over a SQLite file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "apps/whatsapp/whatsapp_inbound.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "integrations/whatsapp/entrada.h"
#include "integrations/whatsapp/midia.h"
#include "integrations/whatsapp/oficial.h"
#include "integrations/whatsapp/provider.h"
#include "tests/support/graph_whatsapp.h"
#include "tests/support/http.h"
#include "validation/checks.h"

namespace dv::waprov {
namespace {

using json = nlohmann::json;
using testing::GraphDoWhatsApp;
using testing::LeOgg;
using testing::WebmDeTeste;
namespace pb = ::integrations;

constexpr char kToken[] = "token-da-conta";

bool Loopback(std::string_view ip) {
  return (ip.size() == 4 && static_cast<unsigned char>(ip[0]) == 127) ||
         (ip.size() == 16 && ip.substr(0, 15) == std::string(15, '\0') && ip[15] == 1);
}

// The guarded client with loopback let through, as the test host makes it.
std::shared_ptr<requests::Client> Cliente() {
  return requests::NewExternalClient(
      absl::Seconds(10), requests::SystemResolve,
      [](std::string_view ip) { return !Loopback(ip) && validation::IsInternalIP(ip); });
}

// Builds a complete official account whose Graph calls go to `base`. Tests that need a broken
// account copy it and clear or change one field, so a refusal can be put down to that field.
pb::Integration Conta(const std::string& base) {
  pb::Integration c;
  c.set_id("conta-1");
  c.set_name("WhatsApp da loja");
  c.mutable_token_info()->set_access_token(kToken);
  auto* w = c.mutable_provider_info()->mutable_config_whatsapp();
  c.mutable_provider_info()->set_provider(pb::PROVIDER_WHATSAPP);
  // The spaces are deliberate: the expected targets hold /1234/ and Status reports the owner as
  // "1234", which shows that the id is trimmed before use.
  w->set_phone_number_id(" 1234 ");
  w->set_business_account_id("waba-9");
  w->set_webhook_secret("segredo-do-webhook");
  w->set_api_base_url(base);
  return c;
}

// One client serves both the Graph calls and the media downloads. The slots for the other kinds
// stay empty, which is why well-filled gateway and instance accounts end in kModuloNaoCarregado.
Fabricas FabricasDe(std::shared_ptr<requests::Client> c) {
  Fabricas f;
  f.graph = c;
  f.midia = c;
  return f;
}

// Exceptions are off, so malformed text becomes a discarded value. That value equals no expected
// document, and the comparison fails instead of the parse throwing.
json Corpo(const std::string& s) { return json::parse(s, nullptr, false); }

// ---- the registry --------------------------------------------------------------

TEST(ProviderFor, KindsAndTheirRefusals) {
  // The rows fix the order of decisions. The provider enum beats the service text, so "uazapi" in
  // the first row changes nothing; the service text is matched without regard to case or outer
  // spaces. Credentials are checked before the module slot, so a gateway without a token gets
  // kFailedPrecondition and one with a token gets kInternal. A token made of spaces counts as
  // missing.
  Fabricas f = FabricasDe(Cliente());
  struct Caso {
    // Doubles as the account's name, which the refusal text quotes; the Telegram row has quotation
    // marks in it to show that they come out escaped.
    const char* nome;
    int provider;  // 0: no provider_info
    const char* servico;
    std::map<std::string, std::string> campos;
    absl::StatusCode codigo;  // kOk: a provider
    const char* texto;
  } casos[] = {
      {"enum vence o serviço", pb::PROVIDER_WHATSAPP, "uazapi", {}, absl::StatusCode::kOk, ""},
      {"serviço com espaços", 0, "  WhatsApp ", {}, absl::StatusCode::kOk, ""},
      {"Telegram \"x\"",
       pb::PROVIDER_TELEGRAM,
       "whatsapp",
       {},
       absl::StatusCode::kFailedPrecondition,
       "integração \"Telegram \\\"x\\\"\" não é uma conta de WhatsApp suportada"},
      {"gateway sem token",
       pb::PROVIDER_UAZAPI,
       "",
       {{"instance_token", "   "}},
       absl::StatusCode::kFailedPrecondition,
       kSemTokenDaInstancia},
      {"gateway com token",
       0,
       "uazapi",
       {{"instance_token", " t "}},
       absl::StatusCode::kInternal,
       kModuloNaoCarregado},
      {"instância sem id",
       pb::PROVIDER_BRELMONT,
       "",
       {},
       absl::StatusCode::kFailedPrecondition,
       kSemInstancia},
      {"instância sem módulo",
       0,
       "brelmont",
       {{"instance_id", "i-1"}},
       absl::StatusCode::kInternal,
       kModuloNaoCarregado},
      {"nada",
       0,
       "smtp",
       {},
       absl::StatusCode::kFailedPrecondition,
       "integração \"nada\" não é uma conta de WhatsApp suportada"},
  };
  for (const auto& c : casos) {
    pb::Integration conta;
    conta.set_name(c.nome);
    conta.set_service(c.servico);
    // With 0 the provider_info message is never created, so the kind has to come from the service
    // text.
    if (c.provider != 0) {
      conta.mutable_provider_info()->set_provider(static_cast<pb::Provider>(c.provider));
    }
    for (const auto& [k, v] : c.campos) (*conta.mutable_connection_field_values())[k] = v;
    auto p = ProviderFor(f, &conta);
    EXPECT_EQ(p.status().code(), c.codigo) << c.nome << ": " << p.status();
    if (c.codigo == absl::StatusCode::kOk) {
      ASSERT_TRUE(p.ok());
      // Being ok is not enough here: the cast shows that the account was given the official
      // implementation and not some other Provider.
      EXPECT_NE(dynamic_cast<OfficialProvider*>(p->get()), nullptr) << c.nome;
    } else {
      EXPECT_EQ(p.status().message(), c.texto) << c.nome;
    }
  }
  // A null account has to come back as an argument error, not be dereferenced.
  auto nulo = ProviderFor(f, nullptr);
  EXPECT_EQ(nulo.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(nulo.status().message(), kIntegracaoNaoInformada);

  // The slots of the other kinds, once a module installs them.
  std::string visto;
  // The factory receives the server first and the token second. Joining them with a bar lets one
  // comparison check both: "|t" means an empty server and " t " trimmed to "t".
  f.gateway = [&](const std::string& servidor,
                  const std::string& token) -> absl::StatusOr<std::shared_ptr<Provider>> {
    visto = servidor + "|" + token;
    return std::make_shared<Unimplemented>();
  };
  pb::Integration gw;
  gw.set_service("uazapi");
  (*gw.mutable_connection_field_values())["instance_token"] = " t ";
  ASSERT_TRUE(ProviderFor(f, &gw).ok());
  EXPECT_EQ(visto, "|t");  // no server_url: the gateway's default server
}

TEST(Unimplemented, EveryOperationAnswersUnsupported) {
  // The base class answers for operations that a provider does not override. The calls below take
  // in the different result shapes, a bare status and a status with a value, and the last one
  // checks that the message is the sentinel's own, with no prefix added.
  Unimplemented u;
  const Context ctx;
  EXPECT_TRUE(dv::Is(u.Connect(ctx, {}).status(), ErrUnsupported));
  EXPECT_TRUE(dv::Is(u.SendTemplate(ctx, {}).status(), ErrUnsupported));
  EXPECT_TRUE(dv::Is(u.ClearAsyncQueue(ctx).status(), ErrUnsupported));
  EXPECT_TRUE(dv::Is(u.DeleteCatalogItem(ctx, "x"), ErrUnsupported));
  EXPECT_EQ(std::string(u.Blocklist(ctx).status().message()), ErrUnsupported.message());
}

TEST(SendMessageResponse, QueuedAndExternalId) {
  // Both helpers accept a null response. Queued compares case exactly, so "QUEUED" is not queued,
  // and ExternalID prefers ID, falling back to MessageID while ID is empty: "m" first, then "i"
  // once ID is set.
  SendMessageResponse r;
  EXPECT_FALSE(Queued(nullptr));
  EXPECT_EQ(ExternalID(nullptr), "");
  r.Status = "QUEUED";
  EXPECT_FALSE(Queued(&r));
  r.Status = "queued";
  EXPECT_TRUE(Queued(&r));
  r.MessageID = "m";
  EXPECT_EQ(ExternalID(&r), "m");
  r.ID = "i";
  EXPECT_EQ(ExternalID(&r), "i");
}

TEST(InboundEvent, JsonBothWays) {
  InboundEvent e;
  e.TenantID = "orgA";
  e.IntegrationID = "c1";
  e.Provider = "whatsapp";
  e.Kind = "message";
  e.Phone = "5511987654321";
  // The 5 ms are there to prove that fractions of a second survive: they are written as ".005" and
  // read back to the same instant.
  e.Timestamp = absl::FromUnixSeconds(1700000000) + absl::Milliseconds(5);
  const json j = ToJson(e);
  // A false flag is left out of the JSON instead of being written as false, so a reader has to
  // take a missing fromMe as false.
  EXPECT_FALSE(j.contains("fromMe"));
  EXPECT_EQ(j["timestamp"], "2023-11-14T22:13:20.005Z");
  // "TENANTID" still fills TenantID, so keys are matched without regard to case. This also checks
  // the parser against hand-written text and not just against what ToJson produces.
  auto lido = ParseInboundEvent(R"({"TENANTID":"orgA","phone":"1","fromMe":true,)"
                                R"("timestamp":"2023-11-14T22:13:20.005Z"})");
  ASSERT_TRUE(lido.ok()) << lido.status();
  EXPECT_EQ(lido->TenantID, "orgA");
  EXPECT_TRUE(lido->FromMe);
  EXPECT_EQ(lido->Timestamp, e.Timestamp);
  // Valid JSON is not sufficient: the top level must be an object, and a timestamp that cannot be
  // read is an error, not an empty time.
  EXPECT_FALSE(ParseInboundEvent("[]").ok());
  EXPECT_FALSE(ParseInboundEvent(R"({"timestamp":"ontem"})").ok());
}

// ---- the account client ------------------------------------------------------------

TEST(AccessToken, FirstNonEmptyTrimmed) {
  // Columns are in order of precedence: token_info, the older access_token, secret_id, client_id.
  // A value of spaces is skipped like an empty one, so {"   ", " b ", "c", "d"} gives "b", and
  // when all four are blank the answer is an empty string.
  struct Caso {
    const char *info, *antigo, *segredo, *cliente, *esperado;
  } casos[] = {
      {" a ", "b", "c", "d", "a"}, {"   ", " b ", "c", "d", "b"}, {"", "", " c", "d", "c"},
      {"", "", "", "d ", "d"},     {"", " ", "", "", ""},
  };
  for (const auto& c : casos) {
    pb::Integration i;
    i.mutable_token_info()->set_access_token(c.info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    i.set_access_token(c.antigo);
#pragma GCC diagnostic pop
    i.set_secret_id(c.segredo);
    i.set_client_id(c.cliente);
    EXPECT_EQ(AccessToken(&i), c.esperado);
  }
  EXPECT_EQ(AccessToken(nullptr), "");
}

TEST(TemplateComponents, TheRule) {
  // A template with just a body yields a single component: empty header, footer and button lists
  // leave no entry behind, not even an empty one.
  MessageTemplate so_corpo;
  so_corpo.Body = "Olá";
  EXPECT_EQ(json(TemplateComponents(so_corpo)), json::parse(R"([{"type":"BODY","text":"Olá"}])"));

  MessageTemplate rapido = so_corpo;
  rapido.Header = "Topo";
  rapido.HeaderFormat = "IMAGE";  // a header always goes as text
  rapido.Buttons = {"Sim", "Não"};
  // The sample values are wrapped twice in the output, [["Ana"]]: body_text is a list of rows, and
  // all the values for the body form one row.
  rapido.BodyExamples = {"Ana"};
  EXPECT_EQ(json(TemplateComponents(rapido)), json::parse(R"([
    {"type":"HEADER","format":"TEXT","text":"Topo"},
    {"type":"BODY","text":"Olá","example":{"body_text":[["Ana"]]}},
    {"type":"BUTTONS","buttons":[{"type":"QUICK_REPLY","text":"Sim"},
                                 {"type":"QUICK_REPLY","text":"Não"}]}])"));

  // When ButtonDetails is filled it replaces Buttons altogether, so "ignorado" must not appear in
  // the result.
  MessageTemplate detalhado = so_corpo;
  detalhado.Footer = "Rodapé";
  detalhado.Buttons = {"ignorado"};
  // Fields are type, text, URL and example. A URL button gets an "example" list only when one was
  // given, so "Site" has none, and the PHONE_NUMBER button leaves out both the URL and the example
  // that its row carries.
  detalhado.ButtonDetails = {{"URL", "Ver", "https://x/{{1}}", "123"},
                             {"URL", "Site", "https://x", ""},
                             {"PHONE_NUMBER", "Ligar", "https://não", "1"}};
  EXPECT_EQ(json(TemplateComponents(detalhado)), json::parse(R"([
    {"type":"BODY","text":"Olá"},
    {"type":"FOOTER","text":"Rodapé"},
    {"type":"BUTTONS","buttons":[{"type":"URL","text":"Ver","url":"https://x/{{1}}","example":["123"]},
                                 {"type":"URL","text":"Site","url":"https://x"},
                                 {"type":"PHONE_NUMBER","text":"Ligar"}]}])"));
}

class GraphTest : public ::testing::Test {
 protected:
  // Members are initialized in the order they are declared: conta_ needs the address of graph_,
  // and api_ needs cliente_, so neither pair may be swapped. GoogleTest builds a new fixture for
  // each test, hence a request log or a canned answer never carries over from one test to the
  // next.
  GraphDoWhatsApp graph_{kToken};
  std::shared_ptr<requests::Client> cliente_ = Cliente();
  pb::Integration conta_ = Conta(graph_.Base());
  APIProvider api_{cliente_, ""};
  const Context ctx_;

  // Makes the official provider for conta_. It returns a value, so ASSERT_TRUE, which returns
  // void, cannot be used here. EXPECT_TRUE records the reason before the dereference.
  std::shared_ptr<Provider> Provedor() {
    auto p = ProviderFor(FabricasDe(cliente_), &conta_);
    EXPECT_TRUE(p.ok()) << p.status();
    return *p;
  }
};

TEST_F(GraphTest, TemplatePagesAndMetaRefusals) {
  // Each inner list is one page of template names. The account client has to follow the cursors to
  // the end and keep page order, giving a, b, c, d.
  graph_.Modelos({{"a", "b"}, {"c"}, {"d"}});
  auto lista = api_.ListMessageTemplates(ctx_, &conta_);
  ASSERT_TRUE(lista.ok()) << lista.status();
  std::vector<std::string> nomes;
  for (const auto& t : *lista) nomes.push_back(t.Name);
  EXPECT_EQ(nomes, (std::vector<std::string>{"a", "b", "c", "d"}));
  const MessageTemplate& a = lista->front();
  EXPECT_EQ(a.Header, "Pedido");
  EXPECT_EQ(a.HeaderFormat, "TEXT");
  EXPECT_EQ(a.Body, "Olá {{1}}, pedido {{2}}");
  EXPECT_EQ(a.Buttons, (Texts{"Ver"}));
  ASSERT_EQ(a.ButtonDetails.size(), 1u);
  EXPECT_EQ(a.ButtonDetails[0].URL, "https://x/{{1}}");
  auto pedidos = graph_.pedidos();
  // Three pages mean three requests, with no further one after the last page to find out that
  // nothing is left.
  ASSERT_EQ(pedidos.size(), 3u);
  // The first request has no cursor, and the whole query is compared, so a change to the field
  // list or the page size shows up here.
  EXPECT_EQ(pedidos[0].target,
            "/v22.0/waba-9/message_templates?fields=id%2Cname%2Clanguage%2Ccategory%2Cstatus%"
            "2Crejected_reason%2Ccomponents&limit=100");
  // The third request resumes from cursor c2, which is placed in front of the other parameters.
  EXPECT_TRUE(absl::StartsWith(pedidos[2].target, "/v22.0/waba-9/message_templates?after=c2&"))
      << pedidos[2].target;
  EXPECT_EQ(pedidos[0].Header("Content-Type"), "application/json");

  // The provider's own listing: one page, the body's placeholders counted.
  auto aprovados = Provedor()->ListTemplates(ctx_);
  ASSERT_TRUE(aprovados.ok()) << aprovados.status();
  // Two and not four: the first page holds "a" and "b", and this listing does not follow the
  // cursor to the others.
  ASSERT_EQ(aprovados->size(), 2u);
  // Counted from the body "Olá {{1}}, pedido {{2}}", which has two placeholders.
  EXPECT_EQ((*aprovados)[0].ParamCount, 2);

  // Just a name and a body are set. The ID, status and category checked below are read from the
  // returned template.
  MessageTemplate novo;
  novo.Name = "aviso";
  novo.Body = "Oi";
  auto criado = api_.CreateMessageTemplate(ctx_, &conta_, novo);
  ASSERT_TRUE(criado.ok()) << criado.status();
  EXPECT_EQ(criado->ID, "tpl-novo");
  EXPECT_EQ(criado->Status, "PENDING");
  EXPECT_EQ(criado->Category, "UTILITY");

  // The title and message for the user are padded so that the checks below also show them being
  // trimmed.
  graph_.RecusaModelo(400, R"({"error":{"message":"Invalid parameter","error_user_title":" Nome ",)"
                           R"("error_user_msg":" O nome já existe. "}})");
  auto recusado = api_.CreateMessageTemplate(ctx_, &conta_, novo);
  // The Graph details travel inside the status. AsGraphError takes them out again, so a caller can
  // show UserTitle and UserMessage without parsing the error text.
  auto g = AsGraphError(recusado.status());
  ASSERT_TRUE(g.has_value()) << recusado.status();
  EXPECT_EQ(g->Status, 400);
  EXPECT_EQ(g->UserTitle, "Nome");
  EXPECT_EQ(g->UserMessage, "O nome já existe.");
  EXPECT_TRUE(
      absl::StartsWith(recusado.status().message(), "erro na API WhatsApp (status 400): {"));
  // Through wrapping too.
  EXPECT_TRUE(AsGraphError(Wrap(recusado.status(), "ao criar")).has_value());

  // Deletion goes by template name in the query string, where the space is encoded as a plus sign.
  ASSERT_TRUE(api_.DeleteMessageTemplate(ctx_, &conta_, "aviso velho").ok());
  EXPECT_EQ(graph_.pedidos().back().method, "DELETE");
  EXPECT_EQ(graph_.pedidos().back().target, "/v22.0/waba-9/message_templates?name=aviso+velho");

  // An id of spaces counts as missing and gets its own message.
  auto editado = api_.EditMessageTemplate(ctx_, &conta_, "  ", novo);
  EXPECT_EQ(editado.status().message(), "id do template na Meta não informado");

  // A copy, so that clearing the WABA id leaves the fixture's account intact.
  pb::Integration sem_waba = conta_;
  sem_waba.mutable_provider_info()->mutable_config_whatsapp()->clear_business_account_id();
  EXPECT_EQ(api_.ListMessageTemplates(ctx_, &sem_waba).status().message(),
            "business_account_id (WABA) não configurado na integração");
}

TEST_F(GraphTest, TokenCheckAndAlreadyAnswers) {
  EXPECT_TRUE(api_.ValidateToken(ctx_, &conta_).ok());
  // A copy again: conta_ must keep the right token for the connected case further down.
  pb::Integration outro = conta_;
  outro.mutable_token_info()->set_access_token("errado");
  auto recusado = api_.ValidateToken(ctx_, &outro);
  EXPECT_TRUE(absl::StartsWith(recusado.message(), "token inválido (status 401): {\"error\""))
      << recusado;
  const size_t antes = graph_.pedidos().size();
  outro.mutable_token_info()->clear_access_token();
  EXPECT_EQ(api_.ValidateToken(ctx_, &outro).message(), "token de acesso não configurado");
  EXPECT_EQ(graph_.pedidos().size(), antes);

  // Status turns the failure into a disconnected state.
  auto estado = ProviderFor(FabricasDe(cliente_), &outro);
  // An official account without a token still gets a provider; the lack shows up when the provider
  // is used.
  ASSERT_TRUE(estado.ok());
  auto s = (*estado)->Status(ctx_);
  // Status itself succeeds although the token check failed. The reason goes into
  // LastDisconnectReason, so a caller must look at the state and not at ok() to know whether the
  // account is connected.
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Instance.Status, "disconnected");
  EXPECT_EQ(s->Instance.LastDisconnectReason, "token de acesso não configurado");
  auto ligado = Provedor()->Status(ctx_);
  ASSERT_TRUE(ligado.ok());
  EXPECT_EQ(ligado->Instance.Status, "connected");
  // The owner is the phone number id with its padding removed, not the display name of the
  // account.
  EXPECT_EQ(ligado->Instance.Owner, "1234");
  EXPECT_TRUE(ligado->Status.Connected && ligado->Status.LoggedIn);

  // "already" in any case is success, whatever the status; a PIN of
  // spaces makes no call.
  struct Caso {
    int status;
    const char* corpo;
    bool ok;
  } casos[] = {{200, "{}", true},
               {400, R"({"error":{"message":"App Already subscribed"}})", true},
               {400, R"({"error":{"message":"nope"}})", false}};
  for (const auto& c : casos) {
    // Both endpoints get the same answer in a row, so webhook and number registration are held to
    // one rule. "App Already subscribed" passes even with status 400, while "nope" with the same
    // status fails.
    graph_.Responde("POST", "/v22.0/waba-9/subscribed_apps", c.status, c.corpo);
    graph_.Responde("POST", "/v22.0/1234/register", c.status, c.corpo);
    // The address and the space in "v 1" are there for the form-encoding check after the loop.
    auto webhook = api_.RegisterWebhook(ctx_, &conta_, "https://loja/webhook", "v 1");
    EXPECT_EQ(webhook.ok(), c.ok) << c.corpo << webhook;
    auto numero = api_.RegisterPhoneNumber(ctx_, &conta_, " 123456 ");
    EXPECT_EQ(numero.ok(), c.ok) << c.corpo << numero;
    if (!c.ok) {
      EXPECT_EQ(webhook.message(),
                std::string("erro ao registrar webhook (status 400): ") + c.corpo);
      EXPECT_EQ(numero.message(),
                std::string("erro ao registrar número WhatsApp (status 400): ") + c.corpo);
    }
  }
  const auto pedidos = graph_.pedidos();
  // In the last row the webhook call comes first and the number registration second, so they are
  // the last two requests in the log: size - 2 and back().
  const auto& registro = pedidos[pedidos.size() - 2];
  EXPECT_EQ(registro.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(registro.body, "override_callback_uri=https%3A%2F%2Floja%2Fwebhook&verify_token=v+1");
  // The PIN was passed as " 123456 " and is sent without its spaces.
  EXPECT_EQ(pedidos.back().body, "messaging_product=whatsapp&pin=123456");
  pb::Integration sem_config = conta_;
  sem_config.clear_provider_info();
  EXPECT_EQ(api_.RegisterWebhook(ctx_, &sem_config, "u", "v").message(), kSemConfiguracao);
  const size_t antes_pin = graph_.pedidos().size();
  EXPECT_TRUE(api_.RegisterPhoneNumber(ctx_, &conta_, "   ").ok());
  EXPECT_EQ(graph_.pedidos().size(), antes_pin);
}

TEST(APIProvider, VerifyWebhook) {
  // VerifyWebhook is called on the class, without a client or a provider, so the base address can
  // stay empty.
  pb::Integration conta = Conta("");
  // The mode must be exactly "subscribe", so "Subscribe" fails, and the token must match whole, so
  // "s3x" fails against "s3". On success the challenge comes back unchanged, since that is what
  // the caller has to echo.
  struct Caso {
    const char *segredo, *modo, *token;
    bool ok;
  } casos[] = {
      {"s3", "subscribe", "s3", true},  {"s3", "Subscribe", "s3", false},
      {"s3", "subscribe", "s4", false}, {"s3", "subscribe", "s3x", false},
      {"", "subscribe", "", false},  // no secret verifies nothing
  };
  for (const auto& c : casos) {
    conta.mutable_provider_info()->mutable_config_whatsapp()->set_webhook_secret(c.segredo);
    auto r = APIProvider::VerifyWebhook(&conta, c.modo, c.token, "desafio-1");
    EXPECT_EQ(r.ok(), c.ok) << c.segredo << "/" << c.modo << "/" << c.token;
    if (r.ok()) {
      EXPECT_EQ(*r, "desafio-1");
    } else {
      EXPECT_EQ(r.status().message(), kTokenDeVerificacaoInvalido);
    }
  }
  // An account with no WhatsApp configuration is told apart from a wrong token by a message of its
  // own.
  pb::Integration sem;
  EXPECT_EQ(APIProvider::VerifyWebhook(&sem, "subscribe", "x", "d").status().message(),
            kSemConfiguracao);
}

// ---- the official provider ---------------------------------------------------------

TEST_F(GraphTest, MessageBodies) {
  auto p = Provedor();
  SendTextRequest t;
  // The number is sent as it was typed. The official provider does not reduce it to digits.
  t.Number = "+55 (11) 98765-4321";
  t.Text = "Olá";
  // A reply id of spaces counts as none. The whole body is compared below, so a stray "context"
  // object would fail the test.
  t.ReplyID = "   ";
  auto r = p->SendText(ctx_, t);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Status, "sent");
  EXPECT_EQ(r->ID, "wamid.1");
  EXPECT_EQ(Corpo(graph_.Mensagens().back()), json::parse(R"({"messaging_product":"whatsapp",
    "to":"+55 (11) 98765-4321","type":"text","text":{"body":"Olá","preview_url":false}})"));
  EXPECT_EQ(graph_.pedidos().back().target, "/v22.0/1234/messages");
  EXPECT_EQ(graph_.pedidos().back().Header("Authorization"), std::string("Bearer ") + kToken);

  SendTemplateRequest m;
  m.Number = "5511987654321";
  m.Name = "pedido_pronto";
  m.Params = {"Ana", "42"};
  // A button's index is its position in this list. The empty first entry yields no component, yet
  // "abc" keeps index "1" instead of moving up to 0.
  m.ButtonParams = {"", "abc"};
  ASSERT_TRUE(p->SendTemplate(ctx_, m).ok());
  EXPECT_EQ(Corpo(graph_.Mensagens().back()), json::parse(R"({"messaging_product":"whatsapp",
    "to":"5511987654321","type":"template","template":{"name":"pedido_pronto",
    "language":{"code":"pt_BR"},"components":[
      {"type":"body","parameters":[{"type":"text","text":"Ana"},{"type":"text","text":"42"}]},
      {"type":"button","sub_type":"url","index":"1","parameters":[{"type":"text","text":"abc"}]}]}})"));
  // Without parameters the "components" key must be absent, not an empty list. The language given
  // here is trimmed, while the previous request left it unset and went out as pt_BR.
  SendTemplateRequest nu;
  nu.Number = "1";
  nu.Name = "oi";
  nu.Language = " en_US ";
  ASSERT_TRUE(p->SendTemplate(ctx_, nu).ok());
  const json sem = Corpo(graph_.Mensagens().back());
  EXPECT_FALSE(sem["template"].contains("components"));
  EXPECT_EQ(sem["template"]["language"]["code"], "en_US");

  ReactRequest reacao{"1", "wamid.x", "👍"};
  ASSERT_TRUE(p->ReactMessage(ctx_, reacao).ok());
  EXPECT_EQ(Corpo(graph_.Mensagens().back())["reaction"],
            json::parse(R"({"message_id":"wamid.x","emoji":"👍"})"));

  // "paused" succeeds without a request, which is why the log must not grow.
  const size_t antes = graph_.pedidos().size();
  EXPECT_TRUE(p->ChatPresence(ctx_, {"1", "paused", 0, ""}).ok());
  EXPECT_EQ(graph_.pedidos().size(), antes);
  // The typing indicator is attached to a received message, so an id of spaces leaves nothing to
  // attach it to and the answer is unsupported, with the cause put before the sentinel's text.
  auto digitando = p->ChatPresence(ctx_, {"1", "composing", 0, " "});
  EXPECT_TRUE(dv::Is(digitando, ErrUnsupported));
  EXPECT_EQ(digitando.message(), std::string("digitando sem mensagem recebida do contato: ") +
                                     std::string(ErrUnsupported.message()));
  // "recording" is sent as the same "text" typing indicator. The call also marks wamid.y as read,
  // because both go in one body.
  ASSERT_TRUE(p->ChatPresence(ctx_, {"1", "recording", 0, "wamid.y"}).ok());
  EXPECT_EQ(Corpo(graph_.Mensagens().back()), json::parse(R"({"messaging_product":"whatsapp",
    "status":"read","message_id":"wamid.y","typing_indicator":{"type":"text"}})"));

  ASSERT_TRUE(p->MarkRead(ctx_, {"", {"a", "b"}}).ok());
  // One text, two templates, one reaction, one typing indicator and two read marks make 7:
  // MarkRead sends a message for each id, and the two earlier presence calls sent none.
  EXPECT_EQ(graph_.Mensagens().size(), 7u);
  EXPECT_TRUE(dv::Is(p->Connect(ctx_, {}).status(), ErrUnsupported));

  // A refusal shows the first 500 bytes of Meta's answer.
  graph_.RecusaPara("99", 400, std::string(800, 'x'));
  // 800 bytes of answer are cut to 500 followed by "...", which keeps a long error page out of the
  // status message.
  t.Number = "99";
  auto recusa = p->SendText(ctx_, t);
  EXPECT_EQ(recusa.status().message(),
            "erro na API WhatsApp (status 400): " + std::string(500, 'x') + "...");

  // The provider enum stays set, so ProviderFor still succeeds. The missing phone number id is
  // reported by the operations instead, even by MarkRead with an empty request.
  pb::Integration sem_numero = conta_;
  sem_numero.mutable_provider_info()->clear_config_whatsapp();
  auto q = ProviderFor(FabricasDe(cliente_), &sem_numero);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ((*q)->SendText(ctx_, t).status().message(), kSemPhoneNumberId);
  EXPECT_EQ((*q)->MarkRead(ctx_, {}).message(), kSemPhoneNumberId);
}

TEST_F(GraphTest, MediaByLinkOrUpload) {
  auto p = Provedor();
  // Two tiny Opus packets. The lengths are given explicitly so that the strings do not depend on a
  // terminating zero byte.
  const std::string webm =
      WebmDeTeste({std::string("\xF8\xFF\xFE", 3), std::string("\xF8\x01", 2)});
  graph_.Arquivo("/gravacao.webm", "audio/webm", webm);
  graph_.Arquivo("/nota.ogg", "audio/ogg", "OggS...");

  // A link is passed on as a link unless its declared type is WebM audio; then it is downloaded,
  // converted and uploaded. Inline data and plain base64 are uploaded. "voice" is set for "ptt"
  // and for a converted recording, even one sent as "audio". The caption "legenda" does not appear
  // in the audio object, while document and image keep theirs. With no type given, the PNG
  // signature is enough to find image/png, and a missing name becomes "arquivo".
  struct Caso {
    const char* nome;
    SendMediaRequest r;
    const char* tipo;     // the message's type
    json midia;           // what the media object holds but its id
    const char* enviado;  // the uploaded part's type ("" for a link)
    const char* arquivo;  // the uploaded file's name
  } casos[] = {
      {"gravação do navegador por link",
       {{}, "ptt", graph_.Url("/gravacao.webm"), "", "", "", "audio/webm"},
       "audio",
       json{{"voice", true}},
       "audio/ogg",
       "arquivo"},
      {"a mesma sem webm no tipo vai por link",
       {{}, "audio", graph_.Url("/gravacao.webm"), "", "", "", ""},
       "audio",
       json{{"link", graph_.Url("/gravacao.webm")}},
       "",
       ""},
      {"ogg por link",
       {{}, "ptt", graph_.Url("/nota.ogg"), "", "", "", "audio/ogg"},
       "audio",
       json{{"link", graph_.Url("/nota.ogg")}, {"voice", true}},
       "",
       ""},
      {"ogg em base64",
       {{}, "ptt", absl::Base64Escape("OggS"), "legenda", "", "", "audio/ogg; codecs=opus"},
       "audio",
       json{{"voice", true}},
       "audio/ogg",
       "arquivo"},
      {"gravação inline",
       {{},
        "audio",
        "data:audio/webm;codecs=opus;base64," + absl::Base64Escape(webm),
        "",
        "",
        "",
        ""},
       "audio",
       json{{"voice", true}},
       "audio/ogg",
       "arquivo"},
      {"documento sem nome",
       {{},
        "document",
        "data:application/pdf;base64," + absl::Base64Escape("%PDF-1.4"),
        "Boleto",
        "",
        "",
        ""},
       "document",
       json{{"caption", "Boleto"}},
       "application/pdf",
       "arquivo"},
      {"imagem sem tipo",
       {{}, "image", absl::Base64Escape("\x89PNG\r\n\x1a\nresto"), "Foto", "", "", ""},
       "image",
       json{{"caption", "Foto"}},
       "image/png",
       "arquivo"},
  };
  for (auto& c : casos) {
    c.r.Number = "5511987654321";
    c.r.ReplyID = "wamid.antes";
    // Marks where this row's requests begin, so the search below cannot pick up an upload from an
    // earlier row.
    const size_t antes = graph_.pedidos().size();
    auto r = p->SendMedia(ctx_, c.r);
    ASSERT_TRUE(r.ok()) << c.nome << ": " << r.status();
    // A local copy of the log; `upload` points into it, so it has to live until the end of the
    // iteration.
    const auto pedidos = graph_.pedidos();
    // The message is the last request, because it refers to the upload by id and so has to follow
    // it.
    const json corpo = Corpo(pedidos.back().body);
    EXPECT_EQ(corpo["type"], c.tipo) << c.nome;
    EXPECT_EQ(corpo["context"]["message_id"], "wamid.antes") << c.nome;
    json midia = corpo[c.tipo];
    if (std::string(c.enviado).empty()) {
      EXPECT_FALSE(midia.contains("id")) << c.nome;
    } else {
      ASSERT_TRUE(midia.contains("id")) << c.nome << corpo;
      midia.erase("id");
      const testing::PedidoAoVendedor* upload = nullptr;
      // A converted link causes a download as well as an upload, so the upload is found by its
      // target and not by a fixed position.
      for (size_t i = antes; i < pedidos.size(); ++i) {
        if (absl::EndsWith(pedidos[i].target, "/media")) upload = &pedidos[i];
      }
      ASSERT_NE(upload, nullptr) << c.nome;
      auto partes = testing::PartesDoFormulario(upload->Header("Content-Type"), upload->body);
      ASSERT_EQ(partes.size(), 3u) << c.nome;
      EXPECT_EQ(partes[0].nome, "messaging_product");
      EXPECT_EQ(partes[0].dados, "whatsapp");
      EXPECT_EQ(partes[1].nome, "type");
      EXPECT_EQ(partes[1].dados, c.enviado) << c.nome;
      EXPECT_EQ(partes[2].nome, "file");
      EXPECT_EQ(partes[2].arquivo, c.arquivo) << c.nome;
      EXPECT_EQ(partes[2].tipo, c.enviado) << c.nome;
      // The row with "codecs=opus" uploads the four bytes "OggS" just as they were given, which is
      // not a readable stream. The other audio/ogg uploads are conversions and must parse.
      if (std::string(c.enviado) == "audio/ogg" && c.r.Mimetype != "audio/ogg; codecs=opus") {
        auto ogg = LeOgg(partes[2].dados);
        ASSERT_TRUE(ogg.has_value()) << c.nome;
        // One page for the Opus header, one for the tags and one for the audio, since both small
        // packets fit on a single page.
        EXPECT_EQ(ogg->size(), 3u) << c.nome;
      }
    }
    EXPECT_EQ(midia, c.midia) << c.nome << ": " << corpo;
  }
  // An unknown type is refused as unsupported, and the quotation mark in it must come out escaped
  // in the message.
  SendMediaRequest estranho;
  estranho.Type = "gif\"";
  estranho.File = "x";
  auto recusa = p->SendMedia(ctx_, estranho);
  EXPECT_TRUE(dv::Is(recusa.status(), ErrUnsupported));
  EXPECT_EQ(recusa.status().message(), std::string("tipo de mídia \"gif\\\"\" na API oficial: ") +
                                           std::string(ErrUnsupported.message()));
}

TEST_F(GraphTest, DownloadOfReceivedMedia) {
  // Downloading takes two steps: a GET on the media id yields a URL and perhaps a type, and a
  // second GET on that URL yields the bytes, returned as base64.
  auto p = Provedor();
  DownloadMessageRequest r;
  r.ID = " ";
  EXPECT_EQ(p->DownloadMessage(ctx_, r).status().message(), "id da mídia é obrigatório");
  // The stand-in answers GET {base}/{id} with the id only: no url.
  r.ID = "m1";
  EXPECT_EQ(p->DownloadMessage(ctx_, r).status().message(), "mídia m1 sem URL de download");
  graph_.Responde("GET", "/v22.0/m2", 200,
                  json{{"url", graph_.Url("/bytes/m2")}, {"mime_type", "image/jpeg"}}.dump());
  graph_.Arquivo("/bytes/m2", "image/jpeg", "JPEG!");
  // The id is trimmed before it becomes part of the path, otherwise the answer prepared for
  // /v22.0/m2 would not be found.
  r.ID = " m2 ";
  auto baixada = p->DownloadMessage(ctx_, r);
  ASSERT_TRUE(baixada.ok()) << baixada.status();
  EXPECT_EQ(baixada->Base64, absl::Base64Escape("JPEG!"));
  EXPECT_EQ(baixada->Mimetype, "image/jpeg");
  // The last request is the one for the bytes, so the account's token has to accompany the second
  // step too.
  EXPECT_EQ(graph_.pedidos().back().Header("Authorization"), std::string("Bearer ") + kToken);
  // The lookup succeeds but no file was set at /sumiu, so the 404 comes from the second step and
  // is reported as a download error with its status.
  graph_.Responde("GET", "/v22.0/m3", 200, json{{"url", graph_.Url("/sumiu")}}.dump());
  r.ID = "m3";
  EXPECT_TRUE(absl::StartsWith(p->DownloadMessage(ctx_, r).status().message(),
                               "erro ao baixar mídia do WhatsApp (status 404): "));
}

// ---- the guard -------------------------------------------------------------------

TEST(Guard, InternalAddressesRefusedBeforeAnyConnection) {
  // A real listener whose port goes into every address below. A client that connected first and
  // checked afterwards would raise its count.
  testing::CountingListener ouvinte;
  ASSERT_TRUE(ouvinte.listening());
  // The company's api_base_url and a media link naming internal hosts.
  struct Caso {
    const char* endereco;
    std::vector<std::string> resolve;
  } casos[] = {
      {"10.0.0.7", {std::string("\x0a\x00\x00\x07", 4)}},
      {"169.254.169.254", {std::string("\xa9\xfe\xa9\xfe", 4)}},
      {"0.1.2.3", {std::string("\x00\x01\x02\x03", 4)}},
      {"interno.exemplo",
       {std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x7f\x00\x00\x01", 16)}},
      {"127.0.0.1", {std::string("\x7f\x00\x00\x01", 4)}},
  };
  for (const auto& c : casos) {
    // Unlike Cliente(), this passes no address rule of its own, so the client's default applies
    // and loopback is refused as well. The resolver ignores the name and returns the row's
    // address, which keeps real DNS out of the test.
    auto cliente = requests::NewExternalClient(
        absl::Seconds(5),
        [&c](const std::string&) -> absl::StatusOr<std::vector<std::string>> { return c.resolve; },
        nullptr);
    const std::string base = absl::StrCat("http://", c.endereco, ":", ouvinte.port(), "/v22.0");
    // The same address enters by both routes: as the account's API base for SendText and as a
    // media link for LoadMedia.
    pb::Integration conta = Conta(base);
    auto p = ProviderFor(FabricasDe(cliente), &conta);
    ASSERT_TRUE(p.ok());
    SendTextRequest t;
    t.Number = "1";
    auto r = (*p)->SendText(Context(), t);
    EXPECT_TRUE(dv::Is(r.status(), requests::ErrInternalNetwork)) << c.endereco << r.status();
    auto m = LoadMedia(Context(), *cliente, base + "/x.ogg", "");
    // The sentinel is still recognised although LoadMedia puts its own prefix in front of the
    // message, so callers should test with dv::Is and not compare texts.
    EXPECT_TRUE(dv::Is(m.status(), requests::ErrInternalNetwork)) << c.endereco << m.status();
    EXPECT_TRUE(absl::StartsWith(m.status().message(), "erro ao baixar mídia: ")) << m.status();
  }
  EXPECT_EQ(ouvinte.accepted(), 0);
}

// ---- media ------------------------------------------------------------------------

TEST(MediaType, Table) {
  // Case is ignored but spaces are not trimmed, so " video/mp4" falls to "document". A parameter
  // is accepted in the Opus row, while "image/png; x=1" is not taken as an image. Whatever is not
  // recognised becomes a document, including an empty type.
  struct Caso {
    const char *tipo, *tipo_whatsapp;
  } casos[] = {
      {"IMAGE/PNG", "image"},         {"image/jpg", "image"},
      {"image/gif", "document"},      {"image/webp", "document"},
      {"image/png; x=1", "document"}, {"audio/ogg; codecs=opus", "audio"},
      {"audio/x-m4a", "document"},    {"AUDIO/M4A", "document"},
      {"video/mp4", "video"},         {" video/mp4", "document"},
      {"text/plain", "document"},     {"", "document"},
  };
  for (const auto& c : casos) EXPECT_EQ(MediaType(c.tipo), c.tipo_whatsapp) << c.tipo;
}

TEST(LoadMedia, SourcesAndTheirFailures) {
  GraphDoWhatsApp graph(kToken);
  graph.Arquivo("/foto.png", "image/png; charset=binary", "PNG!");
  auto cliente = Cliente();
  const Context ctx;
  // A type given by the caller wins over the one from the server or the data URL. The scheme is
  // matched in any case, hence the rebuilt "HTTP" address. Spaces around base64 and a line break
  // inside it are ignored: "c29t" and "cGxh" decode to "som" and "pla". Plain base64 brings no
  // type, so that stays empty.
  struct Caso {
    std::string fonte, tipo;
    // A non-empty erro means the row has to fail, and then the two fields before it are not looked
    // at.
    std::string dados, tipo_lido, erro;
  } casos[] = {
      {"HTTP" + graph.Url("/foto.png").substr(4), "", "PNG!", "image/png; charset=binary", ""},
      {graph.Url("/foto.png"), "image/x", "PNG!", "image/x", ""},
      {"data:audio/ogg;base64," + absl::Base64Escape("som"), "", "som", "audio/ogg", ""},
      {"data:audio/ogg;base64," + absl::Base64Escape("som"), "audio/mpeg", "som", "audio/mpeg", ""},
      {"  " + absl::Base64Escape("texto") + "  ", "", "texto", "", ""},
      {"c29t\ncGxh", "", "sompla", "", ""},
      {"   ", "", "", "", kMidiaNaoInformada},
      {"abc", "", "", "", "mídia em base64 inválida: "},
      {graph.Url("/sumiu"), "", "", "", "erro ao baixar mídia: status 404"},
  };
  for (const auto& c : casos) {
    auto m = LoadMedia(ctx, *cliente, c.fonte, c.tipo);
    if (!c.erro.empty()) {
      // Compared as a prefix because the base64 refusal goes on with further detail after the
      // colon.
      EXPECT_TRUE(absl::StartsWith(m.status().message(), c.erro)) << c.fonte << m.status();
      continue;
    }
    ASSERT_TRUE(m.ok()) << c.fonte << m.status();
    EXPECT_EQ(m->dados, c.dados) << c.fonte;
    EXPECT_EQ(m->tipo, c.tipo_lido) << c.fonte;
  }
}

// The stand-in's answer of any status for LoadMedia.
TEST(LoadMedia, OnlyStatus200) {
  testing::VendedorIa servidor([](const testing::PedidoAoVendedor&) {
    testing::RespostaDoVendedor r;
    // 204 is in the success range and is still a failure here, so a check for any 2xx status would
    // not pass.
    r.status = 204;
    return r;
  });
  auto m = LoadMedia(Context(), *Cliente(), servidor.Url("/x"), "");
  EXPECT_EQ(m.status().message(), "erro ao baixar mídia: status 204");
}

// ---- WebM to Ogg ----------------------------------------------------------------

// 20 ms CELT frames (configuration 31, code 0): 960 samples each.
std::string Quadro(size_t n, char marca = 'a') {
  // n must be at least 1, since the first byte is overwritten next.
  std::string p(n, marca);
  // 0xF8 is 11111 0 00 in binary: configuration 31, mono, one frame. At 48 kHz, 20 ms is 960
  // samples, the unit of the granule positions expected below.
  p[0] = static_cast<char>(0xF8);
  return p;
}

TEST(WebmToOgg, PagesLacingAndGranules) {
  // A page holds at most 255 lacing values, and a 100-byte packet uses one, so 300 packets split
  // into 255 and 45. A granule position is the running total of samples at the end of the page:
  // 255 * 960 = 244800, then 300 * 960 = 288000. In the first row, 50 * 960 = 48000, one second.
  struct Caso {
    const char* nome;
    std::vector<std::string> pacotes;
    std::vector<size_t> por_pagina;  // audio packets per page
    std::vector<uint64_t> granulos;  // of the audio pages
  } casos[] = {
      {"cabe numa página", std::vector<std::string>(50, Quadro(60)), {50}, {48000}},
      {"300 de 100 bytes",
       std::vector<std::string>(300, Quadro(100)),
       {255, 45},
       {255 * 960, 300 * 960}},
      {"pacote de 255 bytes", {Quadro(255), Quadro(10)}, {2}, {1920}},
  };
  for (const auto& c : casos) {
    auto ogg = WebmToOgg(WebmDeTeste(c.pacotes));
    ASSERT_TRUE(ogg.ok()) << c.nome << ogg.status();
    auto paginas = LeOgg(*ogg);
    ASSERT_TRUE(paginas.has_value()) << c.nome;
    // The two extra pages are the Opus header and the tags, which is why the audio checks below
    // index with i - 2.
    ASSERT_EQ(paginas->size(), 2 + c.por_pagina.size()) << c.nome;
    std::vector<std::string> lidos;
    for (size_t i = 0; i < paginas->size(); ++i) {
      const auto& p = (*paginas)[i];
      EXPECT_TRUE(p.crc_confere) << c.nome << " página " << i;
      EXPECT_EQ(p.serie, 1u);
      // Page numbers start at 0 and count the header pages too, with no gap before the audio.
      EXPECT_EQ(p.sequencia, i);
      EXPECT_LE(p.lacos.size(), 255u);
      // Ogg page flags: 0x02 opens the stream and 0x04 closes it. Pages in between carry 0, which
      // also means that no page starts with the rest of a packet begun on the one before.
      const unsigned char tipo = i == 0 ? 0x02 : (i + 1 == paginas->size() ? 0x04 : 0);
      EXPECT_EQ(p.tipo, tipo) << c.nome << " página " << i;
      if (i >= 2) {
        EXPECT_EQ(p.pacotes.size(), c.por_pagina[i - 2]) << c.nome;
        EXPECT_EQ(p.granulo, c.granulos[i - 2]) << c.nome;
        lidos.insert(lidos.end(), p.pacotes.begin(), p.pacotes.end());
      }
    }
    EXPECT_EQ((*paginas)[0].pacotes, (std::vector<std::string>{testing::OpusHead()}));
    // The smallest valid tags packet: eight letters, a 4-byte vendor length of zero and a 4-byte
    // comment count of zero, 16 bytes in all. The length is explicit because the literal contains
    // zero bytes.
    EXPECT_EQ((*paginas)[1].pacotes,
              (std::vector<std::string>{std::string("OpusTags\0\0\0\0\0\0\0\0", 16)}));
    EXPECT_EQ((*paginas)[0].granulo, 0u);
    // Every packet, in the recording's order (the stand-in's clusters
    // interleave them).
    std::vector<std::string> esperados;
    // Even positions come first and odd ones after, so four packets are expected as 0, 2, 1, 3.
    // The converter must keep the order of the blocks in the file.
    for (size_t i = 0; i < c.pacotes.size(); i += 2) esperados.push_back(c.pacotes[i]);
    for (size_t i = 1; i < c.pacotes.size(); i += 2) esperados.push_back(c.pacotes[i]);
    EXPECT_EQ(lidos, esperados) << c.nome;
  }
  // A 255-byte packet takes two lacing values, 255 and 0.
  auto ogg = WebmToOgg(WebmDeTeste({Quadro(255)}));
  ASSERT_TRUE(ogg.ok());
  // A lacing value of 255 says that the packet continues, so a packet of exactly 255 bytes needs
  // the closing 0; without it a reader would run it into whatever follows.
  EXPECT_EQ(LeOgg(*ogg)->back().lacos, (std::vector<int>{255, 0}));
}

TEST(WebmToOgg, Refusals) {
  const std::string bom = WebmDeTeste({Quadro(20), Quadro(30)});
  // The last packet is 30 bytes long and ends the file, so its block's flags byte is at size - 31.
  // In 0x82 the lacing bits, mask 0x06, are not zero, which announces several frames in one block.
  std::string com_lacing = bom;
  // The last block's flags byte: lacing bits set.
  com_lacing[com_lacing.size() - 30 - 1] = static_cast<char>(0x82);
  // The codec is checked first, so empty input is reported as codec "" and not as a missing
  // header. "OpusHea" is one letter short and "OpusTagsXXXX" has the wrong signature. The two
  // invalid rows break the element id itself: 0x00 has no length marker, and 0x1A announces four
  // bytes where just two exist.
  struct Caso {
    const char* nome;
    std::string webm;
    const char* erro;
  } casos[] = {
      {"vorbis", WebmDeTeste({Quadro(20)}, "A_VORBIS"),
       "áudio WebM em \"A_VORBIS\": só Opus pode virar mensagem de voz"},
      {"sem codec", "", "áudio WebM em \"\": só Opus pode virar mensagem de voz"},
      {"sem OpusHead", WebmDeTeste({Quadro(20)}, "A_OPUS", "OpusHea"),
       "áudio WebM sem o cabeçalho Opus"},
      {"cabeçalho errado", WebmDeTeste({Quadro(20)}, "A_OPUS", "OpusTagsXXXX"),
       "áudio WebM sem o cabeçalho Opus"},
      {"sem som", WebmDeTeste({}), "áudio WebM sem som gravado"},
      {"primeiro byte zero", std::string("\x00\x81", 2), "áudio WebM inválido"},
      {"id cortado", std::string("\x1A\x45", 2), "áudio WebM inválido"},
      {"quadros agrupados", com_lacing, "áudio WebM com quadros agrupados no mesmo bloco"},
  };
  for (const auto& c : casos) {
    auto r = WebmToOgg(c.webm);
    EXPECT_EQ(r.status().message(), c.erro) << c.nome;
  }
  // A recording cut in its last block keeps the packets before it.
  const std::string cortado = bom.substr(0, bom.size() - 10);
  auto ogg = WebmToOgg(cortado);
  ASSERT_TRUE(ogg.ok()) << ogg.status();
  // What remains is the 20-byte packet. The last block lost 10 of its 30 bytes and is dropped
  // whole, not passed on shortened.
  EXPECT_EQ(LeOgg(*ogg)->back().pacotes.size(), 1u);
}

TEST(OpusSamples, FromTheTocByte) {
  // The top five bits of the first byte give the mode and frame length, the low two the frame
  // code. 0x79 is configuration 15 with code 1: two frames of 960, so 1920. Code 3 takes the count
  // from the low six bits of the second byte: 0xC3 & 0x3F = 3, so 2880. If that byte is missing,
  // one frame is assumed, and an empty packet counts as 0.
  struct Caso {
    std::string pacote;
    int64_t amostras;
  } casos[] = {
      {"", 0},
      {std::string(1, static_cast<char>(0x00)), 480},   // SILK 10 ms
      {std::string(1, static_cast<char>(0x18)), 2880},  // SILK 60 ms
      {std::string(1, static_cast<char>(0x60)), 480},   // hybrid 10 ms
      {std::string(1, static_cast<char>(0x79)), 1920},  // hybrid 20 ms, two frames
      {std::string(1, static_cast<char>(0x80)), 120},   // CELT 2.5 ms
      {std::string(1, static_cast<char>(0xFA)), 1920},  // CELT 20 ms, code 2
      {std::string("\xFB\x05", 2), 4800},               // code 3: five frames
      {std::string("\xFB\xC3", 2), 2880},               // six low bits only
      {std::string(1, static_cast<char>(0xFB)), 960},   // code 3 without its byte
  };
  for (const auto& c : casos) EXPECT_EQ(OpusSamples(c.pacote), c.amostras);
  // A fixed value for four bytes, so a change in the checksum shows here on its own, apart from
  // the page layout.
  EXPECT_EQ(OggCrc("OggS"), 0x5FB0A94Fu);
}

// ---- the inbound store ------------------------------------------------------------

class InboundTest : public ::testing::Test {
 protected:
  // Declared first because store_ opens its database and entradas_ writes through store_; they are
  // destroyed in the reverse order, the database last.
  dao::testing::BancoTemporario banco_{"entradas"};
  std::shared_ptr<dao::Crud> store_ = dao::sqlitejson::NewSQLDataBase(
      banco_.db(), "whatsapp_inbound", ::apps::whatsapp::Inbound::default_instance());
  InboundStore entradas_{store_, models::TokenInterno("interno")};
  // A fixed instant instead of the real clock, so the hours subtracted in the tests give the same
  // times on every run.
  const absl::Time agora_ = absl::FromUnixSeconds(1760000000);
  // Names the same organisation as the events' TenantID; the tests read the store back under this
  // context.
  const Context ctx_ = Context().WithValue<std::string>("org", "orgA");

  // Hands an event to Handle as JSON, the form a bus message carries, and requires both an ok
  // result and an acknowledgement. That holds for events that are not kept as well, so own
  // messages and other kinds are acknowledged too.
  void Evento(const std::string& fone, absl::Time t, bool meu = false,
              const std::string& tipo = "message") {
    InboundEvent e;
    e.TenantID = "orgA";
    e.IntegrationID = "c1";
    e.Provider = "whatsapp";
    e.Kind = tipo;
    e.Phone = fone;
    e.Name = "Ana";
    e.FromMe = meu;
    e.Timestamp = t;
    eventbus::Message m;
    m.Data = ToJson(e).dump();
    bool reconhecida = false;
    // Records the acknowledgement in a local that is checked as soon as Handle returns, so it has
    // to happen within the call.
    m.ack = [&] { reconhecida = true; };
    EXPECT_TRUE(entradas_.Handle(ctx_, m).ok());
    EXPECT_TRUE(reconhecida);
  }
  // A failed listing counts as 0, so a test that expects one record fails instead of passing by
  // accident.
  size_t Registros() {
    auto r = store_->List(ctx_, ::Filter());
    return r.ok() ? r->size() : 0;
  }
};

TEST_F(InboundTest, TheWindowMovesOnlyForward) {
  // A contact with no record yields the sentinel time, not an error.
  EXPECT_EQ(entradas_.LastInboundAt(ctx_, "c1", "5511987654321"), kNuncaEscreveu);
  // Written with punctuation and read back with digits alone: both forms have to lead to the same
  // record.
  Evento("+55 (11) 98765-4321", agora_ - absl::Hours(30));
  EXPECT_EQ(entradas_.LastInboundAt(ctx_, "c1", "5511987654321"), agora_ - absl::Hours(30));
  // A newer message moves it (the record is updated, not inserted again).
  Evento("5511987654321", agora_ - absl::Hours(2));
  EXPECT_EQ(entradas_.LastInboundAt(ctx_, "c1", "5511987654321"), agora_ - absl::Hours(2));
  // An older or equal one does not.
  Evento("5511987654321", agora_ - absl::Hours(5));
  // The equal case: the same time again must neither fail nor change anything.
  Evento("5511987654321", agora_ - absl::Hours(2));
  EXPECT_EQ(entradas_.LastInboundAt(ctx_, "c1", "5511987654321"), agora_ - absl::Hours(2));
  EXPECT_EQ(Registros(), 1u);
  // The record's key is the integration id, a colon and the phone in digits, which is how repeated
  // events reach one row.
  auto lido = store_->Get(ctx_, "c1:5511987654321");
  ASSERT_TRUE(lido.ok() && *lido != nullptr) << lido.status();
  // The store returns its records by a base type. The cast holds because store_ was created with
  // Inbound's default instance.
  const auto& i = static_cast<const ::apps::whatsapp::Inbound&>(**lido);
  EXPECT_EQ(i.contact_phone(), "5511987654321");
  EXPECT_EQ(i.contact_name(), "Ana");
  EXPECT_EQ(i.direction(), "inbound");
  EXPECT_EQ(i.provider(), "whatsapp");
}

TEST_F(InboundTest, NinthDigitFormsAndWhatIsNotKept) {
  Evento("551187654321", agora_ - absl::Hours(1));  // written without the ninth digit
  // Asked with and without the ninth digit and with punctuation. The record was written from the
  // 12-digit form 551187654321, and the 13-digit form 5511987654321 has to find it.
  for (const char* pergunta : {"5511987654321", "+55 11 98765-4321", "551187654321"}) {
    EXPECT_EQ(entradas_.LastInboundAt(ctx_, "c1", pergunta), agora_ - absl::Hours(1)) << pergunta;
  }
  // The window belongs to one integration, so c2 sees nothing of c1. A blank integration or a
  // phone without digits also gives the sentinel.
  EXPECT_EQ(entradas_.LastInboundAt(ctx_, "c2", "5511987654321"), kNuncaEscreveu);
  EXPECT_EQ(entradas_.LastInboundAt(ctx_, "", "5511987654321"), kNuncaEscreveu);
  EXPECT_EQ(entradas_.LastInboundAt(ctx_, "c1", "sem dígitos"), kNuncaEscreveu);
  // Own messages, other kinds, no tenant, no phone: nothing kept.
  Evento("5511900000001", agora_, true);
  // The discarded events use phones of their own, so one kept by mistake would add a row and show
  // in the count at the end.
  Evento("5511900000002", agora_, false, "status");
  Evento("(sem número)", agora_);
  // Built by hand because Evento fills in a tenant and insists on an acknowledgement. Here Handle
  // returns ok and the message must stay unacknowledged, unlike the discarded events above.
  eventbus::Message sem_tenant;
  sem_tenant.Data = R"({"kind":"message","integrationId":"c1","phone":"5511900000003",)"
                    R"("timestamp":"2025-01-01T00:00:00Z"})";
  bool reconhecida = false;
  sem_tenant.ack = [&] { reconhecida = true; };
  EXPECT_TRUE(entradas_.Handle(ctx_, sem_tenant).ok());
  EXPECT_FALSE(reconhecida);
  // Text that is not JSON is also answered with ok, so one broken message does not surface as a
  // handler error.
  eventbus::Message quebrado;
  quebrado.Data = "{";
  EXPECT_TRUE(entradas_.Handle(ctx_, quebrado).ok());
  // The single row is the one from the first event of the test.
  EXPECT_EQ(Registros(), 1u);
}

TEST_F(InboundTest, ThroughTheBus) {
  auto bus = eventbus::NewLocalService();
  // The subscription has to exist before the publish below, so that the event has a handler to go
  // to.
  ASSERT_TRUE(entradas_.Subscribe(*bus).ok());
  InboundEvent e;
  e.TenantID = "orgA";
  e.IntegrationID = "c1";
  e.Kind = "message";
  e.Phone = "5511987654321";
  e.Timestamp = agora_;
  bus->Publish(ctx_, kTopicoDeEntrada, eventbus::Payload::Json(ToJson(e)));
  // Waits until the bus has finished delivering; reading the store before that could miss the
  // record.
  bus->WaitIdle();
  EXPECT_EQ(entradas_.LastInboundAt(ctx_, "c1", "5511987654321"), agora_);
}

}  // namespace
}  // namespace dv::waprov
