/*
 * Looks on the update site for a newer version, downloads its installer, checks the signature and,
 * when the screen asks, runs it and ends the program. Start gives the periodic work to a thread
 * that calls Check; Check reads the version and signature texts, hashes the installer while
 * writing it and hands the digest to VerifySignature. version_ and installer_ are set together
 * under mu_ once the signature matches, and the Status and Install routes read them under the same
 * lock. A failed check leaves the earlier pair in place.
 */
#include "apps/pdv/atualizacao.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "apps/app/config/config.h"
#include "apps/pdv/auth_local.h"
#include "apps/pdv/chave_de_atualizacao.h"
#include "apps/pdv/entrada.h"
#include "apps/pdv/iniciar.h"
#include "apps/pdv/rotas_do_caixa.h"
#include "base/errors.h"
#include "base/log.h"
#include "crypt/keyring.h"
#include "file/files.h"

extern char** environ;

namespace dv::pdv {
namespace {

constexpr size_t kLimiteDoTexto = 1024;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

absl::Status ErroDoSistema(std::string_view acao, const std::string& path, int err) {
  return Errorf("%s %s: %s", acao, path, std::strerror(err));
}

}  // namespace

// "1.10.3" gives {1, 10, 3}. An empty part, as in "", "1." or "1..2", a leading zero or anything
// but digits gives nullopt, so each number has one spelling.
std::optional<std::vector<uint64_t>> VersionParts(std::string_view version) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (true) {
    size_t dot = version.find('.', start);
    std::string_view part =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    uint64_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      // Tests before multiplying, as the product would wrap. With n = 1844674407370955161 a digit
      // of 5 still fits and gives UINT64_MAX; a 6 lowers the quotient to 1844674407370955160, and
      // the text is refused.
      if (n > (UINT64_MAX - digit) / 10) return std::nullopt;  // no such number
      n = n * 10 + digit;
    }
    parts.push_back(n);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool IsNewerVersion(std::string_view candidate, std::string_view current) {
  auto a = VersionParts(candidate);
  auto b = VersionParts(current);
  if (!a || !b) return false;
  for (size_t i = 0; i < std::max(a->size(), b->size()); ++i) {
    const uint64_t x = i < a->size() ? (*a)[i] : 0;
    const uint64_t y = i < b->size() ? (*b)[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

absl::StatusOr<std::string> UpdateKey(std::string_view key_text) {
  if (key_text.empty()) return Error("build sem a chave pública de atualização");
  bool ok = false;
  std::string key = file::DecodeBase64(key_text, &ok);
  if (!ok || key.size() != 32) return Error("chave pública de atualização embutida inválida");
  return key;
}

// The environment variable counts only when ambiente is "dev"; for another value it isn't even
// read, and the key built into the program is the one used.
std::string UpdateKeyText(std::string_view ambiente) {
  if (ambiente == "dev") {
    auto env = config::ProcessEnv()("PDV_UPDATE_PUBLIC_KEY");
    if (env && !env->empty()) {
      log::Warn("chave de atualização do PDV tirada de PDV_UPDATE_PUBLIC_KEY (ambiente dev)");
      return *env;
    }
  }
  return kChaveDeAtualizacaoDoBuild;
}

absl::Status VerifySignature(std::string_view key, std::string_view version,
                             std::string_view digest_hex, std::string_view signature_text) {
  bool ok = false;
  const std::string signature = file::DecodeBase64(signature_text, &ok);
  if (!ok || signature.size() != 64) return Error("assinatura da atualização ausente ou ilegível");
  // The signer has to build this text byte for byte: single spaces, lower-case hex. With the
  // version inside, a signature made for one version doesn't fit the same file offered under
  // another number.
  const std::string message = "Dorvesta " + std::string(version) + " " + std::string(digest_hex);
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  // Ed25519 hashes internally, so the digest argument stays null and the whole message goes in one
  // call. The null tests come first and keep a failed allocation from reaching the verify calls.
  if (!pkey || !md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
    return Error("assinatura da atualização não confere com o instalador baixado");
  }
  return absl::OkStatus();
}

absl::Status AbreInstalador(const std::string& path) {
  // The installer outlives this program.
  const int rc = IniciaDestacado(path, {"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART"}, environ);
  if (rc != 0) return ErroDoSistema("não foi possível executar", path, rc);
  return absl::OkStatus();
}

Atualizador::Atualizador(Opcoes opcoes)
    : opcoes_(std::move(opcoes)), client_([] {
        requests::ClientOptions o;
        o.timeout = absl::Minutes(10);  // the whole request, download included
        return o;
      }()) {
  // File names are appended straight to base_url, hence the slash. An empty one stays empty,
  // because Start takes that as updates turned off.
  if (!opcoes_.base_url.empty() && opcoes_.base_url.back() != '/') opcoes_.base_url += '/';
  if (!opcoes_.abre_instalador) opcoes_.abre_instalador = AbreInstalador;
}

Atualizador::~Atualizador() {
  // Cancelling comes before the join: a request in flight could otherwise hold the destructor
  // until the 10-minute timeout. The thread uses this object, so it has to be finished before the
  // members go; after a Start that returned early there is neither a cancel function nor a thread.
  if (cancel_) cancel_->Cancel();
  if (loop_.joinable()) {
    loop_.request_stop();
    loop_cv_.notify_all();
    loop_.join();
  }
}

void Atualizador::Start() {
  if (!opcoes_.encerra) return;
  auto key = UpdateKey(opcoes_.chave);
  if (!key.ok()) {
    log::Info("atualização automática do PDV desligada neste build", {log::Err(key.status())});
    return;
  }
  if (opcoes_.base_url.empty()) {
    log::Info("atualização automática do PDV desligada: pdv.update_url não configurado");
    return;
  }
  auto [ctx, cancel] = Background().WithCancel();
  cancel_ = cancel;
  loop_ = std::jthread([this, ctx = ctx](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (auto st = Check(ctx); !st.ok()) {
        log::Warn(
            "não foi possível baixar a versão nova do PDV; a próxima conferência tenta de novo",
            {log::Err(st)});
      }
      std::unique_lock lock(loop_mu_);
      // The predicate stays false, so a spurious wake-up doesn't cut the interval short; a stop
      // request ends the wait at once.
      loop_cv_.wait_for(lock, stop, absl::ToChronoSeconds(opcoes_.intervalo), [] { return false; });
    }
  });
}

std::string Atualizador::ReadyVersion() const {
  std::lock_guard lock(mu_);
  return version_;
}

absl::StatusOr<std::string> Atualizador::FetchText(const Context& ctx, const std::string& name) {
  std::string text;
  requests::ClientRequest req{"GET", opcoes_.base_url + name, {}, ""};
  req.body_sink = [&text](std::string_view piece) -> absl::Status {
    // text can't pass 1024 bytes, so the subtraction doesn't wrap: with 1000 held, a piece of 100
    // adds 24. Reaching the limit returns ErrBodyEnough to end the read.
    text.append(piece.substr(0, kLimiteDoTexto - text.size()));
    return text.size() < kLimiteDoTexto ? absl::OkStatus() : requests::ErrBodyEnough.Err();
  };
  auto resp = client_.Do(ctx, req);
  if (!resp.ok()) return resp.status();
  if (resp->status != 200) return Errorf("status %d ao baixar %s", resp->status, name);
  // A line break at the end of the published file would make the version unreadable to
  // VersionParts.
  return std::string(absl::StripAsciiWhitespace(text));
}

absl::StatusOr<std::string> Atualizador::Download(const Context& ctx, const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return ErroDoSistema("não foi possível criar", path, errno);
  // The installer is run from this file: executable by the owner only,
  // whatever the mode of a file left by an earlier check.
  absl::Status st;
  if (::fchmod(fd, 0700) != 0) st = ErroDoSistema("não foi possível proteger", path, errno);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (st.ok() && (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1))
    st = Error("SHA-256 indisponível");

  if (st.ok()) {
    // Each piece goes to the file and into the digest as it arrives.
    requests::ClientRequest req{"GET", opcoes_.base_url + kInstaladorNoSite, {}, ""};
    req.body_sink = [&](std::string_view piece) -> absl::Status {
      if (EVP_DigestUpdate(md.get(), piece.data(), piece.size()) != 1)
        return Error("falha no cálculo do SHA-256");
      while (!piece.empty()) {
        const ssize_t n = ::write(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErroDoSistema("erro ao gravar", path, errno);
        piece.remove_prefix(static_cast<size_t>(n));
      }
      return absl::OkStatus();
    };
    auto resp = client_.Do(ctx, req);
    if (!resp.ok()) {
      st = resp.status();
    } else if (resp->status != 200) {
      // The body of an error answer has by now gone into the file as well; the failed status makes
      // Check delete it.
      st = Errorf("status %d ao baixar %s", resp->status, kInstaladorNoSite);
    }
  }
  if (st.ok() && ::fsync(fd) != 0) st = ErroDoSistema("erro ao gravar", path, errno);
  // close runs whatever st holds, so the descriptor isn't leaked; its error counts when nothing
  // failed earlier.
  if (::close(fd) != 0 && st.ok()) st = ErroDoSistema("erro ao fechar", path, errno);
  if (!st.ok()) return st;

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &size) != 1) return Error("falha no cálculo do SHA-256");
  return crypt::HexLower(digest, size);
}

absl::Status Atualizador::Check(const Context& ctx) {
  auto key = UpdateKey(opcoes_.chave);
  if (!key.ok()) return key.status();
  auto version = FetchText(ctx, kVersaoNoSite);
  if (!version.ok()) return version.status();
  {
    std::lock_guard lock(mu_);
    // This version is already downloaded and verified, so the check ends after one small request.
    if (*version == version_) return absl::OkStatus();
  }
  // Also keeps anything but digits and dots out of the file name below.
  if (!IsNewerVersion(*version, opcoes_.versao_atual)) return absl::OkStatus();
  // Fetched before the installer, so a missing signature costs no download.
  auto signature = FetchText(ctx, kAssinaturaNoSite);
  if (!signature.ok()) return signature.status();

  std::error_code ec;
  std::filesystem::create_directories(opcoes_.pasta, ec);
  if (ec) return Errorf("não foi possível criar a pasta %s: %s", opcoes_.pasta, ec.message());
  // Runs for a folder that already existed too, since create_directories leaves its mode alone.
  std::filesystem::permissions(opcoes_.pasta, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return Errorf("não foi possível proteger a pasta %s: %s", opcoes_.pasta, ec.message());

  const std::string path =
      (std::filesystem::path(opcoes_.pasta) / ("DorvestaInstalacao-" + *version + ".exe")).string();
  auto digest = Download(ctx, path);
  absl::Status st =
      digest.ok() ? VerifySignature(*key, *version, *digest, *signature) : digest.status();
  if (!st.ok()) {
    // An installer that failed the check mustn't stay on disk. The result in ec is ignored; st
    // carries the reason.
    std::filesystem::remove(path, ec);
    return st;
  }
  {
    std::lock_guard lock(mu_);
    version_ = *version;
    installer_ = path;
  }
  log::Info("versão nova do PDV baixada e pronta para instalar", {{"versao", *version}});
  return absl::OkStatus();
}

void Atualizador::Status(api::ResponseWriter& w, api::HttpRequest&) {
  nlohmann::ordered_json answer;
  {
    std::lock_guard lock(mu_);
    answer = {{"currentVersion", opcoes_.versao_atual}, {"readyVersion", version_}};
  }
  EscreveJson(w, answer);
}

void Atualizador::Install(api::ResponseWriter& w, api::HttpRequest& r) {
  if (!FromOwnScreen(r, opcoes_.tela.get())) return Recusa(w, 403, kSoNaTelaDoCaixa);
  std::string installer;
  {
    std::lock_guard lock(mu_);
    installer = installer_;
  }
  std::function<void()> encerra = opcoes_.encerra;
  if (installer.empty() || !encerra) {
    return Recusa(w, 409, "Não há versão nova baixada para instalar");
  }
  EscreveJson(w, nlohmann::json{{"instalando", true}});
  // The answer reaches the screen before the program leaves.
  std::thread([abre = opcoes_.abre_instalador, installer, encerra] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The thread holds copies and no pointer to this object. encerra runs only after the installer
    // has opened; when it doesn't, the program stays up.
    if (auto st = abre(installer); !st.ok()) {
      log::Error("instalador da versão nova do PDV não abriu", {log::Err(st)});
      return;
    }
    encerra();
  }).detach();
}

// The handlers capture this, so the Atualizador must outlive the App and the routes taken from it.
app::App Atualizador::GetApp() {
  app::App a;
  a.Name = "Atualização do PDV";
  a.Routers = {
      {"GET", "/api/pdv/atualizacao",
       [this](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams&) {
         Status(w, r);
       },
       false},
      {"POST", "/api/pdv/atualizacao/instalar",
       [this](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams&) {
         Install(w, r);
       },
       false},
  };
  return a;
}

}  // namespace dv::pdv
