/*
 * Signs and reads the download links of notes and answers the page they open. GeraTokenDownload
 * puts the company and note ids into a token; AbreLinkDownload gets them back through
 * LerLinkDownload, chooses the service that stores that kind of note, loads the company and lists
 * the notes under it. If the request also names a note, ArquivoLinkDownload adds its XML or DANFE.
 * What may be read comes from the signed claims, while the request only picks among those notes.
 * GetDownloadLinkXml stands apart: it uses the organisation in the caller's context and builds a
 * plain URL without a token.
 */
#include "apps/dfe/nfe/link_download.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/nfeproc.h"
#include "crypt/jwt.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "requests/requests.h"
#include "types/timestamp.h"

namespace dv::nfe {

namespace {

// The verifier's text for a token past its "exp" (see crypt/jwt.cpp).
constexpr std::string_view kTokenExpirado = "token expirado";

// A JWT audience may be one string or an array of them, and both are accepted: ["x",
// "nfe/link-download"] passes. Items that are not strings are skipped, because get<std::string>()
// throws on another type.
bool TemAudiencia(const nlohmann::json& claims) {
  auto it = claims.find("aud");
  if (it == claims.end()) return false;
  if (it->is_string()) return it->get<std::string>() == kAudienciaLinkDownload;
  if (!it->is_array()) return false;
  for (const auto& a : *it)
    if (a.is_string() && a.get<std::string>() == kAudienciaLinkDownload) return true;
  return false;
}

// A missing claim and one of the wrong type both become "", so bad claims end in an ordinary
// refusal and not in a JSON exception.
std::string Texto(const nlohmann::json& j, const char* chave) {
  auto it = j.find(chave);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Times are whole Unix seconds. With agora at 1700000000, "iat" is that number and "exp" is
// 1700604800, which is 604800 seconds (7 days) later.
absl::StatusOr<std::string> GeraTokenDownload(std::string_view segredo, const ClaimDownload& c,
                                              absl::Time agora) {
  const int64_t iat = absl::ToUnixSeconds(agora);
  nlohmann::json claims = {
      {"orgId", c.orgId},
      {"nfeIds", c.nfeIds},
      {"tipoDocumento", c.tipoDocumento},
      {"aud", std::string(kAudienciaLinkDownload)},
      {"iat", iat},
      {"exp", iat + absl::ToInt64Seconds(kValidadeLinkDownload)},
  };
  auto token = crypt::SignHS256(claims, segredo);
  if (!token.ok())
    return absl::InternalError(absl::StrCat("erro ao assinar token: ", token.status().message()));
  return token;
}

// The signature and expiry are checked first, and no claim is read before they pass. The claims
// are then checked for shape, audience and content.
absl::StatusOr<ClaimDownload> LerLinkDownload(std::string_view token, std::string_view segredo,
                                              absl::Time agora) {
  auto claims = crypt::VerifyHS256(token, segredo, agora);
  if (!claims.ok()) {
    // Expiry is told apart from other failures by the message text, so kTokenExpirado must stay
    // equal to the verifier's wording. If they differed, an expired link would be reported as
    // invalid.
    if (std::string(claims.status().message()) == kTokenExpirado)
      return grpcutil::ErrorFailedPrecondition(kLinkVencido);
    return grpcutil::ErrorInvalidArgument(kLinkInvalido);
  }
  ClaimDownload c;
  c.orgId = Texto(*claims, "orgId");
  c.tipoDocumento = Texto(*claims, "tipoDocumento");
  // A missing or non-array list is not refused here; it leaves nfeIds empty, which the check after
  // the loop turns away.
  if (auto it = claims->find("nfeIds"); it != claims->end() && it->is_array()) {
    for (const auto& id : *it) {
      // One id that is not a string refuses the whole link, so the reader does not get a shortened
      // list.
      if (!id.is_string()) return grpcutil::ErrorInvalidArgument(kLinkInvalido);
      c.nfeIds.push_back(id.get<std::string>());
    }
  }
  if (!TemAudiencia(*claims) || c.orgId.empty() || c.nfeIds.empty())
    return grpcutil::ErrorInvalidArgument(kLinkInvalido);
  return c;
}

// The XML is parsed only when both stored names are empty. XML that can't be read gives an empty
// name and no error, so the page still opens without it.
std::string NomeDoEmitente(const ::nfe::Nfe& nota) {
  if (!nota.emitente().nome_fantasia().empty()) return nota.emitente().nome_fantasia();
  if (!nota.emitente().razao_social().empty()) return nota.emitente().razao_social();
  if (nota.xml_autorizacao().empty()) return "";
  auto proc = dfecomponent::CarregaXml(nota.xml_autorizacao());
  if (!proc.ok()) return "";
  const auto& emit = proc->NFe.InfNFe.Emit;
  return emit.XFant.empty() ? emit.XNome : emit.XFant;
}

absl::StatusOr<::nfe::ArquivoLinkDownload> ArquivoLinkDownload(const Context& ctx,
                                                               const ::nfe::Nfe& nota,
                                                               ::nfe::TipoArquivoLinkDownload tipo,
                                                               const DanfeDaNota& danfe) {
  ::nfe::ArquivoLinkDownload a;
  switch (tipo) {
    case ::nfe::TIPO_ARQUIVO_LINK_DOWNLOAD_XML: {
      // A cancelled note offers its cancellation XML alone. If that is empty the request fails,
      // with no fallback to the authorisation XML.
      const std::string& xml =
          nota.situacao() == "CANCELADA" ? nota.xml_cancelamento() : nota.xml_autorizacao();
      if (xml.empty()) return grpcutil::ErrorFailedPrecondition(kNotaSemXmlParaDownload);
      a.set_nome(absl::StrCat(nota.chave(), ".xml"));
      a.set_content_type("application/xml");
      // The XML is Base64-encoded here, while the PDF branch passes on the report's data as
      // received.
      a.set_conteudo(absl::Base64Escape(xml));
      return a;
    }
    case ::nfe::TIPO_ARQUIVO_LINK_DOWNLOAD_PDF: {
      // A DANFE source that is not set is a failed precondition; one that answers OK with an empty
      // list is an internal error. Both carry the same text.
      if (!danfe) return grpcutil::ErrorFailedPrecondition(kDanfeNaoGerado);
      auto r = danfe(ctx, nota.id());
      if (!r.ok()) return r.status();
      if (r->danferesponselist().empty()) return grpcutil::ErrorInternal(kDanfeNaoGerado);
      const auto& e = r->danferesponselist(0);
      a.set_nome(e.filename());
      a.set_content_type("application/pdf");
      a.set_conteudo(e.danfe_data());
      return a;
    }
    default:
      return grpcutil::ErrorInvalidArgument(kTipoArquivoInvalido);
  }
}

absl::StatusOr<::nfe::AbreLinkDownloadResponse> AbreLinkDownload(
    const Context& ctx, const Service& svc, const DependenciasDoLink& d,
    const ::nfe::AbreLinkDownloadRequest& req) {
  // Checked before the token is read, so a server without a secret reports its configuration and
  // doesn't blame the link.
  if (d.segredo.empty()) return grpcutil::ErrorFailedPrecondition(kSemSegredoDosLinks);
  auto claims = LerLinkDownload(req.token(), d.segredo, d.agora());
  if (!claims.ok()) return claims.status();
  // A kind that is neither "nfce" nor "nfeentrada", the empty one included, counts as NF-e.
  const ::nfe::Tipo tipoDoLink = claims->tipoDocumento == "nfce"         ? ::nfe::TIPO_NFCE
                                 : claims->tipoDocumento == "nfeentrada" ? ::nfe::TIPO_NFE_ENTRADA
                                                                         : ::nfe::TIPO_NFE;
  // The notes the link names are read where their kind is stored.
  const Service* fonte = &svc;
  // The service and its DANFE source change together, so an incoming note is not printed by the
  // source of issued ones. A link of another kind, such as "nfce" opened on the NF-e service, is
  // invalid.
  const DanfeDaNota* danfe = &d.danfe;
  if (tipoDoLink == ::nfe::TIPO_NFE_ENTRADA && svc.tipo() == ::nfe::TIPO_NFE && d.entrada) {
    fonte = d.entrada.get();
    danfe = &d.danfeEntrada;
  } else if (tipoDoLink != svc.tipo()) {
    return grpcutil::ErrorInvalidArgument(kLinkInvalido);
  }

  if (!d.organizacao) return grpcutil::ErrorNotFound(kNotasDoLinkNaoEncontradas);
  // Read under a fresh context with the internal token, so nothing in the reader's own context
  // affects the search for the company.
  auto org = d.organizacao(models::SetInternalRequest(Context(), d.tokenInterno), claims->orgId);
  if (absl::IsNotFound(org.status())) return grpcutil::ErrorNotFound(kNotasDoLinkNaoEncontradas);
  if (!org.ok())
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao buscar a empresa das notas: ", org.status().message()));

  // The reader may be anyone, logged in elsewhere or not: the link alone
  // names the company.
  const Context daEmpresa = models::SetOrgInContext(
      models::SetInternalRequest(models::ContextoDaOrganizacaoDaRota(ctx, claims->orgId),
                                 d.tokenInterno),
      &*org);
  ::Filter f;
  filter::Builder(&f).InStrings("id", claims->nfeIds);
  // The limit equals the number of ids, so a link of 30 notes asks for up to 30 rows.
  f.set_limit(static_cast<int64_t>(claims->nfeIds.size()));
  auto notas = fonte->dao().crud->List(daEmpresa, f);
  if (!notas.ok()) return notas.status();
  // Only an empty result is an error. If a link names three notes and two are found, the page
  // shows two.
  if (notas->empty()) return grpcutil::ErrorNotFound(kNotasDoLinkNaoEncontradas);

  ::nfe::AbreLinkDownloadResponse out;
  out.set_empresa(NomeDoEmitente(static_cast<const ::nfe::Nfe&>(*notas->front())));
  out.set_logo(org->logolink());
  // Points into notas, which must therefore stay alive until the file is built below.
  const ::nfe::Nfe* pedida = nullptr;
  for (const auto& r : *notas) {
    const auto& n = static_cast<const ::nfe::Nfe&>(*r);
    auto* l = out.add_notas();
    l->set_id(n.id());
    l->set_numero(n.numero());
    l->set_serie(n.serie());
    l->set_chave(n.chave());
    l->set_destinatario(n.pessoa().nome());
    *l->mutable_data_hora_emissao() = n.data_hora_emissao();
    l->set_total(n.total());
    if (!req.id().empty() && n.id() == req.id()) pedida = &n;
  }
  if (req.id().empty()) return out;
  // The id is compared only with the notes loaded from the link, so an id outside it is answered
  // as not found even if such a note exists.
  if (pedida == nullptr) return grpcutil::ErrorNotFound(kNotaForaDoLink);
  auto arquivo = ArquivoLinkDownload(daEmpresa, *pedida, req.tipo(), *danfe);
  if (!arquivo.ok()) return arquivo.status();
  *out.mutable_arquivo() = *std::move(arquivo);
  return out;
}

absl::StatusOr<::nfe::GetDownloadLinkXmlResponse> GetDownloadLinkXml(
    const Context& ctx, const Service& svc, const DependenciasDoLink& d,
    const ::nfe::GetDownloadLinkXmlRequest& req) {
  if (d.apiHost.empty()) return grpcutil::ErrorFailedPrecondition(kSemEnderecoDaApi);
  ::nfe::GetNfeRequest g;
  g.set_id(req.id());
  auto lida = svc.server().Get(ctx, g);
  if (!lida.ok()) return lida.status();
  const ::nfe::Nfe& nota = lida->nfe();
  // An OK answer with an empty note is also treated as not found.
  if (nota.id().empty()) return grpcutil::ErrorInvalidArgument(kNotaSemDownload);
  // The XML is only tested for presence, using the same choice as the download; the answer carries
  // the address and not the content.
  const std::string& xml =
      nota.situacao() == "CANCELADA" ? nota.xml_cancelamento() : nota.xml_autorizacao();
  if (xml.empty()) return grpcutil::ErrorInvalidArgument(kNotaSemXml);
  const std::string org = models::GetOrgFromContext(ctx).id();
  if (org.empty()) return grpcutil::ErrorInternal(kSemOrgParaLink);
  ::nfe::GetDownloadLinkXmlResponse out;
  // The organisation goes into the path and the key into the query, and each is escaped by the
  // rule for its place. apiHost is used as it is, so a trailing slash there would be doubled.
  out.set_url(absl::StrFormat("%s/%s/nfe/xml?chave=%s", d.apiHost, requests::PathEscape(org),
                              requests::QueryEscape(nota.chave())));
  return out;
}

}  // namespace dv::nfe
