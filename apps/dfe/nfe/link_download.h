// The public download link of issued notes: a signed token that names the
// company and its notes for 7 days, read back when the recipient opens the
// link, and the answer of that page (the notes and, when asked, one note's
// XML or DANFE). Cloud only: the terminal answers these with 400 code 9.
//
//   auto token = GeraTokenDownload(segredo, {org, ids, "nfe"}, absl::Now());
//   auto claims = LerLinkDownload(*token, segredo, absl::Now());
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/nfe/service.h"
#include "apps/org/org.pb.h"
#include "base/context.h"
#include "models/token_interno.h"

namespace dv::nfe {

inline constexpr std::string_view kAudienciaLinkDownload = "nfe/link-download";
inline constexpr absl::Duration kValidadeLinkDownload = absl::Hours(7 * 24);

inline constexpr std::string_view kLinkVencido = "Este link venceu. Peça um novo envio à empresa.";
inline constexpr std::string_view kLinkInvalido = "Link inválido. Peça um novo envio à empresa.";
inline constexpr std::string_view kNotasDoLinkNaoEncontradas = "Notas não encontradas.";
inline constexpr std::string_view kNotaForaDoLink = "Nota não encontrada neste link.";
inline constexpr std::string_view kNotaSemXmlParaDownload = "Esta nota não tem XML para download.";
inline constexpr std::string_view kTipoArquivoInvalido = "Tipo de arquivo inválido.";
inline constexpr std::string_view kSemSegredoDosLinks =
    "os links de download não estão configurados neste servidor";
inline constexpr std::string_view kDanfeNaoGerado = "o DANFE da nota não foi gerado";
inline constexpr std::string_view kNotaSemDownload = "Nota fiscal não encontrada para download";
inline constexpr std::string_view kNotaSemXml =
    "Nota fiscal sem XML para download, verifique a situação da mesma";
inline constexpr std::string_view kSemOrgParaLink =
    "contexto sem org para montar o link de download do XML";
inline constexpr std::string_view kSemEnderecoDaApi =
    "o endereço público da API (apiHost) não está configurado neste servidor";

// What a link offers: the company, its notes in the order sent, and the
// kind ("nfce" for NFC-e links, anything else NF-e).
struct ClaimDownload {
  std::string orgId;
  std::vector<std::string> nfeIds;
  std::string tipoDocumento;
};

// HS256 under segredo (the setting "security.jwt.token"), audience
// kAudienciaLinkDownload, issued at agora and valid kValidadeLinkDownload.
absl::StatusOr<std::string> GeraTokenDownload(std::string_view segredo, const ClaimDownload& c,
                                              absl::Time agora);

// The claims of a link valid at agora: an expired one is FAILED_PRECONDITION
// kLinkVencido; any other fault (signature, algorithm, audience, no company
// or no notes) INVALID_ARGUMENT kLinkInvalido, never saying which.
absl::StatusOr<ClaimDownload> LerLinkDownload(std::string_view token, std::string_view segredo,
                                              absl::Time agora);

// The issuer's display name: trade name, else company name, else the
// authorisation XML's trade name or name, else empty.
std::string NomeDoEmitente(const ::nfe::Nfe& nota);

// The DANFE of the note of id as a PDF (the report service's answer).
using DanfeDaNota =
    std::function<absl::StatusOr<::nfe::DanfeResponse>(const Context&, const std::string& id)>;

// One note's file: its XML (the voiding's once cancelled) or its DANFE.
absl::StatusOr<::nfe::ArquivoLinkDownload> ArquivoLinkDownload(const Context& ctx,
                                                               const ::nfe::Nfe& nota,
                                                               ::nfe::TipoArquivoLinkDownload tipo,
                                                               const DanfeDaNota& danfe);

using BuscaOrganizacao =
    std::function<absl::StatusOr<::org::Org>(const Context&, const std::string& id)>;

struct DependenciasDoLink {
  std::string segredo;
  models::TokenInterno tokenInterno;
  BuscaOrganizacao organizacao;  // unset: every link answers "not found"
  DanfeDaNota danfe;             // unset: a PDF answers kDanfeNaoGerado
  std::function<absl::Time()> agora = [] { return absl::Now(); };
  // The API's public address (the setting "apiHost") the XML links open on;
  // empty: GetDownloadLinkXml answers 400 code 9 kSemEnderecoDaApi.
  std::string apiHost;
  // The incoming notes and their DANFE: the incoming-note service has no
  // public route, so its links ("nfeentrada") open on the NF-e one; none:
  // such a link is invalid.
  std::shared_ptr<const Service> entrada;
  DanfeDaNota danfeEntrada;
};

// The page behind GET /api/public/{nfe,nfce}/link/{token} on the instance
// svc: the link's notes of that kind and, with an id, that note's file. The
// NF-e route also opens the links of incoming notes.
absl::StatusOr<::nfe::AbreLinkDownloadResponse> AbreLinkDownload(
    const Context& ctx, const Service& svc, const DependenciasDoLink& d,
    const ::nfe::AbreLinkDownloadRequest& req);

// GET /api/{nfe,nfce}/download-link-xml/{id}: the logged-in user's direct
// link to the XML of the instance's note (apiHost/org/nfe/xml?chave=…).
absl::StatusOr<::nfe::GetDownloadLinkXmlResponse> GetDownloadLinkXml(
    const Context& ctx, const Service& svc, const DependenciasDoLink& d,
    const ::nfe::GetDownloadLinkXmlRequest& req);

}  // namespace dv::nfe
