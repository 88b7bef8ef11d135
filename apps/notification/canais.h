// What the outside channels of a notice write: the e-mail's one-line HTML,
// the WhatsApp text, the absolute link of the action under the web
// application's address, and the push content with its Web Push topic and
// the allow-list of the browsers' push services.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/notification/catalogo.h"
#include "apps/notification/notification.pb.h"

namespace dv::notification {

// An environment variable, read at each use ("" when unset).
using LeAmbiente = std::function<std::string(std::string_view nome)>;
LeAmbiente AmbienteDoProcesso();

inline constexpr char kVariavelUrlBase[] = "SISTEMA_URL_BASE";
inline constexpr char kVariavelProjetoFcm[] = "FCM_PROJECT_ID";

// SISTEMA_URL_BASE without one trailing "/".
std::string AppBaseURL(const LeAmbiente& ambiente);
// An address as an absolute link: http(s) addresses as they are, paths
// under the base address; "" when there is no base for a path.
std::string AbsoluteURL(std::string_view endereco, const LeAmbiente& ambiente);

std::string EmailBody(const ::apps::notification::Notification& n, std::string_view nome,
                      const LeAmbiente& ambiente);
std::string WhatsAppBody(const ::apps::notification::Notification& n, const LeAmbiente& ambiente);

struct AcaoDoPush {
  std::string action, title, url;
};

// The content of one push, built once per recipient.
struct PushPayload {
  std::string title, body, action_url, inbox_id, category, tag;
  std::vector<AcaoDoPush> actions;
  std::map<std::string, std::string> data;
  bool require_interaction = false;
  bool urgent = false;
  std::optional<int64_t> expires_at_ms;
  // The JSON object browsers receive, keys in their fixed order.
  std::string Json() const;
  // That JSON within maximo bytes: the body, then the title, cut after
  // whole characters and ended with "…" (emptied when even that does not
  // fit); none when the rest alone passes maximo.
  std::optional<std::string> JsonAte(size_t maximo) const;
};

inline constexpr size_t kNomeDaEmpresaNoPush = 30;

PushPayload NewPushPayload(const ::apps::notification::Notification& n,
                           const ::apps::notification::NotificationInbox* copia,
                           const std::optional<PushOptions>& opcoes, std::string_view empresa);

// The first 32 characters of the unpadded base64url SHA-256 of the tag;
// "" for no tag.
std::string PushTopic(std::string_view tag);

// The endpoints browsers' subscriptions may point to: https, the host (no
// port, lower case) one of hosts or ending with sufixo.
struct ServicosDePush {
  std::vector<std::string> hosts = {"fcm.googleapis.com", "android.googleapis.com",
                                    "updates.push.services.mozilla.com", "web.push.apple.com"};
  std::string sufixo = ".notify.windows.com";
};
bool WebPushEndpointAllowed(std::string_view endpoint, const ServicosDePush& servicos);
// The scheme and host (with its port, when given) of an endpoint.
std::string OrigemDoEndpoint(std::string_view endpoint);

}  // namespace dv::notification
