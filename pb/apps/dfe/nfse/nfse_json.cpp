/*
 * Writes and reads a note through the sqlite JSON codec, asking for declaration key order when
 * writing and passing the codec's errors on.
 */
#include "pb/apps/dfe/nfse/nfse_json.h"

#include "dao/sqlite/json/doc_codec.h"

namespace dv::nfse {

absl::StatusOr<std::string> MarshalJSON(const ::nfse::Nfse& note) {
  std::string out;
  auto st = dao::sqlitejson::EncodeJson(note, &out, dao::sqlitejson::KeyOrder::kDeclaration);
  if (!st.ok()) return st;
  return out;
}

absl::Status UnmarshalJSON(std::string_view text, ::nfse::Nfse* note) {
  return dao::sqlitejson::DecodeJson(text, note);
}

}  // namespace dv::nfse
