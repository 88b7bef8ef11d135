/*
 * Runs the terminal's local sales mode against a real SQLite file, first through the queueing
 * store alone and then through a whole service with its write hooks. The base fixture puts the
 * document store and the sync queue on one database, so a test can compare what was stored with
 * what was queued. The later fixtures add a service with its own sales counter and a bus
 * subscriber that counts announced closings. Writes enter through the queueing store or the
 * service's server, while most checks read the store directly, past the hooks. Set-up runs from
 * base to derived and teardown the other way, so the service goes before its database closes.
 */
#include "apps/vendas/pedido/service_local.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "absl/time/clock.h"
#include "apps/eventbus/eventbus.h"
#include "apps/sync/device/queue.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "dao/dummy/dummy.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/trava.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "requests/client.h"
#include "requests/testing/test_server.h"

namespace dv::pedido {
namespace {

namespace fs = std::filesystem;

using testing::Ctx;

// The sync manager's hand-off over the real queue tables.
struct Fila : LocalSync {
  // The queue works on the same database handle as the document store. That lets a queue row join
  // the transaction daoComFila opens, and a rollback removes both.
  explicit Fila(std::shared_ptr<db::Sqlite> db) : queue(std::move(db)) {}
  sync::Queue queue;
  // Leading part of the local numbers: "P" gives "P-00001". An empty prefix stands for a terminal
  // that has not registered, and NextLocalId then fails.
  std::string prefixo = "P";
  std::set<std::string> recusa;  // local ids whose hand-off fails
  // EnqueuePedidoCodificado is not overridden, so LocalSync's default drops the encoded bytes and
  // lands here too. A local id listed in recusa is therefore refused whichever write path
  // daoComFila takes.
  absl::Status EnqueuePedido(const Context& ctx, const ::pedido::Pedido& doc,
                             std::string_view op) override {
    if (recusa.count(doc.local_id())) return absl::InternalError("fila indisponível");
    // The row's entity is the local number, not the document id, which goes along as the last
    // argument. This is why the tests compare EntityId with local_id.
    return queue.Enqueue(ctx, "pedido", doc.local_id(), op, doc.id());
  }
  absl::StatusOr<std::string> NextLocalId(const Context& ctx) override {
    // The status has an unknown code. The FailedPrecondition that WithoutPrefixNothingIsStored
    // expects comes from ComoRecusa, which recognises this refusal by its message text, so the
    // text must stay the shared constant.
    if (prefixo.empty()) return absl::UnknownError(kSemPrefixoDeNumeracao);
    // The sequence is kept in the database, per prefix: the first two calls with "P" give
    // "P-00001" and "P-00002". A number once drawn is not handed back when the create that asked
    // for it is refused.
    return queue.NextSequence(ctx, "pedido", prefixo);
  }
};

// Fixture for the store layer alone. store_ is the plain SQLite store, fila_ the hand-off, and
// dao_ the wrapper under test over both; reading through store_ shows what was committed without
// going through the wrapper.
class ModoLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests in one process share
    // the path, so the directory is removed and made again before the database is opened; leftover
    // rows would upset the exact counts and numbers.
    dir_ = fs::temp_directory_path() / ("dv_modo_local_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    store_ =
        dao::sqlitejson::NewSQLDataBase(db_, kColecaoPedido, ::pedido::Pedido::default_instance());
    store_->option.field_snake_case = true;
    fila_ = std::make_shared<Fila>(db_);
    // Runs before the first hand-off or local number, since both go through this queue.
    ASSERT_TRUE(fila_->queue.Initialize(Ctx()).ok());
    dao_ = std::make_shared<daoComFila>(store_, fila_);
  }
  void TearDown() override {
    dao_.reset();
    store_.reset();
    // SetUp may have stopped before db_ was set, and gtest still runs TearDown then, hence the
    // null check. The wrapper and the store are dropped first, and the directory is removed only
    // after the close.
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }
  // Every queue row, in the order the hand-offs were made. A failed read marks the test as failed
  // and returns an empty list, so the caller can go on comparing.
  std::vector<sync::SyncQueueItem> Linhas() {
    auto all = fila_->queue.All(Ctx());
    EXPECT_TRUE(all.ok());
    return all.ok() ? *all : std::vector<sync::SyncQueueItem>();
  }
  int64_t Guardados() {
    // An empty filter counts all documents. A failed count gives -1, which cannot be mistaken for
    // the empty store that several tests expect as 0.
    auto n = store_->Count(Ctx(), ::Filter());
    return n.ok() ? *n : -1;
  }
  static ::pedido::Pedido Doc(std::string id, std::string situacao) {
    ::pedido::Pedido p;
    p.set_id(id);
    // The local number is derived from the id, so document "y" is "P-y" both as a queue entity and
    // in the set of refused hand-offs.
    p.set_local_id("P-" + id);
    p.set_situacao(situacao);
    return p;
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<Fila> fila_;
  std::shared_ptr<daoComFila> dao_;
};

// Follows three documents through the situation check: "b" is queued at its creation, "a" only
// when an update closes it, and "c" through Save. The rows come out in call order as P-b, P-a and
// P-c.
TEST_F(ModoLocal, OnlyClosedAndCancelledDocumentsAreQueued) {
  ASSERT_TRUE(dao_->Create(Ctx(), Doc("a", "PENDENTE")).ok());
  EXPECT_TRUE(Linhas().empty());
  ASSERT_TRUE(dao_->Create(Ctx(), Doc("b", "FECHADO")).ok());
  ASSERT_TRUE(dao_->Update(Ctx(), Doc("a", "PENDENTE"), {}).ok());
  ASSERT_EQ(Linhas().size(), 1u);
  ASSERT_TRUE(dao_->Update(Ctx(), Doc("a", "FECHADO"), {}).ok());
  // "GEROU VENDA" is not a situation that goes to the cloud, so this write adds no row; the one
  // from b's creation stays.
  ASSERT_TRUE(dao_->Update(Ctx(), Doc("b", "GEROU VENDA"), {}).ok());
  auto doc = Doc("c", "CANCELADO");
  std::vector<const dao::Message*> um = {&doc};
  ASSERT_TRUE(dao_->Save(Ctx(), true, um).ok());
  auto linhas = Linhas();
  ASSERT_EQ(linhas.size(), 3u);
  EXPECT_EQ(linhas[0].EntityId, "P-b");
  EXPECT_EQ(linhas[0].Operation, "create");
  EXPECT_EQ(linhas[1].EntityId, "P-a");
  EXPECT_EQ(linhas[1].Operation, "update");
  EXPECT_EQ(linhas[2].Operation, "update");  // Save is always an update, even inserting
  EXPECT_EQ(linhas[0].EntityType, "pedido");
  EXPECT_EQ(linhas[0].Status, "pending");
}

// The cloud holds a closed sale as closed and paid: once a payment cancel
// opens it again, its writes are queued too, until it closes again. A
// cancelled sale reactivated is not (the cloud's copy holds no money).
TEST_F(ModoLocal, ASaleOpenAgainAfterItsClosingIsQueued) {
  struct Caso {
    const char* nome;
    std::string situacao;
    int64_t fechamento, cancelamento;  // seconds; 0: absent
    // Expected answer for both writes of the case, the create and the whole update after it.
    bool na_fila;
  };
  // The rows turn on which came last. Closing at 1000 with cancelling at 2000 means the
  // cancellation is newer, so nothing is queued; closing at 3000 after cancelling at 2000 means
  // the sale was closed again, so its writes are queued.
  const Caso casos[] = {
      {"open, never closed", "PENDENTE", 0, 0, false},
      {"reopened by a payment cancel", "PENDENTE", 1000, 0, true},
      {"cancelled after closing, then reactivated", "PENDENTE", 1000, 2000, false},
      {"reactivated, closed again, reopened", "PENDENTE", 3000, 2000, true},
      {"a quote that made a sale", "GEROU VENDA", 1000, 0, false},
  };
  // The queue is not emptied between cases, so the expected count runs on: the second and fourth
  // cases add two rows each, giving 0, 2, 2, 4, 4. The counter n gives the documents distinct ids,
  // r1 to r5.
  int linhas = 0, n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto d = Doc("r" + std::to_string(++n), c.situacao);
    // Zero leaves the field unset instead of storing a timestamp of zero, so the absent-field
    // branches of ReabertaDepoisDeFechada are reached.
    if (c.fechamento != 0) d.mutable_datahorafechamento()->set_seconds(c.fechamento);
    if (c.cancelamento != 0) d.mutable_cancelamentodatahora()->set_seconds(c.cancelamento);
    ASSERT_TRUE(dao_->Create(Ctx(), d).ok());
    ASSERT_TRUE(dao_->Update(Ctx(), d, {}).ok());
    linhas += c.na_fila ? 2 : 0;
    auto fila = Linhas();
    ASSERT_EQ(fila.size(), static_cast<size_t>(linhas));
    // The last row is looked at only when this case queued something; in the first case the queue
    // is empty and has no last row.
    if (c.na_fila) {
      EXPECT_EQ(fila.back().EntityId, d.local_id());
    }
  }
}

TEST_F(ModoLocal, WriteAndQueueRowCommitOrRollBackTogether) {
  // Refusing the middle document of three matters: x has already been written and queued when y
  // fails, so an empty store and queue afterwards prove that finished work was undone, not merely
  // that nothing began.
  fila_->recusa = {"P-y"};
  auto x = Doc("x", "FECHADO"), y = Doc("y", "FECHADO"), z = Doc("z", "FECHADO");
  std::vector<const dao::Message*> tres = {&x, &y, &z};
  EXPECT_FALSE(dao_->Save(Ctx(), true, tres).ok());
  EXPECT_EQ(Guardados(), 0);  // the second hand-off failed: nothing stored
  EXPECT_TRUE(Linhas().empty());

  EXPECT_FALSE(dao_->Create(Ctx(), y).ok());
  EXPECT_EQ(Guardados(), 0);
  // The same local number goes through here: an open sale is skipped before the hand-off is asked,
  // so the refusal is not reached.
  ASSERT_TRUE(dao_->Create(Ctx(), Doc("y", "PENDENTE")).ok());
  // The update writes the closed document first and queues it second. When the hand-off fails the
  // write is undone too, and the store still holds the open sale.
  EXPECT_FALSE(dao_->Update(Ctx(), y, {}).ok());
  auto lido = store_->Get(Ctx(), "y");
  ASSERT_TRUE(lido.ok() && *lido);
  EXPECT_EQ(static_cast<::pedido::Pedido&>(**lido).situacao(), "PENDENTE");
  EXPECT_TRUE(Linhas().empty());
}

// A store that can encode ahead, noting the order of what it is asked.
struct EscritaEmDuasEtapas : dao::ForwardingCrud, dao::EncodedWriter {
  // The base is initialised before the member, so it gets a copy of the pointer and only then is
  // the parameter moved from. Inheriting EncodedWriter is what makes daoComFila's dynamic_cast
  // succeed and take the encode-ahead path.
  explicit EscritaEmDuasEtapas(std::shared_ptr<dao::sqlitejson::SQLDatabase> s)
      : dao::ForwardingCrud(s), sql(std::move(s)) {}
  std::shared_ptr<dao::sqlitejson::SQLDatabase> sql;
  // Mutable because EncodeRecord is const and still has to note its step.
  mutable std::vector<std::string> passos;
  // The opening mark is noted before the real transaction starts and the closing one after it
  // ends. Any step listed between the two therefore ran inside the transaction, and one listed
  // before "begin" ran outside it.
  absl::Status RunInTransaction(const Context& ctx, const dao::TxFunc& fn) override {
    passos.push_back("begin");
    absl::Status st = sql->RunInTransaction(ctx, fn);
    passos.push_back(st.ok() ? "commit" : "rollback");
    return st;
  }
  absl::StatusOr<std::string> EncodeRecord(const dao::Message& r) const override {
    passos.push_back("codifica");
    return sql->EncodeRecord(r);
  }
  absl::Status SaveEncoded(const Context& ctx, bool insert, const dao::Message& r,
                           std::string doc) override {
    passos.push_back(insert ? "insere" : "altera");
    return sql->SaveEncoded(ctx, insert, r, std::move(doc));
  }
};

// The document is encoded before the write transaction, which holds only its
// statements, and is stored as the store's own Create and Update write it;
// a masked update keeps the store's own path.
TEST_F(ModoLocal, DocumentIsEncodedBeforeTheWriteTransaction) {
  auto etapas = std::make_shared<EscritaEmDuasEtapas>(store_);
  daoComFila dao(etapas, fila_);
  auto a = Doc("a", "PENDENTE");
  a.set_obs("balcão");
  ASSERT_TRUE(dao.Create(Ctx(), a).ok());
  a.set_situacao("FECHADO");
  ASSERT_TRUE(dao.Update(Ctx(), a, {}).ok());
  // Both writes show the encoding before "begin", and a single statement between "begin" and
  // "commit". Encoding inside the transaction would move "codifica" behind "begin" and make other
  // writers wait for it.
  EXPECT_EQ(etapas->passos, (std::vector<std::string>{"codifica", "begin", "insere", "commit",
                                                      "codifica", "begin", "altera", "commit"}));
  auto gravado = db_->QueryAll("SELECT doc FROM org_1 WHERE id = 'a'");
  ASSERT_TRUE(gravado.ok() && gravado->size() == 1u);
  // Compares the raw stored text, not a parsed message, so a different encoding of an equal
  // document would be noticed.
  EXPECT_EQ(std::get<std::string>((*gravado)[0][0]), *store_->EncodeRecord(a));
  // The create stored an open sale and queued nothing; the single row is from the update that
  // closed it.
  EXPECT_EQ(Linhas().size(), 1u);

  etapas->passos.clear();
  a.set_obs("outra");
  ASSERT_TRUE(dao.Update(Ctx(), a, {"obs"}).ok());
  // With a mask, the wrapper does not look for an encoder, so neither "codifica" nor "altera"
  // appears. The store's own Update and the read back for the queue both happen between the two
  // marks and are not noted.
  EXPECT_EQ(etapas->passos, (std::vector<std::string>{"begin", "commit"}));
}

// The document in memory says FECHADO but the mask names only obs. Queueing the one in memory
// could send a closing that was not stored, so the wrapper reads the document back inside the
// transaction and decides from that copy.
TEST_F(ModoLocal, MaskedUpdateQueuesTheDocumentAsStored) {
  ASSERT_TRUE(dao_->Create(Ctx(), Doc("m", "PENDENTE")).ok());
  auto emMemoria = Doc("m", "FECHADO");
  emMemoria.set_obs("NOVA");
  ASSERT_TRUE(dao_->Update(Ctx(), emMemoria, {"obs"}).ok());
  // Whatever the store wrote for the mask, the queue follows the stored document.
  auto lido = store_->Get(Ctx(), "m");
  ASSERT_TRUE(lido.ok() && *lido);
  const bool fechado = static_cast<::pedido::Pedido&>(**lido).situacao() == "FECHADO";
  EXPECT_EQ(Linhas().size(), fechado ? 1u : 0u);
}

TEST_F(ModoLocal, RecordLockIsTakenOncePerRequest) {
  auto a = dao_->Lock(Ctx(), "k");
  ASSERT_TRUE(a.ok()) << a.status();
  // The request that holds it goes on; another waits until it is released.
  Context marcado = dao::MarcaTravado(Ctx(), *dao_, "k");
  // The mark in the context makes Lock return an unlock that does nothing. Taking the real lock
  // here would leave the request waiting for itself, and calling this unlock must leave the outer
  // lock held, as the thread below checks.
  auto aninhado = dao_->Lock(marcado, "k");
  ASSERT_TRUE(aninhado.ok());
  (*aninhado)();
  std::atomic<bool> pegou{false};
  // The thread uses an unmarked context, so it counts as another request and has to wait. It sets
  // pegou only after Lock returns and then releases what it took, leaving "k" free.
  std::thread outro([&] {
    auto b = dao_->Lock(Ctx(), "k");
    pegou = true;
    if (b.ok()) (*b)();
  });
  // Watches for up to 50 times 2 ms, about 100 ms, and stops early if the other request gets
  // through, which would be the failure.
  for (int i = 0; i < 50 && !pegou; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(pegou.load());
  (*a)();
  // Joining after the release settles pegou before it is read. It also ends the thread before the
  // local variables it refers to go away.
  outro.join();
  EXPECT_TRUE(pegou.load());

  // The helper of the later line and payment operations: one lock, and the
  // nested call under its context goes on.
  auto travado = TravaDocumento(*dao_, Ctx(), "doc");
  ASSERT_TRUE(travado.ok());
  // TravaDocumento returns a pair: the context marked as holding the lock and the function that
  // releases it. Nested calls must be given that first part; a plain context would wait on the
  // lock.
  auto dentro = dao_->Lock(travado->first, "doc");
  ASSERT_TRUE(dentro.ok());
  (*dentro)();
  travado->second();
  auto depois = dao_->Lock(Ctx(), "doc");  // released: free again
  ASSERT_TRUE(depois.ok());
  (*depois)();

  // The dummy store offers no record lock, so the wrapper's cast to Locker finds nothing and Lock
  // refuses with a fixed text. That check comes before the context's mark is looked at.
  daoComFila sem(dao::dummy::NewDummyCrud<::pedido::Pedido>(), fila_);
  auto r = sem.Lock(Ctx(), "k");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), kSemTravaDeRegistro);
}

// Adds the complete service over the base fixture's store. Creates go through the server, so the
// numbering, validation and completion hooks run as they do for a request.
class ServicoLocal : public ModoLocal {
 protected:
  void SetUp() override {
    ModoLocal::SetUp();
    Monta();
  }
  // The local service over the fixture's store, numbered by its counter.
  void Monta(Dependencias d = {}) {
    // These three are set over whatever the caller passed, so a test names only the dependencies
    // it wants to change. A second call replaces the service but keeps the store, queue, bus and
    // counter.
    d.sequencialClient = numeracao_;
    d.tokenInterno = testing::Token();
    d.barramento = bus_;
    auto s = NewServiceLocal(store_, fila_, std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    servico_ = *s;
  }
  // The service holds the store and the hand-off, so it is released before the base teardown
  // closes the database under them.
  void TearDown() override {
    servico_.reset();
    ModoLocal::TearDown();
  }
  absl::StatusOr<::pedido::Pedido> Cria(const Context& ctx, ::pedido::Pedido p) {
    ::pedido::CreatePedidoRequest req;
    *req.mutable_pedido() = std::move(p);
    auto r = servico_->PedidoServer->Create(ctx, req);
    if (!r.ok()) return r.status();
    return static_cast<::pedido::CreatePedidoResponse&>(**r).pedido();
  }
  static ::pedido::Pedido Nova(std::string situacao = "PENDENTE") {
    ::pedido::Pedido p;
    p.set_tipo("ped");
    // An outside create has its document number cleared by the local hook, so the 1 set here does
    // not survive and the stored number comes from the sales counter.
    p.set_numero(1);
    p.set_situacao(situacao);
    return p;
  }
  // The terminal's sales sequence.
  struct Numeracao : SequencialClient {
    // One running count whatever key is asked for. The increment comes first, so a fresh counter
    // gives 1.
    std::atomic<int32_t> n{0};
    absl::StatusOr<int32_t> GetNext(const Context&, const std::string&) override { return ++n; }
  };
  std::shared_ptr<Numeracao> numeracao_ = std::make_shared<Numeracao>();
  std::shared_ptr<eventbus::Service> bus_ = eventbus::NewLocalService();
  std::shared_ptr<Service> servico_;
};

TEST_F(ServicoLocal, CreatesAreNumberedByTheTerminal) {
  auto a = Cria(Ctx(), Nova());
  auto b = Cria(Ctx(), Nova());
  ASSERT_TRUE(a.ok()) << a.status();
  ASSERT_TRUE(b.ok()) << b.status();
  EXPECT_EQ(a->local_id(), "P-00001");
  EXPECT_EQ(b->local_id(), "P-00002");
  EXPECT_EQ(a->sync_status(), ::pedido::SYNC_STATUS_PENDING);
  EXPECT_TRUE(Linhas().empty());

  // An outside create cannot bring its own number; an internal one keeps it.
  auto trazido = Nova();
  // The same request is sent twice below. From outside, its number is cleared and the next one,
  // P-00003, is given; marked as internal, it keeps P-00001 and its synced status, and the
  // sequence is not touched.
  trazido.set_local_id("P-00001");
  trazido.set_sync_status(::pedido::SYNC_STATUS_SYNCED);
  auto c = Cria(Ctx(), trazido);
  ASSERT_TRUE(c.ok()) << c.status();
  EXPECT_EQ(c->local_id(), "P-00003");
  auto d = Cria(models::SetInternalRequest(Ctx(), testing::Token()), trazido);
  ASSERT_TRUE(d.ok()) << d.status();
  EXPECT_EQ(d->local_id(), "P-00001");
  EXPECT_EQ(d->sync_status(), ::pedido::SYNC_STATUS_SYNCED);

  // Closed at creation, so this is the first write of the test to reach the queue; its row carries
  // the number given during that same create.
  auto fechado = Cria(Ctx(), Nova("FECHADO"));
  ASSERT_TRUE(fechado.ok());
  auto linhas = Linhas();
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_EQ(linhas[0].EntityId, fechado->local_id());
  EXPECT_EQ(linhas[0].Operation, "create");
}

// The server's hooks do not keep the service alive (the service owns the
// server); a server that outlives it refuses every write with one text,
// takes no number and stores nothing, and still reads.
TEST_F(ServicoLocal, AServerOutlivingItsServiceRefusesWrites) {
  // Sets the state to compare with later: one stored sale, one queue row, and local number P-00001
  // used up.
  auto guardado = Cria(Ctx(), Nova("FECHADO"));
  ASSERT_TRUE(guardado.ok()) << guardado.status();
  std::shared_ptr<crud::CrudServer> server = servico_->PedidoServer;
  std::weak_ptr<Service> fraco = servico_;
  servico_.reset();
  // Expiry shows that the hooks hold the service only weakly. The service owns the server and the
  // server owns the hooks, so a strong pointer in a hook would close a cycle and keep both alive.
  ASSERT_TRUE(fraco.expired());

  ::pedido::CreatePedidoRequest criar;
  *criar.mutable_pedido() = Nova("FECHADO");
  ::pedido::UpdatePedidoRequest atualizar;
  atualizar.set_id(guardado->id());
  *atualizar.mutable_pedido() = *guardado;
  atualizar.mutable_pedido()->set_obs("depois");
  ::pedido::DeletePedidoRequest excluir;
  excluir.set_id(guardado->id());
  const absl::Status recusas[] = {
      server->Create(Ctx(), criar).status(),
      server->Update(Ctx(), atualizar).status(),
      server->Delete(Ctx(), excluir).status(),
  };
  for (const auto& st : recusas) {
    EXPECT_EQ(st.code(), absl::StatusCode::kUnavailable) << st;
    EXPECT_EQ(st.message(), kServicoEncerrado);
  }
  EXPECT_EQ(Guardados(), 1);
  EXPECT_EQ(Linhas().size(), 1u);
  // Draws the next number to see whether the refused create used one. It is P-00002 because the
  // create hook looks for the service before it numbers the document.
  auto seguinte = fila_->NextLocalId(Ctx());
  ASSERT_TRUE(seguinte.ok());
  EXPECT_EQ(*seguinte, "P-00002");

  ::pedido::GetPedidoRequest ler;
  ler.set_id(guardado->id());
  auto lido = server->Get(Ctx(), ler);
  ASSERT_TRUE(lido.ok()) << lido.status();
  // The read needs no live service, and obs is still empty, so the refused update left the stored
  // sale as it was.
  EXPECT_EQ(static_cast<const ::pedido::GetPedidoResponse&>(**lido).pedido().obs(), "");
}

// Two sales services in one process share nothing: each writes to its own
// store, numbers from its own sequence by its own kind, reads the company
// configuration through its own reader and queues with its own hand-off.
TEST_F(ServicoLocal, TwoIndependentServicesInOneProcess) {
  // Unlike the fixture's counter, this one notes the keys it is asked for and starts after a
  // chosen value: with 40 the first number given is 41.
  struct Sequencia : SequencialClient {
    explicit Sequencia(int32_t inicio) : n(inicio) {}
    std::vector<std::string> chaves;
    int32_t n;
    absl::StatusOr<int32_t> GetNext(const Context&, const std::string& chave) override {
      chaves.push_back(chave);
      return ++n;
    }
  };
  // Both stores share one database file but use different collections, so what keeps the sales
  // apart is the collection given to each store.
  auto outro_store = dao::sqlitejson::NewSQLDataBase(db_, "venda_pedido_outro",
                                                     ::pedido::Pedido::default_instance());
  outro_store->option.field_snake_case = true;
  auto outra_fila = std::make_shared<Fila>(db_);
  // Both hand-offs write to the same queue tables, so the prefix is what tells the numbers of one
  // service from the other's.
  outra_fila->prefixo = "Q";
  auto seq_pedidos = std::make_shared<Sequencia>(0);
  auto seq_orcamentos = std::make_shared<Sequencia>(40);
  int leiturasPedidos = 0, leiturasOrcamentos = 0;
  // The reader keeps a bare pointer to the test's counter. The counters are declared before the
  // services and so outlive them.
  auto leitor = [](int* leituras) -> LeitorDeConfiguracao {
    return [leituras](const Context&) -> absl::StatusOr<::config::Config> {
      ++*leituras;
      return ::config::Config();
    };
  };
  auto pedidos = NewServiceLocal(
      store_, fila_, {.sequencialClient = seq_pedidos, .configuracao = leitor(&leiturasPedidos)});
  auto orcamentos = NewServiceLocal(outro_store, outra_fila,
                                    {.Type = kTipoOrcamento,
                                     .sequencialClient = seq_orcamentos,
                                     .configuracao = leitor(&leiturasOrcamentos)});
  ASSERT_TRUE(pedidos.ok()) << pedidos.status();
  ASSERT_TRUE(orcamentos.ok()) << orcamentos.status();
  ASSERT_NE((*pedidos)->PedidoServer, (*orcamentos)->PedidoServer);

  auto cria = [](Service& s, ::pedido::Pedido p) -> absl::StatusOr<::pedido::Pedido> {
    ::pedido::CreatePedidoRequest req;
    *req.mutable_pedido() = std::move(p);
    auto r = s.PedidoServer->Create(Ctx(), req);
    if (!r.ok()) return r.status();
    return static_cast<::pedido::CreatePedidoResponse&>(**r).pedido();
  };
  auto orc = Nova();
  orc.set_tipo("orc");
  auto b = cria(**orcamentos, orc);
  ASSERT_TRUE(b.ok()) << b.status();
  EXPECT_GT(leiturasOrcamentos, 0);
  // Checked before the orders service does anything: only now does a zero prove that the quotes
  // service used its own reader and not the other one.
  EXPECT_EQ(leiturasPedidos, 0);
  auto a = cria(**pedidos, Nova());
  ASSERT_TRUE(a.ok()) << a.status();
  EXPECT_GT(leiturasPedidos, 0);
  EXPECT_EQ(a->numero(), 1);
  EXPECT_EQ(b->numero(), 41);
  // The key is built from the service's type, and one create asks its sequence exactly once.
  EXPECT_EQ(seq_pedidos->chaves, std::vector<std::string>{"sales_TIPO_PEDIDO"});
  EXPECT_EQ(seq_orcamentos->chaves, std::vector<std::string>{"sales_TIPO_ORCAMENTO"});
  EXPECT_EQ(a->local_id().substr(0, 2), "P-");
  EXPECT_EQ(b->local_id().substr(0, 2), "Q-");

  auto le = [](dao::Crud& store, const std::string& id) {
    auto r = store.Get(Ctx(), id);
    return r.ok() && *r != nullptr;
  };
  EXPECT_TRUE(le(*store_, a->id()));
  EXPECT_FALSE(le(*store_, b->id()));
  EXPECT_TRUE(le(*outro_store, b->id()));
  EXPECT_FALSE(le(*outro_store, a->id()));
}

// The catalogue reports one unit of a product that blocks negative stock, and the document asks
// for two. Since 2 is more than 1, the validation must end up with an error.
TEST_F(ServicoLocal, ValidatedCreationChecksTheWholeDocumentStock) {
  struct Catalogo : ProductClient {
    absl::StatusOr<::produto::ListProdutoResponse> List(
        const Context&, const ::produto::ListProdutoRequest&) override {
      ::produto::ListProdutoResponse out;
      auto* p = out.add_produtolist();
      p->set_id("a");
      p->set_nome("CAFE");
      p->set_bloquearestoquenegativo(true);
      p->set_quantidadeestoquetotal(1);
      return out;
    }
    absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
        const Context&, const ::produto::AddMovimentacaoEstoqueRequest&) override {
      return ::produto::AddMovimentacaoEstoqueResponse();
    }
    absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
        const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
      return ::produto::GetProductsAdditionalDataResponse();
    }
  };
  // Builds the service again, now with a catalogue; the fixture's default one has none.
  Monta({.productClient = std::make_shared<Catalogo>()});
  auto doc = Nova();
  auto* l = doc.add_produtos();
  l->set_produtoid("a");
  l->set_quantidade(2);
  auto v = validation::Validation::NewWithContext(Ctx());
  // The status is OK although the stock is short: the rule reports through the validation object,
  // so a caller has to look at both.
  ASSERT_TRUE(servico_->Criacao().ValidaEstoqueNegativo(Ctx(), v, doc).ok());
  EXPECT_FALSE(v.Validated());
}

TEST_F(ServicoLocal, WithoutPrefixNothingIsStored) {
  // The prefix is read at each call, so clearing it after the service was built still takes
  // effect. The sale is closed to show that a document which would be stored and queued leaves
  // neither trace when its numbering fails.
  fila_->prefixo.clear();
  auto r = Cria(Ctx(), Nova("FECHADO"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(r.status().message(), kSemPrefixoDeNumeracao);
  EXPECT_EQ(Guardados(), 0);
  EXPECT_TRUE(Linhas().empty());
}

TEST_F(ServicoLocal, RefusedCreateLeavesAGapNeverARepeat) {
  auto bad = Nova();
  // A name of 61 characters fails validation, but the create hook has already drawn P-00001, and
  // that number is committed before it is returned. The next accepted sale therefore gets P-00002.
  bad.mutable_pessoa()->set_nome(std::string(61, 'A'));
  auto r = Cria(Ctx(), bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  auto ok = Cria(Ctx(), Nova());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->local_id(), "P-00002");
}

TEST_F(ServicoLocal, ForwardedCreateRecordsItsCashRegister) {
  struct Case {
    const char* nome;
    std::vector<std::pair<std::string, std::string>> md;
    bool origem;
    std::string nome_caixa;
  };
  // In the first row "+" becomes a blank and "%21" becomes 2 * 16 + 1 = 33, the exclamation mark.
  // In "Caixa%2" the percent sign is followed by one digit only, so the whole name is dropped and
  // not just its tail.
  const std::vector<Case> cases = {
      {"name escaped with +",
       {{"pdv-caixa-origem-id", "cx1"}, {"pdv-caixa-origem-nome", "Caixa+Dois%21"}},
       true,
       "Caixa Dois!"},
      {"malformed name reads empty",
       {{"pdv-caixa-origem-id", "cx1"}, {"pdv-caixa-origem-nome", "Caixa%2"}},
       true,
       ""},
      {"no name header", {{"pdv-caixa-origem-id", "cx1"}}, true, ""},
      {"no id header keeps the request's origin", {{"pdv-caixa-origem-nome", "X"}}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    Metadata md;
    for (const auto& [k, v] : c.md) md.Append(k, v);
    auto p = Nova();
    // Gives the request an origin of its own, so the test can tell a replaced origin from one left
    // alone. The id header decides: without it the hook does not touch the field, even if a name
    // came.
    p.mutable_origin()->set_name("LOJA VIRTUAL");
    auto r = Cria(Ctx().WithIncoming(md), p);
    ASSERT_TRUE(r.ok()) << r.status();
    if (!c.origem) {
      EXPECT_EQ(r->origin().name(), "LOJA VIRTUAL");
      continue;
    }
    EXPECT_EQ(r->origin().name(), c.nome_caixa);
    EXPECT_EQ(r->origin().id(), "cx1");
    // The origin points back to the terminal's number, which works only because the hook numbers
    // the document before it fills the origin.
    EXPECT_EQ(r->origin().reference_number(), r->local_id());
    EXPECT_EQ(r->origin().origin_type(), ::pedido::ORIGIN_DORVESTA);
  }
}

// ---- write hooks -----------------------------------------------------------------

class HooksDeEscrita : public ServicoLocal {
 protected:
  void SetUp() override {
    ServicoLocal::SetUp();
    // The subscription is made once the service stands and uses the bus Monta gave it. The handler
    // captures the shared counts and not the fixture, so they stay valid for as long as the bus
    // keeps the handler.
    ASSERT_TRUE(bus_->Subscribe({"EVENT_PEDIDO_FECHADO"}, "teste-fechamento", true,
                                [estado = anunciados_](const Context&, const eventbus::Message& m) {
                                  const auto id = nlohmann::json::parse(m.Data).value("id", "");
                                  std::lock_guard l(estado->mu);
                                  ++estado->porId[id];
                                  return absl::OkStatus();
                                })
                    .ok());
  }
  // Closings announced on the bus, by document id.
  std::map<std::string, int> FechamentosAnunciados() {
    // Waits for deliveries to finish before counting; without it an announcement still under way
    // could be missed. The map is returned as a copy taken under the lock.
    bus_->WaitIdle();
    std::lock_guard l(anunciados_->mu);
    return anunciados_->porId;
  }
  absl::StatusOr<::pedido::Pedido> Altera(const Context& ctx, ::pedido::Pedido p,
                                          std::vector<std::string> mask = {}) {
    ::pedido::UpdatePedidoRequest req;
    req.set_id(p.id());
    *req.mutable_pedido() = std::move(p);
    // With no paths added the request is a whole update; with some, only the named fields are
    // copied from the document.
    for (auto& m : mask) req.mutable_update_mask()->add_paths(m);
    auto r = servico_->PedidoServer->Update(ctx, req);
    if (!r.ok()) return r.status();
    return static_cast<::pedido::UpdatePedidoResponse&>(**r).pedido();
  }
  ::pedido::Pedido Lido(const std::string& id) {
    // Reads past the server, so it shows what was really stored and not what a response claimed. A
    // missing document fails the test and gives back an empty message.
    auto r = store_->Get(Ctx(), id);
    EXPECT_TRUE(r.ok() && *r);
    ::pedido::Pedido p;
    if (r.ok() && *r) p.CopyFrom(**r);
    return p;
  }
  // A sale with a customer, a seller, one line of 2 x 10 and a discount of 1.
  static ::pedido::Pedido ComLinha(std::string situacao) {
    auto p = Nova(std::move(situacao));
    p.mutable_pessoa()->set_id("0123456789abcdefghijklmnop");
    p.mutable_pessoa()->set_nome("Maria");
    p.mutable_vendedor()->set_nome("Joao");
    p.set_descontovalor(1);
    auto* l = p.add_produtos();
    l->set_id("l1");
    l->set_nome("Caneta");
    l->set_un("UN");
    l->set_quantidade(2);
    l->set_valorunitario(10);
    l->set_valorsubtotal(20);
    l->set_valortotal(20);
    p.set_valorsubtotal(20);
    p.set_valortotalproduto(20);
    // One line of 2 x 10 is 20, less the discount of 1. Tests that change the discount rely on
    // this sum: 2 gives 18 and 5 gives 15.
    p.set_valortotal(19);
    return p;
  }

 private:
  struct Anunciados {
    std::mutex mu;
    std::map<std::string, int> porId;
  };
  std::shared_ptr<Anunciados> anunciados_ = std::make_shared<Anunciados>();
};

TEST_F(HooksDeEscrita, CreateFillsTheDefaultsAndKeepsItsSituation) {
  // Both the situation and the type are left empty so that the create has to fill them, with
  // "PENDENTE" and "ped".
  auto p = Nova("");
  p.clear_tipo();
  auto a = Cria(Ctx(), p);
  ASSERT_TRUE(a.ok()) << a.status();
  EXPECT_EQ(a->situacao(), "PENDENTE");
  EXPECT_EQ(a->tipo(), "ped");
  EXPECT_TRUE(a->has_datahoraregistro());
  EXPECT_FALSE(a->has_datahorafechamento());
  // Created closed, it carries its closing time and the warranty it starts,
  // as a sale closed by its payment; a sync upload keeps the time it brings.
  const int64_t antes = absl::ToUnixSeconds(absl::Now());
  auto fechada = ComLinha("FECHADO");
  fechada.set_diasgarantia(90);
  auto f = Cria(Ctx(), fechada);
  ASSERT_TRUE(f.ok()) << f.status();
  EXPECT_EQ(f->situacao(), "FECHADO");
  ASSERT_TRUE(f->has_datahorafechamento());
  EXPECT_GE(f->datahorafechamento().seconds(), antes);
  // 90 days of 86400 seconds are 7776000 seconds, counted from the closing time and not from the
  // registration.
  EXPECT_EQ(f->datafimgarantia().seconds(), f->datahorafechamento().seconds() + 90 * 86400);
  EXPECT_EQ(f->warranty().items_count(), 1);
  EXPECT_EQ(Lido(f->id()).datafimgarantia().seconds(), f->datafimgarantia().seconds());
  auto sincronizada = fechada;
  // A fixed closing time in the past: a create that stamped the current time over it would fail
  // the comparison below, and the warranty end, 7776000 seconds later, would move with it.
  sincronizada.mutable_datahorafechamento()->set_seconds(1773156030);
  auto g = Cria(models::SetSyncRequest(Ctx(), testing::Token()), sincronizada);
  ASSERT_TRUE(g.ok()) << g.status();
  EXPECT_EQ(g->datahorafechamento().seconds(), 1773156030);
  EXPECT_EQ(g->datafimgarantia().seconds(), 1773156030 + 90 * 86400);
}

TEST_F(HooksDeEscrita, OpenSaleUpdateCopiesByTheRulesAndRecomputes) {
  auto a = Cria(Ctx(), ComLinha("PENDENTE"));
  ASSERT_TRUE(a.ok()) << a.status();

  // An outside update neither closes the sale nor renumbers it.
  auto r = *a;
  r.set_situacao("FECHADO");
  r.set_local_id("X-1");
  r.mutable_device_info()->set_device_id("outro");
  r.set_descontovalor(2);
  auto b = Altera(Ctx(), r);
  ASSERT_TRUE(b.ok()) << b.status();
  EXPECT_EQ(b->situacao(), "PENDENTE");
  EXPECT_EQ(b->local_id(), a->local_id());
  // The new discount was accepted while the closing and the number were ignored: 20 less 2 is 18.
  EXPECT_DOUBLE_EQ(b->valortotal(), 18);

  // A masked update copies only the masked fields: customer and seller stay,
  // and the whole recomputed document is what is stored.
  ::pedido::Pedido so;
  // Only the id and obs are filled. Anything copied beyond the mask would arrive empty and wipe
  // the stored customer, seller or discount, which the checks below would show.
  so.set_id(a->id());
  so.set_obs("so a obs");
  ASSERT_TRUE(Altera(Ctx(), so, {"obs"}).ok());
  auto lido = Lido(a->id());
  EXPECT_EQ(lido.obs(), "so a obs");
  // The sale was sent with "Maria"; names are stored in upper case.
  EXPECT_EQ(lido.pessoa().nome(), "MARIA");
  EXPECT_EQ(lido.vendedor().nome(), "JOAO");
  EXPECT_DOUBLE_EQ(lido.descontovalor(), 2);
  auto outro = lido;
  outro.mutable_pessoa()->set_nome("OUTRA");
  outro.set_descontovalor(5);
  // The mask names the field in its JSON spelling. The discount of 5 brings the total to 15, while
  // the customer's new name, sent but not named, is left out.
  ASSERT_TRUE(Altera(Ctx(), outro, {"descontoValor"}).ok());
  lido = Lido(a->id());
  EXPECT_EQ(lido.pessoa().nome(), "MARIA");
  EXPECT_DOUBLE_EQ(lido.valortotal(), 15);

  // Without a coupon in the request the stored code is emptied.
  auto comCupom = lido;
  comCupom.mutable_cupomaplicado()->set_codigo("PROMO");
  ASSERT_TRUE(Altera(Ctx(), comCupom).ok());
  EXPECT_EQ(Lido(a->id()).cupomaplicado().codigo(), "PROMO");
  auto semCupom = Lido(a->id());
  semCupom.clear_cupomaplicado();
  ASSERT_TRUE(Altera(Ctx(), semCupom).ok());
  EXPECT_EQ(Lido(a->id()).cupomaplicado().codigo(), "");

  // An internal call may change the situation.
  auto interna = Lido(a->id());
  interna.set_situacao("CANCELADO");
  auto d = Altera(models::SetInternalRequest(Ctx(), testing::Token()), interna);
  ASSERT_TRUE(d.ok()) << d.status();
  EXPECT_EQ(d->situacao(), "CANCELADO");
}

TEST_F(HooksDeEscrita, ClosedSaleIsFrozenButForFreeFields) {
  auto a = Cria(Ctx(), ComLinha("FECHADO"));
  ASSERT_TRUE(a.ok()) << a.status();
  ASSERT_EQ(Linhas().size(), 1u);

  auto outro = *a;
  outro.mutable_pessoa()->set_id("zzzzzzzzzzzzzzzzzzzzzzzzzz");
  auto r = Altera(Ctx(), outro);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_NE(std::string(r.status().message())
                .find("Pedido FECHADO não permite alterar: Cliente. Para mudar esses dados, "
                      "cancele o pedido e refaça."),
            std::string::npos)
      << r.status();
  EXPECT_EQ(Lido(a->id()).pessoa().id(), a->pessoa().id());

  // Another discount keeps the stored totals: nothing locked changes.
  auto desconto = *a;
  // A changed discount on a closed sale is ignored, not refused: the update succeeds and the
  // response still shows the stored discount of 1 and total of 19. A changed customer, above, is
  // an error.
  desconto.set_descontovalor(9);
  auto b = Altera(Ctx(), desconto);
  ASSERT_TRUE(b.ok()) << b.status();
  EXPECT_DOUBLE_EQ(b->descontovalor(), 1);
  EXPECT_DOUBLE_EQ(b->valortotal(), 19);

  auto obs = *a;
  obs.set_obs("entregar na portaria");
  ASSERT_TRUE(Altera(Ctx(), obs).ok());
  EXPECT_EQ(Lido(a->id()).obs(), "entregar na portaria");
  auto linhas = Linhas();
  // Only a lower bound, because the accepted update with the other discount also writes the closed
  // sale and may queue it.
  ASSERT_GE(linhas.size(), 2u);
  EXPECT_EQ(linhas.back().Operation, "update");

  // The closing time needs "Altera documento fechado".
  auto data = *a;
  // The registration time is held back by a permission, unlike the customer, which cannot be
  // changed at all once the sale is closed. The refusal therefore names the permission instead of
  // advising to cancel.
  data.mutable_datahoraregistro()->set_seconds(1000);
  auto semPermissao = Altera(Ctx(), data);
  ASSERT_FALSE(semPermissao.ok());
  EXPECT_NE(std::string(semPermissao.status().message())
                .find("Alterar Data/Hora Registro em pedido FECHADO exige a permissão \"Altera "
                      "documento fechado\"."),
            std::string::npos)
      << semPermissao.status();
}

TEST_F(HooksDeEscrita, PaidOpenSaleIsNotClosedHereAndNothingIsWritten) {
  auto p = ComLinha("PENDENTE");
  auto a = Cria(Ctx(), p);
  ASSERT_TRUE(a.ok()) << a.status();
  auto r = *a;
  r.set_descontovalor(19.5);  // total 0.5
  // The request claims 100 paid against a total of 0.5. Were that value copied, the sale would
  // look fully paid; it stays open with a paid value of 0.
  r.set_valortotalpago(100);  // not copied: paid value comes only from payments
  ASSERT_TRUE(Altera(Ctx(), r).ok());
  EXPECT_EQ(Lido(a->id()).situacao(), "PENDENTE");
  EXPECT_DOUBLE_EQ(Lido(a->id()).valortotalpago(), 0);
}

TEST_F(HooksDeEscrita, ClosingIsAnnouncedOnceAndTheWarrantyFollowsTheUpdate) {
  FechamentosAnunciados();
  auto a = Cria(Ctx(), ComLinha("PENDENTE"));
  ASSERT_TRUE(a.ok()) << a.status();
  auto r = *a;
  r.set_obs("sem fechar");
  ASSERT_TRUE(Altera(Ctx(), r).ok());
  // An update that leaves the sale open announces nothing, so the single closing counted below can
  // only come from the update that closes it.
  EXPECT_EQ(FechamentosAnunciados().count(a->id()), 0u);

  auto fecha = Lido(a->id());
  fecha.set_situacao("FECHADO");
  fecha.set_diasgarantia(30);
  const int64_t antes = absl::ToUnixSeconds(absl::Now());
  // The call is marked as internal because an outside update cannot change the situation.
  auto b = Altera(models::SetInternalRequest(Ctx(), testing::Token()), fecha);
  ASSERT_TRUE(b.ok()) << b.status();
  EXPECT_EQ(FechamentosAnunciados()[a->id()], 1);
  // Closed now, as a payment or a create closes it: its closing time, and
  // the warranty that starts from it.
  ASSERT_TRUE(b->has_datahorafechamento());
  EXPECT_GE(b->datahorafechamento().seconds(), antes);
  EXPECT_EQ(b->datafimgarantia().seconds(), b->datahorafechamento().seconds() + 30 * 86400);
  EXPECT_EQ(Lido(a->id()).datahorafechamento().seconds(), b->datahorafechamento().seconds());

  // A closing time set since is kept, and the next update dates the
  // warranty from it; no second announcement.
  auto lido = Lido(a->id());
  lido.mutable_datahorafechamento()->set_seconds(1773156030);
  // Written straight to the store, so no hook runs and the planted closing time is neither
  // replaced nor announced.
  ASSERT_TRUE(store_->Update(Ctx(), lido, {}).ok());
  lido.set_obs("entregue");
  auto c = Altera(models::SetInternalRequest(Ctx(), testing::Token()), lido);
  ASSERT_TRUE(c.ok()) << c.status();
  // The sale was FECHADO before this update as well as after it. The announcement depends on the
  // change of situation, so the count stays at 1.
  EXPECT_EQ(FechamentosAnunciados()[a->id()], 1);
  lido = Lido(a->id());
  // 30 days are 2592000 seconds, so the warranty now ends at 1775748030, moved along with the
  // planted closing time.
  EXPECT_EQ(lido.datafimgarantia().seconds(), 1773156030 + 30 * 86400);
  EXPECT_EQ(lido.warranty().items_count(), 1);
  EXPECT_DOUBLE_EQ(lido.warranty().value(), lido.valortotal());
}

// An update that closes a sale tells each of its webhooks once, after the
// write and with the document free (the receiver takes the document's lock
// while it answers); a sync write that closes one tells nobody, since the
// terminal that closed it did.
TEST_F(HooksDeEscrita, AClosingUpdateTellsItsWebhooksOnceWithTheDocumentFree) {
  // The receiver answers on a thread of its own, so the id it reads is guarded.
  std::mutex mu;
  std::string emCurso;  // the document being closed
  requests::testing::TestServer receptor([&](const requests::testing::SeenRequest&) {
    std::string id;
    {
      std::lock_guard l(mu);
      id = emCurso;
    }
    // Takes the lock of the document being closed. If the update still held it while sending the
    // webhook, the receiver could not answer 204 in time and the delivery would not be recorded as
    // ENTREGUE.
    auto trava = dao::Trava::Toma(*store_, Ctx(), id);
    return requests::testing::Answer{trava.ok() ? 204 : 500, {}, ""};
  });
  Dependencias d;
  d.webhooks = requests::NewExternalClient(absl::Seconds(5), requests::SystemResolve,
                                           [](std::string_view) { return false; });
  Monta(std::move(d));
  struct Caso {
    const char* nome;
    Context ctx;
    size_t avisos;
    const char* status;
    int tentativas;
  };
  const Caso casos[] = {
      {"interna", models::SetInternalRequest(Ctx(), testing::Token()), 1, "ENTREGUE", 1},
      {"sincronizacao", models::SetSyncRequest(Ctx(), testing::Token()), 0, "", 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto venda = ComLinha("PENDENTE");
    auto* w = venda.add_webhooks();
    w->set_id("w1");
    // The path carries the case's name. The receiver remembers requests across both cases, and the
    // path lets each case count only its own.
    w->set_url(receptor.Url(std::string("/") + c.nome));
    auto a = Cria(Ctx(), venda);
    ASSERT_TRUE(a.ok()) << a.status();
    {
      std::lock_guard l(mu);
      // Set before the closing update, since the receiver needs the id as soon as the webhook
      // arrives.
      emCurso = a->id();
    }
    auto fecha = Lido(a->id());
    fecha.set_situacao("FECHADO");
    ASSERT_TRUE(Altera(c.ctx, fecha).ok());
    size_t avisos = 0;
    for (const auto& r : receptor.requests()) avisos += r.target == std::string("/") + c.nome;
    EXPECT_EQ(avisos, c.avisos);
    const auto lido = Lido(a->id());
    EXPECT_EQ(lido.situacao(), "FECHADO");
    ASSERT_EQ(lido.webhooks_size(), 1);
    EXPECT_EQ(lido.webhooks(0).last_status(), c.status) << lido.webhooks(0).last_error();
    EXPECT_EQ(lido.webhooks(0).attempts(), c.tentativas);
  }
}

TEST_F(HooksDeEscrita, BlocksCopiedFieldByField) {
  auto a = Cria(Ctx(), ComLinha("PENDENTE"));
  ASSERT_TRUE(a.ok()) << a.status();
  auto guardado = Lido(a->id());
  guardado.mutable_contract()->mutable_start_date()->set_seconds(1000);
  guardado.mutable_contract()->set_renewal_number(3);
  auto* cobranca = guardado.mutable_billing()->mutable_auto_charge();
  cobranca->set_enabled(true);
  cobranca->set_card_token("tok");
  guardado.mutable_transactions_online()->set_checkout_url("https://checkout/1");
  guardado.mutable_consumption_control()->set_nfc_uid("cartao-7");
  guardado.mutable_consumption_control()->mutable_opened_at()->set_seconds(2000);
  // Goes straight to the store to plant values that belong to the server side, such as the card
  // token and the checkout address, without the update hook filtering them.
  ASSERT_TRUE(store_->Update(Ctx(), guardado, {}).ok());

  // Each block is cleared and then given only a few fields, so the request lacks most of what is
  // stored. A block copied whole would lose the start date, the checkout address and the card's
  // identifier.
  auto r = guardado;
  r.clear_contract();
  r.mutable_contract()->set_number("C-1");
  r.mutable_contract()->mutable_due_date()->set_seconds(3000);
  r.clear_billing();
  r.mutable_billing()->set_ignore_billing_plan(true);
  // Two fates in one block: the missing enabled flag is copied and switches the charge off, while
  // the different card token is ignored and the stored "tok" remains.
  r.mutable_billing()->mutable_auto_charge()->set_card_token("trocado");
  r.clear_transactions_online();
  r.mutable_transactions_online()->set_max_installments(3);
  r.mutable_transactions_online()->set_allow_partial_payment(true);
  r.clear_consumption_control();
  r.mutable_consumption_control()->set_number(5);
  r.mutable_consumption_control()->set_display_name("MESA 5");
  ASSERT_TRUE(Altera(Ctx(), r).ok());
  auto lido = Lido(a->id());
  EXPECT_EQ(lido.contract().number(), "C-1");
  EXPECT_EQ(lido.contract().due_date().seconds(), 3000);
  EXPECT_EQ(lido.contract().start_date().seconds(), 1000);
  EXPECT_EQ(lido.contract().renewal_number(), 3);
  EXPECT_TRUE(lido.billing().ignore_billing_plan());
  EXPECT_FALSE(lido.billing().auto_charge().enabled());
  EXPECT_EQ(lido.billing().auto_charge().card_token(), "tok");
  EXPECT_EQ(lido.transactions_online().max_installments(), 3);
  EXPECT_TRUE(lido.transactions_online().allow_partial_payment());
  EXPECT_EQ(lido.transactions_online().checkout_url(), "https://checkout/1");
  EXPECT_EQ(lido.consumption_control().number(), 5);
  EXPECT_EQ(lido.consumption_control().display_name(), "MESA 5");
  EXPECT_EQ(lido.consumption_control().nfc_uid(), "cartao-7");
  EXPECT_EQ(lido.consumption_control().opened_at().seconds(), 2000);

  // A billing without automatic charge removes the stored one; absent
  // blocks leave the stored ones alone.
  auto semCobranca = lido;
  semCobranca.mutable_billing()->clear_auto_charge();
  semCobranca.clear_contract();
  semCobranca.clear_consumption_control();
  ASSERT_TRUE(Altera(Ctx(), semCobranca).ok());
  lido = Lido(a->id());
  EXPECT_FALSE(lido.billing().has_auto_charge());
  EXPECT_EQ(lido.contract().number(), "C-1");
  EXPECT_EQ(lido.consumption_control().number(), 5);
}

TEST_F(HooksDeEscrita, DeleteChecks) {
  ::pedido::DeletePedidoRequest sem;
  // A request without an id is refused before any document is involved.
  auto vazio = servico_->PedidoServer->Delete(Ctx(), sem);
  ASSERT_FALSE(vazio.ok());

  auto f = Cria(Ctx(), ComLinha("FECHADO"));
  ASSERT_TRUE(f.ok()) << f.status();
  ::pedido::DeletePedidoRequest req;
  req.set_id(f->id());
  // Even a call marked as internal cannot delete a closed sale; it remains stored as FECHADO. The
  // same kind of call deletes an open one below.
  auto r = servico_->PedidoServer->Delete(models::SetInternalRequest(Ctx(), testing::Token()), req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument) << r.status();
  EXPECT_EQ(Lido(f->id()).situacao(), "FECHADO");

  auto a = Cria(Ctx(), ComLinha("PENDENTE"));
  ASSERT_TRUE(a.ok()) << a.status();
  req.set_id(a->id());
  auto ok =
      servico_->PedidoServer->Delete(models::SetInternalRequest(Ctx(), testing::Token()), req);
  EXPECT_TRUE(ok.ok()) << ok.status();
}

TEST_F(HooksDeEscrita, CreateTakesTheNextNumberAndOnlyPostedPayments) {
  auto pagamento = [](const char* situacao) {
    ::pedido::Pagamento pg;
    pg.set_situacao(situacao);
    pg.set_formapagamentonome("DINHEIRO");
    pg.set_valorpago(10);
    return pg;
  };
  // The request brings its own number, a paid value and two payments, one posted and one effected,
  // to show which of these an outside create may keep.
  auto p = Nova();
  p.set_numero(57);
  p.set_valortotalpago(10);
  *p.add_pagamentos() = pagamento("LANCADO");
  *p.add_pagamentos() = pagamento("EFETIVADO");
  auto a = Cria(Ctx(), p);
  ASSERT_TRUE(a.ok()) << a.status();
  EXPECT_NE(a->numero(), 57) << "the request's number is not the sale's";
  EXPECT_EQ(a->pagamentos_size(), 2);
  auto b = Cria(Ctx(), p);
  ASSERT_TRUE(b.ok()) << b.status();
  // The same request sent again gets the following number, so the 57 it carries plays no part.
  EXPECT_EQ(b->numero(), a->numero() + 1);

  p.mutable_pagamentos()->DeleteSubrange(0, 1);  // only the effected one
  auto c = Cria(Ctx(), p);
  ASSERT_TRUE(c.ok()) << c.status();
  // With no posted payment left in the request, the effected one is dropped, and the claimed paid
  // value of 10 falls to 0 with it. The internal call below keeps both the payment and the number
  // 57.
  EXPECT_EQ(c->pagamentos_size(), 0);
  EXPECT_DOUBLE_EQ(c->valortotalpago(), 0);
  // Calls between services keep what they bring.
  auto d = Cria(models::SetInternalRequest(Ctx(), testing::Token()), p);
  ASSERT_TRUE(d.ok()) << d.status();
  EXPECT_EQ(d->numero(), 57);
  EXPECT_EQ(d->pagamentos_size(), 1);
}

TEST_F(HooksDeEscrita, CreateReadsTheCustomerUnlessARecurrence) {
  // Stands in for the customer registry. The customer's id picks the outcome: not found, out of
  // reach, or a name filled in. The call count shows whether it was asked at all.
  struct Cadastro : EtapasAusentes {
    int chamadas = 0;
    absl::Status PreencheCliente(const Context&, ::pedido::Pedido& d) override {
      ++chamadas;
      if (d.pessoa().id() == "desconhecido") return absl::NotFoundError("pessoa não encontrada");
      if (d.pessoa().id() == "fora") return absl::UnavailableError("cadastro fora do ar");
      d.mutable_pessoa()->set_nome("DO CADASTRO");
      return absl::OkStatus();
    }
  };
  auto cadastro = std::make_shared<Cadastro>();
  Monta({.etapasDaCriacao = cadastro});
  auto p = Nova();
  p.mutable_pessoa()->set_id("c1");
  auto a = Cria(Ctx(), p);
  ASSERT_TRUE(a.ok()) << a.status();
  EXPECT_EQ(a->pessoa().nome(), "DO CADASTRO");
  p.mutable_pessoa()->set_id("fora");
  EXPECT_TRUE(Cria(Ctx(), p).ok()) << "a registry out of reach does not stop the sale";
  p.mutable_pessoa()->set_id("desconhecido");
  auto r = Cria(Ctx(), p);
  // An unknown customer does stop the sale, unlike an unreachable registry, and the step's own
  // message is replaced by the text meant for the operator.
  EXPECT_EQ(r.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(r.status().message(), "Cliente não encontrado");
  const int antes = cadastro->chamadas;
  // The customer is still the unknown one, so this create succeeds only because a recurrence skips
  // the registry; the unchanged call count confirms it.
  p.mutable_origin()->set_name("recurrence");
  EXPECT_TRUE(Cria(Ctx(), p).ok());
  EXPECT_EQ(cadastro->chamadas, antes);
}

TEST_F(HooksDeEscrita, DeleteReleasesMergesAndReversesCommissionsThroughTheirSteps) {
  // Notes the calls in order and can make the release of merged sales fail, to see what a deletion
  // does when its first step is refused.
  struct Etapas : EtapasDaEscrita {
    absl::Status falhaMesclagem = absl::OkStatus();
    std::vector<std::string> chamadas;
    absl::Status DesvinculaPedidosMesclados(const Context&, const ::pedido::Pedido& d) override {
      chamadas.push_back("mesclagem " + d.id());
      return falhaMesclagem;
    }
    absl::Status EstornaContasPagarComissoes(const Context&, const ::pedido::Pedido&,
                                             std::string_view m) override {
      chamadas.push_back(std::string(m));
      return absl::OkStatus();
    }
  };
  auto etapas = std::make_shared<Etapas>();
  Monta({.etapasDaEscrita = etapas});
  auto a = Cria(Ctx(), ComLinha("PENDENTE"));
  ASSERT_TRUE(a.ok()) << a.status();
  ::pedido::DeletePedidoRequest req;
  req.set_id(a->id());
  etapas->falhaMesclagem = absl::UnavailableError("mesclagem fora");
  auto recusa =
      servico_->PedidoServer->Delete(models::SetInternalRequest(Ctx(), testing::Token()), req);
  ASSERT_FALSE(recusa.ok());
  EXPECT_EQ(recusa.status().code(), absl::StatusCode::kInternal);
  // The failed release stops the deletion with an internal error, and the sale is still in the
  // store, so the request can be repeated.
  EXPECT_EQ(Lido(a->id()).id(), a->id());
  etapas->falhaMesclagem = absl::OkStatus();
  // Drops the call noted by the refused attempt, leaving only those of the deletion that goes
  // through.
  etapas->chamadas.clear();
  auto ok =
      servico_->PedidoServer->Delete(models::SetInternalRequest(Ctx(), testing::Token()), req);
  ASSERT_TRUE(ok.ok()) << ok.status();
  // Merged sales are released first and commissions reversed second. Swapping the steps could
  // leave commissions reversed for a sale whose release then fails and which stays in the store.
  EXPECT_EQ(etapas->chamadas,
            (std::vector<std::string>{"mesclagem " + a->id(),
                                      "CANCELADO DEVIDO EXCLUSAO DE PEDIDO NO SISTEMA"}));
}

}  // namespace
}  // namespace dv::pedido
