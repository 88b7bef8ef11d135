#include "tests/support/google_de_teste.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <fstream>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"

namespace dv::testing {
namespace google_de_teste {
namespace {

using requests::testing::Answer;
using requests::testing::SeenRequest;
using json = nlohmann::json;

std::string B64Url(std::string_view s) {
  std::string out;
  absl::WebSafeBase64Escape(absl::string_view(s.data(), s.size()), &out);
  return out;
}

std::string Bn(EVP_PKEY* k, const char* nome) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(k, nome, &bn) != 1) return "";
  std::string bytes(BN_num_bytes(bn), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(bn);
  return bytes;
}

std::string Assina(EVP_PKEY* k, const std::string& dado) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t n = 0;
  std::string sig;
  if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, k) == 1 &&
      EVP_DigestSign(md, nullptr, &n, reinterpret_cast<const unsigned char*>(dado.data()),
                     dado.size()) == 1) {
    sig.resize(n);
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(dado.data()), dado.size());
    sig.resize(n);
  }
  EVP_MD_CTX_free(md);
  return sig;
}

// CRC32C bit by bit (the stand-in's own, apart from the code under test).
uint32_t Crc32c(const std::string& s) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  return ~crc;
}

Answer JsonDoGoogle(int status, const json& j) {
  return Answer{status, {{"Content-Type", "application/json"}}, j.dump()};
}

}  // namespace
}  // namespace google_de_teste

using google_de_teste::Assina;
using google_de_teste::B64Url;
using google_de_teste::Bn;
using google_de_teste::Crc32c;
using google_de_teste::JsonDoGoogle;
using requests::testing::Answer;
using requests::testing::SeenRequest;

struct GoogleDeTeste::Chaves {
  EVP_PKEY* publicada = EVP_RSA_gen(2048);
  EVP_PKEY* outra = EVP_RSA_gen(2048);
  ~Chaves() {
    EVP_PKEY_free(publicada);
    EVP_PKEY_free(outra);
  }
};

GoogleDeTeste::GoogleDeTeste()
    : chaves_(std::make_unique<Chaves>()),
      server_(std::make_unique<requests::testing::TestServer>(
          [this](const SeenRequest& r) { return Responde(r); })) {}

GoogleDeTeste::~GoogleDeTeste() { server_.reset(); }

std::string GoogleDeTeste::Url(const std::string& caminho) const { return server_->Url(caminho); }

std::string GoogleDeTeste::Base() const {
  std::string b = server_->Url("");
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

std::vector<SeenRequest> GoogleDeTeste::Pedidos() const { return server_->requests(); }

std::string GoogleDeTeste::Credenciais(const std::string& pasta) const {
  const std::string caminho = pasta + "/credenciais-google.json";
  std::ofstream(caminho) << json{
      {"type", "authorized_user"},
      {"client_id", "cliente"},
      {"client_secret", "segredo-do-cliente"},
      {"refresh_token", "renovacao"},
      {"token_uri",
       Url("/token")}}.dump();
  return caminho;
}

std::string GoogleDeTeste::IdTokenComCabecalho(const json& cabecalho, const json& claims) const {
  const std::string entrada = absl::StrCat(B64Url(cabecalho.dump()), ".", B64Url(claims.dump()));
  return absl::StrCat(entrada, ".", B64Url(Assina(chaves_->publicada, entrada)));
}

std::string GoogleDeTeste::IdToken(const json& claims, bool outra_chave) const {
  const json cab = {{"alg", "RS256"}, {"kid", "chave-1"}, {"typ", "JWT"}};
  const std::string entrada = absl::StrCat(B64Url(cab.dump()), ".", B64Url(claims.dump()));
  EVP_PKEY* k = outra_chave ? chaves_->outra : chaves_->publicada;
  return absl::StrCat(entrada, ".", B64Url(Assina(k, entrada)));
}

json GoogleDeTeste::ClaimsDoPush(const std::string& audiencia, const std::string& email) {
  const int64_t agora = absl::ToUnixSeconds(absl::Now());
  return {{"aud", audiencia},
          {"azp", "113774264463038321964"},
          {"email", email},
          {"email_verified", true},
          {"exp", agora + 3600},
          {"iat", agora},
          {"iss", "https://accounts.google.com"},
          {"sub", "113774264463038321964"}};
}

void GoogleDeTeste::Segredo(const std::string& nome, const std::string& conteudo) {
  std::lock_guard lock(mu_);
  segredos_[nome] = JsonDoGoogle(200, {{"name", nome},
                                       {"payload",
                                        {{"data", absl::Base64Escape(conteudo)},
                                         {"dataCrc32c", std::to_string(Crc32c(conteudo))}}}});
}

void GoogleDeTeste::RespostaDoSegredo(const std::string& nome, int status, std::string corpo) {
  std::lock_guard lock(mu_);
  segredos_[nome] = Answer{status, {{"Content-Type", "application/json"}}, std::move(corpo)};
}

std::vector<json> GoogleDeTeste::Empurrados() const {
  std::lock_guard lock(mu_);
  return empurrados_;
}

Answer GoogleDeTeste::Responde(const SeenRequest& r) {
  std::lock_guard lock(mu_);
  const std::string& t = r.target;
  if (t == "/token" && r.method == "POST") {
    return JsonDoGoogle(
        200, {{"access_token", kAcesso}, {"expires_in", 3600}, {"token_type", "Bearer"}});
  }
  if (t == "/certs" && r.method == "GET") {
    ++leituras_das_chaves;
    json chave = {{"kty", "RSA"},
                  {"alg", "RS256"},
                  {"use", "sig"},
                  {"kid", "chave-1"},
                  {"n", B64Url(Bn(chaves_->publicada, OSSL_PKEY_PARAM_RSA_N))},
                  {"e", B64Url(Bn(chaves_->publicada, OSSL_PKEY_PARAM_RSA_E))}};
    Answer a = JsonDoGoogle(200, {{"keys", json::array({chave})}});
    a.headers.push_back({"Cache-Control", "public, max-age=3600, must-revalidate"});
    return a;
  }
  if (t == "/push" && r.method == "POST") {
    empurrados_.push_back(json::parse(r.body, nullptr, false));
    return Answer{204, {}, ""};
  }
  if (absl::StartsWith(t, "/v1/projects/") && absl::StrContains(t, "/secrets/") &&
      absl::EndsWith(t, ":access")) {
    const std::string nome = t.substr(4, t.size() - 4 - 7);
    if (r.method == "GET" && r.Header("Authorization") == absl::StrCat("Bearer ", kAcesso)) {
      if (auto it = segredos_.find(nome); it != segredos_.end()) return it->second;
      return JsonDoGoogle(404,
                          {{"error",
                            {{"code", 404},
                             {"message", absl::StrCat("Secret Version [", nome, "] not found.")},
                             {"status", "NOT_FOUND"}}}});
    }
    return JsonDoGoogle(401, {{"error",
                               {{"code", 401},
                                {"message", "Request had invalid authentication credentials."},
                                {"status", "UNAUTHENTICATED"}}}});
  }
  if (absl::StartsWith(t, "/v1/projects/") && t.find("/topics") != std::string::npos) {
    return JsonDoGoogle(200, json::object());  // Pub/Sub: every topic exists
  }
  if (absl::StartsWith(t, "/v1/projects/") && t.find("/subscriptions/") != std::string::npos) {
    const std::string nome = t.substr(t.rfind('/') + 1);
    if (r.method == "PUT") {
      subscriptions[nome] = json::parse(r.body);
      return JsonDoGoogle(200, subscriptions[nome]);
    }
    if (r.method == "GET" && subscriptions.count(nome))
      return JsonDoGoogle(200, subscriptions[nome]);
    return Answer{
        404, {}, R"({"error":{"code":404,"message":"Resource not found","status":"NOT_FOUND"}})"};
  }
  auto politica = [](const std::string& alvo) { return alvo.substr(0, alvo.rfind(':')); };
  if (absl::EndsWith(t, ":getIamPolicy")) {
    ++leituras[politica(t)];
    return JsonDoGoogle(200, politicas[politica(t)]);
  }
  if (absl::EndsWith(t, ":setIamPolicy")) {
    ++escritas[politica(t)];
    politicas[politica(t)] = json::parse(r.body)["policy"];
    return JsonDoGoogle(200, politicas[politica(t)]);
  }
  if (absl::StartsWith(t, "/v1/projects/") && r.method == "GET") {
    return JsonDoGoogle(200, {{"projectNumber", kNumeroDoProjeto}, {"projectId", t.substr(13)}});
  }
  return Answer{404, {}, "{}"};
}

}  // namespace dv::testing
