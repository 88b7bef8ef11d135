// Online checkout transactions applied to their sales documents, delivered as
// the transaction events are, over the sales service on a SQLite file.
#include "apps/vendas/pedido/nuvem/transacao_online.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/service_local.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/fila.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"

namespace dv::pedido {
namespace {

using nlohmann::json;

// Answers for whatever ids are asked: "link" is a credit card method with instalments 1 to 3, and
// any other id is a PIX method. The transactions below use only "pix" and "link".
struct FormasOnline : PaymentMethodClient {
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> List(
      const Context&, const ::PaymentMethod::ListPaymentMethodRequest& req) override {
    ::PaymentMethod::ListPaymentMethodResponse out;
    for (const auto& id : req.ids()) {
      auto* f = out.add_payment_method_list();
      f->set_id(id);
      f->set_nome(id == "link" ? "LINK DE PAGAMENTO" : "PIX ONLINE");
      f->set_tipo_pagamento(id == "link" ? "CARTAO CREDITO" : "PIX");
      // The card takes up to three instalments.
      if (id == "link")
        for (int n = 1; n <= 3; ++n) f->add_parcelas()->set_numero_parcela(n);
    }
    return out;
  }
};

// The cloud's receivables and payables as a sale's cancel sees them here:
// nothing to withdraw.
struct ContasSemTitulos : contas::ContasReceberServiceClient, contas::ContasPagarServiceClient {
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context&, const ::contas::CreateContasRequest&) override {
    return ::contas::CreateContasResponse();
  }
  absl::StatusOr<::contas::UpdateContasResponse> Update(
      const Context&, const ::contas::UpdateContasRequest&) override {
    return ::contas::UpdateContasResponse();
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(const Context&,
                                                      const ::contas::CancelarRequest&) override {
    return ::contas::CancelarResponse();
  }
  absl::StatusOr<::contas::ListContasResponse> List(const Context&,
                                                    const ::contas::ListContasRequest&) override {
    return ::contas::ListContasResponse();
  }
  absl::StatusOr<::contas::GeraBoletoResponse> GeraBoleto(
      const Context&, const ::contas::GeraBoletoRequest&) override {
    return ::contas::GeraBoletoResponse();
  }
};

// Runs the sales service over a temporary SQLite database. Tests put documents directly into the
// store, deliver transactions through Evento and read the result back from the store, so what they
// check is what was saved.
class TransacaoOnlinePedido : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(banco_.db(), nullptr);
    // Documents, queue and cash movements share the one temporary database.
    store_ = dao::sqlitejson::NewSQLDataBase(banco_.db(), kColecaoPedido,
                                             ::pedido::Pedido::default_instance());
    fila_ = std::make_shared<testing::FilaDoTeste>(banco_.db());
    ASSERT_TRUE(fila_->queue.Initialize(testing::Ctx()).ok());
    movimentos_ = dao::sqlitejson::NewSQLDataBase(
        banco_.db(), "movimentos", ::movimentocaixa::MovimentoCaixa::default_instance());
    // Must be filled before the service is assembled below, since OperacaoDeTransacaoOnline takes
    // rec_ by value and would otherwise carry an empty function.
    rec_.lancaMovimento = [this](const Context& ctx, const ::movimentocaixa::MovimentoCaixa& m) {
      ::movimentocaixa::MovimentoCaixa copia = m;
      // The id is made from the movement's source and operation, so posting the same movement
      // twice asks for the same id instead of a fresh one.
      copia.set_id(m.source_id() + m.operacao());
      return movimentos_->Create(ctx, copia);
    };
    Dependencias d;
    d.paymentMethodClient = std::make_shared<FormasOnline>();
    // One object implements both client interfaces, so it serves receivables and payables alike.
    auto contas = std::make_shared<ContasSemTitulos>();
    d.contasReceberClient = contas;
    d.contasPagarClient = contas;
    d.tokenInterno = testing::Token();
    d.partes.push_back(ParteDeRecebimento(rec_));
    auto ops = std::make_shared<OperacoesDeEventos>();
    // The operation under test is plugged in as the service's event operation, so Evento also
    // covers the JSON decoding and the dropping of the card number.
    ops->atualizaDadosTransacaoOnline = OperacaoDeTransacaoOnline(rec_);
    d.eventos = ops;
    auto s = NewServiceLocal(store_, fila_, std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    s_ = *s;
  }
  // Lets go of the service while the database, the queue and rec_, which it was built on, still
  // exist.
  void TearDown() override { s_.reset(); }

  ::pedido::Pedido Cria(const std::string& id, double total, bool contrato = false) {
    ::pedido::Pedido p;
    // Written straight to the store, so the document starts in exactly this state without passing
    // through the service.
    p.set_id(id);
    p.set_local_id("P-" + id);
    p.set_numero(7);
    p.set_situacao("PENDENTE");
    p.set_tipo("ped");
    p.set_valortotalproduto(total);
    p.set_valortotal(total);
    p.mutable_pessoa()->set_nome("CLIENTE BALCAO");
    p.mutable_pessoa()->set_email("antigo@loja.com");
    // Only the link to the next document is set; a test that needs that document must create it
    // under the id with "-prox".
    if (contrato) p.mutable_contract()->set_recurrence_created_id(id + "-prox");
    EXPECT_TRUE(store_->Create(testing::Ctx(), p).ok());
    return p;
  }
  ::pedido::Pedido Le(const std::string& id) {
    ::pedido::Pedido p;
    auto r = store_->Get(testing::Ctx(), id);
    // A missing document comes back as an empty Pedido, so the expectations fail on its values
    // instead of the test crashing.
    if (r.ok() && *r) p.CopyFrom(**r);
    return p;
  }
  // Delivers the transaction as its event does.
  absl::Status Evento(const json& t) {
    eventbus::Message m;
    m.EventName = "EVENT_TRANSACTION_SYNC";
    m.Data = t.dump();
    return OnTransactionEvent(*s_, testing::Ctx(), m);
  }

  // Declared first, so it is destroyed last, after the stores, the queue and the service that use
  // its database.
  dao::testing::BancoTemporario banco_{"transacao_online"};
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> movimentos_;
  std::shared_ptr<testing::FilaDoTeste> fila_;
  RecebimentoDoCaixa rec_;
  std::shared_ptr<Service> s_;
};

// The transaction as event JSON, a PIX payment unless the test overrides it. The "gw-" prefix
// keeps transactionId different from id, so a mix-up of the two fields would show.
json Transacao(const std::string& id, const std::string& pedido, const std::string& status,
               double valor = 100) {
  return {{"id", id},
          {"status", status},
          {"paymentType", "TRANSACTION_TYPE_PIX"},
          {"paymentMethodId", "pix"},
          {"paymentMethodName", "PIX ONLINE"},
          {"transactionId", "gw-" + id},
          {"originId", pedido},
          {"value", valor},
          {"userId", "u1"},
          {"userName", "Ana"}};
}

TEST_F(TransacaoOnlinePedido, AnAuthorisationAddsOnePaymentAndACancelTakesItBack) {
  Cria("v1", 100);
  const json t = Transacao("t1", "v1", "TRANSACTION_STATUS_AUTHORIZED");
  ASSERT_TRUE(Evento(t).ok());
  // The second delivery finds payment t1 already on the document and returns success without
  // posting, which is why one payment is expected below.
  ASSERT_TRUE(Evento(t).ok()) << "the same event again";
  auto doc = Le("v1");
  ASSERT_EQ(doc.pagamentos_size(), 1);
  const auto& p = doc.pagamentos(0);
  EXPECT_EQ(p.transactionid(), "t1");
  EXPECT_EQ(p.pagamentoonlineid(), "t1");
  EXPECT_EQ(p.transactionnumber(), "gw-t1");
  EXPECT_EQ(p.tipopagamento(), "PIX");
  EXPECT_EQ(p.formapagamentoid(), "pix");
  EXPECT_EQ(p.valorpago(), 100);
  EXPECT_EQ(p.origin(), ::pedido::Pagamento::PAYMENT_ORIGIN_ONLINE);
  // The payment of 100 covers the whole total of 100, so the sale closes.
  EXPECT_EQ(doc.situacao(), "FECHADO");

  json cancelada = t;
  cancelada["status"] = 4;  // by number, as the mapping also reads it
  // At 37 characters the reason is within 15 to 60, so it must reach the payment unchanged.
  cancelada["cancelDetails"] = {{"reason", "estorno pedido pelo titular do cartao"}};
  ASSERT_TRUE(Evento(cancelada).ok());
  doc = Le("v1");
  // The cancelled payment stays on the document, marked as cancelled, and the sale opens again.
  ASSERT_EQ(doc.pagamentos_size(), 1);
  EXPECT_EQ(doc.pagamentos(0).situacao(), "CANCELADO");
  EXPECT_EQ(doc.pagamentos(0).motivocancelamento(), "estorno pedido pelo titular do cartao");
  EXPECT_EQ(doc.situacao(), "PENDENTE");
}

// Calls the function directly, without a document. The cases cover both limits: exactly 15
// characters are kept, 80 are cut to 60, and 61 characters ending in "çã" lose only the last one,
// which shows that the cut never falls inside a two-byte letter.
TEST_F(TransacaoOnlinePedido, CancelReasonByLength) {
  struct Caso {
    std::string dado, motivo;
  };
  const std::string oitenta(80, 'x');
  const std::vector<Caso> casos = {
      {"fora", "Cancelamento da transação online"},
      {"  fora  ", "Cancelamento da transação online"},
      {"quinze letras!!", "quinze letras!!"},
      {"ação de quinze", "Cancelamento da transação online"},  // 14 characters, 16 bytes
      {oitenta, oitenta.substr(0, 60)},
      {std::string(59, 'a') + "çã", std::string(59, 'a') + "ç"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.dado);
    ::checkout::Transaction t;
    t.mutable_cancel_details()->set_reason(c.dado);
    EXPECT_EQ(MotivoCancelamentoOnline(t), c.motivo);
  }
}

// The same card transaction goes through a gateway that keeps tokens and one that does not. The
// payment is accepted in both cases; only the stored card differs.
TEST_F(TransacaoOnlinePedido, ACardIsKeptOnlyWhereItsGatewayKeepsTokens) {
  struct Caso {
    std::string gateway;
    bool guarda;
  };
  for (const Caso& c : {Caso{"GATEWAY_PAGARME", true}, Caso{"GATEWAY_STRIPE", false}}) {
    SCOPED_TRACE(c.gateway);
    const std::string id = "c-" + c.gateway;
    Cria(id, 50, true);
    // The document that the contract of the first one points to. It must exist, since the card is
    // expected on both.
    Cria(id + "-prox", 50, true);
    json t = Transacao("t-" + c.gateway, id, "TRANSACTION_STATUS_AUTHORIZED", 50);
    t["paymentType"] = "TRANSACTION_TYPE_CARD";
    t["paymentMethodId"] = "link";
    t["paymentGateway"] = c.gateway;
    // Three is the highest number of instalments that FormasOnline offers for "link".
    t["installments"] = 3;
    // The full number and the code are sent on purpose, so the search at the end of the loop can
    // prove that the number was not stored.
    t["cardDetails"] = {{"number", "4111111111111111"}, {"cvc", "123"},
                        {"last4Digits", "1111"},        {"brand", "VISA"},
                        {"token", "tok_abc"},           {"saveForBilling", true}};
    ASSERT_TRUE(Evento(t).ok());
    for (const std::string& doc_id : {id, id + "-prox"}) {
      const auto doc = Le(doc_id);
      // For the gateway without tokens neither document may have the message at all, not even an
      // empty one.
      EXPECT_EQ(doc.billing().has_auto_charge(), c.guarda) << doc_id;
      if (!c.guarda) continue;
      const auto& a = doc.billing().auto_charge();
      EXPECT_TRUE(a.enabled());
      EXPECT_EQ(a.gateway(), "GATEWAY_PAGARME");
      EXPECT_EQ(a.card_token(), "tok_abc");
      EXPECT_EQ(a.card_last4(), "1111");
      EXPECT_EQ(a.card_brand(), "VISA");
      EXPECT_EQ(a.payment_method_id(), "link");
      EXPECT_EQ(a.installments(), 3);
      // Searches the whole document as JSON, so the number is found in whichever field it might
      // have landed.
      EXPECT_EQ(testing::Json(doc).find("4111111111111111"), std::string::npos);
    }
  }
}

TEST_F(TransacaoOnlinePedido, ContactAndDocumentsThatAreNotThere) {
  Cria("v2", 80);
  // A pending status falls to the default branch, so the contact is the only thing that may
  // change.
  json t = Transacao("t2", "v2", "TRANSACTION_STATUS_PENDING", 80);
  t["contact"] = {{"name", "MARIA SOUZA"}, {"email", ""}, {"phone", "85999990000"}};
  ASSERT_TRUE(Evento(t).ok());
  const auto doc = Le("v2");
  EXPECT_EQ(doc.pessoa().nome(), "MARIA SOUZA");
  EXPECT_EQ(doc.pessoa().telefone(), "85999990000");
  EXPECT_EQ(doc.pessoa().email(), "antigo@loja.com") << "an empty value changes nothing";
  EXPECT_EQ(doc.pagamentos_size(), 0) << "a pending transaction pays nothing";

  ::checkout::Transaction sem_pedido;
  // An unknown document is answered with success, since the event has nothing to act on.
  sem_pedido.set_origin_id("nao-existe");
  sem_pedido.set_status(::checkout::TRANSACTION_STATUS_AUTHORIZED);
  EXPECT_TRUE(AtualizaDadosTransacaoOnline(*s_, rec_, testing::Ctx(), sem_pedido).ok());
  // An empty origin id is different: the service refuses the read itself, and its error and
  // message must come back unchanged.
  sem_pedido.clear_origin_id();
  auto st = AtualizaDadosTransacaoOnline(*s_, rec_, testing::Ctx(), sem_pedido);
  EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(st.message(), "Informe o id do registro para consultar");
}

}  // namespace
}  // namespace dv::pedido
