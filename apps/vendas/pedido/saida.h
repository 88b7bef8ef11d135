// Output parsing of sales documents: the derived parts never trusted from
// storage (checkout and confirmation links, debt, line numbers, the texts of
// the delivery forecast, validity and elapsed time, file links, measured
// line descriptions, the automatic-discount caption).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/app/enderecos.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "types/time.h"

namespace dv::pedido {

// The output hook the sales service sets on its CRUD server; links on the
// public addresses.
void OutputParser(const Context& ctx, const app::EnderecosPublicos& enderecos,
                  ::pedido::Pedido& doc);

// The parts of OutputParser, with the clock passed in.
void OutputPrevisaoEntrega(::pedido::Pedido& doc, const types::Time& agora);
void OutputValidade(::pedido::Pedido& doc, const types::Time& agora);
void OutputConfirmation(const Context& ctx, const app::EnderecosPublicos& enderecos,
                        ::pedido::Pedido& doc);
void OutputParseFiles(const Context& ctx, const app::EnderecosPublicos& enderecos,
                      google::protobuf::RepeatedPtrField<::filemanager::File>* files);
// Fills the document for the print layouts, whose fields must not be empty.
void ParseModelToMrtFormat(::pedido::Pedido& doc);

// Moves a stored file link onto the public host.
std::string NormalizeFileManagerLink(std::string_view link,
                                     const app::EnderecosPublicos& enderecos);

class Service;

// A product line prepared for a report, with its product's category and maker.
struct ProductReport {
  ::pedido::Produto produto;
  std::string categoryId;
  std::string categoryName;
  std::string brandId;
  std::string brandName;
};

// A document prepared for a report.
struct OrderReport {
  ::pedido::Pedido pedido;
  std::vector<ProductReport> produtos;
  std::string pessoaTipo;
};

// The report data of documents: private blocks dropped, each product line
// with its category and maker (all products asked for at once), and the
// customer's person-kind text from tipos_por_pessoa. Fails only when the
// product service does.
absl::StatusOr<std::vector<OrderReport>> OutputReportData(
    Service& s, const Context& ctx, std::vector<::pedido::Pedido> pedidos,
    const std::map<std::string, std::string>& tipos_por_pessoa);

}  // namespace dv::pedido
