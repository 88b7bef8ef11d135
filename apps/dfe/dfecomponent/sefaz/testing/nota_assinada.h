// Processed notes (nfeProc) signed for tests as their issuer and the
// authority make them: `infNFe` signed with a test certificate of the
// issuer's CNPJ (or CPF) issued by a test CA of crypt/pfx/testing, and the
// protocol's digVal set to the signed digest. Nothing here is a real
// company's certificate.
#pragma once

#include <string>
#include <string_view>

#include "crypt/pfx/testing/certgen.h"

namespace dv::dfecomponent::testing {

// The test certificate of a CNPJ or CPF ("EMITENTE DE TESTE:<documento>"),
// made once per document in the process, each under a test CA of its own.
const pfx::testing::Pki& CertificadoDoEmitente(std::string_view documento);

// The note's first infNFe signed with the certificate of the CNPJ (else the
// CPF) of its emit group, the Signature placed after </infNFe>, and the
// digest written into protNFe/infProt/digVal (added before cStat when the
// protocol has none). A text without protNFe is only signed.
std::string AssinaComoEmitente(std::string_view nfe_proc);
// The same with the given certificate.
std::string AssinaCom(std::string_view nfe_proc, const pfx::testing::Pki& pki);

}  // namespace dv::dfecomponent::testing
