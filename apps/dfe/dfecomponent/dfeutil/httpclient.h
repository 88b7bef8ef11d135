// The mutual-TLS HTTP client of the tax-authority web services, over the
// program's one HTTP client (requests::Client): the company's A1 certificate and key handed over in
// memory (never written to disk) with its chain presented after it, TLS 1.2 or later, server
// certificates checked against the system roots plus the PEM files the caller names (the setting
// "dfe.sefaz.ca_files"), no proxy, no redirects, a fresh connection per request (a POST is never
// re-sent on a stale connection), an overall time limit and a cap on the answer's size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/errors.h"

namespace dv::requests {
class Client;
}

namespace dv::dfeutil {

// The overall limit of one exchange: connection, handshake, sending and
// reading the whole answer.
inline constexpr absl::Duration kTimeoutSefaz = absl::Seconds(10);
// Answers above this size are dropped: the exchange fails.
inline constexpr size_t kLimiteRespostaSefaz = size_t{20} << 20;

// The exchange ran out of time.
inline constexpr Sentinel ErrTempoEsgotado{"dfeutil/tempo-esgotado",
                                           "tempo de espera esgotado (timeout)"};
// No connection could be opened (no such host, refused, unreachable).
inline constexpr Sentinel ErrSemConexao{"dfeutil/sem-conexao", "servidor inalcançável"};
// The connection was reset before the answer was whole: the authority may or
// may not have received the request, as when it stays silent.
inline constexpr Sentinel ErrConexaoInterrompida{"dfeutil/conexao-interrompida",
                                                 "conexão interrompida (connection reset)"};
// The answer passed kLimiteRespostaSefaz.
inline constexpr Sentinel ErrRespostaGrande{"dfeutil/resposta-grande",
                                            "resposta acima do limite de 20 MB"};

struct RequisicaoHttp {
  std::string Url;
  std::vector<std::pair<std::string, std::string>> Cabecalhos;  // sent in this order
  std::string Corpo;
};

struct RespostaHttp {
  int Status = 0;
  std::string Corpo;
};

// A company's certificate, private key and chain, decoded: shared by every
// client made from it (OpenSSL only reads them).
struct IdentidadeTls;

class HttpClient {
  struct Chave {};  // only this file's factories build a client

 public:
  struct Tls;
  HttpClient(Chave, std::unique_ptr<Tls> tls);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A client that presents no certificate of its own.
  static std::shared_ptr<HttpClient> SemCertificado(const std::vector<std::string>& raizes);

  // POSTs the request and reads the whole answer. Any HTTP status is an
  // answer; a transport failure is an error (ErrTempoEsgotado,
  // ErrSemConexao, ErrConexaoInterrompida, ErrRespostaGrande or another).
  // Safe from any thread.
  absl::StatusOr<RespostaHttp> Post(const RequisicaoHttp& requisicao) const;

  // The overall limit of every later request (kTimeoutSefaz by default).
  void SetTimeout(absl::Duration timeout);
  absl::Duration Timeout() const;

 private:
  friend absl::StatusOr<std::shared_ptr<HttpClient>> NewHTTPClient(std::string_view,
                                                                   std::string_view,
                                                                   std::string_view,
                                                                   const std::vector<std::string>&);
  friend std::shared_ptr<HttpClient> NewHTTPClient(std::shared_ptr<const IdentidadeTls>,
                                                   const std::vector<std::string>&);

  std::unique_ptr<Tls> tls_;
  std::atomic<int64_t> timeout_ms_;
  std::unique_ptr<requests::Client> http_;
};

// The client of one company: its certificate and key (PEM) and the CA
// certificates of the chain PEM (blocks other than "CERTIFICATE" skipped),
// trusting the system roots plus the PEM files `raizes`.
// A pair that does not load fails with "Erro ao carregar certificado/chave
// PEM. Detalhes: …".
absl::StatusOr<std::shared_ptr<HttpClient>> NewHTTPClient(std::string_view certificado_pem,
                                                          std::string_view chave_pem,
                                                          std::string_view cadeia_pem,
                                                          const std::vector<std::string>& raizes);

// The decoding half of NewHTTPClient, with its errors: done once per
// certificate, then any number of clients made from it.
absl::StatusOr<std::shared_ptr<const IdentidadeTls>> DecodificaIdentidade(
    std::string_view certificado_pem, std::string_view chave_pem, std::string_view cadeia_pem);
std::shared_ptr<HttpClient> NewHTTPClient(std::shared_ptr<const IdentidadeTls> identidade,
                                          const std::vector<std::string>& raizes);

}  // namespace dv::dfeutil
