// The cloud's AI on the test host over PostgreSQL, the vendors played by a
// stand-in on loopback: the company test of a text function through a
// company's own integration of each vendor and through the platform's AI
// with its fallback, the refusals of each road, a deadline in the middle of
// a stalled stream, the function models, and the integrations catalogue.
#include <set>

#include "tests/e2e/cloudhost_host.h"
#include "tests/support/vendedor_ia.h"

namespace dv::testing::cloudhost_e2e {
namespace {

constexpr char kShared[] = "plataforma";

class CloudhostIaTest : public CloudhostNuvemTest {
 protected:
  // Passing false leaves out only the shared organisation and keeps the vendor addresses, so
  // SemSharedTenant differs from the other tests in that one setting.
  std::map<std::string, std::string> Ambiente(bool com_shared = true) {
    std::map<std::string, std::string> env = {{"REQUESTS_PERMITE_LOOPBACK", "true"},
                                              {"APPS_AI_OPENAI_API_URL", vendedor_.Url()},
                                              {"APPS_AI_MOONSHOT_API_URL", vendedor_.Url()},
                                              {"APPS_AI_ANTHROPIC_API_URL", vendedor_.Url()},
                                              {"APPS_AI_GEMINI_API_URL", vendedor_.Url()}};
    // This must be the organisation Funcao writes to, or the host would look for the functions in
    // another place.
    if (com_shared) env["APPS_APP_SHARED_TENANT_ID"] = kShared;
    return env;
  }
  // An integration of the organisation; its id.
  std::string Integracao(const std::string& org, json i) {
    // Defaults are filled in only where the key is absent, so a test can store a disconnected
    // integration by giving its own values. The parameter is a copy, and the caller's JSON stays
    // as it was.
    if (!i.contains("status")) i["status"] = "INTEGRATION_STATUS_CONNECTED";
    if (!i.contains("activationStatus"))
      i["activationStatus"] = "INTEGRATION_ACTIVATION_STATUS_ACTIVE";
    // ASSERT needs a function that returns void, so a refusal here is recorded with its body and
    // the method goes on to read the id.
    Reply r = host_->Como(org, "POST", "/api/integrations", json{{"integration", i}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["integration"].value("id", "");
  }
  // The ASSERT inside returns from this method only. The calling test carries on after a refused
  // function, with the failure already recorded.
  void Funcao(json g) {
    // A function stored as "f.reserva" without a name of its own gets "Função f.reserva".
    if (!g.contains("displayName")) g["displayName"] = "Função " + g.value("functionId", "");
    Reply r = host_->Como(kShared, "POST", "/api/ai/gateway", json{{"aiGateway", g}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Sends the same user headers as Como, with room for more, which the deadline test uses for its
  // timeout. The status is left unchecked because refusals are read through this method too.
  Reply Teste(const std::string& org, json corpo, std::vector<std::string> extra = {}) {
    std::vector<std::string> h = {"X-Test-User: u1 Ana Lima", "X-Test-Org: " + org,
                                  "X-Test-Perms: admin"};
    h.insert(h.end(), extra.begin(), extra.end());
    return host_->Chama("POST", "/api/ai/gateway/test", corpo, h);
  }
  // An empty integracao asks for the platform's AI, and an id asks for that company integration.
  // The spaces around the prompt are deliberate: the vendor bodies are compared with "diga olá",
  // so the host has to trim it.
  static json Pedido(const std::string& integracao, const std::string& modelo,
                     const std::string& funcao = "ai.text.generate") {
    return json{{"integrationId", integracao},
                {"model", modelo},
                {"prompt", " diga olá "},
                {"functionId", funcao}};
  }
  std::vector<PedidoAoVendedor> ChatsVistos() {
    std::vector<PedidoAoVendedor> out;
    for (auto& p : vendedor_.pedidos()) {
      if (p.method == "POST") out.push_back(std::move(p));
    }
    return out;
  }

  // Answers as VendedorIa::Padrao does in the tests that set no handler. A test that needs a
  // failure or a stall installs a handler and passes the other requests on to Padrao.
  VendedorIa vendedor_;
};

// A company's own integration of each vendor: the streamed text, the tokens
// and the model; each vendor receives the request the protocol asks, with
// the integration's credential.
TEST_F(CloudhostIaTest, IntegracaoDaEmpresaDeCadaVendor) {
  host_ = Inicia("ia-vendors.log", {}, Ambiente());
  // The function has to exist and be of type text even when the call brings its own integration.
  // "nenhuma" is the id of no stored integration, so an answer can't have come from the function's
  // primary.
  Funcao({{"functionId", "ai.text.generate"},
          {"primaryModel", "gpt-4.1"},
          {"functionType", "text"},
          {"integrationId", "nenhuma"}});
  // Both credentials are filled in on purpose: the vendor must receive "Bearer sk-cliente", which
  // shows that clientId wins over secretId. The base address already ends in /v1, and the host
  // adds only /chat/completions.
  const std::string openai =
      Integracao("orgA", {{"name", "OpenAI da empresa"},
                          {"service", "openai"},
                          {"clientId", "sk-cliente"},
                          {"secretId", "sk-segredo"},
                          {"connectionFieldValues", {{"base_url", vendedor_.Url("/v1")}}}});
  // With secretId alone, that value becomes the key. The base address ends in a slash and the
  // expected target is "/v1/messages", so the join must not double the slash.
  const std::string anthropic =
      Integracao("orgA", {{"name", "Claude da empresa"},
                          {"service", "anthropic"},
                          {"secretId", "sk-ant"},
                          {"connectionFieldValues", {{"base_url", vendedor_.Url("/")}}}});
  const std::string gemini =
      Integracao("orgA", {{"name", "Gemini da empresa"},
                          {"service", "gemini"},
                          {"clientId", "g-chave"},
                          {"connectionFieldValues", {{"base_url", vendedor_.Url()}}}});
  // The first five fields are the call and the reply it must give. The rest is what the vendor
  // must have received: target, credential header and whole body.
  struct Caso {
    std::string id, modelo, texto;
    int entrada, saida;
    std::string caminho, cabecalho, credencial;
    json corpo;
  };
  // The bodies are complete, so a field the host adds or drops fails the case; max_tokens and
  // output_config, for example, come from the host and not from the request. Gemini's body names
  // neither model nor streaming because both are in its target.
  const std::vector<Caso> casos = {
      {openai, "gpt-4.1-mini", "Olá do openai", 12, 5, "/v1/chat/completions", "Authorization",
       "Bearer sk-cliente",
       json{{"model", "gpt-4.1-mini"},
            {"messages", json::array({{{"role", "user"}, {"content", "diga olá"}}})},
            {"stream", true},
            {"stream_options", {{"include_usage", true}}}}},
      {anthropic, "claude-sonnet-5-5", "Olá do anthropic", 150, 7, "/v1/messages", "x-api-key",
       "sk-ant",
       json{{"model", "claude-sonnet-5-5"},
            {"max_tokens", 16000},
            {"messages",
             json::array(
                 {{{"role", "user"},
                   {"content", json::array({{{"type", "text"},
                                             {"text", "diga olá"},
                                             {"cache_control", {{"type", "ephemeral"}}}}})}}})},
            {"stream", true},
            {"output_config", {{"effort", "medium"}}}}},
      {gemini, "gemini-2.5-pro", "Olá do gemini", 9, 4,
       "/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse", "x-goog-api-key", "g-chave",
       json{{"contents",
             json::array({{{"role", "user"}, {"parts", json::array({{{"text", "diga olá"}}})}}})}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caminho);
    // The model goes out with spaces around it and is expected back without them, both in the
    // reply and at the vendor: " gpt-4.1-mini " becomes "gpt-4.1-mini".
    Reply r = Teste("orgA", Pedido(c.id, " " + c.modelo + " "));
    ASSERT_EQ(r.status, 200) << r.body;
    json b = Corpo(r);
    EXPECT_EQ(b["content"], c.texto);
    EXPECT_EQ(b["inputTokens"], c.entrada);
    EXPECT_EQ(b["outputTokens"], c.saida);
    EXPECT_EQ(b["model"], c.modelo);
    EXPECT_EQ(b.value("provider", ""), "");  // the test names no provider
    auto visto = ChatsVistos().back();
    EXPECT_EQ(visto.target, c.caminho);
    EXPECT_EQ(visto.Header(c.cabecalho), c.credencial);
    // Of the three cases only Anthropic's carries its key in x-api-key, so this header picks out
    // the one that also needs a protocol version.
    if (c.cabecalho == "x-api-key") EXPECT_EQ(visto.Header("anthropic-version"), "2023-06-01");
    // Compared as parsed JSON, so the order of the keys in the body doesn't matter.
    EXPECT_EQ(json::parse(visto.body), c.corpo);
  }
  // The function models of a company integration: its listing, the model
  // a call without one takes marked.
  Reply m = host_->Como(
      "orgA", "GET",
      "/api/ai/gateway/function-models?functionId=ai.text.generate&integrationId=" + openai);
  ASSERT_EQ(m.status, 200) << m.body;
  EXPECT_EQ(Corpo(m)["models"].size(), 2u);
  // No key ever reaches the log.
  EXPECT_EQ(host_->processo().Output().find("sk-cliente"), std::string::npos);
}

// The test's four refusals and the company road's texts.
TEST_F(CloudhostIaTest, RecusasDoTesteEDaIntegracaoDaEmpresa) {
  host_ = Inicia("ia-recusas.log", {}, Ambiente());
  Funcao({{"functionId", "ai.text.generate"},
          {"primaryModel", "gpt-4.1"},
          {"functionType", "text"},
          {"integrationId", "nenhuma"}});
  // It has to be stored for its case to reach the refusal about the type; an unknown id would stop
  // earlier, with the text saying that the function does not exist.
  Funcao({{"functionId", "ai.image.make"},
          {"primaryModel", "gpt-image-1"},
          {"functionType", "image"},
          {"integrationId", "nenhuma"}});
  // Connected, active and with a credential, so the only thing left to refuse is that its service
  // is not an AI.
  const std::string mcp = Integracao(
      "orgA", {{"name", "Servidor de ferramentas"}, {"service", "mcp"}, {"clientId", "t"}});
  // Both state fields are given, so Integracao leaves them alone. The credential is present, which
  // leaves the state as the reason for the refusal.
  const std::string desligada =
      Integracao("orgA", {{"name", "OpenAI desligada"},
                          {"service", "openai"},
                          {"clientId", "k"},
                          {"status", 2},
                          {"activationStatus", "INTEGRATION_ACTIVATION_STATUS_UNSPECIFIED"}});
  // Gets a different text from the "mcp" integration: this service is refused for not generating
  // text, not for being something other than AI.
  const std::string leonardo =
      Integracao("orgA", {{"name", "Imagens"},
                          {"service", "leonardo"},
                          {"clientId", "k"},
                          {"connectionFieldValues", {{"model", "phoenix"}}}});
  // The handler below recognises this integration by its key, so the two strings must stay equal.
  const std::string recusada =
      Integracao("orgA", {{"name", "OpenAI sem saldo"},
                          {"service", "openai"},
                          {"clientId", "sem-saldo"},
                          {"connectionFieldValues", {{"base_url", vendedor_.Url("/v1")}}}});
  // Has neither clientId nor secretId. The user gets only the general text with code 13, and the
  // cause, with this id, goes to the log.
  const std::string sem_chave =
      Integracao("orgA", {{"name", "OpenAI sem chave"}, {"service", "openai"}});
  vendedor_.handler([](const PedidoAoVendedor& p) {
    if (p.Header("Authorization") == "Bearer sem-saldo") {
      RespostaDoVendedor r;
      r.status = 429;
      r.content_type = "application/json";
      // The vendor's own message must not show through: the matching case compares the whole text,
      // which is the host's and names the service and the model.
      r.pedacos = {R"({"error":{"message":"sem saldo"}})"};
      return r;
    }
    return VendedorIa::Padrao(p);
  });
  // The request is plain JSON, not the arguments of Pedido, so that a case can leave a field out
  // altogether.
  struct Caso {
    json pedido;
    int codigo;
    std::string texto;
  };
  // The first case has both prompt and model blank and expects the text about the prompt, which
  // fixes the order of those two checks. Code 3 goes with a fault in the request, 9 with an
  // integration that can't serve it, and 13 with the missing credential.
  const std::vector<Caso> casos = {
      {{{"prompt", " "}, {"model", " "}, {"functionId", "ai.text.generate"}},
       3,
       "Escreva o texto do teste."},
      {{{"prompt", "oi"}, {"functionId", "ai.text.generate"}}, 3, "Escolha o modelo do teste."},
      {Pedido("", "m", "nao.existe"), 3, "A função de IA 'nao.existe' não existe."},
      {Pedido("", "m", "ai.image.make"), 3, "O teste é só para funções de texto."},
      {Pedido("sumiu", "m"), 9,
       "A integração de IA escolhida não existe mais. Escolha outra ou use a IA do sistema."},
      {Pedido(mcp, "m"), 9, "A integração 'Servidor de ferramentas' não é de IA."},
      {Pedido(desligada, "m"), 9,
       "A integração de IA 'OpenAI desligada' não está conectada e ativa. Confira em Integrações."},
      {Pedido(leonardo, "m"), 9,
       "O serviço 'leonardo' ainda não gera texto no sistema. Escolha outra integração ou use a IA "
       "do sistema."},
      {Pedido(recusada, "gpt-4.1"), 9,
       "O provedor da sua integração de IA (openai, modelo gpt-4.1) não atendeu a chamada. Confira "
       "a chave, o saldo da conta e o modelo em Integrações."},
      {Pedido(sem_chave, "gpt-4.1"), 13, "A IA não respondeu. Tente novamente em instantes."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    Reply r = Teste("orgA", c.pedido);
    json b = Corpo(r);
    EXPECT_EQ(b["code"], c.codigo) << r.body;
    EXPECT_EQ(b["message"], c.texto);
  }
  // Another organisation never reaches the company's integration.
  Reply alheia = Teste("orgB", Pedido(recusada, "gpt-4.1"));
  // The id is real but belongs to orgA. orgB gets the same text as for the invented id "sumiu", so
  // the reply does not reveal that the integration exists.
  EXPECT_EQ(Corpo(alheia)["message"],
            "A integração de IA escolhida não existe mais. Escolha outra ou use a IA do sistema.");
  EXPECT_TRUE(Eventually(
      [&] {
        return host_->processo().Output().find("integração '" + sem_chave +
                                               "' sem credencial de acesso configurada") !=
               std::string::npos;
      },
      std::chrono::seconds(10)));
  // The key is written with a hyphen and the vendor's message with a space, so this search finds
  // the key alone.
  EXPECT_EQ(host_->processo().Output().find("sem-saldo"), std::string::npos);
}

// Without an integration the test runs on the platform's AI with the test's
// model; a primary without credential gives way to the fallback with its
// own model; neither usable is the platform's AI not being set up; a
// failure at the vendor on the primary is not retried on the fallback.
TEST_F(CloudhostIaTest, IaDoSistemaComReserva) {
  host_ = Inicia("ia-sistema.log", {}, Ambiente());
  // The platform's integrations live in the same organisation as the functions that refer to them
  // by id.
  auto na_plataforma = [&](json i) { return Integracao(kShared, std::move(i)); };
  const std::string p1 =
      na_plataforma({{"name", "OpenAI da plataforma"},
                     {"service", "openai"},
                     {"clientId", "sk-plat"},
                     {"connectionFieldValues", {{"base_url", vendedor_.Url("/v1")}}}});
  const std::string sem_chave =
      na_plataforma({{"name", "OpenAI sem chave"}, {"service", "openai"}});
  // This Anthropic integration keeps its key in clientId, where the vendor test used secretId;
  // either field ends up in x-api-key.
  const std::string reserva =
      na_plataforma({{"name", "Claude reserva"},
                     {"service", "anthropic"},
                     {"clientId", "sk-reserva"},
                     {"connectionFieldValues", {{"base_url", vendedor_.Url()}}}});
  // It holds a credential, so the host takes it as usable and the failure comes only from the
  // vendor's answer.
  const std::string quebrada =
      na_plataforma({{"name", "OpenAI quebrada"},
                     {"service", "openai"},
                     {"clientId", "sk-quebra"},
                     {"connectionFieldValues", {{"base_url", vendedor_.Url("/v1")}}}});
  // The primary model differs from the one the call asks for, so the check at the vendor can tell
  // which of them was used. The listing at the end of the test also looks for this name.
  Funcao({{"functionId", "ai.text.generate"},
          {"primaryModel", "modelo-b"},
          {"functionType", "text"},
          {"integrationId", p1}});
  Funcao({{"functionId", "f.reserva"},
          {"primaryModel", "gpt-4.1"},
          {"functionType", "text"},
          {"integrationId", sem_chave},
          {"fallbackIntegrationId", reserva},
          {"fallbackModel", "claude-haiku-5-5"}});
  Funcao({{"functionId", "f.nenhuma"},
          {"primaryModel", "gpt-4.1"},
          {"functionType", "text"},
          {"integrationId", sem_chave}});
  // The same fallback as f.reserva, so the two functions differ only in whether the primary has a
  // credential.
  Funcao({{"functionId", "f.quebra"},
          {"primaryModel", "gpt-4.1"},
          {"functionType", "text"},
          {"integrationId", quebrada},
          {"fallbackIntegrationId", reserva},
          {"fallbackModel", "claude-haiku-5-5"}});

  Reply r = Teste("orgA", Pedido("", "gpt-4.1-nano"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r)["content"], "Olá do openai");
  auto visto = ChatsVistos().back();
  EXPECT_EQ(visto.Header("Authorization"), "Bearer sk-plat");
  EXPECT_EQ(json::parse(visto.body)["model"], "gpt-4.1-nano");

  // The call asks for gpt-4.1-nano, but the vendor must see claude-haiku-5-5: on the fallback, the
  // function's own model replaces the caller's.
  r = Teste("orgA", Pedido("", "gpt-4.1-nano", "f.reserva"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r)["content"], "Olá do anthropic");
  visto = ChatsVistos().back();
  EXPECT_EQ(visto.Header("x-api-key"), "sk-reserva");
  EXPECT_EQ(json::parse(visto.body)["model"], "claude-haiku-5-5");

  r = Teste("orgA", Pedido("", "gpt-4.1", "f.nenhuma"));
  EXPECT_EQ(Corpo(r)["code"], 9) << r.body;
  EXPECT_EQ(Corpo(r)["message"],
            "A IA do sistema ainda não está configurada. Tente novamente mais tarde ou use uma "
            "integração de IA da sua empresa (Integrações).");
  // The log has to name the integration that lacks a credential, since the user's text says only
  // that the platform's AI is not set up.
  EXPECT_TRUE(Eventually(
      [&] {
        const std::string log = host_->processo().Output();
        return log.find("IA do sistema indisponível") != std::string::npos &&
               log.find("integração '" + sem_chave + "' sem credencial de acesso configurada") !=
                   std::string::npos;
      },
      std::chrono::seconds(10)));

  // Only the primary's key fails. The fallback would get a normal answer, so an attempt on it
  // would turn up as one more request.
  vendedor_.handler([](const PedidoAoVendedor& p) {
    if (p.Header("Authorization") == "Bearer sk-quebra") {
      RespostaDoVendedor f;
      f.status = 500;
      f.content_type = "application/json";
      f.pedacos = {"{}"};
      return f;
    }
    return VendedorIa::Padrao(p);
  });
  const size_t antes = ChatsVistos().size();
  r = Teste("orgA", Pedido("", "gpt-4.1", "f.quebra"));
  EXPECT_EQ(Corpo(r)["code"], 13) << r.body;
  const auto depois = ChatsVistos();
  ASSERT_EQ(depois.size(), antes + 1);  // the fallback received nothing
  EXPECT_EQ(depois.back().Header("Authorization"), "Bearer sk-quebra");

  // The function models of the platform's function: its primary's listing,
  // the primary model marked.
  Reply m =
      host_->Como("orgA", "GET", "/api/ai/gateway/function-models?functionId=ai.text.generate");
  ASSERT_EQ(m.status, 200) << m.body;
  json modelos = Corpo(m)["models"];
  // Must stop the test on failure, because the two rows are read by index below.
  ASSERT_EQ(modelos.size(), 2u);
  EXPECT_EQ(modelos[1], json({{"model", "modelo-b"}, {"padrao", true}}));
  // A row that leaves "padrao" out counts as not marked.
  EXPECT_FALSE(modelos[0].value("padrao", false));
}

// A request deadline in the middle of a stalled stream ends the call at
// once: 13, and the log says the stream was cancelled.
TEST_F(CloudhostIaTest, PrazoNoMeioDoStream) {
  host_ = Inicia("ia-prazo.log", {}, Ambiente());
  Funcao({{"functionId", "ai.text.generate"},
          {"primaryModel", "gpt-4.1"},
          {"functionType", "text"},
          {"integrationId", "nenhuma"}});
  const std::string lenta =
      Integracao("orgA", {{"name", "OpenAI lenta"},
                          {"service", "openai"},
                          {"clientId", "k"},
                          {"connectionFieldValues", {{"base_url", vendedor_.Url("/v1")}}}});
  // Takes the normal answer, keeps its first piece and holds the connection open, so the deadline
  // falls after the text has begun and not while the host is still waiting for a reply.
  vendedor_.handler([](const PedidoAoVendedor& p) {
    RespostaDoVendedor r = VendedorIa::Padrao(p);
    r.pedacos.resize(1);
    r.segura = true;
    return r;
  });
  // The gRPC form of a timeout, a number and its unit: 1S is one second.
  Reply r = Teste("orgA", Pedido(lenta, "gpt-4.1"), {"Grpc-Timeout: 1S"});
  EXPECT_EQ(Corpo(r)["code"], 13) << r.body;
  EXPECT_TRUE(Eventually([&] { return vendedor_.abandonadas() == 1; }, std::chrono::seconds(10)));
  // Code 13 also covers other failures, so this log line is what tells a cancelled stream from the
  // rest.
  EXPECT_TRUE(Eventually(
      [&] { return host_->processo().Output().find("streaming cancelado") != std::string::npos; },
      std::chrono::seconds(10)));
}

// Without a shared tenant the test cannot find the platform's function.
TEST_F(CloudhostIaTest, SemSharedTenant) {
  host_ = Inicia("ia-sem-shared.log", {}, Ambiente(false));
  // No function is stored first, as the call must fail on the missing setting before any function
  // could be found.
  Reply r = Teste("orgA", Pedido("", "gpt-4.1"));
  EXPECT_EQ(Corpo(r)["code"], 13) << r.body;
  EXPECT_EQ(Corpo(r)["message"], "falha ao buscar a função de IA: SharedTenantId nao configurado");
}

// The catalogue: the 98 rows in order, with their kinds and categories; the
// literal route wins over "{id}".
TEST_F(CloudhostIaTest, CatalogoDeIntegracoes) {
  host_ = Inicia("ia-catalogo.log", {}, Ambiente());
  // The position in this list is the row's index in the reply. A row added in the middle shifts
  // those after it, so the indexes in the table below, the single checks at the end and the total
  // of 98 must move with it.
  const std::vector<std::string> ordem = {"clearsale",
                                          "konduto",
                                          "riskified",
                                          "signifyd",
                                          "pagarme",
                                          "paghiper",
                                          "sicredi",
                                          "mercadopago",
                                          "rede",
                                          "infinitepay",
                                          "cielo",
                                          "gerencianet",
                                          "asaas",
                                          "bradesco",
                                          "brazilpays",
                                          "stripe",
                                          "nupay",
                                          "inter",
                                          "bb",
                                          "itau",
                                          "bancocora",
                                          "c6bank",
                                          "transfeera",
                                          "shopify",
                                          "vtex",
                                          "magento",
                                          "woocommerce",
                                          "lojaintegrada",
                                          "hubspot",
                                          "pipedrive",
                                          "rdcrm",
                                          "salesforce",
                                          "smtp",
                                          "mailgun",
                                          "resend",
                                          "sendgrid",
                                          "whatsapp",
                                          "brelmont",
                                          "uazapi",
                                          "slack",
                                          "twilio",
                                          "zenvia",
                                          "telegram",
                                          "sip",
                                          "mcp",
                                          "httpapi",
                                          "nuvemfiscal",
                                          "correios",
                                          "bling",
                                          "contaazul",
                                          "fortes",
                                          "amazon",
                                          "mercadolivre",
                                          "shopee",
                                          "magalu",
                                          "americanas",
                                          "casasbahia",
                                          "instagram",
                                          "facebook",
                                          "linkedin",
                                          "tiktok",
                                          "pinterest",
                                          "youtube",
                                          "threads",
                                          "twitterx",
                                          "metaads",
                                          "googleads",
                                          "googlecalendar",
                                          "linkedinad",
                                          "tiktokads",
                                          "rdstation",
                                          "cloudflare",
                                          "openai",
                                          "anthropic",
                                          "gemini",
                                          "moonshot",
                                          "xai",
                                          "zai",
                                          "deepseek",
                                          "mistral",
                                          "leonardo",
                                          "minimax",
                                          "kling",
                                          "udio",
                                          "hqrental",
                                          "hikvision",
                                          "sicoob",
                                          "apollo",
                                          "cnpjws",
                                          "googleplaces",
                                          "googledrive",
                                          "onedrive",
                                          "canva",
                                          "pexels",
                                          "unsplash",
                                          "pixabay",
                                          "google_analytics",
                                          "meta_pixel"};
  Reply r = host_->Como("orgA", "GET", "/api/integrations/available");
  ASSERT_EQ(r.status, 200) << r.body;
  json linhas = Corpo(r)["integrations"];
  // Comes before any indexing: on a JSON array that can be modified, reading past the end adds
  // null rows instead of failing.
  ASSERT_EQ(linhas.size(), 98u);
  for (size_t i = 0; i < ordem.size(); ++i) EXPECT_EQ(linhas[i]["service"], ordem[i]) << i;
  struct Linha {
    size_t pos;
    std::string kind, categoria;
  };
  // A sample of rows. The kind has to be written out because it doesn't always follow from the
  // service name: "mcp" is PROVIDER_MCP_SERVER and "metaads" is PROVIDER_META_ADS.
  for (const Linha& l :
       std::vector<Linha>{{0, "PROVIDER_CLEARSALE", "PROVIDER_CATEGORY_ANTIFRAUD"},
                          {8, "PROVIDER_REDE", "PROVIDER_CATEGORY_PAYMENT"},
                          {19, "PROVIDER_ITAU", "PROVIDER_CATEGORY_BANKING"},
                          {37, "PROVIDER_BRELMONT", "PROVIDER_CATEGORY_COMMUNICATION"},
                          {44, "PROVIDER_MCP_SERVER", "PROVIDER_CATEGORY_AI_TOOLS"},
                          {65, "PROVIDER_META_ADS", "PROVIDER_CATEGORY_ADS"},
                          {67, "PROVIDER_GOOGLE_CALENDAR", "PROVIDER_CATEGORY_PRODUCTIVITY"},
                          {71, "PROVIDER_CLOUDFLARE", "PROVIDER_CATEGORY_CLOUD"},
                          {72, "PROVIDER_OPENAI", "PROVIDER_CATEGORY_AI"},
                          {83, "PROVIDER_UDIO", "PROVIDER_CATEGORY_AI"},
                          {97, "PROVIDER_META_PIXEL", "PROVIDER_CATEGORY_ANALYTICS"}}) {
    EXPECT_EQ(linhas[l.pos]["providerInfo"]["provider"], l.kind) << l.pos;
    EXPECT_EQ(linhas[l.pos]["providerInfo"]["category"], l.categoria) << l.pos;
  }
  EXPECT_EQ(linhas[72]["authenticationType"], "AUTHENTICATION_TYPE_BEARER");
  // The default is true, so a row without the field fails here: the host has to write false
  // explicitly.
  EXPECT_FALSE(linhas[80].value("available", true));                      // leonardo
  EXPECT_EQ(linhas[28]["oauth2Type"], "OAUTH2_TYPE_AUTHORIZATION_CODE");  // hubspot
}

}  // namespace
}  // namespace dv::testing::cloudhost_e2e
