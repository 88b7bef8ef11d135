// The in-memory rules of closing and cancelling a sale: when a document is
// ready to close, the closing and cancel marks, the cost snapshot of its lines,
// the cancel request checks and the reactivation of a cancelled document.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"

namespace dv::pedido {

// InvalidArgument whose text is {"code":"SEM_ID","message":"Id do pedido não foi
// passado para o fechamento"} for a document without id.
absl::Status ValidaIdDoFechamento(const ::pedido::Pedido& doc);

// A pending document closes when it is paid in full (with at least one
// payment), or when its total is 0 and it has lines.
bool ProntoParaFechar(const ::pedido::Pedido& doc);

// "FECHADO" at `agora`; a sync upload keeps the closing time the terminal wrote.
void MarcaFechado(::pedido::Pedido* doc, absl::Time agora, bool sincronizacao);

// Gives the product lines without unit cost the catalogue cost (manual price
// cost, else average cost, else price cost) and recomputes their profit.
// Answers the names of the lines that found no cost.
std::vector<std::string> AplicaCustoNosItens(
    ::pedido::Pedido* doc, const std::map<std::string, ::produto::Produto>& produtos);

// The cancel request: an id and a reason of 15 to 60 bytes.
absl::Status ValidaPedidoCancelamento(const dv::Context& ctx, std::string_view id,
                                      std::string_view motivo);
// Only "PENDENTE" and "FECHADO" documents are cancelled.
absl::Status ValidaSituacaoCancelavel(const ::pedido::Pedido& doc);
// Without a fiscal integration on this terminal a document with an NF-e or
// NFC-e cannot be cancelled here.
absl::Status RecusaNotaSemIntegracao(const ::pedido::Pedido& doc);

struct Cancelamento {
  std::string motivo;
  std::string usuarioId;
  std::string usuarioNome;
  absl::Time agora;
  bool sincronizacao = false;
};
// "CANCELADO" with reason, user and time; a sync upload whose document (`lido`,
// as read before anything changed) carries a cancel time keeps that user and time.
void MarcaCancelado(::pedido::Pedido* doc, const Cancelamento& c, const ::pedido::Pedido& lido);

// A cancelled document back to "PENDENTE": cancel data emptied (the time
// becomes the reactivation time), every payment cancelled, nothing paid.
// False, and nothing changed, for a document without id or not cancelled.
bool DescancelaEmMemoria(::pedido::Pedido* doc, absl::Time agora);

}  // namespace dv::pedido
