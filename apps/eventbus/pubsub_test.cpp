// The Pub/Sub provider against the real emulator (scripts/test-services.sh
// starts it and exports DV_TEST_PUBSUB_EMULATOR_HOST), and its push
// preparation against a loopback stand-in of the administration services.
#include "apps/eventbus/pubsub.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "apps/eventbus/nuvem.h"
#include "base/log.h"
#include "base/testing/log_capture.h"
#include "nlohmann/json.hpp"
#include "requests/client.h"
#include "requests/testing/test_server.h"
#include "tests/support/google_de_teste.h"
#include "tests/support/servico_de_teste.h"

namespace dv::eventbus::teste_pubsub {
namespace {

using json = nlohmann::json;
using requests::testing::Answer;
using requests::testing::SeenRequest;
using requests::testing::TestServer;

std::string Emulador() {
  const char* h = std::getenv("DV_TEST_PUBSUB_EMULATOR_HOST");
  return h ? h : "";
}

// The emulator's address, or the case ends (failing in CI, skipped elsewhere).
#define PRECISA_DO_EMULADOR() \
  std::string emulador_;      \
  DV_EXIGE_SERVICO("DV_TEST_PUBSUB_EMULATOR_HOST", emulador_)

// A project of its own per provider group, so cases never see each other's
// topics in the shared emulator.
std::string ProjetoNovo() {
  static std::atomic<int> n{0};
  return absl::StrCat("dv-teste-", ::getpid(), "-", n++);
}

class FonteFixa : public gcp::FonteDeToken {
 public:
  absl::StatusOr<gcp::Token> Pega() override { return gcp::Token{"tok-teste"}; }
};

// The emulator as the test reads and prepares it.
class Rest {
 public:
  explicit Rest(std::string projeto)
      : projeto_(std::move(projeto)), http_(requests::ClientOptions{}) {}
  absl::StatusOr<json> Chama(const std::string& method, const std::string& caminho,
                             const json& body = nullptr) {
    requests::ClientRequest req;
    req.method = method;
    req.url = absl::StrCat("http://", Emulador(), "/v1/projects/", projeto_, "/", caminho);
    if (!body.is_null()) {
      req.body = body.dump();
      req.headers.push_back({"Content-Type", "application/json"});
    }
    auto r = http_.Do(Background().WithTimeout(absl::Seconds(20)), req);
    if (!r.ok()) return r.status();
    if (r->status >= 400) return absl::UnknownError(absl::StrCat(r->status, " ", r->body));
    return r->body.empty() ? json::object() : json::parse(r->body);
  }
  std::string Topico(const std::string& t) const {
    return absl::StrCat("projects/", projeto_, "/topics/", t);
  }

 private:
  std::string projeto_;
  requests::Client http_;
};

// The administration services (and, when asked, Pub/Sub itself) on
// loopback, with policies kept in memory: the shared stand-in of Google's
// APIs, at the provider's addresses.
class NuvemDeTeste : public ::dv::testing::GoogleDeTeste {
 public:
  PubSubEnderecos Enderecos(bool pubsub_aqui) {
    PubSubEnderecos e;
    e.pubsub = pubsub_aqui ? Base() : absl::StrCat("http://", Emulador());
    e.pubsub_sem_credenciais = !pubsub_aqui;
    e.resource_manager = e.iam = e.run = Base();
    e.credenciais = []() -> absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> {
      return std::make_shared<FonteFixa>();
    };
    return e;
  }
};

constexpr char kRecursoDaConta[] =
    "/v1/projects/-/serviceAccounts/push%40proj.iam.gserviceaccount.com";
constexpr char kRecursoDoServico[] = "/v2/projects/proj-nuvem/locations/us-east1/services/eventos";
constexpr char kAgente[] = "serviceAccount:service-123456@gcp-sa-pubsub.iam.gserviceaccount.com";
constexpr char kConta[] = "push@proj.iam.gserviceaccount.com";

template <typename F>
bool Espera(F pronto, absl::Duration limite = absl::Seconds(20)) {
  const absl::Time fim = absl::Now() + limite;
  while (!pronto()) {
    if (absl::Now() > fim) return false;
    absl::SleepFor(absl::Milliseconds(20));
  }
  return true;
}

PubSubConfig Config(std::string projeto, std::string endpoint = "", std::string conta = "",
                    absl::Duration ack = absl::ZeroDuration()) {
  PubSubConfig c;
  c.ProjectID = std::move(projeto);
  c.PushEndpoint = std::move(endpoint);
  c.PushServiceAccount = std::move(conta);
  c.PushAckDeadline = ack;
  return c;
}

Handler Confirma() {
  return [](const Context&, const Message& m) {
    m.Ack();
    return absl::OkStatus();
  };
}

// ---- against the emulator --------------------------------------------------------------

TEST(PubSubProvider, WithoutAServerItFailsAtOnce) {
  const int porta = [] {
    TestServer s([](const SeenRequest&) { return Answer{}; });
    return s.port();
  }();  // closed again: nothing listens there
  PubSubEnderecos e;
  e.pubsub = absl::StrCat("http://127.0.0.1:", porta);
  e.pubsub_sem_credenciais = true;
  auto p = NewPubSubProviderEm(Config("proj-x"), e);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(absl::StartsWith(p.status().message(), "erro ao criar cliente Pub/Sub: "))
      << p.status();
}

TEST(PubSubProvider, TopicsAndSubscriptionsAreTheEventAndSubscriberNames) {
  PRECISA_DO_EMULADOR();
  const std::string projeto = ProjetoNovo();
  ::setenv("PUBSUB_EMULATOR_HOST", Emulador().c_str(), 1);
  auto p = NewPubSubProvider(projeto, "", absl::ZeroDuration(), "", "", absl::ZeroDuration());
  ::unsetenv("PUBSUB_EMULATOR_HOST");
  ASSERT_TRUE(p.ok()) << p.status();
  EXPECT_FALSE((*p)->IsPush());

  std::mutex mu;
  std::vector<Message> vistas;
  ASSERT_TRUE((*p)->Subscribe("EVT_PEDIDO_UPDATE", "ModuloVendas",
                              [&](const Context&, const Message& m) {
                                std::lock_guard lock(mu);
                                vistas.push_back(m);
                                m.Ack();
                                return absl::OkStatus();
                              })
                  .ok());
  Rest rest(projeto);
  auto sub = rest.Chama("GET", "subscriptions/ModuloVendas");
  ASSERT_TRUE(sub.ok()) << sub.status();
  EXPECT_EQ((*sub)["topic"], rest.Topico("EVT_PEDIDO_UPDATE"));
  EXPECT_EQ((*sub)["ackDeadlineSeconds"], 60);
  EXPECT_EQ((*sub)["pushConfig"], json::object());

  auto attrs = std::make_shared<const Attributes>(
      Attributes{{"eventName", "OUTRO_NOME"}, {"before_data", "{\"id\":1}"}});
  ASSERT_TRUE((*p)->Publish(Background(), "EVT_PEDIDO_UPDATE",
                            Payload::Bytes("{\"id\":1,\"total\":10}"), attrs)
                  .ok());
  ASSERT_TRUE(Espera([&] {
    std::lock_guard lock(mu);
    return !vistas.empty();
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(vistas[0].EventName, "EVT_PEDIDO_UPDATE");
    EXPECT_EQ(vistas[0].Data, "{\"id\":1,\"total\":10}");
    ASSERT_NE(vistas[0].Attrs(), nullptr);
    EXPECT_EQ(*vistas[0].Attrs(),
              (Attributes{{"eventName", "EVT_PEDIDO_UPDATE"}, {"before_data", "{\"id\":1}"}}));
  }

  // Publishing an event whose topic does not exist creates it first.
  ASSERT_TRUE(
      (*p)->Publish(Background(), "EVT_SEM_TOPICO", Payload::Json({{"a", 1}}), nullptr).ok());
  EXPECT_TRUE(rest.Chama("GET", "topics/EVT_SEM_TOPICO").ok());
  (*p)->Close();
}

TEST(PubSubProvider, WhatAlreadyExistsIsAccepted) {
  PRECISA_DO_EMULADOR();
  const std::string projeto = ProjetoNovo();
  Rest rest(projeto);
  ASSERT_TRUE(rest.Chama("PUT", "topics/EVT_JA_EXISTE", json::object()).ok());
  ASSERT_TRUE(rest.Chama("PUT", "subscriptions/ja-existe",
                         {{"topic", rest.Topico("EVT_JA_EXISTE")}, {"ackDeadlineSeconds", 20}})
                  .ok());
  NuvemDeTeste nuvem;
  // Several processes subscribing the same names at once all succeed.
  std::vector<std::shared_ptr<PubSubProvider>> provedores;
  for (int i = 0; i < 3; ++i) {
    auto p = NewPubSubProviderEm(Config(projeto), nuvem.Enderecos(false));
    ASSERT_TRUE(p.ok()) << p.status();
    provedores.push_back(*p);
  }
  std::vector<absl::Status> resultados(provedores.size() * 4);
  std::vector<std::thread> fios;
  for (size_t i = 0; i < provedores.size(); ++i) {
    fios.emplace_back([&, i] {
      resultados[i * 4] = provedores[i]->Subscribe("EVT_JA_EXISTE", "ja-existe", Confirma());
      for (int e = 0; e < 3; ++e) {
        resultados[i * 4 + 1 + e] = provedores[i]->Subscribe(
            absl::StrCat("EVT_CORRIDA_", e), absl::StrCat("corrida-", e), Confirma());
      }
    });
  }
  for (auto& f : fios) f.join();
  for (const auto& st : resultados) EXPECT_TRUE(st.ok()) << st;
  auto sub = rest.Chama("GET", "subscriptions/ja-existe");
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ((*sub)["ackDeadlineSeconds"], 20) << "an existing pull subscription is left alone";
  for (auto& p : provedores) p->Close();
}

TEST(PubSubProvider, SubscriptionsOfADeletedTopicAreRecreatedOthersKept) {
  PRECISA_DO_EMULADOR();
  const std::string projeto = ProjetoNovo();
  Rest rest(projeto);
  for (const char* t : {"EVT_APAGADO", "EVT_OUTRO"}) {
    ASSERT_TRUE(rest.Chama("PUT", absl::StrCat("topics/", t), json::object()).ok());
  }
  ASSERT_TRUE(
      rest.Chama("PUT", "subscriptions/orfa", {{"topic", rest.Topico("EVT_APAGADO")}}).ok());
  ASSERT_TRUE(
      rest.Chama("PUT", "subscriptions/de-outro", {{"topic", rest.Topico("EVT_OUTRO")}}).ok());
  ASSERT_TRUE(rest.Chama("DELETE", "topics/EVT_APAGADO").ok());
  ASSERT_EQ((*rest.Chama("GET", "subscriptions/orfa"))["topic"], "_deleted-topic_");

  ::dv::testing::LogCapture log;
  NuvemDeTeste nuvem;
  auto p = NewPubSubProviderEm(Config(projeto), nuvem.Enderecos(false));
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE((*p)->Subscribe("EVT_APAGADO", "orfa", Confirma()).ok());
  EXPECT_EQ((*rest.Chama("GET", "subscriptions/orfa"))["topic"], rest.Topico("EVT_APAGADO"));
  EXPECT_NE(log.Text().find("PubSub: subscription órfã detectada (tópico deletado), recriando..."),
            std::string::npos);

  // A subscription of that name on another topic is used as it is.
  ASSERT_TRUE((*p)->Subscribe("EVT_NOVO", "de-outro", Confirma()).ok());
  EXPECT_EQ((*rest.Chama("GET", "subscriptions/de-outro"))["topic"], rest.Topico("EVT_OUTRO"));
  (*p)->Close();
}

TEST(PubSubProvider, PushDeliveryIsRealignedWhenEndpointOrAccountChange) {
  PRECISA_DO_EMULADOR();
  const std::string projeto = ProjetoNovo();
  Rest rest(projeto);
  NuvemDeTeste nuvem;
  const std::string a = nuvem.Url("/push-a"), b = nuvem.Url("/push-b");
  struct Passo {
    const char* nome;
    std::string endpoint;
    std::string conta;
    int ack;
    json push_esperado;
    int ack_esperado;
  };
  const std::vector<Passo> passos = {
      {"criada em push",
       a,
       "um@p.iam",
       30,
       {{"pushEndpoint", a}, {"oidcToken", {{"serviceAccountEmail", "um@p.iam"}}}},
       30},
      {"só o prazo muda: nada",
       a,
       "um@p.iam",
       90,
       {{"pushEndpoint", a}, {"oidcToken", {{"serviceAccountEmail", "um@p.iam"}}}},
       30},
      {"endpoint muda",
       b,
       "um@p.iam",
       90,
       {{"pushEndpoint", b}, {"oidcToken", {{"serviceAccountEmail", "um@p.iam"}}}},
       90},
      {"conta muda",
       b,
       " dois@p.iam ",
       40,
       {{"pushEndpoint", b}, {"oidcToken", {{"serviceAccountEmail", "dois@p.iam"}}}},
       40},
      {"endpoint vazio: pull", " ", "", 0, json::object(), 60},
  };
  for (const Passo& passo : passos) {
    SCOPED_TRACE(passo.nome);
    auto p =
        NewPubSubProviderEm(Config(projeto, passo.endpoint, passo.conta, absl::Seconds(passo.ack)),
                            nuvem.Enderecos(false));
    ASSERT_TRUE(p.ok()) << p.status();
    ASSERT_TRUE((*p)->Subscribe("EVT_PUSH", "entrega", Confirma()).ok());
    auto sub = rest.Chama("GET", "subscriptions/entrega");
    ASSERT_TRUE(sub.ok());
    EXPECT_EQ((*sub)["pushConfig"], passo.push_esperado);
    EXPECT_EQ((*sub)["ackDeadlineSeconds"], passo.ack_esperado);
    (*p)->Close();
  }
}

TEST(PubSubProvider, AFailingHandlersMessageIsDeliveredAgain) {
  PRECISA_DO_EMULADOR();
  const std::string projeto = ProjetoNovo();
  NuvemDeTeste nuvem;
  auto p = NewPubSubProviderEm(Config(projeto, "", "", absl::Seconds(10)), nuvem.Enderecos(false));
  ASSERT_TRUE(p.ok());
  std::mutex mu;
  std::vector<std::string> vistas;
  ::dv::testing::LogCapture log;
  ASSERT_TRUE((*p)->Subscribe("EVT_REPETE", "repete",
                              [&](const Context&, const Message& m) {
                                std::lock_guard lock(mu);
                                vistas.push_back(m.Data);
                                if (vistas.size() == 1)
                                  return absl::InternalError("falhou uma vez");
                                m.Ack();
                                return absl::OkStatus();
                              })
                  .ok());
  ASSERT_TRUE((*p)->Publish(Background(), "EVT_REPETE", Payload::Bytes("{\"n\":1}"), nullptr).ok());
  ASSERT_TRUE(Espera([&] {
    std::lock_guard lock(mu);
    return vistas.size() >= 2;
  }));
  // Acknowledged the second time: it does not come back.
  absl::SleepFor(absl::Seconds(1));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(vistas, (std::vector<std::string>{"{\"n\":1}", "{\"n\":1}"}));
  }
  EXPECT_NE(log.Text().find("Pub/Sub: erro ao processar mensagem"), std::string::npos);
  (*p)->Close();
  EXPECT_NE(log.Text().find("Pub/Sub provider encerrado"), std::string::npos);
}

// The cloud host's bus over the emulator: a worker's remote subscription is
// delivered through Pub/Sub, and the bus's wrapper acknowledges it.
TEST(PubSubProvider, TheCloudBusDeliversThroughIt) {
  PRECISA_DO_EMULADOR();
  const std::string projeto = ProjetoNovo();
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("dv_pubsub_bus_" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/config.yaml")
      << "message_broker:\n  pubsub:\n    enabled: true\n    projectId: " << projeto << "\n";
  ::setenv("CONFIG_FILE", (dir + "/config.yaml").c_str(), 1);
  ::setenv("PUBSUB_EMULATOR_HOST", emulador_.c_str(), 1);
  ::setenv("APP_MODE", "worker", 1);
  ::setenv("ENV", "prod", 1);
  auto bus = NewLocalService(FabricaDaNuvem());
  std::mutex mu;
  std::vector<std::string> vistas;
  absl::Status st = bus->Subscribe({"EVT_PEDIDO_FECHADO"}, "financeiroBaixa", false,
                                   [&](const Context&, const Message& m) {
                                     std::lock_guard lock(mu);
                                     vistas.push_back(m.Data);
                                     return absl::OkStatus();
                                   });
  for (const char* n : {"CONFIG_FILE", "PUBSUB_EMULATOR_HOST", "APP_MODE", "ENV"}) ::unsetenv(n);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(st.ok()) << st;
  EXPECT_TRUE(bus->Remote().configured);
  EXPECT_FALSE(bus->Remote().push_mode);
  bus->Publish(Background(), "EVT_PEDIDO_FECHADO", Payload::Json({{"id", "p1"}}));
  ASSERT_TRUE(Espera([&] {
    std::lock_guard lock(mu);
    return !vistas.empty();
  }));
  // Acknowledged by the wrapper: the emulator has nothing left to deliver.
  Rest rest(projeto);
  absl::SleepFor(absl::Milliseconds(300));
  auto pull = rest.Chama("POST", "subscriptions/financeiroBaixa:pull",
                         {{"maxMessages", 10}, {"returnImmediately", true}});
  ASSERT_TRUE(pull.ok()) << pull.status();
  EXPECT_FALSE(pull->contains("receivedMessages")) << pull->dump();
  std::lock_guard lock(mu);
  EXPECT_EQ(vistas, std::vector<std::string>{"{\"id\":\"p1\"}"});
}

// ---- push preparation against the stand-in -----------------------------------------

TEST(PubSubPush, GrantsAreWrittenOnceAndOnlyWhenMissing) {
  struct Caso {
    const char* nome;
    json conta;    // policy of the push account
    json servico;  // policy of the Cloud Run service
    int escritas_conta;
    int escritas_servico;
  };
  const json outra = {{"role", "roles/viewer"}, {"members", {"user:ana@loja.com"}}};
  for (const Caso& c : {
           Caso{"nada concedido", json::object(), {{"bindings", {outra}}, {"etag", "BwX"}}, 1, 1},
           Caso{"já concedido",
                {{"bindings",
                  {{{"role", "roles/iam.serviceAccountTokenCreator"},
                    {"members", {"user:x@y", kAgente}}}}}},
                {{"bindings",
                  {{{"role", "roles/run.invoker"},
                    {"members", {std::string("serviceAccount:") + kConta}}}}}},
                0,
                0},
           Caso{"membro em outro papel",
                {{"bindings", {{{"role", "roles/viewer"}, {"members", {kAgente}}}}}},
                json::object(),
                1,
                1},
       }) {
    SCOPED_TRACE(c.nome);
    NuvemDeTeste nuvem;
    nuvem.politicas[kRecursoDaConta] = c.conta;
    nuvem.politicas[kRecursoDoServico] = c.servico;
    auto p = NewPubSubProviderEm(
        Config("proj-nuvem", " https://eventos-987.us-east1.run.app/push ", kConta),
        nuvem.Enderecos(true));
    ASSERT_TRUE(p.ok()) << p.status();
    EXPECT_TRUE((*p)->IsPush());
    ASSERT_TRUE((*p)->Subscribe("EVT_A", "sub-a", Confirma()).ok());
    ASSERT_TRUE((*p)->Subscribe("EVT_B", "sub-b", Confirma()).ok());
    EXPECT_EQ((*p)->PushHandlers("EVT_A").size(), 1u);
    EXPECT_EQ((*p)->PushHandlers("EVT_C").size(), 0u);

    std::lock_guard lock(nuvem.mu_);
    EXPECT_EQ(nuvem.leituras[kRecursoDaConta], 1) << "the preparation runs once";
    EXPECT_EQ(nuvem.leituras[kRecursoDoServico], 1);
    EXPECT_EQ(nuvem.escritas[kRecursoDaConta], c.escritas_conta);
    EXPECT_EQ(nuvem.escritas[kRecursoDoServico], c.escritas_servico);
    auto segura = [](const json& policy, const std::string& role, const std::string& member) {
      for (const auto& b : policy.value("bindings", json::array())) {
        if (b["role"] == role) {
          for (const auto& m : b["members"]) {
            if (m == member) return true;
          }
        }
      }
      return false;
    };
    EXPECT_TRUE(
        segura(nuvem.politicas[kRecursoDaConta], "roles/iam.serviceAccountTokenCreator", kAgente));
    EXPECT_TRUE(segura(nuvem.politicas[kRecursoDoServico], "roles/run.invoker",
                       std::string("serviceAccount:") + kConta));
    if (c.servico.contains("bindings")) {
      // What was there stays.
      for (const auto& b : c.servico["bindings"]) {
        EXPECT_TRUE(segura(nuvem.politicas[kRecursoDoServico], b["role"], b["members"][0]));
      }
    }
    // Subscriptions carry the endpoint and the account's token.
    EXPECT_EQ(nuvem.subscriptions["sub-a"]["pushConfig"],
              json({{"pushEndpoint", "https://eventos-987.us-east1.run.app/push"},
                    {"oidcToken", {{"serviceAccountEmail", kConta}}}}));
    for (const auto& r : nuvem.Pedidos()) {
      if (absl::StrContains(r.target, "IamPolicy") || r.target == "/v1/projects/proj-nuvem") {
        EXPECT_EQ(r.Header("Authorization"), "Bearer tok-teste") << r.target;
      }
    }
  }
}

TEST(PubSubPush, PreparationFailuresAreLoggedAndSubscriptionsStillMade) {
  struct Caso {
    const char* nome;
    const char* endpoint;
    const char* conta;
    std::vector<std::string> linhas;
    bool com_oidc;
  };
  for (const Caso& c : {
           Caso{"endpoint fora do Cloud Run",
                "https://eventos.loja.com.br:8443/push",
                kConta,
                {"Pub/Sub: falha ao liberar a invocação do destino do push",
                 "endpoint 'eventos.loja.com.br' não é um serviço do Cloud Run: libere a "
                 "invocação no destino manualmente"},
                true},
           Caso{"sem conta nem chave",
                "https://eventos-987.us-east1.run.app/push",
                "",
                {"Pub/Sub: não foi possível identificar a conta de serviço do push",
                 "Pub/Sub: subscription push sem OIDC — o destino privado recusaria a entrega",
                 "informe push_service_account: sem arquivo de credenciais não há conta para "
                 "assinar o push"},
                false},
       }) {
    SCOPED_TRACE(c.nome);
    ::dv::testing::LogCapture log;
    NuvemDeTeste nuvem;
    auto p = NewPubSubProviderEm(Config("proj-nuvem", c.endpoint, c.conta), nuvem.Enderecos(true));
    ASSERT_TRUE(p.ok()) << p.status();
    ASSERT_TRUE((*p)->Subscribe("EVT_A", "sub-a", Confirma()).ok());
    const std::string texto = log.Text();
    for (const auto& l : c.linhas)
      EXPECT_NE(texto.find(l), std::string::npos) << l << "\n" << texto;
    std::lock_guard lock(nuvem.mu_);
    ASSERT_TRUE(nuvem.subscriptions.count("sub-a"));
    EXPECT_EQ(nuvem.subscriptions["sub-a"]["pushConfig"].contains("oidcToken"), c.com_oidc);
  }
}

TEST(PubSubPush, PushAccountFromTheSettingOrTheKeyFile) {
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("dv_pubsub_chaves_" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(dir);
  auto escreve = [&](const std::string& nome, const std::string& conteudo) {
    std::ofstream(dir + "/" + nome) << conteudo;
    return dir + "/" + nome;
  };
  const std::string boa = escreve("boa.json", R"({"client_email":" sa@proj.iam "})");
  const std::string vazia = escreve("vazia.json", R"({"client_email":"  "})");
  const std::string torta = escreve("torta.json", "{não json");
  const std::string falta = dir + "/falta.json";
  struct Caso {
    std::string conta, chave, esperado;
    bool ok;
  };
  for (const Caso& c : {
           Caso{" conta@p.iam ", boa, "conta@p.iam", true},
           Caso{"", boa, "sa@proj.iam", true},
           Caso{"", vazia, "credenciais '" + vazia + "' sem client_email", false},
           Caso{"", torta, "credenciais '" + torta + "' ilegíveis: ", false},
           Caso{"", falta, "erro ao ler as credenciais '" + falta + "': ", false},
       }) {
    SCOPED_TRACE(c.chave);
    NuvemDeTeste nuvem;
    PubSubConfig cfg = Config("proj-nuvem", "", c.conta);
    cfg.JsonKeyFile = c.chave;
    auto p = NewPubSubProviderEm(cfg, nuvem.Enderecos(true));
    ASSERT_TRUE(p.ok());
    auto conta = (*p)->PushAccountEmail();
    EXPECT_EQ(conta.ok(), c.ok);
    if (conta.ok()) {
      EXPECT_EQ(*conta, c.esperado);
    } else {
      EXPECT_TRUE(absl::StartsWith(conta.status().message(), c.esperado)) << conta.status();
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(PubSubPush, ParseCloudRunEndpoint) {
  struct Caso {
    const char* endpoint;
    const char* servico;  // null: refused with `erro`
    const char* regiao;
    const char* erro;
  };
  for (const Caso& c : {
           Caso{"https://eventos-123456.us-east1.run.app/push", "eventos", "us-east1", ""},
           Caso{" https://meu-servico-2-99.southamerica-east1.run.app:443/x ", "meu-servico-2",
                "southamerica-east1", ""},
           Caso{"https://eventos.us-east1.run.app/push", nullptr, nullptr,
                "endpoint 'eventos.us-east1.run.app' não é um serviço do Cloud Run: libere a "
                "invocação no destino manualmente"},
           Caso{"https://Eventos-1.us-east1.run.app/", nullptr, nullptr,
                "endpoint 'Eventos-1.us-east1.run.app' não é um serviço do Cloud Run"},
           Caso{"https://eventos-1.us-east1.run.app.example.com/", nullptr, nullptr,
                "endpoint 'eventos-1.us-east1.run.app.example.com' não é"},
           Caso{"http://127.0.0.1:8080/push", nullptr, nullptr, "endpoint '127.0.0.1' não é"},
           Caso{"https://a b/", nullptr, nullptr,
                "endpoint de push inválido: caractere inválido na URL \"https://a b/\""},
           Caso{"https://a\tb/", nullptr, nullptr,
                "endpoint de push inválido: caractere inválido na URL \"https://a\\tb/\""},
           Caso{"https://[::1/push", nullptr, nullptr,
                "endpoint de push inválido: parse \"https://[::1/push\": missing ']' in host"},
       }) {
    SCOPED_TRACE(c.endpoint);
    auto r = ParseCloudRunEndpoint(c.endpoint);
    if (c.servico) {
      ASSERT_TRUE(r.ok()) << r.status();
      EXPECT_EQ(r->first, c.servico);
      EXPECT_EQ(r->second, c.regiao);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(absl::StartsWith(r.status().message(), c.erro)) << r.status();
    }
  }
}

}  // namespace
}  // namespace dv::eventbus::teste_pubsub
