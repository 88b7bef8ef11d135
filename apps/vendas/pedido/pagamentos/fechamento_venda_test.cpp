/*
 * Checks the closing and cancel rules on documents built in memory, with no service behind them.
 * Tables cover the limits of the closing condition and of the reason's length. The sync cases give
 * the document and the call different times and users, so each assertion shows which source won.
 */
#include "apps/vendas/pedido/pagamentos/fechamento_venda.h"

#include <gtest/gtest.h>

namespace dv::pedido {
namespace {

// Later than the 1700000000 stored in the documents below, so a closing or cancel time reveals
// whether it was kept or written anew.
const absl::Time kInstante = absl::FromUnixSeconds(1750000000);

TEST(ProntoParaFechar, PaidInFullOrFreeWithLines) {
  struct Row {
    const char* nome;
    std::string situacao;
    double total, pago;
    int produtos, pagamentos;
    bool quer;
  };
  // Each false row misses a single condition: lines, enough money, the pending state or a payment
  // entry. The last row has 100 paid on 100 and still stays open, because the sum alone does not
  // count without a payment.
  const Row rows[] = {
      {"free product line, no payment", "PENDENTE", 0, 0, 1, 0, true},
      {"no lines, total 0, no payments", "PENDENTE", 0, 0, 0, 0, false},
      {"100 paid 80", "PENDENTE", 100, 80, 1, 1, false},
      {"100 paid 120", "PENDENTE", 100, 120, 1, 1, true},
      {"100 paid 100", "PENDENTE", 100, 100, 1, 2, true},
      {"paid but already closed", "FECHADO", 100, 100, 1, 1, false},
      {"paid sum without payment lines", "PENDENTE", 100, 100, 1, 0, false},
  };
  for (const Row& r : rows) {
    ::pedido::Pedido doc;
    doc.set_situacao(r.situacao);
    doc.set_valortotal(r.total);
    doc.set_valortotalpago(r.pago);
    // Blank entries are enough, because the rule reads how many lines and payments there are and
    // not their contents.
    for (int i = 0; i < r.produtos; ++i) doc.add_produtos();
    for (int i = 0; i < r.pagamentos; ++i) doc.add_pagamentos();
    EXPECT_EQ(ProntoParaFechar(doc), r.quer) << r.nome;
  }
}

TEST(Fechamento, IdAndClosingTime) {
  // A default message has an empty id, which is the refused case.
  absl::Status s = ValidaIdDoFechamento(::pedido::Pedido());
  EXPECT_EQ(s.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(s.message(),
            R"({"code":"SEM_ID","message":"Id do pedido não foi passado para o fechamento"})");

  ::pedido::Pedido doc;
  doc.mutable_datahorafechamento()->set_seconds(1700000000);
  ::pedido::Pedido sinc = doc;
  // Both copies start with the same stored time, so the sync flag alone explains the two results.
  MarcaFechado(&sinc, kInstante, true);
  EXPECT_EQ(sinc.situacao(), "FECHADO");
  EXPECT_EQ(sinc.datahorafechamento().seconds(), 1700000000);
  MarcaFechado(&doc, kInstante, false);
  EXPECT_EQ(doc.datahorafechamento().seconds(), 1750000000);
}

TEST(AplicaCustoNosItens, CatalogueCostOrder) {
  std::map<std::string, ::produto::Produto> produtos;
  // "manual" and "medio" carry the same two costs and differ only in the manual flag, which
  // isolates the choice between 12.5 and 11.
  produtos["manual"].set_customanual(true);
  produtos["manual"].set_precocusto(12.5);
  produtos["manual"].set_customedio(11);
  produtos["medio"].set_precocusto(12.5);
  produtos["medio"].set_customedio(11);
  // Indexing the map inserts a default product, so this one is found but has no cost to give.
  produtos["zero"];

  ::pedido::Pedido doc;
  auto linha = [&](std::string id, std::string nome, double custo) {
    auto* l = doc.add_produtos();
    l->set_produtoid(id);
    l->set_nome(nome);
    l->set_custounitario(custo);
    l->set_valorunitario(20);
  };
  linha("manual", "A", 0);
  linha("medio", "B", 0);
  linha("zero", "C", 0);
  linha("medio", "D", 3);    // already costed
  linha("ausente", "E", 0);  // not returned
  const std::vector<std::string> semCusto = AplicaCustoNosItens(&doc, produtos);
  EXPECT_DOUBLE_EQ(doc.produtos(0).custounitario(), 12.5);
  // Selling price 20 less cost 12.5 gives 7.5, which shows that the profit was recomputed along
  // with the cost.
  EXPECT_DOUBLE_EQ(doc.produtos(0).lucroliquidounitario(), 7.5);
  EXPECT_DOUBLE_EQ(doc.produtos(1).custounitario(), 11);
  EXPECT_DOUBLE_EQ(doc.produtos(2).custounitario(), 0);
  EXPECT_DOUBLE_EQ(doc.produtos(3).custounitario(), 3);
  EXPECT_DOUBLE_EQ(doc.produtos(4).custounitario(), 0);
  // Line E also ends without a cost, but its product is not in the map, so only C is named.
  EXPECT_EQ(semCusto, std::vector<std::string>{"C"});
}

TEST(Cancelamento, RequestChecks) {
  const dv::Context ctx;
  // The reason here is long enough, so the message can only come from the id check.
  EXPECT_EQ(ValidaPedidoCancelamento(ctx, "", "motivo suficiente aqui").message(),
            "Id do pedido nao passado como parametro.");
  struct Row {
    const char* nome;
    std::string motivo;
    bool ok;
  };
  // The limits are tried on both sides, 14 against 15 and 60 against 61. In the accented row ç and
  // ã take two bytes each in UTF-8, so 13 characters reach the minimum of 15.
  const Row rows[] = {
      {"14 bytes", "12345678901234", false},
      {"15 bytes", "123456789012345", true},
      {"60 bytes", std::string(60, 'x'), true},
      {"61 bytes", std::string(61, 'x'), false},
      {"empty", "", false},
      {"13 characters with accents make 15 bytes", "ação cancelad", true},
  };
  for (const Row& r : rows) {
    absl::Status s = ValidaPedidoCancelamento(ctx, "ped1", r.motivo);
    EXPECT_EQ(s.ok(), r.ok) << r.nome << ": " << s;
    if (!r.ok) {
      EXPECT_EQ(s.code(), absl::StatusCode::kInvalidArgument) << r.nome;
      // Only the field label is looked for, which leaves the rest of the validation wording free
      // to change.
      EXPECT_NE(s.message().find("Motivo Cancelamento"), std::string::npos) << r.nome << ": " << s;
    }
  }

  ::pedido::Pedido doc;
  for (const char* sit : {"PENDENTE", "FECHADO"}) {
    doc.set_situacao(sit);
    EXPECT_TRUE(ValidaSituacaoCancelavel(doc).ok()) << sit;
  }
  doc.set_situacao("USADO EM MESCLAGEM");
  EXPECT_EQ(ValidaSituacaoCancelavel(doc).message(),
            "Só pode cancelar pedidos PENDENTES ou FECHADOS.");

  // The document has neither note id yet; setting just one of the two is then enough to be
  // refused.
  EXPECT_TRUE(RecusaNotaSemIntegracao(doc).ok());
  doc.set_nfceid("n1");
  EXPECT_EQ(RecusaNotaSemIntegracao(doc).code(), absl::StatusCode::kFailedPrecondition);
}

TEST(Cancelamento, MarksAndSyncKeepsTheTerminalsCancel) {
  Cancelamento c{"cliente desistiu da compra", "u1", "Operador", kInstante, false};
  ::pedido::Pedido lido;
  lido.set_cancelamentousuarioid("u9");
  lido.set_cancelamentousuarionome("Caixa 9");
  lido.mutable_cancelamentodatahora()->set_seconds(1700000000);

  ::pedido::Pedido doc;
  // `lido` holds a complete cancel, yet without the sync flag it is ignored and the request's user
  // and time win.
  MarcaCancelado(&doc, c, lido);
  EXPECT_EQ(doc.situacao(), "CANCELADO");
  EXPECT_EQ(doc.cancelamentomotivo(), "cliente desistiu da compra");
  EXPECT_EQ(doc.cancelamentousuarioid(), "u1");
  EXPECT_EQ(doc.cancelamentodatahora().seconds(), 1750000000);

  c.sincronizacao = true;
  ::pedido::Pedido sinc;
  MarcaCancelado(&sinc, c, lido);
  // The reason still comes from the request under sync; only user and time are taken from `lido`.
  EXPECT_EQ(sinc.cancelamentomotivo(), "cliente desistiu da compra");
  EXPECT_EQ(sinc.cancelamentousuarioid(), "u9");
  EXPECT_EQ(sinc.cancelamentousuarionome(), "Caixa 9");
  EXPECT_EQ(sinc.cancelamentodatahora().seconds(), 1700000000);
}

TEST(Descancela, BackToPendingWithPaymentsCancelled) {
  ::pedido::Pedido doc;
  doc.set_id("ped1");
  doc.set_situacao("CANCELADO");
  doc.set_cancelamentomotivo("motivo qualquer longo");
  doc.set_cancelamentousuarioid("u1");
  doc.set_valortotalpago(100);
  // The payment starts as effective, so its later "CANCELADO" must come from the reactivation.
  doc.add_pagamentos()->set_situacao("EFETIVADO");
  ASSERT_TRUE(DescancelaEmMemoria(&doc, kInstante));
  EXPECT_EQ(doc.situacao(), "PENDENTE");
  EXPECT_TRUE(doc.cancelamentomotivo().empty());
  EXPECT_TRUE(doc.cancelamentousuarioid().empty());
  EXPECT_EQ(doc.cancelamentodatahora().seconds(), 1750000000);
  EXPECT_EQ(doc.pagamentos(0).situacao(), "CANCELADO");
  EXPECT_DOUBLE_EQ(doc.valortotalpago(), 0);

  ::pedido::Pedido fechado;
  fechado.set_id("ped2");
  fechado.set_situacao("FECHADO");
  // This document has an id, so the state is the only ground for refusal.
  EXPECT_FALSE(DescancelaEmMemoria(&fechado, kInstante));
  EXPECT_EQ(fechado.situacao(), "FECHADO");
}

}  // namespace
}  // namespace dv::pedido
