// The terminal's cache of the company's master data: every entity as the
// cloud's raw JSON text, one collection per type in the organisation's table
// of the document store, and the small query interface the counter's lookups
// use (by id, by field values, by filter, by free text).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/context.h"
#include "db/sqlite.h"
#include "filter/filter.pb.h"

namespace dv::sync {

inline constexpr std::string_view kSemOrganizacao =
    "organização do dispositivo não informada para consultar os cadastros";

// Field names that go into SQL: letters, digits, "_" and "." only.
bool CampoSeguro(std::string_view field);

// The SQL condition of a free-text search over fields (empty when the term
// asks for nothing). Values are embedded as quoted literals.
absl::StatusOr<std::string> CondicaoDaBusca(const std::vector<std::string>& fields,
                                            std::string_view term);

class MasterDataSync {
 public:
  MasterDataSync(std::shared_ptr<db::Sqlite> db, std::string org_id);

  // The organisation used when a context names none.
  void DefineOrganizacao(std::string org_id);
  // ctx when it names an organisation ("tenant" or "org"), else ctx with the
  // device's organisation under "org".
  absl::StatusOr<Context> CtxDaOrganizacao(const Context& ctx) const;

  // Drops a cache of the former layout (table "master_data") once, and clears
  // the load marks so that the next load is full.
  absl::Status Initialize(const Context& ctx);

  // Writes one entity, replacing any earlier copy, atomically: readers see
  // the old copy or the new one, never none. deleted keeps it hidden.
  absl::Status UpsertEntity(const Context& ctx, std::string_view type, std::string_view id,
                            std::string_view json, bool deleted);
  // The live entity's JSON text; empty text when there is none.
  absl::StatusOr<std::string> GetEntity(const Context& ctx, std::string_view type,
                                        std::string_view id);
  absl::StatusOr<std::vector<std::string>> ListEntities(const Context& ctx, std::string_view type);
  absl::StatusOr<int64_t> GetEntityCount(const Context& ctx, std::string_view type);
  absl::StatusOr<std::vector<std::string>> Consulta(const Context& ctx, std::string_view type,
                                                    const ::Filter& f);
  absl::StatusOr<std::vector<std::string>> FindEntities(const Context& ctx, std::string_view type,
                                                        std::string_view field,
                                                        const std::vector<std::string>& values);
  // At most limit results (50 when limit <= 0), ordered by id.
  absl::StatusOr<std::vector<std::string>> SearchEntities(const Context& ctx, std::string_view type,
                                                          const std::vector<std::string>& fields,
                                                          int limit, std::string_view term);
  static absl::Status AplicaBuscaPrincipal(::Filter* f, const std::vector<std::string>& fields,
                                           std::string_view term);
  // The database's time, "YYYY-MM-DD HH:MM:SS" UTC.
  absl::StatusOr<std::string> Agora(const Context& ctx);
  absl::Status RemoveTypes(const Context& ctx, const std::vector<std::string>& types);
  // Removes the entities of the types not rewritten since mark.
  absl::StatusOr<int64_t> RemoveNaoRegravados(const Context& ctx,
                                              const std::vector<std::string>& types,
                                              std::string_view mark);

  const std::shared_ptr<db::Sqlite>& db() const { return db_; }

 private:
  absl::StatusOr<int64_t> DeleteTypes(const Context& ctx, const std::vector<std::string>& types,
                                      std::string_view mark);

  std::shared_ptr<db::Sqlite> db_;
  mutable std::mutex mu_;
  std::string org_id_;
};

}  // namespace dv::sync
