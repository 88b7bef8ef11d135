// Amazon SES notifications come wrapped in signed SNS envelopes: the text
// SNS signs, the RSA check of its signature with the signing certificate
// fetched (once per address) only from SNS hosts of the configured service
// domain, and the confirmation of a subscription. Certificate and
// confirmation go out through the caller's guarded client.
#pragma once

#include <openssl/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/message/entregas.h"
#include "base/context.h"
#include "base/errors.h"
#include "requests/client.h"

namespace dv::message {

// The post is not what SNS signed (marks the check's refusals).
inline constexpr Sentinel ErrAssinaturaSns{"message.sns_signature", "assinatura do SNS recusada",
                                           absl::StatusCode::kInvalidArgument};

struct EnvelopeSns {
  std::string Type, MessageId, Token, TopicArn;
  std::optional<std::string> Subject;  // absent or null differs from ""
  std::string Message, SubscribeURL, Timestamp, SignatureVersion, Signature, SigningCertURL;
};

// "payload do SNS inválido: …" for a body that is not an envelope.
absl::StatusOr<EnvelopeSns> LeEnvelopeSns(std::string_view body);
// The lines SNS signs for the envelope; false for a type it does not sign.
std::pair<std::string, bool> TextoAssinadoSns(const EnvelopeSns& e);

// GET of a URL: the answer's status and up to 64 KiB of its body.
struct RespostaSns {
  int status = 0;
  std::string body;
};
using GetSns = std::function<absl::StatusOr<RespostaSns>(const Context&, const std::string& url)>;
// The standard GET through a guarded client (15 s, internal addresses
// refused by the client, at most 64 KiB read).
GetSns GetGuardado(std::shared_ptr<const requests::Client> cliente);

class VerificadorSns {
 public:
  // service_domain: the cloud's domain after "sns.<region>."; get: the
  // certificate fetch and the confirmation call; relogio: now (the system
  // clock when empty).
  VerificadorSns(std::string service_domain, GetSns get, std::function<absl::Time()> relogio = {});

  // Whether url's host is sns.<region>.<service domain>, exactly.
  bool HostDoSns(std::string_view host) const;
  // OK when the envelope's signature holds; the refusals carry ErrAssinaturaSns.
  absl::Status ConfereAssinatura(const Context& ctx, const EnvelopeSns& e);
  // The RSA key of the signing certificate, from the cache or fetched.
  absl::StatusOr<std::shared_ptr<EVP_PKEY>> ChaveDoCertificado(const Context& ctx,
                                                               const std::string& url);
  // GET of SubscribeURL (an SNS https address only).
  absl::Status ConfirmaInscricao(const Context& ctx, const std::string& url);

  // The SES events of one post: the envelope checked, a confirmation
  // confirmed, a notification read. Anyone can have SNS sign for a topic of
  // their own, so only the account's topic (topico, its ARN) is taken, and
  // only within five minutes of its time: either refusal carries
  // ErrAssinaturaSns and comes before any certificate is fetched.
  absl::StatusOr<std::vector<ProviderEvent>> LeSes(const Context& ctx, std::string_view body,
                                                   std::string_view topico);

 private:
  std::string service_domain_;
  GetSns get_;
  std::function<absl::Time()> relogio_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<EVP_PKEY>> chaves_;
};

// The SES notification inside an envelope's Message.
absl::StatusOr<std::vector<ProviderEvent>> LeNotificacaoSes(const EnvelopeSns& e);

}  // namespace dv::message
