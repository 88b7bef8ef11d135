// Printing notes on the terminal: the DANFCE of an NFC-e as its layout plus
// the note as JSON (report mode) or as an HTML receipt rendered here (HTML
// mode). The PDF needs the cloud's report service. A pending contingency
// NFC-e is signed at its first print and that signed XML is kept: every copy
// prints from it, so the QR code on the customer's paper never changes. What
// a DANFCE prints comes from the note's XML; the stored note is never
// changed by a print.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/lote.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/nfe/service.h"
#include "apps/org/org.pb.h"
#include "base/context.h"

namespace dv::nfe {

// The signed lote of each pending contingency NFC-e, by access key: one
// complete XML per key or none.
struct XmlsAssinados {
  // The kept XML of a key; empty when none is kept.
  std::function<absl::StatusOr<std::string>(const Context&, std::string_view chave)> Le;
  // Keeps `xml` for the key unless one is kept already; answers the kept one.
  std::function<absl::StatusOr<std::string>(const Context&, std::string_view chave,
                                            std::string_view xml)>
      Guarda;
};

struct DependenciasDanfe {
  LeConfig config;
  // The report template of a layout name ("danfeNfce", "danfeNfe").
  std::function<absl::StatusOr<std::string>(const Context&, std::string_view)> layout;
  // The program's environment ("prod" may sign production notes).
  std::function<std::string()> ambientePrograma;
  // The company certificate of the signed notes; unset: none is signed.
  dfecomponent::CarregaCertificadoFn certificado;
  // Certificates already read; unset: each signature reads the file again.
  std::shared_ptr<dfeutil::CertificadosLidos> certificados;
  // The technical contact of the signed notes; unset: the example one.
  LeResponsavelTecnico responsavelTecnico;
  // Where signed notes are kept; unset: each print signs anew.
  XmlsAssinados xmls;
  // The cloud's report generator: the layout's name, the print data as JSON
  // and the file asked for ("<key>-<kind>.pdf" or ".html"); its answer text
  // (a PDF in base64). Unset (the terminal): an NFC-e's HTML is drawn here
  // and a PDF is refused.
  std::function<absl::StatusOr<std::string>(const Context&, std::string_view layout,
                                            const std::string& dados, const std::string& arquivo)>
      gera;
};

// What a DANFCE prints beyond the note's own fields, from its XML.
struct ExtrasDanfce {
  std::string urlChave;  // where the key is looked up (`infNFeSupl/urlChave`)
  double troco = 0;      // `pag/vTroco`
};

// The issuer block a print takes from a note's XML (no logo).
::dfe::Emitente EmitenteDoXml(const dfecomponent::Emit& emit);

// The access key in 11 groups of 4 digits.
std::string ChaveEmGrupos(std::string_view chave);

absl::StatusOr<::nfe::DanfeResponse> Danfe(const Context& ctx, const Service& svc,
                                           const DependenciasDanfe& d,
                                           const ::nfe::DanfeRequest& r);

// Prepares a listed note for its print, in place; an NFC-e takes its
// printed values (issuer, items, totals, payments, consumer, protocol) from
// its XML, and `extras` what the note has no field for.
absl::Status SetDadosDanfe(const Context& ctx, const Service& svc, const DependenciasDanfe& d,
                           ::nfe::Nfe& nota, ExtrasDanfce* extras = nullptr);

// Steps of SetDadosDanfe.
void AgregaVolumesParaDanfe(::nfe::Nfe& nota);
void SetEmitente(const ::config::Config& cfg, ::nfe::Nfe& nota);
std::string ObsComCompra(std::string_view obs, const ::nfe::Compra& compra);

// The print form of a stored incoming note: the supplier's processed XML read
// back (only an authorised one prints), keeping the stored note's id, with
// the supplier as issuer.
absl::StatusOr<::nfe::Nfe> NfeEntradaModeloDanfe(const Context& ctx, const ::nfe::Nfe& nota);

// The DANFE PDF of the note with this access key, for the public integration
// route (cloud edition; on the terminal the PDF is refused).
absl::StatusOr<std::string> GetIntegracaoDanfe(const Context& ctx, const Service& svc,
                                               const DependenciasDanfe& d, std::string_view chave);
// Its steps over the list by key and the PDF print, for tests.
using ListaPorChave =
    std::function<absl::StatusOr<std::vector<::nfe::Nfe>>(std::string_view chave)>;
using DanfePdf = std::function<absl::StatusOr<::nfe::DanfeResponse>(const std::string& id)>;
absl::StatusOr<std::string> IntegracaoDanfe(const ListaPorChave& lista, const DanfePdf& pdf,
                                            std::string_view chave);

// The company header of reports: the request's organisation (name, second
// name, CPF/CNPJ, IE, address, phone, e-mail, logo link and base64 only),
// with the configuration's IE when it has one as `ie` and `identification`.
// A missing base64 logo is fetched from its link with `baixaLogo` when one is
// given (the terminal gives none: it fetches no address); a failure leaves it
// empty.
using BaixaLogo = std::function<absl::StatusOr<std::string>(const std::string& url)>;
::org::Org GetReportOrg(const Context& ctx, const ::config::Config& cfg,
                        const BaixaLogo& baixaLogo);

// The receipt-roll DANFCE of a prepared NFC-e as one HTML page, the QR code
// an inline PNG.
absl::StatusOr<std::string> DanfceHtml(const ::nfe::Nfe& nota, const ExtrasDanfce& extras = {});

// The print data of report mode: the prepared note as JSON (timestamps in
// the business zone) with the key "impressao" added: `urlChave`,
// `chaveEmGrupos` and `troco` (the last only when above 0).
absl::StatusOr<std::string> DadosDanfceJson(const ::nfe::Nfe& nota, const ExtrasDanfce& extras);
// The print data of a prepared note of any kind: an NFC-e's as above, any
// other note's JSON with its timestamps in the business zone.
absl::StatusOr<std::string> DadosDaImpressao(const ::nfe::Nfe& nota, const ExtrasDanfce& extras);

}  // namespace dv::nfe
