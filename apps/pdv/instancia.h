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
#include "absl/time/time.h"
#include "base/errors.h"

namespace dv::pdv {

inline constexpr char kArquivoInstancia[] = "instancia.key";
inline constexpr char kHeaderDesafio[] = "X-Pdv-Desafio";
inline constexpr char kHeaderProva[] = "X-Pdv-Prova";

inline constexpr Sentinel ErrPortaOcupada{"pdv/porta-ocupada",
                                          "a porta do PDV está ocupada por outro programa"};

// The lock file in the data folder: whoever holds it (flock) is the one copy
// that may write there.
inline constexpr char kArquivoTrava[] = "dorvesta.lock";
inline constexpr Sentinel ErrOutraCopia{"pdv/outra-copia",
                                        "outra cópia do PDV já usa esta pasta de dados"};

// Takes the data folder for this process, before anything in it (or the
// configuration) is written; held until the process ends. Fails with
// ErrOutraCopia while another copy holds it, after retrying for `espera`.
// Taking it again in the same process does nothing.
absl::Status TravaPastaDeDados(const std::string& pasta,
                               absl::Duration espera = absl::ZeroDuration());
// For tests: lets every held folder go.
void LiberaTravaDaPasta();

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

}  // namespace dv::pdv
