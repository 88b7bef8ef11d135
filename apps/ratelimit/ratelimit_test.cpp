#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "apps/app/cache/redis.h"
#include "apps/ratelimit/idempotencia.h"
#include "apps/ratelimit/limiter.h"
#include "apps/ratelimit/store.h"
#include "base/errors.h"
#include "str/ids.h"
#include "tests/support/servico_de_teste.h"

namespace dv::ratelimit {
namespace {

struct RelogioDeTaxa {
  absl::Time agora = absl::FromUnixSeconds(1'700'000'000);
  Relogio fn() {
    return [this] { return agora; };
  }
};

TEST(LimiteDeTaxa, BucketPerKeyRefillsAtItsRate) {
  RelogioDeTaxa r;
  Limiter l(1, 2, absl::Minutes(5), r.fn());
  // Three checks at one instant: the full bucket of two, then nothing.
  EXPECT_TRUE(l.Allow("a"));
  EXPECT_TRUE(l.Allow("a"));
  EXPECT_FALSE(l.Allow("a"));
  // Another key has a bucket of its own.
  EXPECT_TRUE(l.Allow("b"));
  EXPECT_EQ(l.Len(), 2u);
  // Half a second refills half a token: still refused, nothing taken.
  r.agora += absl::Milliseconds(500);
  EXPECT_FALSE(l.Allow("a"));
  // One second after the burst: one more.
  r.agora += absl::Milliseconds(500);
  EXPECT_TRUE(l.Allow("a"));
  EXPECT_FALSE(l.Allow("a"));
  // A long pause refills only up to the bucket's size.
  r.agora += absl::Hours(1);
  Limiter lento(1.0 / 60, 1, absl::Hours(2), r.fn());
  EXPECT_TRUE(lento.Allow("x"));
  EXPECT_FALSE(lento.Allow("x"));
  r.agora += absl::Seconds(59);
  EXPECT_FALSE(lento.Allow("x"));
  r.agora += absl::Seconds(1);
  EXPECT_TRUE(lento.Allow("x"));
}

TEST(LimiteDeTaxa, IdleKeysAreForgottenAtTheNextSweep) {
  RelogioDeTaxa r;
  Limiter l(1, 1, absl::Seconds(60), r.fn());
  EXPECT_TRUE(l.Allow("velha"));
  EXPECT_FALSE(l.Allow("velha"));
  r.agora += absl::Seconds(30);
  EXPECT_TRUE(l.Allow("nova"));
  // 61 s after "velha" was last seen, 31 s after "nova": the sweep runs (60 s
  // since the last scan) and drops only the idle one.
  r.agora += absl::Seconds(31);
  EXPECT_TRUE(l.Allow("outra"));
  EXPECT_EQ(l.Len(), 2u);
  // The forgotten key starts again with a full bucket.
  Limiter sem_refil(0, 1, absl::Seconds(60), r.fn());
  EXPECT_TRUE(sem_refil.Allow("k"));
  EXPECT_FALSE(sem_refil.Allow("k"));
  r.agora += absl::Seconds(61);
  EXPECT_TRUE(sem_refil.Allow("outro"));  // the sweep forgets "k"
  EXPECT_EQ(sem_refil.Len(), 1u);
  EXPECT_TRUE(sem_refil.Allow("k"));
}

TEST(LimiteDeTaxa, SweepRunsAtMostOncePerIdlePeriod) {
  RelogioDeTaxa r;
  Limiter l(1, 1, absl::Seconds(60), r.fn());
  l.Allow("a");
  r.agora += absl::Seconds(59);
  l.Allow("b");
  r.agora += absl::Seconds(2);  // "a" idle 61 s, but only 61 s since the construction's scan
  l.Allow("b");
  EXPECT_EQ(l.Len(), 1u);
  r.agora += absl::Seconds(30);  // "b" seen 30 s ago, the last scan 30 s ago: no sweep
  l.Allow("c");
  EXPECT_EQ(l.Len(), 2u);
}

TEST(LimiteDeTaxa, IdempotencyCacheKeepsKeysUntilTheirExpiry) {
  RelogioDeTaxa r;
  CacheDeIdempotencia c(absl::ZeroDuration(), r.fn());
  EXPECT_TRUE(c.Registra("pedido-1", absl::Minutes(10)));
  EXPECT_FALSE(c.Registra("pedido-1", absl::Minutes(10)));
  EXPECT_TRUE(c.Contem("pedido-1"));
  EXPECT_TRUE(c.Registra("pedido-2", absl::Minutes(1)));
  r.agora += absl::Minutes(2);
  EXPECT_FALSE(c.Contem("pedido-2"));
  EXPECT_EQ(c.size(), 2u);
  c.Cleanup();
  EXPECT_EQ(c.size(), 1u);
  EXPECT_TRUE(c.Contem("pedido-1"));
  // An expired key may be recorded again.
  EXPECT_TRUE(c.Registra("pedido-2", absl::Minutes(1)));
  // The sweeper of a live cache stops with it.
  { CacheDeIdempotencia com_varredor; }
}

// A counting store that fails on demand.
class StoreDeContagem : public Store {
 public:
  bool falha = false;
  absl::StatusOr<int64_t> Incr(const Context&, std::string_view, absl::Duration) override {
    if (falha) return ErrStoreIndisponivel.Err();
    return ++n;
  }
  absl::StatusOr<int64_t> Get(const Context&, std::string_view) override { return n; }
  absl::StatusOr<int64_t> AddToSet(const Context&, std::string_view, std::string_view,
                                   absl::Duration) override {
    return 0;
  }
  absl::Status RemoveFromSet(const Context&, std::string_view, std::string_view) override {
    return absl::OkStatus();
  }
  absl::StatusOr<bool> SetIfAbsent(const Context&, std::string_view, absl::Duration) override {
    return false;
  }
  int64_t n = 0;
};

TEST(LimiteDeTaxa, AllowOverAStoreRefusesAtTheLimitAndAllowsWhenItFails) {
  StoreDeContagem s;
  std::vector<int64_t> excedidos;
  auto anota = [&](const Context&, int64_t n) { excedidos.push_back(n); };
  EXPECT_TRUE(Allow(Context(), s, "k", 3, absl::Seconds(60), anota));
  EXPECT_TRUE(Allow(Context(), s, "k", 3, absl::Seconds(60), anota));
  EXPECT_FALSE(Allow(Context(), s, "k", 3, absl::Seconds(60), anota));
  EXPECT_FALSE(Allow(Context(), s, "k", 3, absl::Seconds(60)));  // no function: still refused
  EXPECT_EQ(excedidos, (std::vector<int64_t>{3}));
  s.falha = true;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(Allow(Context(), s, "k", 3, absl::Seconds(60), anota));
  EXPECT_EQ(excedidos.size(), 1u);
}

// ---------------------------------------------------------------------------
// Against the real redis-server of scripts/test-services.sh.

class ContadorCompartilhado : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string addr;
    DV_EXIGE_SERVICO("DV_TEST_REDIS_ADDR", addr);
    std::vector<std::string> partes = absl::StrSplit(addr, ':');
    ASSERT_EQ(partes.size(), 2u) << addr;
    app::OpcoesDoRedis o;
    o.host = partes[0];
    ASSERT_TRUE(absl::SimpleAtoi(partes[1], &o.port)) << addr;
    cliente_ = std::make_shared<app::ClienteRedis>(o);
    ASSERT_TRUE(cliente_->Comando({"PING"}).ok());
    // Tests share the server: keys of this test only.
    prefixo_ = absl::StrCat("ratelimit_teste_", str::Uuid(), "_");
  }
  void TearDown() override {
    if (!cliente_) return;
    auto chaves = cliente_->Comando({"KEYS", prefixo_ + "*"});
    if (!chaves.ok()) return;
    for (const auto& k : chaves->itens) (void)cliente_->Comando({"DEL", k.texto});
  }
  std::string K(std::string_view nome) const { return prefixo_ + std::string(nome); }
  // The counts' behaviour under a roomy deadline: a loaded machine must not
  // turn a slow answer into an allowed hit.
  std::unique_ptr<Store> Folgado() const { return NewRedisStore(cliente_, absl::Seconds(5)); }
  int64_t Ttl(std::string_view key) const {
    auto r = cliente_->Comando({"TTL", std::string(key)});
    return r.ok() ? r->inteiro : -100;
  }

  std::shared_ptr<app::ClienteRedis> cliente_;
  std::string prefixo_;
};

TEST_F(ContadorCompartilhado, AllowWithLimitThreeAdmitsTwoHitsPerWindow) {
  auto s = Folgado();
  std::vector<int64_t> excedidos;
  auto anota = [&](const Context&, int64_t n) { excedidos.push_back(n); };
  std::vector<bool> respostas;
  for (int i = 0; i < 4; ++i) {
    respostas.push_back(Allow(Context(), *s, K("envios"), 3, absl::Seconds(60), anota));
  }
  EXPECT_EQ(respostas, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(excedidos, (std::vector<int64_t>{3, 4}));
  // Every process sharing the server sees the same count.
  auto outro =
      NewRedisStore(std::make_shared<app::ClienteRedis>(cliente_->opcoes()), absl::Seconds(5));
  EXPECT_EQ(*outro->Get(Context(), K("envios")), 4);
  EXPECT_EQ(*outro->Get(Context(), K("nunca")), 0);
  EXPECT_LE(Ttl(K("envios")), 60);
  EXPECT_GT(Ttl(K("envios")), 0);
}

TEST_F(ContadorCompartilhado, EveryHitRestartsTheWindow) {
  auto s = Folgado();
  // A window of 2 s, hits 1 s apart: the key never expires while they come,
  // and its count keeps growing.
  for (int i = 1; i <= 4; ++i) {
    auto n = s->Incr(Context(), K("janela"), absl::Seconds(2));
    ASSERT_TRUE(n.ok()) << n.status();
    EXPECT_EQ(*n, i);
    absl::SleepFor(absl::Seconds(1));
  }
  // One window after the last hit it is gone.
  absl::SleepFor(absl::Milliseconds(2200));
  EXPECT_EQ(*s->Get(Context(), K("janela")), 0);
  EXPECT_EQ(*s->Incr(Context(), K("janela"), absl::Seconds(2)), 1);
}

TEST_F(ContadorCompartilhado, SetsAndFlags) {
  auto s = Folgado();
  EXPECT_EQ(*s->AddToSet(Context(), K("set"), "a", absl::Seconds(60)), 1);
  EXPECT_EQ(*s->AddToSet(Context(), K("set"), "b", absl::Seconds(60)), 2);
  EXPECT_EQ(*s->AddToSet(Context(), K("set"), "a", absl::Seconds(60)), 2);
  EXPECT_GT(Ttl(K("set")), 0);
  EXPECT_TRUE(*s->SetIfAbsent(Context(), K("flag"), absl::Seconds(60)));
  EXPECT_FALSE(*s->SetIfAbsent(Context(), K("flag"), absl::Seconds(60)));
  EXPECT_GT(Ttl(K("flag")), 0);
  // A value that is not a number is an error, not a zero.
  ASSERT_TRUE(cliente_->Comando({"SET", K("texto"), "abc"}).ok());
  EXPECT_FALSE(s->Get(Context(), K("texto")).ok());
  // A command refused inside the transaction fails the operation.
  EXPECT_FALSE(s->Incr(Context(), K("texto"), absl::Seconds(60)).ok());
  EXPECT_TRUE(Allow(Context(), *s, K("texto"), 1, absl::Seconds(60)));
}

TEST_F(ContadorCompartilhado, NoRedisOrASilentOneAllowsEverything) {
  auto sem = NewRedisStore(nullptr);
  auto n = sem->Incr(Context(), K("x"), absl::Seconds(60));
  EXPECT_TRUE(Is(n.status(), ErrStoreIndisponivel));
  EXPECT_EQ(n.status().message(), "ratelimit: store indisponível");
  EXPECT_TRUE(Is(sem->Get(Context(), "x").status(), ErrStoreIndisponivel));
  EXPECT_TRUE(
      Is(sem->AddToSet(Context(), "x", "m", absl::Seconds(1)).status(), ErrStoreIndisponivel));
  EXPECT_TRUE(
      Is(sem->SetIfAbsent(Context(), "x", absl::Seconds(1)).status(), ErrStoreIndisponivel));
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(Allow(Context(), *sem, K("x"), 3, absl::Seconds(60)));

  // A server that takes the connection and never answers: each operation
  // gives up after its 50 ms, and the hit is allowed.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 16), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  app::OpcoesDoRedis o;
  o.host = "127.0.0.1";
  o.port = ntohs(a.sin_port);
  auto mudo = NewRedisStore(std::make_shared<app::ClienteRedis>(o));
  const absl::Time inicio = absl::Now();
  auto r = mudo->Incr(Context(), "x", absl::Seconds(60));
  EXPECT_FALSE(r.ok());
  EXPECT_LT(absl::Now() - inicio, absl::Seconds(2));
  EXPECT_TRUE(Allow(Context(), *mudo, "x", 1, absl::Seconds(60)));
  EXPECT_FALSE(mudo->Get(Context(), "x").ok());
  close(fd);
}

}  // namespace
}  // namespace dv::ratelimit
