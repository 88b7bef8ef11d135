// Single-instance probe: each start writes a fresh random secret to
// "instancia.key" in the data folder, and the device route answers a
// challenge with an HMAC under it, so a new copy can tell this program from
// any other on the HTTP port.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/errors.h"

namespace dv::pdv {

inline constexpr char kArquivoInstancia[] = "instancia.key";
inline constexpr char kHeaderDesafio[] = "X-Pdv-Desafio";
inline constexpr char kHeaderProva[] = "X-Pdv-Prova";

inline constexpr Sentinel ErrPortaOcupada{"pdv/porta-ocupada", "a porta do PDV está ocupada por outro programa"};

// Makes a new instance secret and stores it (owner-only file, replaced whole).
absl::Status WriteInstanceSecret(const std::string& pasta);
// For tests: forgets the secret kept in memory.
void ForgetInstanceSecret();

// Lower-case hex of HMAC-SHA256(key, challenge).
std::string ChallengeProof(std::string_view key, std::string_view challenge);

// True for IP loopback hosts (127.0.0.0/8, ::1), given "host", "host:port",
// "[::1]:port" or "::ffff:127.0.0.1".
bool IsLoopbackAddress(std::string_view remote_address);

// The proof for a request's challenge, or empty when none is due: no
// challenge, a caller that is not on this computer, or no secret loaded.
std::string AnswerChallenge(std::string_view challenge, std::string_view remote_address);

// Whether this program answers at base_url ("http://localhost:<port>"):
// false without error when nothing answers; the port-taken error when
// something else does.
// The data folder is looked up only once something answers.
absl::StatusOr<bool> IsRunning(const std::string& base_url,
                               const std::function<absl::StatusOr<std::string>()>& pasta_de_dados);
absl::StatusOr<bool> IsRunning(const std::string& base_url, const std::string& pasta_de_dados);

// Sets the entry point's probe to IsRunning over the configured data folder.
void InstalaProbeInstancia();

}  // namespace dv::pdv
