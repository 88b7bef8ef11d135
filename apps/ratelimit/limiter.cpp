/*
 * Decides per key whether one more call may pass, using token buckets. A check holds the mutex
 * throughout: it reads the clock once, drops idle entries, finds or creates the bucket, refills it
 * for the time passed and then takes a token.
 */
#include "apps/ratelimit/limiter.h"

#include <algorithm>
#include <utility>

namespace dv::ratelimit {

Limiter::Limiter(double rps, int burst, absl::Duration idle_for, Relogio agora)
    : rps_(rps), burst_(burst), idle_for_(idle_for), agora_(std::move(agora)) {
  if (!agora_) agora_ = [] { return absl::Now(); };
  last_scan_ = agora_();
}

void Limiter::Sweep(absl::Time now) {
  if (now - last_scan_ < idle_for_) return;
  last_scan_ = now;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.last_seen > idle_for_) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Limiter::Allow(std::string_view key) {
  std::lock_guard l(mu_);
  const absl::Time now = agora_();
  Sweep(now);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    it = entries_.emplace(std::string(key), Entry{static_cast<double>(burst_), now, now}).first;
  }
  Entry& e = it->second;
  e.last_seen = now;
  // A clock that steps back must not drain tokens. At 1 per second, an empty bucket holds 0.5
  // after 500 ms, is refused, and reaches 1 after 500 ms more.
  if (now > e.atualizado) {
    e.tokens = std::min(static_cast<double>(burst_),
                        e.tokens + rps_ * absl::ToDoubleSeconds(now - e.atualizado));
    e.atualizado = now;
  }
  if (e.tokens < 1) return false;
  e.tokens -= 1;
  return true;
}

size_t Limiter::Len() const {
  std::lock_guard l(mu_);
  return entries_.size();
}

}  // namespace dv::ratelimit
