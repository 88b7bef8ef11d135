/*
 * Exercises the receiving of a sale end to end, over a SQLite file that holds the sales, the cash
 * movements and the sync queue, so that one transaction covers all three. A typical test stores a
 * document with `Cria`, calls a function such as `AddPayment` or `CancelPayment`, then reads the
 * sale back with `Le` and compares the movement and queue counts. Fakes answer for payment
 * methods, people, receivables and payables, and several record what they were asked. `SetUp`
 * fills `rec_` before `Monta` copies it into the service, so a test that changes `rec_` has to
 * call `Monta` again. The last test runs a long random sequence and checks that the money posted
 * agrees with the payments kept.
 */
#include "apps/vendas/pedido/pagamentos/pagamentos_servico.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/sync/device/queue.h"
#include "apps/vendas/pedido/pagamentos/comissao.h"
#include "apps/vendas/pedido/service_local.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/fila.h"
#include "dao/forwarding_crud.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/trava.h"
#include "db/sqlite.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

namespace fs = std::filesystem;

using testing::Ctx;

// The sync manager's hand-off over the real queue tables.
using Fila = testing::FilaDoTeste;

// Knows three ids, "din", "pix" and "cartao". Another id gets no row and no error, which is how a
// test makes a payment method look removed.
struct Formas : PaymentMethodClient {
  // The ids each list call asked for, in order.
  std::vector<std::vector<std::string>> chamadas;
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> List(
      const Context&, const ::PaymentMethod::ListPaymentMethodRequest& req) override {
    // Recorded before the answer is built, so ids that match no method show up in the record as
    // well.
    chamadas.emplace_back(req.ids().begin(), req.ids().end());
    ::PaymentMethod::ListPaymentMethodResponse out;
    for (const auto& id : req.ids()) {
      if (id == "cartao") {
        // A card whose acquirer is paid per instalment, less 2%.
        auto* f = out.add_payment_method_list();
        f->set_id(id);
        f->set_nome("CREDITO");
        f->set_tipo_pagamento("CARTAO CREDITO");
        f->set_lancar_contas_receber(true);
        f->set_adquirente_cnpj("11222333000181");
        f->set_adquirente_nome("ADQUIRENTE");
        f->set_bandeira("BANDEIRA");
        // On a payment of 100 this percentage leaves a title of 98, the amount the card test
        // expects.
        f->set_taxa_adm(2);
        continue;
      }
      // The "cheque" of the effectuating test falls out here, so the caller has to notice by
      // itself that a row is absent.
      if (id != "din" && id != "pix") continue;
      auto* f = out.add_payment_method_list();
      f->set_id(id);
      f->set_nome(id == "din" ? "DINHEIRO" : "PIX");
      f->set_tipo_pagamento(id == "din" ? "DINHEIRO" : "PIX");
    }
    return out;
  }
};

// The receivables service as the sales see it: titles it holds (by origin
// id or, for invoices, by id) and the cancellations it was asked for.
struct Receber : contas::ContasReceberServiceClient {
  // Filled by a test with titles and invoices alike, since both are `Contas` and `List` searches
  // them together.
  std::vector<::contas::Contas> titulos;
  // Kept in the order of the calls, so a test can match the second title with its later
  // cancellation.
  std::vector<::contas::Contas> criados;
  std::vector<std::string> cancelados;  // origin ids
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context&, const ::contas::CreateContasRequest& req) override {
    criados.push_back(req.contas());
    return ::contas::CreateContasResponse();
  }
  absl::StatusOr<::contas::UpdateContasResponse> Update(
      const Context&, const ::contas::UpdateContasRequest&) override {
    return ::contas::UpdateContasResponse();
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(
      const Context&, const ::contas::CancelarRequest& req) override {
    // The request is noted and then answered with NotFound. The tests still expect the payment's
    // cancellation to succeed, so the calling code has to accept a title that does not exist.
    cancelados.push_back(req.origem_id());
    return absl::NotFoundError("título não encontrado");
  }
  absl::StatusOr<::contas::ListContasResponse> List(
      const Context&, const ::contas::ListContasRequest& req) override {
    ::contas::ListContasResponse out;
    for (const auto& t : titulos) {
      // A title counts as named by either key: a receivable is looked up by its origin id, an
      // invoice by its own id. The flag adds a title matched by both keys just once.
      bool nomeado = false;
      for (const auto& id : req.origem_id()) nomeado = nomeado || id == t.origem_id();
      for (const auto& id : req.filter().ids()) nomeado = nomeado || id == t.id();
      if (nomeado) *out.add_contas_list() = t;
    }
    return out;
  }
  absl::StatusOr<::contas::GeraBoletoResponse> GeraBoleto(
      const Context&, const ::contas::GeraBoletoRequest&) override {
    return ::contas::GeraBoletoResponse();
  }
};

struct Numeracao : SequencialClient {
  // The increment comes before the return, so the first number given is 101, well above the small
  // numbers `Cria` assigns. The key is ignored, and each `Monta` starts the count again.
  int32_t ultimo = 100;
  absl::StatusOr<int32_t> GetNext(const Context&, const std::string&) override { return ++ultimo; }
};

// Keeps whole cancel requests, not just ids, because the tests tell the fee payable from the
// commissions by origin, origin id and reason.
struct Pagar : contas::ContasPagarServiceClient {
  std::vector<::contas::CancelarRequest> cancelados;
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context&, const ::contas::CreateContasRequest&) override {
    return ::contas::CreateContasResponse();
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(
      const Context&, const ::contas::CancelarRequest& req) override {
    cancelados.push_back(req);
    return ::contas::CancelarResponse();
  }
  absl::StatusOr<::contas::ListContasResponse> List(const Context&,
                                                    const ::contas::ListContasRequest&) override {
    return ::contas::ListContasResponse();
  }
};

::pedido::Pagamento Pagamento(const std::string& forma, double valor,
                              const std::string& situacao = "") {
  ::pedido::Pagamento p;
  // No id is set here: `Cria` assigns one to a stored payment, while a payment sent in a request
  // goes without.
  p.set_formapagamentoid(forma);
  // An id other than "din" or "cartao" gets PIX as its kind, so the "cheque" payment built further
  // down is a PIX by kind.
  p.set_tipopagamento(forma == "din" ? "DINHEIRO" : forma == "cartao" ? "CARTAO CREDITO" : "PIX");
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
    // The process id keeps test processes running at once out of each other's files. Tests within
    // one process share the path, hence the removal before the directory is created.
    dir_ = fs::temp_directory_path() / ("dv_recebimento_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = *db::Sqlite::Open((dir_ / "dorvesta.db").string());
    store_ =
        dao::sqlitejson::NewSQLDataBase(db_, kColecaoPedido, ::pedido::Pedido::default_instance());
    fila_ = std::make_shared<Fila>(db_);
    // The queue tables have to exist before a sale closes, because the closing writes its queue
    // row in the same transaction.
    ASSERT_TRUE(fila_->queue.Initialize(Ctx()).ok());
    movimentos_ = dao::sqlitejson::NewSQLDataBase(
        db_, "movimentos", ::movimentocaixa::MovimentoCaixa::default_instance());
    // Captures the fixture, not a copy of the counter, so a test can change `aceitaMovimentos_`
    // between calls without building the service again.
    rec_.lancaMovimento = [this](const Context& ctx,
                                 const ::movimentocaixa::MovimentoCaixa& m) -> absl::Status {
      // Zero refuses, a negative value accepts without counting, and a positive one counts down.
      // With 1, the first movement is stored and leaves 0, so the second is refused.
      if (aceitaMovimentos_ == 0) return absl::InternalError("caixa indisponível");
      if (aceitaMovimentos_ > 0) --aceitaMovimentos_;
      ::movimentocaixa::MovimentoCaixa copia = m;
      // Source id plus operation: a payment "v1-pg0" has its credit under "v1-pg0c" and its debit
      // under "v1-pg0d", so the two sit side by side.
      copia.set_id(m.source_id() + m.operacao());
      // The caller's context is passed on so that the movement joins the transaction of the sale's
      // write and rolls back with it.
      return movimentos_->Create(ctx, copia);
    };
    // Comes last because `Monta` hands a copy of `rec_` to the service, and the posting function
    // has to be set by then.
    Monta();
  }
  void TearDown() override {
    // The service is released before the database it writes to is closed, and the files are
    // removed only after that.
    s_.reset();
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }

  // The local service over the fixture's store with the receiving of a sale
  // (its movements into the fixture's register) and the payment methods.
  void Monta(Dependencias d = {}) {
    // The fakes are replaced on each call, so their records start empty. Clients set in `d` for
    // people or products are kept, while those for payment methods, receivables, payables and
    // numbering are overwritten.
    formas_ = std::make_shared<Formas>();
    d.paymentMethodClient = formas_;
    receber_ = std::make_shared<Receber>();
    pagar_ = std::make_shared<Pagar>();
    d.contasReceberClient = receber_;
    d.contasPagarClient = pagar_;
    d.sequencialClient = std::make_shared<Numeracao>();
    // Shares `pagar_` with the service, so the commission cancellations made by the write steps
    // land in the same record the tests read.
    d.etapasDaEscrita = EtapasComComissoes(pagar_);
    // Appended, so parts a test put in `d` itself stay in place.
    d.partes.push_back(ParteDeRecebimento(rec_));
    auto s = NewServiceLocal(store_, fila_, std::move(d));
    // A fatal failure here leaves `Monta` only, not the test that called it.
    ASSERT_TRUE(s.ok()) << s.status();
    s_ = *s;
  }

  ::pedido::Pedido Cria(double total, std::vector<::pedido::Pagamento> pagamentos = {}) {
    ::pedido::Pedido p;
    // Ids run "v1", "v2" and so on from the same counter as the document number, so their order is
    // the order of creation while there are fewer than ten.
    p.set_id("v" + std::to_string(++n_));
    p.set_local_id("P-" + p.id());
    p.set_numero(n_);
    p.set_situacao("PENDENTE");
    p.set_tipo("ped");
    p.set_valortotalproduto(total);
    p.set_valortotal(total);
    for (auto& pg : pagamentos) {
      // The size is read before the payment is added, so the first one of "v1" becomes "v1-pg0".
      pg.set_id(p.id() + "-pg" + std::to_string(p.pagamentos_size()));
      // As the store keeps a sale: its paid sum counts the effective payments.
      if (pg.situacao() == "EFETIVADO") p.set_valortotalpago(p.valortotalpago() + pg.valorpago());
      *p.add_pagamentos() = pg;
    }
    // Written through the service's own store, yet the copy returned is the one built here. Two
    // tests compare its bytes with what is read back, so the fields set above must come through
    // the write unchanged. An EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_TRUE(s_->PedidoServer->dao().Create(Ctx(), p).ok());
    return p;
  }
  ::pedido::Pedido Le(const std::string& id) {
    ::pedido::Pedido p;
    auto r = s_->PedidoServer->dao().Get(Ctx(), id);
    // A failed read or an absent id gives an empty document, so the comparison in the test fails
    // instead of a null pointer being read.
    if (r.ok() && *r) p.CopyFrom(**r);
    return p;
  }
  // A failed count gives -1, which no expected count can equal.
  int64_t Movimentos() { return movimentos_->Count(Ctx(), ::Filter()).value_or(-1); }
  size_t Linhas() {
    return fila_->queue.All(Ctx()).value_or(std::vector<sync::SyncQueueItem>()).size();
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<Fila> fila_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> movimentos_;
  // Tests write to this directly to put a document in a state such as "FECHADO" without going
  // through the service's closing.
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<Service> s_;
  std::shared_ptr<Formas> formas_;
  std::shared_ptr<Receber> receber_;
  std::shared_ptr<Pagar> pagar_;
  // Passed to the functions under test on each call, and copied into the service by `Monta`. Both
  // copies must agree when a test replaces one of the functions.
  RecebimentoDoCaixa rec_;
  int aceitaMovimentos_ = -1;  // how many more the register takes; -1: all
  // Counts the documents made by `Cria`, giving both the id and the number.
  int n_ = 0;
};

::pedido::CancelPaymentRequest CancelaPg(const std::string& pedido, const std::string& pagamento,
                                         const std::string& motivo = "cliente desistiu da compra") {
  ::pedido::CancelPaymentRequest c;
  // The default reason is 26 bytes long, clear of the two lengths refused further down, 14 and 61.
  c.set_parentid(pedido);
  c.set_paymentid(pagamento);
  c.set_reason(motivo);
  return c;
}

// The sale is read back from the store instead of from the answer, so the checks cover what was
// committed.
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
  // 110 was handed over on a total of 100, so 10 goes back as change, and it comes out of the last
  // cash payment: 80 less 10.
  EXPECT_EQ(lido.pagamentos(1).valorliquido(), 70);
  EXPECT_EQ(Movimentos(), 2);
  // Two payments, yet a single queue row: the row belongs to the closed document, not to its
  // payments.
  EXPECT_EQ(Linhas(), 1u);
}

// Where the receiving locks the sales register (the cloud), every operation
// that posts into it takes the lock before its transaction and lets it go
// only after the commit, its movements posted under it.
TEST_F(Recebimento, TheRegistersLockSpansEachPostingsCommit) {
  // A store that can also lock: it forwards to the movements and writes each lock and release into
  // the event list, so their place relative to the commit can be compared.
  struct Travas : dao::ForwardingCrud, dao::Locker {
    Travas(std::shared_ptr<dao::Crud> store, std::vector<std::string>* eventos)
        : dao::ForwardingCrud(std::move(store)), eventos(eventos) {}
    absl::StatusOr<dao::Unlock> Lock(const Context&, std::string_view chave) override {
      eventos->push_back("trava " + std::string(chave));
      // The release captures the list's pointer and not the lock object, so it can still run after
      // that object is gone.
      return dao::Unlock([e = eventos] { e->push_back("solta"); });
    }
    std::vector<std::string>* eventos;
  };
  std::vector<std::string> eventos;
  auto travas = std::make_shared<Travas>(movimentos_, &eventos);
  // Takes a single lock whatever operators are asked for, which leaves one lock and one release in
  // each expected list.
  rec_.travaCaixa = [travas](
                        const Context& ctx,
                        const std::set<std::string>&) -> absl::StatusOr<std::vector<dao::Trava>> {
    auto t = dao::Trava::Toma(*travas, ctx, "caixa|VENDAS");
    if (!t.ok()) return t.status();
    std::vector<dao::Trava> out;
    out.push_back(*std::move(t));
    return out;
  };
  // The fixture's function is copied before the member is replaced. A wrapper that called the
  // member would call itself without end.
  auto lanca = rec_.lancaMovimento;
  rec_.lancaMovimento = [&, lanca](const Context& ctx, const ::movimentocaixa::MovimentoCaixa& m) {
    // The mark " travado" is added only when the context handed to the posting carries the lock,
    // so a lock taken but not passed down shows up as a difference.
    eventos.push_back(absl::StrCat("movimento ", m.operacao(),
                                   dao::Travado(ctx, *travas, "caixa|VENDAS") ? " travado" : ""));
    // The callback runs when the transaction commits, which puts "commit" between the movement and
    // the release. A posting outside a transaction would leave no such event, and the comparison
    // would fail.
    if (auto tx = db::TransactionFromContext(ctx))
      tx->OnCommit([&] { eventos.push_back("commit"); });
    return lanca(ctx, m);
  };
  // Builds the service again so that its copy of `rec_` has the lock and the wrapped posting too.
  Monta();
  // Operation "c" is a credit and "d", in the next list, a debit.
  const std::vector<std::string> umLancamento = {"trava caixa|VENDAS", "movimento c travado",
                                                 "commit", "solta"};
  const std::vector<std::string> umEstorno = {"trava caixa|VENDAS", "movimento d travado", "commit",
                                              "solta"};
  struct Caso {
    const char* nome;
    std::function<absl::Status()> faz;
    std::vector<std::string> esperado;
  };
  // Carried from one case to the next, so the order of the cases matters: the second takes back
  // the payment made by the first, and the fourth cancels the sale settled by the third.
  std::string venda, pagamento;
  const Caso casos[] = {
      {"pagamento",
       [&] {
         venda = Cria(50).id();
         ::pedido::AddPaymentRequest req;
         req.set_parentid(venda);
         *req.add_payments() = Pagamento("din", 50);
         auto r = AddPayment(*s_, rec_, Ctx(), req);
         if (r.ok()) pagamento = r->pedido().pagamentos(0).id();
         return r.status();
       },
       umLancamento},
      {"estorno de um pagamento",
       [&] { return CancelPayment(*s_, rec_, Ctx(), CancelaPg(venda, pagamento)).status(); },
       umEstorno},
      {"pagamentos lançados efetivados",
       [&] {
         venda = Cria(30, {Pagamento("din", 30, "LANCADO")}).id();
         return EfetivaPagamentos(*s_, rec_, Ctx(), venda);
       },
       umLancamento},
      {"cancelamento",
       [&] {
         ::pedido::CancelPedidoRequest c;
         c.set_id(venda);
         c.set_reason("cliente desistiu da compra");
         return Cancel(*s_, rec_, Ctx(), c).status();
       },
       umEstorno},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Cleared before each case, since the list goes on growing across all four.
    eventos.clear();
    ASSERT_TRUE(c.faz().ok());
    EXPECT_EQ(eventos, c.esperado);
  }
}

// One request reads the payment methods once: the stored payments' (price
// table, commission waiver at the closing) and the new ones' together.
TEST_F(Recebimento, APaymentRequestReadsThePaymentMethodsOnce) {
  // Runs once with no commission and once with 5, because the waiver at the closing is another
  // place that needs the payment methods and might read them again.
  for (const double comissao : {0.0, 5.0}) {
    SCOPED_TRACE(comissao);
    // The stored 40 and the 60 sent below cover the 100, so the request also goes through the
    // closing.
    auto doc = Cria(100, {Pagamento("pix", 40, "EFETIVADO")});
    doc.mutable_vendedor()->set_id("vendedor-1");
    doc.mutable_vendedor()->set_comissao(comissao);
    doc.set_comissaovalor(comissao);
    ASSERT_TRUE(s_->PedidoServer->dao().Update(Ctx(), doc, {}).ok());
    ::pedido::AddPaymentRequest req;
    req.set_parentid(doc.id());
    *req.add_payments() = Pagamento("din", 60);
    // Cleared after the setup, so only reads made by `AddPayment` are counted.
    formas_->chamadas.clear();
    auto r = AddPayment(*s_, rec_, Ctx(), req);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->pedido().situacao(), "FECHADO");
    ASSERT_EQ(formas_->chamadas.size(), 1u);
    // The stored payment's "pix" and the new "din" come in one call, in ascending order and not in
    // the order the payments were made.
    EXPECT_EQ(formas_->chamadas[0], (std::vector<std::string>{"din", "pix"}));
  }
}

// A payment sent without its kind takes the method's: cash gives change and
// is credited as cash.
TEST_F(Recebimento, APaymentWithoutItsKindTakesTheMethods) {
  const auto doc = Cria(100);
  ::pedido::AddPaymentRequest req;
  req.set_parentid(doc.id());
  // 120 on a sale of 100 only works for a kind that gives change, so the closing below depends on
  // the kind being taken from the method.
  auto sem = Pagamento("din", 120);
  sem.clear_tipopagamento();
  *req.add_payments() = sem;
  auto r = AddPayment(*s_, rec_, Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->pedido().pagamentos_size(), 1);
  EXPECT_EQ(r->pedido().pagamentos(0).tipopagamento(), "DINHEIRO");
  EXPECT_EQ(r->pedido().pagamentos(0).formapagamentonome(), "DINHEIRO");
  // The 120 handed over less the 20 given back.
  EXPECT_EQ(r->pedido().pagamentos(0).valorliquido(), 100);
  EXPECT_EQ(r->pedido().situacao(), "FECHADO");
}

// The register receives what the payments kept, never what was handed over:
// change goes back, a payment that settled nothing posts nothing, and a
// state sent by the caller is not the payment's.
TEST_F(Recebimento, TheRegisterReceivesOnlyWhatWasKept) {
  // `liquidos` holds the net amount expected of each payment, and `movimentos` how many movements
  // the case adds. In the first case the first 5 settles the sale, so the second keeps 0 and posts
  // nothing.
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
  // The register is not emptied between cases, so each one is measured against the count before
  // it.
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
      // Holds for a payment that kept nothing as well, and for those sent as "CANCELADO" or
      // "LANCADO": the state in the request is replaced.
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
      // Filtered by document number, because the list also returns the movements of the earlier
      // cases.
      if (mov.doc_number() == std::to_string(doc.numero())) postado += mov.valor();
    }
    // What was posted for the sale equals its total, including the sale of 0, for which the sum
    // stays at 0.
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
  // Taken as cash, 50 on a sale of 10 would give 40 of change out of a Pix, which is what the
  // check on the kind prevents.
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
  // Lowered to the sale's total, since a Pix gives no change and 50 would exceed what is owed.
  req.mutable_payments(0)->set_valorpago(10);
  auto ok = AddPayment(*s_, rec_, Ctx(), req);
  ASSERT_TRUE(ok.ok()) << ok.status();
  // The stored kind is written the method's way, not in the lower case the request used.
  EXPECT_EQ(ok->pedido().pagamentos(0).tipopagamento(), "PIX");
}

// A controlled medicine from the catalogue needs its prescription before the
// sale closes: the payment is refused and nothing is posted or queued.
TEST_F(Recebimento, AControlledMedicineWithoutPrescriptionDoesNotClose) {
  // Answers each list request with the same controlled product, whatever ids it asks for.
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
  // Built by hand because `Cria` adds no product lines, and the line's product id is what leads to
  // the catalogue.
  p.set_id("farma");
  p.set_local_id("P-farma");
  p.set_numero(99);
  p.set_situacao("PENDENTE");
  p.set_tipo("ped");
  auto* l = p.add_produtos();
  l->set_id("l1");
  l->set_produtoid("amox");
  l->set_nome("AMOXICILINA");
  // The line does carry its batch, while no prescription is set, and the prescription is what the
  // refusal checked below names.
  l->mutable_batch()->set_batch_number("L1");
  p.set_valortotalproduto(20);
  p.set_valortotal(20);
  ASSERT_TRUE(s_->PedidoServer->dao().Create(Ctx(), p).ok());

  ::pedido::AddPaymentRequest req;
  req.set_parentid("farma");
  *req.add_payments() = Pagamento("din", 20);
  // 20 covers the total, so the request reaches the closing. The refusal there has to drop the
  // payment as well, not just leave the sale open.
  auto r = AddPayment(*s_, rec_, Ctx(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_NE(r.status().message().find("exige a receita"), std::string::npos) << r.status();
  EXPECT_EQ(Le("farma").situacao(), "PENDENTE");
  EXPECT_EQ(Le("farma").pagamentos_size(), 0);
  EXPECT_EQ(Movimentos(), 0);
  EXPECT_EQ(Linhas(), 0u);
}

// The counter in the fixture is plain memory, outside the transaction, so it stays at 0 after the
// rollback while the movement it let through disappears.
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
  // The first credit had been written to the same database, so a count of 0 shows that it was
  // rolled back with the sale.
  EXPECT_EQ(Movimentos(), 0);
  EXPECT_EQ(Linhas(), 0u);
}

// The acquirer as the synced registry holds it.
struct Adquirentes : PersonClient {
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest& req) override {
    ::person::ListResponse out;
    for (const auto& doc : req.cpf_cnpjs()) {
      // Just the acquirer's number is known. It is the one the fake card method carries, and the
      // two have to match for the title to find its person.
      if (doc != "11222333000181") continue;
      auto* p = out.add_person_list();
      p->set_id("adq");
      p->set_name("ADQUIRENTE");
      p->set_cpf_cnpj(doc);
    }
    return out;
  }
  absl::StatusOr<::person::GetResponse> Get(const Context&, const ::person::GetRequest&) override {
    return absl::NotFoundError("pessoa não encontrada");
  }
};

// A card payment is stored with its acquirer, brand and `avista`, and its
// titles posted after its register credit; a write that fails afterwards
// takes the titles back with everything else.
TEST_F(Recebimento, CardTitlesArePostedAndTakenBackWithAFailedWrite) {
  Dependencias d;
  // Lets the card's acquirer number resolve to the person "adq", who becomes the debtor of the
  // title checked below.
  d.personClient = std::make_shared<Adquirentes>();
  Monta(std::move(d));
  const auto doc = Cria(100);
  ::pedido::AddPaymentRequest req;
  req.set_parentid(doc.id());
  *req.add_payments() = Pagamento("cartao", 100);
  ASSERT_TRUE(AddPayment(*s_, rec_, Ctx(), req).ok());
  const auto lido = Le(doc.id());
  ASSERT_EQ(lido.pagamentos_size(), 1);
  const auto& pg = lido.pagamentos(0);
  EXPECT_TRUE(pg.avista());
  EXPECT_EQ(pg.cartaoredeadquirentecnpj(), "11222333000181");
  EXPECT_EQ(pg.cartaonomecartaoadministradora(), "BANDEIRA");
  ASSERT_EQ(receber_->criados.size(), 1u);
  EXPECT_EQ(receber_->criados[0].pessoa_id(), "adq");
  // The title's origin is the instalment's id, not the payment's, so cancelling has to go
  // instalment by instalment.
  EXPECT_EQ(receber_->criados[0].origem_id(), pg.parcelas(0).id());
  // 100 less the card's 2% fee.
  EXPECT_DOUBLE_EQ(receber_->criados[0].valor(), 98);
  EXPECT_EQ(Movimentos(), 1);

  // The card's credit and titles go through, the cash credit is refused.
  const auto outro = Cria(100);
  ::pedido::AddPaymentRequest dois;
  dois.set_parentid(outro.id());
  *dois.add_payments() = Pagamento("cartao", 40);
  *dois.add_payments() = Pagamento("din", 60);
  // One movement is accepted: the card's credit uses it and its title is created, then the cash
  // credit fails.
  aceitaMovimentos_ = 1;
  EXPECT_FALSE(AddPayment(*s_, rec_, Ctx(), dois).ok());
  ASSERT_EQ(receber_->criados.size(), 2u);
  // The receivables fake takes no part in the database transaction, so a rollback cannot remove
  // its title. The title has to be cancelled by its origin id, and the request is what this
  // checks.
  EXPECT_EQ(receber_->cancelados, std::vector<std::string>{receber_->criados[1].origem_id()});
  EXPECT_EQ(Le(outro.id()).pagamentos_size(), 0);
  EXPECT_EQ(Movimentos(), 1);
}

// The validated creation's second step: recorded payments made effective.
TEST_F(Recebimento, RecordedPaymentsBecomeEffectiveAndClose) {
  // 15 and 25 cover the 40 exactly, so making them effective also closes the sale.
  const auto doc = Cria(40, {Pagamento("pix", 15, "LANCADO"), Pagamento("din", 25, "LANCADO")});
  ASSERT_TRUE(EfetivaPagamentos(*s_, rec_, Ctx(), doc.id()).ok());
  const auto lido = Le(doc.id());
  EXPECT_EQ(lido.situacao(), "FECHADO");
  EXPECT_EQ(lido.valortotalpago(), 40);
  for (const auto& p : lido.pagamentos()) EXPECT_EQ(p.situacao(), "EFETIVADO");
  EXPECT_EQ(Movimentos(), 2);
  EXPECT_EQ(Linhas(), 1u);

  // 10 of 40 is posted and counted as paid, but the sale stays open and the movements go from 2 to
  // 3.
  const auto parcial = Cria(40, {Pagamento("din", 10, "LANCADO")});
  ASSERT_TRUE(EfetivaPagamentos(*s_, rec_, Ctx(), parcial.id()).ok());
  EXPECT_EQ(Le(parcial.id()).situacao(), "PENDENTE");
  EXPECT_EQ(Le(parcial.id()).valortotalpago(), 10);
  EXPECT_EQ(Movimentos(), 3);
  // A second run on the closed sale is refused, so its payments cannot be posted twice.
  EXPECT_EQ(EfetivaPagamentos(*s_, rec_, Ctx(), doc.id()).message(), "Pedido nao esta pendente");
}

// Cancelling debits only what was credited; the recorded payment gets none.
TEST_F(Recebimento, CancelDebitsOnlyEffectivePayments) {
  // 10 recorded and 50 paid by Pix leave the sale of 100 open, so this covers the cancelling of a
  // pending sale.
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
  // One credit and one debit. A debit for the recorded payment as well would make it 3.
  EXPECT_EQ(Movimentos(), 2);
  EXPECT_EQ(Linhas(), 1u);
}

// A payment taken back from a closed sale: the sale reopens, the payment
// keeps its reason, the register gets one debit and what the sale counts as
// paid is what its other payments kept (the cash payment kept 70 of its 80).
TEST_F(Recebimento, CancellingOnePaymentReopensTheSaleAndDebitsIt) {
  // 30 by Pix and 80 in cash on 100 close the sale with 10 of change, which leaves 70 kept of the
  // cash.
  const auto doc = Cria(100);
  ::pedido::AddPaymentRequest req;
  req.set_parentid(doc.id());
  *req.add_payments() = Pagamento("pix", 30);
  *req.add_payments() = Pagamento("din", 80);
  auto pago = AddPayment(*s_, rec_, Ctx(), req);
  ASSERT_TRUE(pago.ok()) << pago.status();
  ASSERT_EQ(pago->pedido().situacao(), "FECHADO");
  ASSERT_EQ(Linhas(), 1u);
  const std::string pix = pago->pedido().pagamentos(0).id();
  const std::string din = pago->pedido().pagamentos(1).id();

  auto r = CancelPayment(*s_, rec_, Ctx(), CancelaPg(doc.id(), pix));
  ASSERT_TRUE(r.ok()) << r.status();
  auto lido = Le(doc.id());
  EXPECT_EQ(lido.situacao(), "PENDENTE");
  EXPECT_EQ(lido.pagamentos(0).situacao(), "CANCELADO");
  EXPECT_EQ(lido.pagamentos(0).motivocancelamento(), "cliente desistiu da compra");
  EXPECT_EQ(lido.pagamentos(1).situacao(), "EFETIVADO");
  EXPECT_EQ(lido.valortotalpago(), 70);
  EXPECT_EQ(r->pedido().valortotalpago(), 70);
  // Two credits from the payment and one debit for the Pix.
  EXPECT_EQ(Movimentos(), 3);
  // Its receivables (one per instalment) and the commissions are asked to go.
  std::vector<std::string> titulos;
  // The expected list is taken from the stored instalments, in their order, and the check that it
  // is not empty keeps the comparison from passing on nothing.
  for (const auto& p : lido.pagamentos(0).parcelas()) titulos.push_back(p.id());
  ASSERT_FALSE(titulos.empty());
  EXPECT_EQ(receber_->cancelados, titulos);
  ASSERT_EQ(pagar_->cancelados.size(), 2u);
  EXPECT_EQ(pagar_->cancelados[0].origem_id(), pix);  // the fee payable
  EXPECT_EQ(pagar_->cancelados[1].origem(), "PEDIDO");
  EXPECT_EQ(pagar_->cancelados[1].origem_id(), doc.id());
  EXPECT_EQ(pagar_->cancelados[1].motivo(), "cliente desistiu da compra");

  // Paid again: the cash keeps the 70 it kept (its change went back at the
  // first closing) and only the new payment is credited.
  ::pedido::AddPaymentRequest denovo;
  denovo.set_parentid(doc.id());
  *denovo.add_payments() = Pagamento("pix", 30);
  auto repago = AddPayment(*s_, rec_, Ctx(), denovo);
  ASSERT_TRUE(repago.ok()) << repago.status();
  EXPECT_EQ(repago->pedido().situacao(), "FECHADO");
  EXPECT_EQ(repago->pedido().pagamentos(1).valorliquido(), 70);
  EXPECT_EQ(Movimentos(), 4);
  // Index 2, because the cancelled Pix stays in the list and the new payment comes after the cash.
  const std::string pix2 = repago->pedido().pagamentos(2).id();
  ASSERT_TRUE(CancelPayment(*s_, rec_, Ctx(), CancelaPg(doc.id(), pix2)).ok());
  EXPECT_EQ(Movimentos(), 5);

  // Again: refused, nothing posted.
  EXPECT_EQ(CancelPayment(*s_, rec_, Ctx(), CancelaPg(doc.id(), pix)).status(),
            absl::FailedPreconditionError("Pagamento já cancelado"));
  // As part of a whole cancel the cancelled one is passed over.
  auto pedidoInteiro = CancelaPg(doc.id(), pix);
  // With this flag an already cancelled payment is answered without an error, so a whole cancel
  // can go through every payment in turn.
  pedidoInteiro.set_cancelorder(true);
  EXPECT_TRUE(CancelPayment(*s_, rec_, Ctx(), pedidoInteiro).ok());
  EXPECT_EQ(Movimentos(), 5);

  // A receivable of the cash payment sits on an open invoice: the invoice
  // goes first.
  ::contas::Contas titulo, fatura;
  // The title belongs to the cash payment by its origin id and points to the invoice through
  // `fatura_id`. The refusal has to follow that link, since it quotes both numbers, 12 and 3.
  titulo.set_origem_id(din);
  titulo.set_numero(12);
  titulo.set_fatura_id("fat1");
  fatura.set_id("fat1");
  fatura.set_numero(3);
  fatura.set_situacao("PENDENTE");
  receber_->titulos = {titulo, fatura};
  EXPECT_EQ(CancelPayment(*s_, rec_, Ctx(), CancelaPg(doc.id(), din)).status(),
            absl::FailedPreconditionError("O título Nº 12 desta venda está na fatura Nº 3. "
                                          "Cancele a fatura antes de estornar o pagamento."));
  EXPECT_EQ(Movimentos(), 5);
  // Entry 1 is the invoice. Once it is cancelled it no longer holds the payment back, although the
  // title still names it.
  receber_->titulos[1].set_situacao("CANCELADO");
  ASSERT_TRUE(CancelPayment(*s_, rec_, Ctx(), CancelaPg(doc.id(), din)).ok());
  lido = Le(doc.id());
  EXPECT_EQ(lido.valortotalpago(), 0);
  // Three credits (30, 70 and 30) and a debit for each, so the register ends level.
  EXPECT_EQ(Movimentos(), 6);
  // Whatever a failing debit would have done stays undone.
  const auto outra = Cria(10);
  ::pedido::AddPaymentRequest dez;
  dez.set_parentid(outra.id());
  *dez.add_payments() = Pagamento("din", 10);
  ASSERT_TRUE(AddPayment(*s_, rec_, Ctx(), dez).ok());
  const auto fechada = Le(outra.id());
  // Refuses the very next movement, which here is the debit of the cancellation.
  aceitaMovimentos_ = 0;
  EXPECT_FALSE(
      CancelPayment(*s_, rec_, Ctx(), CancelaPg(outra.id(), fechada.pagamentos(0).id())).ok());
  // Compared byte by byte, so a sale left reopened or a payment left marked as cancelled would
  // both show.
  EXPECT_EQ(Le(outra.id()).SerializeAsString(), fechada.SerializeAsString());
}

TEST_F(Recebimento, PaymentCancelAndDeleteRefusals) {
  const auto fechada = Cria(10, {Pagamento("din", 10, "EFETIVADO")});
  {
    auto doc = Le(fechada.id());
    // Set in the store directly, so no closing ran and nothing was posted. That is why the
    // movement count at the end is still 0.
    doc.set_situacao("FECHADO");
    ASSERT_TRUE(store_->Update(Ctx(), doc, {}).ok());
  }
  // One payment in each state, at indexes 0 to 2: recorded, effective and cancelled.
  const auto aberta = Cria(100, {Pagamento("din", 10, "LANCADO"), Pagamento("pix", 20, "EFETIVADO"),
                                 Pagamento("pix", 5, "CANCELADO")});
  auto cancelada = Cria(10);
  {
    cancelada.set_situacao("CANCELADO");
    ASSERT_TRUE(store_->Update(Ctx(), cancelada, {}).ok());
  }
  // Also used against the cancelled sale, which does not hold this payment. The refusal expected
  // there is about the sale, so its state has to be checked before the payment is looked up.
  const std::string pg = fechada.pagamentos(0).id();
  struct Caso {
    std::string nome;
    std::function<absl::Status()> chama;
    absl::Status esperado;
  };
  auto cancela = [&](std::string pedido, std::string pagamento, std::string motivo) {
    // The strings are copied into the lambda because it runs later, from the table, when the
    // parameters are gone.
    return [=, this] {
      return CancelPayment(*s_, rec_, Ctx(), CancelaPg(pedido, pagamento, motivo)).status();
    };
  };
  auto apaga = [&](std::string pedido, std::string pagamento) {
    return [=, this] {
      ::pedido::DeletePaymentRequest d;
      d.set_parentid(pedido);
      d.set_paymentid(pagamento);
      return DeletePayment(*s_, rec_, Ctx(), d).status();
    };
  };
  const absl::Status semMotivo = absl::InvalidArgumentError("Motivo Cancelamento nao informado");
  // The lengths count bytes and not letters. The accented case names a sale that does not exist,
  // so getting "Pedido nao encontrado" shows that its reason passed the length check.
  const std::vector<Caso> casos = {
      {"motivo de 14 bytes", cancela(fechada.id(), pg, "quatorze bytes"), semMotivo},
      {"motivo de 61 bytes", cancela(fechada.id(), pg, std::string(61, 'x')), semMotivo},
      // 13 letters and an accented one: 15 bytes, so it passes the length.
      {"motivo acentuado", cancela("nenhum", pg, "desistencia dá"),
       absl::NotFoundError("Pedido nao encontrado")},
      {"pedido cancelado", cancela(cancelada.id(), pg, "cliente desistiu da compra"),
       absl::FailedPreconditionError(
           "Não pode cancelar pagamento de pedido já cancelado. Todos os pagamentos do pedido ja "
           "foram estornados com o cancelamento do mesmo")},
      {"pagamento cancelado", cancela(aberta.id(), aberta.pagamentos(2).id(), "cliente desistiu"),
       absl::FailedPreconditionError("Pagamento já cancelado")},
      {"apagar sem pedido", apaga("", pg), absl::InvalidArgumentError("parentId nao informado")},
      {"apagar sem pagamento", apaga(fechada.id(), ""),
       absl::InvalidArgumentError("paymentId nao informado")},
      {"apagar de pedido ausente", apaga("nenhum", pg),
       absl::InvalidArgumentError("Pedido não encontrado")},
      {"apagar de fechado", apaga(fechada.id(), pg),
       absl::InvalidArgumentError("Não é possível deletar pagamento de pedido já fechado")},
      {"apagar de cancelado", apaga(cancelada.id(), pg),
       absl::InvalidArgumentError("Não é possível deletar pagamento de pedido cancelado")},
      {"apagar desconhecido", apaga(aberta.id(), "nenhum"),
       absl::NotFoundError("Pagamento não encontrado")},
      {"apagar cancelado", apaga(aberta.id(), aberta.pagamentos(2).id()),
       absl::InvalidArgumentError("Não é possível deletar pagamento já cancelado")},
  };
  for (const auto& c : casos) EXPECT_EQ(c.chama(), c.esperado) << c.nome;
  EXPECT_EQ(Movimentos(), 0);
  // Refused calls must not write at all: the open sale is still byte for byte what `Cria`
  // returned.
  EXPECT_EQ(Le(aberta.id()).SerializeAsString(), aberta.SerializeAsString());

  // An unknown payment of an open sale: the sale is answered as it was.
  auto nada = CancelPayment(*s_, rec_, Ctx(), CancelaPg(aberta.id(), "nenhum"));
  // Unlike `DeletePayment`, which answers NotFound for an unknown payment, cancelling one succeeds
  // and changes nothing.
  ASSERT_TRUE(nada.ok()) << nada.status();
  EXPECT_EQ(nada->pedido().pagamentos_size(), 3);
  EXPECT_EQ(Movimentos(), 0);
}

// Deleting: a recorded payment goes away and nothing moves; an effective one
// stays, cancelled with "Pagamento deletado", its credit debited back.
TEST_F(Recebimento, DeletingRemovesRecordedAndCancelsEffectivePayments) {
  const auto doc = Cria(100, {Pagamento("din", 10, "LANCADO")});
  ::pedido::AddPaymentRequest req;
  req.set_parentid(doc.id());
  *req.add_payments() = Pagamento("pix", 20);
  auto pago = AddPayment(*s_, rec_, Ctx(), req);
  ASSERT_TRUE(pago.ok()) << pago.status();
  ASSERT_EQ(Movimentos(), 1);
  ::pedido::DeletePaymentRequest d;
  d.set_parentid(doc.id());
  // The recorded payment, under the id given by `Cria`.
  d.set_paymentid(doc.pagamentos(0).id());
  auto r = DeletePayment(*s_, rec_, Ctx(), d);
  ASSERT_TRUE(r.ok()) << r.status();
  auto lido = Le(doc.id());
  ASSERT_EQ(lido.pagamentos_size(), 1);
  EXPECT_EQ(lido.pagamentos(0).tipopagamento(), "PIX");
  EXPECT_EQ(lido.valortotalpago(), 20);
  EXPECT_EQ(Movimentos(), 1);

  // Index 0 is now the Pix, since the recorded payment has left the list. The request object is
  // reused with only the payment id changed.
  d.set_paymentid(lido.pagamentos(0).id());
  ASSERT_TRUE(DeletePayment(*s_, rec_, Ctx(), d).ok());
  lido = Le(doc.id());
  ASSERT_EQ(lido.pagamentos_size(), 1);
  EXPECT_EQ(lido.pagamentos(0).situacao(), "CANCELADO");
  EXPECT_EQ(lido.pagamentos(0).motivocancelamento(), "Pagamento deletado");
  EXPECT_EQ(lido.valortotalpago(), 0);
  // The credit of 20 and its debit. The removed payment added neither.
  EXPECT_EQ(Movimentos(), 2);
}

// A recorded payment whose method is gone is refused before anything of the
// sale is made effective or posted.
TEST_F(Recebimento, EffectuatingRefusesAPaymentWhoseMethodIsGone) {
  auto sumida = Pagamento("cheque", 20, "LANCADO");
  // The refusal quotes this stored name, since the method itself no longer answers with one.
  sumida.set_formapagamentonome("CHEQUE DA CASA");
  // The cash payment comes first and is valid, so the comparison of bytes below shows that it too
  // stayed recorded when the second was refused.
  const auto doc = Cria(40, {Pagamento("din", 20, "LANCADO"), sumida});
  auto r = EffectuatePayments(*s_, rec_, Ctx(), doc.id());
  EXPECT_EQ(r.status(),
            absl::InvalidArgumentError("Forma de pagamento CHEQUE DA CASA não encontrada"));
  EXPECT_EQ(Le(doc.id()).SerializeAsString(), doc.SerializeAsString());
  EXPECT_EQ(Movimentos(), 0);
  EXPECT_EQ(Linhas(), 0u);
  EXPECT_EQ(EffectuatePayments(*s_, rec_, Ctx(), "").status(),
            absl::InvalidArgumentError("parentId nao informado"));
  EXPECT_EQ(EffectuatePayments(*s_, rec_, Ctx(), "nenhum").status(),
            absl::InvalidArgumentError("Pedido nao encontrado"));
}

// Several open sales settled at once: A (30) and B (70) with 50 by PIX and
// 60 in cash pay A 30 by PIX, B 20 by PIX and 50 in cash, and give 10 back.
TEST_F(Recebimento, SeveralSalesSettledWithOneSetOfPayments) {
  // Sales are settled in the order of their ids, so A, created first, takes its 30 from the Pix
  // before B is reached.
  const auto a = Cria(30);
  const auto b = Cria(70);
  ::pedido::AddPaymentRequest req;
  req.add_parent_ids(a.id());
  req.add_parent_ids(b.id());
  req.add_parent_ids(a.id());  // counted once
  *req.add_payments() = Pagamento("pix", 50);
  *req.add_payments() = Pagamento("din", 60);
  auto r = AddPayment(*s_, rec_, Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  // 110 handed over against 100 owed by the two sales.
  EXPECT_EQ(r->troco(), 10);
  ASSERT_EQ(r->pedidos_size(), 2);
  const auto la = Le(a.id()), lb = Le(b.id());
  EXPECT_EQ(la.situacao(), "FECHADO");
  EXPECT_EQ(lb.situacao(), "FECHADO");
  ASSERT_EQ(la.pagamentos_size(), 1);
  EXPECT_EQ(la.pagamentos(0).tipopagamento(), "PIX");
  // Each sale stores its own share of the Pix, 30 here and 20 in B, not the 50 that was sent.
  EXPECT_EQ(la.pagamentos(0).valorpago(), 30);
  ASSERT_EQ(lb.pagamentos_size(), 2);
  EXPECT_EQ(lb.pagamentos(0).valorpago(), 20);
  EXPECT_EQ(lb.pagamentos(1).tipopagamento(), "DINHEIRO");
  EXPECT_EQ(lb.pagamentos(1).valorpago(), 50);
  // One movement for A and two for B: a payment split between sales is posted once in each.
  EXPECT_EQ(Movimentos(), 3);
  EXPECT_EQ(Linhas(), 2u);
}

TEST_F(Recebimento, SeveralSalesAreCheckedBeforeAnyIsReceived) {
  const auto aberta = Cria(50);
  auto orcamento = Cria(10);
  // Type and state are changed in the store directly, so the quote and the closed sale exist
  // without going through the service.
  orcamento.set_tipo("orc");
  ASSERT_TRUE(store_->Update(Ctx(), orcamento, {}).ok());
  auto fechada = Cria(10);
  fechada.set_situacao("FECHADO");
  ASSERT_TRUE(store_->Update(Ctx(), fechada, {}).ok());
  const auto outra = Cria(50);
  struct Caso {
    std::string nome;
    std::vector<std::string> ids;
    std::vector<::pedido::Pagamento> pagamentos;
    absl::Status esperado;
  };
  // Problems with the documents are gathered in the order of the ids and joined by "|", so one
  // answer covers them all. The amounts are measured against the 50 + 50 owed by the two open
  // sales: 90 falls short, and 120 by Pix is too much because it gives no change. Blank ids are
  // dropped, so two of them count as no sale at all.
  const std::vector<Caso> casos = {
      {"orçamento e fechado",
       {orcamento.id(), fechada.id(), "sumido"},
       {Pagamento("din", 10)},
       absl::InvalidArgumentError(
           absl::StrFormat("Nº %d é um orçamento e não recebe pagamento| Nº %d não está PENDENTE "
                           "(situação atual: FECHADO)| Pedido sumido não encontrado",
                           orcamento.numero(), fechada.numero()))},
      {"abaixo do total",
       {aberta.id(), outra.id()},
       {Pagamento("pix", 90)},
       absl::InvalidArgumentError(
           "O total dos pagamentos (R$ 90.00) deve quitar o saldo total dos pedidos selecionados "
           "(R$ 100.00) — o recebimento múltiplo não permite pagamento parcial")},
      {"sem troco acima do total",
       {aberta.id(), outra.id()},
       {Pagamento("pix", 120)},
       absl::InvalidArgumentError("As formas de pagamento que não geram troco (R$ 120.00) excedem "
                                  "o valor restante do pedido (R$ 100.00)")},
      {"sem pagamentos",
       {aberta.id(), outra.id()},
       {},
       absl::InvalidArgumentError("Nenhum pagamento informado para o recebimento")},
      {"valor zerado",
       {aberta.id(), outra.id()},
       {Pagamento("din", 0)},
       absl::InvalidArgumentError("Pagamento com valor zerado ou negativo")},
      {"sem ids",
       {"", ""},
       {Pagamento("din", 10)},
       absl::InvalidArgumentError("Nenhum pedido informado para o recebimento")},
  };
  for (const auto& c : casos) {
    ::pedido::AddPaymentRequest req;
    for (const auto& id : c.ids) req.add_parent_ids(id);
    for (const auto& p : c.pagamentos) *req.add_payments() = p;
    const absl::Status st = AddPayment(*s_, rec_, Ctx(), req).status();
    EXPECT_EQ(st.code(), c.esperado.code()) << c.nome;
    EXPECT_EQ(st.message(), c.esperado.message()) << c.nome;
  }
  EXPECT_EQ(Movimentos(), 0);
  // An open sale listed next to a refused amount must not keep a payment.
  EXPECT_EQ(Le(aberta.id()).pagamentos_size(), 0);

  // The second sale fails to post: the first stays received and the answer
  // names the second.
  ::pedido::AddPaymentRequest req;
  req.add_parent_ids(aberta.id());
  req.add_parent_ids(outra.id());
  *req.add_payments() = Pagamento("din", 100);
  // The 100 in cash splits into 50 for each sale. The first uses the one movement accepted, and
  // the second sale's credit is refused.
  aceitaMovimentos_ = 1;
  // Each sale has its own commit, so the first cannot be undone by the failure of the second. The
  // message therefore carries the cause and says that the earlier sales were received.
  EXPECT_EQ(AddPayment(*s_, rec_, Ctx(), req).status(),
            absl::FailedPreconditionError(absl::StrFormat(
                "Falha ao receber o pedido Nº %d: rpc error: code = Internal desc = caixa "
                "indisponível. Os pedidos anteriores da seleção já foram recebidos — confira "
                "antes de tentar novamente.",
                outra.numero())));
  EXPECT_EQ(Le(aberta.id()).situacao(), "FECHADO");
  EXPECT_EQ(Le(outra.id()).situacao(), "PENDENTE");
}

// A quote becomes a numbered open sale with its own terminal number; the
// quote is marked and linked, at most ten times.
TEST_F(Recebimento, AQuoteBecomesASaleAtMostTenTimes) {
  auto orcamento = Cria(100);
  orcamento.set_tipo("orc");
  orcamento.set_obs("ENTREGAR NA OBRA");
  auto* linha = orcamento.add_produtos();
  linha->set_id("l1");
  linha->set_nome("CIMENTO");
  linha->set_un("SC");
  linha->set_quantidade(2);
  linha->set_valorunitario(50);
  linha->set_valortotal(100);
  ASSERT_TRUE(store_->Update(Ctx(), orcamento, {}).ok());
  ::pedido::GenerateFromOrcamentoRequest req;
  req.set_id(orcamento.id());
  // The request names no type, and the result is a sale ("ped").
  auto r = GenerateFromOrcamento(*s_, Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  const auto venda = Le(r->pedido().id());
  EXPECT_EQ(venda.tipo(), "ped");
  EXPECT_EQ(venda.situacao(), "PENDENTE");
  EXPECT_NE(venda.id(), orcamento.id());
  EXPECT_FALSE(venda.local_id().empty());
  EXPECT_EQ(venda.sync_status(), ::pedido::SYNC_STATUS_PENDING);
  // The quote's own observation comes first, then a period and the reference to the quote's
  // number.
  EXPECT_EQ(venda.obs(), absl::StrFormat("ENTREGAR NA OBRA. GERADO A PARTIR DO ORÇAMENTO %d.",
                                         orcamento.numero()));
  EXPECT_EQ(venda.origin().id(), orcamento.id());
  ASSERT_EQ(venda.produtos_size(), 1);
  // The line is copied under a new id, so the quote and the sale do not share line ids.
  EXPECT_NE(venda.produtos(0).id(), "l1");
  EXPECT_EQ(venda.valortotal(), 100);
  auto marcado = Le(orcamento.id());
  EXPECT_EQ(marcado.situacao(), "GEROU VENDA");
  ASSERT_EQ(marcado.pedidosvinculados_size(), 1);
  EXPECT_EQ(marcado.pedidosvinculados(0).pedidoid(), venda.id());

  // Paid, the new sale closes and is queued like any other.
  ::pedido::AddPaymentRequest pg;
  pg.set_parentid(venda.id());
  *pg.add_payments() = Pagamento("din", 100);
  ASSERT_TRUE(AddPayment(*s_, rec_, Ctx(), pg).ok());
  EXPECT_EQ(Linhas(), 1u);

  // Other kinds by the request's type; an empty observation starts with a blank.
  marcado.clear_obs();
  // Saved from the copy read after the first generation. Saving the older `orcamento` would wipe
  // out the link, and the count up to ten would start again.
  ASSERT_TRUE(store_->Update(Ctx(), marcado, {}).ok());
  req.set_type(::pedido::TIPO_OS);
  auto os = GenerateFromOrcamento(*s_, Ctx(), req);
  ASSERT_TRUE(os.ok()) << os.status();
  EXPECT_EQ(os->pedido().tipo(), "os");
  EXPECT_EQ(os->pedido().obs(),
            absl::StrFormat(" GERADO A PARTIR DO ORÇAMENTO %d.", orcamento.numero()));
  req.set_type(::pedido::TIPO_PEDIDO);
  // The sale and the service order already made are the first two, and eight more (2 to 9) make
  // ten. The next call is the eleventh and is refused, whatever kinds the earlier ones were.
  for (int i = 2; i < 10; ++i) ASSERT_TRUE(GenerateFromOrcamento(*s_, Ctx(), req).ok()) << i;
  EXPECT_EQ(GenerateFromOrcamento(*s_, Ctx(), req).status(),
            absl::InvalidArgumentError("Orçamento só permite gerar no máximo 10 vendas."));

  const auto pedido = Cria(10);
  req.set_id(pedido.id());
  EXPECT_EQ(GenerateFromOrcamento(*s_, Ctx(), req).status(),
            absl::InvalidArgumentError(
                "O registro precisa ser um ORÇAMENTO para gerar um registro a partir dele."));
  // A total of 0 with the right type, so only the check on the amount can refuse it.
  auto zerado = Cria(0);
  zerado.set_tipo("orc");
  ASSERT_TRUE(store_->Update(Ctx(), zerado, {}).ok());
  req.set_id(zerado.id());
  EXPECT_EQ(GenerateFromOrcamento(*s_, Ctx(), req).status(),
            absl::InvalidArgumentError(
                "Não é possivel gerar um registro a partir de um ORÇAMENTO com valor zerado."));
  req.set_id("nenhum");
  EXPECT_EQ(GenerateFromOrcamento(*s_, Ctx(), req).status(),
            absl::NotFoundError("pedido nao encontrado"));
}

// The registry's people: a seller whose percentage the test changes.
struct Vendedores : PersonClient {
  // Read at each call through the shared pointer, so a change made after `Monta` reaches the
  // service.
  double comissao = 5;
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest& req) override {
    ::person::ListResponse out;
    for (const auto& id : req.ids()) {
      if (id != "vend1") continue;
      auto* p = out.add_person_list();
      p->set_id(id);
      p->set_name("VENDEDOR");
      p->mutable_vendedor()->set_comissao(static_cast<float>(comissao));
    }
    return out;
  }
  absl::StatusOr<::person::GetResponse> Get(const Context&, const ::person::GetRequest&) override {
    return absl::NotFoundError("pessoa não encontrada");
  }
};

// A seller's new percentage reaches the open sales asked for; closed and
// cancelled ones, and ids the store does not hold, are passed over.
TEST_F(Recebimento, CommissionsAreRecomputedOnOpenSales) {
  auto vendedores = std::make_shared<Vendedores>();
  Dependencias d;
  d.personClient = vendedores;
  // The same token goes into the internal request below. The call with a plain context, at the
  // end, needs the permission instead.
  d.tokenInterno = testing::Token();
  Monta(std::move(d));
  // Stores a sale whose line and total carry 5%, so a total of 200 starts with a commission of 10.
  // The situation is written directly, without a closing or a cancellation.
  auto comVendedor = [&](double total, const std::string& situacao) {
    auto doc = Cria(total);
    doc.mutable_vendedor()->set_id("vend1");
    doc.mutable_vendedor()->set_comissao(5);
    auto* l = doc.add_produtos();
    l->set_id("l" + doc.id());
    l->set_quantidade(1);
    l->set_valorunitario(total);
    l->set_valortotal(total);
    l->set_comissaopercentual(5);
    l->set_comissaovalor(total * 0.05);
    doc.set_comissaovalor(total * 0.05);
    doc.set_situacao(situacao);
    EXPECT_TRUE(store_->Update(Ctx(), doc, {}).ok());
    return doc;
  };
  const auto aberta = comVendedor(200, "PENDENTE");
  const auto fechada = comVendedor(100, "FECHADO");
  const auto cancelada = comVendedor(100, "CANCELADO");
  // Raised only after the three sales are stored with 5, so a change in them can only come from
  // the recalculation.
  vendedores->comissao = 8;
  ::pedido::RecalcularComissaoRequest req;
  for (const auto& id :
       {aberta.id(), std::string(), fechada.id(), cancelada.id(), std::string("nenhum")})
    req.add_ids(id);
  // Asks for closed sales too, and the closed one is still expected to be passed over.
  req.set_incluir_fechados(true);
  auto interno = models::SetInternalRequest(Ctx(), testing::Token());
  auto r = RecalcularComissao(*s_, interno, req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->recalculados(), 1);
  // Closed, cancelled and unknown make three. Five ids were sent, so the blank one is in neither
  // count.
  EXPECT_EQ(r->ignorados(), 3);
  ASSERT_EQ(r->pedidos_size(), 1);
  const auto lida = Le(aberta.id());
  EXPECT_EQ(lida.vendedor().comissao(), 8);
  // 8% of 200, up from 10.
  EXPECT_EQ(lida.comissaovalor(), 16);
  // Still 5% of 100.
  EXPECT_EQ(Le(fechada.id()).comissaovalor(), 5);

  EXPECT_EQ(RecalcularComissao(*s_, interno, {}).status().message(), "nenhum pedido informado");
  // An operator without the permission (no group service: every key refused).
  EXPECT_EQ(RecalcularComissao(*s_, Ctx(), req).status(),
            absl::PermissionDeniedError("usuario sem permissao para alterar comissao"));
}

// Any sequence of payments (change included) and cancels: each payment's
// postings add up to what the register kept of it (paid less change while it
// is effective, nothing once cancelled), a payment that kept nothing posts
// nothing, and each sale's postings add up to its total once closed, to what
// it counts as paid while open and to nothing once cancelled. Payments are
// also taken back one at a time.
TEST_F(Recebimento, PostingsMatchWhatWasKeptOverRandomSequences) {
  // A constant seed, shown in the trace, lets a failure be repeated.
  const uint32_t semente = 20261217;
  SCOPED_TRACE(::testing::Message() << "semente " << semente);
  std::mt19937 rng(semente);
  // Includes 0, a sale that closes without keeping any of what is handed over.
  const double totais[] = {0, 5, 10.5, 37.25, 100};
  std::vector<std::string> vendas;
  for (int passo = 0; passo < 400; ++passo) {
    // Action 0 opens a sale, 1 to 3 add payments, 4 cancels a whole sale and 5 takes one payment
    // back, so about half of the steps pay.
    const uint32_t acao = rng() % 6;
    // Until there is a sale, every step creates one, which also keeps the remainder by the list's
    // size below from dividing by zero.
    if (vendas.empty() || acao == 0) {
      vendas.push_back(Cria(totais[rng() % 5]).id());
      continue;
    }
    // Closed and cancelled sales are picked too. The refusals they cause are part of the sequence,
    // which is why results are dropped or skipped and not asserted.
    const std::string id = vendas[rng() % vendas.size()];
    if (acao == 5) {
      // One payment taken back, whichever state it is in.
      const auto doc = Le(id);
      if (doc.pagamentos().empty()) continue;
      (void)CancelPayment(*s_, rec_, Ctx(),
                          CancelaPg(id, doc.pagamentos(rng() % doc.pagamentos_size()).id()));
      continue;
    }
    if (acao == 4) {
      ::pedido::CancelPedidoRequest c;
      c.set_id(id);
      c.set_reason("cliente desistiu da compra");
      (void)Cancel(*s_, rec_, Ctx(), c);
      continue;
    }
    ::pedido::AddPaymentRequest req;
    req.set_parentid(id);
    // One to three payments, about a third of them by Pix, with amounts from 0.00 to 59.99.
    for (uint32_t i = 0, n = 1 + rng() % 3; i < n; ++i)
      *req.add_payments() = Pagamento(rng() % 3 == 0 ? "pix" : "din", (rng() % 6000) / 100.0);
    // The ids held before the call, so that only payments added by this request are checked below.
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
  // Far above the 2400 movements that 400 steps of at most three payments, each credited and
  // debited once, could reach.
  todos.set_limit(100000);
  auto movs = movimentos_->List(Ctx(), todos);
  ASSERT_TRUE(movs.ok()) << movs.status();
  for (const auto& rec : *movs) {
    const auto& m = static_cast<const ::movimentocaixa::MovimentoCaixa&>(*rec);
    EXPECT_GT(m.valor(), 0) << m.ShortDebugString();
    // A credit of 70 followed by its debit nets to 0, which is what a cancelled payment must show.
    postado[m.source_id()] += m.operacao() == "c" ? m.valor() : -m.valor();
  }
  size_t fechadas = 0, canceladas = 0;
  for (const auto& id : vendas) {
    const auto doc = Le(id);
    double guardado = 0;
    for (const auto& pg : doc.pagamentos()) {
      const double esperado = pg.situacao() == "EFETIVADO" ? pg.valorliquido() : 0;
      // The lookup inserts 0 for a payment without movements, so one that kept nothing, or was
      // only ever refused by the register, compares as zero.
      EXPECT_NEAR(postado[pg.id()], esperado, 0.001) << doc.ShortDebugString();
      // Accounted payments are removed, so what remains at the end is money whose source matches
      // no payment in any sale.
      postado.erase(pg.id());
      guardado += esperado;
    }
    if (doc.situacao() == "FECHADO") {
      ++fechadas;
      EXPECT_NEAR(guardado, doc.valortotal(), 0.001) << doc.ShortDebugString();
    } else if (doc.situacao() == "CANCELADO") {
      ++canceladas;
      EXPECT_NEAR(guardado, 0, 0.001) << doc.ShortDebugString();
    } else {
      // An open sale counts as paid what its live payments kept.
      EXPECT_NEAR(guardado, doc.valortotalpago(), 0.001) << doc.ShortDebugString();
    }
  }
  // The message is built only when the check fails, so the first entry is never read from an empty
  // map.
  EXPECT_TRUE(postado.empty()) << "dinheiro sem pagamento: " << postado.begin()->first;
  // Without at least one closed and one cancelled sale, the branches above would have passed
  // without checking anything.
  EXPECT_GT(fechadas, 0u);
  EXPECT_GT(canceladas, 0u);
}

}  // namespace
}  // namespace dv::pedido
