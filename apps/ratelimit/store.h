// Counts shared by every process that uses the same Redis: a per-key hit
// counter with an expiry, a counted set, a plain counter read and a set-once
// flag. Every operation runs under a 50 ms deadline; without a Redis
// connection each fails at once with "ratelimit: store indisponível".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "base/errors.h"

namespace dv::app {
class ClienteRedis;
}

namespace dv::ratelimit {

inline constexpr Sentinel ErrStoreIndisponivel{"ratelimit.store_indisponivel",
                                               "ratelimit: store indisponível"};
inline constexpr absl::Duration kPrazoDoStore = absl::Milliseconds(50);

class Store {
 public:
  virtual ~Store() = default;
  // The count after this hit; the key expires one window after its last hit.
  virtual absl::StatusOr<int64_t> Incr(const Context& ctx, std::string_view key,
                                       absl::Duration window) = 0;
  // The counter's value; 0 for a key that does not exist.
  virtual absl::StatusOr<int64_t> Get(const Context& ctx, std::string_view key) = 0;
  // The number of members after adding; the set expires ttl after its last add.
  virtual absl::StatusOr<int64_t> AddToSet(const Context& ctx, std::string_view key,
                                           std::string_view member, absl::Duration ttl) = 0;
  // Takes a member out of a set again (a member whose add was refused).
  virtual absl::Status RemoveFromSet(const Context& ctx, std::string_view key,
                                     std::string_view member) = 0;
  // True when this call set the flag, false when it was already set.
  virtual absl::StatusOr<bool> SetIfAbsent(const Context& ctx, std::string_view key,
                                           absl::Duration ttl) = 0;
};

// The store over the cache's Redis client; a null client (the cache off, as
// on the terminal) makes every operation fail with ErrStoreIndisponivel.
std::unique_ptr<Store> NewRedisStore(std::shared_ptr<app::ClienteRedis> cliente,
                                     absl::Duration prazo = kPrazoDoStore);

using OnExceeded = std::function<void(const Context& ctx, int64_t count)>;

// Whether one more hit of the key fits its window: allowed while the count
// after this hit stays below `limit` (to allow N hits per window, pass
// N + 1). A failing store allows; a refusal first calls on_exceeded, when
// given, with the count.
bool Allow(const Context& ctx, Store& store, std::string_view key, int64_t limit,
           absl::Duration window, const OnExceeded& on_exceeded = {});

}  // namespace dv::ratelimit
