// Money of a sales document: line totals, document totals, debt, the spread
// of the document discount and the commissions. Every money step is rounded
// to 2 decimals with number::RoundFloat, so the figures match the cloud's to
// the cent; a measure is rounded to 6. Nothing here reads outside the record
// or fails.
#pragma once

#include "apps/vendas/pedido/pedido.pb.h"

namespace dv::pedido {

// Line measure, subtotal and total; the document's product sum by difference;
// then the line commission.
void CalculaProduto(::pedido::Pedido* doc, ::pedido::Produto* linha);
// As CalculaProduto for a line of a document still being built: the line's
// own commission, but not the document's sum of them (CalculaComissao redoes
// it once the document is complete), so building it stays linear in its lines.
void CalculaProdutoDaMontagem(::pedido::Pedido* doc, ::pedido::Produto* linha);
// The document's subtotal, total and debt from its sums, as CalculaTotalPedido,
// without the lines' discount shares (left for CalculaTotalPedido or
// CalculaComissao once the document is complete).
void CalculaTotaisDaMontagem(::pedido::Pedido* doc);
// Every line's subtotal and total from its own price, quantity, discount and
// surcharge, and the document's product and service sums from them: totals
// sent from outside are never taken over the lines. A document without lines
// of a kind keeps that sum as it is.
void RecalculaTotaisDasLinhas(::pedido::Pedido* doc);
// Line subtotal and total (a quantity below 1 becomes 1); adds the total to
// the document's service sum (somar) or takes it out.
void CalculaServico(::pedido::Pedido* doc, ::pedido::Servico* linha, bool somar);
// Replaces the line's previous total in the service sum; then its commission.
void RecalculaServico(::pedido::Pedido* doc, ::pedido::Servico* linha);
// Subtotal, total, discount clamp, spread and debt.
void CalculaTotalPedido(::pedido::Pedido* doc);
void CalculaDivida(::pedido::Pedido* doc);
void CalculaVendaDescontoRateado(::pedido::Pedido* doc);
void CalculaProdutoDescontoRateado(::pedido::Pedido* doc, ::pedido::Produto* linha);
void CalculaServicoDescontoRateado(::pedido::Pedido* doc, ::pedido::Servico* linha);
// Spread, then every commission from zero.
void CalculaComissao(::pedido::Pedido* doc);
// The line's commission. The document's `comissaoValor` is then the sum of
// the line commissions, never a running total: recomputing a line twice must
// not count it twice.
void CalculaProdutoComissao(::pedido::Pedido* doc, ::pedido::Produto* linha);
void CalculaServicoComissao(::pedido::Pedido* doc, ::pedido::Servico* linha);
// Unit gross and net profit.
void CalculaItemLucro(::pedido::Produto* linha);
// Full refresh after one line changed.
void CalculaTudo(::pedido::Pedido* doc, ::pedido::Produto* linha);
void CalculaTudoServico(::pedido::Pedido* doc, ::pedido::Servico* linha);

}  // namespace dv::pedido
