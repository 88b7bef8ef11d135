// The idempotency cache of one process: keys with an expiry time, swept
// once a minute by a flow of control of its own for as long as it lives.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "absl/time/time.h"
#include "apps/ratelimit/limiter.h"

namespace dv::ratelimit {

inline constexpr absl::Duration kVarreduraDeIdempotencia = absl::Seconds(60);

class CacheDeIdempotencia {
 public:
  // `varredura` zero starts no sweeper (tests call Cleanup themselves).
  explicit CacheDeIdempotencia(absl::Duration varredura = kVarreduraDeIdempotencia,
                               Relogio agora = {});
  ~CacheDeIdempotencia();
  CacheDeIdempotencia(const CacheDeIdempotencia&) = delete;
  CacheDeIdempotencia& operator=(const CacheDeIdempotencia&) = delete;

  // Records the key for ttl: true when it was not held (or had expired),
  // false when a live record of it exists (the request is a repeat).
  bool Registra(std::string_view key, absl::Duration ttl);
  // Whether a live record of the key exists.
  bool Contem(std::string_view key) const;
  // Deletes every key whose expiry lies before now.
  void Cleanup();
  size_t size() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, absl::Time, std::less<>> chaves_;
  Relogio agora_;
  std::mutex parada_mu_;
  std::condition_variable_any parada_;
  std::jthread varredor_;
};

}  // namespace dv::ratelimit
