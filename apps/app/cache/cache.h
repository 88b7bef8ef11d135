// The shared key/value cache of the cloud edition (a Redis server).
//
// With cache.redis.enabled false, its default and the terminal's setting,
// nothing here touches the network or the log: every cached lookup is simply
// computed each time. A cache failure never reaches the caller: a failed
// store stores nothing, a failed read leaves the target as it was, and after
// any real failure the cache is bypassed for the retry period.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "apps/app/cache/redis.h"
#include "apps/app/config/config.h"

namespace google::protobuf {
class Message;
}

namespace dv::app {

// The cache.redis.* settings.
struct ConfiguracaoDoCache {
  bool enabled = false;
  OpcoesDoRedis redis;
  // Bypass after a failure: retry_in_seconds, 30 s when 0 or less.
  absl::Duration retry = absl::Seconds(30);

  static ConfiguracaoDoCache De(const config::ConfigModel& cfg);
};

class CacheRedis {
 public:
  using Relogio = std::function<absl::Time()>;

  // Keys are "<programa>_<env>_<key>".
  CacheRedis(ConfiguracaoDoCache cfg, std::string programa, std::string env, Relogio relogio = {});

  // Stores the value's JSON text; an expiry of zero keeps it for good.
  void RedisSet(std::string_view key, const nlohmann::json& value, absl::Duration expiry);
  void RedisSet(std::string_view key, const google::protobuf::Message& value,
                absl::Duration expiry);
  // Fills target from the cache when the key holds a value.
  void RedisGet(std::string_view key, nlohmann::json* target);
  void RedisGet(std::string_view key, google::protobuf::Message* target);

  // The shared client for other users of the server (made once, on the first
  // call with the cache on); null while the cache is off.
  std::shared_ptr<ClienteRedis> GetRedisClient();

  std::string Chave(std::string_view key) const;
  // Whether a call may go to the server now: the cache is on and no failure
  // happened within the retry period.
  bool RedisCanConnect() const;

 private:
  void Set(std::string_view key, absl::StatusOr<std::string> json, absl::Duration expiry);
  std::optional<std::string> Get(std::string_view key);
  void ProcessaErro(const absl::Status& st);
  ClienteRedis& Cliente();

  ConfiguracaoDoCache cfg_;
  std::string programa_;
  std::string env_;
  Relogio relogio_;
  // Unix nanoseconds of the last failure; 0: none.
  std::atomic<int64_t> ultima_falha_{0};
  std::once_flag cliente_once_;
  std::unique_ptr<ClienteRedis> cliente_;
  std::mutex compartilhado_mu_;
  std::shared_ptr<ClienteRedis> compartilhado_;
};

}  // namespace dv::app
