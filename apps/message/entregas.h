// What the e-mail providers report after a send: their signed delivery
// webhooks (delivered, bounced, failed, spam), read into provider events
// that name the sent message by its normalised provider id, and the check
// of each provider's signature over the raw post.
#pragma once

#include <functional>
#include <map>
#include <memory>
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

// How far from now a signed post's time may be, before or after.
inline constexpr absl::Duration kJanelaDoWebhook = absl::Minutes(5);

// HMAC-SHA256 of timestamp+token in the body's "signature" member, with a
// timestamp within five minutes of now (the token alone the HMAC does not
// tie to the events: each is taken once, see TokensDeWebhook).
bool AssinaturaMailgunConfere(std::string_view secret, std::string_view body, const Cabecalhos& h,
                              absl::Time agora = absl::Now());
// The token of a Mailgun post's signature; empty when there is none.
std::string TokenMailgun(std::string_view body);
// The key under which a Mailgun token is taken: once per signing key, which
// is the whole Mailgun account's, so that accounts (of one organisation or
// of two) that hold the same key share its tokens. The key is kept as its
// SHA-256 only, never itself.
std::string ChaveDoTokenMailgun(std::string_view segredo, std::string_view token);
// ECDSA (PKIX key in base64) over the timestamp header and the body.
bool AssinaturaSendgridConfere(std::string_view secret, std::string_view body, const Cabecalhos& h);
// Svix: HMAC-SHA256 over id.timestamp.body, within five minutes of now.
bool AssinaturaResendConfere(std::string_view secret, std::string_view body, const Cabecalhos& h,
                             absl::Time agora = absl::Now());

// The tokens of signed posts already taken, by key (ChaveDoTokenMailgun): a
// token is taken once and kept for as long as a post carrying it could
// still be fresh, so a seen signature cannot vouch for other events.
class TokensDeWebhook {
 public:
  virtual ~TokensDeWebhook() = default;
  // True when this call took the token, false when it was taken before.
  virtual absl::StatusOr<bool> Toma(std::string_view chave, absl::Duration validade) = 0;
  // Gives a token back: its post was not recorded and will come again.
  virtual void Devolve(std::string_view chave) = 0;
};
// In this process only; keys past their time are dropped as others come.
std::shared_ptr<TokensDeWebhook> TokensNaMemoria(std::function<absl::Time()> relogio = {});
// How long a token is kept: as long as any post carrying it could still be
// fresh (twice the window).
inline constexpr absl::Duration kValidadeDoToken = absl::Minutes(10);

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
