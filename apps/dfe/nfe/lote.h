// What every conversation with the tax authority needs, and the DANFCE of a
// pending contingency NFC-e too: the lote of note models (a missing access
// key filled) and the company's tax-authority component with its A1
// certificate and NFC-e CSC loaded. The certificate password and the CSC are
// secrets: they are passed on, never logged or returned.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/app/config/config.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/dfecomponent/certificado.h"
#include "apps/dfe/dfecomponent/dfeutil/certificados.h"
#include "apps/dfe/dfecomponent/dfeutil/configuracao.h"
#include "apps/dfe/dfecomponent/nfexml/escritor.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "base/context.h"

namespace dv::nfe {

inline constexpr std::string_view kIdLote = "1522";

struct Lote {
  std::string IdLote;
  int IndSinc = 1;
  std::vector<dfecomponent::NFe> NFe;
};

// One model per note, in order; a note without key takes its model's.
absl::StatusOr<Lote> GeraLote(const Context& ctx, const ::config::Config& cfg,
                              const std::vector<::nfe::Nfe*>& notas);

using LeConfig = std::function<absl::StatusOr<::config::Config>(const Context&)>;

// The component of environment "h" (homologation) or "p" (production, only
// when the program runs in "prod"): configuration, certificate check
// ("ERROR_VALIDATION" with the messages), the certificate file through
// `certificado` (none: FailedPrecondition), and its key read with the stored
// password; through `certificados` when given, so a certificate already read
// is not decoded again. `sefaz`: the program's settings of the exchange
// (addresses, trusted roots) for a component that talks to the authority.
absl::StatusOr<dfecomponent::ClienteDfe> CarregaComponent(
    const Context& ctx, const LeConfig& config,
    const dfecomponent::CarregaCertificadoFn& certificado, std::string_view ambiente,
    std::string_view ambientePrograma,
    std::shared_ptr<dfeutil::CertificadosLidos> certificados = nullptr,
    const dfeutil::ConfiguracaoSefaz& sefaz = {});
// The same from the company's configuration already read.
absl::StatusOr<dfecomponent::ClienteDfe> CarregaComponent(
    const Context& ctx, const ::config::Config& empresa,
    const dfecomponent::CarregaCertificadoFn& certificado, std::string_view ambiente,
    std::string_view ambientePrograma,
    std::shared_ptr<dfeutil::CertificadosLidos> certificados = nullptr,
    const dfeutil::ConfiguracaoSefaz& sefaz = {});

// The technical contact written into every signed note, from the program's
// settings "dfe.responsavel_tecnico.cnpj", ".contato", ".email" and ".fone".
// A key the settings leave out takes its example value below (placeholders
// to replace before production); a value the authority's layout refuses (a
// CNPJ that is not valid, a contact of fewer than 2 or more than 60
// characters, an e-mail of fewer than 6 or more than 60, a phone without 6 to
// 14 digits) fails with FailedPrecondition naming the key. Dots, slashes,
// hyphens and blanks of the CNPJ and phone are dropped.
inline constexpr std::string_view kChaveResponsavelTecnico = "dfe.responsavel_tecnico";
dfecomponent::ResponsavelTecnico ResponsavelTecnicoDeExemplo();
absl::StatusOr<dfecomponent::ResponsavelTecnico> ResponsavelTecnicoDasConfiguracoes(
    const config::ConfigModel& cfg);
using LeResponsavelTecnico = std::function<absl::StatusOr<dfecomponent::ResponsavelTecnico>()>;

// The XML of one note for its print and the model it was written from: a
// pending contingency NFC-e as its signed lote (the certificate through
// `certificado`, QR code added, the technical contact from `responsavel`, the
// example one when unset); any other note as an unsigned processed note with
// an empty protocol. Nothing is stored.
struct XmlDaNota {
  std::string Xml;
  dfecomponent::NFe Modelo;
};
// The note's model and an empty protocol as an unsigned processed note (a
// note without key takes its model's).
absl::StatusOr<XmlDaNota> NfeProcSemProtocolo(const ::config::Config& empresa, ::nfe::Nfe& nota);
absl::StatusOr<XmlDaNota> GetXmlByModel(
    const Context& ctx, const LeConfig& config,
    const dfecomponent::CarregaCertificadoFn& certificado, ::nfe::Nfe& nota,
    std::string_view ambientePrograma, const LeResponsavelTecnico& responsavel = nullptr,
    std::shared_ptr<dfeutil::CertificadosLidos> certificados = nullptr);
// The same from the company's configuration already read.
absl::StatusOr<XmlDaNota> GetXmlByModel(
    const Context& ctx, const ::config::Config& empresa,
    const dfecomponent::CarregaCertificadoFn& certificado, ::nfe::Nfe& nota,
    std::string_view ambientePrograma, const LeResponsavelTecnico& responsavel = nullptr,
    std::shared_ptr<dfeutil::CertificadosLidos> certificados = nullptr);

}  // namespace dv::nfe
