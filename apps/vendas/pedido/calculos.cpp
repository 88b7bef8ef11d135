/*
 * Recomputes the money of a document in place, on the protobuf record itself. The figures build on
 * each other: line totals feed the document's sums, these give the subtotal, total and debt, the
 * document discount is then spread over the lines, and commissions are taken on what is left of
 * each line. Calling the steps out of that order works with stale values. The product and service
 * sums are mostly kept by difference, while the commission sum is always added up again from the
 * lines.
 */
#include "apps/vendas/pedido/calculos.h"

#include <algorithm>
#include <type_traits>

#include "number/number.h"

namespace dv::pedido {
namespace {

double r2(double v) { return number::RoundFloat(v, 2); }
double r6(double v) { return number::RoundFloat(v, 6); }

// Commission on base% (the base first: it is the one divided by 100).
double comissaoDe(double base, double percentual) {
  // A base below zero, as when the discount share exceeds the line total, earns nothing instead of
  // a negative commission. A base of 80 at 5 percent gives 4.00.
  return number::Percentage(std::max(base, 0.0), percentual, 2);
}

// The document's commission is the sum of what its lines hold now, in list
// order, rounded at each step as the cloud sums it. A line being prepared and
// not yet in the document (avulsa) counts after them.
// Adding a zero changes nothing (the sum is already rounded), so lines that
// earn nothing cost no rounding: a seller-less sale sums in a plain pass.
template <typename Linha>
void somaComissoes(::pedido::Pedido* doc, const Linha* avulsa) {
  double soma = 0;
  auto soma_mais = [&soma](double comissao) {
    if (comissao != 0) soma = r2(soma + comissao);
  };
  // The extra line is recognised by its address, not by its id: pass a pointer to the element
  // inside the document, since a copy of it would be counted a second time.
  bool presente = avulsa == nullptr;
  for (const auto& p : doc->produtos()) {
    soma_mais(p.comissaovalor());
    // The type test is made at compile time because the address of a product cannot be compared
    // with a pointer to a service.
    if constexpr (std::is_same_v<Linha, ::pedido::Produto>) presente = presente || &p == avulsa;
  }
  for (const auto& s : doc->servicos()) {
    soma_mais(s.comissaovalor());
    if constexpr (std::is_same_v<Linha, ::pedido::Servico>) presente = presente || &s == avulsa;
  }
  if (!presente) soma_mais(avulsa->comissaovalor());
  doc->set_comissaovalor(soma);
}

}  // namespace

namespace {
// A product line's own figures from its price, quantity, discount and surcharge.
void totalProduto(::pedido::Produto* linha) {
  // Without both dimensions the measure already on the line is kept.
  if (linha->comprimento() > 0 && linha->largura() > 0) {
    linha->set_medida(r6(linha->comprimento() * linha->largura()));
  }
  // A comodato line carries no money: its unit price is overwritten with zero as well, so clearing
  // the flag later does not bring the price back.
  if (linha->comodato()) {
    linha->set_valorunitario(0);
    linha->set_valorsubtotal(0);
    linha->set_descontovalor(0);
    linha->set_acrescimovalor(0);
    linha->set_valortotal(0);
  } else {
    // Example: 3 units at 10.00 give a subtotal of 30.00; with a discount of 5.00 and a surcharge
    // of 2.00 the total is 27.00.
    linha->set_valorsubtotal(r2(linha->valorunitario() * linha->quantidade()));
    linha->set_valortotal(
        r2(linha->valorsubtotal() - linha->descontovalor() + linha->acrescimovalor()));
  }
}

void totalServico(::pedido::Servico* linha) {
  linha->set_subtotal(r2(linha->quantidade() * linha->valorunitario()));
  linha->set_total(r2(linha->subtotal() - linha->descontovalor() + linha->acrescimovalor()));
}
}  // namespace

namespace {
void comissaoDaLinha(const ::pedido::Pedido* doc, ::pedido::Produto* linha);

// The line's figures and its share of the document's product sum.
void totalProdutoNoDocumento(::pedido::Pedido* doc, ::pedido::Produto* linha) {
  // The old total must leave the sum before totalProduto overwrites it. With a sum of 50, an old
  // total of 20 and a new one of 30, the sum goes to 30 and then to 60. A line not yet in the sum
  // must arrive with a total of zero.
  doc->set_valortotalproduto(r2(doc->valortotalproduto() - linha->valortotal()));
  totalProduto(linha);
  if (!linha->comodato()) {
    doc->set_valortotalproduto(r2(linha->valortotal() + doc->valortotalproduto()));
  }
}
}  // namespace

void CalculaProduto(::pedido::Pedido* doc, ::pedido::Produto* linha) {
  if (doc == nullptr || linha == nullptr) return;
  totalProdutoNoDocumento(doc, linha);
  CalculaProdutoComissao(doc, linha);
}

void CalculaProdutoDaMontagem(::pedido::Pedido* doc, ::pedido::Produto* linha) {
  if (doc == nullptr || linha == nullptr) return;
  totalProdutoNoDocumento(doc, linha);
  comissaoDaLinha(doc, linha);
}

// Adds the sums up from zero, so an earlier wrong sum does not survive. The document's subtotal,
// total, debt and commissions are not touched and need their own calls afterwards.
void RecalculaTotaisDasLinhas(::pedido::Pedido* doc) {
  if (doc == nullptr) return;
  if (doc->produtos_size() > 0) {
    double total = 0;
    for (auto& linha : *doc->mutable_produtos()) {
      totalProduto(&linha);
      total = r2(linha.valortotal() + total);
    }
    doc->set_valortotalproduto(total);
  }
  if (doc->servicos_size() > 0) {
    double total = 0;
    for (auto& linha : *doc->mutable_servicos()) {
      if (linha.quantidade() < 1) linha.set_quantidade(1);
      totalServico(&linha);
      total = r2(linha.total() + total);
    }
    doc->set_valortotalservico(total);
  }
}

// Adding does not take out an earlier total, so adding the same line twice counts it twice;
// RecalculaServico is the call for a line already in the sum. Taking out subtracts the recomputed
// total, so the line must still hold the values it was added with.
void CalculaServico(::pedido::Pedido* doc, ::pedido::Servico* linha, bool somar) {
  if (doc == nullptr || linha == nullptr) return;
  if (linha->quantidade() < 1) linha->set_quantidade(1);
  totalServico(linha);
  if (somar) {
    doc->set_valortotalservico(r2(linha->total() + doc->valortotalservico()));
  } else {
    doc->set_valortotalservico(r2(doc->valortotalservico() - linha->total()));
  }
}

void RecalculaServico(::pedido::Pedido* doc, ::pedido::Servico* linha) {
  if (doc == nullptr || linha == nullptr) return;
  doc->set_valortotalservico(r2(doc->valortotalservico() - linha->total()));
  totalServico(linha);
  doc->set_valortotalservico(r2(linha->total() + doc->valortotalservico()));
  CalculaServicoComissao(doc, linha);
}

void CalculaTotaisDaMontagem(::pedido::Pedido* doc) {
  if (doc == nullptr) return;
  doc->set_valorsubtotal(r2(doc->valortotalproduto() + doc->valortotalservico()));
  doc->set_valortotal(r2(doc->valorsubtotal() - doc->descontovalor() + doc->acrescimovalor()));
  // A discount that leaves nothing to pay is dropped whole, not reduced: a subtotal of 100 with a
  // discount of 100 and no surcharge ends with discount 0 and total 100.
  if (doc->valortotal() <= 0 && doc->descontovalor() > 0) {
    doc->set_descontovalor(0);
    doc->set_valortotal(r2(doc->acrescimovalor() + doc->valorsubtotal()));
  }
  CalculaDivida(doc);
}

// The spread comes second because it reads the discount, which the previous call may have set to
// zero.
void CalculaTotalPedido(::pedido::Pedido* doc) {
  if (doc == nullptr) return;
  CalculaTotaisDaMontagem(doc);
  CalculaVendaDescontoRateado(doc);
}

void CalculaDivida(::pedido::Pedido* doc) {
  if (doc == nullptr) return;
  if (doc->situacao() == "CANCELADO") {
    doc->set_divida(0);
    return;
  }
  double divida = r2(doc->valortotal() - doc->valortotalpago());
  // An overpaid document owes zero: 100 total and 120 paid gives -20, stored as 0.
  doc->set_divida(divida < 0.01 ? 0 : divida);
}

namespace {
double rateio(const ::pedido::Pedido& doc, double totalDaLinha) {
  // The subtotal test also prevents a division by zero. A discount of 10 on a subtotal of 100
  // gives a line of 30 a share of 3.00; each share is rounded on its own.
  if (doc.valorsubtotal() > 0 && doc.descontovalor() != 0) {
    return r2(doc.descontovalor() * (totalDaLinha / doc.valorsubtotal()));
  }
  return 0;
}
}  // namespace

void CalculaProdutoDescontoRateado(::pedido::Pedido* doc, ::pedido::Produto* linha) {
  if (doc == nullptr || linha == nullptr) return;
  linha->set_descontorateado(rateio(*doc, linha->valortotal()));
}

void CalculaServicoDescontoRateado(::pedido::Pedido* doc, ::pedido::Servico* linha) {
  if (doc == nullptr || linha == nullptr) return;
  linha->set_descontorateado(rateio(*doc, linha->total()));
}

void CalculaVendaDescontoRateado(::pedido::Pedido* doc) {
  if (doc == nullptr) return;
  for (auto& p : *doc->mutable_produtos()) CalculaProdutoDescontoRateado(doc, &p);
  for (auto& s : *doc->mutable_servicos()) CalculaServicoDescontoRateado(doc, &s);
}

namespace {
// A line's own commission; the document's sum is the caller's to redo.
void comissaoDaLinha(const ::pedido::Pedido* doc, ::pedido::Produto* linha) {
  if (doc == nullptr || !doc->has_vendedor() || doc->vendedor().id().empty()) {
    linha->set_comissaovalor(0);
    linha->set_comissaopercentual(0);
    return;
  }
  // A manual percentage stays; otherwise the seller's current one replaces what the line had.
  if (!linha->comissao_manual()) linha->set_comissaopercentual(doc->vendedor().comissao());
  linha->set_comissaovalor(0);
  // An amount per unit wins over the percentage and ignores discounts: 1.50 on 4 units earns 6.00.
  // By percentage, a line of 100 with a share of 10 at 5 percent earns 4.50.
  if (linha->comissao_por_unidade() > 0) {
    linha->set_comissaovalor(r2(linha->comissao_por_unidade() * linha->quantidade()));
  } else if (linha->comissaopercentual() > 0) {
    linha->set_comissaovalor(
        comissaoDe(linha->valortotal() - linha->descontorateado(), linha->comissaopercentual()));
  }
}

// Uses only the percentage held by the service line; the document's seller is not consulted.
void comissaoDaLinha(::pedido::Servico* linha) {
  linha->set_comissaovalor(0);
  if (linha->comissaopercentual() > 0) {
    linha->set_comissaovalor(
        comissaoDe(linha->total() - linha->descontorateado(), linha->comissaopercentual()));
  }
}
}  // namespace

void CalculaComissao(::pedido::Pedido* doc) {
  if (doc == nullptr) return;
  // The shares must be current first, because each percentage commission is taken on the line
  // total less its share.
  CalculaVendaDescontoRateado(doc);
  // Every line, then the document's sum once: linear in the lines.
  for (auto& p : *doc->mutable_produtos()) comissaoDaLinha(doc, &p);
  for (auto& s : *doc->mutable_servicos()) comissaoDaLinha(&s);
  somaComissoes<::pedido::Produto>(doc, nullptr);
}

void CalculaProdutoComissao(::pedido::Pedido* doc, ::pedido::Produto* linha) {
  if (linha == nullptr) return;
  comissaoDaLinha(doc, linha);
  // A line that no longer earns must not keep its share in the sum either.
  if (doc != nullptr) somaComissoes(doc, linha);
}

void CalculaServicoComissao(::pedido::Pedido* doc, ::pedido::Servico* linha) {
  if (doc == nullptr || linha == nullptr) return;
  comissaoDaLinha(linha);
  somaComissoes(doc, linha);
}

// A figure whose cost is zero or missing keeps its previous value. A price below the cost gives a
// negative profit.
void CalculaItemLucro(::pedido::Produto* linha) {
  if (linha == nullptr) return;
  if (linha->valorcompra() > 0) {
    linha->set_lucrobrutounitario(r2(linha->valorunitario() - linha->valorcompra()));
  }
  if (linha->custounitario() > 0) {
    linha->set_lucroliquidounitario(r2(linha->valorunitario() - linha->custounitario()));
  }
}

void CalculaTudo(::pedido::Pedido* doc, ::pedido::Produto* linha) {
  CalculaProduto(doc, linha);
  CalculaItemLucro(linha);
  CalculaTotalPedido(doc);
  // Repeats the commission because CalculaProduto worked with the old discount share, which
  // CalculaTotalPedido has since renewed. For a single line of 100 at 5 percent under a new
  // discount of 10, the first pass gives 5.00 and this one 4.50.
  CalculaProdutoComissao(doc, linha);
}

void CalculaTudoServico(::pedido::Pedido* doc, ::pedido::Servico* linha) {
  RecalculaServico(doc, linha);
  CalculaTotalPedido(doc);
  // As for products, the commission is taken again once the discount shares are up to date.
  CalculaServicoComissao(doc, linha);
}

}  // namespace dv::pedido
