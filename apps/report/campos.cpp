/*
 * Converts protobuf messages to JSON objects and back through reflection, with no code per message
 * type. Writing walks the fields that are set and recurses into nested messages. Reading starts
 * from a cleared message, matches JSON keys to field names, and passes each value through field,
 * value and nested-message readers that call one another. The path to the current value and the
 * nesting depth travel down with those calls, and the first error stops the read and is returned
 * with that path.
 */
#include "apps/report/campos.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/reflection.h"

namespace dv::report {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Declared ahead because it and PorCampos call each other, and PorCampos is defined outside the
// unnamed namespace.
nlohmann::ordered_json CampoSimples(const Message& m, const Reflection& r, const FieldDescriptor* f,
                                    int i);

}  // namespace

nlohmann::ordered_json PorCampos(const Message& m, bool sem_membros) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  const Reflection& r = *m.GetReflection();
  std::vector<const FieldDescriptor*> campos;
  // Lists only fields that are present, so an unset field gets no key at all; a plain proto3
  // scalar equal to its default counts as unset.
  r.ListFields(m, &campos);
  for (const FieldDescriptor* f : campos) {
    // Applies to the outermost message only: nested messages are written with false, so a "users"
    // field deeper down is kept.
    if (sem_membros && f->name() == "users") continue;
    if (f->is_map()) {
      nlohmann::ordered_json mapa = nlohmann::ordered_json::object();
      for (int i = 0; i < r.FieldSize(m, f); ++i) {
        // Reflection shows a map as a repeated field of entry messages, each with a key field and
        // a value field.
        const Message& e = r.GetRepeatedMessage(m, f, i);
        const Reflection& er = *e.GetReflection();
        const FieldDescriptor* k = f->message_type()->map_key();
        const FieldDescriptor* v = f->message_type()->map_value();
        nlohmann::ordered_json chave = CampoSimples(e, er, k, -1);
        // JSON object keys must be text. A string key is used as it is, while others take their
        // JSON form: 7 becomes "7" and true becomes "true". LeChave reads these forms back.
        mapa[chave.is_string() ? chave.get<std::string>() : chave.dump()] =
            CampoSimples(e, er, v, -1);
      }
      out[f->name()] = std::move(mapa);
    } else if (f->is_repeated()) {
      nlohmann::ordered_json lista = nlohmann::ordered_json::array();
      for (int i = 0; i < r.FieldSize(m, f); ++i) lista.push_back(CampoSimples(m, r, f, i));
      out[f->name()] = std::move(lista);
    } else {
      out[f->name()] = CampoSimples(m, r, f, -1);
    }
  }
  return out;
}

namespace {

// One value of a field (`i` < 0: a singular field).
nlohmann::ordered_json CampoSimples(const Message& m, const Reflection& r, const FieldDescriptor* f,
                                    int i) {
  const bool rep = i >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return rep ? r.GetRepeatedInt32(m, f, i) : r.GetInt32(m, f);
    case FieldDescriptor::CPPTYPE_INT64:
      return rep ? r.GetRepeatedInt64(m, f, i) : r.GetInt64(m, f);
    case FieldDescriptor::CPPTYPE_UINT32:
      return rep ? r.GetRepeatedUInt32(m, f, i) : r.GetUInt32(m, f);
    case FieldDescriptor::CPPTYPE_UINT64:
      return rep ? r.GetRepeatedUInt64(m, f, i) : r.GetUInt64(m, f);
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return Numero(rep ? r.GetRepeatedDouble(m, f, i) : r.GetDouble(m, f));
    case FieldDescriptor::CPPTYPE_FLOAT:
      return Numero(rep ? r.GetRepeatedFloat(m, f, i) : r.GetFloat(m, f));
    case FieldDescriptor::CPPTYPE_BOOL:
      return rep ? r.GetRepeatedBool(m, f, i) : r.GetBool(m, f);
    case FieldDescriptor::CPPTYPE_ENUM:
      // Enums are written by number; LeValor accepts either the number or the name.
      return rep ? r.GetRepeatedEnumValue(m, f, i) : r.GetEnumValue(m, f);
    case FieldDescriptor::CPPTYPE_STRING:
      return rep ? r.GetRepeatedString(m, f, i) : r.GetString(m, f);
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return PorCampos(rep ? r.GetRepeatedMessage(m, f, i) : r.GetMessage(m, f), false);
  }
  return nullptr;
}

// Deep enough for any record of the system; a hostile file nests no deeper.
constexpr int kProfundidadeMaxima = 32;

// Where a value sits, for the error: "parcelas[2].valor".
std::string Caminho(const std::string& pai, const std::string& campo) {
  // For "parcelas[2].valor", the root's empty path gives "parcelas", LeCampo appends "[2]", and
  // the nested message's field adds ".valor".
  return pai.empty() ? std::string(campo) : absl::StrCat(pai, ".", campo);
}

absl::Status Invalido(const std::string& caminho, const char* esperado) {
  return absl::InvalidArgumentError(
      absl::StrCat("campo \"", caminho, "\": valor inválido (esperado ", esperado, ")"));
}

// Declared ahead for the cycle LeMensagem, LeCampo, LeValor, LeMensagem. The readers are templates
// because records arrive both as nlohmann::json and as ordered_json.
template <typename Json>
absl::Status LeMensagem(const Json& j, Message* m, const std::string& caminho, int profundidade);

// An integer of the field's width: a JSON integer, or a whole number written
// as text (as other writers put 64-bit numbers).
template <typename Json, typename Int>
bool LeInteiro(const Json& v, Int* out) {
  if (v.is_number_integer()) {
    if constexpr (std::is_signed_v<Int>) {
      // The parser stores non-negative integers as unsigned, so they are compared as uint64_t.
      // Read as int64_t, 9223372036854775808 would turn negative and slip past the upper bound.
      if (v.is_number_unsigned()) {
        const auto u = v.template get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return false;
        *out = static_cast<Int>(u);
        return true;
      }
      const auto s = v.template get<int64_t>();
      if (s < std::numeric_limits<Int>::min() || s > std::numeric_limits<Int>::max()) return false;
      *out = static_cast<Int>(s);
      return true;
    } else {
      if (!v.is_number_unsigned()) return false;  // a negative number
      const auto u = v.template get<uint64_t>();
      if (u > std::numeric_limits<Int>::max()) return false;
      *out = static_cast<Int>(u);
      return true;
    }
  }
  if (v.is_number_float()) {
    const double d = v.template get<double>();
    // Only whole values pass: 3.0 is read as 3, while 3.5, NaN and the infinities are refused.
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    // The range is checked before the cast because converting an out-of-range double to an integer
    // is undefined. For int64_t the maximum rounds up to 2^63 as a double, a value that does not
    // fit, hence >= on that side.
    if (d < static_cast<double>(std::numeric_limits<Int>::min()) ||
        d >= static_cast<double>(std::numeric_limits<Int>::max()))
      return false;
    *out = static_cast<Int>(d);
    return true;
  }
  if (v.is_string()) {
    // For 64-bit fields SimpleAtoi itself refuses text outside the type's range.
    if constexpr (sizeof(Int) == 8) {
      if constexpr (std::is_signed_v<Int>) {
        int64_t x;
        if (!absl::SimpleAtoi(v.template get_ref<const std::string&>(), &x)) return false;
        *out = x;
      } else {
        uint64_t x;
        if (!absl::SimpleAtoi(v.template get_ref<const std::string&>(), &x)) return false;
        *out = x;
      }
      return true;
    } else {
      // Narrower types are parsed as 64-bit first and then checked against their own range:
      // "4294967295" fits a uint32 field but not an int32 one, and "-1" is refused for uint32.
      int64_t x;
      if (!absl::SimpleAtoi(v.template get_ref<const std::string&>(), &x)) return false;
      if (x < std::numeric_limits<Int>::min() || x > std::numeric_limits<Int>::max()) return false;
      *out = static_cast<Int>(x);
      return true;
    }
  }
  return false;
}

// One value of a field: set on a singular field, added to a repeated one.
template <typename Json>
absl::Status LeValor(const Json& v, Message* m, const FieldDescriptor* f,
                     const std::string& caminho, int profundidade) {
  const Reflection& r = *m->GetReflection();
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: {
      int32_t x;
      if (!LeInteiro(v, &x)) return Invalido(caminho, "número inteiro");
      rep ? r.AddInt32(m, f, x) : r.SetInt32(m, f, x);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_INT64: {
      int64_t x;
      if (!LeInteiro(v, &x)) return Invalido(caminho, "número inteiro");
      rep ? r.AddInt64(m, f, x) : r.SetInt64(m, f, x);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
      uint32_t x;
      if (!LeInteiro(v, &x)) return Invalido(caminho, "número inteiro");
      rep ? r.AddUInt32(m, f, x) : r.SetUInt32(m, f, x);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_UINT64: {
      uint64_t x;
      if (!LeInteiro(v, &x)) return Invalido(caminho, "número inteiro");
      rep ? r.AddUInt64(m, f, x) : r.SetUInt64(m, f, x);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_DOUBLE:
    case FieldDescriptor::CPPTYPE_FLOAT: {
      if (!v.is_number()) return Invalido(caminho, "número");
      const double x = v.template get<double>();
      if (!std::isfinite(x)) return Invalido(caminho, "número");
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE) {
        rep ? r.AddDouble(m, f, x) : r.SetDouble(m, f, x);
      } else {
        // A finite double can still exceed the range of float: 1e39 becomes infinity here, so
        // finiteness is tested again after the narrowing.
        const auto y = static_cast<float>(x);
        if (!std::isfinite(y)) return Invalido(caminho, "número");
        rep ? r.AddFloat(m, f, y) : r.SetFloat(m, f, y);
      }
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      if (!v.is_boolean()) return Invalido(caminho, "true ou false");
      const bool x = v.template get<bool>();
      rep ? r.AddBool(m, f, x) : r.SetBool(m, f, x);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      const google::protobuf::EnumValueDescriptor* e = nullptr;
      int32_t n;
      if (v.is_string()) {
        // Names must match exactly, unlike field names. Text is looked up as a name only, so "2"
        // does not select value 2.
        e = f->enum_type()->FindValueByName(v.template get_ref<const std::string&>());
      } else if (LeInteiro(v, &n)) {
        // A number the enumeration does not declare yields null and is refused below, rather than
        // stored as an unknown value.
        e = f->enum_type()->FindValueByNumber(n);
      }
      if (e == nullptr) return Invalido(caminho, "um valor da enumeração");
      rep ? r.AddEnum(m, f, e) : r.SetEnum(m, f, e);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      if (!v.is_string()) return Invalido(caminho, "texto");
      const auto& x = v.template get_ref<const std::string&>();
      rep ? r.AddString(m, f, x) : r.SetString(m, f, x);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      // The child is attached to its parent before it is read, so a failure inside leaves it there
      // partly filled.
      Message* filho = rep ? r.AddMessage(m, f) : r.MutableMessage(m, f);
      // Only nested messages add to the depth; lists and maps pass it on unchanged.
      return LeMensagem(v, filho, caminho, profundidade + 1);
    }
  }
  return Invalido(caminho, "um valor conhecido");
}

// A map's key read from the object's text key into the entry's key field.
absl::Status LeChave(const std::string& texto, Message* entrada, const FieldDescriptor* k,
                     const std::string& caminho) {
  const Reflection& r = *entrada->GetReflection();
  switch (k->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      r.SetString(entrada, k, texto);
      return absl::OkStatus();
    case FieldDescriptor::CPPTYPE_BOOL:
      if (texto != "true" && texto != "false") return Invalido(caminho, "chave true ou false");
      r.SetBool(entrada, k, texto == "true");
      return absl::OkStatus();
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_INT64:
    case FieldDescriptor::CPPTYPE_UINT32:
    case FieldDescriptor::CPPTYPE_UINT64: {
      // Wrapping the text as a JSON string sends it through LeInteiro's text branch, so map keys
      // get the same range checks as values. The key field is singular, so LeValor sets it, and
      // depth 0 has no effect because integers do not recurse.
      const nlohmann::json numero = texto;  // as text: read by the integer rules
      return LeValor(numero, entrada, k, caminho, 0);
    }
    default:
      return Invalido(caminho, "chave conhecida");
  }
}

template <typename Json>
absl::Status LeCampo(const Json& v, Message* m, const FieldDescriptor* f,
                     const std::string& caminho, int profundidade) {
  const Reflection& r = *m->GetReflection();
  // Without the clearing, a second spelling of the key would append to a list or merge into a
  // nested message.
  r.ClearField(m, f);  // a key written twice (in two cases) counts once, the last
  if (f->is_map()) {
    if (!v.is_object()) return Invalido(caminho, "objeto");
    const FieldDescriptor* k = f->message_type()->map_key();
    const FieldDescriptor* val = f->message_type()->map_value();
    for (auto it = v.begin(); it != v.end(); ++it) {
      // A null map value drops the whole entry, key included. A null inside a list is not skipped:
      // it reaches LeValor, which refuses it.
      if (it.value().is_null()) continue;
      const std::string onde = absl::StrCat(caminho, "[", it.key(), "]");
      Message* entrada = r.AddMessage(m, f);
      if (auto st = LeChave(it.key(), entrada, k, onde); !st.ok()) return st;
      if (auto st = LeValor(it.value(), entrada, val, onde, profundidade); !st.ok()) return st;
    }
    return absl::OkStatus();
  }
  if (f->is_repeated()) {
    if (!v.is_array()) return Invalido(caminho, "lista");
    for (size_t i = 0; i < v.size(); ++i) {
      if (auto st = LeValor(v[i], m, f, absl::StrCat(caminho, "[", i, "]"), profundidade); !st.ok())
        return st;
    }
    return absl::OkStatus();
  }
  return LeValor(v, m, f, caminho, profundidade);
}

// Timestamps outside 0001-01-01..9999-12-31 or with nanos outside a second
// are no instant: refused rather than stored for other readers to trip on.
absl::Status ConfereInstante(const Message& m, const std::string& caminho) {
  // Recognised by type name, so the check covers a timestamp wherever it occurs: as a field, a
  // list item, a map value or the record itself. It runs after the fields are read, and a missing
  // part counts as 0.
  const Descriptor* d = m.GetDescriptor();
  if (d->full_name() != "google.protobuf.Timestamp") return absl::OkStatus();
  const Reflection& r = *m.GetReflection();
  const int64_t segundos = r.GetInt64(m, d->FindFieldByName("seconds"));
  const int32_t nanos = r.GetInt32(m, d->FindFieldByName("nanos"));
  constexpr int64_t kMinimo = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr int64_t kMaximo = 253402300799;  // 9999-12-31T23:59:59Z
  if (segundos < kMinimo || segundos > kMaximo || nanos < 0 || nanos > 999999999)
    return Invalido(caminho.empty() ? "seconds" : caminho, "instante válido");
  return absl::OkStatus();
}

template <typename Json>
absl::Status LeMensagem(const Json& j, Message* m, const std::string& caminho, int profundidade) {
  if (!j.is_object()) return Invalido(caminho.empty() ? "registro" : caminho, "objeto");
  // The record itself is depth 0, so 32 levels of messages may sit beneath it and the next is
  // refused. This bounds the recursion on the stack.
  if (profundidade > kProfundidadeMaxima)
    return absl::InvalidArgumentError(
        absl::StrCat("campo \"", caminho, "\": registro aninhado demais"));
  const Descriptor* d = m->GetDescriptor();
  // Iteration order decides which spelling of a repeated key wins. With nlohmann::json keys are
  // sorted, so "Valor" comes before "valor" and the latter is kept; ordered_json follows the order
  // of insertion.
  for (auto it = j.begin(); it != j.end(); ++it) {
    const FieldDescriptor* f = nullptr;
    for (int i = 0; i < d->field_count() && f == nullptr; ++i)
      if (absl::EqualsIgnoreCase(d->field(i)->name(), it.key())) f = d->field(i);
    // Unknown keys are ignored, not reported. A null is skipped before LeCampo clears anything, so
    // it does not erase a value read earlier under another spelling of the key.
    if (f == nullptr || it.value().is_null()) continue;
    if (auto st = LeCampo(it.value(), m, f, Caminho(caminho, f->name()), profundidade); !st.ok())
      return st;
  }
  return ConfereInstante(*m, caminho);
}

template <typename Json>
absl::Status LeRegistro(const Json& j, Message* m) {
  // Nothing the message held before survives, even when reading fails. After an error it keeps
  // whatever was read up to that point, so callers must check the status before using it.
  m->Clear();
  return LeMensagem(j, m, "", 0);
}

}  // namespace

nlohmann::ordered_json Numero(double value) {
  // Whole values are written without a fraction: 2.0 becomes 2, while 2.5 stays a double. Below
  // 1e15 a double holds whole numbers exactly, so the cast loses nothing. The finiteness test
  // comes first, and NaN and the infinities fall through unchanged.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
    return static_cast<int64_t>(value);
  return value;
}

nlohmann::ordered_json RegistroPorCampos(const Message& m) { return PorCampos(m, false); }

absl::Status RegistroDosCampos(const nlohmann::json& j, Message* m) { return LeRegistro(j, m); }

absl::Status RegistroDosCampos(const nlohmann::ordered_json& j, Message* m) {
  return LeRegistro(j, m);
}

}  // namespace dv::report
