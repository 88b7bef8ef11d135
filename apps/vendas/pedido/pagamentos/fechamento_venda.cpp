/*
 * Decides and records the closing, cancelling and reactivation of a sale, working only on the
 * messages passed in. The checks leave the document as it is. The Marca functions overwrite the
 * state without looking at the current one, so the matching check has to run before them. Current
 * time arrives as an argument, and a sync call can keep a stored time that passes TimestampValido.
 */
#include "apps/vendas/pedido/pagamentos/fechamento_venda.h"

#include "apps/vendas/pedido/calculos.h"
#include "errors/validation_error.h"
#include "types/timestamp.h"
#include "validation/validation.h"

namespace dv::pedido {
namespace {

using types::TimestampValido;

using types::SetTimestamp;

}  // namespace

absl::Status ValidaIdDoFechamento(const ::pedido::Pedido& doc) {
  if (!doc.id().empty()) return absl::OkStatus();
  return absl::InvalidArgumentError(
      errors::ValidationError{"SEM_ID", "Id do pedido não foi passado para o fechamento"}.ToJson());
}

bool ProntoParaFechar(const ::pedido::Pedido& doc) {
  if (doc.situacao() != "PENDENTE") return false;
  // An empty document also has total 0, so the lines are what tell a free sale from one just
  // opened.
  const bool gratuitoComLinhas =
      doc.valortotal() == 0 && (doc.produtos_size() > 0 || doc.servicos_size() > 0);
  // Requiring a payment keeps 0 <= 0 from counting as paid. Overpayment closes too: 120 paid on a
  // total of 100.
  const bool pago = doc.pagamentos_size() > 0 && doc.valortotal() <= doc.valortotalpago();
  return gratuitoComLinhas || pago;
}

void MarcaFechado(::pedido::Pedido* doc, absl::Time agora, bool sincronizacao) {
  doc->set_situacao("FECHADO");
  // A sync call with a missing or invalid time still falls through to `agora`.
  const bool mantem =
      sincronizacao && doc->has_datahorafechamento() && TimestampValido(doc->datahorafechamento());
  if (!mantem) SetTimestamp(agora, doc->mutable_datahorafechamento());
}

std::vector<std::string> AplicaCustoNosItens(
    ::pedido::Pedido* doc, const std::map<std::string, ::produto::Produto>& produtos) {
  std::vector<std::string> semCusto;
  for (auto& linha : *doc->mutable_produtos()) {
    // A cost already on the line stays, so a second run does not replace the earlier snapshot.
    if (linha.produtoid().empty() || linha.custounitario() > 0) continue;
    const auto it = produtos.find(linha.produtoid());
    // A product absent from the map is skipped and not reported; semCusto holds just lines whose
    // product was found without a cost.
    if (it == produtos.end()) continue;
    const ::produto::Produto& p = it->second;
    double custo = p.precocusto();
    // With price cost 12.5 and average 11, a manual product takes 12.5 and another takes 11.
    if (p.customanual() && p.precocusto() > 0) {
      custo = p.precocusto();
    } else if (p.customedio() > 0) {
      custo = p.customedio();
    }
    if (custo > 0) {
      linha.set_custounitario(custo);
      // Has to follow the new cost, since the profit is worked out from it.
      CalculaItemLucro(&linha);
    } else {
      semCusto.push_back(linha.nome());
    }
  }
  return semCusto;
}

absl::Status ValidaPedidoCancelamento(const dv::Context& ctx, std::string_view id,
                                      std::string_view motivo) {
  if (id.empty()) return absl::InvalidArgumentError("Id do pedido nao passado como parametro.");
  auto v = validation::Validation::NewWithContext(ctx);
  v.IsFilled("Motivo Cancelamento", motivo, 15, 60);
  return v.InvalidArgument();
}

absl::Status ValidaSituacaoCancelavel(const ::pedido::Pedido& doc) {
  if (doc.situacao() == "PENDENTE" || doc.situacao() == "FECHADO") return absl::OkStatus();
  return absl::InvalidArgumentError("Só pode cancelar pedidos PENDENTES ou FECHADOS.");
}

absl::Status RecusaNotaSemIntegracao(const ::pedido::Pedido& doc) {
  if (doc.nfeid().empty() && doc.nfceid().empty()) return absl::OkStatus();
  return absl::FailedPreconditionError(
      "Este documento tem nota fiscal e o caixa não cancela notas. Cancele a nota no módulo de "
      "notas fiscais antes de cancelar o documento.");
}

void MarcaCancelado(::pedido::Pedido* doc, const Cancelamento& c, const ::pedido::Pedido& lido) {
  doc->set_situacao("CANCELADO");
  doc->set_cancelamentomotivo(c.motivo);
  // User and time are kept or replaced together, so the record never pairs one cancel's user with
  // another's time.
  if (c.sincronizacao && lido.has_cancelamentodatahora() &&
      TimestampValido(lido.cancelamentodatahora())) {
    doc->set_cancelamentousuarioid(lido.cancelamentousuarioid());
    doc->set_cancelamentousuarionome(lido.cancelamentousuarionome());
    *doc->mutable_cancelamentodatahora() = lido.cancelamentodatahora();
    return;
  }
  doc->set_cancelamentousuarioid(c.usuarioId);
  doc->set_cancelamentousuarionome(c.usuarioNome);
  SetTimestamp(c.agora, doc->mutable_cancelamentodatahora());
}

bool DescancelaEmMemoria(::pedido::Pedido* doc, absl::Time agora) {
  if (doc == nullptr || doc->id().empty() || doc->situacao() != "CANCELADO") return false;
  doc->set_situacao("PENDENTE");
  doc->clear_cancelamentomotivo();
  doc->clear_cancelamentousuarioid();
  doc->clear_cancelamentousuarionome();
  SetTimestamp(agora, doc->mutable_cancelamentodatahora());
  for (auto& p : *doc->mutable_pagamentos()) p.set_situacao("CANCELADO");
  // With nothing paid, a total above 0 keeps ProntoParaFechar false until new payments raise the
  // sum.
  doc->set_valortotalpago(0);
  return true;
}

}  // namespace dv::pedido
