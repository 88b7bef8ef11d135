// Whether a processed note (`nfeProc`) is worth what it says, checked as the
// tax authority checks a note it receives: the issuer's enveloped XML
// signature over `infNFe` (C14N 1.0, RSA-SHA1 and SHA-1, the certificate in
// KeyInfo) holds for this very text, the certificate is the issuer's (the
// same CNPJ root, or the same CPF), and the authority's protocol authorises
// this note (its key, status 100 or 150, and `digVal` equal to the digest
// the issuer signed). The certificate must also chain to the authorities
// trusted for incoming notes, valid at the note's dhEmi (cadeia.h): a
// certificate anyone can make would sign anything.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/dfe/dfecomponent/dfeutil/cadeia.h"
#include "base/errors.h"

namespace dv::dfeutil {

// Every refusal below carries this sentinel and an invalid-argument code,
// with a text for the user saying what does not hold; without authorities
// the check fails with ErrSemAutoridades (a failed precondition) instead.
inline constexpr Sentinel ErrNotaNaoConfere{"dfeutil/nota-nao-confere",
                                            "a NF-e não confere com a assinatura e o protocolo",
                                            absl::StatusCode::kInvalidArgument};

struct NotaConferida {
  std::string chave;      // the 44 characters of infNFe's Id
  std::string digest;     // the signed DigestValue, in base64
  std::string documento;  // the CNPJ or CPF of the signing certificate
};

absl::StatusOr<NotaConferida> ConfereNotaAutorizada(std::string_view nfe_proc,
                                                    const AutoridadesConfiaveis* autoridades);

// The CNPJ (or CPF) a certificate names: ICP-Brasil's otherName of the
// subject's alternative names (2.16.76.1.3.3 for a company, 2.16.76.1.3.1
// for a person), else what follows the last ':' of the common name; empty
// when neither has one.
std::string DocumentoDoCertificado(X509* cert);

}  // namespace dv::dfeutil
