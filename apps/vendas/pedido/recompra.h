// Repurchase dates of sold lines and their record on the document: the
// interval a line gets (the customer's last purchase of the item before the
// catalogue's), the dates of a closed sale's lines, the record of what was
// done about each line's reminder (events of type 13) and its reader.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

inline constexpr char kCaminhoProduto[] = "produtos[*].produtoId";
inline constexpr char kCaminhoServico[] = "servicos[*].servicoId";

// A later purchase of an item ("em": RFC 3339 in UTC).
struct CompraNova {
  std::string pedidoId;
  int32_t numero = 0;
  std::string em;
};

// The details of one record; empty values are left out of its JSON.
struct DetalheRecompra {
  std::vector<std::string> itemIds, itens;
  std::vector<std::string> jaComprouIds, jaComprou;
  std::map<std::string, CompraNova> jaComprouNovas;
  std::vector<std::string> dispensadoIds, dispensados;
  std::vector<std::string> adiadoIds, adiados;
  int32_t adiadoDias = 0;
  std::vector<std::string> reativadoIds, reativados;
  std::string motivo, canal, mensagem, falha, semEnvio;
  bool peloApp = false;
  std::string usuario;
};
std::string DetalheRecompraJson(const DetalheRecompra& d);
std::optional<DetalheRecompra> LeDetalheRecompra(std::string_view json);

// "SMS", "WhatsApp", else "e-mail".
std::string RotuloDoCanal(std::string_view canal);
// "a", "a e b", "a, b e c".
std::string JuntaNomes(const std::vector<std::string>& nomes);
// "Venda nº 87 em 28/02/2025" (the day in the shop's zone); empty for nº 0.
std::string TextoCompraNova(const CompraNova& c);
std::string DescricaoRecompra(const DetalheRecompra& d);

struct TratamentoRecompra {
  ::pedido::RepurchaseStatus situacao = ::pedido::REPURCHASE_STATUS_PENDING;
  google::protobuf::Timestamp em;
  std::string canal, detalhe;
  CompraNova nova;
};

// What the record says, per line id: its current treatment (absent:
// pending), its postponed days and its history, oldest first.
struct LeituraDeRecompras {
  std::map<std::string, TratamentoRecompra> tratamentos;
  std::map<std::string, int32_t> adiados;
  std::map<std::string, std::vector<::pedido::RepurchaseEvent>> historico;
};
LeituraDeRecompras LeRecompras(const ::pedido::Pedido& doc);

// One dated line.
struct ItemRecompra {
  std::string linha, cadastro, nome;
  bool servico = false;
  double quantidade = 0, total = 0;
  int32_t dias = 0;
  absl::Time em;
};

bool ClienteIdentificado(const ::pedido::Pedido& doc);
// The dates of a closed sale or service order of an identified customer:
// each line with days gets closing + (days + postponed) × 24 h, the document
// its next pending and its last date; any other document loses them all.
void AplicaRecompra(::pedido::Pedido& doc);
std::vector<ItemRecompra> ItensDeRecompra(const ::pedido::Pedido& doc);
std::optional<absl::Time> ProximaRecompra(const ::pedido::Pedido& doc);
std::optional<absl::Time> UltimaRecompra(const ::pedido::Pedido& doc);

// The base interval of an item for a customer: what the line of the
// customer's last closed sale or service order with it had (per unit with
// porQuantidade), else the catalogue's.
absl::StatusOr<double> RecompraBaseDoItem(const Service& s, const Context& ctx,
                                          std::string_view clienteId, std::string_view caminho,
                                          std::string_view itemId, int32_t dias,
                                          bool porQuantidade);
// A new line's interval: the base (times the quantity with porQuantidade),
// rounded, at least 1; 0 without a base.
absl::StatusOr<int32_t> RecompraDiasDoItem(const Service& s, const Context& ctx,
                                           const ::pedido::Pedido& doc, std::string_view caminho,
                                           std::string_view itemId, int32_t dias, double quantidade,
                                           bool porQuantidade);

// Appends the record to doc and stores it (ctx must hold doc's lock): a
// postponement moves the lines' dates too.
absl::Status RegistraRecompra(const Service& s, const Context& ctx, ::pedido::Pedido& doc,
                              absl::Time quando, const DetalheRecompra& d);

// The write hooks' repurchase and quote-validity steps (the quote's days
// from the company's sales settings) in front of base's.
std::shared_ptr<EtapasDaEscrita> EtapasComRecompra(LeitorDeConfiguracao configuracao,
                                                   std::shared_ptr<EtapasDaEscrita> base);

// A quote without validity gets registro + dias (nothing for dias < 1).
void AplicaValidadePadrao(::pedido::Pedido& doc, int32_t dias);

}  // namespace dv::pedido
