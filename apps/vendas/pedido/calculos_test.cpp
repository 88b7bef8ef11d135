/*
 * Checks the arithmetic of an order by running one calculation on a small document and comparing
 * the result with an expected one. The first test is a table: each row is parsed from JSON into a
 * message, passed to its operation by pointer, changed in place and compared field by field. The
 * second test calls the line calculation repeatedly on one document, to show that totals are
 * replaced instead of accumulated. The last one passes null pointers. Documents are built per row
 * or per test, so no result depends on an earlier one.
 */
#include "apps/vendas/pedido/calculos.h"

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "apps/vendas/pedido/testing/apoio.h"
#include "number/number.h"

namespace dv::pedido {
namespace {

using testing::Doc;
using testing::Json;

using Op = std::function<void(::pedido::Pedido*)>;
Op Produto0 = [](::pedido::Pedido* d) { CalculaProduto(d, d->mutable_produtos(0)); };
Op Tudo0 = [](::pedido::Pedido* d) { CalculaTudo(d, d->mutable_produtos(0)); };
// Starts from the product and service totals stored in the document, not from the lines: a row
// with no lines still gets a total. The discount is split by each line's part of the total, so 10
// over 10/20/30 gives 1.67, 3.33 and 5. Shares are rounded one by one, and three equal lines get
// 3.33 each, adding up to 9.99. A discount that would bring the total to zero or below is removed,
// while a negative total without a discount stays.
Op Total = [](::pedido::Pedido* d) { CalculaTotalPedido(d); };
// Total minus paid, never below zero: 80 - 30 leaves 50, while 50 - 60 leaves nothing owed. A
// cancelled document owes zero whatever its total.
Op Divida = [](::pedido::Pedido* d) { CalculaDivida(d); };
// Refreshes product and service lines, then rebuilds the document's value from them, so a stale
// 123.45 becomes 10 + 5 = 15. A product's base is its total less its discount share. The seller's
// percentage replaces the line's unless comissao_manual is set. A seller without an id counts as
// none: products lose percentage and value, but a service keeps its own percentage.
Op Comissao = [](::pedido::Pedido* d) { CalculaComissao(d); };

// Each row: the document before, the operation, the whole document after.
// Money is compared exactly: a cent off is a fault.
struct CasoDeCalculo {
  // Shown in the failure trace; the rows share one test, so this is what tells them apart.
  const char* nome;
  const char* antes;
  // Rows that need another function or argument bring their own lambda. The last argument of
  // CalculaServico chooses between adding the line's total (5 + 27.5 = 32.5) and taking it out (40
  // - 30 = 10); in both rows a quantity below 1 is raised to 1. CalculaTudoServico keeps the
  // quantity of 0.5 and swaps the old total of 40 for 15.
  Op op;
  // A field left out here must be unset after the operation. The comodato row relies on this: by
  // omitting prices, discount and totals it asserts that they were cleared.
  const char* depois;
};

TEST(Calculos, DocumentoInteiroDepoisDeCadaOperacao) {
  // Line amounts are rounded to cents on the binary value, with exact ties going to the even cent:
  // 2 x 0.0625 is exactly 0.125 and gives 0.12, while 2.675 is stored slightly below the tie and
  // gives 2.67, and 2.345 slightly above and gives 2.35. Commissions are rounded on the decimal
  // value instead, so 5% of 46.9 is 2.345 and gives 2.35. Changing either rounding rule moves
  // these rows by a cent.
  const CasoDeCalculo casos[] = {
      {"linha 19.9 x 3 com desconto 5",
       R"({"valorTotalProduto":10,"produtos":[{"quantidade":3,"valorUnitario":19.9,"descontoValor":5,"valorTotal":10}]})",
       Produto0,
       R"({"valorTotalProduto":54.7,"produtos":[{"quantidade":3,"valorUnitario":19.9,"descontoValor":5,"valorSubtotal":59.7,"valorTotal":54.7}]})"},
      {"comodato zera a linha e tira o total anterior",
       R"({"valorTotalProduto":250,"produtos":[{"quantidade":2,"valorUnitario":100,"valorSubtotal":200,"valorTotal":200,"acrescimoValor":3,"descontoValor":3,"comodato":true}]})",
       Produto0, R"({"valorTotalProduto":50,"produtos":[{"quantidade":2,"comodato":true}]})"},
      {"medida em 6 casas, sem efeito no dinheiro",
       R"({"produtos":[{"quantidade":1,"valorUnitario":2,"comprimento":1.1234567,"largura":2}]})",
       Produto0,
       R"({"valorTotalProduto":2,"produtos":[{"quantidade":1,"valorUnitario":2,"comprimento":1.1234567,"largura":2,"medida":2.246913,"valorSubtotal":2,"valorTotal":2}]})"},
      {"meio centavo exato 0.125 vai ao par",
       R"({"produtos":[{"quantidade":2,"valorUnitario":0.0625}]})", Produto0,
       R"({"valorTotalProduto":0.12,"produtos":[{"quantidade":2,"valorUnitario":0.0625,"valorSubtotal":0.12,"valorTotal":0.12}]})"},
      {"meio centavo exato 10.125 vai ao par",
       R"({"produtos":[{"quantidade":2,"valorUnitario":5.0625}]})", Produto0,
       R"({"valorTotalProduto":10.12,"produtos":[{"quantidade":2,"valorUnitario":5.0625,"valorSubtotal":10.12,"valorTotal":10.12}]})"},
      {"2.675 em binário fica abaixo do meio",
       R"({"produtos":[{"quantidade":1,"valorUnitario":2.675}]})", Produto0,
       R"({"valorTotalProduto":2.67,"produtos":[{"quantidade":1,"valorUnitario":2.675,"valorSubtotal":2.67,"valorTotal":2.67}]})"},
      {"2.345 em binário fica acima do meio",
       R"({"produtos":[{"quantidade":1,"valorUnitario":2.345}]})", Produto0,
       R"({"valorTotalProduto":2.35,"produtos":[{"quantidade":1,"valorUnitario":2.345,"valorSubtotal":2.35,"valorTotal":2.35}]})"},
      {"lucro unitário bruto e líquido",
       R"({"produtos":[{"quantidade":1,"valorUnitario":10,"ValorCompra":6.335,"custoUnitario":7.1,"lucroLiquidoUnitario":1}]})",
       Tudo0,
       R"({"valorTotalProduto":10,"valorSubtotal":10,"valorTotal":10,"divida":10,"produtos":[{"quantidade":1,"valorUnitario":10,"ValorCompra":6.335,"custoUnitario":7.1,"lucroBrutoUnitario":3.67,"lucroLiquidoUnitario":2.9,"valorSubtotal":10,"valorTotal":10}]})"},
      {"rateio 10/20/30 com desconto 10",
       R"({"valorTotalProduto":60,"descontoValor":10,"produtos":[{"valorTotal":10},{"valorTotal":20},{"valorTotal":30}]})",
       Total,
       R"({"valorTotalProduto":60,"valorSubtotal":60,"descontoValor":10,"valorTotal":50,"divida":50,"produtos":[{"valorTotal":10,"descontoRateado":1.67},{"valorTotal":20,"descontoRateado":3.33},{"valorTotal":30,"descontoRateado":5}]})"},
      {"rateio sem acerto de sobra: 3 x 10 com 10",
       R"({"valorTotalProduto":30,"descontoValor":10,"produtos":[{"valorTotal":10},{"valorTotal":10},{"valorTotal":10}]})",
       Total,
       R"({"valorTotalProduto":30,"valorSubtotal":30,"descontoValor":10,"valorTotal":20,"divida":20,"produtos":[{"valorTotal":10,"descontoRateado":3.33},{"valorTotal":10,"descontoRateado":3.33},{"valorTotal":10,"descontoRateado":3.33}]})"},
      {"desconto maior que o subtotal cai", R"({"valorTotalProduto":50,"descontoValor":60})", Total,
       R"({"valorTotalProduto":50,"valorSubtotal":50,"valorTotal":50,"divida":50})"},
      {"total zero com desconto também cai",
       R"({"valorTotalProduto":20,"valorTotalServico":30,"descontoValor":50,"acrescimoValor":0})",
       Total,
       R"({"valorTotalProduto":20,"valorTotalServico":30,"valorSubtotal":50,"valorTotal":50,"divida":50})"},
      {"total negativo sem desconto fica", R"({"valorTotalProduto":-5})", Total,
       R"({"valorTotalProduto":-5,"valorSubtotal":-5,"valorTotal":-5})"},
      {"soma de produto e serviço no meio centavo",
       R"({"valorTotalProduto":1.11,"valorTotalServico":1.005,"acrescimoValor":0.01})", Total,
       R"({"valorTotalProduto":1.11,"valorTotalServico":1.005,"valorSubtotal":2.12,"acrescimoValor":0.01,"valorTotal":2.13,"divida":2.13})"},
      {"troco não vira dívida", R"({"valorTotal":50,"valorTotalPago":60,"divida":9})", Divida,
       R"({"valorTotal":50,"valorTotalPago":60})"},
      {"dívida 80 - 30", R"({"valorTotal":80,"valorTotalPago":30})", Divida,
       R"({"valorTotal":80,"valorTotalPago":30,"divida":50})"},
      {"dívida abaixo de um centavo é zero", R"({"valorTotal":80.005,"valorTotalPago":80})", Divida,
       R"({"valorTotal":80.005,"valorTotalPago":80})"},
      {"cancelado não deve", R"({"situacao":"CANCELADO","valorTotal":80,"divida":80})", Divida,
       R"({"situacao":"CANCELADO","valorTotal":80})"},
      {"comissão 5% de 200 menos rateio 20",
       R"({"vendedor":{"id":"v","comissao":5},"produtos":[{"quantidade":1,"valorTotal":200,"descontoRateado":20}]})",
       [](::pedido::Pedido* d) { CalculaProdutoComissao(d, d->mutable_produtos(0)); },
       R"({"vendedor":{"id":"v","comissao":5},"comissaoValor":9,"produtos":[{"quantidade":1,"valorTotal":200,"descontoRateado":20,"comissaoPercentual":5,"comissaoValor":9}]})"},
      {"comissão por unidade vence o percentual",
       R"({"vendedor":{"id":"v","comissao":5},"produtos":[{"quantidade":3,"valorTotal":200,"comissao_por_unidade":1.5}]})",
       [](::pedido::Pedido* d) { CalculaProdutoComissao(d, d->mutable_produtos(0)); },
       R"({"vendedor":{"id":"v","comissao":5},"comissaoValor":4.5,"produtos":[{"quantidade":3,"valorTotal":200,"comissao_por_unidade":1.5,"comissaoPercentual":5,"comissaoValor":4.5}]})"},
      {"5% de 46.90 em decimal: 2.35, não 2.34",
       R"({"vendedor":{"id":"v","comissao":5},"produtos":[{"quantidade":1,"valorTotal":46.9}]})",
       Comissao,
       R"({"vendedor":{"id":"v","comissao":5},"comissaoValor":2.35,"produtos":[{"quantidade":1,"valorTotal":46.9,"comissaoPercentual":5,"comissaoValor":2.35}]})"},
      {"10% de 1.15 em decimal: 0.12", R"({"servicos":[{"total":1.15,"comissaoPercentual":10}]})",
       Comissao,
       R"({"comissaoValor":0.12,"servicos":[{"total":1.15,"comissaoPercentual":10,"comissaoValor":0.12}]})"},
      {"sem vendedor: produto zera, serviço mantém o seu",
       R"({"comissaoValor":99,"produtos":[{"valorTotal":100,"comissaoPercentual":5,"comissaoValor":5}],"servicos":[{"total":100,"comissaoPercentual":10}]})",
       Comissao,
       R"({"comissaoValor":10,"produtos":[{"valorTotal":100}],"servicos":[{"total":100,"comissaoPercentual":10,"comissaoValor":10}]})"},
      {"comissão manual mantém o percentual da linha",
       R"({"vendedor":{"id":"v","comissao":5},"produtos":[{"valorTotal":100,"comissaoPercentual":8,"comissao_manual":true}]})",
       Comissao,
       R"({"vendedor":{"id":"v","comissao":5},"comissaoValor":8,"produtos":[{"valorTotal":100,"comissaoPercentual":8,"comissao_manual":true,"comissaoValor":8}]})"},
      {"vendedor sem id conta como sem vendedor",
       R"({"vendedor":{"comissao":5},"produtos":[{"valorTotal":100,"comissaoPercentual":5,"comissaoValor":5}]})",
       Comissao, R"({"vendedor":{"comissao":5},"produtos":[{"valorTotal":100}]})"},
      {"base negativa dá comissão zero",
       R"({"vendedor":{"id":"v","comissao":5},"produtos":[{"valorTotal":10,"descontoRateado":20}]})",
       [](::pedido::Pedido* d) { CalculaProdutoComissao(d, d->mutable_produtos(0)); },
       R"({"vendedor":{"id":"v","comissao":5},"produtos":[{"valorTotal":10,"descontoRateado":20,"comissaoPercentual":5}]})"},
      {"comissão velha do documento é refeita", R"({"vendedor":{"id":"v","comissao":10},"comissaoValor":123.45,"produtos":[{"valorTotal":100},{"valorTotal":50}]})", Comissao, R"({"vendedor":{"id":"v","comissao":10},"comissaoValor":15,"produtos":[{"valorTotal":100,"comissaoPercentual":10,"comissaoValor":10},{"valorTotal":50,"comissaoPercentual":10,"comissaoValor":5}]})"},
      {"recalcular a mesma linha não a conta duas vezes",
       R"({"vendedor":{"id":"v","comissao":10},"valorTotalProduto":150,"comissaoValor":15,"descontoValor":15,"produtos":[{"quantidade":1,"valorUnitario":100,"valorTotal":100,"comissaoValor":10},{"quantidade":1,"valorUnitario":50,"valorTotal":50,"comissaoValor":5}]})",
       Tudo0,
       R"({"vendedor":{"id":"v","comissao":10},"valorTotalProduto":150,"valorSubtotal":150,"descontoValor":15,"valorTotal":135,"divida":135,"comissaoValor":14,"produtos":[{"quantidade":1,"valorUnitario":100,"valorSubtotal":100,"valorTotal":100,"descontoRateado":10,"comissaoPercentual":10,"comissaoValor":9},{"quantidade":1,"valorUnitario":50,"valorTotal":50,"descontoRateado":5,"comissaoValor":5}]})"},
      {"serviço recalculado troca o total anterior e soma a comissão uma vez",
       R"({"valorTotalServico":40,"comissaoValor":7,"servicos":[{"quantidade":0.5,"valorUnitario":30,"total":40,"comissaoPercentual":10,"comissaoValor":4}]})",
       [](::pedido::Pedido* d) { CalculaTudoServico(d, d->mutable_servicos(0)); },
       R"({"valorTotalServico":15,"valorSubtotal":15,"valorTotal":15,"divida":15,"comissaoValor":1.5,"servicos":[{"quantidade":0.5,"valorUnitario":30,"subtotal":15,"total":15,"comissaoPercentual":10,"comissaoValor":1.5}]})"},
      {"calculaServico sobe a quantidade a 1 e soma",
       R"({"valorTotalServico":5,"servicos":[{"quantidade":0.5,"valorUnitario":30,"descontoValor":2.5}]})",
       [](::pedido::Pedido* d) { CalculaServico(d, d->mutable_servicos(0), true); },
       R"({"valorTotalServico":32.5,"servicos":[{"quantidade":1,"valorUnitario":30,"descontoValor":2.5,"subtotal":30,"total":27.5}]})"},
      {"calculaServico sem somar tira o total",
       R"({"valorTotalServico":40,"servicos":[{"quantidade":0,"valorUnitario":30}]})",
       [](::pedido::Pedido* d) { CalculaServico(d, d->mutable_servicos(0), false); },
       R"({"valorTotalServico":10,"servicos":[{"quantidade":1,"valorUnitario":30,"subtotal":30,"total":30}]})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto doc = Doc(c.antes);
    c.op(&doc);
    // The expected text goes through the same parser, so 54.7 becomes the nearest double and the
    // calculation has to end on that very double.
    auto esperado = Doc(c.depois);
    // An EXPECT lets the remaining rows run after a mismatch, and both documents are printed to
    // make the differing field easy to find.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(doc, esperado))
        << "obtido:   " << Json(doc) << "\nesperado: " << Json(esperado);
  }
}

// The document's commission after repeated refreshes of its lines equals the
// sum of the lines: a running total would grow at every call.
TEST(Calculos, ComissaoDoDocumentoNaoCresceComRecalculos) {
  auto doc = Doc(
      R"({"vendedor":{"id":"v","comissao":5},"descontoValor":3,"produtos":[{"quantidade":1,"valorUnitario":46.9},{"quantidade":2,"valorUnitario":12.3}]})");
  for (int volta = 0; volta < 3; ++volta) {
    for (int i = 0; i < doc.produtos_size(); ++i) CalculaTudo(&doc, doc.mutable_produtos(i));
  }
  double soma = 0;
  // Rounding after each addition keeps binary residue out of the sum, which the exact comparison
  // below would otherwise reject.
  for (const auto& p : doc.produtos()) soma = number::RoundFloat(soma + p.comissaovalor(), 2);
  EXPECT_EQ(doc.comissaovalor(), soma);
  // 46.9 + 2 x 12.3 = 71.5, still counted once after three passes.
  EXPECT_EQ(doc.valortotalproduto(), 71.5);
  // The full recalculation runs on a copy, leaving the line-by-line result intact for comparison.
  // Both ways must agree once the shares have settled.
  auto copia = doc;
  CalculaComissao(&copia);
  EXPECT_EQ(copia.comissaovalor(), doc.comissaovalor());
}

TEST(Calculos, SemDocumentoOuLinhaNadaMuda) {
  ::pedido::Produto p;
  // Non-zero starting values, so that a cleared field can be told from one that was never set.
  p.set_comissaovalor(3);
  p.set_comissaopercentual(2);
  p.set_valorunitario(5);
  // These calls have to return without dereferencing the null arguments; a crash would end the
  // test program.
  CalculaProduto(nullptr, &p);
  CalculaProduto(nullptr, nullptr);
  RecalculaServico(nullptr, nullptr);
  CalculaComissao(nullptr);
  EXPECT_EQ(p.valorunitario(), 5);
  // Unlike CalculaProduto above, this call does change the line when the document is null: without
  // a document there is no seller, so the 3 and the 2 are both cleared to 0, as in the table's
  // rows without a seller.
  CalculaProdutoComissao(nullptr, &p);
  EXPECT_EQ(p.comissaovalor(), 0);
  EXPECT_EQ(p.comissaopercentual(), 0);
}

}  // namespace
}  // namespace dv::pedido
