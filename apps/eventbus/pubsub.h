// The cloud edition's remote provider of the event bus over Pub/Sub, spoken
// as REST through the program's HTTP client. Each event name is a topic and
// each subscriber name a subscription of the project, created when missing.
// A subscription delivers by pull (a receiving thread of this process) or by
// push to one endpoint; in push mode the provider also lets the project's
// Pub/Sub agent sign tokens as the push account, and the push account invoke
// the endpoint's Cloud Run service.
//
// With PUBSUB_EMULATOR_HOST set, Pub/Sub is reached there over plain HTTP
// without credentials; otherwise tokens come from the key file, else from
// the environment's Google credentials.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/eventbus/eventbus.h"
#include "integrations/google/credenciais.h"
#include "nlohmann/json.hpp"

namespace dv::eventbus {

struct PubSubConfig {
  std::string ProjectID;
  std::string JsonKeyFile;                        // empty: the environment's credentials
  absl::Duration Timeout = absl::ZeroDuration();  // not consulted
  std::string PushEndpoint;                       // empty or blank: pull delivery
  std::string PushServiceAccount;
  absl::Duration PushAckDeadline = absl::ZeroDuration();  // zero or less: 60 s
};

// Where the provider's calls go, and their credentials.
struct PubSubEnderecos {
  std::string pubsub = "https://pubsub.googleapis.com";
  std::string resource_manager = "https://cloudresourcemanager.googleapis.com";
  std::string iam = "https://iam.googleapis.com";
  std::string run = "https://run.googleapis.com";
  // Pub/Sub at an emulator: plain HTTP, no token.
  bool pubsub_sem_credenciais = false;
  // The token source of the calls; empty: the key file's, else the
  // environment's credentials.
  std::function<absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>>()> credenciais;
};

// Google's addresses, Pub/Sub at PUBSUB_EMULATOR_HOST when that is set.
PubSubEnderecos EnderecosDoAmbiente();

class PubSubApi;

class PubSubProvider : public EventProvider {
 public:
  PubSubProvider(PubSubConfig cfg, std::shared_ptr<PubSubApi> api);
  ~PubSubProvider() override;

  absl::Status Publish(const Context& ctx, const std::string& event, const Payload& payload,
                       std::shared_ptr<const Attributes> attributes) override;
  absl::Status Subscribe(const std::string& event, const std::string& subscriber,
                         Handler handler) override;
  // Ends the receiving threads. The bus never calls it.
  void Close();

  bool IsPush() const;
  // The handlers push deliveries of the event are to reach (the receiver's):
  // all of them, or those of one subscription (its full name,
  // "projects/p/subscriptions/s"; one of another project has none).
  std::vector<Handler> PushHandlers(const std::string& event) const;
  std::vector<Handler> PushHandlers(const std::string& event,
                                    const std::string& subscription) const;
  // The account whose tokens sign push deliveries.
  absl::StatusOr<std::string> PushAccountEmail() const;

  // The cloud side of push delivery, one grant each; exposed for the host's
  // checks and tests.
  absl::Status GrantTokenCreator(const Context& ctx, const std::string& account,
                                 const std::string& member);
  absl::Status GrantRunInvoker(const Context& ctx, const std::string& account);
  absl::StatusOr<int64_t> ProjectNumber(const Context& ctx);

 private:
  absl::StatusOr<std::string> GetOrCreateTopic(const Context& ctx, const std::string& event);
  absl::Status GetOrCreateSubscription(const Context& ctx, const std::string& name,
                                       const std::string& topic);
  absl::Status AlignPushConfig(const Context& ctx, const std::string& name);
  nlohmann::json PushConfig() const;
  absl::Duration AckDeadline() const;
  void EnsurePushInfrastructure(const Context& ctx);
  void StopReceivers();
  void Receive(Context ctx, std::string event, std::string subscription, Handler handler);

  PubSubConfig cfg_;
  std::shared_ptr<PubSubApi> api_;
  std::once_flag setup_once_;
  mutable std::shared_mutex mu_;  // topic_cache_, receivers_
  std::map<std::string, std::string> topic_cache_;
  struct Receiver;
  std::vector<std::unique_ptr<Receiver>> receivers_;
  mutable std::shared_mutex push_handlers_mu_;
  // Per event, each handler with the subscription it was made under.
  std::map<std::string, std::vector<std::pair<std::string, Handler>>> push_handlers_;
};

absl::StatusOr<std::shared_ptr<PubSubProvider>> NewPubSubProvider(
    std::string projeto, std::string arquivo_chave, absl::Duration timeout,
    std::string push_endpoint, std::string push_conta, absl::Duration ack_deadline);
// The same at the given addresses.
absl::StatusOr<std::shared_ptr<PubSubProvider>> NewPubSubProviderEm(PubSubConfig cfg,
                                                                    PubSubEnderecos enderecos);

// The service name and region of a Cloud Run service address.
absl::StatusOr<std::pair<std::string, std::string>> ParseCloudRunEndpoint(
    std::string_view endpoint);

// The attributes with "eventName" set to the event (a publisher's own
// "eventName" is replaced).
Attributes WithEventNameAttribute(const Attributes* attributes, const std::string& event);

}  // namespace dv::eventbus
