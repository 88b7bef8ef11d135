/*
 * Builds the tagged values templates work on and answers what is asked of them: type name, printed
 * text and truth. A factory sets the kind together with the members that kind reads, and lists,
 * maps and objects sit behind shared pointers to adapters. The JSON and protobuf adapters hold a
 * raw pointer into the source plus a shared pointer to its owner, and turn children into Values
 * only when asked, handing the owner on. Where that owner is empty, the source must outlive the
 * values drawn from it.
 */
#include "tpl/value.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/reflection.h"
#include "tpl/format.h"
#include "types/golayout.h"

namespace dv::tpl {

namespace pb = google::protobuf;

// An absent key gives an invalid Value, which prints as "<no value>"; ProtoMap overrides this with
// a zero of its value type.
Value MapImpl::Missing() const { return Value(); }

Value Value::Nil(std::string type_name) {
  Value v;
  v.kind_ = Kind::kNil;
  // s_ has a meaning per kind: the type name of a nil, the name of an enum value, the text of a
  // string. Read it only after checking kind_.
  v.s_ = std::move(type_name);
  return v;
}
Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.b_ = b;
  return v;
}
Value Value::Int(int64_t i) {
  Value v;
  v.kind_ = Kind::kInt;
  v.i_ = i;
  return v;
}
Value Value::Enum(int64_t i, std::string name) {
  // The kind stays kInt, so truth goes by the number while Printed gives the name: an enum value
  // numbered 0 is false although its text is not empty.
  Value v = Int(i);
  v.is_enum_ = true;
  v.s_ = std::move(name);
  return v;
}
Value Value::Uint(uint64_t u) {
  Value v;
  v.kind_ = Kind::kUint;
  v.u_ = u;
  return v;
}
Value Value::Float32(float f) {
  Value v;
  v.kind_ = Kind::kFloat32;
  v.d_ = f;
  return v;
}
Value Value::Float64(double d) {
  Value v;
  v.kind_ = Kind::kFloat64;
  v.d_ = d;
  return v;
}
Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.s_ = std::move(s);
  return v;
}
// Keeps both readings of a numeric literal, so later code can still choose between them.
// Constant(true, 1, 1.0, true) has kind kFloat64 but remembers that it was written as an integer.
// i_ and d_ are set after the factory call because each factory fills only its own member.
Value Value::Constant(bool is_int, int64_t i, double d, bool settle_float) {
  Value v = is_int && !settle_float ? Int(i) : Float64(d);
  v.settle_float_ = settle_float || !is_int;
  v.d_ = d;
  v.i_ = i;
  v.constant_ = true;
  v.constant_int_ = is_int;
  return v;
}
Value Value::List(std::shared_ptr<const ListImpl> list) {
  Value v;
  v.kind_ = Kind::kList;
  v.ptr_ = std::move(list);
  return v;
}
Value Value::Map(std::shared_ptr<const MapImpl> map) {
  Value v;
  v.kind_ = Kind::kMap;
  v.ptr_ = std::move(map);
  return v;
}
Value Value::Object(std::shared_ptr<const ObjectImpl> object) {
  Value v;
  v.kind_ = Kind::kObject;
  v.ptr_ = std::move(object);
  return v;
}
Value Value::Time(const types::Time& t) {
  Value v;
  v.kind_ = Kind::kTime;
  v.ptr_ = std::make_shared<const types::Time>(t);
  return v;
}
// A null ts is allowed and means an unset timestamp: the kind remains kTimestamp, the value prints
// "<nil>" and is false.
Value Value::Timestamp(std::shared_ptr<const pb::Timestamp> ts) {
  Value v;
  v.kind_ = Kind::kTimestamp;
  v.ptr_ = std::move(ts);
  return v;
}
Value Value::Function(Func f) {
  Value v;
  v.kind_ = Kind::kFunc;
  v.ptr_ = std::make_shared<const Func>(std::move(f));
  return v;
}

namespace {

// At does no bounds check; callers keep i below Size(). The same holds for the JSON list.
class ValueList final : public ListImpl {
 public:
  explicit ValueList(std::vector<Value> items) : items_(std::move(items)) {}
  size_t Size() const override { return items_.size(); }
  Value At(size_t i) const override { return items_[i]; }
  bool AnyElems() const override { return true; }
  std::string TypeName() const override { return "[]interface {}"; }

 private:
  std::vector<Value> items_;
};

// ---- JSON ------------------------------------------------------------------

Value FromJsonNode(const std::shared_ptr<const nlohmann::json>& root, const nlohmann::json* node);

// node_ points into the document that root_ keeps alive. Elements get a copy of root_, so a nested
// list stays usable after this one is gone. The document must not change meanwhile, since that
// could move its nodes.
class JsonList final : public ListImpl {
 public:
  JsonList(std::shared_ptr<const nlohmann::json> root, const nlohmann::json* node)
      : root_(std::move(root)), node_(node) {}
  size_t Size() const override { return node_->size(); }
  Value At(size_t i) const override { return FromJsonNode(root_, &(*node_)[i]); }
  bool AnyElems() const override { return true; }
  std::string TypeName() const override { return "[]interface {}"; }

 private:
  std::shared_ptr<const nlohmann::json> root_;
  const nlohmann::json* node_;
};

class JsonMap final : public MapImpl {
 public:
  JsonMap(std::shared_ptr<const nlohmann::json> root, const nlohmann::json* node)
      : root_(std::move(root)), node_(node) {}
  size_t Size() const override { return node_->size(); }
  std::optional<Value> Get(const Value& key) const override {
    if (key.kind() != Value::Kind::kString) return std::nullopt;
    // A key that is present with null gives an engaged optional holding an invalid Value; only an
    // absent key gives nullopt.
    auto it = node_->find(key.s());
    if (it == node_->end()) return std::nullopt;
    return FromJsonNode(root_, &*it);
  }
  std::vector<std::pair<Value, Value>> Entries() const override {
    std::vector<std::pair<Value, Value>> out;
    for (auto it = node_->begin(); it != node_->end(); ++it) {
      out.emplace_back(Value::String(it.key()), FromJsonNode(root_, &it.value()));
    }
    return out;  // nlohmann objects iterate in key order
  }
  std::string TypeName() const override { return "map[string]interface {}"; }

 private:
  std::shared_ptr<const nlohmann::json> root_;
  const nlohmann::json* node_;
};

Value FromJsonNode(const std::shared_ptr<const nlohmann::json>& root, const nlohmann::json* node) {
  switch (node->type()) {
    case nlohmann::json::value_t::null:
      return Value();
    case nlohmann::json::value_t::boolean:
      return Value::Bool(node->get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Integers become doubles too, so whole numbers above 2^53 may lose their last digits:
      // 9007199254740993 turns into 9007199254740992.
      return Value::Float64(node->get<double>());
    case nlohmann::json::value_t::string:
      return Value::String(node->get<std::string>());
    case nlohmann::json::value_t::array:
      return Value::List(std::make_shared<JsonList>(root, node));
    case nlohmann::json::value_t::object:
      return Value::Map(std::make_shared<JsonMap>(root, node));
    default:
      return Value();
  }
}

// ---- protobuf --------------------------------------------------------------

std::string GoCamelCase(std::string_view s) {
  // Turns a proto field name into its Go name: "id_lote" gives "IdLote". The two empty branches
  // below drop a "." or "_" that stands before a lower-case letter, as that letter is then raised
  // to mark the word.
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  std::string b;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' && i + 1 < s.size() && lower(s[i + 1])) {
    } else if (c == '.') {
      b.push_back('_');
    } else if (c == '_' && (i == 0 || s[i - 1] == '.')) {
      // A Go name must start with an upper-case letter to be exported, so a leading underscore
      // becomes X: "_id" gives "XId".
      b.push_back('X');
    } else if (c == '_' && i + 1 < s.size() && lower(s[i + 1])) {
    } else if (c >= '0' && c <= '9') {
      b.push_back(c);
    } else {
      // Starts a word and copies the lower-case letters after it. An underscore before a digit
      // also lands here and is kept: "item_2" gives "Item_2".
      if (lower(c)) c = static_cast<char>(c - 'a' + 'A');
      b.push_back(c);
      for (; i + 1 < s.size() && lower(s[i + 1]); ++i) b.push_back(s[i + 1]);
    }
  }
  return b;
}

// Go names of a message's fields, computed once per message type.
const std::unordered_map<std::string, const pb::FieldDescriptor*>& GoNames(
    const pb::Descriptor* d) {
  // The lock covers both the lookup and the filling. The returned reference stays valid after it
  // is released, because each table sits behind its own pointer, is not changed once filled and is
  // never freed.
  static std::mutex mu;
  static auto* cache = new std::unordered_map<
      const pb::Descriptor*,
      std::unique_ptr<std::unordered_map<std::string, const pb::FieldDescriptor*>>>();
  std::lock_guard lock(mu);
  auto& slot = (*cache)[d];
  if (!slot) {
    slot = std::make_unique<std::unordered_map<std::string, const pb::FieldDescriptor*>>();
    for (int i = 0; i < d->field_count(); ++i) {
      std::string go = GoCamelCase(d->field(i)->name());
      // emplace keeps the first entry, so field order settles a clash: with "a" before "get_a",
      // GetA stays with "a", and the second field is reached as GetGetA.
      slot->emplace(go, d->field(i));
      slot->emplace("Get" + go, d->field(i));
    }
  }
  return *slot;
}

Value MessageValue(std::shared_ptr<const void> owner, const pb::Message* m);

// Reads one value by reflection. An index of 0 or more picks an element of a repeated field, while
// -1 reads a singular field; the wrong form for the field is a fatal error in protobuf.
Value ScalarField(const std::shared_ptr<const void>& owner, const pb::Message& m,
                  const pb::FieldDescriptor* f, int index) {
  const pb::Reflection* r = m.GetReflection();
  bool rep = index >= 0;
  using T = pb::FieldDescriptor;
  switch (f->cpp_type()) {
    case T::CPPTYPE_INT32:
      return Value::Int(rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
    case T::CPPTYPE_INT64:
      return Value::Int(rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f));
    case T::CPPTYPE_UINT32:
      return Value::Uint(rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
    case T::CPPTYPE_UINT64:
      return Value::Uint(rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f));
    case T::CPPTYPE_FLOAT:
      return Value::Float32(rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f));
    case T::CPPTYPE_DOUBLE:
      return Value::Float64(rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f));
    case T::CPPTYPE_BOOL:
      return Value::Bool(rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f));
    case T::CPPTYPE_STRING:
      return Value::String(rep ? r->GetRepeatedString(m, f, index) : r->GetString(m, f));
    case T::CPPTYPE_ENUM: {
      const pb::EnumValueDescriptor* e = rep ? r->GetRepeatedEnum(m, f, index) : r->GetEnum(m, f);
      return Value::Enum(e->number(), e->name());
    }
    case T::CPPTYPE_MESSAGE: {
      // sub is a reference into m, not a copy, so the owner has to travel with it.
      const pb::Message& sub = rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f);
      return MessageValue(owner, &sub);
    }
  }
  return Value();
}

class ProtoList final : public ListImpl {
 public:
  ProtoList(std::shared_ptr<const void> owner, const pb::Message* m, const pb::FieldDescriptor* f)
      : owner_(std::move(owner)), m_(m), f_(f) {}
  size_t Size() const override {
    return static_cast<size_t>(m_->GetReflection()->FieldSize(*m_, f_));
  }
  Value At(size_t i) const override { return ScalarField(owner_, *m_, f_, static_cast<int>(i)); }
  std::string TypeName() const override { return "[]" + std::string(f_->type_name()); }

 private:
  std::shared_ptr<const void> owner_;
  const pb::Message* m_;
  const pb::FieldDescriptor* f_;
};

class ProtoMap final : public MapImpl {
 public:
  ProtoMap(std::shared_ptr<const void> owner, const pb::Message* m, const pb::FieldDescriptor* f)
      : owner_(std::move(owner)), m_(m), f_(f) {}
  size_t Size() const override {
    return static_cast<size_t>(m_->GetReflection()->FieldSize(*m_, f_));
  }
  std::optional<Value> Get(const Value& key) const override {
    // Each lookup builds and sorts the whole entry list, so its cost grows with the map. Kinds
    // must match as well as text: an int key 5 does not find a uint key 5, nor a string "5".
    for (auto& [k, v] : Entries()) {
      if (k.kind() == key.kind() && k.Printed() == key.Printed()) return v;
    }
    return std::nullopt;
  }
  Value Missing() const override {
    const pb::FieldDescriptor* vf = f_->message_type()->map_value();
    switch (vf->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_STRING:
        return Value::String("");
      case pb::FieldDescriptor::CPPTYPE_BOOL:
        return Value::Bool(false);
      case pb::FieldDescriptor::CPPTYPE_FLOAT:
        return Value::Float32(0);
      case pb::FieldDescriptor::CPPTYPE_DOUBLE:
        return Value::Float64(0);
      case pb::FieldDescriptor::CPPTYPE_UINT32:
      case pb::FieldDescriptor::CPPTYPE_UINT64:
        return Value::Uint(0);
      case pb::FieldDescriptor::CPPTYPE_MESSAGE:
        return Value::Nil("*" + vf->message_type()->name());
      default:
        return Value::Int(0);
    }
  }
  std::vector<std::pair<Value, Value>> Entries() const override {
    std::vector<std::pair<Value, Value>> out;
    const pb::Reflection* r = m_->GetReflection();
    int n = r->FieldSize(*m_, f_);
    // Reflection shows a map field as a repeated field of entry messages, each with a singular key
    // and value; hence the index -1 below.
    const pb::Descriptor* entry = f_->message_type();
    for (int i = 0; i < n; ++i) {
      const pb::Message& e = r->GetRepeatedMessage(*m_, f_, i);
      out.emplace_back(ScalarField(owner_, e, entry->map_key(), -1),
                       ScalarField(owner_, e, entry->map_value(), -1));
    }
    // Protobuf leaves map order open, so sorting makes the output repeatable. Keys compare by
    // their own type: 9 comes before 10, and false before true.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      if (a.first.kind() == Value::Kind::kString) return a.first.s() < b.first.s();
      if (a.first.kind() == Value::Kind::kUint) return a.first.u() < b.first.u();
      if (a.first.kind() == Value::Kind::kBool) return !a.first.b() && b.first.b();
      return a.first.i() < b.first.i();
    });
    return out;
  }
  std::string TypeName() const override { return "map"; }

 private:
  std::shared_ptr<const void> owner_;
  const pb::Message* m_;
  const pb::FieldDescriptor* f_;
};

class ProtoObject final : public ObjectImpl {
 public:
  ProtoObject(std::shared_ptr<const void> owner, const pb::Message* m)
      : owner_(std::move(owner)), m_(m) {}
  std::optional<absl::StatusOr<Value>> Field(std::string_view name) const override {
    const auto& names = GoNames(m_->GetDescriptor());
    auto it = names.find(std::string(name));
    if (it == names.end()) return std::nullopt;
    const pb::FieldDescriptor* f = it->second;
    // Maps must be tested first, because a map field also counts as repeated.
    if (f->is_map()) return Value::Map(std::make_shared<ProtoMap>(owner_, m_, f));
    if (f->is_repeated()) return Value::List(std::make_shared<ProtoList>(owner_, m_, f));
    // An unset message field would read as an empty default instance, which is true as an object.
    // A typed nil keeps "not set" visible and false.
    if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE &&
        !m_->GetReflection()->HasField(*m_, f)) {
      if (f->message_type()->full_name() == "google.protobuf.Timestamp")
        return Value::Timestamp(nullptr);
      return Value::Nil("*" + f->message_type()->name());
    }
    // A scalar that tracks presence and was not set becomes nil instead of its default. Without
    // presence, the default is read as a normal value.
    if (f->has_presence() && f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE &&
        !m_->GetReflection()->HasField(*m_, f)) {
      return Value::Nil("*" + std::string(f->cpp_type_name()));
    }
    return ScalarField(owner_, *m_, f, -1);
  }
  std::string TypeName() const override { return "*" + m_->GetDescriptor()->name(); }
  std::string Printed() const override { return m_->ShortDebugString(); }

 private:
  std::shared_ptr<const void> owner_;
  const pb::Message* m_;
};

Value MessageValue(std::shared_ptr<const void> owner, const pb::Message* m) {
  if (m->GetDescriptor()->full_name() == "google.protobuf.Timestamp") {
    // Timestamps are copied, so these values do not depend on the owner; other messages are only
    // pointed at.
    auto ts = std::make_shared<pb::Timestamp>();
    ts->CopyFrom(*m);
    return Value::Timestamp(std::move(ts));
  }
  return Value::Object(std::make_shared<ProtoObject>(std::move(owner), m));
}

}  // namespace

Value Value::AnyList(std::vector<Value> items) {
  return List(std::make_shared<ValueList>(std::move(items)));
}

Value Value::Json(std::shared_ptr<const nlohmann::json> doc) {
  const nlohmann::json* node = doc.get();
  return FromJsonNode(doc, node);
}
Value Value::Json(const nlohmann::json& doc) {
  // The shared pointer is built on an empty owner and frees nothing: doc must outlive this Value
  // and all lists and maps taken from it.
  return Json(std::shared_ptr<const nlohmann::json>(std::shared_ptr<const void>(), &doc));
}
Value Value::Json(nlohmann::json&& doc) {
  return Json(std::make_shared<const nlohmann::json>(std::move(doc)));
}
// No owner here either, so m must stay alive and unchanged while the value is in use.
Value Value::Message(const pb::Message& m) { return MessageValue(nullptr, &m); }
Value Value::Message(std::shared_ptr<const pb::Message> m) {
  // Fetched before the call, since m could be moved from before its pointer is read within the
  // argument list.
  const pb::Message* raw = m.get();
  return MessageValue(std::move(m), raw);
}

std::string Value::TypeName() const {
  switch (kind_) {
    case Kind::kInvalid:
      return "<nil>";
    case Kind::kNil:
      return s_;
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kUint:
      return "uint";
    case Kind::kFloat32:
      return "float32";
    case Kind::kFloat64:
      return "float64";
    case Kind::kString:
      return "string";
    case Kind::kList:
      return list()->TypeName();
    case Kind::kMap:
      return map()->TypeName();
    case Kind::kObject:
      return object()->TypeName();
    case Kind::kTime:
      return "time.Time";
    case Kind::kTimestamp:
      return "*timestamppb.Timestamp";
    case Kind::kFunc:
      return "func";
  }
  return "?";
}

namespace {
// An invalid value inside a list or map prints differently from one on its own: a JSON object with
// a as "x" and b as null prints "map[a:x b:<nil>]", while b alone prints "<no value>".
std::string Nested(const Value& v) { return v.IsValid() ? v.Printed() : "<nil>"; }
}  // namespace

std::string Value::Printed() const {
  switch (kind_) {
    case Kind::kInvalid:
      return "<no value>";
    case Kind::kNil:
      return "<nil>";
    case Kind::kBool:
      return b_ ? "true" : "false";
    case Kind::kInt:
      return is_enum_ ? s_ : std::to_string(i_);
    case Kind::kUint:
      return std::to_string(u_);
    case Kind::kFloat32:
      // d_ holds the float widened to double, so the 32 is needed: formatted as a 64-bit number,
      // 0.1f would show its widening error, 0.10000000149011612.
      return FormatFloat(d_, 'g', -1, 32);
    case Kind::kFloat64:
      return FormatFloat(d_, 'g', -1, 64);
    case Kind::kString:
      return s_;
    case Kind::kList: {
      std::string out = "[";
      for (size_t i = 0; i < list()->Size(); ++i) {
        if (i) out.push_back(' ');
        out += Nested(list()->At(i));
      }
      return out + "]";
    }
    case Kind::kMap: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, v] : map()->Entries()) {
        if (!first) out.push_back(' ');
        first = false;
        out += Nested(k) + ":" + Nested(v);
      }
      return out + "]";
    }
    case Kind::kObject:
      return object()->Printed();
    case Kind::kTime:
      return types::DefaultText(time());
    case Kind::kTimestamp:
      return timestamp() ? timestamp()->ShortDebugString() : "<nil>";
    case Kind::kFunc:
      return "func";
  }
  return "";
}

// Empty strings, lists and maps, numeric zeros and nils are false. Objects, times and functions
// are true whatever they hold, even a message with no field set. ok may be null.
bool Value::Truth(bool* ok) const {
  if (ok) *ok = true;
  switch (kind_) {
    case Kind::kInvalid:
      return false;
    case Kind::kNil:
      return false;
    case Kind::kBool:
      return b_;
    case Kind::kInt:
      return i_ != 0;
    case Kind::kUint:
      return u_ != 0;
    case Kind::kFloat32:
    case Kind::kFloat64:
      return d_ != 0;
    case Kind::kString:
      return !s_.empty();
    case Kind::kList:
      return list()->Size() > 0;
    case Kind::kMap:
      return map()->Size() > 0;
    case Kind::kObject:
      return true;
    case Kind::kTime:
      return true;
    case Kind::kTimestamp:
      return timestamp() != nullptr;
    case Kind::kFunc:
      return true;
  }
  return false;
}

// Turns a literal into an ordinary number by building a new Value, which drops the constant marks;
// other values come back as they are. A literal 1 marked to settle as float becomes Float64(1),
// otherwise Int(1).
Value Value::Settled() const {
  if (!constant_) return *this;
  return settle_float_ ? Float64(d_) : Int(i_);
}

}  // namespace dv::tpl
