// Output parsing of sales documents: the derived parts never trusted from
// storage (checkout and confirmation links, debt, line numbers, the texts of
// the delivery forecast, validity and elapsed time, file links, measured
// line descriptions, the automatic-discount caption).
#pragma once

#include <string>
#include <string_view>

#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "types/time.h"

namespace dv::pedido {

// The output hook of the CRUD server; does nothing while no sales service
// was built in the process.
void OutputParser(const Context& ctx, ::pedido::Pedido& doc);

// The parts of OutputParser, with the clock passed in.
void outputPrevisaoEntrega(::pedido::Pedido& doc, const types::Time& agora);
void outputValidade(::pedido::Pedido& doc, const types::Time& agora);
void outputConfirmation(const Context& ctx, ::pedido::Pedido& doc);
void outputParseFiles(const Context& ctx,
                      google::protobuf::RepeatedPtrField<::filemanager::File>* files);
// Fills the document for the print layouts, whose fields must not be empty.
void parseModelToMrtFormat(::pedido::Pedido& doc);

// Moves a stored file link onto the configured host.
std::string normalizeFileManagerLink(std::string_view link);

}  // namespace dv::pedido
