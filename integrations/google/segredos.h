// A secret version of Google Secret Manager, read through its REST API with
// the environment's Google credentials: the cloud edition keeps its whole
// configuration document there when CONFIG_SECRET names a version.
//
// The secret's value is never logged nor put in an error message.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "integrations/google/credenciais.h"

namespace dv::gcp {

inline constexpr char kSecretManagerPadrao[] = "https://secretmanager.googleapis.com";

struct OpcoesDoSecretManager {
  // The API's base address (CONFIG_SECRET_API_URL). An http:// address is
  // sent to only on loopback: the call carries the access token.
  std::string endereco = kSecretManagerPadrao;
  // The token source; empty: the environment's credentials.
  std::function<absl::StatusOr<std::shared_ptr<FonteDeToken>>()> credenciais;
  // The whole read, token included.
  absl::Duration tempo = absl::Seconds(30);
};

// The address from CONFIG_SECRET_API_URL (Google's when unset or empty) and
// the environment's credentials.
OpcoesDoSecretManager OpcoesDoSecretManagerDoAmbiente(
    const Ambiente& ambiente = AmbienteDoProcesso());

// The content of the secret version `nome` ("projects/p/secrets/s/versions/v"),
// its base64 decoded and checked
// against its CRC32C when the answer carries one. Failures:
//   "cliente do Secret Manager: %w"        the credentials cannot be built
//   "leitura do secret %s: %w"             the version cannot be read
//   "secret %s sem conteúdo"               the answer holds no payload
//   "conteúdo do secret %s ilegível: %w"   the payload does not decode
absl::StatusOr<std::string> LeSegredo(const std::string& nome, const OpcoesDoSecretManager& opcoes);

// LeSegredo over fixed options, as the configuration loader takes it.
std::function<absl::StatusOr<std::string>(const std::string& nome)> LeitorDeSegredos(
    OpcoesDoSecretManager opcoes);

// CRC32C (Castagnoli) of the bytes, as Google's APIs checksum payloads.
uint32_t Crc32c(std::string_view dados);

}  // namespace dv::gcp
