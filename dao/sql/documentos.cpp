/*
 * Implements the record operations common to the SQL stores by reducing them to three primitives:
 * Save for writes, List for reads and DeleteRow for removals. Get and DeleteWhere are built on
 * List, and the latter feeds each record's id back through DeleteHard. The aggregate helpers are
 * free functions: a caller checks the field names first, then asks for the select list.
 */
#include "dao/sql/documentos.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/errors.h"
#include "base/quote.h"
#include "dao/sql/traducao.h"
#include "google/protobuf/struct.pb.h"

namespace dv::dao::sql {

// An empty result means no usable id: the field is missing, repeated or of another type, or an
// integer id is zero.
std::string RecordId(const Message& record) {
  if (const auto* s = dynamic_cast<const google::protobuf::Struct*>(&record)) {
    auto it = s->fields().find("id");
    if (it == s->fields().end()) return {};
    if (it->second.has_string_value()) return it->second.string_value();
    if (it->second.has_number_value()) {
      double d = it->second.number_value();
      // Struct numbers are doubles. A whole one is printed through int64 because StrCat keeps only
      // six significant digits of a double: 1234567 would become 1.23457e+06. A value such as 42.5
      // takes the other branch.
      return d == static_cast<double>(static_cast<int64_t>(d))
                 ? absl::StrCat(static_cast<int64_t>(d))
                 : absl::StrCat(d);
    }
    return {};
  }
  const auto* field = record.GetDescriptor()->FindFieldByName("id");
  if (field == nullptr || field->is_repeated()) return {};
  const auto* r = record.GetReflection();
  using FD = google::protobuf::FieldDescriptor;
  switch (field->cpp_type()) {
    case FD::CPPTYPE_STRING:
      return r->GetString(record, field);
    case FD::CPPTYPE_INT64:
      return r->GetInt64(record, field) ? absl::StrCat(r->GetInt64(record, field)) : "";
    case FD::CPPTYPE_INT32:
      return r->GetInt32(record, field) ? absl::StrCat(r->GetInt32(record, field)) : "";
    default:
      return {};
  }
}

// The prototype is held by pointer, so it must outlive the store.
const google::protobuf::Descriptor* StoreDeDocumentos::record_type() const {
  return prototype_->GetDescriptor();
}

// The flag tells Save a creation (true) from an update (false); of its result only the status is
// kept.
absl::Status StoreDeDocumentos::Create(const Context& ctx, const Message& record) {
  return Save(ctx, true, {&record}).status();
}

absl::Status StoreDeDocumentos::Update(const Context& ctx, const Message& record,
                                       const UpdateField&) {
  return Save(ctx, false, {&record}).status();
}

absl::Status StoreDeDocumentos::Delete(const Context& ctx, std::string_view id) {
  return DeleteRow(ctx, id, false);
}

absl::Status StoreDeDocumentos::DeleteHard(const Context& ctx, std::string_view id) {
  return DeleteRow(ctx, id, true);
}

// Returns the number of records listed. The first failed delete ends the loop with its error in
// place of a count, after earlier records have already gone through DeleteHard.
absl::StatusOr<int64_t> StoreDeDocumentos::DeleteWhere(const Context& ctx, const ::Filter& f) {
  auto records = List(ctx, f);
  if (!records.ok()) return records.status();
  for (const auto& r : *records) {
    if (auto st = DeleteHard(ctx, RecordId(*r)); !st.ok()) return st;
  }
  return static_cast<int64_t>(records->size());
}

absl::StatusOr<RecordPtr> StoreDeDocumentos::Get(const Context& ctx, std::string_view id) {
  ::Filter f;
  f.add_ids(std::string(id));
  auto list = List(ctx, f);
  if (!list.ok()) return list.status();
  // No match is not an error: the status is OK and the pointer empty, so callers must test both.
  if (list->empty()) return RecordPtr();
  return std::move(list->front());
}

absl::Status ConfereContagem(std::string_view field, std::string_view label_field) {
  if (!NomeDeAgregacao(field)) {
    return Errorf("campo não suportado para contagem: %s", Quote(field));
  }
  if (!label_field.empty() && !NomeDeAgregacao(label_field)) {
    return Errorf("campo de rótulo não suportado para contagem: %s", Quote(label_field));
  }
  return absl::OkStatus();
}

absl::Status ConfereSoma(std::string_view value_field,
                         const std::vector<std::string>& group_fields) {
  if (!NomeDeAgregacao(value_field)) {
    return Errorf("campo de valor não suportado para soma: %s", Quote(value_field));
  }
  // The upper bound matches the three column names in ColunasDaSoma, which ignores further groups.
  if (group_fields.empty() || group_fields.size() > kMaxGruposDaSoma) {
    return Errorf("SumBy requer de 1 a %d campos de agrupamento",
                  static_cast<int>(kMaxGruposDaSoma));
  }
  for (const auto& g : group_fields) {
    if (!NomeDeAgregacao(g)) {
      return Errorf("campo de agrupamento não suportado para soma: %s", Quote(g));
    }
  }
  return absl::OkStatus();
}

// The columns are the same for 1, 2 or 3 groups, so rows can be read one way. Two groups give the
// positions "1, 2", and g3 is a constant '' left out of the grouping.
std::string ColunasDaSoma(const std::vector<std::string>& grupos, const std::string& v,
                          std::string* group_by) {
  std::vector<std::string> select;
  std::vector<std::string> posicoes;
  const char* names[] = {"g1", "g2", "g3"};
  for (size_t i = 0; i < kMaxGruposDaSoma; ++i) {
    if (i < grupos.size()) {
      select.push_back(absl::StrCat("COALESCE(", grupos[i], ", '') AS ", names[i]));
      posicoes.push_back(absl::StrCat(i + 1));
    } else {
      select.push_back(absl::StrCat("'' AS ", names[i]));
    }
  }
  // For values 10, -4 and 3, entrada is 13, saida 4 (its sign turned) and total 9. COALESCE gives
  // 0 where a group has no non-null value.
  select.push_back(
      absl::StrCat("COALESCE(SUM(CASE WHEN ", v, " > 0 THEN ", v, " ELSE 0 END), 0) AS entrada"));
  select.push_back(
      absl::StrCat("COALESCE(-SUM(CASE WHEN ", v, " < 0 THEN ", v, " ELSE 0 END), 0) AS saida"));
  select.push_back(absl::StrCat("COALESCE(SUM(", v, "), 0) AS total"));
  select.push_back("count(*) AS count");
  *group_by = absl::StrJoin(posicoes, ", ");
  return absl::StrJoin(select, ", ");
}

}  // namespace dv::dao::sql
