#include "integrations/google/credenciais.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/errors.h"
#include "nlohmann/json.hpp"
#include "requests/client.h"
#include "requests/requests.h"

namespace dv::gcp {
namespace {

using json = nlohmann::json;

constexpr char kTokenUriPadrao[] = "https://oauth2.googleapis.com/token";
constexpr char kMetadataPadrao[] = "169.254.169.254";
constexpr absl::Duration kTempo = absl::Seconds(10);

std::string B64Url(std::string_view s) {
  std::string out;
  absl::WebSafeBase64Escape(absl::string_view(s.data(), s.size()), &out);
  return out;
}

// Each source keeps a client of its own, made with these options.
requests::ClientOptions OpcoesDoHttp() {
  requests::ClientOptions o;
  o.timeout = kTempo;
  o.max_body = 1 << 20;
  o.follow_redirects = false;
  return o;
}

// The token of an answer {"access_token", "expires_in"}.
absl::StatusOr<Token> LeToken(const absl::StatusOr<requests::Response>& r) {
  if (!r.ok()) return Wrap(r.status(), "falha ao pedir o token de acesso");
  if (r->status != 200) {
    return Errorf("o servidor de tokens respondeu %d: %s", r->status, r->body.substr(0, 200));
  }
  json j = json::parse(r->body, nullptr, false);
  if (!j.is_object() || !j.contains("access_token") || !j["access_token"].is_string()) {
    return Error("resposta do servidor de tokens sem access_token");
  }
  Token t;
  t.access_token = j["access_token"].get<std::string>();
  if (j.contains("expires_in") && j["expires_in"].is_number()) {
    t.expira = absl::Now() + absl::Seconds(j["expires_in"].get<double>());
  }
  return t;
}

absl::StatusOr<Token> PostForm(const requests::Client& http, const std::string& url,
                               const std::string& form) {
  requests::ClientRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = form;
  return LeToken(http.Do(Context(), req));
}

// A service account: a JWT signed with its key, exchanged for a token.
class ContaDeServico : public FonteDeToken {
 public:
  ContaDeServico(std::string email, std::string chave_pem, std::string kid, std::string token_uri,
                 std::string escopos)
      : email_(std::move(email)),
        pem_(std::move(chave_pem)),
        kid_(std::move(kid)),
        token_uri_(std::move(token_uri)),
        escopos_(std::move(escopos)) {}

  absl::StatusOr<Token> Pega() override {
    auto jwt = Assina();
    if (!jwt.ok()) return jwt.status();
    return PostForm(
        http_, token_uri_,
        absl::StrCat(
            "grant_type=", requests::QueryEscape("urn:ietf:params:oauth:grant-type:jwt-bearer"),
            "&assertion=", *jwt));
  }

 private:
  absl::StatusOr<std::string> Assina() const {
    int64_t agora = absl::ToUnixSeconds(absl::Now());
    json cab = {{"alg", "RS256"}, {"typ", "JWT"}};
    if (!kid_.empty()) cab["kid"] = kid_;
    json corpo = {{"iss", email_},
                  {"scope", escopos_},
                  {"aud", token_uri_},
                  {"iat", agora},
                  {"exp", agora + 3600}};
    std::string entrada = absl::StrCat(B64Url(cab.dump()), ".", B64Url(corpo.dump()));
    BIO* bio = BIO_new_mem_buf(pem_.data(), static_cast<int>(pem_.size()));
    EVP_PKEY* chave = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    if (bio) BIO_free(bio);
    if (!chave) return Error("chave privada da conta de serviço ilegível");
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t n = 0;
    std::string sig;
    bool ok =
        md && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, chave) == 1 &&
        EVP_DigestSign(md, nullptr, &n, reinterpret_cast<const unsigned char*>(entrada.data()),
                       entrada.size()) == 1;
    if (ok) {
      sig.resize(n);
      ok = EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &n,
                          reinterpret_cast<const unsigned char*>(entrada.data()),
                          entrada.size()) == 1;
      sig.resize(n);
    }
    if (md) EVP_MD_CTX_free(md);
    EVP_PKEY_free(chave);
    if (!ok) return Error("falha ao assinar o pedido de token da conta de serviço");
    return absl::StrCat(entrada, ".", B64Url(sig));
  }

  std::string email_, pem_, kid_, token_uri_, escopos_;
  const requests::Client http_{OpcoesDoHttp()};
};

// A user's refresh token (the SDK's own sign-in).
class Usuario : public FonteDeToken {
 public:
  Usuario(std::string id, std::string segredo, std::string refresh, std::string token_uri)
      : id_(std::move(id)),
        segredo_(std::move(segredo)),
        refresh_(std::move(refresh)),
        token_uri_(std::move(token_uri)) {}
  absl::StatusOr<Token> Pega() override {
    return PostForm(http_, token_uri_,
                    absl::StrCat("grant_type=refresh_token&client_id=", requests::QueryEscape(id_),
                                 "&client_secret=", requests::QueryEscape(segredo_),
                                 "&refresh_token=", requests::QueryEscape(refresh_)));
  }

 private:
  std::string id_, segredo_, refresh_, token_uri_;
  const requests::Client http_{OpcoesDoHttp()};
};

// The metadata server of the machine.
class Metadados : public FonteDeToken {
 public:
  Metadados(std::string host, std::string escopos)
      : host_(std::move(host)), escopos_(std::move(escopos)) {}
  absl::StatusOr<Token> Pega() override {
    requests::ClientRequest req;
    req.url = absl::StrCat(
        "http://", host_,
        "/computeMetadata/v1/instance/service-accounts/default/token?scopes=", escopos_);
    req.headers = {{"Metadata-Flavor", "Google"}};
    return LeToken(http_.Do(Context(), req));
  }

 private:
  std::string host_, escopos_;
  const requests::Client http_{OpcoesDoHttp()};
};

// The metadata server's identity of the default service account: the answer
// is the JWT as text.
class IdentidadeDosMetadados : public FonteDeToken {
 public:
  IdentidadeDosMetadados(std::string host, std::string audiencia)
      : host_(std::move(host)), audiencia_(std::move(audiencia)) {}
  absl::StatusOr<Token> Pega() override {
    requests::ClientRequest req;
    req.url =
        absl::StrCat("http://", host_,
                     "/computeMetadata/v1/instance/service-accounts/default/identity?audience=",
                     requests::QueryEscape(audiencia_), "&format=full");
    req.headers = {{"Metadata-Flavor", "Google"}};
    auto r = http_.Do(Context(), req);
    if (!r.ok()) return Wrap(r.status(), "falha ao pedir o ID token");
    if (r->status != 200) {
      return Errorf("o servidor de metadados respondeu %d ao pedido do ID token", r->status);
    }
    Token t;
    t.access_token = std::string(absl::StripAsciiWhitespace(r->body));
    if (t.access_token.empty()) return Error("o servidor de metadados não deu o ID token");
    // The payload's "exp" (seconds since the epoch) bounds its reuse.
    const std::vector<std::string> partes = absl::StrSplit(t.access_token, '.');
    std::string payload;
    if (partes.size() == 3 && absl::WebSafeBase64Unescape(partes[1], &payload)) {
      json j = json::parse(payload, nullptr, false);
      if (j.is_object() && j.contains("exp") && j["exp"].is_number()) {
        t.expira = absl::FromUnixSeconds(j["exp"].get<int64_t>());
      }
    }
    return t;
  }

 private:
  std::string host_, audiencia_;
  const requests::Client http_{OpcoesDoHttp()};
};

class Reuso : public FonteDeToken {
 public:
  Reuso(std::shared_ptr<FonteDeToken> fonte, std::function<absl::Time()> relogio)
      : fonte_(std::move(fonte)), relogio_(std::move(relogio)) {}
  absl::StatusOr<Token> Pega() override {
    std::lock_guard l(mu_);
    if (atual_ && relogio_() < atual_->expira - absl::Minutes(1)) return *atual_;
    auto t = fonte_->Pega();
    if (!t.ok()) return t.status();
    atual_ = *t;
    return *t;
  }

 private:
  std::shared_ptr<FonteDeToken> fonte_;
  std::function<absl::Time()> relogio_;
  std::mutex mu_;
  std::optional<Token> atual_;
};

absl::StatusOr<std::shared_ptr<FonteDeToken>> DoArquivo(const std::string& caminho,
                                                        const std::vector<std::string>& escopos) {
  std::ifstream in(caminho);
  if (!in) return Errorf("arquivo de credenciais %s não pôde ser lido", caminho);
  std::stringstream ss;
  ss << in.rdbuf();
  json j = json::parse(ss.str(), nullptr, false);
  if (!j.is_object()) return Errorf("arquivo de credenciais %s não é JSON válido", caminho);
  std::string tipo = j.value("type", "");
  std::string token_uri = j.value("token_uri", std::string(kTokenUriPadrao));
  if (tipo == "service_account") {
    std::string email = j.value("client_email", "");
    std::string pem = j.value("private_key", "");
    if (email.empty() || pem.empty()) {
      return Errorf("arquivo de credenciais %s sem client_email ou private_key", caminho);
    }
    return std::make_shared<ContaDeServico>(email, pem, j.value("private_key_id", ""), token_uri,
                                            absl::StrJoin(escopos, " "));
  }
  if (tipo == "authorized_user") {
    return std::make_shared<Usuario>(j.value("client_id", ""), j.value("client_secret", ""),
                                     j.value("refresh_token", ""), token_uri);
  }
  return Errorf("arquivo de credenciais %s de tipo desconhecido: %s", caminho, tipo);
}

}  // namespace

Ambiente AmbienteDoProcesso() {
  return [](const std::string& nome) -> std::optional<std::string> {
    const char* v = std::getenv(nome.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

absl::StatusOr<std::shared_ptr<FonteDeToken>> CredenciaisDoAmbiente(
    const std::vector<std::string>& escopos, const Ambiente& ambiente) {
  if (auto arquivo = ambiente("GOOGLE_APPLICATION_CREDENTIALS"); arquivo && !arquivo->empty()) {
    return DoArquivo(*arquivo, escopos);
  }
  if (auto home = ambiente("HOME"); home && !home->empty()) {
    std::string sdk = absl::StrCat(*home, "/.config/gcloud/application_default_credentials.json");
    if (std::ifstream(sdk).good()) return DoArquivo(sdk, escopos);
  }
  std::string host = ambiente("GCE_METADATA_HOST").value_or("");
  if (host.empty()) host = kMetadataPadrao;
  std::vector<std::string> codificados;
  for (const auto& e : escopos) codificados.push_back(requests::QueryEscape(e));
  return std::make_shared<Metadados>(host, absl::StrJoin(codificados, ","));
}

bool NaNuvemDoGoogle(const Ambiente& ambiente) {
  if (auto host = ambiente("GCE_METADATA_HOST"); host && !host->empty()) return true;
  std::ifstream in("/sys/class/dmi/id/product_name");
  std::string produto;
  std::getline(in, produto);
  return absl::StartsWith(produto, "Google");
}

std::shared_ptr<FonteDeToken> IdTokenDaMaquina(const std::string& audiencia,
                                               const Ambiente& ambiente) {
  std::string host = ambiente("GCE_METADATA_HOST").value_or("");
  if (host.empty()) host = kMetadataPadrao;
  return ComReuso(std::make_shared<IdentidadeDosMetadados>(host, audiencia));
}

std::shared_ptr<FonteDeToken> ComReuso(std::shared_ptr<FonteDeToken> fonte,
                                       std::function<absl::Time()> relogio) {
  if (!relogio) relogio = [] { return absl::Now(); };
  return std::make_shared<Reuso>(std::move(fonte), std::move(relogio));
}

}  // namespace dv::gcp
