#include "models/user_json.h"

#include <google/protobuf/util/json_util.h>

#include <set>

#include "base/errors.h"
#include "base/log.h"

namespace dv::models {

namespace {

// Both spellings of each credential field: the JSON name and the field name.
const std::set<std::string, std::less<>>& SecretKeys() {
  static const auto* keys = new std::set<std::string, std::less<>>{
      "password",         "tempPassword",  "temp_password", "sessionToken",
      "session_token",    "resetToken",    "reset_token",   "accessCodeHash",
      "access_code_hash", "sessionTokens", "session_tokens"};
  return *keys;
}

// End of the string token that starts at text[i] == '"' (one past the
// closing quote, or the end of a cut-short text), and its raw content.
size_t StringEnd(std::string_view text, size_t i, std::string* content) {
  size_t j = i + 1;
  while (j < text.size() && text[j] != '"') {
    if (text[j] == '\\' && j + 1 < text.size()) ++j;
    ++j;
  }
  if (content) *content = std::string(text.substr(i + 1, j - i - 1));
  return j < text.size() ? j + 1 : j;
}

// End of the value that starts at text[i]: a string, an object or list
// (balanced, strings skipped), or a bare word up to the next separator.
size_t ValueEnd(std::string_view text, size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '"') return StringEnd(text, i, nullptr);
  if (text[i] == '{' || text[i] == '[') {
    int depth = 0;
    size_t j = i;
    while (j < text.size()) {
      char c = text[j];
      if (c == '"') {
        j = StringEnd(text, j, nullptr);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return j + 1;
      }
      ++j;
    }
    return j;
  }
  size_t j = i;
  while (j < text.size() && text[j] != ',' && text[j] != '}' && text[j] != ']' && text[j] != '\n')
    ++j;
  return j;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string MaskUserSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    std::string key;
    size_t end = StringEnd(text, i, &key);
    out.append(text.substr(i, end - i));
    i = end;
    size_t j = i;
    while (j < text.size() && IsBlank(text[j])) ++j;
    if (j >= text.size() || text[j] != ':' || !SecretKeys().contains(key)) continue;
    ++j;
    while (j < text.size() && IsBlank(text[j])) ++j;
    out.append(text.substr(i, j - i));
    out += "\"***\"";
    i = ValueEnd(text, j);
  }
  return out;
}

absl::Status UnmarshalUserJSON(std::string_view text, user::User* out) {
  google::protobuf::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = true;
  auto st = google::protobuf::util::JsonStringToMessage(std::string(text), out, opts);
  if (st.ok()) return absl::OkStatus();
  // The parser's message may quote the text after its first line: keep
  // only the description, so no credential leaks through it.
  std::string_view why(st.message().data(), st.message().size());
  absl::Status err = Error(why.substr(0, why.find('\n')));
  log::Error("Erro ao deserializar JSON", {log::Err(err), {"data", MaskUserSecrets(text)}});
  return err;
}

}  // namespace dv::models
