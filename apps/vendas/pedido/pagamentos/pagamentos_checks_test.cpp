/*
 * Builds payment methods and payments in memory, runs one check at a time and compares the status
 * code and, for most refusals, the exact message shown to the user. Two small builders supply the
 * data, and IndexaFormasPorId turns a list of methods into the lookup by id that several checks
 * take. Customer credit comes from a lambda, so a test can fix the amount, count the reads or
 * return an error. In the tables of cases an empty expected message means that the check must
 * pass.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_checks.h"

#include <gtest/gtest.h>

#include "str/ids.h"

namespace dv::pedido {
namespace {

::PaymentMethod::PaymentMethod Forma(std::string id, std::string tabela = "",
                                     std::string tipo = "CARTAO", bool contasReceber = false) {
  ::PaymentMethod::PaymentMethod f;
  f.set_id(id);
  // The name derives from the id, so the method "m" appears as "Forma m" in the expected messages.
  f.set_nome("Forma " + id);
  // An empty table ties the method to none: the price-table check accepts it even on an "atacado"
  // sale.
  f.set_tabela_preco(tabela);
  f.set_tipo_pagamento(tipo);
  // The kind alone does not put a payment on the customer's account. In CustomerCredit the CHEQUE
  // method leaves this flag false and passes with no customer.
  f.set_lancar_contas_receber(contasReceber);
  return f;
}

::pedido::Pagamento PgDaForma(std::string forma, double valor, std::string situacao = "") {
  ::pedido::Pagamento p;
  p.set_formapagamentoid(forma);
  // The payment carries its own copy of the name, which is what a message can show when the method
  // itself is not found.
  p.set_formapagamentonome("Forma " + forma);
  p.set_valorpago(valor);
  p.set_situacao(situacao);
  return p;
}

TEST(ValidaFormasEncontradas, UnknownMethodIsRefusedNotDropped) {
  FormasPorId formas = IndexaFormasPorId({Forma("a")});
  Pagamentos pg;
  *pg.Add() = PgDaForma("a", 10);
  EXPECT_TRUE(ValidaFormasEncontradas(pg, formas).ok());
  *pg.Add() = PgDaForma("x", 10);
  // The known method "a" comes first and does not hide the unknown "x" after it.
  absl::Status s = ValidaFormasEncontradas(pg, formas);
  EXPECT_EQ(s.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(s.message(), "Forma de pagamento Forma x não encontrada");

  // Without a name on the payment, the message falls back to the method id.
  Pagamentos semNome;
  semNome.Add()->set_formapagamentoid("zz");
  EXPECT_EQ(ValidaFormasEncontradas(semNome, formas).message(),
            "Forma de pagamento zz não encontrada");
}

TEST(RecusaCartaCredito, ByPaymentKindOrMethodKind) {
  FormasPorId formas = IndexaFormasPorId({Forma("a"), Forma("carta", "", "CARTA CREDITO")});
  Pagamentos ok;
  *ok.Add() = PgDaForma("a", 10);
  EXPECT_TRUE(RecusaCartaCredito(ok, formas).ok());

  Pagamentos peloMetodo;
  *peloMetodo.Add() = PgDaForma("carta", 10);
  Pagamentos peloTipo;
  *peloTipo.Add() = PgDaForma("a", 10);
  // Method "a" is of kind CARTAO, so here only the payment's own kind can cause the refusal.
  peloTipo[0].set_tipopagamento("CARTA CREDITO");
  for (const Pagamentos* pg : {&peloMetodo, &peloTipo}) {
    absl::Status s = RecusaCartaCredito(*pg, formas);
    EXPECT_EQ(s.code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(s.message(), "carta de crédito não está disponível neste caixa");
  }
}

TEST(RecusaPagamentoOnlineDeFora, OnlyInternalCallsRecordOnlinePayments) {
  Pagamentos pg;
  *pg.Add() = PgDaForma("a", 10);
  // One online payment is enough to refuse the whole list when the call comes from outside,
  // although the first payment is an ordinary one.
  pg.Add()->set_origin(::pedido::Pagamento::PAYMENT_ORIGIN_ONLINE);
  EXPECT_TRUE(RecusaPagamentoOnlineDeFora(true, pg).ok());
  absl::Status s = RecusaPagamentoOnlineDeFora(false, pg);
  EXPECT_EQ(s.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(s.message(), "Pagamento online só é registrado pela confirmação do pagamento");
}

TEST(ValidaTabelaDasFormas, PriceTables) {
  struct Row {
    const char* nome;
    std::string tabelaVenda;
    std::vector<std::string> situacoesDosPagamentos;
    std::vector<::PaymentMethod::PaymentMethod> formas;
    std::string quer;  // "" passes
  };
  // A record id instead of a table code marks a price table of the sale's own, for which no method
  // is refused.
  const std::string propria = str::Uuid();
  const Row rows[] = {
      {"a prazo sale, wholesale method, no payment yet",
       "aprazo",
       {},
       {Forma("m", "atacado")},
       "A forma Forma m cobra pela tabela atacado e a venda está na tabela a prazo. Aplique a "
       "tabela atacado na venda antes de receber."},
      {"sale already paid on its table",
       "",
       {"EFETIVADO"},
       {Forma("v"), Forma("m", "aprazo")},
       "A forma Forma m cobra pela tabela a prazo e a venda já tem pagamento na tabela à vista. "
       "Numa mesma venda só entram formas da mesma tabela de preço."},
      {"cancelled and failed payments are not payments",
       "",
       {"CANCELADO", "FALHA"},
       {Forma("m", "aprazo")},
       "A forma Forma m cobra pela tabela a prazo e a venda está na tabela à vista. Aplique a "
       "tabela a prazo na venda antes de receber."},
      {"no table on the sale, avista method", "", {}, {Forma("m", "avista")}, ""},
      {"method without table", "atacado", {}, {Forma("m")}, ""},
      {"sale's own price table accepts anything",
       propria,
       {"EFETIVADO"},
       {Forma("m", "atacado")},
       ""},
  };
  for (const Row& r : rows) {
    ::pedido::Pedido doc;
    // An empty table counts as "à vista": that is the label the messages show, and an "avista"
    // method passes on such a sale.
    doc.set_tabelapreco(r.tabelaVenda);
    // Only the status of these payments matters here, since the methods to check are passed in
    // separately. A live payment selects the "já tem pagamento" message; CANCELADO and FALHA leave
    // the advice to apply the other table.
    for (const auto& s : r.situacoesDosPagamentos) *doc.add_pagamentos() = PgDaForma("v", 10, s);
    absl::Status s = ValidaTabelaDasFormas(doc, r.formas);
    if (r.quer.empty()) {
      EXPECT_TRUE(s.ok()) << r.nome << ": " << s;
    } else {
      EXPECT_EQ(s.code(), absl::StatusCode::kFailedPrecondition) << r.nome;
      EXPECT_EQ(s.message(), r.quer) << r.nome;
    }
  }
}

TEST(ValidaTabelaDasFormas, IdsOfLivePaymentsThenNewOnes) {
  ::pedido::Pedido doc;
  *doc.add_pagamentos() = PgDaForma("a", 1, "EFETIVADO");
  *doc.add_pagamentos() = PgDaForma("b", 1, "CANCELADO");
  *doc.add_pagamentos() = PgDaForma("c", 1, "LANCADO");
  Pagamentos novos;
  *novos.Add() = PgDaForma("d", 1);
  // The cancelled "b" is left out and the new "d" comes last. The order matters because the table
  // check reports the first method that does not fit.
  EXPECT_EQ(IdsParaTabela(doc, novos), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(IdsDasFormas(novos), (std::vector<std::string>{"d"}));
}

TEST(ValidaCrediario, CustomerCredit) {
  FormasPorId formas = IndexaFormasPorId({
      Forma("cred", "", "CREDIARIO", true),
      Forma("cheque", "", "CHEQUE", false),  // not on the customer's account
      Forma("livre", "", "BOLETO", true),
  });
  // The builder has no parameter for the waiver, so it is set on the indexed copy that the check
  // will read.
  formas["livre"].set_nao_verifica_limite_credito(true);

  struct Row {
    const char* nome;
    std::vector<::pedido::Pagamento> pagamentos;
    bool comCliente;
    bool sincronizacao;
    bool empresaNaoVerifica;
    std::string quer;
    // No row overrides this, so each refusal in the table is expected to be InvalidArgument.
    absl::StatusCode codigo = absl::StatusCode::kInvalidArgument;
  };
  // The lambda below answers a credit of 250. One payment of 300 is refused, while two of 200 pass
  // although they add up to 400, because each is compared with the full 250. Waiving the limit
  // removes the comparison but not the need for a customer.
  const Row rows[] = {
      {"300 against 250",
       {PgDaForma("cred", 300)},
       true,
       false,
       false,
       "O crédito disponível do cliente(R$ 250,00) é menor que o valor (R$ 300,00)a ser "
       "utilizado na forma de pagamento 'Forma cred'"},
      {"each payment against the whole credit",
       {PgDaForma("cred", 200), PgDaForma("cred", 200)},
       true,
       false,
       false,
       ""},
      {"no customer",
       {PgDaForma("cred", 10)},
       false,
       false,
       false,
       "Para usar a forma de pagamento 'Forma cred', informe o cliente da venda."},
      {"no customer even when the limit is waived",
       {PgDaForma("livre", 10)},
       false,
       false,
       false,
       "Para usar a forma de pagamento 'Forma livre', informe o cliente da venda."},
      {"sync upload skips the check", {PgDaForma("cred", 300)}, false, true, false, ""},
      {"cheque not on the account", {PgDaForma("cheque", 900)}, false, false, false, ""},
      {"method waives the limit", {PgDaForma("livre", 900)}, true, false, false, ""},
      {"company waives the limit", {PgDaForma("cred", 900)}, true, false, true, ""},
  };
  for (const Row& r : rows) {
    ::pedido::Pedido doc;
    if (r.comCliente) doc.mutable_pessoa()->set_id("cli1");
    Pagamentos pg;
    for (const auto& p : r.pagamentos) *pg.Add() = p;
    int leituras = 0;
    absl::Status s = ValidaCrediario(r.empresaNaoVerifica, doc, pg, formas, r.sincronizacao,
                                     [&]() -> absl::StatusOr<double> {
                                       ++leituras;
                                       return 250.0;
                                     });
    // Zero reads are accepted too, as rows that are waived or have no customer need no credit. The
    // row with two payments is the one that would show a second read.
    EXPECT_LE(leituras, 1) << r.nome;
    if (r.quer.empty()) {
      EXPECT_TRUE(s.ok()) << r.nome << ": " << s;
    } else {
      EXPECT_EQ(s.code(), r.codigo) << r.nome;
      EXPECT_EQ(s.message(), r.quer) << r.nome;
    }
  }
}

TEST(ValidaCrediario, OnlinePaymentsAndCustomerReadErrors) {
  FormasPorId formas = IndexaFormasPorId({Forma("cred", "", "CREDIARIO", true)});
  ::pedido::Pedido doc;
  Pagamentos online;
  *online.Add() = PgDaForma("cred", 999);
  online[0].set_origin(::pedido::Pagamento::PAYMENT_ORIGIN_ONLINE);
  // The document has no customer yet and the reader is empty; calling an empty std::function
  // throws. The check passes only if online payments are skipped before both are needed.
  EXPECT_TRUE(ValidaCrediario(false, doc, online, formas, false, nullptr).ok());

  // From here on the sale has a customer, so the calls below get as far as reading the credit.
  doc.mutable_pessoa()->set_id("cli1");
  Pagamentos pg;
  *pg.Add() = PgDaForma("cred", 10);
  absl::Status s = ValidaCrediario(false, doc, pg, formas, false,
                                   [] { return CreditoDoCliente(::person::GetResponse()); });
  EXPECT_EQ(s.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(s.message(), "Cliente não encontrado");

  // A failed read must come back with its own code, not turned into a missing customer or zero
  // credit.
  s = ValidaCrediario(false, doc, pg, formas, false,
                      [] { return CreditoDoCliente(absl::UnavailableError("fora")); });
  EXPECT_EQ(s.code(), absl::StatusCode::kUnavailable);

  ::person::GetResponse semBloco;
  // A person with an id but no customer block is found and has zero credit, unlike the empty
  // answer above.
  semBloco.mutable_person()->set_id("cli1");
  EXPECT_EQ(*CreditoDoCliente(semBloco), 0);
  // 12.5 is exact in binary, so widening the float to double keeps the equality below exact.
  semBloco.mutable_person()->mutable_cliente()->set_credito_disponivel(12.5f);
  EXPECT_EQ(*CreditoDoCliente(semBloco), 12.5);
}

}  // namespace
}  // namespace dv::pedido
