// The scheduler's queue in the cloud edition: each future task becomes a
// task of the cloud's task queue (its REST API, version 2), which posts the
// task's JSON back to "<base>/api/scheduler/dispatch" at its time, with the
// admin token in the header "Token" and, when configured, an identity token.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/app/config/config.h"
#include "apps/scheduler/scheduler.h"
#include "integrations/google/credenciais.h"
#include "requests/client.h"

namespace dv::scheduler {

inline constexpr char kEnderecoDaFila[] = "https://cloudtasks.googleapis.com";
inline constexpr char kRotaDeDespacho[] = "/api/scheduler/dispatch";

struct CloudTasksConfig {
  std::string ProjectID;
  std::string LocationID;
  std::string QueueID;
  std::string BaseURL;  // the system's absolute address, for the callback
  std::string DispatchToken;
  std::string OIDCAccount;
  std::string OIDCAudience;
  // The queue's API; tests point it at a stub on this machine.
  std::string Endpoint = kEnderecoDaFila;
  // How long the construction waits for the queue to be ready, and between reads.
  absl::Duration EsperaDaFila = absl::Seconds(180);
  absl::Duration PausaDaFila = absl::Seconds(5);
};

// An address that may see a token: https, or http to this machine only.
bool EnderecoSeguro(std::string_view url);

class CloudTasksProvider : public Provider {
 public:
  // Keeps the configuration and makes sure the queue exists (waiting for it
  // up to cfg.EsperaDaFila; never a failure). Refuses addresses that would
  // carry the tokens in clear.
  static absl::StatusOr<std::shared_ptr<CloudTasksProvider>> New(
      const Context& ctx, CloudTasksConfig cfg, std::shared_ptr<gcp::FonteDeToken> credenciais);

  absl::Status Schedule(const Context& ctx, const Task& t) override;
  absl::Status Cancel(const Context& ctx, std::string_view id) override;
  absl::Status Close() override;

  // "projects/%s/locations/%s/queues/%s".
  std::string QueuePath() const;

 private:
  CloudTasksProvider(CloudTasksConfig cfg, std::shared_ptr<gcp::FonteDeToken> credenciais);
  void EnsureQueueExists(const Context& ctx);
  // One call of the API: the answer's JSON, or a status with the code the
  // API named.
  absl::StatusOr<nlohmann::json> Chama(const Context& ctx, const std::string& metodo,
                                       const std::string& caminho, const std::string& corpo) const;

  CloudTasksConfig cfg_;
  std::shared_ptr<gcp::FonteDeToken> credenciais_;
  requests::Client cliente_;
};

// api.http.host, host, then apiHost: trimmed, trailing "/" and a trailing
// "/api" cut, and only when it begins with "http://" or "https://".
std::optional<std::string> ResolveDispatchBaseURL(const config::ConfigModel& cfg);

using FabricaDeProvider = std::function<absl::StatusOr<std::shared_ptr<Provider>>(
    const Context&, const CloudTasksConfig&)>;
// The queue over the environment's credentials ("erro ao criar cliente Cloud
// Tasks: %s" when they cannot be read).
absl::StatusOr<std::shared_ptr<Provider>> ProviderDoAmbiente(const Context& ctx,
                                                             const CloudTasksConfig& cfg);

// Gives s its queue from the configuration (message_broker.cloud_tasks, the
// API at its endpoint, kEnderecoDaFila when empty), once; without a
// configuration, or with the queue off, nothing (tasks stay in memory).
void InitFromConfig(Scheduler& s, const config::ConfigModel* cfg,
                    const FabricaDeProvider& fabrica = ProviderDoAmbiente);

}  // namespace dv::scheduler
