// Processed notes (nfeProc) signed for tests as their issuer and the
// authority make them: `infNFe` signed with a test certificate of the
// issuer's CNPJ (or CPF) issued by the issuers' test authority, and the
// protocol's digVal set to the signed digest. A program under test trusts
// that authority when its settings name its PEM. Nothing here is a real
// company's certificate.
#pragma once

#include <string>
#include <string_view>

#include "crypt/pfx/testing/certgen.h"

namespace dv::dfecomponent::testing {

// The one test certificate authority of every issuer, self-signed (its ca
// and leaf are the same certificate), and its certificate in PEM.
const pfx::testing::Pki& AutoridadeDosEmitentes();
std::string PemDaAutoridadeDosEmitentes();

// An issuer's signing certificate as ICP-Brasil lays it out: the common name
// "EMITENTE DE TESTE:<documento>", the CNPJ (14 digits) or CPF (11) in the
// otherNames, valid from 2020 to 2040 (and around now), the usages of a
// company's A1. Tests change a field to make a certificate that must fail.
pfx::testing::Profile PerfilDoEmitente(std::string_view documento);

// The certificate of PerfilDoEmitente issued by AutoridadeDosEmitentes(),
// made once per document in the process.
const pfx::testing::Pki& CertificadoDoEmitente(std::string_view documento);

// The note's first infNFe signed with the certificate of the CNPJ (else the
// CPF) of its emit group, the Signature placed after </infNFe>, and the
// digest written into protNFe/infProt/digVal (added before cStat when the
// protocol has none). A text without protNFe is only signed.
std::string AssinaComoEmitente(std::string_view nfe_proc);
// The same with the given certificate.
std::string AssinaCom(std::string_view nfe_proc, const pfx::testing::Pki& pki);

}  // namespace dv::dfecomponent::testing
