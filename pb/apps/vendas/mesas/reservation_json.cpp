#include "pb/apps/vendas/mesas/reservation_json.h"

#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace dv::mesas {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Drops the members the record does not have, at every level, so that the
// strict parse that follows still refuses an enum name the record does not
// list (the lenient parse would take it as 0).
void DropUnknownMembers(const Descriptor* d, nlohmann::json& j) {
  if (!j.is_object() || d->file()->package() == "google.protobuf") return;
  for (auto it = j.begin(); it != j.end();) {
    const FieldDescriptor* f = d->FindFieldByName(it.key());
    for (int i = 0; f == nullptr && i < d->field_count(); ++i) {
      if (d->field(i)->json_name() == it.key()) f = d->field(i);
    }
    if (f == nullptr) {
      it = j.erase(it);
      continue;
    }
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !f->is_map()) {
      if (it->is_array()) {
        for (auto& e : *it) DropUnknownMembers(f->message_type(), e);
      } else {
        DropUnknownMembers(f->message_type(), *it);
      }
    }
    ++it;
  }
}

}  // namespace

absl::StatusOr<std::string> MarshalJSON(const ::mesas::Reservation& reservation) {
  std::string out;
  auto st = google::protobuf::util::MessageToJsonString(reservation, &out);
  if (!st.ok()) return absl::InternalError(std::string(st.message()));
  return out;
}

absl::Status UnmarshalJSON(std::string_view text, ::mesas::Reservation* reservation) {
  reservation->Clear();
  std::string input(text);
  auto parsed = nlohmann::json::parse(input, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    DropUnknownMembers(::mesas::Reservation::descriptor(), parsed);
    input = parsed.dump();
  }
  auto st = google::protobuf::util::JsonStringToMessage(input, reservation);
  if (st.ok()) return absl::OkStatus();
  // A text that cannot be read leaves nothing half read.
  reservation->Clear();
  absl::Status err = absl::InvalidArgumentError(std::string(st.message()));
  log::Error("Erro ao deserializar JSON", {log::Err(err), {"data", std::string(text)}});
  return err;
}

}  // namespace dv::mesas
