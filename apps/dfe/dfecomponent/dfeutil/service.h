// The tax-authority client record of one company and environment: the A1
// certificate it signs with, the enveloped XML signature of fiscal documents
// (NF-e/NFC-e `infNFe`, events `infEvento`, voiding `infInut`) and the
// exchange with the authority's web services over its mutual-TLS client.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/dfe/dfecomponent/dfeutil/configuracao.h"
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"
#include "apps/dfe/dfecomponent/dfeutil/soap.h"
#include "apps/dfe/dfecomponent/dfeutil/xmldoc.h"
#include "base/context.h"
#include "base/errors.h"

namespace dv::dfeutil {

inline constexpr Sentinel ErrCertificadoNaoCarregado{"dfeutil/certificado-nao-carregado",
                                                     "certificado digital não carregado",
                                                     absl::StatusCode::kFailedPrecondition};

class CertificadosLidos;

// The signing key of one certificate, read once from its PEM texts and
// copied for each signature.
class ChaveDeAssinatura;
// Fails as AssinaXml would with these texts.
absl::StatusOr<std::shared_ptr<const ChaveDeAssinatura>> NovaChaveDeAssinatura(
    std::string_view certificado_pem, std::string_view chave_pem);

// Where EnviarSefaz puts an answer: the reader of the caller's record and,
// when the record has one, its status code and reason once read.
struct DestinoDaResposta {
  std::function<absl::Status(std::string_view xml)> Decodifica;
  std::function<std::optional<std::pair<CStat, std::string>>()> Status;
};

struct Service {
  // The mutual-TLS client of the company's certificate (LoadCertificado);
  // shared by copies of the record and safe for concurrent calls.
  std::shared_ptr<HttpClient> Http;
  std::string TpAmb;  // "1" production, "2" homologation
  std::string UF;
  int CUF = 0;
  std::string CertificadoPath;
  std::string CertificadoSenha;  // secret: never logged
  std::string CertificadoPem;    // the company certificate alone
  std::string ChavePem;          // its private key
  ConfiguracaoSefaz Config;      // the program's settings of the exchange
  // Certificates already read, kept by the service that makes these records;
  // unset: LoadCertificado reads and decodes the file every time.
  std::shared_ptr<CertificadosLidos> Certificados;
  // The key of CertificadoPem and ChavePem, ready to sign (set by
  // LoadCertificado through Certificados); unset, or made from other texts:
  // AssinaXml reads the texts itself.
  std::shared_ptr<const ChaveDeAssinatura> Chave;

  // Reads the certificate file and builds the HTTP client from it; the PEMs
  // are recorded even when the client cannot be built.
  absl::Status LoadCertificado(std::string_view path, std::string_view senha);

  bool IsCertificadoValido() const { return !ChavePem.empty(); }

  // Signs the first element named `tag` (RSA-SHA1, C14N 1.0, enveloped +
  // C14N transforms, one X509Certificate) and inserts the `Signature` right
  // after the first literal "</tag_depois>" (`tag` when empty); every other
  // byte of xml is kept. Without a private key it fails with
  // ErrCertificadoNaoCarregado.
  //
  // `antes`, when set, gives the text written between that closing tag and
  // the `Signature`, made from the signed element and its digest: what needs
  // the digest is read from them instead of from the signed text parsed
  // again.
  //
  // With the key kept (`Chave`), a document the writers produce is signed
  // from its text (CanonicoDoTexto); anything else, and every signature
  // without a kept key, by the XML library (AssinaXmlPelaBiblioteca). Both
  // write the same bytes.
  struct Assinado {
    std::string_view elemento;  // the signed element's text, start to end tag
    std::string id;             // its Id
    std::string digest;         // the DigestValue, in base64
  };
  using AntesDaAssinatura = std::function<absl::StatusOr<std::string>(const Assinado& assinado)>;
  absl::StatusOr<std::string> AssinaXml(std::string_view xml, std::string_view tag,
                                        std::string_view tag_depois = "",
                                        const AntesDaAssinatura& antes = nullptr) const;
  absl::StatusOr<std::string> AssinaXmlPelaBiblioteca(
      std::string_view xml, std::string_view tag, std::string_view tag_depois = "",
      const AntesDaAssinatura& antes = nullptr) const;

  // One exchange with the service key's web service for this record's UF and
  // environment (contingency off): logged, counted in the meter, failures
  // wrapped as "Erro na comunicação com a Sefaz. Detalhes: …". An answer is
  // read into the caller's record; a schema refusal (215, 225, 580) is only
  // logged. Acting on the status code is the caller's business.
  RespostaSoap EnviarSefaz(const Context& ctx, std::string_view xml, std::string_view servico,
                           std::string_view mod, const DestinoDaResposta& destino) const;

  // The overall limit of every later exchange of the HTTP client.
  void SetTimeout(absl::Duration timeout);
};

}  // namespace dv::dfeutil
