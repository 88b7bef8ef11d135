/*
 * Tells a second copy of the program from a stranger on its port, and keeps two copies out of one
 * data folder. For the first, WriteInstanceSecret stores a random key on disk and in memory,
 * AnswerChallenge signs with the copy in memory, and IsRunning sends a challenge and checks the
 * answer with the copy on disk. For the second, TravaPastaDeDados holds an flock for as long as
 * its descriptor stays open. The two parts share no state, and each has its own mutex.
 */
#include "apps/pdv/instancia.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "absl/strings/ascii.h"
#include "apps/pdv/iniciar.h"
#include "base/strings.h"
#include "crypt/jwt.h"
#include "crypt/keyring.h"
#include "file/atomic.h"
#include "requests/client.h"

namespace dv::pdv {

namespace {

std::mutex g_mu;
std::string g_secret;  // 32 raw bytes once written

std::mutex g_trava_mu;
// Keyed by the path text as given, so callers must spell a folder the same way each time. Another
// spelling would open the file again and collide with this process's own lock.
std::map<std::string, int> g_travas;  // data folder -> lock file held open

// Returns a copy, so the HMAC is computed without holding the mutex and a concurrent replacement
// cannot change the key halfway.
std::string Secret() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_secret;
}

absl::StatusOr<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes reports success with exactly 1; other results mean the buffer must not be used.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Error("gerador aleatório indisponível");
  }
  return out;
}

std::string Hex(std::string_view raw) {
  return crypt::HexLower(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

// Takes both letter cases and refuses an odd length or any other character, so 64 digits plus a
// line break (65 characters) give nullopt. Example: "4a" becomes 4 * 16 + 10 = 74.
std::optional<std::string> Unhex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

absl::Status WriteInstanceSecret(const std::string& pasta) {
  auto key = RandomBytes(32);
  if (!key.ok()) return Wrap(key.status(), "erro ao gerar o segredo do PDV aberto");
  const std::string path = (std::filesystem::path(pasta) / kArquivoInstancia).string();
  // Replaced whole and owner-only: whoever reads it can pass for this copy.
  absl::Status st = file::WriteFileAtomic(path, Hex(*key), 0600);
  if (!st.ok()) return Wrap(st, "erro ao gravar o segredo do PDV aberto");
  // Memory changes only after the file is written; if the write fails, the earlier secret stays in
  // use.
  std::lock_guard<std::mutex> lock(g_mu);
  g_secret = *key;
  return absl::OkStatus();
}

void ForgetInstanceSecret() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_secret.clear();
}

// The key is the raw bytes, not their hex, while the challenge is signed as the text received.
// Both sides must keep to this or the proofs differ.
std::string ChallengeProof(std::string_view key, std::string_view challenge) {
  return Hex(crypt::HmacSha256(key, challenge));
}

bool IsLoopbackAddress(std::string_view addr) {
  std::string host(addr);
  if (!host.empty() && host.front() == '[') {
    size_t end = host.find(']');
    if (end == std::string::npos) return false;
    host = host.substr(1, end - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    host = host.substr(0, host.find(':'));
  }
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // A mapped address carries its IPv4 part in bytes 12 to 15, so byte 12 is the first octet.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

std::string AnswerChallenge(std::string_view challenge, std::string_view remote_address) {
  if (challenge.empty() || !IsLoopbackAddress(remote_address)) return {};
  std::string key = Secret();
  if (key.empty()) return {};
  return ChallengeProof(key, challenge);
}

absl::StatusOr<bool> IsRunning(const std::string& base_url, const std::string& pasta_de_dados) {
  return IsRunning(base_url, [&]() -> absl::StatusOr<std::string> { return pasta_de_dados; });
}

absl::StatusOr<bool> IsRunning(const std::string& base_url,
                               const std::function<absl::StatusOr<std::string>()>& pasta_de_dados) {
  auto port_taken = [&] {
    return Mark(Error(std::string(ErrPortaOcupada.message()) + " (" + base_url + ")"),
                ErrPortaOcupada);
  };
  // A new challenge for each probe, so a proof given to an earlier one does not fit.
  auto raw = RandomBytes(32);
  if (!raw.ok()) return raw.status();
  const std::string challenge = Hex(*raw);

  requests::ClientOptions opcoes;
  // The wait is bounded because start-up stands still meanwhile. Only the status and one header
  // matter, and a redirect is not followed because the answer must come from this port.
  opcoes.timeout = absl::Seconds(2);
  opcoes.discard_body = true;
  opcoes.follow_redirects = false;
  const requests::Client cliente(opcoes);
  requests::ClientRequest pergunta;
  pergunta.url = base_url + "/api/pdv/device";
  pergunta.headers = {{kHeaderDesafio, challenge}};
  auto resposta = cliente.Do(Background(), pergunta);
  if (!resposta.ok()) return false;  // nothing answers: the port is free
  const int status = resposta->status;
  const std::string proof =
      std::string(absl::StripAsciiWhitespace(ToAbsl(resposta->Header(kHeaderProva))));

  auto pasta = pasta_de_dados();
  if (!pasta.ok()) return pasta.status();
  // A missing or malformed key file cannot confirm the other side, so whatever answered counts as
  // a stranger.
  auto text = file::ReadFile((std::filesystem::path(*pasta) / kArquivoInstancia).string());
  if (!text.ok()) return port_taken();
  auto key = Unhex(*text);
  if (!key) return port_taken();
  if (status == 200 && crypt::ConstantTimeEquals(proof, ChallengeProof(*key, challenge)))
    return true;
  return port_taken();
}

absl::Status TravaPastaDeDados(const std::string& pasta, absl::Duration espera) {
  // Held through the whole wait, so a second thread asking for any folder blocks until this call
  // ends.
  std::lock_guard lock(g_trava_mu);
  if (g_travas.count(pasta) > 0) return absl::OkStatus();
  const std::string caminho = (std::filesystem::path(pasta) / kArquivoTrava).string();
  // Close-on-exec: a copy started by a restart must not inherit the hold.
  int fd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return Errorf("erro ao abrir a trava da pasta de dados %s: %s", caminho, std::strerror(errno));
  // With a zero wait the first busy result already meets the deadline, giving a single try. With
  // 300 ms there are tries at about 0, 100, 200 and 300 ms.
  const absl::Time limite = absl::Now() + espera;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, since close below may overwrite errno.
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || absl::Now() >= limite) {
      ::close(fd);
      if (err != EWOULDBLOCK)
        return Errorf("erro ao travar a pasta de dados %s: %s", pasta, std::strerror(err));
      return ErrOutraCopia.Err(pasta);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Keeping the descriptor keeps the lock; the file itself stays on disk afterwards, and its mere
  // presence means nothing.
  g_travas[pasta] = fd;
  return absl::OkStatus();
}

void LiberaTravaDaPasta() {
  std::lock_guard lock(g_trava_mu);
  for (auto& [pasta, fd] : g_travas) ::close(fd);
  g_travas.clear();
}

}  // namespace dv::pdv
