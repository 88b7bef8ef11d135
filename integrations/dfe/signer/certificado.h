// Reading the company's A1 certificate file: the leaf certificate, the
// private key and the CA chain as PEM texts. The key is decoded in memory
// and kept per process, keyed by the file's content and the password; it is
// never written to disk. The password is a secret and is never logged.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "base/errors.h"
#include "crypt/pfx/pfx.h"

namespace dv::signer {

inline constexpr Sentinel ErrSenhaInvalida{"signer/senha-invalida", "senha do certificado inválida",
                                           absl::StatusCode::kFailedPrecondition};
inline constexpr Sentinel ErrCertificadoVencido{"signer/certificado-vencido", "certificado vencido",
                                                absl::StatusCode::kFailedPrecondition};

// A wrong password becomes ErrSenhaInvalida ("senha do certificado inválida:
// <reader's text>"), expiry ErrCertificadoVencido; other errors pass as they are.
absl::Status NormalizePfxErr(const absl::Status& err);

// Reads and decodes the file (at most kMaxPfxBytes).
inline constexpr size_t kMaxPfxBytes = 1 << 20;
// The file's bytes (at most kMaxPfxBytes), undecoded.
absl::StatusOr<std::string> LeArquivoPfx(std::string_view path);
absl::StatusOr<pfx::Decoded> DecodePfx(std::string_view path, std::string_view password);

struct CertAndKey {
  std::string certificado_pem;  // the leaf alone, one "CERTIFICATE" block
  std::string chave_pem;        // "RSA PRIVATE KEY", "EC PRIVATE KEY" or "PRIVATE KEY"
  std::string cadeia_pem;       // the file's CA certificates in its order; may be empty
};

// The PEM texts of the file. The leaf is also written beside the file as its
// ".crt" cache (a failed write is ignored). Decoded once per content and
// password for the life of the process.
absl::StatusOr<CertAndKey> GetCertAndKeyFromPfx(std::string_view path, std::string_view password);

absl::StatusOr<pfx::X509Ptr> GetCertificadoFromPfx(std::string_view path,
                                                   std::string_view password);

// PEM of a private key in the form its type calls for.
absl::StatusOr<std::string> PrivateKeyToPem(EVP_PKEY* key);
std::string CertificateToPem(X509* cert);

// Forgets the decoded certificates (tests, or a replaced file).
void EsqueceCertificados();

}  // namespace dv::signer
