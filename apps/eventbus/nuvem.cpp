/*
 * Fills in the functions with which a bus builds its remote providers and reads secrets. Nothing
 * connects here: a provider is made, and may fail, only when the bus calls its function, and the
 * error goes back to that caller.
 */
#include "apps/eventbus/nuvem.h"

#include "apps/eventbus/pubsub.h"
#include "apps/eventbus/temporal.h"

namespace dv::eventbus {

RemoteFactory FabricaDaNuvem(
    PubSubEnderecos enderecos,
    std::function<absl::StatusOr<std::string>(const std::string&)> segredos) {
  RemoteFactory f;
  f.pubsub = [enderecos](const PubSubSettings& s) -> absl::StatusOr<PubSubBuilt> {
    PubSubConfig cfg;
    cfg.ProjectID = s.projeto;
    cfg.JsonKeyFile = s.arquivo_chave;
    cfg.PushEndpoint = s.push_endpoint;
    cfg.PushServiceAccount = s.push_conta;
    cfg.PushAckDeadline = s.ack_deadline;
    auto p = NewPubSubProviderEm(std::move(cfg), enderecos);
    if (!p.ok()) return p.status();
    PubSubBuilt built;
    built.provider = *p;
    built.push = (*p)->IsPush();
    built.push_account = (*p)->PushAccountEmail();
    // The lookup may be kept longer than the provider. A weak pointer keeps it from holding the
    // provider, and its pull threads, alive; once the provider is gone it finds no handlers.
    std::weak_ptr<PubSubProvider> fraco = *p;
    built.push_handlers = [fraco](const std::string& event, const std::string& subscription) {
      auto provider = fraco.lock();
      return provider ? provider->PushHandlers(event, subscription) : std::vector<Handler>{};
    };
    return built;
  };
  f.secrets = std::move(segredos);
  f.temporal = [](const std::string& host, const std::string& ns,
                  const std::string& queue) -> absl::StatusOr<std::shared_ptr<EventProvider>> {
    auto p = NewTemporalProvider(host, ns, queue, nullptr);
    if (!p.ok()) return p.status();
    return std::shared_ptr<EventProvider>(*p);
  };
  return f;
}

}  // namespace dv::eventbus
