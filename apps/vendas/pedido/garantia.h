// Warranty of a sale: end dates of the document or of its lines, counted in
// whole UTC days from the closing (or from the delivery of an optical order
// with a prescription), the document's summary, and the texts the prints show.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "google/protobuf/timestamp.pb.h"

namespace dv::pedido {

// Present, valid and not the zero instant.
bool GarantiaDataDefinida(bool presente, const google::protobuf::Timestamp& ts);

// The end dates and the summary of doc, in memory: the whole document's days
// win over the lines'; without a start every date is cleared.
void AplicaGarantia(::pedido::Pedido& doc);
// The summary of the dates doc carries; none when nothing is under warranty.
std::optional<::pedido::Warranty> ComputeWarranty(const ::pedido::Pedido& doc);
// The same instant without its fraction of a second.
google::protobuf::Timestamp WarrantyTimestamp(const google::protobuf::Timestamp& ts);

// A line's print text: its end date (expired or not), else its days, else "".
// fim may be null.
std::string GarantiaTextoImpressao(const google::protobuf::Timestamp* fim, absl::Time agora,
                                   double dias);
// The document's print text; "" without document or days.
std::string GarantiaResumoImpressao(const ::pedido::Pedido* doc, absl::Time agora);
// Appends " • <text>" to the line names of a print's copy when the warranty
// is per line.
void AnexaGarantiaItensImpressao(::pedido::Pedido* doc, absl::Time agora);
// Whether a technical opinion shows anything once tags and blanks are gone.
bool ParecerTemConteudo(std::string_view parecer);

}  // namespace dv::pedido
