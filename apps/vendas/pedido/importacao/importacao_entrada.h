// What an import of sales files and the AI reading of an order refuse before
// any work: the file's format, the CSV rows and the JSON list as the
// importers read them, the picture of an order. Pure checks over outside
// bytes, shared with the terminal (importacao_local.h) and built alone under
// AddressSanitizer by the suite (importacao_fuzz.cpp).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "file/csv.h"
#include "nlohmann/json_fwd.hpp"

namespace dv::pedido {

inline constexpr char kPermissaoImportacao[] = "vendas.pedido.importacao";
inline constexpr char kPermissaoPagamento[] = "vendas.pedido.pagamento";
// A service that cannot import (no store, or the terminal).
inline constexpr char kImportacaoNaoIniciada[] =
    "serviço de importação não iniciado neste dispositivo";
inline constexpr char kIaNaoConfigurada[] =
    "A IA do sistema ainda não está configurada. Tente novamente mais tarde ou use uma "
    "integração de IA da sua empresa (Integrações).";

namespace importacao {

inline constexpr char kMapeamentoNaoEncontrado[] = "Mapeamento de importação não encontrado";
inline constexpr char kCsvSemDados[] =
    "Arquivo CSV inválido: deve conter pelo menos um cabeçalho e uma linha de dados";
inline constexpr char kJsonSemPedidos[] = "Nenhum pedido válido encontrado no arquivo JSON";
// Nesting a JSON file may reach before it is refused unread.
inline constexpr int kJsonProfundidadeMaxima = 64;

enum class Formato { kCsv, kJson, kZip, kLista };
// By the exact extension of the file's last path element (".csv"/".txt",
// ".json", ".zip"); anything else, capitals included, is the request's list.
Formato FormatoDoArquivo(std::string_view nome);

// Whether arrays and objects nest deeper than `maximo`, counted on the text
// before any parse, so a nesting bomb costs no memory.
bool AninhamentoExcede(std::string_view texto, int maximo);

// The rows of a ";"-separated file (lenient quotes, a UTF-8 byte-order mark
// dropped, text that is not UTF-8 read as ISO-8859-1), every row as wide as
// the first. A refusal carries the reader's own words: callers put their
// prefix in front.
absl::StatusOr<std::vector<file::LinhaCsv>> LinhasDoCsv(std::string_view texto);
// The same rows as the CSV importer takes them: a header and at least one
// data row, else its refusals ("Erro ao ler arquivo CSV: …", kCsvSemDados).
absl::StatusOr<std::vector<file::LinhaCsv>> LinhasDoArquivoCsv(std::string_view texto);

// The parsed JSON of an import file: a list whose elements are objects or
// null, nested at most kJsonProfundidadeMaxima deep; else invalid argument
// "Erro ao ler arquivo JSON: …".
absl::Status LeListaJson(std::string_view texto, nlohmann::json& lista);

// A JSON number truncated to 32 bits (saturating; not finite gives 0).
int32_t Trunca32(double d);
// The "numero" of one JSON element: a number truncated, or a text read as a
// decimal number from its start.
absl::StatusOr<int32_t> NumeroDoPedidoJson(const nlohmann::json& o);

// The refusals of the file of an import request as the importers give them
// ("Erro ao ler arquivo CSV: …", the header-only CSV, bad or empty JSON). A
// ZIP archive is only opened where its reader is linked (the cloud): here
// it passes unread.
absl::Status ConfereArquivo(const ::pedido::ImportRequest& req);

}  // namespace importacao

// The picture of an order to read: at most 5 MB, an image type.
absl::Status ConfereImagemDoDocumento(const ::pedido::LeDocumentoIaRequest& r);

}  // namespace dv::pedido
