/*
 * Sends HTTPS POSTs with an optional client certificate, doing the TLS setup through OpenSSL and
 * leaving the transport to requests::Client. A factory takes an already decoded IdentidadeTls, or
 * decodes one from PEM text, adds a root store from the process-wide cache in RootCAs and puts
 * both in a Tls that the client owns. The constructor hands requests::Client a callback over that
 * Tls, which prepares each connection's context. Post then runs one exchange under one deadline
 * and turns transport failures into the sentinels declared in the header.
 */
#include "apps/dfe/dfecomponent/dfeutil/httpclient.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "absl/strings/match.h"
#include "base/context.h"
#include "base/log.h"
#include "base/strings.h"
#include "requests/client.h"

namespace dv::dfeutil {

// Owners of OpenSSL objects; outside the anonymous namespace because
// HttpClient::Tls, a member of a class with linkage, holds them.
struct MemBioFree {
  // Stateless deleter, so the unique_ptr stays the size of a pointer; unique_ptr calls it only for
  // a non-null pointer.
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

namespace {

// Returns the oldest entry of the calling thread's OpenSSL error queue and empties the rest, so a
// later failure on the same thread is not explained by a leftover. Call it right after the failing
// call, since other OpenSSL calls may add entries.
std::string OpensslErro() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "formato não reconhecido";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// The BIO reads the caller's bytes in place without copying them, so the text behind pem must
// outlive it.
std::unique_ptr<BIO, MemBioFree> Bio(std::string_view pem) {
  return std::unique_ptr<BIO, MemBioFree>(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// Every certificate of a PEM text, blocks of other types skipped.
std::vector<X509Ptr> Certificados(std::string_view pem) {
  std::vector<X509Ptr> out;
  auto bio = Bio(pem);
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(x);
  ERR_clear_error();  // the end of the text reads as an error
  return out;
}

// Reports an open failure through erro and returns an empty text; on success erro is left
// untouched, so the caller must pass in an OK status.
std::string LeArquivo(const std::string& caminho, absl::Status* erro) {
  std::unique_ptr<BIO, MemBioFree> bio(BIO_new_file(caminho.c_str(), "rb"));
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

// The trusted roots: the system's plus the given files. One store per
// distinct list of files, built on first use and shared by every client
// (OpenSSL locks it inside).
std::shared_ptr<X509_STORE> RootCAs(std::vector<std::string> arquivos) {
  // The lock is held while files are read and the store is filled, so two clients asking for the
  // same list at once build it only once.
  static std::mutex mu;
  // Keyed by the list exactly as given: {a, b} and {b, a} get separate stores. Entries stay for
  // the life of the process, so a file is not read again for a list already here.
  static std::map<std::vector<std::string>, std::shared_ptr<X509_STORE>> lojas;
  std::lock_guard lock(mu);
  auto it = lojas.find(arquivos);
  if (it != lojas.end()) return it->second;
  std::shared_ptr<X509_STORE> loja(X509_STORE_new(), X509_STORE_free);
  // Missing system roots only cause a warning; the store is still built from the named files.
  if (X509_STORE_set_default_paths(loja.get()) != 1) {
    log::Warn("raizes do sistema nao carregadas para a SEFAZ", {log::Err(OpensslErro())});
  }
  for (const std::string& arquivo : arquivos) {
    absl::Status erro;
    std::string pem = LeArquivo(arquivo, &erro);
    auto certificados = Certificados(pem);
    // An unreadable file and one without certificates are both logged and skipped, and the
    // remaining files still load.
    if (!erro.ok() || certificados.empty()) {
      log::Warn("arquivo de raizes da SEFAZ sem certificados",
                {{"arquivo", arquivo},
                 log::Err(erro.ok() ? std::string("nenhum certificado PEM")
                                    : std::string(erro.message()))});
    }
    // The store takes its own reference to each certificate, so the local owners can release
    // theirs when the iteration ends.
    for (auto& c : certificados) X509_STORE_add_cert(loja.get(), c.get());
  }
  ERR_clear_error();
  // The key is moved only here because the loop above still reads arquivos.
  lojas.emplace(std::move(arquivos), loja);
  return loja;
}

}  // namespace

// One decoded certificate with its matching key and chain. It is held as shared_ptr to const,
// because several clients may use the same one at once.
struct IdentidadeTls {
  X509Ptr certificado;
  std::unique_ptr<EVP_PKEY, PkeyFree> chave;
  std::vector<X509Ptr> cadeia;
};

struct HttpClient::Tls {
  std::shared_ptr<X509_STORE> raizes;
  std::shared_ptr<const IdentidadeTls> identidade;  // null: no client certificate
};

namespace {

// Applied to each connection's context after libcurl set it up.
bool ConfiguraTls(const HttpClient::Tls& tls, SSL_CTX* ctx) {
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return false;
  // The set1 form adds a reference, so the shared store survives when this context is freed. It
  // also replaces whatever store the context had before.
  SSL_CTX_set1_cert_store(ctx, tls.raizes.get());
  if (const IdentidadeTls* id = tls.identidade.get()) {
    if (SSL_CTX_use_certificate(ctx, id->certificado.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, id->chave.get()) != 1)
      return false;
    for (const auto& c : id->cadeia) {
      // The add1 form likewise leaves the identity's own reference in place, which lets the same
      // chain serve every later connection.
      if (SSL_CTX_add1_chain_cert(ctx, c.get()) != 1) return false;
    }
  }
  return true;
}

// The transport's failures under this client's names.
absl::Status ErroDeTransporte(const absl::Status& erro) {
  if (Is(erro, requests::ErrBodyTooLarge)) return ErrRespostaGrande.Err();
  // Its text keeps "timeout", which still reads as no answer once the error
  // has crossed a service boundary as plain text.
  if (Is(erro, requests::ErrTimeout)) return ErrTempoEsgotado.Err();
  if (Is(erro, requests::ErrUnreachable)) return Mark(erro, ErrSemConexao);
  // Its text keeps "connection reset", for the same reason.
  if (Is(erro, requests::ErrConnectionDropped))
    return ErrConexaoInterrompida.Err(std::string(erro.message()));
  return erro;
}

}  // namespace

// Chave is a private type that marks calls from the factories; the constructor itself is public
// because std::make_shared has to reach it.
HttpClient::HttpClient(Chave, std::unique_ptr<Tls> tls)
    : tls_(std::move(tls)), timeout_ms_(absl::ToInt64Milliseconds(kTimeoutSefaz)) {
  requests::ClientOptions o;
  o.https_only = true;
  o.follow_redirects = false;
  o.max_body = kLimiteRespostaSefaz;
  // The whole exchange is bounded by the deadline each Post sets.
  const Tls* tls_do_cliente = tls_.get();
  o.configure_tls = [tls_do_cliente](void* ssl_ctx) {
    return ConfiguraTls(*tls_do_cliente, static_cast<SSL_CTX*>(ssl_ctx));
  };
  http_ = std::make_unique<requests::Client>(std::move(o));
}

// Defined here because destroying the unique_ptr members needs the full types of Tls and
// requests::Client, which the header only declares.
HttpClient::~HttpClient() = default;

std::shared_ptr<HttpClient> HttpClient::SemCertificado(const std::vector<std::string>& raizes) {
  auto tls = std::make_unique<Tls>();
  tls->raizes = RootCAs(raizes);
  return std::make_shared<HttpClient>(Chave{}, std::move(tls));
}

void HttpClient::SetTimeout(absl::Duration timeout) {
  // Anything under one millisecond, zero and negative values included, becomes 1 ms: 500
  // microseconds converts to 0 and is raised to 1.
  timeout_ms_.store(std::max<int64_t>(1, absl::ToInt64Milliseconds(timeout)));
}

absl::Duration HttpClient::Timeout() const { return absl::Milliseconds(timeout_ms_.load()); }

// Does not judge the HTTP status: a 500 comes back as a RespostaHttp, and only a failed exchange
// gives an error. The limit is read once at the start, so SetTimeout does not affect a request
// already running.
absl::StatusOr<RespostaHttp> HttpClient::Post(const RequisicaoHttp& requisicao) const {
  requests::ClientRequest pedido;
  pedido.method = "POST";
  pedido.url = requisicao.Url;
  pedido.headers = requisicao.Cabecalhos;
  pedido.body = requisicao.Corpo;
  // Connection, handshake, sending and the whole answer under one limit.
  Context ctx = Background().WithTimeout(Timeout());
  auto resposta = http_->Do(ctx, pedido);
  if (!resposta.ok()) return ErroDeTransporte(resposta.status());
  return RespostaHttp{resposta->status, std::move(resposta->body)};
}

// Only the first certificate of certificado_pem is kept; further ones there are ignored, and the
// chain comes from cadeia_pem alone. An empty chain is accepted.
absl::StatusOr<std::shared_ptr<const IdentidadeTls>> DecodificaIdentidade(
    std::string_view certificado_pem, std::string_view chave_pem, std::string_view cadeia_pem) {
  constexpr std::string_view kErro = "Erro ao carregar certificado/chave PEM. Detalhes";
  auto id = std::make_shared<IdentidadeTls>();
  auto certificados = Certificados(certificado_pem);
  if (certificados.empty()) return Wrap(Error("certificado PEM ilegível"), kErro);
  id->certificado = std::move(certificados.front());
  auto bio = Bio(chave_pem);
  id->chave.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!id->chave) return Wrap(Errorf("chave privada PEM ilegível: %s", OpensslErro()), kErro);
  // Compares the public key in the certificate with the one belonging to the private key, so a
  // mixed-up pair fails here and not during a handshake.
  if (X509_check_private_key(id->certificado.get(), id->chave.get()) != 1) {
    ERR_clear_error();
    return Wrap(Error("a chave privada não corresponde ao certificado"), kErro);
  }
  id->cadeia = Certificados(cadeia_pem);
  return std::shared_ptr<const IdentidadeTls>(std::move(id));
}

// Makes no check on the identity; a null one gives a client that presents no certificate, like
// SemCertificado.
std::shared_ptr<HttpClient> NewHTTPClient(std::shared_ptr<const IdentidadeTls> identidade,
                                          const std::vector<std::string>& raizes) {
  auto tls = std::make_unique<HttpClient::Tls>();
  tls->identidade = std::move(identidade);
  tls->raizes = RootCAs(raizes);
  return std::make_shared<HttpClient>(HttpClient::Chave{}, std::move(tls));
}

absl::StatusOr<std::shared_ptr<HttpClient>> NewHTTPClient(std::string_view certificado_pem,
                                                          std::string_view chave_pem,
                                                          std::string_view cadeia_pem,
                                                          const std::vector<std::string>& raizes) {
  auto id = DecodificaIdentidade(certificado_pem, chave_pem, cadeia_pem);
  if (!id.ok()) return id.status();
  return NewHTTPClient(*std::move(id), raizes);
}

}  // namespace dv::dfeutil
