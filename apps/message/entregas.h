// What the e-mail providers report after a send: their signed delivery
// webhooks (delivered, bounced, failed, spam), read into provider events
// that name the sent message by its normalised provider id, and the check
// of each provider's signature over the raw post.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/message/message.pb.h"

namespace dv::message {

// A header lookup by name (any case); empty when absent.
using Cabecalhos = std::function<std::string(std::string_view)>;

struct ProviderEvent {
  std::string ExternalMessageID;  // normalised, never empty
  ::apps::message::TrackingEventType Type = ::apps::message::TRACKING_EVENT_TYPE_UNSPECIFIED;
  absl::Time OccurredAt = absl::InfinitePast();  // none given
  std::string Detail;
  std::string Recipient;
  std::string ExternalEventID;
};

inline constexpr char kSpam[] = "destinatário marcou a mensagem como spam";
inline constexpr char kEntregaRecusada[] = "entrega recusada pelo destinatário";

// The events of one post; INVALID_ARGUMENT for an empty or unreadable body.
using LeitorDeWebhook =
    std::function<absl::StatusOr<std::vector<ProviderEvent>>(std::string_view, const Cabecalhos&)>;
// Whether the post is genuine under the signing secret; never fails.
using ConferenciaDeAssinatura =
    std::function<bool(std::string_view secret, std::string_view body, const Cabecalhos&)>;

absl::StatusOr<std::vector<ProviderEvent>> LeMailgun(std::string_view body, const Cabecalhos& h);
absl::StatusOr<std::vector<ProviderEvent>> LeSendgrid(std::string_view body, const Cabecalhos& h);
absl::StatusOr<std::vector<ProviderEvent>> LeResend(std::string_view body, const Cabecalhos& h);

// HMAC-SHA256 of timestamp+token in the body's "signature" member.
bool AssinaturaMailgunConfere(std::string_view secret, std::string_view body, const Cabecalhos& h);
// ECDSA (PKIX key in base64) over the timestamp header and the body.
bool AssinaturaSendgridConfere(std::string_view secret, std::string_view body, const Cabecalhos& h);
// Svix: HMAC-SHA256 over id.timestamp.body, within five minutes of now.
bool AssinaturaResendConfere(std::string_view secret, std::string_view body, const Cabecalhos& h,
                             absl::Time agora = absl::Now());

// The first non-blank text, trimmed; "entrega recusada pelo destinatário"
// when there is none.
std::string FailureReason(std::initializer_list<std::string_view> textos);

// The readers and checks by provider key ("mailgun", "sendgrid", "resend").
struct Provedor {
  LeitorDeWebhook le;
  ConferenciaDeAssinatura confere;
};
const std::map<std::string, Provedor, std::less<>>& ProvedoresDeWebhook();

}  // namespace dv::message
