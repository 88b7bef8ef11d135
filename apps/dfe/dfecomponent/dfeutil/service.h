// The tax-authority client record of one company and environment: the A1
// certificate it signs with, and the enveloped XML signature of fiscal
// documents (NF-e/NFC-e `infNFe`, events `infEvento`, voiding `infInut`).
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "base/errors.h"

namespace dv::dfeutil {

inline constexpr Sentinel ErrCertificadoNaoCarregado{"dfeutil/certificado-nao-carregado",
                                                     "certificado digital não carregado",
                                                     absl::StatusCode::kFailedPrecondition};

struct Service {
  // The mutual-TLS HTTP client joins this record with the SOAP transport.
  std::string TpAmb;  // "1" production, "2" homologation
  std::string UF;
  int CUF = 0;
  std::string CertificadoPath;
  std::string CertificadoSenha;  // secret: never logged
  std::string CertificadoPem;    // the company certificate alone
  std::string ChavePem;          // its private key

  // Reads the certificate file; the PEMs are recorded even when the read
  // fails half-way, as the caller may still show the certificate.
  absl::Status LoadCertificado(std::string_view path, std::string_view senha);

  bool IsCertificadoValido() const { return !ChavePem.empty(); }

  // Signs the first element named `tag` (RSA-SHA1, C14N 1.0, enveloped +
  // C14N transforms, one X509Certificate) and inserts the `Signature` right
  // after the first literal "</tag_depois>" (`tag` when empty); every other
  // byte of xml is kept. Without a private key it fails with
  // ErrCertificadoNaoCarregado.
  absl::StatusOr<std::string> AssinaXml(std::string_view xml, std::string_view tag,
                                        std::string_view tag_depois = "") const;
};

}  // namespace dv::dfeutil
