// Who owns the key that signed a note a supplier sent: a signature proves
// only that the key of the certificate the XML carries signed it. The
// certificate is the issuer's when it chains to a certificate authority this
// program trusts for the notes it receives (ICP-Brasil's in production), was
// valid when the note was issued, and is an end entity's signing certificate.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/errors.h"

namespace dv::dfeutil {

// No authority to check against: the program's settings name none, or the
// service was built without them. A failed precondition.
inline constexpr Sentinel ErrSemAutoridades{
    "dfeutil/sem-autoridades",
    "nenhuma autoridade certificadora configurada para as NF-e de entrada",
    absl::StatusCode::kFailedPrecondition};

// Root certificates and the intermediate authorities under them, read once;
// one store shared by every check (OpenSSL locks it inside). Only these are
// trusted: never the system's roots, which vouch for web servers.
class AutoridadesConfiaveis {
  struct Chave {};  // only the factories below build a set
  struct Lidos;     // the certificates read, in order

 public:
  // Every certificate of the PEM files, in order. A file that cannot be read
  // or holds no certificate fails with its name; with `ignorados`, it is
  // left out and its name added there instead. No file: an empty set.
  static absl::StatusOr<std::shared_ptr<const AutoridadesConfiaveis>> DosArquivos(
      const std::vector<std::string>& arquivos, std::vector<std::string>* ignorados = nullptr);
  // The same from PEM texts.
  static absl::StatusOr<std::shared_ptr<const AutoridadesConfiaveis>> DosPems(
      const std::vector<std::string>& pems);

  // Takes the store.
  AutoridadesConfiaveis(Chave, X509_STORE* loja, size_t quantidade)
      : loja_(loja), quantidade_(quantidade) {}
  ~AutoridadesConfiaveis();
  AutoridadesConfiaveis(const AutoridadesConfiaveis&) = delete;
  AutoridadesConfiaveis& operator=(const AutoridadesConfiaveis&) = delete;

  size_t quantidade() const { return quantidade_; }
  X509_STORE* loja() const { return loja_; }

 private:
  static absl::StatusOr<std::shared_ptr<const AutoridadesConfiaveis>> Monta(Lidos lidos);

  X509_STORE* loja_;  // owned
  size_t quantidade_;
};

// The signer's certificate checked at the note's emission time: its chain
// to the authorities, every certificate of the chain valid then, and the
// certificate no CA and holding key usage digitalSignature or
// nonRepudiation. A refusal is an invalid argument with a text for the user;
// without authorities (null or empty), ErrSemAutoridades.
absl::Status ConfereCertificadoDoEmitente(X509* certificado, absl::Time emissao,
                                          const AutoridadesConfiaveis* autoridades);

}  // namespace dv::dfeutil
