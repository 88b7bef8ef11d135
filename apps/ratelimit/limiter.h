// Rate limits of the cloud edition: per-key token buckets in one process
// (`Limiter`), counts shared by every process over Redis (`Store`, `Allow`)
// and an in-memory idempotency cache. The terminal runs none of them.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "absl/time/clock.h"
#include "absl/time/time.h"

namespace dv::ratelimit {

using Relogio = std::function<absl::Time()>;

// One token bucket per key, forgotten after `idle_for` without a check. A
// new key's bucket starts full; tokens refill continuously at `rps` per
// second up to `burst`, and a check takes one whole token or none.
class Limiter {
 public:
  Limiter(double rps, int burst, absl::Duration idle_for, Relogio agora = {});

  // Whether the key's bucket had a token (then taken). Sweeps idle keys at
  // most once per idle_for, inside a check.
  bool Allow(std::string_view key);
  // Keys held.
  size_t Len() const;

  double rps() const { return rps_; }
  int burst() const { return burst_; }
  absl::Duration idle_for() const { return idle_for_; }

 private:
  struct Entry {
    double tokens = 0;
    absl::Time atualizado;
    absl::Time last_seen;
  };
  void Sweep(absl::Time now);

  mutable std::mutex mu_;
  double rps_;
  int burst_;
  absl::Duration idle_for_;
  std::map<std::string, Entry, std::less<>> entries_;
  absl::Time last_scan_;
  Relogio agora_;
};

}  // namespace dv::ratelimit
