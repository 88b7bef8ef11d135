/*
 * Handles protobuf messages through reflection: clears fields marked with a behaviour, prunes
 * empty submessages, and copies between types by field name or through JSON. Clearing rests on
 * per-type field lists kept in process-wide caches, so descriptors are scanned on first use and
 * the lists reused afterwards. Copying tries a direct field-by-field path first and falls back to
 * a JSON round trip when a pair of fields does not fit. Messages are changed in place, except
 * where a function returns a copy held by the caller's storage.
 */
#include "obj/obj.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "base/strings.h"
#include "google/api/field_behavior.pb.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/util/json_util.h"

namespace dv::obj {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// For one message type and one behaviour: limpar holds the fields to clear whole, percorrer the
// unmarked message fields that may hold marked ones deeper down. A field is in at most one of the
// two lists.
struct CamposMarcados {
  std::vector<const FieldDescriptor*> limpar;
  std::vector<const FieldDescriptor*> percorrer;
};

struct ChaveDosCampos {
  const Descriptor* md;
  Behavior b;
  bool operator==(const ChaveDosCampos& o) const { return md == o.md && b == o.b; }
  template <typename H>
  friend H AbslHashValue(H h, const ChaveDosCampos& k) {
    // Must combine the same members that operator== compares, or equal keys could land in
    // different places and miss.
    return H::combine(std::move(h), k.md, static_cast<int>(k.b));
  }
};

// Process-wide caches, grown on first use of each type and never shrunk.
// Readers share the lock; a miss computes outside it and stores the result.
template <typename V>
class Cache {
 public:
  // Null means not computed yet. The pointer remains usable after the lock is released, because
  // entries are not erased or replaced.
  const V* Find(const ChaveDosCampos& k) {
    std::shared_lock lock(mu_);
    auto it = map_.find(k);
    return it == map_.end() ? nullptr : it->second.get();
  }
  // The first stored value stays: another thread may already be reading it,
  // so a later (equal) result is dropped instead of replacing it.
  const V* Store(const ChaveDosCampos& k, V v) {
    std::unique_lock lock(mu_);
    // The new entry starts with a null pointer and is filled under the same exclusive lock, so no
    // reader can find it half made.
    auto [it, inserted] = map_.try_emplace(k);
    if (inserted) it->second = std::make_unique<V>(std::move(v));
    return it->second.get();
  }

 private:
  std::shared_mutex mu_;
  // Values live on the heap, so a rehash of the map never moves them.
  absl::flat_hash_map<ChaveDosCampos, std::unique_ptr<V>> map_;
};

// Allocated once and not destroyed at exit, so threads still running then can keep using it.
Cache<CamposMarcados>& FieldCache() {
  static auto* c = new Cache<CamposMarcados>();
  return *c;
}
Cache<bool>& FlagCache() {
  static auto* c = new Cache<bool>();
  return *c;
}

// Compares plain numbers, so the values of Behavior must stay equal to those of
// google.api.FieldBehavior. A field may carry several behaviours; one match is enough.
bool TemComportamento(const FieldDescriptor* f, Behavior b) {
  const auto& opts = f->options();
  int n = opts.ExtensionSize(google::api::field_behavior);
  for (int i = 0; i < n; ++i) {
    if (static_cast<int>(opts.GetExtension(google::api::field_behavior, i)) == static_cast<int>(b))
      return true;
  }
  return false;
}

// The message type a field leads to (the value type for a map), or null.
const Descriptor* MessageTypeOf(const FieldDescriptor* f) {
  // Tested first because a map field also counts as a message field, whose type is the generated
  // key-value entry.
  if (f->is_map()) {
    const FieldDescriptor* value = f->message_type()->map_value();
    return value->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? value->message_type() : nullptr;
  }
  return f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? f->message_type() : nullptr;
}

// Lives in the caches for the life of the process, so the reference stays valid.
const CamposMarcados& CamposDe(const Descriptor* md, Behavior b) {
  ChaveDosCampos key{md, b};
  if (const CamposMarcados* hit = FieldCache().Find(key)) return *hit;
  CamposMarcados c;
  for (int i = 0; i < md->field_count(); ++i) {
    const FieldDescriptor* f = md->field(i);
    if (TemComportamento(f, b)) {
      // A marked field is cleared whole, so there is no need to look inside it.
      c.limpar.push_back(f);
      continue;
    }
    const Descriptor* t = MessageTypeOf(f);
    // Types of the google.protobuf package are not entered. Other message fields are listed
    // without checking whether a mark really exists below them.
    if (t && t->file()->package() != "google.protobuf") c.percorrer.push_back(f);
  }
  return *FieldCache().Store(key, std::move(c));
}

// Depth-first search that stops at the first mark. The visited set ends recursive types, and
// sharing it across branches is sound: a type seen before either gave no mark or is still being
// searched higher up.
bool ProcuraMarcado(const Descriptor* md, Behavior b, std::set<std::string>& visited) {
  if (!visited.insert(md->full_name()).second) return false;
  const CamposMarcados& c = CamposDe(md, b);
  if (!c.limpar.empty()) return true;
  for (const FieldDescriptor* f : c.percorrer) {
    if (ProcuraMarcado(MessageTypeOf(f), b, visited)) return true;
  }
  return false;
}

// Recursion follows the data, not the types. The HasField tests matter because MutableMessage
// creates an absent submessage; without them a type that contains itself would grow without end,
// and absent fields would become present.
void Limpa(Message* m, Behavior b) {
  const CamposMarcados& c = CamposDe(m->GetDescriptor(), b);
  const Reflection* r = m->GetReflection();
  for (const FieldDescriptor* f : c.limpar) r->ClearField(m, f);
  for (const FieldDescriptor* f : c.percorrer) {
    if (f->is_map()) {
      // Map entries are messages of key and value; the value is field 2.
      const FieldDescriptor* value = f->message_type()->map_value();
      int n = r->FieldSize(*m, f);
      for (int i = 0; i < n; ++i) {
        Message* entry = r->MutableRepeatedMessage(m, f, i);
        const Reflection* er = entry->GetReflection();
        if (er->HasField(*entry, value)) Limpa(er->MutableMessage(entry, value), b);
      }
    } else if (f->is_repeated()) {
      int n = r->FieldSize(*m, f);
      for (int i = 0; i < n; ++i) Limpa(r->MutableRepeatedMessage(m, f, i), b);
    } else if (r->HasField(*m, f)) {
      Limpa(r->MutableMessage(m, f), b);
    }
  }
}

// A message is empty when nothing is set, or when what is set consists of empty submessages, at
// any depth. A list of two empty messages counts as empty, but a map with one entry or a scalar
// list with one item does not. An optional scalar explicitly set to 0 is listed as present, so it
// counts as content.
bool IsMessageEmpty(const Message& m) {
  const Reflection* r = m.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(m, &fields);
  for (const FieldDescriptor* f : fields) {
    if (f->is_map()) return false;
    if (f->is_repeated()) {
      if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return false;
      int n = r->FieldSize(m, f);
      for (int i = 0; i < n; ++i) {
        if (!IsMessageEmpty(r->GetRepeatedMessage(m, f, i))) return false;
      }
      continue;
    }
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (!IsMessageEmpty(r->GetMessage(m, f))) return false;
      continue;
    }
    return false;
  }
  return true;
}

// One pass from the top is enough: IsMessageEmpty already looks to the bottom, so a child that
// pruning would leave bare is cleared before it is entered. List elements are pruned inside but
// not removed, which keeps their count and positions. Maps are left alone.
void PruneMessage(Message* m) {
  const Reflection* r = m->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(*m, &fields);
  for (const FieldDescriptor* f : fields) {
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || f->is_map()) continue;
    if (f->is_repeated()) {
      int n = r->FieldSize(*m, f);
      for (int i = 0; i < n; ++i) PruneMessage(r->MutableRepeatedMessage(m, f, i));
    } else if (IsMessageEmpty(r->GetMessage(*m, f))) {
      r->ClearField(m, f);
    } else {
      PruneMessage(r->MutableMessage(m, f));
    }
  }
}

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// name = prefix \w* "Request"
bool MatchesVerb(std::string_view name, std::string_view verb) {
  if (name.substr(0, verb.size()) != verb) return false;
  name.remove_prefix(verb.size());
  constexpr std::string_view kSuffix = "Request";
  if (name.size() < kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
    return false;
  for (char c : name) {
    if (!IsWordChar(c)) return false;
  }
  return true;
}

}  // namespace

bool IsWriteRequest(const Message& m) {
  std::string_view name = m.GetDescriptor()->name();
  // "BatchUpdateItemsRequest" is tested as "UpdateItemsRequest". If the rest has no known verb,
  // the last line also gives false, since no verb starts with "Batch".
  if (name.substr(0, 5) == "Batch") {
    std::string_view rest = name.substr(5);
    if (MatchesVerb(rest, "Create") || MatchesVerb(rest, "Update") || MatchesVerb(rest, "Add"))
      return true;
  }
  return MatchesVerb(name, "Create") || MatchesVerb(name, "Update") || MatchesVerb(name, "Add");
}

void ClearOutputOnly(Message* m) {
  if (m) Limpa(m, Behavior::kOutputOnly);
}

// The answer depends on the type alone, not on the data, so it is cached per type and behaviour. A
// hit avoids walking the type graph again.
bool HasMarked(const Descriptor* md, Behavior b) {
  ChaveDosCampos key{md, b};
  if (const bool* hit = FlagCache().Find(key)) return *hit;
  std::set<std::string> visited;
  bool found = ProcuraMarcado(md, b, visited);
  return *FlagCache().Store(key, found);
}

// The caller's message is left untouched. A type without input-only fields costs no copy: m itself
// comes back and storage is not written. Otherwise the result belongs to *storage and lasts as
// long as that does, so callers must keep both m and storage alive while using the pointer.
const Message* WithoutInputOnly(const Message* m, std::unique_ptr<Message>* storage) {
  if (!m) return nullptr;
  if (!HasMarked(m->GetDescriptor(), Behavior::kInputOnly)) return m;
  std::unique_ptr<Message> copy(m->New());
  copy->CopyFrom(*m);
  Limpa(copy.get(), Behavior::kInputOnly);
  *storage = std::move(copy);
  return storage->get();
}

// Takes the first non-empty "id" among the set, non-repeated submessages, in declaration order; a
// submessage with an empty id does not end the search. The name must start with "Create", so batch
// requests give an empty text.
std::string IdDoCadastro(const Message& m) {
  const Descriptor* md = m.GetDescriptor();
  if (!MatchesVerb(md->name(), "Create")) return "";
  const Reflection* r = m.GetReflection();
  for (int i = 0; i < md->field_count(); ++i) {
    const FieldDescriptor* f = md->field(i);
    if (f->is_repeated() || f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || !r->HasField(m, f))
      continue;
    const Message& sub = r->GetMessage(m, f);
    const FieldDescriptor* id = sub.GetDescriptor()->FindFieldByName("id");
    // GetString aborts on a field of another type, so the check has to come before the read. It
    // also leaves out bytes fields.
    if (!id || id->is_repeated() || id->type() != FieldDescriptor::TYPE_STRING) continue;
    std::string v = sub.GetReflection()->GetString(sub, id);
    if (!v.empty()) return v;
  }
  return "";
}

bool IsProtoEmpty(const Message* m) { return m == nullptr || IsMessageEmpty(*m); }

// Null tells the caller there is nothing to keep; the message itself is then neither changed nor
// freed. Otherwise the same pointer returns, pruned in place.
Message* PruneEmptyMessage(Message* m) {
  if (IsProtoEmpty(m)) return nullptr;
  PruneMessage(m);
  return m;
}

std::string GetCtxValue(const dv::Context& ctx, std::string_view key) { return ctx.Text(key); }

namespace {

// Marks a pair of fields the direct copy does not take: another type on
// each side, a name the target lacks, a second member of one oneof.
struct PorJson {};

// The target's field for a source field, met by JSON name as the JSON
// parser meets it (its JSON name, else its proto name). Per type, built once
// and never replaced.
const FieldDescriptor* CampoDeMesmoNome(const Descriptor* d, const FieldDescriptor* f) {
  using Nomes = absl::flat_hash_map<std::string_view, const FieldDescriptor*>;
  static std::shared_mutex mu;
  static auto* por_tipo = new absl::flat_hash_map<const Descriptor*, std::unique_ptr<Nomes>>();
  const Nomes* nomes = nullptr;
  {
    std::shared_lock lock(mu);
    if (auto it = por_tipo->find(d); it != por_tipo->end()) nomes = it->second.get();
  }
  if (nomes == nullptr) {
    auto novos = std::make_unique<Nomes>();
    // Proto names go in first and JSON names overwrite them, so a JSON name wins when the two
    // clash. A field a_b with JSON name aB can be found under either. The keys are views into the
    // descriptor's own names.
    for (int i = 0; i < d->field_count(); ++i) novos->emplace(d->field(i)->name(), d->field(i));
    for (int i = 0; i < d->field_count(); ++i) (*novos)[d->field(i)->json_name()] = d->field(i);
    std::unique_lock lock(mu);
    // If another thread stored this type meanwhile, its table is used and the one built here is
    // dropped.
    nomes = por_tipo->try_emplace(d, std::move(novos)).first->second.get();
  }
  auto it = nomes->find(f->json_name());
  return it == nomes->end() ? nullptr : it->second;
}

// True when values can move between the fields without conversion. An int32 facing an int64 is
// refused and left to the JSON path.
bool MesmoTipo(const FieldDescriptor* f, const FieldDescriptor* g) {
  if (f->cpp_type() != g->cpp_type() || f->is_repeated() != g->is_repeated() ||
      f->is_map() != g->is_map()) {
    return false;
  }
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      // Text and bytes share one C++ type, but JSON writes bytes as base64, so a straight copy
      // between them would differ.
      return (f->type() == FieldDescriptor::TYPE_BYTES) ==
             (g->type() == FieldDescriptor::TYPE_BYTES);
    case FieldDescriptor::CPPTYPE_ENUM:
      // JSON carries enum values by name, and the same number may have another name in a different
      // enum.
      return f->enum_type() == g->enum_type();
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // Another record is met field by field; a well-known type only as itself.
      return f->message_type() == g->message_type() ||
             (f->message_type()->file()->package() != "google.protobuf" &&
              g->message_type()->file()->package() != "google.protobuf");
    default:
      return true;
  }
}

// Declared ahead because it and CopiaValores call each other for nested messages of different
// types.
void CopiaDireta(const Message& from, Message* to, bool ignora_desconhecidos);

// The pair must have passed MesmoTipo: reflection aborts when a getter or setter does not fit its
// field. In the single-value switch the cases return, so the loop below is reached for repeated
// fields. Maps take that loop as well, as lists of entry messages.
void CopiaValores(const Message& from, const FieldDescriptor* f, Message* to,
                  const FieldDescriptor* g, bool ignora_desconhecidos) {
  const Reflection* rf = from.GetReflection();
  const Reflection* rt = to->GetReflection();
  if (!f->is_repeated()) {
    switch (f->cpp_type()) {
#define DV_COPIA(CPPTYPE, Tipo)                   \
  case FieldDescriptor::CPPTYPE:                  \
    rt->Set##Tipo(to, g, rf->Get##Tipo(from, f)); \
    return;
      DV_COPIA(CPPTYPE_INT32, Int32)
      DV_COPIA(CPPTYPE_INT64, Int64)
      DV_COPIA(CPPTYPE_UINT32, UInt32)
      DV_COPIA(CPPTYPE_UINT64, UInt64)
      DV_COPIA(CPPTYPE_DOUBLE, Double)
      DV_COPIA(CPPTYPE_FLOAT, Float)
      DV_COPIA(CPPTYPE_BOOL, Bool)
      DV_COPIA(CPPTYPE_ENUM, EnumValue)
      DV_COPIA(CPPTYPE_STRING, String)
#undef DV_COPIA
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (f->message_type() == g->message_type()) {
          rt->MutableMessage(to, g)->CopyFrom(rf->GetMessage(from, f));
        } else {
          // MutableMessage makes the target submessage present even when the source one is set but
          // has no content, so presence carries over.
          CopiaDireta(rf->GetMessage(from, f), rt->MutableMessage(to, g), ignora_desconhecidos);
        }
        return;
    }
  }
  const int n = rf->FieldSize(from, f);
  for (int i = 0; i < n; ++i) {
    switch (f->cpp_type()) {
#define DV_COPIA(CPPTYPE, Tipo)                              \
  case FieldDescriptor::CPPTYPE:                             \
    rt->Add##Tipo(to, g, rf->GetRepeated##Tipo(from, f, i)); \
    break;
      DV_COPIA(CPPTYPE_INT32, Int32)
      DV_COPIA(CPPTYPE_INT64, Int64)
      DV_COPIA(CPPTYPE_UINT32, UInt32)
      DV_COPIA(CPPTYPE_UINT64, UInt64)
      DV_COPIA(CPPTYPE_DOUBLE, Double)
      DV_COPIA(CPPTYPE_FLOAT, Float)
      DV_COPIA(CPPTYPE_BOOL, Bool)
      DV_COPIA(CPPTYPE_ENUM, EnumValue)
      DV_COPIA(CPPTYPE_STRING, String)
#undef DV_COPIA
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (f->message_type() == g->message_type()) {
          // Elements are appended in source order, which relies on the target list being empty at
          // the start.
          rt->AddMessage(to, g)->CopyFrom(rf->GetRepeatedMessage(from, f, i));
        } else {
          CopiaDireta(rf->GetRepeatedMessage(from, f, i), rt->AddMessage(to, g),
                      ignora_desconhecidos);
        }
        break;
    }
  }
}

// What the JSON round trip gives, field by field; PorJson where it could
// differ, and the caller takes the round trip instead.
void CopiaDireta(const Message& from, Message* to, bool ignora_desconhecidos) {
  std::vector<const FieldDescriptor*> campos;
  from.GetReflection()->ListFields(from, &campos);
  const Descriptor* destino = to->GetDescriptor();
  for (const FieldDescriptor* f : campos) {
    // An exception leaves any depth of nesting at once. The target may be half filled by then, so
    // the fallback has to start by clearing it.
    if (f->is_extension()) throw PorJson{};
    const FieldDescriptor* g = CampoDeMesmoNome(destino, f);
    if (g == nullptr) {
      if (ignora_desconhecidos) continue;
      throw PorJson{};
    }
    if (!MesmoTipo(f, g)) throw PorJson{};
    // Setting a second member of a oneof silently clears the first. When two source fields lead to
    // members of one target oneof, the copy stops here instead of losing a value.
    if (const auto* oneof = g->containing_oneof();
        oneof != nullptr && to->GetReflection()->HasOneof(*to, oneof)) {
      throw PorJson{};
    }
    CopiaValores(from, f, to, g, ignora_desconhecidos);
  }
}

absl::Status CopiaPorJson(const Message& source, Message* target, bool ignora_desconhecidos) {
  std::string json;
  auto st = google::protobuf::util::MessageToJsonString(source, &json);
  if (!st.ok()) return absl::InvalidArgumentError(std::string(st.message()));
  // Drops whatever the direct attempt had already copied, so those values do not mix with the
  // parsed ones.
  target->Clear();
  google::protobuf::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = ignora_desconhecidos;
  st = google::protobuf::util::JsonStringToMessage(json, target, opts);
  if (!st.ok()) return absl::InvalidArgumentError(std::string(st.message()));
  return absl::OkStatus();
}

}  // namespace

// With kDrop, names the target lacks are skipped. Otherwise such a name sends the copy to the JSON
// parser, whose refusal becomes the returned error. The target is cleared before the source is
// read, so the two must be different messages.
absl::Status CopyByName(const Message& source, Message* target, UnknownNames unknown) {
  const bool ignora = unknown == UnknownNames::kDrop;
  target->Clear();
  try {
    CopiaDireta(source, target, ignora);
    return absl::OkStatus();
  } catch (const PorJson&) {
  }
  return CopiaPorJson(source, target, ignora);
}

// The value must be a JSON object, since a Struct cannot be read from an array or a bare number.
// dump throws on text that is not valid UTF-8; the catch turns that into a status.
absl::StatusOr<google::protobuf::Struct> ToStruct(const nlohmann::json& v) {
  std::string text;
  try {
    text = v.dump();
  } catch (const std::exception& e) {
    return absl::InvalidArgumentError(e.what());
  }
  google::protobuf::Struct out;
  auto st = google::protobuf::util::JsonStringToMessage(text, &out);
  if (!st.ok()) return absl::InvalidArgumentError(std::string(st.message()));
  return out;
}

// The keys are the fields' JSON names. Protobuf's JSON form writes 64-bit integers as strings, so
// they arrive in the Struct as text, not as numbers.
absl::StatusOr<google::protobuf::Struct> ToStruct(const Message& v) {
  std::string text;
  auto st = google::protobuf::util::MessageToJsonString(v, &text);
  if (!st.ok()) return absl::InvalidArgumentError(std::string(st.message()));
  google::protobuf::Struct out;
  st = google::protobuf::util::JsonStringToMessage(text, &out);
  if (!st.ok()) return absl::InvalidArgumentError(std::string(st.message()));
  return out;
}

namespace internal {
// NaN and infinities are spelled out because printf would write them its own way. The buffer fits
// the largest double: a sign, 309 digits, the point and 6 decimals, 317 characters plus the
// terminator. 0.5 gives "0.500000".
std::string FormatDouble6(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%f", d);
  return buf;
}
std::string FormatTime(const dv::types::Time& t) { return t.RFC3339(); }
}  // namespace internal

}  // namespace dv::obj
