/*
 * Writes an e-mail as an indented JSON file in a folder and returns the path of the new file. The
 * folder is prepared first, then the whole text is built in memory, and only then is a file
 * created, so a serialization error leaves no file behind. A separate function reads the folder's
 * name from the configuration.
 */
#include "mailer/arquivo.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/app/config/config.h"

namespace dv::mailer {
namespace {

constexpr int kTentativasDeNome = 16;

std::string Rfc3339(absl::Time t, absl::TimeZone zona) {
  std::string base = absl::FormatTime("%Y-%m-%dT%H:%M:%E*S", t, zona);
  int offset = zona.At(t).offset;
  if (offset == 0) return base + "Z";
  return base + absl::FormatTime("%Ez", t, zona);
}

uint64_t NumeroAleatorio() {
  uint64_t n = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof(n));
  return n % 1000000000000ULL;
}

}  // namespace

absl::StatusOr<std::string> GravaEmArquivo(const std::string& pasta, const std::string& de,
                                           const std::vector<std::string>& para,
                                           const std::vector<std::string>& cc,
                                           const std::string& assunto, const std::string& conteudo,
                                           std::optional<absl::Time> data, absl::TimeZone zona) {
  std::error_code ec;
  std::filesystem::create_directories(pasta, ec);
  if (!ec) {
    // Runs on an existing folder too, resetting it to owner-only access on each call.
    std::filesystem::permissions(pasta, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  if (ec)
    return absl::InternalError(absl::StrCat("criar a pasta dos e-mails gravados: ", ec.message()));
  const absl::Time quando = data.value_or(absl::Now());

  std::string texto;
  try {
    nlohmann::ordered_json j;
    j["de"] = de;
    j["para"] = para;
    if (!cc.empty()) j["cc"] = cc;
    j["assunto"] = assunto;
    j["conteudo"] = conteudo;
    j["data"] = Rfc3339(quando, zona);
    // dump throws on text that is not valid UTF-8; the catch turns that into a status.
    texto = j.dump(2);
  } catch (const std::exception& e) {
    return absl::InternalError(absl::StrCat("serializar o e-mail gravado: ", e.what()));
  }

  // Whole seconds round down, so the remainder is 0 to 999999999 nanoseconds; a quarter second
  // gives ".250000000". The fixed width keeps names in time order.
  const absl::Time segundos = absl::FromUnixSeconds(absl::ToUnixSeconds(quando));
  const std::string carimbo =
      absl::StrCat(absl::FormatTime("%Y%m%dT%H%M%S", quando, absl::UTCTimeZone()), ".",
                   absl::StrFormat("%09d", absl::ToInt64Nanoseconds(quando - segundos)));
  std::string caminho;
  int fd = -1;
  for (int i = 0; i < kTentativasDeNome && fd < 0; ++i) {
    caminho = absl::StrCat(pasta, "/", carimbo, "-", NumeroAleatorio(), ".json");
    // O_EXCL refuses an existing name, so an earlier e-mail is never overwritten. Only that clash
    // draws a new number; other errors end the loop with errno intact for the message below.
    fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0)
    return absl::InternalError(absl::StrCat("criar o arquivo do e-mail: ", std::strerror(errno)));
  size_t escrito = 0;
  while (escrito < texto.size()) {
    ssize_t n = ::write(fd, texto.data() + escrito, texto.size() - escrito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Copied before close, which may change errno.
      std::string erro = std::strerror(errno);
      ::close(fd);
      return absl::InternalError(absl::StrCat("gravar o e-mail: ", erro));
    }
    escrito += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0)
    return absl::InternalError(absl::StrCat("gravar o e-mail: ", std::strerror(errno)));
  return caminho;
}

std::string PastaDeArquivo(const config::ConfigModel* cfg) {
  // Without a configuration, or in production, the result is empty whatever the setting holds; a
  // blank setting also trims to empty.
  if (cfg == nullptr || cfg->IsProdEnvironment()) return "";
  return std::string(absl::StripAsciiWhitespace(cfg->Text("mailer.arquivo")));
}

}  // namespace dv::mailer
