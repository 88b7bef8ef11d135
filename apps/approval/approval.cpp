/*
 * Finds a record's approvals in the store it is given, keeps the catalogue of approval types and
 * builds the error that asks for a missing approval. Concedida and Pendente share one lookup and
 * differ only in the status they want, while Concedidas answers for many records with a single
 * query. Expiry is not part of the filters: it is judged on the rows read, against one clock
 * reading per lookup.
 */
#include "apps/approval/approval.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "base/log.h"
#include "base/quote.h"
#include "dao/typed.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "number/number.h"

namespace dv::approval {
namespace {

// Both parts of the timestamp count; without the nanoseconds an approval could expire almost a
// second early.
absl::Time Expiry(const ::approval::Approval& a) {
  return absl::FromUnixSeconds(a.expires_at().seconds()) +
         absl::Nanoseconds(a.expires_at().nanos());
}

absl::StatusOr<std::optional<::approval::Approval>> Atual(const std::shared_ptr<dao::Crud>& store,
                                                          const Context& ctx, std::string_view type,
                                                          std::string_view record_id,
                                                          ::approval::Status status) {
  // An empty type or record id also means "none", so no query goes out with a blank key.
  if (!store || type.empty() || record_id.empty()) return std::optional<::approval::Approval>();
  ::Filter f;
  f.set_limit(10);
  filter::Builder(&f)
      .Eq("type", std::string(type))
      .Eq("recordId", std::string(record_id))
      .Eq("status", ::approval::Status_Name(status))
      .AddOrderBy("createdAt", ::DESC);
  auto lidas = dao::CrudOf<::approval::Approval>(store).List(ctx, f);
  if (!lidas.ok()) {
    // A failed read is an error and not an empty result, so callers can tell "no approval" from
    // "could not find out".
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao consultar a liberação: ", lidas.status().message()));
  }
  const absl::Time agora = absl::Now();
  // Expired rows keep their status and still come back from the query. If the newest has expired
  // and the next has no expiry, the second is returned.
  for (const auto& a : *lidas) {
    // No expiry means the approval does not lapse. An expiry equal to agora already counts as
    // past, the same limit Venceu uses.
    if (!a->has_expires_at() || Expiry(*a) > agora) return std::optional<::approval::Approval>(*a);
  }
  return std::optional<::approval::Approval>();
}

// Appends v to out, calling itself for nested values. {"b": 10.0, "a": [1, 2]} comes out as
// {"a":[1,2],"b":10}; floats have their own case because dump() would write 10.0.
void Escreve(const nlohmann::json& v, std::string& out) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool primeiro = true;
      for (const auto& [k, item] : v.items()) {  // std::map: keys already sorted
        if (!primeiro) out += ',';
        primeiro = false;
        // Going through a JSON string gives the key its quotes and escapes.
        out += nlohmann::json(k).dump();
        out += ':';
        Escreve(item, out);
      }
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        Escreve(v[i], out);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::number_float:
      out += number::ShortestText(v.get<double>());
      return;
    default:
      out += v.dump();
  }
}

}  // namespace

Catalogo::Catalogo(const std::vector<Type>& types) { RegisterTypes(types); }

void Catalogo::RegisterTypes(const std::vector<Type>& types) {
  // The exclusive lock covers the whole batch, so Tipo sees either none or all of its types.
  std::unique_lock l(mu_);
  for (const auto& t : types) {
    if (t.Code.empty() || t.PermissionCode.empty()) {
      log::Error(absl::StrFormat("tipo de liberação incompleto ignorado (code %s, permissão %s)",
                                 Quote(t.Code), Quote(t.PermissionCode)));
      continue;
    }
    tipos_.emplace(t.Code, t);  // the first entry of a code wins
  }
}

// The pointer outlives the lock because a std::map does not move its entries when others are
// inserted.
const Type* Catalogo::Tipo(std::string_view code) const {
  std::shared_lock l(mu_);
  auto it = tipos_.find(code);
  return it == tipos_.end() ? nullptr : &it->second;
}

absl::StatusOr<std::optional<::approval::Approval>> Concedida(
    const std::shared_ptr<dao::Crud>& store, const Context& ctx, std::string_view type,
    std::string_view record_id) {
  return Atual(store, ctx, type, record_id, ::approval::STATUS_APPROVED);
}

absl::StatusOr<std::optional<::approval::Approval>> Pendente(
    const std::shared_ptr<dao::Crud>& store, const Context& ctx, std::string_view type,
    std::string_view record_id) {
  return Atual(store, ctx, type, record_id, ::approval::STATUS_PENDING);
}

absl::StatusOr<std::map<std::string, ::approval::Approval>> Concedidas(
    const std::shared_ptr<dao::Crud>& store, const Context& ctx, std::string_view type,
    const std::vector<std::string>& record_ids) {
  std::map<std::string, ::approval::Approval> out;
  if (!store || type.empty() || record_ids.empty()) return out;
  ::Filter f;
  // The limit is for the whole query and not for each record: three ids allow 60 rows in total,
  // however they are spread.
  f.set_limit(20 * static_cast<int64_t>(record_ids.size()));
  filter::Builder(&f)
      .Eq("type", std::string(type))
      .InStrings("recordId", record_ids)
      .Eq("status", ::approval::Status_Name(::approval::STATUS_APPROVED))
      .AddOrderBy("createdAt", ::DESC);
  auto lidas = dao::CrudOf<::approval::Approval>(store).List(ctx, f);
  if (!lidas.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao consultar as liberações: ", lidas.status().message()));
  }
  const absl::Time agora = absl::Now();
  for (const auto& a : *lidas) {
    // Rows come newest first, so the first unexpired one of a record is kept and its older ones
    // are skipped. An expired row is not stored, which leaves the place open for an older approval
    // that still holds.
    if (out.count(a->record_id()) || Venceu(*a, agora)) continue;
    out.emplace(a->record_id(), *a);
  }
  return out;
}

// A null approval is accepted, so a lookup that found nothing reads as a granted value of 0.
double ValorConcedido(const ::approval::Approval* a, std::string_view key) {
  if (a == nullptr || !a->has_scope()) return 0;
  auto it = a->scope().fields().find(std::string(key));
  if (it == a->scope().fields().end() || !it->second.has_number_value()) return 0;
  return it->second.number_value();
}

// Callers that check several approvals should pass one now, so that all are judged at the same
// instant; the overload below reads the clock on each call.
bool Venceu(const ::approval::Approval& a, absl::Time now) {
  if (!a.has_expires_at()) return false;
  return !(Expiry(a) > now);
}

bool Venceu(const ::approval::Approval& a) { return Venceu(a, absl::Now()); }

std::string EscopoEmTexto(const nlohmann::json& scope) {
  std::string out;
  Escreve(scope, out);
  return out;
}

absl::Status ErrorLiberacaoNecessaria(const Context&, std::string_view message,
                                      std::string_view type, std::string_view record_id,
                                      const nlohmann::json& scope, std::string_view record_label) {
  std::map<std::string, std::string> md = {
      {"type", std::string(type)},
      {"recordId", std::string(record_id)},
      {"recordLabel", std::string(record_label)},
  };
  if (scope.is_object() && !scope.empty()) {
    // A scope that cannot be serialised costs only its own metadata entry; the caller still gets
    // the approval-needed error.
    try {
      md["scope"] = EscopoEmTexto(scope);
    } catch (const std::exception& e) {
      log::Error(absl::StrFormat("escopo da liberação %s não pôde ser serializado", type),
                 {log::Err(e.what())});
    }
  }
  return grpcutil::ErrorFailedPreconditionWithMetadata(kLiberacaoNecessaria, message, md);
}

}  // namespace dv::approval
