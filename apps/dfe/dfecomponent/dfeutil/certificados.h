// The company certificates a note service has read: decoding the PFX file,
// its key for the TLS client and again for the XML signature costs several
// times the signature itself, and every print of a pending note signs.
// An entry is found by the file's path, a hash of its content and a hash of
// the password, so a file replaced or a password changed is read again.
// Owned by the service (never one per process); safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/dfe/dfecomponent/dfeutil/httpclient.h"
#include "apps/dfe/dfecomponent/dfeutil/service.h"
#include "integrations/dfe/signer/certificado.h"

namespace dv::dfeutil {

struct CertificadoLido {
  signer::CertAndKey pem;
  // The TLS identity, or why it does not load.
  absl::StatusOr<std::shared_ptr<const IdentidadeTls>> identidade;
  // Null when the key does not load: the signature then says why.
  std::shared_ptr<const ChaveDeAssinatura> chave;
};

class CertificadosLidos {
 public:
  // The file's certificate, decoded on the first read of this content with
  // this password; errors are the certificate reader's.
  absl::StatusOr<std::shared_ptr<const CertificadoLido>> Le(std::string_view path,
                                                            std::string_view senha);
  size_t Lidos() const;

 private:
  // A terminal has one company certificate; an old one goes when it grows.
  static constexpr size_t kMaximo = 4;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const CertificadoLido>> lidos_;
};

}  // namespace dv::dfeutil
