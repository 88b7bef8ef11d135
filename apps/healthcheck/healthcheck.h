// Health records: the on/off state of an outside service under a text key,
// such as the tax authority's web service of one model, state and
// environment ("SEFAZ_65_CE_1"). The service sits in front of the records'
// CRUD server with a read cache, lookup by key and an upsert by key (Set);
// only the platform itself may change records. The cloud edition builds it;
// the terminal never does (its fiscal services count a missing one as online).
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/healthcheck/healthcheck.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "models/token_interno.h"
#include "pb/apps/healthcheck/healthcheck_server.h"

namespace dv::healthcheck {

inline constexpr char kSomentePlataforma[] =
    "status de serviço da plataforma não pode ser alterado pela empresa";

class Service {
 public:
  // Sets on server the hooks it relies on: a List by `keys` and an Update
  // that changes the stored record's status. cache may be null (no cache).
  // idDaPlataforma: the platform operator's own organisation
  // (apps.app.tavimore_id); empty: only internal calls change records.
  Service(HealthCheckServer server, std::shared_ptr<dao::Crud> cache,
          models::TokenInterno tokenInterno, std::string idDaPlataforma);
  // Waits for the cache refills under way.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // By id, else by key (through the cache when present, filled in the
  // background on a miss). No access guard.
  absl::StatusOr<::healthcheck::GetResponse> Get(const Context& ctx,
                                                 const ::healthcheck::GetRequest& req);
  // The status of the record under key, created (id = key) when missing.
  absl::StatusOr<::healthcheck::SetResponse> Set(const Context& ctx,
                                                 const ::healthcheck::SetRequest& req);
  absl::StatusOr<::healthcheck::CreateResponse> Create(const Context& ctx,
                                                       const ::healthcheck::CreateRequest& req);
  absl::StatusOr<::healthcheck::UpdateResponse> Update(const Context& ctx,
                                                       const ::healthcheck::UpdateRequest& req);

  // Internal calls between services and the platform operator's own
  // organisation may change records; anyone else is refused.
  absl::Status SomentePlataforma(const Context& ctx) const;

  // Waits for the background refills started so far (tests).
  void EsperaRecargas();

 private:
  // After a write the cache holds what was written: a read never sees an
  // older state than the last write.
  void GravaNoCache(const Context& ctx, const ::healthcheck::HealthCheck& h);
  void RecarregaAoFundo(const Context& ctx, ::healthcheck::HealthCheck h);

  HealthCheckServer server_;
  std::shared_ptr<dao::Crud> cache_;
  models::TokenInterno tokenInterno_;
  const std::string idDaPlataforma_;
  std::mutex mu_;
  std::vector<std::future<void>> recargas_;
  // Writes of each record through this service: a refill started before the
  // last write of its record is dropped. cacheMu_ orders the cache's writes.
  std::map<std::string, uint64_t> escritas_;
  std::mutex cacheMu_;
};

}  // namespace dv::healthcheck
