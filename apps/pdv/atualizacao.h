// Self-update: the terminal reads its update site at start and every six
// hours, downloads a newer installer, verifies it with the Ed25519 key built
// into the program and keeps it ready; the operator starts the installation
// from the terminal's own screen, and the program then hands over to it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/app/app.h"
#include "apps/pdv/rotas_do_caixa.h"
#include "base/context.h"
#include "requests/client.h"

namespace dv::pdv {

// File names on the update site.
inline constexpr char kVersaoNoSite[] = "pdv-version.txt";
inline constexpr char kAssinaturaNoSite[] = "pdv-update.sig";
inline constexpr char kInstaladorNoSite[] = "DorvestaInstalacao.exe";

// The parts of a version text ("2.416" -> {2, 416}): one or more canonical
// non-negative decimal integers joined by "."; nullopt for anything else.
std::optional<std::vector<uint64_t>> VersionParts(std::string_view version);
// Whether candidate is a later version than current (missing parts are 0);
// false when either is not a version.
bool IsNewerVersion(std::string_view candidate, std::string_view current);

// The 32-byte Ed25519 public key from its base64 text (44 characters).
absl::StatusOr<std::string> UpdateKey(std::string_view key_text);
// The key text this program verifies with: the build's, or when the
// program's environment `ambiente` is "dev" PDV_UPDATE_PUBLIC_KEY when set
// (for tests).
std::string UpdateKeyText(std::string_view ambiente);
// Verifies the site's signature (base64) of "Dorvesta <version> <digest>".
absl::Status VerifySignature(std::string_view key, std::string_view version,
                             std::string_view digest_hex, std::string_view signature_text);

class Atualizador : public app::Services {
 public:
  struct Opcoes {
    std::string base_url;  // the update site; a final "/" is added when missing
    std::string pasta;     // the update folder, "atualizacao" in the data folder
    std::string chave;     // the public key's base64 text
    std::string versao_atual;
    absl::Duration intervalo = absl::Hours(6);
    // Starts the installer; the default spawns it with the silent arguments
    // and does not wait for it.
    std::function<absl::Status(const std::string& path)> abre_instalador;
    // The own-screen rule of the install route; none: every install refused.
    std::shared_ptr<const TelaPropria> tela;
    // Shuts the program down for the installer; none: no check loop, no install.
    std::function<void()> encerra;
  };
  explicit Atualizador(Opcoes opcoes);
  ~Atualizador() override;
  Atualizador(const Atualizador&) = delete;
  Atualizador& operator=(const Atualizador&) = delete;

  // Starts the check loop when the program can hand over to an installer
  // and the key is valid; logs why not otherwise.
  void Start();
  // One check of the site.
  absl::Status Check(const Context& ctx);
  // The version downloaded, verified and waiting; empty when none.
  std::string ReadyVersion() const;

  app::App GetApp() override;

 private:
  absl::StatusOr<std::string> FetchText(const Context& ctx, const std::string& name);
  // Streams the installer into path and returns its SHA-256 in lower-case hex.
  absl::StatusOr<std::string> Download(const Context& ctx, const std::string& path);
  void Status(api::ResponseWriter& w, api::HttpRequest& r);
  void Install(api::ResponseWriter& w, api::HttpRequest& r);

  Opcoes opcoes_;
  requests::Client client_;
  mutable std::mutex mu_;
  std::string version_;    // guarded by mu_
  std::string installer_;  // guarded by mu_
  std::shared_ptr<CancelToken> cancel_;
  std::mutex loop_mu_;
  std::condition_variable_any loop_cv_;
  std::jthread loop_;
};

// Spawns the installer with "/SILENT /SUPPRESSMSGBOXES /NORESTART" in a
// session of its own, without waiting for it.
absl::Status AbreInstalador(const std::string& path);

}  // namespace dv::pdv
