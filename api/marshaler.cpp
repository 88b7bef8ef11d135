/*
 * Converts messages to and from the JSON of the HTTP side, each way with a fast codec first and
 * the protobuf library as fallback. Writing clears input-only fields, gives absent message fields
 * an explicit null on the library route, and finishes with the timestamp conversion on both
 * routes. Reading scans the body for escaped NUL characters, cuts out the first JSON value and
 * then tries the fast reader; its refusals are settled by the library, whose error text the caller
 * gets. The per-type table of input-only fields is shared by all threads behind a mutex.
 */
#include "api/marshaler.h"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "api/message_rules.h"
#include "base/errors.h"
#include "base/strings.h"
#include "dao/sqlite/json/doc_codec.h"
#include "google/api/field_behavior.pb.h"
#include "google/protobuf/util/json_util.h"
#include "google/rpc/status.pb.h"
#include "grpc/status_errors.h"

namespace dv::api {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Reflection;

bool NullCharScanner::Feed(std::string_view chunk) {
  for (char c : chunk) {
    if (state_ == 1 && c == 'u') {
      state_ = 2;
    } else if (state_ >= 2 && state_ <= 4 && c == '0') {
      ++state_;
    } else if (state_ == 5 && c == '0') {
      return false;
    } else {
      state_ = (c == '\\' && state_ != 1) ? 1 : 0;
    }
  }
  return true;
}

// Returns a view into `text`, valid only as long as its buffer. It finds where the first value
// ends without validating it: bracket kinds are not compared, and that is left to the parser. Text
// after the value is ignored, so {"a":1} x gives {"a":1}; blank input gives an empty view.
std::string_view FirstJsonValue(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t i = 0;
  while (i < text.size() && blank(text[i])) ++i;
  if (i == text.size()) return text.substr(i);
  const size_t start = i;
  if (text[i] != '{' && text[i] != '[' && text[i] != '"') {
    // A number or a literal: up to the first character that cannot be in one.
    while (i < text.size() && !blank(text[i]) &&
           std::string_view(",:]}[{\"").find(text[i]) == std::string_view::npos)
      ++i;
    return text.substr(start, i - start);
  }
  int depth = 0;
  bool in_string = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string and brackets
        // inside strings are not counted.
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return text.substr(start, i + 1 - start);
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return text.substr(start, i + 1 - start);
      if (depth < 0) break;
    }
  }
  // The value never closed; the rest is returned as it stands for the parser to refuse.
  return text.substr(start);
}

namespace {

// Types of this package have their own JSON forms, a Timestamp being a string for example, so the
// walks do not look for absent fields inside them.
bool IsWellKnown(const Descriptor* d) { return d->file()->package() == "google.protobuf"; }

// Whether some message field in the tree is absent (needs a null).
bool HasAbsent(const Message& m) {
  const Descriptor* d = m.GetDescriptor();
  if (IsWellKnown(d)) return false;
  const Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_map()) {
      const FieldDescriptor* vf = f->message_type()->map_value();
      if (vf->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
      int n = r->FieldSize(m, f);
      for (int k = 0; k < n; ++k) {
        // Reflection shows a map as repeated entry messages with a key and a value field; only the
        // value can hold absent messages.
        const Message& entry = r->GetRepeatedMessage(m, f, k);
        if (HasAbsent(entry.GetReflection()->GetMessage(entry, vf))) return true;
      }
    } else if (f->is_repeated()) {
      int n = r->FieldSize(m, f);
      for (int k = 0; k < n; ++k) {
        if (HasAbsent(r->GetRepeatedMessage(m, f, k))) return true;
      }
    } else if (f->containing_oneof() == nullptr) {
      // A field outside a oneof needs a null when it is unset. An unset oneof member does not,
      // since it only means that another member, or none, was chosen; AddNulls keeps the same
      // rule.
      if (!r->HasField(m, f)) return true;
      if (HasAbsent(r->GetMessage(m, f))) return true;
    } else if (r->HasField(m, f) && HasAbsent(r->GetMessage(m, f))) {
      return true;
    }
  }
  return false;
}

// Writes a key as it appears in the printed JSON object, where keys are always strings: 7 becomes
// "7" and a bool "true" or "false". AddNulls relies on the match to find the entry's value.
std::string MapKeyText(const Message& entry) {
  const FieldDescriptor* kf = entry.GetDescriptor()->map_key();
  const Reflection* r = entry.GetReflection();
  switch (kf->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      return r->GetString(entry, kf);
    case FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(r->GetInt32(entry, kf));
    case FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(r->GetInt64(entry, kf));
    case FieldDescriptor::CPPTYPE_UINT32:
      return std::to_string(r->GetUInt32(entry, kf));
    case FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(r->GetUInt64(entry, kf));
    case FieldDescriptor::CPPTYPE_BOOL:
      return r->GetBool(entry, kf) ? "true" : "false";
    default:
      return "";
  }
}

// Walks the message and its printed JSON side by side. Fields are looked up by json_name, which
// matches the printer only because MessageToJsonWithNulls leaves preserve_proto_field_names off.
void AddNulls(const Message& m, nlohmann::ordered_json& j) {
  if (!j.is_object()) return;
  const Descriptor* d = m.GetDescriptor();
  if (IsWellKnown(d)) return;
  const Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    const std::string& key = f->json_name();
    if (f->is_map()) {
      const FieldDescriptor* vf = f->message_type()->map_value();
      if (vf->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
      auto it = j.find(key);
      if (it == j.end() || !it->is_object()) continue;
      int n = r->FieldSize(m, f);
      for (int k = 0; k < n; ++k) {
        const Message& entry = r->GetRepeatedMessage(m, f, k);
        auto v = it->find(MapKeyText(entry));
        if (v != it->end()) AddNulls(entry.GetReflection()->GetMessage(entry, vf), *v);
      }
    } else if (f->is_repeated()) {
      auto it = j.find(key);
      if (it == j.end() || !it->is_array()) continue;
      int n = r->FieldSize(m, f);
      for (int k = 0; k < n && k < static_cast<int>(it->size()); ++k) {
        AddNulls(r->GetRepeatedMessage(m, f, k), (*it)[k]);
      }
    } else if (!r->HasField(m, f)) {
      // The ordered object appends a new key, so nulls come after the printed fields: {"id":"1"}
      // with an unset `child` becomes {"id":"1","child":null}.
      if (f->containing_oneof() == nullptr) j[key] = nullptr;
    } else {
      auto it = j.find(key);
      if (it != j.end()) AddNulls(r->GetMessage(m, f), *it);
    }
  }
}

}  // namespace

absl::StatusOr<std::string> MessageToJsonWithNulls(const Message& m) {
  google::protobuf::util::JsonPrintOptions opts;
  opts.always_print_primitive_fields = true;
  opts.preserve_proto_field_names = false;
  std::string out;
  auto st = google::protobuf::util::MessageToJsonString(m, &out, opts);
  if (!st.ok()) return absl::InternalError(std::string(st.message()));
  // Most of the cost is in parsing and dumping again, so a message with nothing absent returns the
  // printer's text directly.
  if (!HasAbsent(m)) return out;
  auto j = nlohmann::ordered_json::parse(out, nullptr, false);
  if (j.is_discarded()) return out;
  AddNulls(m, j);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// Per message type, which fields are input-only (by index); null for none.
// Filled once per type and never replaced, so the answers stay valid.
const std::vector<bool>* InputOnlyFields(const Descriptor* d) {
  static std::mutex mu;
  // Allocated once and never destroyed, so the table stays usable during shutdown. Callers keep
  // the returned pointer after the lock is released; that works because each vector is a separate
  // heap object that does not move when the map grows.
  static auto* cache =
      new std::unordered_map<const Descriptor*, std::unique_ptr<std::vector<bool>>>();
  std::lock_guard lock(mu);
  auto it = cache->find(d);
  if (it == cache->end()) {
    std::unique_ptr<std::vector<bool>> flags;
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      for (int b : f->options().GetRepeatedExtension(google::api::field_behavior)) {
        if (b == google::api::INPUT_ONLY) {
          // The vector is created at the first input-only field, so types without one store a null
          // and the caller can skip the check.
          if (!flags) flags = std::make_unique<std::vector<bool>>(d->field_count(), false);
          (*flags)[i] = true;
        }
      }
    }
    it = cache->emplace(d, std::move(flags)).first;
  }
  return it->second.get();
}

}  // namespace

absl::StatusOr<std::string> JsonMarshaler::Marshal(const Message& m) const {
  // One descriptor walk that writes input-only fields as cleared; the
  // library printer only for what the walk does not write (Any, extensions).
  std::string json;
  if (!dao::sqlitejson::EncodeJsonEveryField(m, &json, &InputOnlyFields)) {
    // Must outlive `out`, which may refer to a copy held here.
    MessagePtr holder;
    const Message& out = WithoutInputOnly(m, &holder);
    auto printed = MessageToJsonWithNulls(out);
    if (!printed.ok()) return printed.status();
    // Replaces whatever the unsuccessful walk had already written to `json`.
    json = std::move(*printed);
  }
  return ConvertTimestamps(std::move(json));
}

absl::Status JsonMarshaler::Unmarshal(std::string_view json, Message* m) const {
  return Read(json, m, false);
}

// For a message that is still empty: the body is read straight into it, without the temporary that
// Unmarshal needs to protect existing content.
absl::Status JsonMarshaler::UnmarshalIntoNew(std::string_view json, Message* m) const {
  return Read(json, m, true);
}

absl::Status JsonMarshaler::Read(std::string_view json, Message* m, bool fresh) const {
  NullCharScanner scan;
  // The whole body is scanned, including text after the first value that would otherwise be
  // ignored.
  if (!scan.Feed(json)) return absl::InvalidArgumentError(ToAbsl(kNulMessage));
  std::string_view text = FirstJsonValue(json);
  // A blank body counts as an empty object, so a request without fields may omit it.
  if (text.empty()) text = "{}";
  // The usual bodies are read by the store's reader, several times faster;
  // whatever it does not know to read as the library does goes to the
  // library, which also has the last word on every refusal. Like the
  // library, a failed read leaves the message as it was.
  if (fresh) {
    if (dao::sqlitejson::ReadRequestJson(text, m, strict_)) return absl::OkStatus();
    // Drops the fields the fast reader had set before it gave up, so the library starts from an
    // empty message.
    m->Clear();
  } else {
    MessagePtr read(m->New());
    if (dao::sqlitejson::ReadRequestJson(text, read.get(), strict_)) {
      // The swap replaces the old content entirely; fields missing from the body are not kept from
      // before. Until this point the caller's message is untouched.
      m->GetReflection()->Swap(m, read.get());
      return absl::OkStatus();
    }
  }
  return UnmarshalWithLibrary(text, m);
}

absl::Status JsonMarshaler::UnmarshalWithLibrary(std::string_view text, Message* m) const {
  google::protobuf::util::JsonParseOptions opts;
  // Strict mode makes an unknown field an error here; otherwise it is skipped.
  opts.ignore_unknown_fields = !strict_;
  auto st = google::protobuf::util::JsonStringToMessage(
      google::protobuf::StringPiece(text.data(), text.size()), m, opts);
  if (!st.ok()) return absl::InvalidArgumentError(std::string(st.message()));
  return absl::OkStatus();
}

// Builds a google.rpc.Status with each detail packed into an Any. Primitive fields are always
// printed, so a code of 0 or an empty message still appears. If printing fails the result is "",
// which callers must be ready for.
std::string StatusJson(const absl::Status& st) {
  google::rpc::Status s;
  s.set_code(static_cast<int>(st.code()));
  s.set_message(std::string(st.message()));
  for (const auto& info : grpcutil::ErrorDetails(st)) s.add_details()->PackFrom(info);
  google::protobuf::util::JsonPrintOptions opts;
  opts.always_print_primitive_fields = true;
  std::string out;
  if (!google::protobuf::util::MessageToJsonString(s, &out, opts).ok()) return "";
  return out;
}

}  // namespace dv::api
