// What the SQL document stores share above their own statements: a record
// written through Save, read through List by its id, deleted by id through
// the store's DeleteRow and by filter as a list then hard deletes; the
// record type of the prototype; the checks and select list of the
// aggregates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dao/crud.h"

namespace dv::dao::sql {

// The id of a record: its field "id" as text (a Struct's member "id").
std::string RecordId(const Message& record);

class StoreDeDocumentos : public Crud, public Locker {
 public:
  explicit StoreDeDocumentos(const Message& prototype) : prototype_(&prototype) {}

  const google::protobuf::Descriptor* record_type() const override;
  absl::Status Create(const Context& ctx, const Message& record) override;
  absl::Status Update(const Context& ctx, const Message& record,
                      const UpdateField& fields) override;
  absl::Status Delete(const Context& ctx, std::string_view id) override;
  absl::Status DeleteHard(const Context& ctx, std::string_view id) override;
  absl::StatusOr<int64_t> DeleteWhere(const Context& ctx, const ::Filter& f) override;
  absl::StatusOr<RecordPtr> Get(const Context& ctx, std::string_view id) override;

 protected:
  // Marks the record deleted (soft) or removes its row (hard);
  // ErrRecordNotFound when the organisation has no row with the id.
  virtual absl::Status DeleteRow(const Context& ctx, std::string_view id, bool hard) = 0;

  const Message* prototype_;
};

// The field names CountBy accepts (the label may be empty).
absl::Status ConfereContagem(std::string_view field, std::string_view label_field);

// At most this many group fields in SumBy.
inline constexpr size_t kMaxGruposDaSoma = 3;

// The field names SumBy accepts: a value and 1 to kMaxGruposDaSoma groups.
absl::Status ConfereSoma(std::string_view value_field,
                         const std::vector<std::string>& group_fields);

// SumBy's select list over the text of each group member (g1 to g3, '' for
// those not asked) and the number v: entrada, saida, total and count; the
// GROUP BY positions go to group_by.
std::string ColunasDaSoma(const std::vector<std::string>& grupos, const std::string& v,
                          std::string* group_by);

}  // namespace dv::dao::sql
