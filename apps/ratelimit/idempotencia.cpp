/*
 * Remembers keys until their expiry so that a repeated request can be told from a first one.
 * Recording, lookup and cleanup share one map under a reader-writer lock, and a key stays live up
 * to and including its expiry instant. When the interval is positive, a background thread runs the
 * cleanup between waits.
 */
#include "apps/ratelimit/idempotencia.h"

#include <utility>

namespace dv::ratelimit {

CacheDeIdempotencia::CacheDeIdempotencia(absl::Duration varredura, Relogio agora)
    : agora_(std::move(agora)) {
  if (!agora_) agora_ = [] { return absl::Now(); };
  if (varredura <= absl::ZeroDuration()) return;
  varredor_ = std::jthread([this, varredura](std::stop_token parar) {
    std::unique_lock l(parada_mu_);
    while (!parar.stop_requested()) {
      if (parada_.wait_for(l, parar, absl::ToChronoSeconds(varredura), [] { return false; })) {
        break;
      }
      if (parar.stop_requested()) break;
      Cleanup();
    }
  });
}

CacheDeIdempotencia::~CacheDeIdempotencia() {
  varredor_.request_stop();
  // Joined here, while the locks, the condition variable and the map it uses still exist.
  if (varredor_.joinable()) varredor_.join();
}

bool CacheDeIdempotencia::Registra(std::string_view key, absl::Duration ttl) {
  std::unique_lock l(mu_);
  const absl::Time now = agora_();
  auto it = chaves_.find(key);
  // A repeat leaves the first expiry as it was.
  if (it != chaves_.end() && it->second >= now) return false;
  if (it == chaves_.end()) {
    chaves_.emplace(std::string(key), now + ttl);
  } else {
    it->second = now + ttl;
  }
  return true;
}

bool CacheDeIdempotencia::Contem(std::string_view key) const {
  std::shared_lock l(mu_);
  auto it = chaves_.find(key);
  return it != chaves_.end() && it->second >= agora_();
}

void CacheDeIdempotencia::Cleanup() {
  std::unique_lock l(mu_);
  const absl::Time now = agora_();
  for (auto it = chaves_.begin(); it != chaves_.end();) {
    if (it->second < now) {
      it = chaves_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t CacheDeIdempotencia::size() const {
  std::shared_lock l(mu_);
  return chaves_.size();
}

}  // namespace dv::ratelimit
