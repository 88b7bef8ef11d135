// The AI road over SQLite stores: the platform's AI of a gateway record with
// its fallback, a company's own AI integration, JSON generation and the
// company test, against a provider of the test's in the registry.
// The cases write the records with their leading fields only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "apps/aiexec/aiexec.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <set>

#include "apps/app/config/config.h"
#include "apps/integrations/hub.h"
#include "base/log.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"

namespace dv::aiexec {
namespace {

namespace pb = ::integrations;
namespace gw = ::ai::aigateway;

// Salva and Funcao write the platform's records under this org, and SetUp stores the same text as
// apps.app.shared_tenant_id. The two must match, or the lookups in the shared tenant would find
// none of the records.
constexpr char kShared[] = "plataforma";
// Compared in full by the tests. A function without a record and a function whose integration
// cannot be used both give this text with kFailedPrecondition, so the caller cannot tell them
// apart; the cause of the second is looked for in the log.
constexpr char kIaIndisponivel[] =
    "A IA do sistema ainda não está configurada. Tente novamente mais tarde ou use uma integração "
    "de IA da sua empresa (Integrações).";

// A chat provider whose answer the test sets; it records the inputs it saw.
class ProvedorDoTeste final : public llm::LLMProvider {
 public:
  // Stays in force until a test replaces it, so successive calls get the same answer.
  llm::StreamResult resposta;
  // Default-constructed, which is OK for absl::Status. Once a test sets it, later calls keep
  // failing until it is set again.
  absl::Status falha;
  // Mutable because StreamChat is const in the interface. Grows by one entry for each call that
  // reaches the provider, so its size tells how many calls were made and back() is the latest
  // input.
  mutable std::vector<llm::StreamInput> vistos;
  absl::Status StreamChat(const Context&, const llm::StreamInput& in, const llm::OnDelta&,
                          llm::StreamResult* out) const override {
    // Recorded before the result is decided, so a failing call counts too; the check of antes + 1
    // in IaDoSistemaComReserva depends on that.
    vistos.push_back(in);
    *out = resposta;
    // The answer is already in *out when an error is returned. That lets a test check that text
    // from a failed call does not come through to the executor's caller.
    return falha;
  }
  // A fixed list that ignores its arguments. It includes gpt-4.1-mini, the model that
  // TesteNaEmpresa asks for.
  absl::StatusOr<std::vector<std::string>> ListModels(const Context&, const std::string&,
                                                      const std::string&) const override {
    return std::vector<std::string>{"m1", "gpt-4.1-mini"};
  }
};

// Sets the same id under "org" and "tenant", the two keys that hub::SharedTenantContext also
// fills, so a context made here has the shape of one made for the shared tenant.
Context Org(const std::string& org) {
  return Background().WithValue<std::string>("org", org).WithValue<std::string>("tenant", org);
}

// The defaults, status 1 and activation 1, make an operational integration. The credential is the
// prefix plus the id, so "p1" gets "sk-p1" and an assertion on APIKey shows which record was used.
// An empty chave leaves client_id unset, which stands for an account without a credential. The
// states are plain ints so that the cases can list them as numbers.
pb::Integration Integracao(const std::string& id, const std::string& service, int status = 1,
                           int ativa = 1, const std::string& chave = "sk-") {
  pb::Integration i;
  i.set_id(id);
  i.set_name("Conta " + id);
  i.set_service(service);
  i.set_status(static_cast<pb::IntegrationStatus>(status));
  i.set_activation_status(static_cast<pb::IntegrationActivationStatus>(ativa));
  if (!chave.empty()) i.set_client_id(chave + id);
  return i;
}

// Each test gets its own temporary database holding both stores, and an Executor wired to them
// through a Resolucao. Tests write records with Salva and Funcao, set the answer or failure on
// provedor_, call exec_ and then read provedor_->vistos and Log() to see what went out and what
// was logged.
class AiExecucao : public ::testing::Test {
 protected:
  void SetUp() override {
    banco_ = std::make_unique<dao::testing::BancoTemporario>("aiexec");
    gateways_ = dao::sqlitejson::NewSQLDataBase(banco_->db(), "ai_function_config",
                                                gw::AiGateway::default_instance());
    integracoes_ = dao::sqlitejson::NewSQLDataBase(banco_->db(), "integration",
                                                   pb::Integration::default_instance());
    // The Resolucao receives a pointer to cfg_, not a snapshot, so cfg_ has to stay alive for as
    // long as exec_ may use it.
    cfg_.SetText("apps.app.shared_tenant_id", kShared);
    auto manager = std::make_shared<hub::IntegrationManager>();
    // Without a store installed the manager answers "manager not initialized", as the AiHub test
    // checks, so this has to come before the first resolution.
    manager->Instala(integracoes_);
    aigateway::Dependencias d;
    d.gateways = gateways_;
    d.integracoes = manager;
    d.cfg = &cfg_;
    auto registro = std::make_shared<llm::Registro>();
    // The three names share one provider object: the lambda holds a copy of the shared_ptr. A test
    // therefore sets a single answer whatever the service, and tells the routes apart by the
    // APIKey and Model recorded. Services such as "leonardo" are left out of the registry.
    for (const char* nome : {"openai", "anthropic", "gemini"}) {
      registro->RegisterProvider(nome, [p = provedor_] { return p; });
    }
    exec_ =
        std::make_shared<Executor>(std::make_shared<aigateway::Resolucao>(std::move(d)), registro);
    // The hook captures this and writes to linhas_, so it must not outlive the fixture; TearDown
    // removes it through the handle kept in log_.
    log_ = log::AddHook([this](log::Level, std::string_view m, const log::Fields& f) {
      std::lock_guard lock(mu_);
      std::string linha(m);
      // Fields are appended as " key=value", so a message with an error field reads "falha na
      // chamada de IA error=caiu". The searches in Log() rely on this layout.
      for (const auto& c : f) linha += " " + c.key + "=" + c.value;
      linhas_.push_back(linha);
    });
  }
  void TearDown() override { log::RemoveHook(log_); }

  // Takes the record by value because Save is given a pointer to non-const. A failed ASSERT here
  // leaves this helper but not the test that called it, so the test goes on without the record.
  void Salva(const std::string& org, pb::Integration i) {
    ASSERT_TRUE(integracoes_->Save(Org(org), true, {&i}).ok());
  }
  // The id joins org and key, "plataforma" and "f.falha" giving "plataformaf.falha", so the same
  // function key can be written for two orgs without sharing an id. An empty reserva means no
  // fallback.
  void Funcao(const std::string& org, const std::string& key, const std::string& integracao,
              const std::string& modelo, const std::string& tipo = "text",
              const std::string& reserva = "", const std::string& modelo_reserva = "") {
    gw::AiGateway g;
    g.set_id(org + key);
    g.set_function_id(key);
    g.set_integration_id(integracao);
    g.set_primary_model(modelo);
    g.set_function_type(tipo);
    g.set_fallback_integration_id(reserva);
    g.set_fallback_model(modelo_reserva);
    ASSERT_TRUE(gateways_->Save(Org(org), true, {&g}).ok());
  }
  // Joins the lines gathered since SetUp. Nothing clears them within a test, so a search also sees
  // lines logged by earlier calls.
  std::string Log() {
    std::lock_guard lock(mu_);
    std::string tudo;
    for (const auto& l : linhas_) tudo += l + "\n";
    return tudo;
  }

  // Declared first and so destroyed last, after exec_, whose dependencies point to it. In the same
  // way banco_ stands before the two stores opened on it.
  config::ConfigModel cfg_;
  std::unique_ptr<dao::testing::BancoTemporario> banco_;
  std::shared_ptr<dao::Crud> gateways_, integracoes_;
  // Created with the fixture rather than in SetUp, so it already exists when SetUp registers it.
  std::shared_ptr<ProvedorDoTeste> provedor_ = std::make_shared<ProvedorDoTeste>();
  std::shared_ptr<Executor> exec_;
  int log_ = 0;
  std::mutex mu_;
  std::vector<std::string> linhas_;
};

TEST_F(AiExecucao, AiGenerateJson) {
  // The service is in capitals while the registry holds "openai", so the calls below succeed only
  // if the service name is matched without regard to case.
  Salva(kShared, Integracao("p1", "OPENAI"));
  Funcao(kShared, "ai.document.read", "p1", "gpt-4.1");
  // An empty erro marks a row that must parse. For the others, erro is the text for the caller and
  // log the cause that only the log tells.
  struct Caso {
    std::string nome, resposta, motivo, erro, log;
  };
  // The first row finds the object inside prose, matches FUNCTIONID in any case, ignores the
  // unknown "extra" and reads maxTokens into max_tokens. "} e {" has both braces but in the wrong
  // order, so it counts as no JSON. For broken JSON the stop reason decides: max_tokens, length or
  // an empty reason mean a cut answer, while stop and end_turn mean a wrong format. Two objects in
  // a list are refused rather than the first one being taken.
  const std::vector<Caso> casos = {
      {"prosa em volta", "Segue: {\"FUNCTIONID\":\"lido\",\"extra\":1,\"maxTokens\":7} ok.", "stop",
       "", ""},
      {"sem objeto", "não sei", "stop", "A IA respondeu fora do formato esperado. Tente novamente.",
       "IA respondeu sem JSON"},
      {"chave antes da abertura", "} e {", "stop",
       "A IA respondeu fora do formato esperado. Tente novamente.", "IA respondeu sem JSON"},
      {"cortada em max_tokens", "{\"functionId\":\"a\",\"x\":{\"b\":1}", "max_tokens",
       "A IA não terminou a resposta. Tente novamente.", "IA respondeu JSON incompleto"},
      {"cortada em length", "{\"functionId\":\"a\",}", "length",
       "A IA não terminou a resposta. Tente novamente.", "IA respondeu JSON incompleto"},
      {"sem motivo", "{\"functionId\":}", "", "A IA não terminou a resposta. Tente novamente.",
       "IA respondeu JSON incompleto"},
      {"tipo errado", "{\"maxTokens\":{\"a\":1}}", "stop",
       "A IA respondeu fora do formato esperado. Tente novamente.", "IA respondeu JSON inválido"},
      {"lista de objetos", "[{\"functionId\":\"a\"},{\"functionId\":\"b\"}]", "end_turn",
       "A IA respondeu fora do formato esperado. Tente novamente.", "IA respondeu JSON inválido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Starts from a blank result so that nothing set for one row reaches the next.
    provedor_->resposta = llm::StreamResult();
    provedor_->resposta.Content = c.resposta;
    provedor_->resposta.StopReason = c.motivo;
    // A new message for each row; otherwise "lido" and 7 from the first row could still be there
    // when a later one is read.
    gw::AiGateway lido;
    llm::StreamInput in;
    in.SystemPrompt = "responda em JSON";
    in.Messages = {{"user", "leia"}};
    auto st = exec_->GenerateJSON(Org("empresa"), "ai.document.read", &lido, in);
    if (c.erro.empty()) {
      ASSERT_TRUE(st.ok()) << st;
      EXPECT_EQ(lido.function_id(), "lido");
      EXPECT_EQ(lido.max_tokens(), 7);
    } else {
      EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
      EXPECT_EQ(st.message(), c.erro);
      EXPECT_NE(Log().find(c.log), std::string::npos) << Log();
    }
  }
  // The platform's integration, model and credential reached the provider.
  const auto& visto = provedor_->vistos.back();
  EXPECT_EQ(visto.APIKey, "sk-p1");
  EXPECT_EQ(visto.Model, "gpt-4.1");
  // False because the integration belongs to the platform; IntegracaoDaEmpresa expects true for an
  // address that comes from the company's own record.
  EXPECT_FALSE(visto.BaseURLDaEmpresa);
  EXPECT_EQ(visto.SystemPrompt, "responda em JSON");

  // A business rule of the road reaches the caller unchanged; anything else
  // is "A IA não respondeu".
  gw::AiGateway lido;
  // No record has this key in either org, so the refusal comes from the resolution and the empty
  // input does not matter.
  auto st = exec_->GenerateJSON(Org("empresa"), "sem.funcao", &lido, {});
  EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(st.message(), kIaIndisponivel);
  // The vendor's own words go to the log and the caller gets a general text. Compare StreamChat,
  // which hands a failure of the platform's vendor on as it is.
  provedor_->falha = Error("caiu");
  st = exec_->GenerateJSON(Org("empresa"), "ai.document.read", &lido, {});
  EXPECT_EQ(st.message(), "A IA não respondeu. Tente novamente em instantes.");
  EXPECT_NE(Log().find("falha na chamada de IA error=caiu"), std::string::npos);
}

// The platform's AI: the fallback only when the primary cannot be used, and
// the cause in the log when neither can.
TEST_F(AiExecucao, IaDoSistemaComReserva) {
  Salva(kShared, Integracao("p1", "openai", 1, 1, ""));  // no credential
  Salva(kShared, Integracao("r1", "anthropic"));
  // Both functions point to p1, which has no credential. The first also names r1 with a model of
  // its own, the second has no fallback, so they separate the rescued call from the refused one.
  Funcao(kShared, "f.reserva", "p1", "gpt-4.1", "text", "r1", "claude-haiku-5-5");
  Funcao(kShared, "f.nenhuma", "p1", "gpt-4.1");
  llm::StreamResult r;
  provedor_->resposta.Content = "ok";
  ASSERT_TRUE(exec_->StreamChat(Org("empresa"), "f.reserva", {}, nullptr, &r).ok());
  EXPECT_EQ(provedor_->vistos.back().APIKey, "sk-r1");
  EXPECT_EQ(provedor_->vistos.back().Model, "claude-haiku-5-5");
  // A model on the call replaces the primary's, the fallback keeps its own.
  ASSERT_TRUE(
      exec_->StreamChat(WithModel(Org("empresa"), " outro "), "f.reserva", {}, nullptr, &r).ok());
  EXPECT_EQ(provedor_->vistos.back().Model, "claude-haiku-5-5");

  // The provider is not to blame here: the caller reads the general text, and the missing
  // credential of 'p1' is named in the log for whoever runs the platform.
  auto st = exec_->StreamChat(Org("empresa"), "f.nenhuma", {}, nullptr, &r);
  EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(st.message(), kIaIndisponivel);
  EXPECT_NE(Log().find("integração 'p1' sem credencial de acesso configurada"), std::string::npos);
  EXPECT_EQ(Log().find("sk-"), std::string::npos);  // never the key

  // A failure at the vendor is not retried on the fallback.
  Salva(kShared, Integracao("p2", "gemini"));
  Funcao(kShared, "f.falha", "p2", "gemini-2.5-pro", "text", "r1", "claude-haiku-5-5");
  provedor_->falha = Error("vendor caiu");
  // Counted before the call, so that one more entry proves a single attempt. A retry on r1 would
  // make it two and leave "sk-r1" as the last key.
  const size_t antes = provedor_->vistos.size();
  st = exec_->StreamChat(Org("empresa"), "f.falha", {}, nullptr, &r);
  EXPECT_EQ(st.message(), "vendor caiu");
  EXPECT_EQ(provedor_->vistos.size(), antes + 1);
  EXPECT_EQ(provedor_->vistos.back().APIKey, "sk-p2");
  // The provider fills its output with "ok" even when it fails, so an empty r shows that the
  // executor did not pass on the text of the failed call.
  EXPECT_TRUE(r.Content.empty());
}

// Calls the resolution directly with records that are never saved, so the exact reason of each
// refusal can be checked; through the executor it would be hidden behind the general text.
TEST_F(AiExecucao, Resolucao) {
  Salva(kShared, Integracao("ok", "openai"));
  Salva(kShared, Integracao("mcp", "mcp"));
  // Connected but with activation 2, which must be reported as not active. The next record has
  // activation 1 but status 3 and must be reported as not connected, so the two causes keep
  // separate texts.
  Salva(kShared, Integracao("inativa", "openai", 1, 2));
  Salva(kShared, Integracao("erro", "openai", 3, 1));
  // No service name, just the provider enum. The "kind" row expects it to resolve to "openai" all
  // the same.
  pb::Integration semServico = Integracao("kind", "");
  semServico.mutable_provider_info()->set_provider(pb::PROVIDER_OPENAI);
  Salva(kShared, semServico);
  aigateway::Dependencias d;
  auto manager = std::make_shared<hub::IntegrationManager>();
  manager->Instala(integracoes_);
  d.gateways = gateways_;
  d.integracoes = manager;
  d.cfg = &cfg_;
  aigateway::Resolucao res(d);
  struct Caso {
    std::string integracao, modelo, tipo, reserva, modelo_reserva, erro;
  };
  // A fallback model without a fallback integration is ignored, as the first row shows, but a
  // fallback integration without a model is refused. Blank text counts as missing. The fallback is
  // checked even when the primary is usable: 'nada' does not exist, so the record is refused
  // although 'ok' would serve.
  for (const Caso& c : std::vector<Caso>{
           {"ok", "gpt-4.1", "text", "", "x", ""},
           {"kind", "gpt-4.1", "", "", "", ""},
           {" ", "m", "text", "", "", "integração primaria não informada"},
           {"ok", " ", "text", "", "", "modelo primario não informado"},
           {"ok", "m", "text", "ok", "", "fallback configurado sem modelo de fallback"},
           {"ok", "m", "video_generation", "", "", ""},
           {"mcp", "m", "", "", "", "integração primaria 'mcp' não pertence à categoria de IA"},
           {"inativa", "m", "", "", "", "integração primaria 'inativa' não está ativa"},
           {"erro", "m", "", "", "", "integração primaria 'erro' não está conectada"},
           {"ok", "m", "text", "nada", "m",
            "integração fallback 'nada' não encontrada no sharedTenant"},
       }) {
    gw::AiGateway g;
    g.set_function_id("f");
    g.set_integration_id(c.integracao);
    g.set_primary_model(c.modelo);
    g.set_function_type(c.tipo);
    g.set_fallback_integration_id(c.reserva);
    g.set_fallback_model(c.modelo_reserva);
    auto r = res.ResolveGatewayFromRecord(Org("empresa"), &g);
    if (c.erro.empty()) {
      ASSERT_TRUE(r.ok()) << r.status();
      EXPECT_EQ(r->Provider, "openai");
      // None of the accepted rows names a fallback integration, so no fallback provider may
      // appear, not even for the row with the stray model "x".
      EXPECT_TRUE(r->FallbackProvider.empty());
    } else {
      EXPECT_EQ(r.status().message(), c.erro);
    }
  }
  gw::AiGateway img;
  img.set_integration_id("ok");
  img.set_primary_model("m");
  img.set_function_type("image");
  Salva(kShared, Integracao("claude", "anthropic"));
  img.set_integration_id("claude");
  // Image functions are checked against the provider, and anthropic is refused for them. The
  // caller's org "x" has no records, yet the integration is found, because it is looked up in the
  // shared tenant.
  EXPECT_EQ(res.ResolveGatewayFromRecord(Org("x"), &img).status().message(),
            "modelo primario 'm' incompatível com functionType 'image' para provider 'anthropic'");

  // An empty configuration has no shared tenant id. The two lookups below must both refuse, each
  // with its own text. d is changed only after the last use of res.
  config::ConfigModel sem;
  d.cfg = &sem;
  aigateway::Resolucao sem_shared(d);
  EXPECT_EQ(sem_shared.GetAIGateway(Org("x"), "f").status().message(),
            "SharedTenantId nao configurado, impossivel buscar função do AI Gateway");
  EXPECT_EQ(sem_shared.FuncaoDaPlataforma("f").status().message(),
            "SharedTenantId nao configurado");
  // The configuration still lacks the tenant id here, so this also fixes the order of the checks:
  // the missing store is reported first.
  d.gateways = nullptr;
  EXPECT_EQ(aigateway::Resolucao(d).FuncaoDaPlataforma("f").status().message(),
            "ServiceInstance de aigateway nao inicializado");
}

// A company's own integration: its record's model, or its "model" field, or
// the provider's first default; the texts of each refusal.
TEST_F(AiExecucao, IntegracaoDaEmpresa) {
  // The capital in "Gemini" and the spaces around base_url are deliberate input: the provider is
  // still found, and the address arrives trimmed.
  pb::Integration propria = Integracao("e1", "Gemini");
  (*propria.mutable_connection_field_values())["base_url"] = " http://proxy.exemplo/ ";
  Salva("empresa", propria);
  Salva("empresa", Integracao("e2", "anthropic", 2, 0));  // 2 without activation: off
  Salva("empresa", Integracao("e3", "mcp"));
  // Has a model and is operational, but its service does not generate text here, so it must be
  // refused for the service and not for missing settings.
  pb::Integration imagens = Integracao("e4", "leonardo");
  (*imagens.mutable_connection_field_values())["model"] = "phoenix";
  Salva("empresa", imagens);
  Salva("empresa", Integracao("e5", "openai", 1, 1, ""));
  // Written under the company's org and tied to its own integration, so the call uses this
  // record's model without any integration set on the context.
  Funcao("empresa", "f.propria", "e1", "gemini-2.5-pro");
  llm::StreamResult r;
  provedor_->resposta.Content = "ok";
  ASSERT_TRUE(exec_->StreamChat(Org("empresa"), "f.propria", {}, nullptr, &r).ok());
  EXPECT_EQ(provedor_->vistos.back().Model, "gemini-2.5-pro");
  EXPECT_EQ(provedor_->vistos.back().BaseURL, "http://proxy.exemplo/");
  EXPECT_TRUE(provedor_->vistos.back().BaseURLDaEmpresa);
  // The integration is chosen on the context and function "x" has no record. e1 has no "model"
  // field either, so the provider's first default, gemini-2.5-flash, is used.
  ASSERT_TRUE(exec_->StreamChat(WithIntegration(Org("empresa"), "e1"), "x", {}, nullptr, &r).ok());
  EXPECT_EQ(provedor_->vistos.back().Model, "gemini-2.5-flash");

  struct Caso {
    std::string id, texto;
    absl::StatusCode codigo;
  };
  // The texts name the account, "Conta e3", or the service so that the company can find what to
  // change. A missing credential differs from the rest: it comes back as kUnknown with the
  // resolution's own text.
  for (const Caso& c : std::vector<Caso>{
           {"nenhuma",
            "A integração de IA escolhida não existe mais. Escolha outra ou use a IA do sistema.",
            absl::StatusCode::kFailedPrecondition},
           {"e3", "A integração 'Conta e3' não é de IA.", absl::StatusCode::kFailedPrecondition},
           {"e2",
            "A integração de IA 'Conta e2' não está conectada e ativa. Confira em Integrações.",
            absl::StatusCode::kFailedPrecondition},
           {"e4",
            "O serviço 'leonardo' ainda não gera texto no sistema. Escolha outra integração ou use "
            "a IA do sistema.",
            absl::StatusCode::kFailedPrecondition},
           {"e5", "integração 'e5' sem credencial de acesso configurada",
            absl::StatusCode::kUnknown},
       }) {
    SCOPED_TRACE(c.id);
    auto st = exec_->StreamChat(WithIntegration(Org("empresa"), c.id), "f", {}, nullptr, &r);
    EXPECT_EQ(st.code(), c.codigo);
    EXPECT_EQ(st.message(), c.texto);
  }
  // For a company's own account the vendor's error is replaced by a text naming the provider and
  // model in use, since the company is the one who can correct the key, balance or model.
  provedor_->falha = Error("401 chave inválida");
  auto st = exec_->StreamChat(WithIntegration(Org("empresa"), "e1"), "f", {}, nullptr, &r);
  EXPECT_EQ(st.message(),
            "O provedor da sua integração de IA (gemini, modelo gemini-2.5-flash) não atendeu a "
            "chamada. Confira a chave, o saldo da conta e o modelo em Integrações.");
  // An attachment the provider cannot read gets its own advice, not the one about key and balance.
  provedor_->falha = llm::ErrAnexoNaoLido.Err();
  st = exec_->StreamChat(WithIntegration(Org("empresa"), "e1"), "f", {}, nullptr, &r);
  EXPECT_EQ(st.message(),
            "A integração de IA escolhida (gemini) não lê imagem. Escolha outra ou use a IA do "
            "sistema.");
  // A cancelled stream is not a fault of the provider, so its error must pass through unchanged
  // instead of telling the company to check its account.
  provedor_->falha = llm::ErrStreamingCancelado.Err("context canceled");
  st = exec_->StreamChat(WithIntegration(Org("empresa"), "e1"), "f", {}, nullptr, &r);
  EXPECT_EQ(st.message(), "streaming cancelado: context canceled");
}

TEST_F(AiExecucao, TesteNaEmpresa) {
  Salva(kShared, Integracao("p1", "openai"));
  Funcao(kShared, "ai.text.generate", "p1", "gpt-4.1");
  Funcao(kShared, "f.imagem", "p1", "gpt-image-1", "image");
  // Differs from the accepted type "text" only by its capital, and is refused below: the type is
  // compared exactly.
  Funcao(kShared, "f.Texto", "p1", "gpt-4.1", "Text");
  struct Caso {
    std::string prompt, modelo, funcao, erro;
  };
  // The first row lacks both prompt and model and expects the prompt's text, which fixes the order
  // of those two checks. Every refusal here is kInvalidArgument, as the request itself is at
  // fault.
  for (const Caso& c : std::vector<Caso>{
           {" ", " ", "ai.text.generate", "Escreva o texto do teste."},
           {"oi", "", "ai.text.generate", "Escolha o modelo do teste."},
           {"oi", "m", "nada", "A função de IA 'nada' não existe."},
           {"oi", "m", "f.imagem", "O teste é só para funções de texto."},
           {"oi", "m", "f.Texto", "O teste é só para funções de texto."},
       }) {
    gw::TestFunctionRequest req;
    req.set_prompt(c.prompt);
    req.set_model(c.modelo);
    req.set_function_id(c.funcao);
    auto r = exec_->TestHook()(Org("empresa"), req);
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(r.status().message(), c.erro);
  }
  provedor_->resposta.Content = "Olá";
  provedor_->resposta.InputTokens = 3;
  provedor_->resposta.OutputTokens = 2;
  gw::TestFunctionRequest req;
  // The spaces around the three fields must be trimmed: the function is still found, and the
  // provider sees "diga olá" and gpt-4.1-mini. That model also takes the place of the gpt-4.1 in
  // the function's record.
  req.set_prompt(" diga olá ");
  req.set_model(" gpt-4.1-mini ");
  req.set_function_id(" ai.text.generate ");
  auto r = exec_->TesteNaEmpresa(Org("empresa"), req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->content(), "Olá");
  EXPECT_EQ(r->input_tokens(), 3);
  EXPECT_EQ(r->model(), "gpt-4.1-mini");
  // The answer tells the company the model but leaves the provider empty.
  EXPECT_TRUE(r->provider().empty());
  EXPECT_EQ(provedor_->vistos.back().Model, "gpt-4.1-mini");
  EXPECT_EQ(provedor_->vistos.back().Messages.at(0).Content, "diga olá");

  config::ConfigModel sem;
  aigateway::Dependencias d;
  d.gateways = gateways_;
  d.cfg = &sem;
  // The manager is left unset and the registry empty, because the lookup of the function has to
  // fail before either is needed. The request is the valid one from above, so kInternal comes from
  // the configuration and not from the input.
  Executor sem_shared(std::make_shared<aigateway::Resolucao>(d), std::make_shared<llm::Registro>());
  auto falha = sem_shared.TesteNaEmpresa(Org("empresa"), req);
  EXPECT_EQ(falha.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(falha.status().message(),
            "falha ao buscar a função de IA: SharedTenantId nao configurado");
}

TEST(AiHub, OperacionalCatalogoEContexto) {
  struct Caso {
    int status, ativa;
    bool esperado;
  };
  // Status 1 works unless activation is 2, so an unset or unknown activation, 0 or 7, still
  // passes. Status 2 needs activation 1 exactly, hence 2/0 and 2/7 fail. Statuses 0, 3 and 4 fail
  // even with activation 1.
  for (const Caso& c : std::vector<Caso>{{1, 0, true},
                                         {1, 1, true},
                                         {1, 2, false},
                                         {2, 0, false},
                                         {2, 1, true},
                                         {2, 2, false},
                                         {3, 1, false},
                                         {0, 1, false},
                                         {4, 1, false},
                                         {2, 7, false},
                                         {1, 7, true}}) {
    pb::Integration i;
    i.set_status(static_cast<pb::IntegrationStatus>(c.status));
    i.set_activation_status(static_cast<pb::IntegrationActivationStatus>(c.ativa));
    EXPECT_EQ(hub::IsOperational(&i), c.esperado) << c.status << "/" << c.ativa;
  }
  EXPECT_FALSE(hub::IsOperational(nullptr));

  const auto& linhas = hub::AvailableIntegrations();
  // The size is an ASSERT because the fixed index 37 below would be out of range in a shorter
  // list. The first, that one and the last entry pin the order of the catalogue.
  ASSERT_EQ(linhas.size(), 98u);
  EXPECT_EQ(linhas.front().info.service(), "clearsale");
  EXPECT_EQ(linhas[37].info.service(), "brelmont");
  EXPECT_EQ(linhas.back().info.service(), "meta_pixel");
  std::set<std::string> chaves;
  for (const auto& l : linhas) chaves.insert(l.info.service());
  // A set drops repeats, so the same count as the list proves that no service key occurs twice.
  EXPECT_EQ(chaves.size(), 98u);
  EXPECT_EQ(hub::GetAvailableIntegrationByService(" OpenAI ")->info.provider_info().category(),
            pb::PROVIDER_CATEGORY_AI);
  // MCP is in the tools category and not in the AI one, which is why an integration with that
  // service is refused as a model provider in the tests above.
  EXPECT_EQ(hub::GetAvailableIntegrationByService("MCP")->info.provider_info().category(),
            pb::PROVIDER_CATEGORY_AI_TOOLS);
  EXPECT_EQ(hub::GetAvailableIntegrationByService("whatsapp")->info.provider_info().category(),
            pb::PROVIDER_CATEGORY_COMMUNICATION);
  // An empty or unknown key gives a result that tests false, so callers must check it before
  // reading info. The lines above read it directly because their keys are in the catalogue.
  EXPECT_FALSE(hub::GetAvailableIntegrationByService(""));
  EXPECT_FALSE(hub::GetAvailableIntegrationByService("unknown"));
  EXPECT_TRUE(aigateway::IsAIProviderService("mistral"));
  EXPECT_FALSE(aigateway::IsAIProviderService("httpapi"));

  hub::IntegrationManager vazio;
  EXPECT_EQ(vazio.GetIntegrationByID(Background(), "x").status().message(),
            "manager not initialized");
  config::ConfigModel cfg;
  EXPECT_EQ(hub::SharedTenantContext(nullptr, nullptr, {}).status().message(),
            "config da aplicacao nao carregada");
  // Blank text counts as not configured. The check does not alter a usable value, though: " st "
  // below reaches the context with its spaces.
  cfg.SetText("apps.app.shared_tenant_id", "  ");
  EXPECT_EQ(hub::SharedTenantContext(nullptr, &cfg, {}).status().message(),
            "sharedTenantId nao configurado");
  cfg.SetText("apps.app.shared_tenant_id", " st ");
  // The parent is cancelled before the shared context is made from it. The result must not be
  // done, yet must still carry the parent's value "k", so work in the shared tenant survives the
  // end of the request that began it.
  auto [cancelado, token] = Background().WithValue<std::string>("k", "v").WithCancel();
  token->Cancel();
  auto c = hub::SharedTenantContext(&cancelado, &cfg, models::TokenInterno("t"));
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->done());
  EXPECT_EQ(models::GetCtxValue(*c, "org"), " st ");
  EXPECT_EQ(models::GetCtxValue(*c, "tenant"), " st ");
  EXPECT_EQ(models::GetCtxValue(*c, "k"), "v");
  // The token passed to SharedTenantContext marks the context as internal for whoever checks with
  // the same token.
  EXPECT_TRUE(models::IsInternalRequest(*c, models::TokenInterno("t")));
}

// The hub's start-up lists and sets: each choice valued by its enum value's
// name, the key sets as given, the return addresses from the settings.
TEST(AiHub, ListasEConjuntosDaPartida) {
  const hub::TabelasDoHub t = hub::IniciaHub(nullptr);
  // Flattens each pair to "value=label", so a whole list is compared at once, order included.
  auto texto = [](const hub::Escolhas& l) {
    std::vector<std::string> out;
    for (const auto& [valor, rotulo] : l) out.push_back(valor + "=" + rotulo);
    return out;
  };
  // Just these two states are offered as choices, although integrations can hold other status
  // values.
  EXPECT_EQ(texto(t.situacoes), (std::vector<std::string>{"INTEGRATION_STATUS_CONNECTED=Conectada",
                                                          "INTEGRATION_STATUS_ERROR=Erro"}));
  EXPECT_EQ(texto(t.ativacoes),
            (std::vector<std::string>{"INTEGRATION_ACTIVATION_STATUS_ACTIVE=Ativa",
                                      "INTEGRATION_ACTIVATION_STATUS_INACTIVE=Inativa"}));
  EXPECT_EQ(texto(t.ambientes), (std::vector<std::string>{"ENVIRONMENT_PRODUCTION=Produção",
                                                          "ENVIRONMENT_TEST=Teste"}));
  // Categories 1 to 21 in order; the ads category has no choice.
  ASSERT_EQ(t.categorias.size(), 21u);
  // Enum values start at 1 here while the list starts at 0, so index 0 must be category 1 and
  // index 20 category 21. A category left out or moved would shift the names after it.
  for (size_t i = 0; i < t.categorias.size(); ++i) {
    EXPECT_EQ(t.categorias[i].first,
              pb::ProviderCategory_Name(static_cast<pb::ProviderCategory>(i + 1)));
  }
  EXPECT_EQ(texto({t.categorias.front(), t.categorias[13], t.categorias.back()}),
            (std::vector<std::string>{"PROVIDER_CATEGORY_PAYMENT=Pagamentos",
                                      "PROVIDER_CATEGORY_AI=Inteligência Artificial",
                                      "PROVIDER_CATEGORY_AI_TOOLS=Ferramentas de IA"}));
  EXPECT_EQ(t.chaves_de_conta, (std::set<std::string>{"page_id", "pageId", "account_id",
                                                      "accountId", "instagramAccountId"}));
  EXPECT_EQ(t.servicos_da_meta,
            (std::set<std::string>{"facebook", "instagram", "whatsapp", "metaads", "meta_pixel"}));
  // Without a configuration there are two built-in addresses. Their text is not pinned, only that
  // each has a scheme separator.
  EXPECT_EQ(t.retornos_dos_apps.size(), 2u);
  for (const auto& u : t.retornos_dos_apps) EXPECT_NE(u.find("://"), std::string::npos) << u;
  auto cfg =
      config::DecodeConfig("apps:\n  integrations:\n    app_return_urls: [minhaloja://volta]\n");
  ASSERT_TRUE(cfg.ok()) << cfg.status();
  // The expected set has the configured address alone: a list in the settings replaces the
  // built-in addresses and is not added to them.
  EXPECT_EQ(hub::IniciaHub(&*cfg).retornos_dos_apps, std::set<std::string>{"minhaloja://volta"});
  // The pattern: token, secret, senha, password, apikey or api_key anywhere;
  // pin alone or as the last word; any case.
  ASSERT_NE(t.chave_sensivel, nullptr);
  EXPECT_EQ(t.chave_sensivel->pattern(), "(?i)(token|secret|senha|password|api_?key|(^|_)pin$)");
  // "cartao_pin" matches because pin follows an underscore and ends the key. "pinterest" and
  // "pin_do_cartao" do not, since more text follows pin. "smart_merchant_id" is not sensitive by
  // its name; RespostaSemSegredos shows the same key as secret for cielo.
  for (const auto& [chave, sensivel] :
       std::vector<std::pair<std::string, bool>>{{"instance_token", true},
                                                 {"ADMIN_API_KEY", true},
                                                 {"api_secret", true},
                                                 {"Webhook_Secret", true},
                                                 {"PIN", true},
                                                 {"cartao_pin", true},
                                                 {"smart_merchant_id", false},
                                                 {"auth_value", false},
                                                 {"pinterest", false},
                                                 {"pin_do_cartao", false}}) {
    EXPECT_EQ(hub::ChaveSensivel(chave), sensivel) << chave;
  }
}

TEST(AiHub, RespostaSemSegredos) {
  // Sensitive keys by their name, in any case; the catalogue's secret
  // fields by their row.
  pb::Integration cielo;
  cielo.set_service("cielo");
  struct Chave {
    std::string chave;
    bool secreta;
  };
  // CampoSecreto joins two sources: the name pattern and the catalogue row of the integration's
  // service. "smart_merchant_id" is secret through the row alone, while its neighbour
  // "smart_client_id" matches neither and stays visible.
  for (const Chave& c : std::vector<Chave>{{"webhook_secret", true},
                                           {"Instance_Token", true},
                                           {"admin_api_key", true},
                                           {"APIKEY", true},
                                           {"senha_do_banco", true},
                                           {"pin", true},
                                           {"cartao_pin", true},
                                           {"pinterest", false},
                                           {"server_url", false},
                                           {"smart_merchant_id", true},
                                           {"smart_client_id", false},
                                           {"from_email", false}}) {
    EXPECT_EQ(hub::CampoSecreto(cielo, c.chave), c.secreta) << c.chave;
  }

  // What an answer keeps of each account: names and addresses, never a
  // secret; the client id where it is an identifier, not the key.
  struct Conta {
    // Some rows give just the service and others just the provider enum, so either one must be
    // enough to decide whether the client id is a key.
    std::string servico;
    pb::Provider kind;
    bool client_id_fica;
  };
  for (const Conta& c : std::vector<Conta>{{"mailgun", pb::PROVIDER_MAILGUN, false},
                                           {"", pb::PROVIDER_SENDGRID, false},
                                           {"resend", pb::PROVIDER_UNSPECIFIED, false},
                                           {"zenvia", pb::PROVIDER_ZENVIA, false},
                                           {"telegram", pb::PROVIDER_TELEGRAM, false},
                                           {"whatsapp", pb::PROVIDER_WHATSAPP, false},
                                           {"openai", pb::PROVIDER_UNSPECIFIED, false},
                                           {"", pb::PROVIDER_ANTHROPIC, false},
                                           {"pagarme", pb::PROVIDER_PAGARME, false},
                                           {"casasbahia", pb::PROVIDER_CASAS_BAHIA, false},
                                           {"salesforce", pb::PROVIDER_SALESFORCE, true},
                                           {"cielo", pb::PROVIDER_CIELO, true},
                                           {"uazapi", pb::PROVIDER_UAZAPI, true},
                                           {"smtp", pb::PROVIDER_SMTP, true},
                                           {"", pb::PROVIDER_AWS, true}}) {
    SCOPED_TRACE(c.servico + "/" + pb::Provider_Name(c.kind));
    pb::Integration i;
    i.set_service(c.servico);
    i.mutable_provider_info()->set_provider(c.kind);
    i.set_name("Conta");
    i.set_client_id("id-ou-chave");
    (*i.mutable_connection_field_values())["webhook_secret"] = "segredo";
    (*i.mutable_connection_field_values())["instance_token"] = "token";
    (*i.mutable_connection_field_values())["server_url"] = "https://gw.exemplo";
    (*i.mutable_connection_field_values())["from_email"] = "loja@exemplo.com.br";
    // Filled on every row, whatever the service, so the nested secret must go for each kind of
    // account and not just for whatsapp.
    i.mutable_provider_info()->mutable_config_whatsapp()->set_webhook_secret("verificacao");
    i.mutable_provider_info()->mutable_config_whatsapp()->set_phone_number_id("123");
    // Works on the message in place, so what is checked below is the same object, with its secrets
    // removed.
    hub::SemSegredos(i);
    EXPECT_EQ(i.name(), "Conta");
    EXPECT_EQ(i.client_id(), c.client_id_fica ? "id-ou-chave" : "");
    // Four fields went in and two must be left. The removed keys have to be gone from the map and
    // not merely emptied, or the size would still be 4.
    EXPECT_EQ(i.connection_field_values().size(), 2u);
    EXPECT_EQ(i.connection_field_values().at("server_url"), "https://gw.exemplo");
    EXPECT_EQ(i.connection_field_values().at("from_email"), "loja@exemplo.com.br");
    EXPECT_EQ(i.provider_info().config_whatsapp().webhook_secret(), "");
    EXPECT_EQ(i.provider_info().config_whatsapp().phone_number_id(), "123");
  }
}

}  // namespace
}  // namespace dv::aiexec

#pragma GCC diagnostic pop
