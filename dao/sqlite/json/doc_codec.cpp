#include "dao/sqlite/json/doc_codec.h"
#include "dao/sqlite/json/mascara_cartao.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "base/errors.h"
#include "base/log.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/util/json_util.h"

namespace dv::dao::sqlitejson {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Marks a message the fast path does not write (Any needs the type registry).
struct Unsupported {};

void AppendString(std::string_view s, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7f) continue;
    out->append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      default:
        out->append("\\u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
    }
  }
  out->append(s.data() + run, s.size() - run);
  out->push_back('"');
}

template <typename F>
void AppendFloat(F v, std::string* out) {
  if (std::isnan(v)) {
    out->append("\"NaN\"");
  } else if (std::isinf(v)) {
    out->append(v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
  } else {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out->append(buf, r.ptr);
  }
}

void AppendTimestamp(const Message& m, std::string* out) {
  const Reflection* r = m.GetReflection();
  const Descriptor* d = m.GetDescriptor();
  int64_t secs = r->GetInt64(m, d->FindFieldByNumber(1));
  int32_t nanos = r->GetInt32(m, d->FindFieldByNumber(2));
  absl::Time t = absl::FromUnixSeconds(secs) + absl::Nanoseconds(nanos);
  const char* layout = nanos == 0             ? "%E4Y-%m-%dT%H:%M:%SZ"
                       : nanos % 1000000 == 0 ? "%E4Y-%m-%dT%H:%M:%E3SZ"
                       : nanos % 1000 == 0    ? "%E4Y-%m-%dT%H:%M:%E6SZ"
                                              : "%E4Y-%m-%dT%H:%M:%E9SZ";
  out->push_back('"');
  out->append(absl::FormatTime(layout, t, absl::UTCTimeZone()));
  out->push_back('"');
}

void AppendMessage(const Message& m, std::string* out, KeyOrder order);

// Well-known types reach no record below them, so their scalars take the
// default order.
void AppendValue(const Message& m, const FieldDescriptor* f, int index, std::string* out,
                 KeyOrder order = KeyOrder::kFieldNumber) {
  const Reflection* r = m.GetReflection();
  bool rep = index >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      absl::StrAppend(out, rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      absl::StrAppend(out, rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      absl::StrAppend(out, "\"", rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f), "\"");
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      absl::StrAppend(out, "\"", rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f),
                      "\"");
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      AppendFloat(rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f), out);
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      AppendFloat(rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f), out);
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      out->append((rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? "true" : "false");
      break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      int n = rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f);
      if (f->enum_type()->full_name() == "google.protobuf.NullValue") {
        out->append("null");
        break;
      }
      const auto* v = f->enum_type()->FindValueByNumber(n);
      if (v) {
        AppendString(v->name(), out);
      } else {
        absl::StrAppend(out, n);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string scratch;
      const std::string& s = rep ? r->GetRepeatedStringReference(m, f, index, &scratch)
                                 : r->GetStringReference(m, f, &scratch);
      if (f->type() == FieldDescriptor::TYPE_BYTES) {
        AppendString(absl::Base64Escape(s), out);
      } else {
        AppendString(s, out);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      AppendMessage(rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f), out, order);
      break;
  }
}

void AppendMapKey(const Message& entry, const FieldDescriptor* key, std::string* out) {
  if (key->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
    AppendValue(entry, key, -1, out);
    return;
  }
  std::string k;
  const Reflection* r = entry.GetReflection();
  switch (key->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      k = absl::StrCat(r->GetInt32(entry, key));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      k = absl::StrCat(r->GetUInt32(entry, key));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      k = absl::StrCat(r->GetInt64(entry, key));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      k = absl::StrCat(r->GetUInt64(entry, key));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      k = r->GetBool(entry, key) ? "true" : "false";
      break;
    default:
      break;
  }
  AppendString(k, out);
}

void AppendFields(const Message& m, std::string* out, KeyOrder order) {
  const Reflection* r = m.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(m, &fields);  // field-number order
  if (order == KeyOrder::kDeclaration) {
    std::sort(fields.begin(), fields.end(),
              [](const FieldDescriptor* a, const FieldDescriptor* b) { return a->index() < b->index(); });
  }
  out->push_back('{');
  bool first = true;
  for (const FieldDescriptor* f : fields) {
    if (f->is_extension()) throw Unsupported{};
    if (!first) out->push_back(',');
    first = false;
    AppendString(f->json_name(), out);
    out->push_back(':');
    if (f->is_map()) {
      const FieldDescriptor* key = f->message_type()->map_key();
      const FieldDescriptor* value = f->message_type()->map_value();
      out->push_back('{');
      for (int i = 0, n = r->FieldSize(m, f); i < n; ++i) {
        const Message& entry = r->GetRepeatedMessage(m, f, i);
        if (i) out->push_back(',');
        AppendMapKey(entry, key, out);
        out->push_back(':');
        AppendValue(entry, value, -1, out, order);
      }
      out->push_back('}');
    } else if (f->is_repeated()) {
      out->push_back('[');
      for (int i = 0, n = r->FieldSize(m, f); i < n; ++i) {
        if (i) out->push_back(',');
        AppendValue(m, f, i, out, order);
      }
      out->push_back(']');
    } else {
      AppendValue(m, f, -1, out, order);
    }
  }
  out->push_back('}');
}

void AppendStructValue(const Message& v, std::string* out);

void AppendWellKnown(const Message& m, std::string_view name, std::string* out) {
  const Reflection* r = m.GetReflection();
  const Descriptor* d = m.GetDescriptor();
  if (name == "google.protobuf.Timestamp") {
    AppendTimestamp(m, out);
  } else if (name == "google.protobuf.Duration") {
    int64_t secs = r->GetInt64(m, d->FindFieldByNumber(1));
    int32_t nanos = r->GetInt32(m, d->FindFieldByNumber(2));
    std::string frac;
    if (nanos != 0) {
      frac = absl::StrFormat(".%09d", nanos < 0 ? -nanos : nanos);
      while (frac.size() > 4 && frac.substr(frac.size() - 3) == "000") frac.resize(frac.size() - 3);
    }
    bool neg = secs < 0 || nanos < 0;
    absl::StrAppend(out, "\"", neg && secs == 0 ? "-" : "", secs, frac, "s\"");
  } else if (name == "google.protobuf.Struct") {
    const FieldDescriptor* fields = d->FindFieldByNumber(1);
    out->push_back('{');
    for (int i = 0, n = r->FieldSize(m, fields); i < n; ++i) {
      const Message& entry = r->GetRepeatedMessage(m, fields, i);
      if (i) out->push_back(',');
      AppendMapKey(entry, entry.GetDescriptor()->map_key(), out);
      out->push_back(':');
      AppendStructValue(
          entry.GetReflection()->GetMessage(entry, entry.GetDescriptor()->map_value()), out);
    }
    out->push_back('}');
  } else if (name == "google.protobuf.ListValue") {
    const FieldDescriptor* values = d->FindFieldByNumber(1);
    out->push_back('[');
    for (int i = 0, n = r->FieldSize(m, values); i < n; ++i) {
      if (i) out->push_back(',');
      AppendStructValue(r->GetRepeatedMessage(m, values, i), out);
    }
    out->push_back(']');
  } else if (name == "google.protobuf.Value") {
    AppendStructValue(m, out);
  } else if (name == "google.protobuf.FieldMask") {
    const FieldDescriptor* paths = d->FindFieldByNumber(1);
    std::string joined;
    for (int i = 0, n = r->FieldSize(m, paths); i < n; ++i) {
      if (i) joined.push_back(',');
      bool upper = false;
      for (char c : r->GetRepeatedString(m, paths, i)) {
        if (c == '_') {
          upper = true;
        } else {
          joined.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                 : c);
          upper = false;
        }
      }
    }
    AppendString(joined, out);
  } else if (name == "google.protobuf.Any") {
    throw Unsupported{};
  } else {  // wrappers: the value itself
    AppendValue(m, d->FindFieldByNumber(1), -1, out);
  }
}

void AppendStructValue(const Message& v, std::string* out) {
  const Reflection* r = v.GetReflection();
  const google::protobuf::OneofDescriptor* kind = v.GetDescriptor()->FindOneofByName("kind");
  const FieldDescriptor* f = r->GetOneofFieldDescriptor(v, kind);
  if (f == nullptr || f->number() == 1) {
    out->append("null");
  } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    AppendWellKnown(r->GetMessage(v, f), f->message_type()->full_name(), out);
  } else {
    AppendValue(v, f, -1, out);
  }
}

bool IsWellKnown(std::string_view name) {
  return name == "google.protobuf.Timestamp" || name == "google.protobuf.Duration" ||
         name == "google.protobuf.Struct" || name == "google.protobuf.ListValue" ||
         name == "google.protobuf.Value" || name == "google.protobuf.FieldMask" ||
         name == "google.protobuf.Any" || name == "google.protobuf.DoubleValue" ||
         name == "google.protobuf.FloatValue" || name == "google.protobuf.Int64Value" ||
         name == "google.protobuf.UInt64Value" || name == "google.protobuf.Int32Value" ||
         name == "google.protobuf.UInt32Value" || name == "google.protobuf.BoolValue" ||
         name == "google.protobuf.StringValue" || name == "google.protobuf.BytesValue";
}

void AppendMessage(const Message& m, std::string* out, KeyOrder order) {
  const std::string& name = m.GetDescriptor()->full_name();
  if (name.size() > 16 && name.compare(0, 16, "google.protobuf.") == 0 && IsWellKnown(name)) {
    AppendWellKnown(m, name, out);
    return;
  }
  AppendFields(m, out, order);
}

}  // namespace

absl::Status EncodeJson(const Message& msg, std::string* out, KeyOrder order) {
  size_t start = out->size();
  try {
    AppendMessage(msg, out, order);
    return absl::OkStatus();
  } catch (const Unsupported&) {
    out->resize(start);
  }
  std::string json;
  auto st = google::protobuf::util::MessageToJsonString(msg, &json);
  if (!st.ok()) return Error(std::string(st.message().data(), st.message().size()));
  out->append(json);
  return absl::OkStatus();
}

absl::Status DecodeJson(std::string_view json, Message* out) {
  google::protobuf::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = true;
  out->Clear();
  auto st = google::protobuf::util::JsonStringToMessage(
      google::protobuf::StringPiece(json.data(), json.size()), out, opts);
  if (!st.ok()) {
    std::string msg(st.message().data(), st.message().size());
    log::Error("Erro ao deserializar JSON", {log::Err(msg), {"data", MascaraCartao(json)}});
    return Error(msg);
  }
  return absl::OkStatus();
}

}  // namespace dv::dao::sqlitejson
