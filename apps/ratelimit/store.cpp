/*
 * Keeps hit counters, sets and flags in Redis and decides from a counter whether a hit is allowed.
 * Each store operation first checks for a client, then sends its commands under the store's
 * deadline and turns the reply into a value or an error status. The limit check sits on the
 * abstract store and treats an error as permission.
 */
#include "apps/ratelimit/store.h"

#include <algorithm>
#include <utility>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "apps/app/cache/redis.h"
#include "base/strings.h"

namespace dv::ratelimit {
namespace {

// Whole seconds, at least one: Redis refuses an expiry of zero.
std::string Segundos(absl::Duration d) {
  // The conversion truncates: 1.9 s becomes 1, and 0.5 s becomes 0, which is raised to 1.
  return absl::StrCat(std::max<int64_t>(1, absl::ToInt64Seconds(d)));
}

class RedisStore : public Store {
 public:
  RedisStore(std::shared_ptr<app::ClienteRedis> cliente, absl::Duration prazo)
      : cliente_(std::move(cliente)), prazo_(prazo) {}

  absl::StatusOr<int64_t> Incr(const Context&, std::string_view key,
                               absl::Duration window) override {
    if (!cliente_) return ErrStoreIndisponivel.Err();
    std::string k(key);
    // Sent as one transaction so that a counter is not left without an expiry between the two
    // commands. Replies come in command order, so the count is at index 0.
    auto r = cliente_->Transacao({{"INCR", k}, {"EXPIRE", k, Segundos(window)}}, prazo_);
    if (!r.ok()) return r.status();
    return r->at(0).inteiro;
  }

  absl::StatusOr<int64_t> Get(const Context&, std::string_view key) override {
    if (!cliente_) return ErrStoreIndisponivel.Err();
    auto r = cliente_->ComandoComPrazo({"GET", std::string(key)}, prazo_);
    if (!r.ok()) return r.status();
    if (r->nulo) return 0;
    int64_t n = 0;
    if (!absl::SimpleAtoi(r->texto, &n)) {
      return absl::InvalidArgumentError(
          absl::StrCat("ratelimit: valor não numérico em ", ToAbsl(key)));
    }
    return n;
  }

  absl::StatusOr<int64_t> AddToSet(const Context&, std::string_view key, std::string_view member,
                                   absl::Duration ttl) override {
    if (!cliente_) return ErrStoreIndisponivel.Err();
    std::string k(key);
    // Adding a member already present leaves the count unchanged but still renews the expiry. The
    // size is asked for last, hence index 2.
    auto r = cliente_->Transacao(
        {{"SADD", k, std::string(member)}, {"EXPIRE", k, Segundos(ttl)}, {"SCARD", k}}, prazo_);
    if (!r.ok()) return r.status();
    return r->at(2).inteiro;
  }

  absl::Status RemoveFromSet(const Context&, std::string_view key,
                             std::string_view member) override {
    if (!cliente_) return ErrStoreIndisponivel.Err();
    return cliente_->ComandoComPrazo({"SREM", std::string(key), std::string(member)}, prazo_)
        .status();
  }

  absl::StatusOr<bool> SetIfAbsent(const Context&, std::string_view key,
                                   absl::Duration ttl) override {
    if (!cliente_) return ErrStoreIndisponivel.Err();
    auto r = cliente_->ComandoComPrazo(
        {"SET", std::string(key), "1", "NX", "PX",
         absl::StrCat(std::max<int64_t>(1, absl::ToInt64Milliseconds(ttl)))},
        prazo_);
    if (!r.ok()) return r.status();
    // With NX, Redis answers nil when the key already exists, so a non-nil reply means this call
    // set it.
    return !r->nulo;
  }

 private:
  std::shared_ptr<app::ClienteRedis> cliente_;
  absl::Duration prazo_;
};

}  // namespace

std::unique_ptr<Store> NewRedisStore(std::shared_ptr<app::ClienteRedis> cliente,
                                     absl::Duration prazo) {
  return std::make_unique<RedisStore>(std::move(cliente), prazo);
}

bool Allow(const Context& ctx, Store& store, std::string_view key, int64_t limit,
           absl::Duration window, const OnExceeded& on_exceeded) {
  auto count = store.Incr(ctx, key, window);
  if (!count.ok()) return true;
  // With limit 3, counts 1 and 2 pass and 3 is refused. Refused hits have been counted too, and
  // each one restarts the window.
  if (*count < limit) return true;
  if (on_exceeded) on_exceeded(ctx, *count);
  return false;
}

}  // namespace dv::ratelimit
