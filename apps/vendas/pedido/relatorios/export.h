// The export of sales documents: POST /api/pedidos/export writes the
// documents of a filter into one CSV or JSON file, answered inline. The file
// is written a page of documents at a time; only the file text grows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido::exportacao {

inline constexpr char kPermissaoExportacao[] = "vendas.pedido.exportacao";
inline constexpr size_t kLimiteExportacao = 100000;

// A text column: quoted (inner quotes doubled) when it holds ";", a quote or
// a line break, else as it is.
std::string EscapeCsv(std::string_view texto);
// The header line and one document's line, each ended by "\n".
std::string CabecalhoCsv();
std::string LinhaCsv(const ::pedido::Pedido& doc);
// One document as a plain record: schema field names, zero values left out,
// enums as numbers, timestamps as {"seconds","nanos"}, "<>&" escaped,
// indented by two spaces from `nivel` levels in.
std::string JsonDoRegistro(const ::pedido::Pedido& doc, int nivel);
// "ordens_servico", "orcamentos" or "pedidos".
std::string EntidadeDoTipo(std::string_view tipo);

absl::StatusOr<::pedido::ExportOrdersResponse> Exporta(Service& s, const Context& ctx,
                                                       const ::pedido::ExportOrdersRequest& req,
                                                       absl::Time agora, size_t porPagina);

}  // namespace dv::pedido::exportacao
