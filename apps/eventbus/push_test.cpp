// The push receiver over a bus in push mode whose Pub/Sub, administration
// services and Google keys are the loopback stand-in: deliveries in the
// body Pub/Sub posts (subscription, message with base64 data, attributes,
// ids and times) and tokens with the claims it signs.
#include "apps/eventbus/push.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "apps/eventbus/nuvem.h"
#include "tests/support/google_de_teste.h"
#include "tests/support/process.h"

namespace dv::eventbus::teste_push {
namespace {

using ::dv::testing::GoogleDeTeste;
using json = nlohmann::json;

// Used on both sides of the check: written to the bus configuration as the push endpoint and
// signed into the tokens as their audience. kConta is likewise both the configured account and the
// tokens' e-mail.
constexpr char kEndpoint[] = "https://eventos-123456.us-east1.run.app/api/eventbus/push";
constexpr char kConta[] = "push@proj-push.iam.gserviceaccount.com";

// Hands out the same token on every call, so the bus's cloud clients need no real credentials.
class FonteFixa : public gcp::FonteDeToken {
 public:
  absl::StatusOr<gcp::Token> Pega() override { return gcp::Token{"tok-teste"}; }
};

// CONFIG_FILE (and the switches the loader reads) for one case.
class Variaveis {
 public:
  // Saves each listed variable that is set, then clears it, so values from the developer's shell
  // cannot change the case. CONFIG_FILE is set after the loop, which would otherwise clear it
  // again. The environment belongs to the whole process, so two of these must not overlap on
  // different threads.
  Variaveis(const std::string& config) {
    for (const char* n : kNomes) {
      if (const char* v = std::getenv(n)) antes_[n] = v;
      ::unsetenv(n);
    }
    ::setenv("CONFIG_FILE", config.c_str(), 1);
  }
  ~Variaveis() {
    for (const char* n : kNomes) {
      // A name missing from antes_ was unset before the case, so it is removed rather than
      // restored as an empty value.
      if (auto it = antes_.find(n); it != antes_.end()) {
        ::setenv(n, it->second.c_str(), 1);
      } else {
        ::unsetenv(n);
      }
    }
  }

 private:
  static constexpr const char* kNomes[] = {"CONFIG_FILE",   "CONFIG_SECRET",
                                           "TAVIMORE_ROOT", "ENV",
                                           "APP_MODE",      "EVENTBUS_LOCAL_DELIVERY"};
  std::map<std::string, std::string> antes_;
};

// A bus in push mode with two subscriptions of one event and one of another.
struct Barramento {
  // Declared first and therefore destroyed last, after the bus and the receiver that were given
  // its addresses.
  GoogleDeTeste google;
  ::dv::testing::TempDir dir;
  std::shared_ptr<Service> bus;
  std::shared_ptr<RecebedorDePush> recebedor;
  // Guards vistos and falha, which the handlers use while a delivery runs and the tests use
  // between deliveries.
  std::mutex mu;
  std::vector<std::string> vistos;  // "subscriber event data attribute"
  bool falha = false;

  Barramento() {
    const std::string config = dir.Write("config.yaml", absl::StrCat(R"(
message_broker:
  pubsub:
    enabled: true
    projectId: proj-push
    push_endpoint: ")",
                                                                     kEndpoint, R"("
    push_service_account: )",
                                                                     kConta, "\n"));
    // Lives until the constructor ends, so the bus is created and subscribed under this
    // configuration and the previous environment is back before the test body runs.
    Variaveis v(config);
    PubSubEnderecos e;
    // The four service addresses lead to the same loopback server, so neither creating the bus nor
    // subscribing goes out to the real services.
    e.pubsub = e.resource_manager = e.iam = e.run = google.Base();
    e.credenciais = []() -> absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> {
      return std::make_shared<FonteFixa>();
    };
    bus = NewLocalService(FabricaDaNuvem(e));
    // Subscribes one recording handler to an event under a subscriber name. The handler captures
    // this, so the Barramento has to stay in place while its bus can still call it.
    auto registra = [&](const std::string& evento, const std::string& nome) {
      return bus->Subscribe(
          {evento}, nome, false, [this, nome](const Context& ctx, const Message& m) {
            std::lock_guard lock(mu);
            // Returns before recording, so a delivery that fails leaves no entry in vistos.
            if (falha) return absl::InternalError("handler falhou");
            const Attributes* a = m.Attrs();
            // A full entry reads "gravador-a EVENT_PERSON_CREATE {...} 1", with "-" as the last
            // word when loja is absent. " com org" is appended if the context carries an
            // organisation, which makes the tests' exact comparisons fail should one ever reach a
            // handler.
            vistos.push_back(absl::StrCat(nome, " ", m.EventName, " ", m.Data, " ",
                                          a && a->count("loja") ? a->at("loja") : "-",
                                          ctx.Text("org").empty() ? "" : " com org"));
            return absl::OkStatus();
          });
    };
    EXPECT_TRUE(registra("EVENT_PERSON_CREATE", "gravador-a").ok());
    EXPECT_TRUE(registra("EVENT_PERSON_CREATE", "gravador-b").ok());
    // The second event goes to gravador-a alone. That lets a test pair an event and a subscription
    // that both exist but do not belong together.
    EXPECT_TRUE(registra("EVENT_PEDIDO_FECHADO", "gravador-a").ok());
    gcp::OpcoesDoIdToken o;
    o.endereco_das_chaves = google.Url("/certs");
    recebedor =
        std::make_shared<RecebedorDePush>(bus, std::make_shared<gcp::VerificadorDeIdToken>(o));
  }

  // Returns a copy made under the lock, so the caller can compare it without holding mu. It must
  // not be called with mu already held.
  std::vector<std::string> Vistos() {
    std::lock_guard lock(mu);
    return vistos;
  }
};

// A delivery as Pub/Sub posts it.
std::string Entrega(const std::string& subscription, const json& atributos,
                    const std::string& dados) {
  // The receiver reads subscription, attributes and data from this body; the remaining fields show
  // that extra ones do not get a delivery refused.
  return json{{"subscription", subscription},
              {"message",
               {{"attributes", atributos},
                {"data", absl::Base64Escape(dados)},
                {"messageId", "17"},
                {"message_id", "17"},
                {"publishTime", "2026-12-30T16:16:08.287Z"},
                {"publish_time", "2026-12-30T16:16:08.287Z"}}},
              {"deliveryAttempt", 1}}
      .dump();
}

// Runs a table of refused deliveries against one bus, then two accepted ones, then one whose
// handler fails. The bus and its record of handled messages are shared by all the steps, so their
// order matters: the table relies on the record being empty, and the later counts build on what
// earlier steps added.
TEST(RecebedorDePush, OnlyAValidTokenReachesTheHandlersOfItsSubscription) {
  Barramento b;
  // Confirms that the configuration reached the bus. Without push mode every case below would get
  // 404, and with another audience or account the good tokens would be refused.
  ASSERT_TRUE(b.bus->Remote().push_mode);
  EXPECT_EQ(b.bus->Remote().producer_oidc.Audience, kEndpoint);
  EXPECT_EQ(b.bus->Remote().producer_oidc.Account, kConta);
  GoogleDeTeste& g = b.google;
  const json valido = GoogleDeTeste::ClaimsDoPush(kEndpoint, kConta);
  // Overlays the given claims on a valid set, so each bad token is wrong in the named claims alone
  // and its refusal can be put down to them.
  auto com = [&](json mudancas) {
    json c = valido;
    for (auto& [k, v] : mudancas.items()) c[k] = v;
    return c;
  };
  const std::string sub_a = "projects/proj-push/subscriptions/gravador-a";
  const std::string pessoa = R"({"id":"p1","nome":"Ana"})";
  const std::string boa =
      Entrega(sub_a, {{"eventName", "EVENT_PERSON_CREATE"}, {"loja", "1"}}, pessoa);
  // Times are set relative to the valid token's own issue time. The expired case uses issue at
  // minus 4200 seconds and expiry at minus 600: a token that lasted 3600 seconds and ran out ten
  // minutes earlier.
  const int64_t agora = valido["iat"].get<int64_t>();

  struct Caso {
    const char* nome;
    std::string authorization;
    std::string corpo;
    int status;
    std::string mensagem;
    // Whether the body callback is expected to run: false where the token is refused, true once it
    // has passed.
    bool le_o_corpo;
  };
  for (const Caso& c : {
           // The first six cases carry a good body and fail on the token; the other five carry a
           // good token and fail on the body or on the handler lookup. Each row thus breaks one
           // gate only.
           Caso{"sem token", "", boa, 401, "push sem token", false},
           Caso{"outro esquema", "Basic dXNlcjpzZW5oYQ==", boa, 401, "push sem token", false},
           Caso{"assinatura de outra chave", "Bearer " + g.IdToken(valido, true), boa, 401,
                "token do push recusado", false},
           Caso{"outra audiência",
                "Bearer " + g.IdToken(com({{"aud", "https://outro.example/api/eventbus/push"}})),
                boa, 401, "token do push recusado", false},
           Caso{"vencido",
                "Bearer " + g.IdToken(com({{"exp", agora - 600}, {"iat", agora - 4200}})), boa, 401,
                "token do push recusado", false},
           Caso{
               "outra conta",
               "Bearer " + g.IdToken(com({{"email", "intrusa@proj-push.iam.gserviceaccount.com"}})),
               boa, 401, "token do push recusado", false},
           Caso{"sem eventName", "Bearer " + g.IdToken(valido),
                Entrega(sub_a, {{"loja", "1"}}, "{}"), 400, "push sem o atributo eventName", true},
           Caso{"não é um push", "Bearer " + g.IdToken(valido), R"({"data":"e30="})", 400,
                "push ilegível", true},
           Caso{"dados fora do base64", "Bearer " + g.IdToken(valido),
                json{{"subscription", sub_a},
                     {"message",
                      {{"attributes", {{"eventName", "EVENT_PERSON_CREATE"}}}, {"data", "@@"}}}}
                    .dump(),
                400, "push ilegível", true},
           Caso{"subscription de outro projeto", "Bearer " + g.IdToken(valido),
                Entrega("projects/outro/subscriptions/gravador-a",
                        {{"eventName", "EVENT_PERSON_CREATE"}}, pessoa),
                404,
                "nenhum handler do evento EVENT_PERSON_CREATE na subscription "
                "projects/outro/subscriptions/gravador-a",
                true},
           Caso{"evento sem essa subscription", "Bearer " + g.IdToken(valido),
                Entrega("projects/proj-push/subscriptions/gravador-b",
                        {{"eventName", "EVENT_PEDIDO_FECHADO"}}, pessoa),
                404,
                "nenhum handler do evento EVENT_PEDIDO_FECHADO na subscription "
                "projects/proj-push/subscriptions/gravador-b",
                true},
       }) {
    SCOPED_TRACE(c.nome);
    // Counted inside the callback, because the status alone would not show whether the body had
    // been read before the refusal.
    int leituras = 0;
    RespostaDoPush r = b.recebedor->Recebe(c.authorization, std::to_string(c.corpo.size()), [&] {
      ++leituras;
      return absl::StatusOr<std::string>(c.corpo);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.mensagem, c.mensagem);
    EXPECT_EQ(leituras > 0, c.le_o_corpo);
    // The record accumulates across cases, so a single handler run by mistake fails this check
    // from that case onward.
    EXPECT_TRUE(b.Vistos().empty());
  }

  // A valid push runs the handler of its own subscription, once; the
  // handler of the event's other subscription gets its own push.
  RespostaDoPush r = b.recebedor->Recebe("Bearer " + g.IdToken(valido), std::to_string(boa.size()),
                                         [&] { return absl::StatusOr<std::string>(boa); });
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.mensagem, "");
  EXPECT_EQ(b.Vistos(),
            std::vector<std::string>{"gravador-a EVENT_PERSON_CREATE " + pessoa + " 1"});
  const std::string para_b = Entrega("projects/proj-push/subscriptions/gravador-b",
                                     {{"eventName", "EVENT_PERSON_CREATE"}}, pessoa);
  // Also covers the scheme in lower case and an absent Content-Length, which skips the
  // declared-length gate.
  r = b.recebedor->Recebe("bearer " + g.IdToken(valido), "",
                          [&] { return absl::StatusOr<std::string>(para_b); });
  EXPECT_EQ(r.status, 204);
  // One entry from the previous push and one from this: the first delivery did not reach
  // gravador-b, and this one did not run gravador-a again.
  EXPECT_EQ(b.Vistos().size(), 2u);
  EXPECT_EQ(b.Vistos().back(), "gravador-b EVENT_PERSON_CREATE " + pessoa + " -");

  // A failing handler asks Pub/Sub for the message again.
  {
    // The block releases the lock before the next Recebe, whose handler takes mu on its own;
    // holding it across that call would deadlock.
    std::lock_guard lock(b.mu);
    b.falha = true;
  }
  r = b.recebedor->Recebe("Bearer " + g.IdToken(valido), "",
                          [&] { return absl::StatusOr<std::string>(boa); });
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.mensagem, "falha ao processar o evento");
}

// Follows the order of the gates by what each refusal leaves untouched, using the count of body
// reads and the count of key fetches. Both counts run through the whole test, so a call added in
// between changes the numbers expected later.
TEST(RecebedorDePush, BoundsKeysAndModeBeforeAnyHandler) {
  Barramento b;
  const std::string token =
      "Bearer " + b.google.IdToken(GoogleDeTeste::ClaimsDoPush(kEndpoint, kConta));
  int leituras = 0;
  // Builds a body reader that yields the given text or error and counts its calls. The body is
  // captured by value because the parameter is gone once le returns; the counter is captured by
  // reference so that every reader adds to the same one.
  auto le = [&](absl::StatusOr<std::string> corpo) {
    return [&leituras, corpo] {
      ++leituras;
      return corpo;
    };
  };
  // A body declared past the limit is refused before its token is read.
  RespostaDoPush r = b.recebedor->Recebe("", std::to_string(kCorpoMaximoDoPush + 1), le("{}"));
  // The declared size is 8388609, one byte over. The authorization is empty, so a 401 here would
  // mean the token had been looked at first.
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.mensagem, "corpo do push grande demais");
  EXPECT_EQ(b.recebedor->Recebe(token, "12x", le("{}")).status, 400);
  // One the server would not read whole.
  r = b.recebedor->Recebe(token, "",
                          le(absl::ResourceExhaustedError("http: request body too large")));
  EXPECT_EQ(r.status, 413);
  // Of the three calls so far, just the last got as far as the body; the other two stopped at
  // Content-Length.
  EXPECT_EQ(leituras, 1);
  {
    std::lock_guard lock(b.google.mu_);
    // For the same reason the keys were fetched once: the two earlier calls ended before the
    // verifier was asked.
    EXPECT_EQ(b.google.leituras_das_chaves, 1);
  }

  // Google's keys out of reach: nothing can be checked, Pub/Sub tries again.
  const int fechada = [] {
    // The server lives only inside this lambda, so the port it returns was valid a moment ago and
    // has no listener by the time it is used.
    requests::testing::TestServer s(
        [](const requests::testing::SeenRequest&) { return requests::testing::Answer{}; });
    return s.port();
  }();
  gcp::OpcoesDoIdToken o;
  o.endereco_das_chaves = absl::StrCat("http://127.0.0.1:", fechada, "/certs");
  // A new verifier with the unreachable address, over the same push-mode bus, so the outcome
  // differs from the earlier calls through the keys alone.
  RecebedorDePush sem_chaves(b.bus, std::make_shared<gcp::VerificadorDeIdToken>(o));
  r = sem_chaves.Recebe(token, "", le("{}"));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.mensagem, "não foi possível conferir o token do push agora");

  // A bus without push delivery answers no push at all.
  RecebedorDePush local(NewLocalService(), std::make_shared<gcp::VerificadorDeIdToken>(o));
  r = local.Recebe(token, "", le("{}"));
  // This receiver's verifier has the unreachable address too, so 404 instead of 503 shows that the
  // mode is checked before the token.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.mensagem, "entrega por push não configurada neste processo");
  // Still the one read from earlier: neither the missing keys nor the missing push mode let the
  // body be read.
  EXPECT_EQ(leituras, 1);
  EXPECT_TRUE(b.Vistos().empty());
}

}  // namespace
}  // namespace dv::eventbus::teste_push
