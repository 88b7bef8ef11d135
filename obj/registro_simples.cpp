/*
 * Turns a protobuf message into plain JSON keyed by the schema's field names and reads such JSON
 * back, all by reflection. Writing recurses from Registro through Valor and Mapa, omits unset
 * fields and stops at the first error. Reading recurses through LeRegistro, LeValor and LeMapa,
 * driven by the keys of the JSON; mismatches go into one shared Leitura and reading continues, so
 * the target may be partly filled when an error is returned. Both directions pass a nesting depth
 * down and refuse to go past the same limit.
 */
#include "obj/registro_simples.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"

namespace dv::obj {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Records nest this deep at most; a self-referencing schema fed a hostile
// file stops here instead of exhausting the stack.
constexpr int kProfundidadeMaxima = 64;

// ---- writing -------------------------------------------------------------------

// Integral doubles are written without a fraction (10, not 10.0), the way a
// plain JSON encoder writes them.
OrderedJson Numero(double v) {
  // The bound keeps the cast exact: below 1e15 a whole double fits in int64_t and is held without
  // rounding. 10.0 becomes 10, while 2.5 and 1e15 stay doubles.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return static_cast<int64_t>(v);
  return v;
}

absl::StatusOr<OrderedJson> Registro(const Message& m, int profundidade);

// Reads one value: an index of zero or more picks a list element, and -1 reads a singular field,
// which includes the key and value of a map entry.
absl::StatusOr<OrderedJson> Valor(const Message& m, const Reflection& r, const FieldDescriptor* f,
                                  int i, int profundidade) {
  const bool lista = i >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return OrderedJson(lista ? r.GetRepeatedInt32(m, f, i) : r.GetInt32(m, f));
    case FieldDescriptor::CPPTYPE_INT64:
      return OrderedJson(lista ? r.GetRepeatedInt64(m, f, i) : r.GetInt64(m, f));
    case FieldDescriptor::CPPTYPE_UINT32:
      return OrderedJson(lista ? r.GetRepeatedUInt32(m, f, i) : r.GetUInt32(m, f));
    case FieldDescriptor::CPPTYPE_UINT64:
      return OrderedJson(lista ? r.GetRepeatedUInt64(m, f, i) : r.GetUInt64(m, f));
    case FieldDescriptor::CPPTYPE_DOUBLE:
    case FieldDescriptor::CPPTYPE_FLOAT: {
      double v;
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE)
        v = lista ? r.GetRepeatedDouble(m, f, i) : r.GetDouble(m, f);
      else
        v = lista ? r.GetRepeatedFloat(m, f, i) : r.GetFloat(m, f);
      // JSON has no spelling for NaN or infinity, so one such value fails the whole conversion.
      if (!std::isfinite(v))
        return absl::InvalidArgumentError(
            absl::StrCat("campo ", f->name(), ": número sem representação em JSON"));
      return Numero(v);
    }
    case FieldDescriptor::CPPTYPE_BOOL:
      return OrderedJson(lista ? r.GetRepeatedBool(m, f, i) : r.GetBool(m, f));
    case FieldDescriptor::CPPTYPE_ENUM:
      // Enums travel as numbers, so a value the schema has no name for can still be written.
      return OrderedJson(lista ? r.GetRepeatedEnumValue(m, f, i) : r.GetEnumValue(m, f));
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string s = lista ? r.GetRepeatedString(m, f, i) : r.GetString(m, f);
      // Bytes may not be valid UTF-8, which JSON text requires; LeValor undoes the encoding.
      if (f->type() == FieldDescriptor::TYPE_BYTES) return OrderedJson(absl::Base64Escape(s));
      return OrderedJson(std::move(s));
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return Registro(lista ? r.GetRepeatedMessage(m, f, i) : r.GetMessage(m, f), profundidade + 1);
  }
  return OrderedJson(nullptr);
}

// Whether a singular field counts as set: presence where the schema keeps
// it, else a value other than zero or empty.
bool Presente(const Message& m, const Reflection& r, const FieldDescriptor* f) {
  // With presence, a field set to 0 is written; without it, 0 cannot be told from unset and is
  // left out.
  if (f->has_presence()) return r.HasField(m, f);
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return r.GetInt32(m, f) != 0;
    case FieldDescriptor::CPPTYPE_INT64:
      return r.GetInt64(m, f) != 0;
    case FieldDescriptor::CPPTYPE_UINT32:
      return r.GetUInt32(m, f) != 0;
    case FieldDescriptor::CPPTYPE_UINT64:
      return r.GetUInt64(m, f) != 0;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return r.GetDouble(m, f) != 0;
    case FieldDescriptor::CPPTYPE_FLOAT:
      return r.GetFloat(m, f) != 0;
    case FieldDescriptor::CPPTYPE_BOOL:
      return r.GetBool(m, f);
    case FieldDescriptor::CPPTYPE_ENUM:
      return r.GetEnumValue(m, f) != 0;
    case FieldDescriptor::CPPTYPE_STRING:
      return !r.GetString(m, f).empty();
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return r.HasField(m, f);
  }
  return false;
}

// Reflection shows a map as a list of entry messages. An entry is written whatever its value,
// without asking Presente, since the key itself carries information.
absl::StatusOr<OrderedJson> Mapa(const Message& m, const Reflection& r, const FieldDescriptor* f,
                                 int profundidade) {
  const FieldDescriptor* k = f->message_type()->map_key();
  const FieldDescriptor* v = f->message_type()->map_value();
  std::vector<std::pair<std::string, OrderedJson>> entradas;
  for (int i = 0; i < r.FieldSize(m, f); ++i) {
    const Message& e = r.GetRepeatedMessage(m, f, i);
    const Reflection& er = *e.GetReflection();
    auto chave = Valor(e, er, k, -1, profundidade);
    if (!chave.ok()) return chave.status();
    auto valor = Valor(e, er, v, -1, profundidade);
    if (!valor.ok()) return valor.status();
    // JSON object keys must be text, so other keys are dumped first: 7 becomes "7" and true
    // becomes "true". LeChave parses them back.
    entradas.emplace_back(chave->is_string() ? chave->get<std::string>() : chave->dump(),
                          *std::move(valor));
  }
  // Map iteration order is not fixed, so sorting makes the output repeatable; the ordered JSON
  // type then keeps insertion order. Keys compare as text, so "10" comes before "9".
  std::stable_sort(entradas.begin(), entradas.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  OrderedJson out = OrderedJson::object();
  for (auto& [chave, valor] : entradas) out[chave] = std::move(valor);
  return out;
}

absl::StatusOr<OrderedJson> Registro(const Message& m, int profundidade) {
  // The outermost message has depth 0 and 64 is still accepted, so the error comes at the 65th
  // nested level.
  if (profundidade > kProfundidadeMaxima)
    return absl::InvalidArgumentError("registro aninhado além do limite");
  OrderedJson out = OrderedJson::object();
  const Descriptor* d = m.GetDescriptor();
  const Reflection& r = *m.GetReflection();
  for (int c = 0; c < d->field_count(); ++c) {
    const FieldDescriptor* f = d->field(c);
    // Has to come before the list test, because a map field is also reported as repeated.
    if (f->is_map()) {
      if (r.FieldSize(m, f) == 0) continue;
      auto mapa = Mapa(m, r, f, profundidade);
      if (!mapa.ok()) return mapa.status();
      out[f->name()] = *std::move(mapa);
    } else if (f->is_repeated()) {
      if (r.FieldSize(m, f) == 0) continue;
      OrderedJson lista = OrderedJson::array();
      for (int i = 0; i < r.FieldSize(m, f); ++i) {
        auto v = Valor(m, r, f, i, profundidade);
        if (!v.ok()) return v.status();
        lista.push_back(*std::move(v));
      }
      out[f->name()] = std::move(lista);
    } else if (Presente(m, r, f)) {
      auto v = Valor(m, r, f, -1, profundidade);
      if (!v.ok()) return v.status();
      out[f->name()] = *std::move(v);
    }
  }
  return out;
}

// ---- reading -------------------------------------------------------------------

// Fields by lower-case name, per type (built once per type).
const FieldDescriptor* CampoSemCaixa(const Descriptor* d, std::string_view chave) {
  static absl::Mutex mu;
  static auto* cache =
      new absl::flat_hash_map<const Descriptor*,
                              absl::flat_hash_map<std::string, const FieldDescriptor*>>();
  const std::string baixa = absl::AsciiStrToLower(std::string(chave));
  // Held to the end of the function: an insertion for another type may move the tables this lookup
  // is using. The returned field belongs to the descriptor, not to the cache, so it stays valid
  // after the lock is released.
  absl::MutexLock lock(&mu);
  auto it = cache->find(d);
  if (it == cache->end()) {
    absl::flat_hash_map<std::string, const FieldDescriptor*> nomes;
    // emplace keeps the first entry, so of two fields whose names differ only in case the one
    // declared earlier is found.
    for (int i = 0; i < d->field_count(); ++i)
      nomes.emplace(absl::AsciiStrToLower(d->field(i)->name()), d->field(i));
    it = cache->emplace(d, std::move(nomes)).first;
  }
  auto campo = it->second.find(baixa);
  return campo == it->second.end() ? nullptr : campo->second;
}

// Collects the first mismatch; reading goes on past it.
struct Leitura {
  absl::Status primeira;
  // Moves on each mismatch, even after primeira is fixed, so LeMapa can tell from it whether one
  // entry failed.
  int falhas = 0;
  void Falha(const std::string& caminho, std::string_view motivo) {
    ++falhas;
    if (primeira.ok())
      primeira =
          absl::InvalidArgumentError(absl::StrCat("campo ", caminho, ": ", std::string(motivo)));
  }
};

// Converts a JSON number to T only if nothing is lost, and gives nullopt for fractions, values out
// of range and anything that is not a number, numeric text included.
template <typename T>
std::optional<T> Inteiro(const Json& v) {
  // Tested first because the library also reports unsigned numbers as integers, and reading one
  // above the int64_t maximum as signed would change its value. For int32_t, 3000000000 exceeds
  // 2147483647 and is refused.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    const int64_t s = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (s < 0 || static_cast<uint64_t>(s) > std::numeric_limits<T>::max()) return std::nullopt;
    } else {
      if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max())
        return std::nullopt;
    }
    return static_cast<T>(s);
  }
  if (v.is_number_float()) {
    // 12.0 is a whole number; 12.5 is not.
    const double d = v.get<double>();
    // The upper test refuses equality because a 64-bit maximum rounds up when made a double:
    // 9223372036854775807 becomes 2^63, which no longer fits and could not be cast back.
    if (!std::isfinite(d) || d != std::trunc(d) ||
        d < static_cast<double>(std::numeric_limits<T>::min()) ||
        d >= static_cast<double>(std::numeric_limits<T>::max()))
      return std::nullopt;
    return static_cast<T>(d);
  }
  return std::nullopt;
}

void LeRegistro(const Json& objeto, Message* m, const std::string& caminho, int profundidade,
                Leitura& l);

// One value into a singular field (`lista` false) or appended to a list.
void LeValor(const Json& v, Message* m, const FieldDescriptor* f, bool lista,
             const std::string& caminho, int profundidade, Leitura& l) {
  const Reflection& r = *m->GetReflection();
  // Apart from mismatches inside a nested message, a refused value changes nothing in m: the check
  // comes before the Set or Add call.
  auto errado = [&] { l.Falha(caminho, "valor de tipo errado ou fora do intervalo"); };
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_ENUM: {
      // An enum is accepted as a number only; its name as text is a mismatch.
      auto n = Inteiro<int32_t>(v);
      if (!n) return errado();
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_ENUM)
        lista ? r.AddEnumValue(m, f, *n) : r.SetEnumValue(m, f, *n);
      else
        lista ? r.AddInt32(m, f, *n) : r.SetInt32(m, f, *n);
      return;
    }
    case FieldDescriptor::CPPTYPE_INT64: {
      auto n = Inteiro<int64_t>(v);
      if (!n) return errado();
      lista ? r.AddInt64(m, f, *n) : r.SetInt64(m, f, *n);
      return;
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
      auto n = Inteiro<uint32_t>(v);
      if (!n) return errado();
      lista ? r.AddUInt32(m, f, *n) : r.SetUInt32(m, f, *n);
      return;
    }
    case FieldDescriptor::CPPTYPE_UINT64: {
      auto n = Inteiro<uint64_t>(v);
      if (!n) return errado();
      lista ? r.AddUInt64(m, f, *n) : r.SetUInt64(m, f, *n);
      return;
    }
    case FieldDescriptor::CPPTYPE_DOUBLE:
    case FieldDescriptor::CPPTYPE_FLOAT: {
      if (!v.is_number() || !std::isfinite(v.get<double>())) return errado();
      const double d = v.get<double>();
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE)
        lista ? r.AddDouble(m, f, d) : r.SetDouble(m, f, d);
      else
        lista ? r.AddFloat(m, f, static_cast<float>(d)) : r.SetFloat(m, f, static_cast<float>(d));
      return;
    }
    case FieldDescriptor::CPPTYPE_BOOL:
      if (!v.is_boolean()) return errado();
      lista ? r.AddBool(m, f, v.get<bool>()) : r.SetBool(m, f, v.get<bool>());
      return;
    case FieldDescriptor::CPPTYPE_STRING: {
      if (!v.is_string()) return errado();
      std::string s = v.get<std::string>();
      if (f->type() == FieldDescriptor::TYPE_BYTES) {
        std::string bytes;
        if (!absl::Base64Unescape(s, &bytes)) return errado();
        s = std::move(bytes);
      }
      lista ? r.AddString(m, f, std::move(s)) : r.SetString(m, f, std::move(s));
      return;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      if (!v.is_object()) return errado();
      // The sub-message is created before its content is read, so an empty object still marks the
      // field as set, and a mismatch inside leaves it in place with the members that did fit. A
      // singular one already present is merged into, not replaced.
      LeRegistro(v, lista ? r.AddMessage(m, f) : r.MutableMessage(m, f), caminho, profundidade + 1,
                 l);
      return;
  }
}

// A map key from its JSON text.
bool LeChave(const std::string& texto, Message* entrada, const FieldDescriptor* k) {
  // A false result makes LeMapa drop the entry. Number keys must parse whole and fit their type:
  // "12" is taken, "12a" is not.
  const Reflection& r = *entrada->GetReflection();
  switch (k->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      r.SetString(entrada, k, texto);
      return true;
    case FieldDescriptor::CPPTYPE_BOOL:
      if (texto != "true" && texto != "false") return false;
      r.SetBool(entrada, k, texto == "true");
      return true;
    case FieldDescriptor::CPPTYPE_INT32: {
      int32_t n;
      if (!absl::SimpleAtoi(texto, &n)) return false;
      r.SetInt32(entrada, k, n);
      return true;
    }
    case FieldDescriptor::CPPTYPE_INT64: {
      int64_t n;
      if (!absl::SimpleAtoi(texto, &n)) return false;
      r.SetInt64(entrada, k, n);
      return true;
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
      uint32_t n;
      if (!absl::SimpleAtoi(texto, &n)) return false;
      r.SetUInt32(entrada, k, n);
      return true;
    }
    case FieldDescriptor::CPPTYPE_UINT64: {
      uint64_t n;
      if (!absl::SimpleAtoi(texto, &n)) return false;
      r.SetUInt64(entrada, k, n);
      return true;
    }
    default:
      return false;
  }
}

void LeMapa(const Json& v, Message* m, const FieldDescriptor* f, const std::string& caminho,
            int profundidade, Leitura& l) {
  if (!v.is_object()) return l.Falha(caminho, "esperado um objeto");
  const Reflection& r = *m->GetReflection();
  const FieldDescriptor* k = f->message_type()->map_key();
  const FieldDescriptor* val = f->message_type()->map_value();
  for (const auto& [chave, valor] : v.items()) {
    const std::string aqui = absl::StrCat(caminho, "[", chave, "]");
    // Built apart from m so that an entry with a bad key or value can be thrown away whole.
    std::unique_ptr<Message> entrada(r.GetMessageFactory()->GetPrototype(f->message_type())->New());
    if (!LeChave(chave, entrada.get(), k)) {
      l.Falha(aqui, "chave inválida");
      continue;
    }
    // A count rather than the stored status, because an earlier mismatch elsewhere must not
    // discard this entry.
    const int antes = l.falhas;
    // A null value keeps the key and leaves its value at the default, unlike a null field, which
    // is skipped.
    if (!valor.is_null()) LeValor(valor, entrada.get(), val, false, aqui, profundidade, l);
    if (l.falhas != antes) continue;
    // m takes ownership here, hence the release.
    r.AddAllocatedMessage(m, f, entrada.release());
  }
}

void LeRegistro(const Json& objeto, Message* m, const std::string& caminho, int profundidade,
                Leitura& l) {
  if (profundidade > kProfundidadeMaxima) return l.Falha(caminho, "aninhado além do limite");
  const Descriptor* d = m->GetDescriptor();
  for (const auto& [chave, valor] : objeto.items()) {
    const FieldDescriptor* f = d->FindFieldByName(chave);
    if (f == nullptr) {
      // For a field nome, an object with both NOME and nome gives the value of nome, whichever key
      // comes first.
      f = CampoSemCaixa(d, chave);
      // The key written exactly wins over one that differs in case.
      if (f != nullptr && objeto.contains(f->name())) continue;
    }
    // Unknown keys are ignored without a mismatch, and a null leaves whatever m already holds.
    if (f == nullptr || valor.is_null()) continue;
    // Paths use the schema's spelling, not the key's, as in itens[2].nome.
    const std::string aqui = caminho.empty() ? f->name() : absl::StrCat(caminho, ".", f->name());
    if (f->is_map()) {
      LeMapa(valor, m, f, aqui, profundidade, l);
    } else if (f->is_repeated()) {
      if (!valor.is_array()) {
        l.Falha(aqui, "esperada uma lista");
        continue;
      }
      // The list in the JSON replaces the old one instead of adding to it, so [] empties the
      // field. This happens after the array check, so a value of the wrong kind leaves the old
      // list alone.
      m->GetReflection()->ClearField(m, f);
      for (size_t i = 0; i < valor.size(); ++i) {
        const std::string item = absl::StrCat(aqui, "[", i, "]");
        // Dropping nulls would shift the later items: [1, null, 3] is read as 1, 0, 3.
        if (valor[i].is_null()) {
          // A null item is the zero value of the list's type.
          LeValor(f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE  ? Json::object()
                  : f->cpp_type() == FieldDescriptor::CPPTYPE_STRING ? Json("")
                  : f->cpp_type() == FieldDescriptor::CPPTYPE_BOOL   ? Json(false)
                                                                     : Json(0),
                  m, f, true, item, profundidade, l);
          continue;
        }
        // A scalar item that does not fit is reported and not added, so the list may end up
        // shorter than the array.
        LeValor(valor[i], m, f, true, item, profundidade, l);
      }
    } else {
      LeValor(valor, m, f, false, aqui, profundidade, l);
    }
  }
}

}  // namespace

absl::StatusOr<nlohmann::ordered_json> ParaRegistroSimples(const google::protobuf::Message& m) {
  return Registro(m, 0);
}

// m is not cleared first: fields whose keys are absent keep their values. The status is the first
// mismatch found, or OK, and after a mismatch m still holds the values that did fit.
absl::Status DeRegistroSimples(const nlohmann::json& objeto, google::protobuf::Message* m) {
  if (!objeto.is_object()) return absl::InvalidArgumentError("esperado um objeto JSON");
  Leitura l;
  LeRegistro(objeto, m, "", 0, l);
  return l.primeira;
}

}  // namespace dv::obj
