#include "apps/dfe/dfecomponent/dfeutil/httpclient.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "absl/strings/match.h"
#include "apps/app/config/config.h"
#include "base/log.h"
#include "base/strings.h"

namespace dv::dfeutil {
namespace {

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

std::string OpensslErro() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "formato não reconhecido";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

std::unique_ptr<BIO, BioFree> Bio(std::string_view pem) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// Every certificate of a PEM text, blocks of other types skipped.
std::vector<X509Ptr> Certificados(std::string_view pem) {
  std::vector<X509Ptr> out;
  auto bio = Bio(pem);
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(x);
  ERR_clear_error();  // the end of the text reads as an error
  return out;
}

std::string LeArquivo(const std::string& caminho, absl::Status* erro) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(caminho.c_str(), "rb"));
  if (!bio) {
    *erro = Errorf("não foi possível abrir %s: %s", caminho, OpensslErro());
    return "";
  }
  std::string out;
  char buf[4096];
  int n;
  while ((n = BIO_read(bio.get(), buf, sizeof buf)) > 0) out.append(buf, n);
  return out;
}

std::vector<std::string> ArquivosDeRaizes() {
  return config::HasAppConfig() ? config::AppConfig().TextList("dfe.sefaz.ca_files")
                                : std::vector<std::string>{};
}

// The trusted roots: the system's plus the files named by the setting. One
// store per distinct list of files, built on first use and shared by every
// client (OpenSSL locks it inside).
std::shared_ptr<X509_STORE> RootCAs() {
  static std::mutex mu;
  static auto* lojas = new std::map<std::vector<std::string>, std::shared_ptr<X509_STORE>>();
  std::vector<std::string> arquivos = ArquivosDeRaizes();
  std::lock_guard lock(mu);
  auto it = lojas->find(arquivos);
  if (it != lojas->end()) return it->second;
  std::shared_ptr<X509_STORE> loja(X509_STORE_new(), X509_STORE_free);
  if (X509_STORE_set_default_paths(loja.get()) != 1) {
    log::Warn("raizes do sistema nao carregadas para a SEFAZ", {log::Err(OpensslErro())});
  }
  for (const std::string& arquivo : arquivos) {
    absl::Status erro;
    std::string pem = LeArquivo(arquivo, &erro);
    auto certificados = Certificados(pem);
    if (!erro.ok() || certificados.empty()) {
      log::Warn("arquivo de raizes da SEFAZ sem certificados",
                {{"arquivo", arquivo},
                 log::Err(erro.ok() ? std::string("nenhum certificado PEM")
                                    : std::string(erro.message()))});
    }
    for (auto& c : certificados) X509_STORE_add_cert(loja.get(), c.get());
  }
  ERR_clear_error();
  lojas->emplace(std::move(arquivos), loja);
  return loja;
}

void IniciaCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transferencia {
  std::string* corpo;
  bool grande = false;
};

size_t AoReceber(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transferencia*>(user);
  size_t n = size * count;
  if (t->corpo->size() + n > kLimiteRespostaSefaz) {
    t->grande = true;
    return 0;  // aborts the transfer
  }
  t->corpo->append(data, n);
  return n;
}

}  // namespace

struct HttpClient::Tls {
  std::shared_ptr<X509_STORE> raizes;
  X509Ptr certificado;  // null: no client certificate
  std::unique_ptr<EVP_PKEY, KeyFree> chave;
  std::vector<X509Ptr> cadeia;
};

namespace {

// Applied to each connection's context after libcurl set it up.
CURLcode ConfiguraTls(CURL*, void* ssl_ctx, void* user) {
  const auto* tls = static_cast<const HttpClient::Tls*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return CURLE_SSL_CONNECT_ERROR;
  SSL_CTX_set1_cert_store(ctx, tls->raizes.get());
  if (tls->certificado) {
    if (SSL_CTX_use_certificate(ctx, tls->certificado.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, tls->chave.get()) != 1)
      return CURLE_SSL_CERTPROBLEM;
    for (const auto& c : tls->cadeia) {
      if (SSL_CTX_add1_chain_cert(ctx, c.get()) != 1) return CURLE_SSL_CERTPROBLEM;
    }
  }
  return CURLE_OK;
}

absl::Status ErroDeTransporte(CURLcode rc, const char* detalhe, bool grande) {
  std::string texto = detalhe[0] != '\0' ? detalhe : curl_easy_strerror(rc);
  if (grande) return ErrRespostaGrande.Err();
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrTempoEsgotado.Err(texto);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return ErrSemConexao.Err(texto);
    default:
      return Error(texto);
  }
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Tls> tls)
    : tls_(std::move(tls)), timeout_ms_(absl::ToInt64Milliseconds(kTimeoutSefaz)) {}

HttpClient::~HttpClient() = default;

std::shared_ptr<HttpClient> HttpClient::SemCertificado() {
  auto tls = std::make_unique<Tls>();
  tls->raizes = RootCAs();
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(tls)));
}

void HttpClient::SetTimeout(absl::Duration timeout) {
  timeout_ms_.store(std::max<int64_t>(1, absl::ToInt64Milliseconds(timeout)));
}

absl::Duration HttpClient::Timeout() const { return absl::Milliseconds(timeout_ms_.load()); }

absl::StatusOr<RespostaHttp> HttpClient::Post(const RequisicaoHttp& requisicao) const {
  IniciaCurl();
  std::unique_ptr<CURL, EasyFree> h(curl_easy_init());
  if (!h) return Error("não foi possível preparar a requisição HTTP");
  RespostaHttp resposta;
  Transferencia t{&resposta.Corpo};
  char detalhe[CURL_ERROR_SIZE] = {};
  const long timeout = static_cast<long>(timeout_ms_.load());

  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, requisicao.Url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, ConfiguraTls);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, tls_.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detalhe);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, requisicao.Corpo.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(requisicao.Corpo.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, AoReceber);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_slist* lista = nullptr;
  for (const auto& [nome, valor] : requisicao.Cabecalhos)
    lista = curl_slist_append(lista, (nome + ": " + valor).c_str());
  lista = curl_slist_append(lista, "Expect:");  // no "100-continue" round trip
  std::unique_ptr<curl_slist, ListFree> cabecalhos(lista);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabecalhos.get());

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return ErroDeTransporte(rc, detalhe, t.grande);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  resposta.Status = static_cast<int>(status);
  return resposta;
}

absl::StatusOr<std::shared_ptr<HttpClient>> NewHTTPClient(std::string_view certificado_pem,
                                                          std::string_view chave_pem,
                                                          std::string_view cadeia_pem) {
  constexpr std::string_view kErro = "Erro ao carregar certificado/chave PEM. Detalhes";
  auto tls = std::make_unique<HttpClient::Tls>();
  auto certificados = Certificados(certificado_pem);
  if (certificados.empty()) return Wrap(Error("certificado PEM ilegível"), kErro);
  tls->certificado = std::move(certificados.front());
  auto bio = Bio(chave_pem);
  tls->chave.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!tls->chave) return Wrap(Errorf("chave privada PEM ilegível: %s", OpensslErro()), kErro);
  if (X509_check_private_key(tls->certificado.get(), tls->chave.get()) != 1) {
    ERR_clear_error();
    return Wrap(Error("a chave privada não corresponde ao certificado"), kErro);
  }
  tls->cadeia = Certificados(cadeia_pem);
  tls->raizes = RootCAs();
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(tls)));
}

}  // namespace dv::dfeutil
