// Printing notes on the terminal: the DANFCE of an NFC-e as its layout plus
// the note as JSON (report mode) or as an HTML receipt rendered here (HTML
// mode). The PDF needs the cloud's report service. A pending contingency
// NFC-e is signed at print time and its offline QR code copied into the
// printed note; nothing is stored back.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/lote.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/nfe/service.h"
#include "base/context.h"

namespace dv::nfe {

struct DependenciasDanfe {
  LeConfig config;
  // The report template of a layout name ("danfeNfce", "danfeNfe").
  std::function<absl::StatusOr<std::string>(const Context&, std::string_view)> layout;
  // The program's environment ("prod" may sign production notes).
  std::function<std::string()> ambientePrograma;
};

absl::StatusOr<::nfe::DanfeResponse> Danfe(const Context& ctx, const Service& svc, const DependenciasDanfe& d,
                                           const ::nfe::DanfeRequest& r);

// Prepares a listed note for its print, in place.
absl::Status setDadosDanfe(const Context& ctx, const Service& svc, const DependenciasDanfe& d, ::nfe::Nfe& nota);

// Steps of setDadosDanfe.
void agregaVolumesParaDanfe(::nfe::Nfe& nota);
void setEmitente(const ::config::Config& cfg, ::nfe::Nfe& nota);
std::string obsComCompra(std::string_view obs, const ::nfe::Compra& compra);

// The receipt-roll DANFCE of a prepared NFC-e as one HTML page, the QR code
// an inline PNG.
absl::StatusOr<std::string> DanfceHtml(const ::nfe::Nfe& nota);

}  // namespace dv::nfe
