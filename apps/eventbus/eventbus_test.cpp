/*
 * Checks the bus through its public calls, and the in-process provider directly where the order of
 * handlers and the returned status matter. A typical test subscribes a handler that records what
 * it gets, publishes, then calls WaitIdle before it checks anything, because Publish returns
 * before delivery. Handlers run on pool threads, so what they share with the test is atomic or
 * guarded by a mutex. The transaction tests use an in-memory SQLite database to tie delivery to
 * real commits and rollbacks.
 */
#include "apps/eventbus/eventbus.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "db/sqlite.h"
#include "gwtest.pb.h"

namespace dv::eventbus {
namespace {

using namespace std::chrono_literals;

// Gathers text from handlers on pool threads while the test thread reads it, hence the mutex
// around both sides.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> seen;
  void Add(std::string s) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
  }
  // Hands out a copy made under the lock, so the caller can sort and compare it without holding
  // the mutex.
  std::vector<std::string> Get() {
    std::lock_guard lock(mu);
    return seen;
  }
};

TEST(EventBusTest, DeliversPayloadsAsGiven) {
  auto bus = NewLocalService();
  Recorder rec;
  // Asked before any subscription; the same question is true further down, once the handler is
  // registered.
  EXPECT_FALSE(bus->HasSubscribers("EVT_LAZY"));
  ASSERT_TRUE(bus->Subscribe({"EVT_BYTES", "EVT_PROTO", "EVT_LAZY"}, "gravador", true,
                             [&](const Context&, const Message& m) {
                               // The bar and the attribute appear only when the message has
                               // attributes. The expected strings without a bar therefore also
                               // check that a publish without attributes arrives with none.
                               rec.Add(m.EventName + "=" + m.Data +
                                       (m.Attrs() ? "|" + m.Attrs()->at("before_data") : ""));
                               return absl::OkStatus();
                             })
                  .ok());
  bus->Publish(Background(), "EVT_BYTES", Payload::Bytes(R"({"a":1})"),
               Attributes{{"before_data", "{}"}});
  // The expected JSON names the field nome_item as the schema does, not nomeItem as protobuf's
  // JSON would by default.
  auto item = std::make_shared<gwtest::Item>();
  item->set_nome_item("caneta");
  bus->Publish(Background(), "EVT_PROTO", Payload::Proto(item));
  bus->Publish(Background(), "EVT_SEM_INSCRITOS", Payload::Bytes("x"));
  // A lazy payload is encoded once, on the delivery pool; one nobody hears
  // never is.
  EXPECT_TRUE(bus->HasSubscribers("EVT_LAZY"));
  EXPECT_FALSE(bus->HasSubscribers("EVT_SEM_INSCRITOS"));
  // The encoder runs on another thread than the test, so both the count and the flag are atomic.
  std::atomic<int> encoded{0};
  const auto publisher = std::this_thread::get_id();
  std::atomic<bool> on_publisher{false};
  auto lazy = [&]() -> absl::StatusOr<std::string> {
    ++encoded;
    if (std::this_thread::get_id() == publisher) on_publisher = true;
    return std::string(R"({"b":2})");
  };
  bus->Publish(Background(), "EVT_LAZY", Payload::Lazy(lazy));
  // The same encoder goes to an event without subscribers; the final count of 1 shows that only
  // the EVT_LAZY publish ran it.
  bus->Publish(Background(), "EVT_SEM_INSCRITOS", Payload::Lazy(lazy));
  bus->WaitIdle();
  auto seen = rec.Get();
  // Three publishes may finish in any order on the pool. Sorting gives a fixed one: EVT_BYTES,
  // EVT_LAZY, EVT_PROTO.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], R"(EVT_BYTES={"a":1}|{})");
  EXPECT_EQ(seen[1], R"(EVT_LAZY={"b":2})");
  EXPECT_EQ(seen[2], R"(EVT_PROTO={"nome_item":"caneta"})");
  EXPECT_EQ(encoded, 1);
  EXPECT_FALSE(on_publisher);
}

TEST(EventBusTest, SubscribersRunInOrderAndFailuresDoNotStopOthers) {
  // Without a bus around it, the provider runs the handlers before Publish returns, so the results
  // can be read with no wait.
  auto provider = NewLocalProvider();
  Recorder rec;
  for (std::string name : {"primeiro", "segundo", "terceiro"}) {
    ASSERT_TRUE(provider
                    ->Subscribe("EVT", name,
                                [&rec, name](const Context&, const Message&) {
                                  rec.Add(name);
                                  return name == "segundo"
                                             ? absl::FailedPreconditionError("sem estoque")
                                             : absl::OkStatus();
                                })
                    .ok());
  }
  absl::Status st = provider->Publish(Background(), "EVT", Payload::Bytes("{}"), nullptr);
  EXPECT_EQ(rec.Get(), (std::vector<std::string>{"primeiro", "segundo", "terceiro"}));
  // The handler's error comes back with its subscriber's name in front, although the third handler
  // ran after it.
  EXPECT_EQ(std::string(st.message()), "segundo: sem estoque");
}

TEST(EventBusTest, HandlerRegisteredTwiceRunsTwice) {
  auto bus = NewLocalService();
  std::atomic<int> calls{0};
  auto h = [&](const Context&, const Message&) {
    calls++;
    return absl::OkStatus();
  };
  // Registrations are not merged by name: the same name and handler given twice make two entries,
  // so one publish gives two calls.
  ASSERT_TRUE(bus->Subscribe({"EVT_DUPLO"}, "dup", true, h).ok());
  ASSERT_TRUE(bus->Subscribe({"EVT_DUPLO"}, "dup", true, h).ok());
  bus->Publish(Background(), "EVT_DUPLO", Payload::Json({{"x", 1}}));
  bus->WaitIdle();
  EXPECT_EQ(calls.load(), 2);
}

TEST(EventBusTest, NonLocalSubscriptionsOutsideDev) {
  auto bus = NewLocalService();
  auto h = [](const Context&, const Message&) { return absl::OkStatus(); };
  // The environment belongs to the whole process, so each variable set here is removed again
  // before the test ends.
  setenv("ENV", "prod", 1);
  // The message names the first event of the list, the one at which the subscription stops.
  absl::Status st = bus->Subscribe({"EVT_R1", "EVT_R2"}, "remoto", false, h);
  EXPECT_EQ(std::string(st.message()),
            "evento 'EVT_R1' requer provider remoto mas nenhum foi configurado");
  // Blanks around the value and capital letters must not matter: this still counts as true.
  setenv("EVENTBUS_LOCAL_DELIVERY", "  TRUE ", 1);
  EXPECT_TRUE(bus->Subscribe({"EVT_R3"}, "remoto", false, h).ok());
  // Removed before ENV becomes dev, so that the last subscription can succeed only because of the
  // environment.
  unsetenv("EVENTBUS_LOCAL_DELIVERY");
  setenv("ENV", "dev", 1);
  EXPECT_TRUE(bus->Subscribe({"EVT_R1", "EVT_R2"}, "remoto", false, h).ok());
  unsetenv("ENV");
}

TEST(EventBusTest, PublishReturnsAtOnceAndUsesThePool) {
  auto bus = NewLocalService();
  std::atomic<int> delivered{0};
  ASSERT_TRUE(bus->Subscribe({"EVT_LENTO"}, "lento", true,
                             [&](const Context&, const Message&) {
                               // If Publish ran its handler itself, 200 publishes of at least 1 ms
                               // each would take 200 ms or more and break the 100 ms limit below.
                               std::this_thread::sleep_for(1ms);
                               delivered++;
                               return absl::OkStatus();
                             })
                  .ok());
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) bus->Publish(Background(), "EVT_LENTO", Payload::Bytes("{}"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);  // nobody waited for a handler
  bus->WaitIdle();
  EXPECT_EQ(delivered.load(), 200);
}

TEST(EventBusTest, DeliveryWaitsForThePublishersTransaction) {
  auto bus = NewLocalService();
  auto db = db::Sqlite::Open(":memory:");
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE((*db)->ExecScript("CREATE TABLE t (v TEXT)").ok());
  // Each flag starts at the value that fails its check (saw_tx true, the others false), so a
  // handler that never ran cannot pass the test.
  std::atomic<bool> saw_row{false}, saw_tx{true}, committed{false}, ran_after_commit{false};
  ASSERT_TRUE(bus->Subscribe({"EVT_TX"}, "leitor", true,
                             [&](const Context& ctx, const Message&) {
                               ran_after_commit = committed.load();
                               // The publisher's transaction is over by the time of delivery, so
                               // the handler's context must not carry it.
                               saw_tx = db::TransactionFromContext(ctx) != nullptr;
                               int rows = 0;
                               auto st = (*db)->Query("SELECT v FROM t", {}, [&](const db::Row&) {
                                 rows++;
                                 return absl::OkStatus();
                               });
                               saw_row = st.ok() && rows == 1;
                               return absl::OkStatus();
                             })
                  .ok());
  auto tx = (*db)->Begin();
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE((*tx)->Exec("INSERT INTO t VALUES ('a')").ok());
  Context ctx = db::ContextWithTransaction(Background(), *tx);
  bus->Publish(ctx, "EVT_TX", Payload::Bytes("{}"));
  // Leaves time for a delivery that does not wait for the commit to show itself: it would read
  // committed as false.
  std::this_thread::sleep_for(50ms);
  // Set before Commit, not after: the event goes to the pool during Commit, and the handler may
  // run before that call returns.
  committed = true;
  ASSERT_TRUE((*tx)->Commit().ok());
  bus->WaitIdle();
  EXPECT_TRUE(ran_after_commit.load());
  EXPECT_TRUE(saw_row.load());
  EXPECT_FALSE(saw_tx.load());
}

// An event exists only if the write behind it does: published inside a
// transaction it is delivered once, after the outermost commit; a rollback of
// the transaction or of the savepoint it was published in drops it.
TEST(EventBusTest, TransactionalEventsFollowTheOutermostCommit) {
  auto bus = NewLocalService();
  auto db = db::Sqlite::Open(":memory:");
  ASSERT_TRUE(db.ok());
  Recorder rec;
  ASSERT_TRUE(bus->Subscribe({"EVT_GRAVADO"}, "gravados", true,
                             [&](const Context&, const Message& m) {
                               rec.Add(m.Data);
                               return absl::OkStatus();
                             })
                  .ok());
  // The outcome of each level, and the payloads that must arrive, in sorted order.
  struct Case {
    std::string name;
    bool inner_commits, outer_commits;
    std::vector<std::string> want;
  };
  // With the inner rollback only the outer event survives. With the outer rollback the inner
  // commit does not help, since its write is undone too.
  const std::vector<Case> cases = {
      {"nested commit", true, true, {"externo", "interno"}},
      {"inner rollback", false, true, {"externo"}},
      {"outer rollback", true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec.seen.clear();
    auto st = db::RunInTransaction(Background(), **db, [&](const Context& outer) {
      bus->Publish(outer, "EVT_GRAVADO", Payload::Bytes("externo"));
      (void)db::RunInTransaction(outer, **db, [&](const Context& inner) {
        bus->Publish(inner, "EVT_GRAVADO", Payload::Bytes("interno"));
        return c.inner_commits ? absl::OkStatus() : absl::AbortedError("desfeito");
      });
      // Nothing has reached the pool while the outer transaction is open, even after the inner one
      // committed, so this returns with an empty record.
      bus->WaitIdle();
      EXPECT_TRUE(rec.Get().empty()) << "delivered before the commit";
      return c.outer_commits ? absl::OkStatus() : absl::AbortedError("desfeito");
    });
    EXPECT_EQ(st.ok(), c.outer_commits);
    bus->WaitIdle();
    auto seen = rec.Get();
    // Both events go to the pool at the outer commit and may finish in either order.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.want);
  }
  // Outside a transaction the event goes at once.
  rec.seen.clear();
  bus->Publish(Background(), "EVT_GRAVADO", Payload::Bytes("avulso"));
  bus->WaitIdle();
  EXPECT_EQ(rec.Get(), std::vector<std::string>{"avulso"});
}

// Buses share nothing: each has its own subscribers. One that ends first
// delivers what it was already handed; an event whose transaction commits
// after its end goes nowhere.
TEST(EventBusTest, BusesAreIndependentAndDeliverWhatTheyHeldWhenTheyEnd) {
  auto db = db::Sqlite::Open(":memory:");
  ASSERT_TRUE(db.ok());
  std::atomic<int> in_a{0}, in_b{0};
  auto a = NewLocalService();
  auto b = NewLocalService();
  ASSERT_TRUE(a->Subscribe({"EVT"}, "a", true, [&](const Context&, const Message&) {
                 // Slows the handler so that deliveries are still queued when the bus is destroyed
                 // below.
                 std::this_thread::sleep_for(1ms);
                 ++in_a;
                 return absl::OkStatus();
               }).ok());
  ASSERT_TRUE(b->Subscribe({"EVT_B"}, "b", true, [&](const Context&, const Message&) {
                 ++in_b;
                 return absl::OkStatus();
               }).ok());
  EXPECT_FALSE(b->HasSubscribers("EVT"));
  // A new bus knows nothing of what the first one registered: there is no list shared by the
  // process.
  EXPECT_FALSE(NewLocalService()->HasSubscribers("EVT"));
  for (int i = 0; i < 20; ++i) a->Publish(Background(), "EVT", Payload::Bytes("{}"));
  auto tx = (*db)->Begin();
  ASSERT_TRUE(tx.ok());
  // The 21st event waits on its open transaction, not in the pool, so the end of the bus does not
  // deliver it.
  a->Publish(db::ContextWithTransaction(Background(), *tx), "EVT", Payload::Bytes("{}"));
  // Runs the destructor, which finishes the 20 queued deliveries before it returns; the count is
  // therefore exact with no WaitIdle.
  a.reset();
  EXPECT_EQ(in_a.load(), 20);
  // The held event is released after its bus is gone and must be dropped quietly: the count stays
  // at 20.
  ASSERT_TRUE((*tx)->Commit().ok());
  b->WaitIdle();
  EXPECT_EQ(in_a.load(), 20);
  EXPECT_EQ(in_b.load(), 0);
}

}  // namespace
}  // namespace dv::eventbus
