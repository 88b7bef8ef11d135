/*
 * Turns each registered record type into two closures, one that lists deleted records as trash
 * items and one that restores a record by id, and keeps the pair in a map under its module key.
 * Registration first fills in a missing description or search callback, then moves the settings
 * into one immutable object that both closures share. Both closures fetch deleted records through
 * the same helper, which checks the kind of store and runs the search callback on its own copy of
 * the filter. A shared mutex guards only the map: lookups hand out copies, so listing and
 * restoring run without the lock.
 */
#include "apps/trash/trash.h"

#include <charconv>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "filter/builders.h"

namespace dv::trash {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// The value as plain text: numbers in decimal, booleans as true or false.
std::string TextoDoCampo(const Message& m, const FieldDescriptor* f) {
  const auto* r = m.GetReflection();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      return r->GetString(m, f);
    case FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(r->GetInt32(m, f));
    case FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(r->GetInt64(m, f));
    case FieldDescriptor::CPPTYPE_UINT32:
      return std::to_string(r->GetUInt32(m, f));
    case FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(r->GetUInt64(m, f));
    case FieldDescriptor::CPPTYPE_BOOL:
      return r->GetBool(m, f) ? "true" : "false";
    case FieldDescriptor::CPPTYPE_DOUBLE:
    case FieldDescriptor::CPPTYPE_FLOAT: {
      const double d =
          f->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE ? r->GetDouble(m, f) : r->GetFloat(m, f);
      char buf[32];
      // std::to_chars writes the shortest text that reads back as the same double, so 1.5 gives
      // "1.5" where std::to_string gives "1.500000". It adds no terminator, hence the string built
      // from the range.
      auto [fim, erro] = std::to_chars(buf, buf + sizeof buf, d);
      return erro == std::errc() ? std::string(buf, fim) : std::to_string(d);
    }
    default:
      return "";
  }
}

// A field that tracks presence counts as set even when it holds its default value. Without
// presence, the text decides: an integer 0 reads "0" and counts as unset.
bool Definido(const Message& m, const FieldDescriptor* f) {
  if (f->has_presence()) return m.GetReflection()->HasField(m, f);
  const std::string t = TextoDoCampo(m, f);
  return !(t.empty() || t == "0" || t == "false");
}

// Reflection's GetString aborts on a repeated field or one of another type, so the type is checked
// first and such a record gets an empty id.
std::string IdDe(const Message& m) {
  const auto* f = m.GetDescriptor()->FindFieldByName("id");
  return f && f->cpp_type() == FieldDescriptor::CPPTYPE_STRING && !f->is_repeated()
             ? m.GetReflection()->GetString(m, f)
             : "";
}

absl::StatusOr<std::vector<dao::RecordWithMeta>> ListaExcluidos(const Recurso& r,
                                                                const Context& ctx, ::Filter f) {
  // A null Dao also casts to null, so a registration without a store ends in this same error, when
  // it is used and not when it is registered.
  auto* lixeira = dynamic_cast<dao::SoftDeleteCrud*>(r.Dao.get());
  if (lixeira == nullptr) {
    return absl::FailedPreconditionError(
        absl::StrFormat("o DAO do módulo %s não guarda os excluídos para restaurar", r.Module));
  }
  auto proximo = r.Filter(ctx, f);
  if (!proximo.ok()) return proximo.status();
  // The store is read under the context the callback returned, with the filter as the callback
  // left it.
  return lixeira->ListDeleted(*proximo, f);
}

}  // namespace

const std::vector<std::string_view>& CandidatosDeIdentificacao() {
  static const std::vector<std::string_view> c = {
      "numero",      "number",    "codigo",      "code",   "nome", "name",
      "razaoSocial", "descricao", "description", "titulo", "title"};
  return c;
}

// The result follows the candidates' order, not the order of declaration in the message, so
// "numero" comes before "nome" wherever they stand in the schema.
std::vector<const FieldDescriptor*> CamposIdentificacao(const google::protobuf::Descriptor* tipo,
                                                        bool soTexto) {
  std::vector<const FieldDescriptor*> out;
  for (std::string_view nome : CandidatosDeIdentificacao()) {
    const FieldDescriptor* f = nullptr;
    for (int i = 0; i < tipo->field_count() && f == nullptr; ++i) {
      // The JSON name is compared, so a field declared razao_social, whose default JSON name is
      // razaoSocial, is found.
      if (tipo->field(i)->json_name() == nome) f = tipo->field(i);
    }
    if (f == nullptr || f->is_repeated() || f->is_map() ||
        f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ||
        f->cpp_type() == FieldDescriptor::CPPTYPE_ENUM)
      continue;
    if (soTexto && f->cpp_type() != FieldDescriptor::CPPTYPE_STRING) continue;
    out.push_back(f);
  }
  return out;
}

std::string DescricaoPadrao(const Message& record) {
  std::vector<std::string> partes;
  for (const auto* f : CamposIdentificacao(record.GetDescriptor(), false)) {
    if (!Definido(record, f)) continue;
    partes.push_back(TextoDoCampo(record, f));
    // Unset fields were skipped before this count: numero 7 and nome ACME give "7 · ACME", while
    // numero 0 leaves just "ACME".
    if (partes.size() == 2) break;
  }
  return absl::StrJoin(partes, " · ");
}

void BuscaPadrao(const google::protobuf::Descriptor* tipo, ::Filter& f) {
  if (f.main().empty()) return;
  for (const auto* campo : CamposIdentificacao(tipo, true))
    *f.add_or_conditions() = filter::Contains(campo->json_name(), f.main());
}

absl::Status Registro::Registra(const google::protobuf::Descriptor* tipo, Recurso r) {
  if (r.Module.empty()) return ErrSemModulo.Err();
  if (!r.Describe) r.Describe = DescricaoPadrao;
  if (!r.Filter) {
    // The bare descriptor pointer can be kept because Register passes T::descriptor(), which for a
    // generated type lives as long as the program.
    r.Filter = [tipo](const Context& ctx, ::Filter& f) -> absl::StatusOr<Context> {
      BuscaPadrao(tipo, f);
      return ctx;
    };
  }
  // Copies of an entry share this object, so one obtained before a module is registered again
  // keeps working with its old settings and store. From here on r is moved from, and the key is
  // read from recurso.
  auto recurso = std::make_shared<const Recurso>(std::move(r));
  Entrada e;
  e.list = [recurso](const Context& ctx,
                     const ::Filter& f) -> absl::StatusOr<std::vector<::trash::TrashItem>> {
    auto excluidos = ListaExcluidos(*recurso, ctx, f);
    if (!excluidos.ok()) return excluidos.status();
    std::vector<::trash::TrashItem> itens;
    for (const auto& x : *excluidos) {
      ::trash::TrashItem item;
      const std::string id = x.record ? IdDe(*x.record) : "";
      item.set_id(id);
      std::string descricao = x.record ? recurso->Describe(*x.record) : "";
      item.set_description(descricao.empty() ? id : descricao);
      if (x.deleted_at) {
        // ToUnixSeconds rounds down, so the remainder is never negative, as a protobuf timestamp
        // requires: a quarter of a second before the epoch gives seconds -1 and nanos 750000000.
        const absl::Time t = *x.deleted_at;
        item.mutable_deleted_at()->set_seconds(absl::ToUnixSeconds(t));
        item.mutable_deleted_at()->set_nanos(static_cast<int32_t>(
            (t - absl::FromUnixSeconds(absl::ToUnixSeconds(t))) / absl::Nanoseconds(1)));
      }
      item.set_deleted_by(x.deleted_by);
      itens.push_back(std::move(item));
    }
    return itens;
  };
  e.restore = [recurso](const Context& ctx, std::string_view id) -> absl::Status {
    ::Filter f;
    // This filter also passes through the Filter callback. Its search text is empty, so the
    // default search adds nothing to the id condition.
    filter::Builder(&f).Eq("id", std::string(id));
    auto excluidos = ListaExcluidos(*recurso, ctx, f);
    if (!excluidos.ok()) return excluidos.status();
    if (excluidos->empty() || !excluidos->front().record) return dao::ErrRecordNotFound.Err();
    const Message& record = *excluidos->front().record;
    // The order matters: validation may refuse by status or by messages, the hook runs only once
    // validation has passed, and the store changes last.
    if (recurso->Validate) {
      auto v = validation::Validation::NewWithContext(ctx);
      if (auto st = recurso->Validate(ctx, v, record); !st.ok()) return st;
      // The messages in the text too, not only in the details.
      if (!v.Validated()) return v.InvalidArgument();
    }
    if (recurso->BeforeRestore) {
      if (auto st = recurso->BeforeRestore(ctx, record); !st.ok()) return st;
    }
    // The reference cast cannot throw here, because ListaExcluidos succeeded only after the same
    // cast on the same object.
    return dynamic_cast<dao::SoftDeleteCrud&>(*recurso->Dao).Restore(ctx, id);
  };
  std::unique_lock l(mu_);
  entradas_.insert_or_assign(recurso->Module, std::move(e));
  return absl::OkStatus();
}

// Returns a copy, so the caller can run its closures after the lock is released, even while
// another registration replaces the entry.
std::optional<Entrada> Registro::Find(std::string_view module) const {
  std::shared_lock l(mu_);
  auto it = entradas_.find(module);
  if (it == entradas_.end()) return std::nullopt;
  return it->second;
}

// The keys come out sorted, since they are read from a std::map.
std::vector<std::string> Registro::Modules() const {
  std::shared_lock l(mu_);
  std::vector<std::string> out;
  for (const auto& [m, _] : entradas_) out.push_back(m);
  return out;
}

}  // namespace dv::trash
