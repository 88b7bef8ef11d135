/*
 * Runs CacheRedis against a real Redis server, and against local sockets that refuse or never
 * answer where a failure is needed. The fixture keeps a direct client, direto_, beside the cache
 * under test: it plants raw values and reads back what was really stored, so neither side is
 * checked only by itself. Time for the retry period comes from a hand-moved clock, so those tests
 * do not wait it out. Every key carries the process id in its environment part, by which TearDown
 * finds and deletes it.
 */
#include "apps/app/cache/cache.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/log.h"
#include "base/strings.h"
#include "google/protobuf/struct.pb.h"
#include "tests/support/http.h"
#include "tests/support/process.h"
#include "tests/support/servico_de_teste.h"

namespace dv::app {
namespace {

// A clock that moves only when a test adds to agora. The function from fn() points at this object,
// so it must outlive the cache that uses it; the tests declare it before the cache for that
// reason.
struct Relogio {
  absl::Time agora = absl::FromUnixSeconds(1'700'000'000);
  CacheRedis::Relogio fn() {
    return [this] { return agora; };
  }
};

class CacheRedisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string addr;
    // The server address comes from this environment variable, in the form host:port.
    DV_EXIGE_SERVICO("DV_TEST_REDIS_ADDR", addr);
    std::vector<std::string> partes = absl::StrSplit(addr, ':');
    ASSERT_EQ(partes.size(), 2u) << addr;
    host_ = partes[0];
    ASSERT_TRUE(absl::SimpleAtoi(partes[1], &porta_)) << addr;
    OpcoesDoRedis o;
    o.host = host_;
    o.port = porta_;
    direto_ = std::make_unique<ClienteRedis>(o);
    // A server that does not answer stops the test here, before a later check could fail for a
    // less obvious reason.
    ASSERT_TRUE(direto_->Comando({"PING"}).ok());
  }

  // Tests share one server and run side by side: each keeps to keys of its
  // own environment and removes them after.
  void TearDown() override {
    // SetUp may have ended before the client was made, and TearDown runs even then.
    if (direto_ == nullptr) return;
    // These are the two databases the tests write to; a test that uses another must add it here or
    // its keys stay behind.
    for (int db : {0, 3}) {
      OpcoesDoRedis o = direto_->opcoes();
      o.db = db;
      ClienteRedis c(o);
      // The star follows env_ directly, without an underscore, so the keys of longer environments
      // such as env_ plus "dev" are found too.
      auto chaves = c.Comando({"KEYS", absl::StrCat("Dorvesta_", env_, "*")});
      if (!chaves.ok()) continue;
      for (const auto& k : chaves->itens) (void)c.Comando({"DEL", k.texto});
    }
  }

  // The full key of one of this test's keys.
  std::string K(std::string_view key) const {
    return absl::StrCat("Dorvesta_", env_, "_", ToAbsl(key));
  }

  // Settings for a cache that is on. Port 0 means the real server; the failure tests pass the port
  // of their own socket. The two-second limits keep a silent server from holding up the run.
  ConfiguracaoDoCache Config(int porta = 0) {
    ConfiguracaoDoCache c;
    c.enabled = true;
    c.redis.host = host_;
    c.redis.port = porta == 0 ? porta_ : porta;
    c.redis.conn_timeout = absl::Seconds(2);
    c.redis.read_timeout = absl::Seconds(2);
    return c;
  }

  // The raw value under a full key on database db, nil as nullopt.
  std::optional<std::string> Bruto(const std::string& chave, int db = 0) {
    // Opens its own client for the wanted database, so direto_ stays on the one it was made with.
    OpcoesDoRedis o = direto_->opcoes();
    o.db = db;
    ClienteRedis c(o);
    auto r = c.Comando({"GET", chave});
    EXPECT_TRUE(r.ok()) << r.status();
    if (!r.ok() || r->nulo) return std::nullopt;
    return r->texto;
  }

  std::string host_;
  int porta_ = 0;
  // The process id separates test processes that share the server, for example "t4711".
  const std::string env_ = absl::StrCat("t", ::getpid());
  std::unique_ptr<ClienteRedis> direto_;
};

// Covers both ways of being off: disabled with a host, and enabled without one. The listener
// stands where the server would be, so any attempt to connect would be counted.
TEST_F(CacheRedisTest, OffTouchesNothingAndLogsNothing) {
  dv::testing::CountingListener servidor;
  ASSERT_TRUE(servidor.listening());
  std::string log = (std::filesystem::temp_directory_path() / "dv_cache_desligado.log").string();
  std::remove(log.c_str());
  // The local string named log does not hide the namespace here: a name before :: is looked up
  // only among namespaces, types and templates.
  log::SetFile(log);
  for (bool ligado : {false, true}) {
    ConfiguracaoDoCache c = Config(servidor.port());
    c.enabled = ligado;
    if (ligado) c.redis.host.clear();  // on, but with no host: still off
    CacheRedis cache(c, "Dorvesta", env_);
    EXPECT_FALSE(cache.RedisCanConnect());
    cache.RedisSet("k", nlohmann::json{{"a", 1}}, absl::Hours(1));
    nlohmann::json alvo = "antes";
    cache.RedisGet("k", &alvo);
    EXPECT_EQ(alvo, "antes");
    // Also matters for the log check below, since making the shared client writes "Cache ativado".
    EXPECT_EQ(cache.GetRedisClient(), nullptr);
  }
  log::SetFile("");
  std::ifstream in(log);
  std::stringstream lido;
  lido << in.rdbuf();
  EXPECT_EQ(lido.str(), "");
  EXPECT_EQ(servidor.accepted(), 0);
  std::remove(log.c_str());
}

TEST_F(CacheRedisTest, StoresPlainJsonUnderProgramEnvAndKeyWithItsExpiry) {
  CacheRedis cache(Config(), "Dorvesta", env_);
  cache.RedisSet("org1_permission_u1", nlohmann::json{{"VENDA", "s"}}, absl::Hours(12));
  EXPECT_EQ(Bruto(K("org1_permission_u1")), R"({"VENDA":"s"})");
  auto ttl = direto_->Comando({"PTTL", K("org1_permission_u1")});
  ASSERT_TRUE(ttl.ok());
  EXPECT_GT(ttl->inteiro, 0);
  // Twelve hours are 43,200,000 ms. The remaining time is checked as a range because some of it
  // has already passed when PTTL is asked.
  EXPECT_LE(ttl->inteiro, 12 * 3600 * 1000);

  cache.RedisSet("sempre", nlohmann::json(42), absl::ZeroDuration());
  auto sem = direto_->Comando({"PTTL", K("sempre")});
  ASSERT_TRUE(sem.ok());
  // Redis answers -1 for a key that exists without an expiry: a zero duration sends SET without
  // PX.
  EXPECT_EQ(sem->inteiro, -1);  // kept without expiry

  nlohmann::json alvo;
  cache.RedisGet("org1_permission_u1", &alvo);
  EXPECT_EQ(alvo, (nlohmann::json{{"VENDA", "s"}}));

  google::protobuf::Struct s;
  (*s.mutable_fields())["nome"].set_string_value("Café");
  cache.RedisSet("promo", s, absl::Minutes(5));
  // The message is stored as plain JSON with its accented letter unescaped, just like a json
  // value, not in protobuf's binary form.
  EXPECT_EQ(Bruto(K("promo")), R"({"nome":"Café"})");
  google::protobuf::Struct lido;
  cache.RedisGet("promo", &lido);
  EXPECT_EQ(lido.fields().at("nome").string_value(), "Café");

  // Another environment's key is another key.
  CacheRedis dev(Config(), "Dorvesta", env_ + "dev");
  nlohmann::json outro = "intocado";
  dev.RedisGet("org1_permission_u1", &outro);
  EXPECT_EQ(outro, "intocado");
  // The lookup missed, and a miss must not start a bypass.
  EXPECT_TRUE(dev.RedisCanConnect());

  // The database number is honoured.
  ConfiguracaoDoCache c3 = Config();
  c3.redis.db = 3;
  CacheRedis em3(c3, "Dorvesta", env_);
  em3.RedisSet("k", nlohmann::json("três"), absl::Minutes(1));
  EXPECT_EQ(Bruto(K("k"), 3), R"("três")");
  // The absence in database 0 is the real proof: it shows that the key did not simply go to the
  // default database.
  EXPECT_EQ(Bruto(K("k"), 0), std::nullopt);
}

// Takes one cache through a whole period: refused, held back up to its very end, then let through
// and failing again. The settings go through ConfiguracaoDoCache::De so that the fallback to 30 s
// for 0 and -1 is tested too.
TEST_F(CacheRedisTest, ARefusedConnectionBypassesTheServerForTheRetryPeriod) {
  struct Caso {
    double retry_in_seconds;
    absl::Duration periodo;
  } casos[] = {{0, absl::Seconds(30)}, {-1, absl::Seconds(30)}, {2.5, absl::Milliseconds(2500)}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.retry_in_seconds);
    // The number is kept because the listener below is opened on this same port, after the first
    // call has been refused.
    int porta = dv::testing::FreePort();  // nothing listens: refused
    config::ConfigModel cfg;
    cfg.SetBool("cache.redis.enabled", true);
    cfg.SetText("cache.redis.host", host_);
    cfg.SetText("cache.redis.port", std::to_string(porta));
    cfg.SetFloat("cache.redis.retry_in_seconds", caso.retry_in_seconds);
    ConfiguracaoDoCache c = ConfiguracaoDoCache::De(cfg);
    EXPECT_EQ(c.retry, caso.periodo);
    Relogio relogio;
    CacheRedis cache(c, "Dorvesta", env_, relogio.fn());
    nlohmann::json alvo = "antes";
    cache.RedisGet("k", &alvo);  // refused
    EXPECT_EQ(alvo, "antes");
    EXPECT_FALSE(cache.RedisCanConnect());

    // Something listens there now; within the period nothing goes to it.
    dv::testing::CountingListener servidor(porta);
    ASSERT_TRUE(servidor.listening());
    // Lands exactly on the end of the period, which still counts as inside it because the
    // comparison is strict; the extra millisecond further down is what ends it.
    relogio.agora += caso.periodo;
    cache.RedisGet("k", &alvo);
    cache.RedisSet("k", nlohmann::json(1), absl::Minutes(1));
    // Real time, unlike the clock: it gives a connection made by mistake the chance to be accepted
    // before the count is read.
    absl::SleepFor(absl::Milliseconds(60));
    EXPECT_EQ(servidor.accepted(), 0);

    relogio.agora += absl::Milliseconds(1);
    EXPECT_TRUE(cache.RedisCanConnect());
    cache.RedisGet("k", &alvo);
    EXPECT_TRUE(servidor.WaitForAccepted(1, std::chrono::seconds(2)));
    EXPECT_EQ(servidor.accepted(), 1);
    EXPECT_EQ(alvo, "antes");
    // The clock has not moved since that failed read, so the new stamp equals the current time and
    // the cache is held back again.
    EXPECT_FALSE(cache.RedisCanConnect());  // that server never answered: a new period
  }
}

// A server that takes the connection and never answers: the read gives up
// after read_timeout, is logged as a timeout and starts the retry period.
TEST_F(CacheRedisTest, AServerThatNeverAnswersIsLoggedAsATimeout) {
  int mudo = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so the kernel picks a free one, and getsockname reads it back for
  // the settings.
  ASSERT_EQ(::bind(mudo, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(mudo, 4), 0);  // never accepted: the kernel completes the handshake
  ASSERT_EQ(::getsockname(mudo, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ConfiguracaoDoCache c = Config(ntohs(addr.sin_port));
  // Short, because this wait passes in real time: the hand-moved clock drives only the retry
  // period, not the socket timeouts.
  c.redis.read_timeout = c.redis.write_timeout = absl::Milliseconds(200);
  Relogio relogio;
  CacheRedis cache(c, "Dorvesta", env_, relogio.fn());
  std::string log =
      (std::filesystem::temp_directory_path() / absl::StrCat("dv_cache_mudo_", ::getpid(), ".log"))
          .string();
  std::remove(log.c_str());
  log::SetFile(log);
  nlohmann::json alvo = "antes";
  cache.RedisGet("k", &alvo);
  log::SetFile("");
  ::close(mudo);
  std::ifstream in(log);
  std::stringstream lido;
  lido << in.rdbuf();
  std::remove(log.c_str());
  EXPECT_EQ(alvo, "antes");
  EXPECT_FALSE(cache.RedisCanConnect());
  // The text must contain "timeout", or ProcessaErro would start the bypass without logging
  // anything. The space at the end comes from its format string.
  EXPECT_NE(lido.str().find("Redis nao respondeu, mensagem foi: redis: GET: i/o timeout "),
            std::string::npos)
      << lido.str();
}

// The steps build on each other through one cache and one clock: the harmless cases come first,
// because the broken value starts a bypass that would hide whatever follows it.
TEST_F(CacheRedisTest, AMissingKeyIsNoFailureButAnUndecodableValueIs) {
  Relogio relogio;
  CacheRedis cache(Config(), "Dorvesta", env_, relogio.fn());
  nlohmann::json alvo = "antes";
  cache.RedisGet("ausente", &alvo);
  EXPECT_EQ(alvo, "antes");
  EXPECT_TRUE(cache.RedisCanConnect());

  // A key that exists with an empty text behaves like a missing one: Get returns nothing, so no
  // parse is tried and no failure recorded.
  ASSERT_TRUE(direto_->Comando({"SET", K("vazio"), ""}).ok());
  cache.RedisGet("vazio", &alvo);
  EXPECT_EQ(alvo, "antes");
  EXPECT_TRUE(cache.RedisCanConnect());

  ASSERT_TRUE(direto_->Comando({"SET", K("quebrado"), "{não é json"}).ok());
  cache.RedisGet("quebrado", &alvo);
  EXPECT_EQ(alvo, "antes");
  EXPECT_FALSE(cache.RedisCanConnect());
  // Bypassed now: even a good value is not read until the period ends.
  ASSERT_TRUE(direto_->Comando({"SET", K("bom"), "7"}).ok());
  cache.RedisGet("bom", &alvo);
  EXPECT_EQ(alvo, "antes");
  // Config() leaves the retry at its default of 30 s, so 31 s ends the bypass and the value stored
  // meanwhile is read.
  relogio.agora += absl::Seconds(31);
  cache.RedisGet("bom", &alvo);
  EXPECT_EQ(alvo, 7);

  // A message that does not decode leaves the target as it was.
  google::protobuf::Struct s;
  (*s.mutable_fields())["x"].set_number_value(1);
  // This is valid JSON, but a list cannot become a Struct, so it is the conversion to the message
  // that fails. The read reaches the server only because the clock was moved past the bypass
  // above.
  ASSERT_TRUE(direto_->Comando({"SET", K("lista"), "[1,2]"}).ok());
  cache.RedisGet("lista", &s);
  EXPECT_EQ(s.fields().at("x").number_value(), 1);
  EXPECT_FALSE(cache.RedisCanConnect());
}

TEST_F(CacheRedisTest, TheSharedClientIsMadeOnceAndSpeaksToTheServer) {
  CacheRedis cache(Config(), "Dorvesta", env_);
  auto a = cache.GetRedisClient();
  ASSERT_NE(a, nullptr);
  // The same pointer both times: the second call must return the kept client, not make another.
  EXPECT_EQ(cache.GetRedisClient(), a);
  auto pong = a->Comando({"PING"});
  ASSERT_TRUE(pong.ok()) << pong.status();
  EXPECT_EQ(pong->texto, "PONG");
  // INCR takes one key, so the extra argument makes the server reply with an error while the
  // connection itself stays sound.
  auto erro = a->Comando({"INCR", K("texto"), "a mais"});
  EXPECT_FALSE(erro.ok());
  // An error reply leaves the connection usable.
  EXPECT_TRUE(a->Comando({"PING"}).ok());
  // Many threads share the bounded pool.
  std::vector<std::thread> ts;
  std::atomic<int> falhas{0};
  for (int t = 0; t < 16; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Counts failures instead of asserting inside the threads, so the result is checked once,
        // after all have been joined.
        if (!a->Comando({"INCR", K("contador")}).ok()) ++falhas;
      }
      (void)t;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(falhas, 0);
  auto total = a->Comando({"GET", K("contador")});
  ASSERT_TRUE(total.ok());
  // 16 threads with 50 increments each give 800. INCR is atomic on the server, so a lower total
  // would mean commands were lost, and TearDown's deletion keeps the key from starting above zero
  // in a later run.
  EXPECT_EQ(total->texto, "800");
}

}  // namespace
}  // namespace dv::app
