// Prints outside the counter's road: the DANFE of an incoming note from its
// supplier's XML, the PDF of the public integration route and the company
// header of reports.
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/nfeproc.h"
#include "apps/dfe/nfe/danfe.h"
#include "apps/dfe/nfe/xml_para_nota.h"
#include "base/log.h"
#include "base/strings.h"
#include "models/context_helpers.h"

namespace dv::nfe {

using ::nfe::Nfe;

// Three refusals come before any printing, each with its own meaning. No XML yet is a failed
// precondition that tells the user to import it, unreadable XML is an internal error, and XML
// without an authorisation is again a failed precondition.
absl::StatusOr<Nfe> NfeEntradaModeloDanfe(const Context& ctx, const Nfe& nota) {
  if (nota.xml_autorizacao().empty()) {
    return absl::FailedPreconditionError(
        absl::StrFormat("A nota de entrada %s ainda não tem o XML do fornecedor. Importe o XML do "
                        "SEFAZ para imprimir o DANFE.",
                        nota.chave()));
  }
  auto proc = dfecomponent::CarregaXml(nota.xml_autorizacao());
  if (!proc.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao ler o XML da nota de entrada: ", proc.status().message()));
  }
  Nfe m = NfeProcToNfe(ctx, *proc);
  // The status tested is the one rebuilt from the XML, not the stored note's, so a note marked
  // authorised in the store is still refused when its XML does not bear that out.
  if (m.situacao() != "AUTORIZADA") {
    return absl::FailedPreconditionError(absl::StrFormat(
        "O XML da nota de entrada %s não tem o protocolo de autorização do SEFAZ.", nota.chave()));
  }
  // The rebuilt note takes the stored id, so the caller can still tie the print to its own record.
  m.set_id(nota.id());
  *m.mutable_emitente() = EmitenteDoXml(proc->NFe.InfNFe.Emit);
  return m;
}

absl::StatusOr<std::string> IntegracaoDanfe(const ListaPorChave& lista, const DanfePdf& pdf,
                                            std::string_view chave) {
  // Errors of the list and of the print go back with their own status. When the key lists several
  // notes, only the first is printed.
  auto notas = lista(chave);
  if (!notas.ok()) return notas.status();
  if (notas->empty()) return absl::NotFoundError("nota nao encontrada");
  auto resp = pdf(notas->front().id());
  if (!resp.ok()) {
    log::Error("erro ao tentar gerar danfe em PDF", {log::Err(resp.status())});
    return resp.status();
  }
  // This check must come before entry 0 is read, because an OK answer may still hold an empty
  // list.
  if (resp->danferesponselist().empty()) return absl::NotFoundError("danfe nao encontrada");
  std::string bytes;
  if (!absl::Base64Unescape(ToAbsl(resp->danferesponselist(0).danfe_data()), &bytes)) {
    log::Error("Error decoding base64", {log::Err("base64 inválido")});
    return absl::InternalError("illegal base64 data");
  }
  return bytes;
}

absl::StatusOr<std::string> GetIntegracaoDanfe(const Context& ctx, const Service& svc,
                                               const DependenciasDanfe& d, std::string_view chave) {
  // Both lambdas capture by reference, which holds because IntegracaoDanfe calls them before it
  // returns and keeps neither.
  return IntegracaoDanfe(
      [&](std::string_view c) -> absl::StatusOr<std::vector<Nfe>> {
        ::nfe::ListNfeRequest lr;
        lr.add_chaves(std::string(c));
        auto r = svc.server().List(ctx, lr);
        if (!r.ok()) return r.status();
        return std::vector<Nfe>(r->nfelist().begin(), r->nfelist().end());
      },
      [&](const std::string& id) {
        ::nfe::DanfeRequest r;
        r.add_ids(id);
        r.set_danfe_tipo(::nfe::DANFE_TIPO_PDF);
        return Danfe(ctx, svc, d, r);
      },
      chave);
}

::org::Org GetReportOrg(const Context& ctx, const ::config::Config& cfg,
                        const BaixaLogo& baixaLogo) {
  const ::org::Org o = models::GetOrgFromContext(ctx);
  ::org::Org r;
  r.set_name(o.name());
  r.set_name2(o.name2());
  r.set_cpfcnpj(o.cpfcnpj());
  // The order matters here: `identification` is copied from `ie` after the choice. With
  // "123456789" configured and "ISENTO" in the organisation, both become "123456789".
  r.set_ie(cfg.ie().empty() ? o.ie() : cfg.ie());
  r.set_identification(r.ie());
  r.set_endendereco(o.endendereco());
  r.set_endnumero(o.endnumero());
  r.set_endbairro(o.endbairro());
  r.set_endcidade(o.endcidade());
  r.set_endcep(o.endcep());
  r.set_enduf(o.enduf());
  r.set_telefone(o.telefone());
  r.set_email(o.email());
  r.set_logolink(o.logolink());
  r.set_logobase64(o.logobase64());
  // An embedded logo wins over the link, and an empty `baixaLogo` skips the download.
  if (r.logobase64().empty() && !r.logolink().empty() && baixaLogo) {
    auto logo = baixaLogo(r.logolink());
    if (logo.ok()) r.set_logobase64(*logo);
  }
  return r;
}

}  // namespace dv::nfe
