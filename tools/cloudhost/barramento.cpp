/*
 * Sets up the event bus for a cloud host and serves its HTTP side. NovoBarramento builds a bus
 * from the environment and the configuration. BarramentoRemoto takes the bus and configuration
 * already present in the Ambiente, puts a token-checking push receiver in front of that bus and
 * returns the service that exposes it as a route. When asked, it also subscribes a recorder, whose
 * list is shared under a mutex between the subscription and a second route that shows it.
 */
#include "tools/cloudhost/barramento.h"

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "apps/eventbus/nuvem.h"
#include "apps/eventbus/pubsub.h"
#include "base/log.h"
#include "integrations/google/id_token.h"
#include "integrations/google/segredos.h"

namespace dv::cloudhost {
namespace {

using json = nlohmann::json;

// Reads an address from the configuration without surrounding blanks or trailing slashes, so
// "host//" becomes "host". A value that is blank or only slashes gives `padrao`.
std::string EnderecoDoBarramento(const config::ConfigModel& cfg, const char* chave,
                                 const char* padrao) {
  std::string v(absl::StripAsciiWhitespace(cfg.Text(chave)));
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v.empty() ? padrao : v;
}

// What the test's recorder received, in order.
struct GravadosDoBarramento {
  // Guards `recebidos`, which the subscriber appends to and the GET route copies.
  std::mutex mu;
  std::vector<json> recebidos;
};

class ServicoDoBarramento final : public app::Services {
 public:
  ServicoDoBarramento(std::shared_ptr<eventbus::Service> bus,
                      std::shared_ptr<const eventbus::RecebedorDePush> recebedor,
                      std::shared_ptr<GravadosDoBarramento> gravados)
      : bus_(std::move(bus)), recebedor_(std::move(recebedor)), gravados_(std::move(gravados)) {}

  // The route handlers capture `this`, so the service must outlive the App it returns.
  app::App GetApp() override {
    app::App a;
    a.Name = "Barramento remoto";
    a.Routers.push_back(
        {"POST", eventbus::kRotaDoPush,
         [this](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams&) {
           // The body is passed as a callback, not as text, so it is read only if Recebe calls for
           // it. The callback holds the request by reference and must not be kept after this call.
           eventbus::RespostaDoPush resposta =
               recebedor_->Recebe(r.Header("Authorization"), r.Header("Content-Length"),
                                  [&r]() -> absl::StatusOr<std::string> {
                                    if (absl::Status st = r.ReadBody(); !st.ok()) return st;
                                    return r.body;
                                  });
           // A 204 answer has no body, so it returns before the content type and the JSON message
           // are written.
           if (resposta.status == 204) {
             w.WriteHeader(204);
             return;
           }
           w.SetHeader("Content-Type", "application/json");
           w.WriteHeader(resposta.status);
           w.Write(json{{"message", resposta.mensagem}}.dump());
         },
         true});
    // Without a recorder the inspection route does not exist at all.
    if (gravados_) {
      a.Routers.push_back(
          {"GET", "/cloudhost/barramento",
           [this](api::ResponseWriter& w, api::HttpRequest&, const api::PathParams&) {
             const eventbus::RemoteState remoto = bus_->Remote();
             json corpo = {{"remoto",
                            {{"configurado", remoto.configured},
                             {"push", remoto.push_mode},
                             {"pushHost", remoto.push_host},
                             {"audiencia", remoto.producer_oidc.Audience},
                             {"conta", remoto.producer_oidc.Account}}}};
             {
               // The lock covers only the copy; encoding and writing happen after it is released,
               // so a slow client does not hold up the subscriber.
               std::lock_guard lock(gravados_->mu);
               corpo["recebidos"] = gravados_->recebidos;
             }
             w.SetHeader("Content-Type", "application/json");
             w.Write(corpo.dump());
           },
           false});
    }
    return a;
  }

 private:
  std::shared_ptr<eventbus::Service> bus_;
  std::shared_ptr<const eventbus::RecebedorDePush> recebedor_;
  std::shared_ptr<GravadosDoBarramento> gravados_;
};

}  // namespace

config::SecretReader LeitorDeSegredosDoHost() {
  return gcp::LeitorDeSegredos(gcp::OpcoesDoSecretManagerDoAmbiente());
}

std::shared_ptr<eventbus::Service> NovoBarramento(const config::ConfigModel& cfg) {
  eventbus::PubSubEnderecos e = eventbus::EnderecosDoAmbiente();
  const char* emulador = std::getenv("PUBSUB_EMULATOR_HOST");
  // With the emulator variable set, the Pub/Sub address from EnderecosDoAmbiente stands. An empty
  // variable counts as unset. The three addresses below are replaced in either case.
  if (emulador == nullptr || *emulador == '\0') {
    e.pubsub =
        EnderecoDoBarramento(cfg, "message_broker.pubsub.api_url", "https://pubsub.googleapis.com");
  }
  e.resource_manager = EnderecoDoBarramento(cfg, "message_broker.pubsub.resource_manager_url",
                                            "https://cloudresourcemanager.googleapis.com");
  e.iam = EnderecoDoBarramento(cfg, "message_broker.pubsub.iam_url", "https://iam.googleapis.com");
  e.run = EnderecoDoBarramento(cfg, "message_broker.pubsub.run_url", "https://run.googleapis.com");
  return eventbus::NewLocalService(
      eventbus::FabricaDaNuvem(std::move(e), LeitorDeSegredosDoHost()));
}

absl::StatusOr<std::unique_ptr<app::Services>> BarramentoRemoto(Ambiente& a) {
  const config::ConfigModel& cfg = *a.cfg;
  gcp::OpcoesDoIdToken o;
  o.endereco_das_chaves = EnderecoDoBarramento(cfg, "message_broker.pubsub.push_oidc_certs_url",
                                               gcp::kChavesDoGooglePadrao);
  if (std::string emissor(
          absl::StripAsciiWhitespace(cfg.Text("message_broker.pubsub.push_oidc_issuer")));
      !emissor.empty()) {
    // A configured issuer replaces the whole list and is not added to it; a blank setting keeps
    // the list that the options start with.
    o.emissores = {emissor};
  }
  // The receiver always checks the token: a mode that would let a push
  // through unchecked is not built.
  const std::string modo(
      absl::AsciiStrToLower(absl::StripAsciiWhitespace(cfg.Text("security.authz.producer_oidc"))));
  // The value was trimmed and lowercased, so " Enforce " passes silently. Another mode only causes
  // this warning: the receiver below is built the same way.
  if (!modo.empty() && modo != "enforce") {
    log::Warn(
        "EventBus: security.authz.producer_oidc ignorado: o recebedor de push sempre confere o "
        "token",
        {{"modo", modo}});
  }
  // The receiver gets the same bus that the recorder below subscribes to.
  auto recebedor = std::make_shared<const eventbus::RecebedorDePush>(
      a.barramento, std::make_shared<gcp::VerificadorDeIdToken>(std::move(o)));

  // --remote-subscriber NAME=EVENT[,EVENT…]: a recorder subscribed for
  // remote delivery under NAME.
  std::shared_ptr<GravadosDoBarramento> gravados;
  if (!a.assinante_remoto.empty()) {
    // The split is on each '=', so "r=A=B" gives three parts and is refused. "r=A,,B" gives the
    // events A and B because empty pieces are dropped, while "r=," leaves no event and is refused.
    const std::vector<std::string> partes = absl::StrSplit(a.assinante_remoto, '=');
    const std::vector<std::string> eventos = partes.size() == 2
                                                 ? absl::StrSplit(partes[1], ',', absl::SkipEmpty())
                                                 : std::vector<std::string>{};
    if (partes.size() != 2 || partes[0].empty() || eventos.empty()) {
      return absl::InvalidArgumentError("--remote-subscriber: NOME=EVENTO[,EVENTO…]");
    }
    gravados = std::make_shared<GravadosDoBarramento>();
    const std::string nome = partes[0];
    // The handler holds its own shared pointer to the record, so the list stays alive as long as
    // the subscription, even if the service is gone.
    absl::Status st = a.barramento->Subscribe(
        eventos, nome, false, [gravados, nome](const Context& ctx, const eventbus::Message& m) {
          // Starts as an empty object, so a message without attributes shows {} and not null. It
          // is filled before the lock is taken, which keeps the locked part short.
          json atributos = json::object();
          if (const eventbus::Attributes* at = m.Attrs()) {
            for (const auto& [k, v] : *at) atributos[k] = v;
          }
          std::lock_guard lock(gravados->mu);
          gravados->recebidos.push_back({{"assinante", nome},
                                         {"evento", m.EventName},
                                         {"data", m.Data},
                                         {"atributos", atributos},
                                         {"org", ctx.Text("org")}});
          return absl::OkStatus();
        });
    // A refused subscription ends the setup here, before a service exists.
    if (!st.ok()) return st;
  }
  // `gravados` is still null when no recorder was asked for, and GetApp goes by that.
  return std::make_unique<ServicoDoBarramento>(a.barramento, std::move(recebedor),
                                               std::move(gravados));
}

}  // namespace dv::cloudhost
