// The field mappings of sales imports: the mapping an import is handed, the
// fields a file offers, and a file turned into documents by a mapping read
// as file field → target field. Nothing here stores anything.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/importmapping/importmapping.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"

namespace dv::pedido::importacao {

inline constexpr char kMapeamentoNaoEPedido[] = "Mapeamento não é para pedidos";

// One row or object of a file: field name → its text.
using Registro = std::map<std::string, std::string, std::less<>>;

// The mapping of `id`: only the default one (empty id) exists, its
// `fieldMapping` the default field map (target field → accepted names).
absl::StatusOr<::import_mapping::Import> GetImportMapping(std::string_view id);
// The accepted-name lists of the default map.
std::vector<std::string> GetTargetFields();

// The field names of a ".csv" (the first line split at commas) or ".json"
// file (the keys of its objects, each once, in the order first met).
absl::StatusOr<std::vector<std::string>> DetectFileFields(std::string_view conteudo,
                                                          std::string_view nome);

// The records of a ";"-separated file (header names trimmed and lower-cased,
// cells as they stand) and of a JSON list of objects or one object (values
// in their plain text form: 1e+06, 12.5, true, <nil>).
absl::StatusOr<std::vector<Registro>> ExtractCsvRecords(std::string_view conteudo);
absl::StatusOr<std::vector<Registro>> ExtractJsonRecords(std::string_view conteudo);

// Documents from records by a map of file field → target field, grouped by
// their whole decimal "numero"; records without one are skipped.
std::vector<::pedido::Pedido> ApplyMappingToPedidosFromRecords(
    const std::vector<Registro>& registros,
    const google::protobuf::Map<std::string, std::string>& mapa);
void ApplyFieldMapping(::pedido::Pedido& doc, const Registro& registro,
                       const google::protobuf::Map<std::string, std::string>& mapa);

// A file turned into documents by the mapping `mappingId`, and the count of
// them as an import report ("Processados %d registros").
absl::StatusOr<std::vector<::pedido::Pedido>> ParseImportMappingToPedidos(
    std::string_view conteudo, std::string_view nome, std::string_view mapping_id);
absl::StatusOr<::pedido::ImportResponse> ParseImportMapping(std::string_view conteudo,
                                                            std::string_view nome,
                                                            std::string_view mapping_id);

}  // namespace dv::pedido::importacao
