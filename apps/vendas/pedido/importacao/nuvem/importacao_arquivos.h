// Sales documents in from files: the field values a file names, the default
// field map, the importers of CSV, JSON and ZIP files and of the request's own
// list, and the duplicate key that recognises a document an earlier import
// stored. Everything here works in memory on documents; nothing is stored.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/vendas/pedido/importacao/importacao_entrada.h"
#include "apps/vendas/pedido/pedido.pb.h"

namespace dv::pedido::importacao {

// Target field → comma-separated accepted column names.
using MapaDeCampos = std::map<std::string, std::string, std::less<>>;

inline constexpr char kZipSemPedidos[] = "Nenhum pedido encontrado nos arquivos do ZIP";

// ---- field values ----

// Sets one target field ("numero", "pessoa.nome", "produto.codigo",
// "pagamentos.parcelas.vencimento"…) from one text. Never fails: an
// unreadable integer or date leaves the field as it was, an unreadable
// number sets 0, an unknown name changes nothing.
void AplicaValorDoCampo(::pedido::Pedido& doc, std::string_view campo, std::string_view valor);
// "F", "Quitado"… → "FECHADO"; "c", "cancelado" → "CANCELADO"; else "PENDENTE".
std::string SituacaoImportada(std::string_view valor);
bool ParseBooleano(std::string_view texto);
::pedido::RecurrenceType ParseRecurrenceType(std::string_view texto);
::pedido::ContractType ParseContractType(std::string_view texto);

// ---- field map ----

// The default map (built once, read-only).
const MapaDeCampos& MapaPadrao();
// The map of a saved mapping: only the default one (empty id) exists.
absl::StatusOr<const MapaDeCampos*> MapaDoMapeamento(std::string_view mapping_id);

// ---- importers ----

// One document per data row of a ";"-separated text (a UTF-8 byte-order
// mark dropped), filled through the map.
absl::StatusOr<std::vector<::pedido::Pedido>> DocumentosDoCsv(std::string_view texto,
                                                              const MapaDeCampos& mapa);
// One document per element of a JSON array of objects; elements without a
// readable "numero" are skipped.
absl::StatusOr<std::vector<::pedido::Pedido>> DocumentosDoJson(std::string_view texto);
// The CSV and JSON entries of an archive, sizes counted on the bytes inflated.
absl::StatusOr<std::vector<::pedido::Pedido>> DocumentosDoZip(std::string_view bytes);
// The documents of a file (its bytes, already out of base64) by its format.
absl::StatusOr<std::vector<::pedido::Pedido>> DocumentosDoArquivo(Formato formato,
                                                                  std::string_view bytes,
                                                                  const MapaDeCampos& mapa);

// ---- duplicate key, merge ----

struct ChaveDeDuplicidade {
  std::string chave;
  std::string explicacao;
};
// By origin id, car-rental ids, or the SHA-256 of customer, total and lines.
ChaveDeDuplicidade ChaveDoPedido(const ::pedido::Pedido& doc);
// The stored document's values where it has them (status, kind, notes,
// customer and seller ids, dates, lines and payments).
void MesclaComArmazenado(::pedido::Pedido& importado, const ::pedido::Pedido& armazenado);
// The instalments of one contract, listed as documents, chained as renewals.
void EncadeiaParcelasImportadas(std::vector<::pedido::Pedido*>& docs);

}  // namespace dv::pedido::importacao
