// What every conversation with the tax authority needs, and the DANFCE of a
// pending contingency NFC-e too: the lote of note models (a missing access
// key filled) and the company's tax-authority component with its A1
// certificate and NFC-e CSC loaded. The certificate password and the CSC are
// secrets: they are passed on, never logged or returned.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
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
// ("ERROR_VALIDATION" with the messages), the certificate file through the
// installed loader, and its key read with the stored password.
absl::StatusOr<dfecomponent::ClienteDfe> CarregaComponent(const Context& ctx,
                                                          const LeConfig& config,
                                                          std::string_view ambiente,
                                                          std::string_view ambientePrograma);

// The XML of one note for its print and the model it was written from: a
// pending contingency NFC-e as its signed lote (QR code added); any other
// note as an unsigned processed note with an empty protocol. Nothing is stored.
struct XmlDaNota {
  std::string Xml;
  dfecomponent::NFe Modelo;
};
absl::StatusOr<XmlDaNota> GetXmlByModel(const Context& ctx, const LeConfig& config,
                                        ::nfe::Nfe& nota, std::string_view ambientePrograma);

}  // namespace dv::nfe
