/*
 * Serves health records from a CRUD server with an optional cache in front of it. Reads try the
 * cache and then the server, and a miss is refilled in the background. Writes pass the platform
 * check, go to the server and then replace the cache entry, while Set is built from Update and
 * Create. cacheMu_ orders the cache's writes and mu_ guards the refill list and the write
 * counters; where both are held, cacheMu_ is taken first, and reversing that could deadlock.
 */
#include "apps/healthcheck/healthcheck.h"

#include "absl/strings/str_format.h"
#include "base/log.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"

namespace dv::healthcheck {

using ::healthcheck::HealthCheck;

Service::Service(HealthCheckServer server, std::shared_ptr<dao::Crud> cache,
                 models::TokenInterno tokenInterno, std::string idDaPlataforma)
    : server_(std::move(server)),
      cache_(std::move(cache)),
      tokenInterno_(std::move(tokenInterno)),
      idDaPlataforma_(std::move(idDaPlataforma)) {
  // Turns the request's keys into an IN filter on "key"; Get relies on it for lookups by key.
  // Without keys the filter stays as the caller sent it.
  server_.SetOnBeforeList([](Context&, ::healthcheck::ListRequest& req) {
    if (!req.keys().empty()) {
      filter::Builder(req.mutable_filter())
          .InStrings("key", std::vector<std::string>(req.keys().begin(), req.keys().end()));
    }
    return absl::OkStatus();
  });
  server_.SetOnBeforeUpdate(
      [](const Context&, HealthCheck& stored, ::healthcheck::UpdateRequest& req)
          -> absl::StatusOr<std::unique_ptr<::healthcheck::UpdateResponse>> {
        // Only the status is taken from the request. Set sends just an id and a status, so copying
        // the whole record would blank the stored key and description.
        stored.set_status(req.health_check().status());
        return nullptr;
      });
}

// Refills use this object's mutexes and counters. cacheMu_ and escritas_ are declared after
// recargas_ and so destroyed before it, which is why the wait must happen here and not in the
// futures' destructors.
Service::~Service() { EsperaRecargas(); }

void Service::EsperaRecargas() {
  std::vector<std::future<void>> recargas;
  {
    // The list is swapped out so that the waiting happens without mu_: a refill takes mu_ itself
    // and would never finish otherwise.
    std::lock_guard l(mu_);
    recargas.swap(recargas_);
  }
  for (auto& r : recargas) r.wait();
}

absl::Status Service::SomentePlataforma(const Context& ctx) const {
  if (models::IsInternalRequest(ctx, tokenInterno_) || models::IsTavimore(ctx, idDaPlataforma_))
    return absl::OkStatus();
  return absl::PermissionDeniedError(kSomentePlataforma);
}

namespace {

// The cache is read and written apart from the request: neither its
// cancellation nor its transaction, but its organisation (the store's table).
Context DoCache(const Context& ctx) { return dao::WithoutTransaction(ctx.WithoutCancel()); }

}  // namespace

void Service::RecarregaAoFundo(const Context& ctx, HealthCheck h) {
  std::lock_guard l(mu_);
  // Finished refills leave the list as new ones start.
  std::erase_if(recargas_, [](std::future<void>& f) {
    // A zero wait only polls. Erasing an unfinished std::async future would block in its
    // destructor, with mu_ held.
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  // A write of the record after this read wins: the refill then does nothing.
  const uint64_t lida = escritas_[h.id()];
  recargas_.push_back(
      std::async(std::launch::async, [this, c = DoCache(ctx), h = std::move(h), lida] {
        // Held from the check of the counter to the end of Create, so no GravaNoCache can slip in
        // between.
        std::lock_guard lc(cacheMu_);
        {
          std::lock_guard l2(mu_);
          // If the counter was 3 when the refill was queued and a write has made it 4, the older
          // record is dropped.
          if (escritas_[h.id()] != lida) return;
        }
        (void)cache_->Create(c, h);
      }));
}

void Service::GravaNoCache(const Context& ctx, const HealthCheck& h) {
  if (!cache_ || h.id().empty()) return;
  std::lock_guard lc(cacheMu_);
  {
    std::lock_guard l(mu_);
    // Raised with cacheMu_ held: a refill already done is overwritten below, and one still waiting
    // finds the counter changed.
    ++escritas_[h.id()];
  }
  // The entry replaced whole: an update of a missing entry may change nothing.
  const Context c = DoCache(ctx);
  (void)cache_->DeleteHard(c, h.id());
  (void)cache_->Create(c, h);
}

absl::StatusOr<::healthcheck::GetResponse> Service::Get(const Context& ctx,
                                                        const ::healthcheck::GetRequest& req) {
  const std::string busca = !req.id().empty() ? req.id() : req.key();
  if (busca.empty()) return grpcutil::ErrorInvalidArgument("ID ou Key é obrigatório");
  ::healthcheck::GetResponse out;
  if (cache_) {
    // A cache error or a missing entry is no failure here; the lookup goes on to the server.
    auto lido = cache_->Get(DoCache(ctx), busca);
    if (lido.ok() && *lido) {
      out.mutable_health_check()->CopyFrom(**lido);
      return out;
    }
  }
  std::optional<HealthCheck> achado;
  if (!req.id().empty() || req.key().empty()) {
    auto r = server_.Get(ctx, req);
    if (!r.ok()) return r.status();
    achado = r->health_check();
  } else {
    ::healthcheck::ListRequest lista;
    lista.add_keys(req.key());
    auto r = server_.List(ctx, lista);
    if (r.ok() && r->health_check_list_size() > 0) achado = r->health_check_list(0);
  }
  if (!achado) return grpcutil::ErrorNotFound("HealthCheck não encontrado");
  // The refill gets its own copy, so this must come before the move below.
  if (cache_) RecarregaAoFundo(ctx, *achado);
  *out.mutable_health_check() = std::move(*achado);
  return out;
}

absl::StatusOr<::healthcheck::SetResponse> Service::Set(const Context& ctx,
                                                        const ::healthcheck::SetRequest& req) {
  if (auto st = SomentePlataforma(ctx); !st.ok()) return st;
  if (req.key().empty()) return grpcutil::ErrorInvalidArgument("Key é obrigatória");
  ::healthcheck::SetResponse out;
  ::healthcheck::UpdateRequest alteracao;
  // The key serves as the id because the creation below gives new records an id equal to their
  // key.
  alteracao.set_id(req.key());
  alteracao.mutable_health_check()->set_status(req.status());
  // Goes through this class's Update rather than the server's, so the cache is refreshed too.
  if (auto atualizado = Update(ctx, alteracao); atualizado.ok()) {
    *out.mutable_health_check() = atualizado->health_check();
    return out;
  }
  ::healthcheck::CreateRequest criacao;
  HealthCheck& h = *criacao.mutable_health_check();
  h.set_id(req.key());
  h.set_key(req.key());
  h.set_description(req.description().empty() ? absl::StrFormat("HealthCheck - %s", req.key())
                                              : req.description());
  h.set_status(req.status());
  auto criado = Create(ctx, criacao);
  if (!criado.ok()) {
    log::Error(absl::StrFormat("erro ao criar healthcheck para key %s", req.key()),
               {log::Err(criado.status())});
    // The caller gets a general message; the cause goes only to the log.
    return grpcutil::ErrorInternal("Erro ao criar healthcheck");
  }
  *out.mutable_health_check() = criado->health_check();
  return out;
}

absl::StatusOr<::healthcheck::CreateResponse> Service::Create(
    const Context& ctx, const ::healthcheck::CreateRequest& req) {
  if (auto st = SomentePlataforma(ctx); !st.ok()) return st;
  auto r = server_.Create(ctx, req);
  if (r.ok()) GravaNoCache(ctx, r->health_check());
  return r;
}

absl::StatusOr<::healthcheck::UpdateResponse> Service::Update(
    const Context& ctx, const ::healthcheck::UpdateRequest& req) {
  if (auto st = SomentePlataforma(ctx); !st.ok()) return st;
  auto r = server_.Update(ctx, req);
  // Caches the record the server returned, since the request may carry only part of it.
  if (r.ok()) GravaNoCache(ctx, r->health_check());
  return r;
}

}  // namespace dv::healthcheck
