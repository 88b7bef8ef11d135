#include "apps/eventbus/nuvem.h"

#include "apps/eventbus/pubsub.h"
#include "apps/eventbus/temporal.h"

namespace dv::eventbus {

RemoteFactory FabricaDaNuvem() {
  RemoteFactory f;
  f.pubsub = [](const PubSubSettings& s) -> absl::StatusOr<PubSubBuilt> {
    auto p = NewPubSubProvider(s.projeto, s.arquivo_chave, absl::ZeroDuration(), s.push_endpoint,
                               s.push_conta, s.ack_deadline);
    if (!p.ok()) return p.status();
    PubSubBuilt built;
    built.provider = *p;
    built.push = (*p)->IsPush();
    built.push_account = (*p)->PushAccountEmail();
    return built;
  };
  f.temporal = [](const std::string& host, const std::string& ns,
                  const std::string& queue) -> absl::StatusOr<std::shared_ptr<EventProvider>> {
    auto p = NewTemporalProvider(host, ns, queue, nullptr);
    if (!p.ok()) return p.status();
    return std::shared_ptr<EventProvider>(*p);
  };
  return f;
}

}  // namespace dv::eventbus
