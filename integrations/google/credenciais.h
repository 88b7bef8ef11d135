// Google access tokens from the environment's credentials, for the services
// that sign in with them (Cloud SQL IAM, and later the platform's APIs).
//
// The key file named by GOOGLE_APPLICATION_CREDENTIALS (a service account's
// key, signed into a JWT and exchanged at its token_uri; or a user's refresh
// token), else the well-known file of the SDK in the home folder, else the
// metadata server of the machine (GCE_METADATA_HOST, default
// 169.254.169.254).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace dv::gcp {

struct Token {
  std::string access_token;
  absl::Time expira = absl::InfiniteFuture();
};

class FonteDeToken {
 public:
  virtual ~FonteDeToken() = default;
  virtual absl::StatusOr<Token> Pega() = 0;
};

// Environment variables by name (nullopt when unset).
using Ambiente = std::function<std::optional<std::string>(const std::string&)>;
Ambiente AmbienteDoProcesso();

// The source of the environment's credentials for the scopes. Fails when a
// key file is named but unreadable or of an unknown kind.
absl::StatusOr<std::shared_ptr<FonteDeToken>> CredenciaisDoAmbiente(
    const std::vector<std::string>& escopos, const Ambiente& ambiente = AmbienteDoProcesso());

// Whether the process runs on a Google Cloud compute host, without asking
// the network: GCE_METADATA_HOST is set, or the machine's product name
// (/sys/class/dmi/id/product_name) says Google.
bool NaNuvemDoGoogle(const Ambiente& ambiente = AmbienteDoProcesso());

// OpenID Connect ID tokens of the machine's service account for an audience,
// from the metadata server (GCE_METADATA_HOST, default 169.254.169.254): the
// token is the JWT itself, valid until its "exp". Reused until a minute
// before it expires.
std::shared_ptr<FonteDeToken> IdTokenDaMaquina(const std::string& audiencia,
                                               const Ambiente& ambiente = AmbienteDoProcesso());

// Reuses a token until a minute before it expires, then asks the source
// again (one caller at a time).
std::shared_ptr<FonteDeToken> ComReuso(std::shared_ptr<FonteDeToken> fonte,
                                       std::function<absl::Time()> relogio = nullptr);

}  // namespace dv::gcp
