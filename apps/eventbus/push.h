// The receiver of Pub/Sub's push deliveries for a bus in push mode: every
// push subscription posts its messages to the one push endpoint, each with a
// Google-signed OIDC token in "Authorization: Bearer". The token is checked
// (Google's signature, issuer, the push endpoint as audience, the push
// account as its verified e-mail, its times) before the body is read and
// before any handler runs; then the handlers that the delivery's
// subscription was made with get the message, as in pull mode.
//
// Answers, which Pub/Sub reads as acknowledgement (2xx) or as a request to
// deliver again (anything else): 204 once every handler succeeded; 401 for
// a missing or refused token; 503 when Google's keys cannot be fetched; 413
// for a body over the limit; 400 for a body that is not a push of this bus;
// 404 when the process is not in push mode or no handler of that
// subscription exists; 500 when a handler failed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/eventbus/eventbus.h"
#include "integrations/google/id_token.h"

namespace dv::eventbus {

// Where a host mounts it (POST); the push endpoint names this route.
inline constexpr char kRotaDoPush[] = "/api/eventbus/push";
// The largest body read: a Pub/Sub message of this bus in base64 and the
// fields around it.
inline constexpr size_t kCorpoMaximoDoPush = size_t{8} << 20;

struct RespostaDoPush {
  int status = 204;
  std::string mensagem;  // the {"message"} of a refusal; empty on 204
};

class RecebedorDePush {
 public:
  RecebedorDePush(std::shared_ptr<Service> bus,
                  std::shared_ptr<gcp::VerificadorDeIdToken> verificador);

  // `content_length` is the request's header (empty when absent): a body
  // declared past the limit is refused before anything else. `corpo` reads
  // the body (it may fail, as for one past the server's limit); it is called
  // only once the token has passed.
  RespostaDoPush Recebe(std::string_view authorization, std::string_view content_length,
                        const std::function<absl::StatusOr<std::string>()>& corpo) const;

 private:
  std::shared_ptr<Service> bus_;
  std::shared_ptr<gcp::VerificadorDeIdToken> verificador_;
};

}  // namespace dv::eventbus
