#include "apps/vendas/pedido/eventos.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "apps/sync/device/queue.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_servico.h"
#include "apps/vendas/pedido/service_local.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/fila.h"
#include "apps/vendas/pedido/travas.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/typed.h"
#include "models/context_helpers.h"

namespace dv::pedido {
namespace {

namespace fs = std::filesystem;

Context CtxDoEvento() {
  org::Org o;
  o.set_id("1");
  return models::SetOrgInContext(Context().WithValue(std::string("org"), std::string("1")), &o);
}

using FilaDosEventos = testing::FilaDoTeste;

eventbus::Message Mensagem(std::string data, std::atomic<int>* acks) {
  eventbus::Message m;
  m.Data = std::move(data);
  m.SetAckFunc([acks] { ++*acks; });
  return m;
}

// The publications of a service built with Feeds().
class AvisosCapturados {
 public:
  using Aviso = std::pair<std::string, std::string>;
  std::shared_ptr<realtime::Feeds> Feeds() const { return feeds_; }
  std::vector<Aviso> Todos() {
    std::lock_guard lock(estado_->mu);
    return estado_->avisos;
  }

 private:
  struct Estado {
    std::mutex mu;
    std::vector<Aviso> avisos;
  };
  std::shared_ptr<Estado> estado_ = std::make_shared<Estado>();
  std::shared_ptr<realtime::Feeds> feeds_ = std::make_shared<realtime::Feeds>(
      [estado = estado_](std::string_view canal, std::string_view dados) {
        std::lock_guard lock(estado->mu);
        estado->avisos.emplace_back(canal, dados);
      });
};

// The local service over a SQLite file with the receiving of a sale.
class EventosDoPedido : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dv_eventos_pedido_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = *db::Sqlite::Open((dir_ / "dorvesta.db").string());
    store_ =
        dao::sqlitejson::NewSQLDataBase(db_, kColecaoPedido, ::pedido::Pedido::default_instance());
    fila_ = std::make_shared<FilaDosEventos>(db_);
    ASSERT_TRUE(fila_->queue.Initialize(CtxDoEvento()).ok());
  }
  void TearDown() override {
    s_.reset();
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }

  void Monta(std::shared_ptr<const OperacoesDeEventos> eventos = nullptr,
             std::shared_ptr<realtime::Feeds> tempoReal = nullptr) {
    Dependencias d;
    d.eventos = std::move(eventos);
    d.tempoReal = std::move(tempoReal);
    d.tokenInterno = testing::Token();
    d.partes.push_back(ParteDeRecebimento(RecebimentoDoCaixa{}));
    auto s = NewServiceLocal(store_, fila_, std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    s_ = *s;
  }

  void Guarda(const std::string& json) {
    auto doc = testing::Doc(json);
    ASSERT_TRUE(store_->Create(CtxDoEvento(), doc).ok());
  }
  ::pedido::Pedido Le(const std::string& id) {
    auto r = dao::CrudOf<::pedido::Pedido>(store_).Get(CtxDoEvento(), id);
    EXPECT_TRUE(r.ok() && *r) << id;
    return r.ok() && *r ? **r : ::pedido::Pedido();
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<FilaDosEventos> fila_;
  std::shared_ptr<Service> s_;
};

TEST(TopicoDePagamentoTest, ChannelOfTheTrimmedDocument) {
  realtime::Feeds feeds(realtime::Settings{});
  RegistraTopicoDePagamento(feeds);
  RegistraTopicoDePagamento(feeds);  // once, however often asked
  struct Caso {
    std::string org;
    std::map<std::string, std::string> params;
    std::string canal;  // empty: refused with `erro`
    std::string erro;
  };
  const std::vector<Caso> casos = {
      {"A", {{"pedidoId", " P1 "}}, "pedido-pagamento-A-P1", ""},
      {"A", {{"pedidoId", "   "}}, "", "topico pedido.pagamento: pedidoId e obrigatorio"},
      {"A", {}, "", "topico pedido.pagamento: pedidoId e obrigatorio"},
      {"",
       {{"pedidoId", "P1"}},
       "",
       "assinatura nao autorizada: pedido.pagamento: organizacao nao identificada"},
  };
  for (const auto& c : casos) {
    auto subs =
        feeds.ResolveSubscriptions(Context(), {kTopicoDePagamento}, false, c.org, "u", c.params);
    if (c.canal.empty()) {
      ASSERT_FALSE(subs.ok()) << c.erro;
      EXPECT_EQ(subs.status().message(), c.erro);
      continue;
    }
    ASSERT_TRUE(subs.ok()) << subs.status();
    EXPECT_EQ(subs->at(0).Channel, c.canal);
  }
}

TEST_F(EventosDoPedido, TransactionOutcomesDecideAckAndNotice) {
  struct Caso {
    std::string nome;
    absl::Status resultado;  // of the update; nullopt-like: no update at all
    bool semAtualizacao;
    bool ok, ack, aviso;
  };
  const std::vector<Caso> casos = {
      {"aplicada", absl::OkStatus(), false, true, true, true},
      {"recusada por regra", absl::FailedPreconditionError("pedido fechado"), false, true, true,
       false},
      {"falha", absl::InternalError("banco fora"), false, false, false, false},
      {"sem atualização neste caixa", absl::OkStatus(), true, false, false, false},
  };
  for (const auto& c : casos) {
    auto ops = std::make_shared<OperacoesDeEventos>();
    if (!c.semAtualizacao)
      ops->atualizaDadosTransacaoOnline = [r = c.resultado](Service&, const Context&,
                                                            const TransacaoOnline&) { return r; };
    AvisosCapturados avisos;
    Monta(ops, avisos.Feeds());
    std::atomic<int> acks = 0;
    auto st = OnTransactionEvent(
        *s_, CtxDoEvento(),
        Mensagem(R"({"id":"t-)" + c.nome +
                     R"(","status":"TRANSACTION_STATUS_AUTHORIZED","originId":"v1"})",
                 &acks));
    EXPECT_EQ(st.ok(), c.ok) << c.nome << ": " << st;
    EXPECT_EQ(acks.load(), c.ack ? 1 : 0) << c.nome;
    const auto todos = avisos.Todos();
    ASSERT_EQ(todos.size(), c.aviso ? 1u : 0u) << c.nome;
    if (c.aviso) {
      EXPECT_EQ(todos[0].first, "pedido-pagamento-1-v1");
      EXPECT_EQ(todos[0].second,
                R"({"pedidoId":"v1","transactionId":"t-aplicada",)"
                R"("transactionStatus":"TRANSACTION_STATUS_AUTHORIZED","pago":true})");
    }
    if (c.semAtualizacao) {
      EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
    }
  }
  // The checkout's own events carry the record's field names: its document
  // is told the same.
  {
    auto ops = std::make_shared<OperacoesDeEventos>();
    std::string documento;
    ops->atualizaDadosTransacaoOnline = [&documento](Service&, const Context&,
                                                     const TransacaoOnline& t) {
      documento = t.originId;
      return absl::OkStatus();
    };
    AvisosCapturados avisos;
    Monta(ops, avisos.Feeds());
    std::atomic<int> acks = 0;
    ASSERT_TRUE(OnTransactionEvent(
                    *s_, CtxDoEvento(),
                    Mensagem(R"({"id":"t-do-checkout","status":"TRANSACTION_STATUS_AUTHORIZED",)"
                             R"("origin_id":"v1"})",
                             &acks))
                    .ok());
    EXPECT_EQ(documento, "v1");
    const auto todos = avisos.Todos();
    ASSERT_EQ(todos.size(), 1u);
    EXPECT_EQ(todos[0].first, "pedido-pagamento-1-v1");
  }
  // Unreadable data is returned, not acknowledged.
  std::atomic<int> acks = 0;
  EXPECT_FALSE(OnTransactionEvent(*s_, CtxDoEvento(), Mensagem("{", &acks)).ok());
  EXPECT_EQ(acks.load(), 0);
}

TEST_F(EventosDoPedido, NoteEventsChangeOnlyTheNoteFields) {
  Monta();
  Guarda(R"({"id":"v1","localId":"P-1","tipo":"ped","situacao":"FECHADO","nfceId":"nota-1",
             "pagamentos":[{"id":"pg1","valorPago":10}]})");
  Guarda(R"({"id":"v2","localId":"P-2","tipo":"ped","situacao":"PENDENTE","nfeId":"nota-2"})");
  std::atomic<int> acks = 0;
  const std::string nfce =
      R"({"id":"nota-1","tipo":"nfce","situacao":"AUTORIZADA","chave":"3525","urlDanfe":"https://d",
          "serie":2,"numero":77,"dataHoraEmissao":"2026-12-17T10:00:00Z"})";
  ASSERT_TRUE(OnNfeUpdate(*s_, CtxDoEvento(), Mensagem(nfce, &acks)).ok());
  EXPECT_EQ(acks.load(), 1);
  auto v1 = Le("v1");
  EXPECT_EQ(v1.nfcesituacao(), "AUTORIZADA");
  EXPECT_EQ(v1.nfcechave(), "3525");
  EXPECT_EQ(v1.nfcenumero(), 77);
  EXPECT_EQ(v1.nfceserie(), 2);
  EXPECT_EQ(v1.pagamentos_size(), 1);
  // A note linked to no document changes nothing, and succeeds.
  ASSERT_TRUE(
      OnNfeUpdate(*s_, CtxDoEvento(), Mensagem(R"({"id":"outra","tipo":"nfe"})", &acks)).ok());
  EXPECT_EQ(acks.load(), 2);
  // Unreadable data is not acknowledged.
  EXPECT_FALSE(OnNfeUpdate(*s_, CtxDoEvento(), Mensagem("[", &acks)).ok());
  EXPECT_EQ(acks.load(), 2);
  // A removed note leaves the document without it; never acknowledged.
  ASSERT_TRUE(
      OnNfeDelete(*s_, CtxDoEvento(), Mensagem(R"({"id":"nota-2","tipo":"nfe"})", &acks)).ok());
  EXPECT_EQ(Le("v2").nfeid(), "");
  EXPECT_EQ(acks.load(), 2);
}

TEST_F(EventosDoPedido, ANoteUpdateRacingAPaymentKeepsBoth) {
  Monta();
  Guarda(R"({"id":"v1","localId":"P-1","tipo":"ped","situacao":"PENDENTE","nfceId":"nota-1"})");
  // A payment holds the document while the note's event arrives.
  auto pagamento = DocumentoTravado::Le(*store_, CtxDoEvento(), "v1");
  ASSERT_TRUE(pagamento.ok());
  std::atomic<int> acks = 0;
  std::thread nota([&] {
    EXPECT_TRUE(
        OnNfeUpdate(*s_, CtxDoEvento(),
                    Mensagem(R"({"id":"nota-1","tipo":"nfce","situacao":"AUTORIZADA"})", &acks))
            .ok());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto& doc = (*pagamento)->Doc();
  doc.add_pagamentos()->set_id("pg1");
  ASSERT_TRUE(store_->Save((*pagamento)->Ctx(), false, {&doc}).ok());
  pagamento->reset();  // the payment's lock goes
  nota.join();
  auto v1 = Le("v1");
  EXPECT_EQ(v1.pagamentos_size(), 1);
  EXPECT_EQ(v1.nfcesituacao(), "AUTORIZADA");
  EXPECT_EQ(acks.load(), 1);
}

TEST_F(EventosDoPedido, ACustomersNewDataReachesItsPendingSales) {
  Monta();
  Guarda(R"({"id":"v1","localId":"P-1","tipo":"ped","situacao":"PENDENTE",
             "pessoa":{"id":"p1","nome":"ANA"},"pagamentos":[{"id":"pg1"}]})");
  Guarda(R"({"id":"v2","localId":"P-2","tipo":"ped","situacao":"FECHADO",
             "pessoa":{"id":"p1","nome":"ANA"}})");
  std::atomic<int> acks = 0;
  ASSERT_TRUE(
      OnPersonUpdate(*s_, CtxDoEvento(), Mensagem(R"({"id":"p1","name":"ANA SOUZA"})", &acks))
          .ok());
  EXPECT_EQ(Le("v1").pessoa().nome(), "ANA SOUZA");
  EXPECT_EQ(Le("v1").pagamentos_size(), 1);
  EXPECT_EQ(Le("v2").pessoa().nome(), "ANA");
  EXPECT_EQ(acks.load(), 0);
}

TEST_F(EventosDoPedido, LaterOperationsAnswerUntilFilledAndReviewsAreAcknowledged) {
  Monta();
  std::atomic<int> acks = 0;
  EXPECT_EQ(OnSerialUpdate(*s_, CtxDoEvento(), Mensagem("{}", &acks)).code(),
            absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(OnRegraDaEtapa(*s_, CtxDoEvento(), "{}").code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(OnEntrarNaEtapa(*s_, CtxDoEvento(), Mensagem("{}", &acks)).code(),
            absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(acks.load(), 1);  // the stage's event is acknowledged first

  std::vector<std::pair<std::string, std::string>> avaliados;
  auto ops = std::make_shared<OperacoesDeEventos>();
  ops->registraAvaliacao = [&](const Context&, const std::string& pedido,
                               const std::string& produto) {
    avaliados.emplace_back(pedido, produto);
    return absl::OkStatus();
  };
  Monta(ops);
  for (const auto& data :
       {R"({"orderId":"v1","targetType":"service","targetId":"s1"})",
        R"({"orderId":"v1","targetType":"product","targetId":"prod1"})", "ilegível"}) {
    EXPECT_TRUE(OnReviewCreate(*s_, CtxDoEvento(), Mensagem(data, &acks)).ok()) << data;
  }
  EXPECT_EQ(acks.load(), 4);
  EXPECT_EQ(avaliados, (std::vector<std::pair<std::string, std::string>>{{"v1", "prod1"}}));
}

TEST_F(EventosDoPedido, AReviewStampsTheFirstUnreviewedLineOfItsProduct) {
  Monta();
  Guarda(R"({"id":"v1","tipo":"ped","situacao":"FECHADO","pagamentos":[{"id":"pg1"}],
             "produtos":[{"id":"l1","produtoId":"prod1"},{"id":"l2","produtoId":"prod2",
             "reviewDate":"2026-01-01T00:00:00Z"},{"id":"l3","produtoId":"prod1"}]})");
  std::atomic<int> acks = 0;
  const auto revisa = [&](const std::string& data) {
    EXPECT_TRUE(OnReviewCreate(*s_, CtxDoEvento(), Mensagem(data, &acks)).ok()) << data;
  };
  const auto avaliadas = [&] {
    std::vector<std::string> ids;
    const ::pedido::Pedido doc = Le("v1");
    for (const auto& l : doc.produtos()) {
      if (l.has_review_date()) ids.push_back(l.id());
    }
    return ids;
  };
  struct Caso {
    std::string data;
    std::vector<std::string> avaliadas;
  } casos[] = {
      {R"({"orderId":"v1","targetType":"product","targetId":"prod1"})", {"l1", "l2"}},
      // The same product again: its next line.
      {R"({"orderId":"v1","targetType":"product","targetId":"prod1"})", {"l1", "l2", "l3"}},
      // Nothing left to stamp, another kind, no ids, an unknown document.
      {R"({"orderId":"v1","targetType":"product","targetId":"prod1"})", {"l1", "l2", "l3"}},
      {R"({"orderId":"v1","targetType":"product","targetId":"prod2"})", {"l1", "l2", "l3"}},
      {R"({"orderId":"nenhum","targetType":"product","targetId":"prod1"})", {"l1", "l2", "l3"}},
  };
  for (const auto& c : casos) {
    revisa(c.data);
    EXPECT_EQ(avaliadas(), c.avaliadas) << c.data;
  }
  EXPECT_EQ(Le("v1").produtos(1).review_date().seconds(), 1767225600);
  EXPECT_EQ(Le("v1").pagamentos_size(), 1);

  // Two reviews of one product at once stamp two lines.
  Guarda(R"({"id":"v2","tipo":"ped","produtos":[{"id":"a","produtoId":"p"},
             {"id":"b","produtoId":"p"}]})");
  std::thread outro([&] { revisa(R"({"orderId":"v2","targetType":"product","targetId":"p"})"); });
  revisa(R"({"orderId":"v2","targetType":"product","targetId":"p"})");
  outro.join();
  const ::pedido::Pedido v2 = Le("v2");
  for (const auto& l : v2.produtos()) EXPECT_TRUE(l.has_review_date()) << l.id();
}

}  // namespace
}  // namespace dv::pedido
