/*
 * Stores and reads JSON text in a Redis server and stops using it for a while after a failure.
 * Each public store or read first asks RedisCanConnect, converts the value, and goes through Set
 * or Get to one client made on first use. Failures of encoding, command and decoding all end in
 * ProcessaErro, which stamps the time that RedisCanConnect compares with the retry period. A
 * success does not clear the stamp; it only grows old. GetRedisClient stands apart: it hands out a
 * second client, whose failures do not touch the stamp.
 */
#include "apps/app/cache/cache.h"

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <cstdlib>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/log.h"
#include "base/strings.h"

namespace dv::app {
namespace {

// The server's answer for a missing key: no failure.
constexpr std::string_view kNil = "redis: nil";

// Zero and negative settings count as not set and give padrao.
absl::Duration Segundos(int64_t s, absl::Duration padrao) {
  return s > 0 ? absl::Seconds(s) : padrao;
}

}  // namespace

ConfiguracaoDoCache ConfiguracaoDoCache::De(const config::ConfigModel& cfg) {
  ConfiguracaoDoCache c;
  c.enabled = cfg.Bool("cache.redis.enabled");
  c.redis.host = cfg.Text("cache.redis.host");
  std::string porta = cfg.Text("cache.redis.port");
  c.redis.port = porta.empty() ? 6379 : std::atoi(porta.c_str());
  c.redis.password = cfg.Text("cache.redis.password");
  c.redis.db = cfg.Int("cache.redis.db");
  // Each timeout passes its own current value as the fallback, so the defaults live in
  // OpcoesDoRedis alone and an absent setting leaves them in place.
  c.redis.read_timeout = Segundos(cfg.Int("cache.redis.read_timeout"), c.redis.read_timeout);
  c.redis.write_timeout = Segundos(cfg.Int("cache.redis.write_timeout"), c.redis.write_timeout);
  c.redis.conn_timeout = Segundos(cfg.Int("cache.redis.conn_timeout"), c.redis.conn_timeout);
  c.redis.pool_timeout = Segundos(cfg.Int("cache.redis.pool_timeout"), c.redis.pool_timeout);
  c.redis.idle_timeout = Segundos(cfg.Int("cache.redis.idle_timeout"), c.redis.idle_timeout);
  c.redis.max_retries = static_cast<int>(cfg.Int("cache.redis.max_retries"));
  double retry = cfg.Float("cache.redis.retry_in_seconds");
  // Read as a floating-point number, unlike the timeouts above, so 2.5 gives a bypass of 2.5 s.
  c.retry = retry > 0 ? absl::Seconds(retry) : absl::Seconds(30);
  return c;
}

CacheRedis::CacheRedis(ConfiguracaoDoCache cfg, std::string programa, std::string env,
                       Relogio relogio)
    : cfg_(std::move(cfg)),
      programa_(std::move(programa)),
      env_(std::move(env)),
      relogio_(relogio ? std::move(relogio) : Relogio([] { return absl::Now(); })) {}

// Program and environment are part of the key so that several of them can share one server: "k"
// for program P in prod becomes "P_prod_k".
std::string CacheRedis::Chave(std::string_view key) const {
  return absl::StrFormat("%s_%s_%s", programa_, env_, ToAbsl(key));
}

bool CacheRedis::RedisCanConnect() const {
  if (!cfg_.enabled || cfg_.redis.host.empty()) return false;
  int64_t falha = ultima_falha_.load();
  if (falha == 0) return true;
  // Strictly greater: with a failure at second 100 and a retry of 30 s, a call at 130 is still
  // held back and one just after it goes through.
  return relogio_() - absl::FromUnixNanos(falha) > cfg_.retry;
}

// Starts the bypass for any failure except the missing-key answer. Only unreachable-server and
// timeout texts are logged; the others, such as a value that does not parse, bypass the cache
// silently.
void CacheRedis::ProcessaErro(const absl::Status& st) {
  if (st.ok() || ToStd(st.message()) == kNil) return;
  // A later failure overwrites the stamp, so the period counts from the latest one.
  ultima_falha_.store(absl::ToUnixNanos(relogio_()));
  std::string_view texto = ToStd(st.message());
  if (texto.find("No connection could be made") != std::string_view::npos ||
      texto.find("timeout") != std::string_view::npos) {
    log::Error(absl::StrFormat("Redis nao respondeu, mensagem foi: %s ", ToAbsl(texto)),
               {log::Err(st)});
  }
}

ClienteRedis& CacheRedis::Cliente() {
  // Made at the first command, so a cache that is off never builds a client; call_once keeps
  // concurrent first calls from making two.
  std::call_once(cliente_once_, [this] { cliente_ = std::make_unique<ClienteRedis>(cfg_.redis); });
  return *cliente_;
}

// Takes the encoding result with its status, so both RedisSet overloads report a failed encoding
// here instead of each handling it. It does not check the bypass: callers must ask RedisCanConnect
// first.
void CacheRedis::Set(std::string_view key, absl::StatusOr<std::string> json,
                     absl::Duration expiry) {
  if (!json.ok()) {
    ProcessaErro(json.status());
    return;
  }
  std::vector<std::string> cmd = {"SET", Chave(key), *json};
  if (expiry > absl::ZeroDuration()) {
    cmd.push_back("PX");
    // PX takes whole milliseconds and must be positive: an expiry of 0.4 ms truncates to 0 and is
    // raised to 1.
    cmd.push_back(absl::StrCat(std::max<int64_t>(1, absl::ToInt64Milliseconds(expiry))));
  }
  auto r = Cliente().Comando(cmd);
  ProcessaErro(r.status());
}

std::optional<std::string> CacheRedis::Get(std::string_view key) {
  auto r = Cliente().Comando({"GET", Chave(key)});
  if (!r.ok()) {
    ProcessaErro(r.status());
    return std::nullopt;
  }
  // An empty stored text counts as missing. Passed on, it would fail to parse and start a bypass.
  if (r->nulo || r->texto.empty()) return std::nullopt;
  return std::move(r->texto);
}

void CacheRedis::RedisSet(std::string_view key, const nlohmann::json& value,
                          absl::Duration expiry) {
  if (!RedisCanConnect()) return;
  absl::StatusOr<std::string> json;
  try {
    // dump() throws when a string is not valid UTF-8; the exception becomes a status so that it
    // stays inside the cache.
    json = value.dump();
  } catch (const nlohmann::json::exception& e) {
    json = absl::InvalidArgumentError(e.what());
  }
  Set(key, std::move(json), expiry);
}

void CacheRedis::RedisSet(std::string_view key, const google::protobuf::Message& value,
                          absl::Duration expiry) {
  if (!RedisCanConnect()) return;
  std::string json;
  auto st = google::protobuf::util::MessageToJsonString(value, &json);
  Set(key,
      st.ok() ? absl::StatusOr<std::string>(std::move(json))
              : absl::InvalidArgumentError(std::string(st.message())),
      expiry);
}

void CacheRedis::RedisGet(std::string_view key, nlohmann::json* target) {
  if (!RedisCanConnect()) return;
  auto texto = Get(key);
  if (!texto) return;
  try {
    *target = nlohmann::json::parse(*texto);
  } catch (const nlohmann::json::exception& e) {
    // The assignment happens only after a successful parse, so target is untouched here. The bad
    // value also holds back all other keys for the retry period.
    ProcessaErro(absl::InvalidArgumentError(e.what()));
  }
}

void CacheRedis::RedisGet(std::string_view key, google::protobuf::Message* target) {
  if (!RedisCanConnect()) return;
  auto texto = Get(key);
  if (!texto) return;
  // Decoded into a copy: a value that does not decode leaves target as it was.
  std::unique_ptr<google::protobuf::Message> lido(target->New());
  google::protobuf::util::JsonParseOptions opcoes;
  // A value written with fields this message type does not know can still be read.
  opcoes.ignore_unknown_fields = true;
  auto st = google::protobuf::util::JsonStringToMessage(*texto, lido.get(), opcoes);
  if (!st.ok()) {
    ProcessaErro(absl::InvalidArgumentError(std::string(st.message())));
    return;
  }
  // Replaces the whole content of target: fields absent from the cached JSON are cleared, not
  // kept.
  target->CopyFrom(*lido);
}

std::shared_ptr<ClienteRedis> CacheRedis::GetRedisClient() {
  // Held through creation, so concurrent first callers get the same client and "Cache ativado" is
  // logged once.
  std::lock_guard l(compartilhado_mu_);
  if (compartilhado_) return compartilhado_;
  // Asks only whether the cache is configured, not RedisCanConnect, so a caller gets the client
  // even during a bypass.
  if (!cfg_.enabled || cfg_.redis.host.empty()) return nullptr;
  const auto& r = cfg_.redis;
  log::Info("Cache ativado", {{"host", r.host},
                              {"port", r.port},
                              {"db", r.db},
                              {"readTimeout", absl::FormatDuration(r.read_timeout)},
                              {"writeTimeout", absl::FormatDuration(r.write_timeout)},
                              {"connTimeout", absl::FormatDuration(r.conn_timeout)},
                              {"poolTimeout", absl::FormatDuration(r.pool_timeout)},
                              {"idleTimeout", absl::FormatDuration(r.idle_timeout)},
                              {"maxRetries", r.max_retries}});
  compartilhado_ = std::make_shared<ClienteRedis>(r);
  return compartilhado_;
}

}  // namespace dv::app
