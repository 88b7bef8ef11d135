#include "apps/vendas/pedido/pagamentos_servico.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "apps/app/config/config.h"
#include "apps/sync/device/queue.h"
#include "apps/vendas/pedido/service_local.h"
#include "apps/vendas/pedido/testing/fila.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

namespace fs = std::filesystem;

Context Ctx() { return Context().WithValue(std::string("org"), std::string("1")); }

// The sync manager's hand-off over the real queue tables.
using Fila = testing::FilaDoTeste;

struct Formas : PaymentMethodClient {
  // The ids each list call asked for, in order.
  std::vector<std::vector<std::string>> chamadas;
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> List(
      const Context&, const ::PaymentMethod::ListPaymentMethodRequest& req) override {
    chamadas.emplace_back(req.ids().begin(), req.ids().end());
    ::PaymentMethod::ListPaymentMethodResponse out;
    for (const auto& id : req.ids()) {
      if (id != "din" && id != "pix") continue;
      auto* f = out.add_payment_method_list();
      f->set_id(id);
      f->set_nome(id == "din" ? "DINHEIRO" : "PIX");
      f->set_tipo_pagamento(id == "din" ? "DINHEIRO" : "PIX");
    }
    return out;
  }
};

::pedido::Pagamento Pagamento(const std::string& forma, double valor,
                              const std::string& situacao = "") {
  ::pedido::Pagamento p;
  p.set_formapagamentoid(forma);
  p.set_tipopagamento(forma == "din" ? "DINHEIRO" : "PIX");
  p.set_valorpago(valor);
  p.set_situacao(situacao);
  return p;
}

// The local service over a SQLite file: its store queues closed documents,
// the register's movements go to a collection of the same file, so both
// join the transaction of the sale's write.
class Recebimento : public ::testing::Test {
 protected:
  void SetUp() override {
    config::SetAppConfig(config::ConfigModel());
    dir_ = fs::temp_directory_path() / ("dv_recebimento_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = *db::Sqlite::Open((dir_ / "dorvesta.db").string());
    store_ =
        dao::sqlitejson::NewSQLDataBase(db_, kColecaoPedido, ::pedido::Pedido::default_instance());
    fila_ = std::make_shared<Fila>(db_);
    ASSERT_TRUE(fila_->queue.Initialize(Ctx()).ok());
    movimentos_ = dao::sqlitejson::NewSQLDataBase(
        db_, "movimentos", ::movimentocaixa::MovimentoCaixa::default_instance());
    rec_.lancaMovimento = [this](const Context& ctx,
                                 const ::movimentocaixa::MovimentoCaixa& m) -> absl::Status {
      if (aceitaMovimentos_ == 0) return absl::InternalError("caixa indisponível");
      if (aceitaMovimentos_ > 0) --aceitaMovimentos_;
      ::movimentocaixa::MovimentoCaixa copia = m;
      copia.set_id(m.source_id() + m.operacao());
      return movimentos_->Create(ctx, copia);
    };
    Monta();
  }
  void TearDown() override {
    s_.reset();
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }

  // The local service over the fixture's store with the receiving of a sale
  // (its movements into the fixture's register) and the payment methods.
  void Monta(Dependencias d = {}) {
    formas_ = std::make_shared<Formas>();
    d.paymentMethodClient = formas_;
    d.partes.push_back(ParteDeRecebimento(rec_));
    auto s = NewServiceLocal(store_, fila_, std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    s_ = *s;
  }

  ::pedido::Pedido Cria(double total, std::vector<::pedido::Pagamento> pagamentos = {}) {
    ::pedido::Pedido p;
    p.set_id("v" + std::to_string(++n_));
    p.set_local_id("P-" + p.id());
    p.set_numero(n_);
    p.set_situacao("PENDENTE");
    p.set_tipo("ped");
    p.set_valortotalproduto(total);
    p.set_valortotal(total);
    for (auto& pg : pagamentos) {
      pg.set_id(p.id() + "-pg" + std::to_string(p.pagamentos_size()));
      // As the store keeps a sale: its paid sum counts the effective payments.
      if (pg.situacao() == "EFETIVADO") p.set_valortotalpago(p.valortotalpago() + pg.valorpago());
      *p.add_pagamentos() = pg;
    }
    EXPECT_TRUE(s_->PedidoServer->dao().Create(Ctx(), p).ok());
    return p;
  }
  ::pedido::Pedido Le(const std::string& id) {
    ::pedido::Pedido p;
    auto r = s_->PedidoServer->dao().Get(Ctx(), id);
    if (r.ok() && *r) p.CopyFrom(**r);
    return p;
  }
  int64_t Movimentos() { return movimentos_->Count(Ctx(), ::Filter()).value_or(-1); }
  size_t Linhas() {
    return fila_->queue.All(Ctx()).value_or(std::vector<sync::SyncQueueItem>()).size();
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<Fila> fila_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> movimentos_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<Service> s_;
  std::shared_ptr<Formas> formas_;
  RecebimentoDoCaixa rec_;
  int aceitaMovimentos_ = -1;  // how many more the register takes; -1: all
  int n_ = 0;
};

TEST_F(Recebimento, PaymentsCloseAndPostInOneCommit) {
  const auto doc = Cria(100);
  ::pedido::AddPaymentRequest req;
  req.set_parentid(doc.id());
  *req.add_payments() = Pagamento("din", 30);
  *req.add_payments() = Pagamento("din", 80);
  auto r = AddPayment(*s_, rec_, Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  const auto lido = Le(doc.id());
  EXPECT_EQ(lido.situacao(), "FECHADO");
  ASSERT_EQ(lido.pagamentos_size(), 2);
  // Cash fills the rest in order: 30, then 70 of the 80.
  EXPECT_EQ(lido.pagamentos(0).valorliquido(), 30);
  EXPECT_EQ(lido.pagamentos(1).valorliquido(), 70);
  EXPECT_EQ(Movimentos(), 2);
  EXPECT_EQ(Linhas(), 1u);
}

// One request reads the payment methods once: the stored payments' (price
// table, commission waiver) and the new ones' together.
TEST_F(Recebimento, APaymentRequestReadsThePaymentMethodsOnce) {
  const auto doc = Cria(100, {Pagamento("pix", 40, "EFETIVADO")});
  ::pedido::AddPaymentRequest req;
  req.set_parentid(doc.id());
  *req.add_payments() = Pagamento("din", 60);
  formas_->chamadas.clear();
  auto r = AddPayment(*s_, rec_, Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->pedido().situacao(), "FECHADO");
  ASSERT_EQ(formas_->chamadas.size(), 1u);
  EXPECT_EQ(formas_->chamadas[0], (std::vector<std::string>{"din", "pix"}));
}

// A payment sent without its kind takes the method's: cash gives change and
// is credited as cash.
TEST_F(Recebimento, APaymentWithoutItsKindTakesTheMethods) {
  const auto doc = Cria(100);
  ::pedido::AddPaymentRequest req;
  req.set_parentid(doc.id());
  auto sem = Pagamento("din", 120);
  sem.clear_tipopagamento();
  *req.add_payments() = sem;
  auto r = AddPayment(*s_, rec_, Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->pedido().pagamentos_size(), 1);
  EXPECT_EQ(r->pedido().pagamentos(0).tipopagamento(), "DINHEIRO");
  EXPECT_EQ(r->pedido().pagamentos(0).formapagamentonome(), "DINHEIRO");
  EXPECT_EQ(r->pedido().pagamentos(0).valorliquido(), 100);
  EXPECT_EQ(r->pedido().situacao(), "FECHADO");
}

// The register receives what the payments kept, never what was handed over:
// change goes back, a payment that settled nothing posts nothing, and a
// state sent by the caller is not the payment's.
TEST_F(Recebimento, TheRegisterReceivesOnlyWhatWasKept) {
  struct Caso {
    const char* what;
    double total;
    std::vector<::pedido::Pagamento> pagamentos;
    std::vector<double> liquidos;
    int64_t movimentos;
  } casos[] = {
      {"5 + 5 in cash on 5.00", 5, {Pagamento("din", 5), Pagamento("din", 5)}, {5, 0}, 1},
      {"10 in cash on a sale of 0", 0, {Pagamento("din", 10)}, {0}, 0},
      {"sent as cancelled", 5, {Pagamento("din", 5, "CANCELADO")}, {5}, 1},
      {"sent as recorded", 5, {Pagamento("pix", 5, "LANCADO")}, {5}, 1},
  };
  int64_t antes = Movimentos();
  for (auto& c : casos) {
    SCOPED_TRACE(c.what);
    const auto doc = Cria(c.total);
    ::pedido::AddPaymentRequest req;
    req.set_parentid(doc.id());
    for (const auto& pg : c.pagamentos) *req.add_payments() = pg;
    auto r = AddPayment(*s_, rec_, Ctx(), req);
    ASSERT_TRUE(r.ok()) << r.status();
    const auto lido = Le(doc.id());
    EXPECT_EQ(lido.situacao(), "FECHADO");
    ASSERT_EQ(lido.pagamentos_size(), static_cast<int>(c.liquidos.size()));
    for (size_t i = 0; i < c.liquidos.size(); ++i) {
      EXPECT_EQ(lido.pagamentos(static_cast<int>(i)).situacao(), "EFETIVADO");
      EXPECT_EQ(lido.pagamentos(static_cast<int>(i)).valorliquido(), c.liquidos[i]);
    }
    EXPECT_EQ(Movimentos(), antes + c.movimentos);
    double postado = 0;
    ::Filter f;
    f.set_limit(1000);
    auto movs = movimentos_->List(Ctx(), f);
    ASSERT_TRUE(movs.ok()) << movs.status();
    for (const auto& m : *movs) {
      const auto& mov = static_cast<const ::movimentocaixa::MovimentoCaixa&>(*m);
      if (mov.doc_number() == std::to_string(doc.numero())) postado += mov.valor();
    }
    EXPECT_EQ(postado, c.total);
    antes = Movimentos();
  }
}

// The kind is the registered method's: a Pix method sent as cash is refused
// before anything changes; one sent without a kind takes the method's.
TEST_F(Recebimento, APaymentOfAnotherKindThanItsMethodIsRefused) {
  const auto doc = Cria(10);
  ::pedido::AddPaymentRequest req;
  req.set_parentid(doc.id());
  auto pix = Pagamento("pix", 50);
  pix.set_tipopagamento("DINHEIRO");
  *req.add_payments() = pix;
  auto r = AddPayment(*s_, rec_, Ctx(), req);
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(r.status().message(), "O tipo de pagamento DINHEIRO não é o da forma PIX, que é PIX");
  EXPECT_EQ(Le(doc.id()).pagamentos_size(), 0);
  EXPECT_EQ(Movimentos(), 0);
  // The same kind written another way is the method's.
  req.mutable_payments(0)->set_tipopagamento("pix");
  req.mutable_payments(0)->set_valorpago(10);
  auto ok = AddPayment(*s_, rec_, Ctx(), req);
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_EQ(ok->pedido().pagamentos(0).tipopagamento(), "PIX");
}

// A controlled medicine from the catalogue needs its prescription before the
// sale closes: the payment is refused and nothing is posted or queued.
TEST_F(Recebimento, AControlledMedicineWithoutPrescriptionDoesNotClose) {
  struct Catalogo : SemProductClient {
    absl::StatusOr<::produto::ListProdutoResponse> List(
        const Context&, const ::produto::ListProdutoRequest&) override {
      ::produto::ListProdutoResponse out;
      auto* p = out.add_produtolist();
      p->set_id("amox");
      p->set_classe_terapeutica(1);
      p->set_tipo_receituario(5);
      return out;
    }
  };
  Monta({.productClient = std::make_shared<Catalogo>()});
  ::pedido::Pedido p;
  p.set_id("farma");
  p.set_local_id("P-farma");
  p.set_numero(99);
  p.set_situacao("PENDENTE");
  p.set_tipo("ped");
  auto* l = p.add_produtos();
  l->set_id("l1");
  l->set_produtoid("amox");
  l->set_nome("AMOXICILINA");
  l->mutable_batch()->set_batch_number("L1");
  p.set_valortotalproduto(20);
  p.set_valortotal(20);
  ASSERT_TRUE(s_->PedidoServer->dao().Create(Ctx(), p).ok());

  ::pedido::AddPaymentRequest req;
  req.set_parentid("farma");
  *req.add_payments() = Pagamento("din", 20);
  auto r = AddPayment(*s_, rec_, Ctx(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_NE(r.status().message().find("exige a receita"), std::string::npos) << r.status();
  EXPECT_EQ(Le("farma").situacao(), "PENDENTE");
  EXPECT_EQ(Le("farma").pagamentos_size(), 0);
  EXPECT_EQ(Movimentos(), 0);
  EXPECT_EQ(Linhas(), 0u);
}

TEST_F(Recebimento, AFailedPostingLeavesTheSaleAsStored) {
  const auto doc = Cria(100);
  ::pedido::AddPaymentRequest req;
  req.set_parentid(doc.id());
  *req.add_payments() = Pagamento("din", 50);
  *req.add_payments() = Pagamento("din", 50);
  // The first credit is stored, the second refused: the first goes too.
  aceitaMovimentos_ = 1;
  EXPECT_FALSE(AddPayment(*s_, rec_, Ctx(), req).ok());
  const auto lido = Le(doc.id());
  EXPECT_EQ(lido.situacao(), "PENDENTE");
  EXPECT_EQ(lido.pagamentos_size(), 0);
  EXPECT_EQ(lido.valortotalpago(), 0);
  EXPECT_EQ(Movimentos(), 0);
  EXPECT_EQ(Linhas(), 0u);
}

// The validated creation's second step: recorded payments made effective.
TEST_F(Recebimento, RecordedPaymentsBecomeEffectiveAndClose) {
  const auto doc = Cria(40, {Pagamento("pix", 15, "LANCADO"), Pagamento("din", 25, "LANCADO")});
  ASSERT_TRUE(EfetivaPagamentos(*s_, rec_, Ctx(), doc.id()).ok());
  const auto lido = Le(doc.id());
  EXPECT_EQ(lido.situacao(), "FECHADO");
  EXPECT_EQ(lido.valortotalpago(), 40);
  for (const auto& p : lido.pagamentos()) EXPECT_EQ(p.situacao(), "EFETIVADO");
  EXPECT_EQ(Movimentos(), 2);
  EXPECT_EQ(Linhas(), 1u);

  const auto parcial = Cria(40, {Pagamento("din", 10, "LANCADO")});
  ASSERT_TRUE(EfetivaPagamentos(*s_, rec_, Ctx(), parcial.id()).ok());
  EXPECT_EQ(Le(parcial.id()).situacao(), "PENDENTE");
  EXPECT_EQ(Le(parcial.id()).valortotalpago(), 10);
  EXPECT_EQ(Movimentos(), 3);
  EXPECT_EQ(EfetivaPagamentos(*s_, rec_, Ctx(), doc.id()).message(), "Pedido nao esta pendente");
}

// Cancelling debits only what was credited; the recorded payment gets none.
TEST_F(Recebimento, CancelDebitsOnlyEffectivePayments) {
  const auto doc = Cria(100, {Pagamento("din", 10, "LANCADO")});
  ::pedido::AddPaymentRequest req;
  req.set_parentid(doc.id());
  *req.add_payments() = Pagamento("pix", 50);
  ASSERT_TRUE(AddPayment(*s_, rec_, Ctx(), req).ok());
  ASSERT_EQ(Movimentos(), 1);
  ::pedido::CancelPedidoRequest c;
  c.set_id(doc.id());
  c.set_reason("cliente desistiu da compra");
  auto r = Cancel(*s_, rec_, Ctx(), c);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->pedido().situacao(), "CANCELADO");
  EXPECT_EQ(r->pedido().valortotalpago(), 0);
  EXPECT_EQ(Movimentos(), 2);
  EXPECT_EQ(Linhas(), 1u);
}

// Any sequence of payments (change included) and cancels: each payment's
// postings add up to what the register kept of it (paid less change while it
// is effective, nothing once cancelled), a payment that kept nothing posts
// nothing, and each sale's postings add up to its total once closed, to what
// was paid while open and to nothing once cancelled.
TEST_F(Recebimento, PostingsMatchWhatWasKeptOverRandomSequences) {
  const uint32_t semente = 20261217;
  SCOPED_TRACE(::testing::Message() << "semente " << semente);
  std::mt19937 rng(semente);
  const double totais[] = {0, 5, 10.5, 37.25, 100};
  std::vector<std::string> vendas;
  for (int passo = 0; passo < 400; ++passo) {
    const uint32_t acao = rng() % 5;
    if (vendas.empty() || acao == 0) {
      vendas.push_back(Cria(totais[rng() % 5]).id());
      continue;
    }
    const std::string id = vendas[rng() % vendas.size()];
    if (acao == 4) {
      ::pedido::CancelPedidoRequest c;
      c.set_id(id);
      c.set_reason("cliente desistiu da compra");
      (void)Cancel(*s_, rec_, Ctx(), c);
      continue;
    }
    ::pedido::AddPaymentRequest req;
    req.set_parentid(id);
    for (uint32_t i = 0, n = 1 + rng() % 3; i < n; ++i)
      *req.add_payments() = Pagamento(rng() % 3 == 0 ? "pix" : "din", (rng() % 6000) / 100.0);
    std::set<std::string> antes;
    const auto anterior = Le(id);
    for (const auto& pg : anterior.pagamentos()) antes.insert(pg.id());
    auto r = AddPayment(*s_, rec_, Ctx(), req);
    if (!r.ok()) continue;
    // A new payment keeps what was handed over less the change given back:
    // never more, never below nothing, and only cash gives change.
    for (const auto& pg : r->pedido().pagamentos()) {
      if (antes.count(pg.id())) continue;
      EXPECT_GE(pg.valorliquido(), 0) << pg.ShortDebugString();
      EXPECT_LE(pg.valorliquido(), pg.valorpago() + 0.001) << pg.ShortDebugString();
      if (pg.tipopagamento() != "DINHEIRO") {
        EXPECT_NEAR(pg.valorliquido(), pg.valorpago(), 0.001) << pg.ShortDebugString();
      }
    }
  }

  std::map<std::string, double> postado;  // payment id -> credits less debits
  ::Filter todos;
  todos.set_limit(100000);
  auto movs = movimentos_->List(Ctx(), todos);
  ASSERT_TRUE(movs.ok()) << movs.status();
  for (const auto& rec : *movs) {
    const auto& m = static_cast<const ::movimentocaixa::MovimentoCaixa&>(*rec);
    EXPECT_GT(m.valor(), 0) << m.ShortDebugString();
    postado[m.source_id()] += m.operacao() == "c" ? m.valor() : -m.valor();
  }
  size_t fechadas = 0, canceladas = 0;
  for (const auto& id : vendas) {
    const auto doc = Le(id);
    double guardado = 0, pago = 0;
    for (const auto& pg : doc.pagamentos()) {
      const double esperado = pg.situacao() == "EFETIVADO" ? pg.valorliquido() : 0;
      EXPECT_NEAR(postado[pg.id()], esperado, 0.001) << doc.ShortDebugString();
      postado.erase(pg.id());
      guardado += esperado;
      if (pg.situacao() == "EFETIVADO") pago += pg.valorpago();
    }
    if (doc.situacao() == "FECHADO") {
      ++fechadas;
      EXPECT_NEAR(guardado, doc.valortotal(), 0.001) << doc.ShortDebugString();
    } else if (doc.situacao() == "CANCELADO") {
      ++canceladas;
      EXPECT_NEAR(guardado, 0, 0.001) << doc.ShortDebugString();
    } else {
      EXPECT_NEAR(guardado, pago, 0.001) << doc.ShortDebugString();
    }
  }
  EXPECT_TRUE(postado.empty()) << "dinheiro sem pagamento: " << postado.begin()->first;
  EXPECT_GT(fechadas, 0u);
  EXPECT_GT(canceladas, 0u);
}

}  // namespace
}  // namespace dv::pedido
