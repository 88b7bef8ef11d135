// The data a template reads: one dynamic value over JSON documents, protobuf
// messages (fields by their generated Go-style names: `valor_total` reads as
// ValorTotal), C++ records described once per type, date-times and protobuf
// timestamps. It keeps the distinctions template functions switch on:
// integer, double and single float; JSON arrays (lists of any value) apart
// from typed lists; an absent group (a nil record: false in `if`, an error
// when a field is read through it) apart from a missing map key.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "google/protobuf/message.h"
#include "google/protobuf/timestamp.pb.h"
#include "nlohmann/json.hpp"
#include "types/time.h"

namespace dv::tpl {

class Value;
using Args = std::vector<Value>;
// A template function: arguments in, a value or an error (which ends the render).
using Func = std::function<absl::StatusOr<Value>(const Args&)>;

class ListImpl;
class MapImpl;
class ObjectImpl;

class Value {
 public:
  enum class Kind {
    kInvalid,  // nothing: a missing key, JSON null
    kNil,      // an absent record or timestamp of a known type
    kBool,
    kInt,
    kUint,
    kFloat32,
    kFloat64,
    kString,
    kList,
    kMap,
    kObject,
    kTime,
    kTimestamp,
    kFunc,
  };

  Value() = default;
  static Value Invalid() { return Value(); }
  static Value Nil(std::string type_name);
  static Value Bool(bool b);
  static Value Int(int64_t i);
  // An enum: an integer that prints as its name.
  static Value Enum(int64_t i, std::string name);
  static Value Uint(uint64_t u);
  static Value Float32(float f);
  static Value Float64(double d);
  static Value String(std::string s);
  // A number written in the template: usable where an int or a float is expected.
  // settle_float: written with a point or an exponent ("1.0"), so a
  // function taking any value receives a double.
  static Value Constant(bool is_int, int64_t i, double d, bool settle_float);
  static Value List(std::shared_ptr<const ListImpl> list);
  static Value Map(std::shared_ptr<const MapImpl> map);
  static Value Object(std::shared_ptr<const ObjectImpl> object);
  static Value Time(const types::Time& t);
  // nullptr is an absent timestamp.
  static Value Timestamp(std::shared_ptr<const google::protobuf::Timestamp> ts);
  static Value Function(Func f);
  // A list of any values.
  static Value AnyList(std::vector<Value> items);

  // JSON: objects are maps of text to any value, arrays lists of any values,
  // numbers doubles, null nothing. The document is shared, not copied.
  static Value Json(std::shared_ptr<const nlohmann::json> doc);
  static Value Json(const nlohmann::json& doc);  // referenced: must outlive the render
  static Value Json(nlohmann::json&& doc);       // kept by the value
  // A message read by its descriptor; the caller keeps it alive.
  static Value Message(const google::protobuf::Message& m);
  static Value Message(std::shared_ptr<const google::protobuf::Message> m);

  Kind kind() const { return kind_; }
  bool IsValid() const { return kind_ != Kind::kInvalid; }
  bool IsNumber() const {
    return kind_ == Kind::kInt || kind_ == Kind::kUint || kind_ == Kind::kFloat32 ||
           kind_ == Kind::kFloat64;
  }
  bool IsConstant() const { return constant_; }
  bool ConstantIsInt() const { return constant_int_; }
  bool b() const { return b_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double d() const { return d_; }
  const std::string& s() const { return s_; }
  const std::string& enum_name() const { return s_; }
  bool is_enum() const { return is_enum_; }
  const ListImpl* list() const { return static_cast<const ListImpl*>(ptr_.get()); }
  const MapImpl* map() const { return static_cast<const MapImpl*>(ptr_.get()); }
  const ObjectImpl* object() const { return static_cast<const ObjectImpl*>(ptr_.get()); }
  const types::Time& time() const { return *static_cast<const types::Time*>(ptr_.get()); }
  // nullptr when absent.
  const google::protobuf::Timestamp* timestamp() const {
    return static_cast<const google::protobuf::Timestamp*>(ptr_.get());
  }
  const Func& func() const { return *static_cast<const Func*>(ptr_.get()); }

  // The type's name in messages ("int", "float64", "string", "[]interface {}").
  std::string TypeName() const;
  // The default printed form ("<no value>" for nothing, "<nil>" for nil).
  std::string Printed() const;
  // Truth as `if` sees it; false in ok for values with no truth.
  bool Truth(bool* ok = nullptr) const;
  // The literal as the value a function taking any value receives.
  Value Settled() const;

 private:
  Kind kind_ = Kind::kInvalid;
  bool b_ = false;
  bool constant_ = false;
  bool constant_int_ = false;
  bool settle_float_ = false;
  bool is_enum_ = false;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;  // text, enum name, or nil's type name
  std::shared_ptr<const void> ptr_;
};

class ListImpl {
 public:
  virtual ~ListImpl() = default;
  virtual size_t Size() const = 0;
  virtual Value At(size_t i) const = 0;
  // A list of any values (a JSON array), as opposed to a typed list.
  virtual bool AnyElems() const { return false; }
  virtual std::string TypeName() const = 0;
};

class MapImpl {
 public:
  virtual ~MapImpl() = default;
  virtual size_t Size() const = 0;
  virtual std::optional<Value> Get(const Value& key) const = 0;
  // What a missing key reads as: nothing for maps of any values, else the
  // zero value of the element type.
  virtual Value Missing() const;
  // Entries in key order.
  virtual std::vector<std::pair<Value, Value>> Entries() const = 0;
  // A map from any value to any value.
  virtual bool AnyKeys() const { return false; }
  virtual std::string TypeName() const = 0;
};

class ObjectImpl {
 public:
  virtual ~ObjectImpl() = default;
  // A field, or a method without arguments; nullopt when the type has none.
  virtual std::optional<absl::StatusOr<Value>> Field(std::string_view name) const = 0;
  // A method with arguments; nullopt when there is no such method.
  virtual std::optional<absl::StatusOr<Value>> Call(std::string_view, const Args&) const {
    return std::nullopt;
  }
  virtual bool HasMethod(std::string_view) const { return false; }
  virtual std::string TypeName() const = 0;
  // The default printed form.
  virtual std::string Printed() const = 0;
};

// ---- C++ records -----------------------------------------------------------
// A record type is described once with its fields and methods, by their
// template names:
//
//   void DescribeRecord(tpl::Record<Nota>& r, const Nota*) {
//     r.Field("Ide", &Nota::ide).Method("SomenteIbsCbs", &Nota::SomenteIbsCbs);
//   }
//
// (a free function found by argument-dependent lookup); then ToValue(nota)
// reads it. Records are referenced, not copied: they must outlive the render.

// Owner: what keeps the referenced C++ data alive (nullptr when the caller
// does). Values read from inside carry the same owner.
using Owner = std::shared_ptr<const void>;

template <typename T>
Value ToValueOwned(const T& v, const Owner& owner);
template <typename T>
Value ToValue(const T& v) {
  return ToValueOwned(v, nullptr);
}

template <typename T>
class Record {
 public:
  using Getter = std::function<absl::StatusOr<Value>(const T&, const Owner&)>;
  using Caller = std::function<absl::StatusOr<Value>(const T&, const Args&)>;

  explicit Record(std::string name) : name_(std::move(name)) {}
  // The type's name in messages.
  Record& Name(std::string name) {
    name_ = std::move(name);
    return *this;
  }
  template <typename M>
  Record& Field(std::string name, M T::*member) {
    fields_.emplace_back(std::move(name),
                         [member](const T& obj, const Owner& owner) -> absl::StatusOr<Value> {
                           return ToValueOwned(obj.*member, owner);
                         });
    return *this;
  }
  template <typename R>
  Record& Method(std::string name, R (T::*fn)() const) {
    fields_.emplace_back(std::move(name),
                         [fn](const T& obj, const Owner& owner) -> absl::StatusOr<Value> {
                           if constexpr (std::is_reference_v<R>) {
                             return ToValueOwned((obj.*fn)(), owner);
                           } else {
                             // A result by value lives as long as the values read from it.
                             auto held = std::make_shared<const std::decay_t<R>>((obj.*fn)());
                             return ToValueOwned(*held, held);
                           }
                         });
    methods_.push_back(fields_.back().first);
    return *this;
  }
  // A method with arguments.
  Record& MethodWithArgs(std::string name, Caller fn) {
    calls_.emplace_back(std::move(name), std::move(fn));
    return *this;
  }

  const std::string& name() const { return name_; }
  const std::vector<std::pair<std::string, Getter>>& fields() const { return fields_; }
  const std::vector<std::pair<std::string, Caller>>& calls() const { return calls_; }
  bool IsMethod(std::string_view n) const {
    for (const auto& m : methods_)
      if (m == n) return true;
    return false;
  }

 private:
  std::string name_;
  std::vector<std::pair<std::string, Getter>> fields_;
  std::vector<std::pair<std::string, Caller>> calls_;
  std::vector<std::string> methods_;
};

namespace internal {

template <typename T, typename = void>
struct IsRecord : std::false_type {};
template <typename T>
struct IsRecord<T, std::void_t<decltype(DescribeRecord(std::declval<Record<T>&>(),
                                                       static_cast<const T*>(nullptr)))>>
    : std::true_type {};

template <typename T>
const Record<T>& RecordOf() {
  static const Record<T>* r = [] {
    auto* rec = new Record<T>(typeid(T).name());
    DescribeRecord(*rec, static_cast<const T*>(nullptr));
    return rec;
  }();
  return *r;
}

template <typename T>
class RecordObject final : public ObjectImpl {
 public:
  RecordObject(const T* obj, Owner owner) : obj_(obj), owner_(std::move(owner)) {}
  std::optional<absl::StatusOr<Value>> Field(std::string_view name) const override {
    for (const auto& [n, get] : RecordOf<T>().fields()) {
      if (n == name) return get(*obj_, owner_);
    }
    return std::nullopt;
  }
  std::optional<absl::StatusOr<Value>> Call(std::string_view name,
                                            const Args& args) const override {
    for (const auto& [n, fn] : RecordOf<T>().calls()) {
      if (n == name) return fn(*obj_, args);
    }
    return std::nullopt;
  }
  bool HasMethod(std::string_view name) const override {
    if (RecordOf<T>().IsMethod(name)) return true;
    for (const auto& [n, fn] : RecordOf<T>().calls())
      if (n == name) return true;
    return false;
  }
  std::string TypeName() const override { return RecordOf<T>().name(); }
  std::string Printed() const override {
    std::string out = "{";
    bool first = true;
    for (const auto& [n, get] : RecordOf<T>().fields()) {
      if (RecordOf<T>().IsMethod(n)) continue;
      if (!first) out.push_back(' ');
      first = false;
      auto v = get(*obj_, owner_);
      out += v.ok() ? (v->IsValid() ? v->Printed() : "<nil>") : "?";
    }
    return out + "}";
  }

 private:
  const T* obj_;
  Owner owner_;
};

template <typename E>
class VectorList final : public ListImpl {
 public:
  VectorList(const std::vector<E>* v, Owner owner) : v_(v), owner_(std::move(owner)) {}
  size_t Size() const override { return v_->size(); }
  Value At(size_t i) const override {
    if constexpr (std::is_same_v<E, bool>)
      return Value::Bool((*v_)[i]);
    else
      return ToValueOwned((*v_)[i], owner_);
  }
  bool AnyElems() const override { return std::is_same_v<E, Value>; }
  std::string TypeName() const override {
    return std::is_same_v<E, Value> ? "[]interface {}" : "[]T";
  }

 private:
  const std::vector<E>* v_;
  Owner owner_;
};

template <typename K, typename V>
class StdMap final : public MapImpl {
 public:
  StdMap(const std::map<K, V>* m, Owner owner) : m_(m), owner_(std::move(owner)) {}
  size_t Size() const override { return m_->size(); }
  std::optional<Value> Get(const Value& key) const override {
    if constexpr (std::is_same_v<K, std::string>) {
      if (key.kind() != Value::Kind::kString) return std::nullopt;
      auto it = m_->find(key.s());
      if (it == m_->end()) return std::nullopt;
      return ToValueOwned(it->second, owner_);
    } else if constexpr (std::is_integral_v<K>) {
      if (key.kind() != Value::Kind::kInt) return std::nullopt;
      auto it = m_->find(static_cast<K>(key.i()));
      if (it == m_->end()) return std::nullopt;
      return ToValueOwned(it->second, owner_);
    } else {
      return std::nullopt;
    }
  }
  Value Missing() const override {
    if constexpr (std::is_same_v<V, Value>) {
      return Value();
    } else if constexpr (std::is_default_constructible_v<V> && !IsRecord<V>::value) {
      static const V zero{};
      return ToValue(zero);
    } else {
      return Value();
    }
  }
  std::vector<std::pair<Value, Value>> Entries() const override {
    std::vector<std::pair<Value, Value>> out;
    for (const auto& [k, v] : *m_) out.emplace_back(ToValue(k), ToValueOwned(v, owner_));
    return out;
  }
  bool AnyKeys() const override { return std::is_same_v<K, Value> && std::is_same_v<V, Value>; }
  std::string TypeName() const override { return "map"; }

 private:
  const std::map<K, V>* m_;
  Owner owner_;
};

template <typename T>
struct IsVector : std::false_type {};
template <typename E>
struct IsVector<std::vector<E>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V>
struct IsMap<std::map<K, V>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename E>
struct IsOptional<std::optional<E>> : std::true_type {};
template <typename T>
struct IsSmartPtr : std::false_type {};
template <typename E>
struct IsSmartPtr<std::unique_ptr<E>> : std::true_type {};
template <typename E>
struct IsSmartPtr<std::shared_ptr<E>> : std::true_type {};

}  // namespace internal

template <typename T>
Value ToValueOwned(const T& v, const Owner& owner) {
  using namespace internal;
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value::Bool(v);
  } else if constexpr (std::is_enum_v<T>) {
    return Value::Int(static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return Value::Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    return Value::Uint(v);
  } else if constexpr (std::is_same_v<T, float>) {
    return Value::Float32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return Value::Float64(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Value::String(std::string(std::string_view(v)));
  } else if constexpr (std::is_same_v<T, types::Time>) {
    return Value::Time(v);
  } else if constexpr (std::is_same_v<T, google::protobuf::Timestamp>) {
    return Value::Timestamp(std::make_shared<const google::protobuf::Timestamp>(v));
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return Value::Json(std::shared_ptr<const nlohmann::json>(owner, &v));
  } else if constexpr (std::is_base_of_v<google::protobuf::Message, T>) {
    return Value::Message(std::shared_ptr<const google::protobuf::Message>(owner, &v));
  } else if constexpr (IsVector<T>::value) {
    return Value::List(std::make_shared<VectorList<typename T::value_type>>(&v, owner));
  } else if constexpr (IsMap<T>::value) {
    return Value::Map(
        std::make_shared<StdMap<typename T::key_type, typename T::mapped_type>>(&v, owner));
  } else if constexpr (IsOptional<T>::value || IsSmartPtr<T>::value || std::is_pointer_v<T>) {
    using E = std::remove_cv_t<std::remove_reference_t<decltype(*v)>>;
    if (!v) {
      if constexpr (std::is_same_v<E, google::protobuf::Timestamp>)
        return Value::Timestamp(nullptr);
      if constexpr (IsRecord<E>::value) return Value::Nil("*" + RecordOf<E>().name());
      return Value::Nil("*T");
    }
    return ToValueOwned(*v, owner);
  } else if constexpr (IsRecord<T>::value) {
    return Value::Object(std::make_shared<RecordObject<T>>(&v, owner));
  } else {
    static_assert(sizeof(T) == 0, "tpl::ToValue: type without a template form");
  }
}

}  // namespace dv::tpl
