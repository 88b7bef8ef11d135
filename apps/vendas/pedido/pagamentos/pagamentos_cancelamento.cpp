#include "apps/vendas/pedido/pagamentos/pagamentos_cancelamento.h"

#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using types::SetTimestamp;

}  // namespace

bool CancelaPagamentoEmMemoria(::pedido::Pedido* doc, ::pedido::Pagamento* p,
                               const EstornoDePagamento& e) {
  if (doc == nullptr || p == nullptr || p->situacao() == kPagamentoCancelado) return false;
  const bool efetivo = p->situacao() == kPagamentoEfetivado;
  p->set_userupdateid(e.usuarioId);
  p->set_userupdatenome(e.usuarioNome);
  SetTimestamp(e.agora, p->mutable_datahoracancelamento());
  p->set_motivocancelamento(e.motivo);
  doc->set_situacao("PENDENTE");
  p->set_situacao(kPagamentoCancelado);
  // What was paid is what the payments left standing count: a payment counts
  // its net value (change kept out), so taking back what was handed over
  // would leave the sale owing less than it does.
  if (efetivo) doc->set_valortotalpago(ValorPagoEfetivo(*doc));
  ReverteAjustesDoPagamento(doc, *p);
  return efetivo;
}

std::vector<::pedido::Pagamento> CancelaPagamentosDoPedido(::pedido::Pedido* doc,
                                                           const EstornoDePagamento& e) {
  std::vector<::pedido::Pagamento> debitos;
  if (doc == nullptr) return debitos;
  for (auto& p : *doc->mutable_pagamentos()) {
    if (CancelaPagamentoEmMemoria(doc, &p, e)) debitos.push_back(p);
  }
  return debitos;
}

}  // namespace dv::pedido
