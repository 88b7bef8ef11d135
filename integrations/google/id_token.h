// Checks an OpenID Connect ID token that Google signed (the JWT Pub/Sub puts
// in "Authorization: Bearer" of a push delivery): RS256 over Google's
// published keys, the issuer, the audience, the signing account's verified
// e-mail address, and the times.
//
// The keys come from their address (Google's JWKS by default) and are kept
// as long as its Cache-Control allows (an hour without one); a token naming
// a key not among them makes one new fetch, at most once every half minute,
// so that made-up key ids cannot drive requests to Google.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "base/errors.h"

namespace dv::gcp {

// The token does not prove what was asked (its reason follows the colon).
inline constexpr Sentinel ErrIdTokenRecusado{"gcp.id_token_recusado", "token OIDC recusado",
                                             absl::StatusCode::kUnauthenticated};
// Google's keys could not be fetched: nothing could be checked.
inline constexpr Sentinel ErrChavesIndisponiveis{"gcp.chaves_indisponiveis",
                                                 "chaves públicas do Google indisponíveis",
                                                 absl::StatusCode::kUnavailable};

inline constexpr char kChavesDoGooglePadrao[] = "https://www.googleapis.com/oauth2/v3/certs";

struct OpcoesDoIdToken {
  // The JWKS of the signing keys. An http:// address is read only on
  // loopback.
  std::string endereco_das_chaves = kChavesDoGooglePadrao;
  // The accepted "iss" values; empty: Google's two forms.
  std::vector<std::string> emissores;
  // Clock difference tolerated on "exp" and "iat".
  absl::Duration folga = absl::Seconds(60);
  std::function<absl::Time()> relogio;  // empty: the system clock
};

// What a token must carry.
struct IdTokenEsperado {
  std::string audiencia;  // "aud", exactly
  std::string email;      // "email", exactly, with "email_verified" true
};

class VerificadorDeIdToken {
 public:
  explicit VerificadorDeIdToken(OpcoesDoIdToken opcoes);
  ~VerificadorDeIdToken();

  // OK when the token is Google's, for the audience and account, and in
  // time; ErrIdTokenRecusado with the reason, or ErrChavesIndisponiveis.
  // The token itself never goes into the error.
  absl::Status Verifica(const Context& ctx, std::string_view token,
                        const IdTokenEsperado& esperado);

 private:
  struct Chave;
  absl::StatusOr<std::shared_ptr<const Chave>> ChaveDe(const Context& ctx, const std::string& kid);
  absl::Status Busca(const Context& ctx);
  absl::Time Agora() const;

  OpcoesDoIdToken opcoes_;
  std::mutex mu_;  // one fetch at a time; guards what follows
  std::map<std::string, std::shared_ptr<const Chave>> chaves_;
  absl::Time validas_ate_ = absl::InfinitePast();
  absl::Time ultima_busca_ = absl::InfinitePast();
};

}  // namespace dv::gcp
