/*
 * Lists person types, names a person's main one and turns type filters into filters on person ids.
 * List merges the built-in types with the organisation's tags, and Main walks such a list to find
 * the label for a person. ApplyFilter collects the codes from the virtual field, removes its
 * conditions, asks People who carries them and writes one condition in their place. Labels
 * rewrites the same field for display, so it must work on a filter that still holds the codes, and
 * its result is no longer fit for ApplyFilter.
 */
#include "apps/person/tipos.h"

#include <algorithm>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "str/strings.h"

namespace dv::person {
namespace {

// Has to equal one of the values in BuiltinTypes: List inserts the organisation's tags when it
// meets this entry, and without a match they would be lost.
constexpr char kBuiltinAntesDasTags[] = "customer";

std::string SemAspas(std::string_view pedaco) {
  std::string t = str::TrimSpace(pedaco);
  // Strips all quotes at both ends, not just one pair. A piece made of quotes alone ends with b ==
  // e and gives an empty string.
  size_t b = 0, e = t.size();
  while (b < e && t[b] == '\'') ++b;
  while (e > b && t[e - 1] == '\'') --e;
  // Blanks inside the quotes count as nothing too (" ' ' " is no code).
  return str::TrimSpace(t.substr(b, e - b));
}

// Splits before unquoting, so quotes don't protect a comma: 'a,b' gives a and b. Empty pieces stay
// in the result and the callers skip them.
std::vector<std::string> Pedacos(const std::string& value) {
  std::vector<std::string> out;
  for (absl::string_view p : absl::StrSplit(ToAbsl(value), ',')) out.push_back(SemAspas(ToStd(p)));
  return out;
}

// Codes come in first-seen order, AND conditions before OR ones. The comparison is case-sensitive,
// so "VIP,vip" gives two codes here.
std::vector<std::string> ConditionValues(const ::Filter& f) {
  std::vector<std::string> out;
  auto take = [&](const ::condition& c) {
    if (c.field_name() != kCampoPessoaTipo) return;
    for (auto& code : Pedacos(c.value()))
      if (!code.empty() && std::find(out.begin(), out.end(), code) == out.end())
        out.push_back(code);
  };
  for (const auto& c : f.conditions()) take(c);
  for (const auto& c : f.or_conditions()) take(c);
  return out;
}

void RemoveTipo(google::protobuf::RepeatedPtrField<::condition>* list) {
  list->erase(
      std::remove_if(list->begin(), list->end(),
                     [](const ::condition& c) { return c.field_name() == kCampoPessoaTipo; }),
      list->end());
}

}  // namespace

// The order is a ranking, because Main returns the first type in the list that the person carries.
// With customer last, any other built-in type wins over it.
const std::vector<Tipo>& BuiltinTypes() {
  static const std::vector<Tipo> tipos = {
      {"employee", "Funcionário"}, {"salesman", "Vendedor"},    {"transporter", "Transportador"},
      {"vendor", "Fornecedor"},    {"partnership", "Convênio"}, {"customer", "Cliente"}};
  return tipos;
}

absl::StatusOr<std::vector<Tipo>> List(const Context& ctx, FonteDeTags* tags) {
  std::vector<Tipo> daOrg;
  if (tags) {
    ::Filter f;
    f.set_limit(1000);
    auto* c = f.add_conditions();
    c->set_field_name("active");
    c->set_operator_(::EQUALS);
    c->set_value("true");
    auto found = tags->TagsDePessoa(ctx, f);
    // A failing source fails the whole call; the built-in types alone are returned only when there
    // is no source.
    if (!found.ok()) {
      return absl::InternalError(absl::StrCat("falha ao buscar os tipos de cadastro de pessoa: ",
                                              found.status().message()));
    }
    for (const auto& t : *found) {
      std::string name = str::TrimSpace(t.name);
      if (name.empty() || t.is_default) continue;
      // Lowered only to compare with the built-in codes; the tag keeps its own spelling as both
      // value and label.
      const std::string lower = absl::AsciiStrToLower(name);
      bool builtin = false;
      for (const auto& b : BuiltinTypes()) builtin = builtin || b.value == lower;
      if (builtin) continue;
      daOrg.push_back({name, name});
    }
    std::stable_sort(daOrg.begin(), daOrg.end(),
                     [](const Tipo& a, const Tipo& b) { return a.label < b.label; });
  }
  std::vector<Tipo> out;
  for (const auto& b : BuiltinTypes()) {
    if (b.value == kBuiltinAntesDasTags) out.insert(out.end(), daOrg.begin(), daOrg.end());
    out.push_back(b);
  }
  return out;
}

std::string Main(const ::person::Person* p, const std::vector<Tipo>& tipos) {
  if (!p) return kSemTipo;
  // Types are the outer loop, so their order decides and the order of the person's tags doesn't
  // matter.
  for (const auto& t : tipos)
    for (const auto& tag : p->tags())
      if (absl::EqualsIgnoreCase(tag.value(), t.value)) return t.label;
  return kSemTipo;
}

absl::StatusOr<std::vector<::person::Person>> People(const Context& ctx,
                                                     const ListaPessoas& pessoas,
                                                     const std::vector<std::string>& codes) {
  std::vector<std::string> lower;
  for (const auto& c : codes) lower.push_back(str::ToLower(c));
  ::person::ListRequest req;
  req.set_tipo(absl::StrJoin(lower, ","));
  req.set_ignore_default_status(true);
  // Asks for one more than allowed: 5001 answers prove the cap was passed, while a list cut at
  // 5000 would look complete.
  req.mutable_filter()->set_limit(kMaxPessoasPorTipo + 1);
  auto r = pessoas(ctx, req);
  if (!r.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao buscar pessoas por tipo: ", r.status().message()));
  }
  if (r->person_list_size() > kMaxPessoasPorTipo) {
    return absl::FailedPreconditionError(absl::StrFormat(
        "O filtro por tipo de pessoa alcança mais de %d pessoas. Combine com outro filtro (período "
        "ou pessoa) para reduzir a consulta.",
        kMaxPessoasPorTipo));
  }
  return std::vector<::person::Person>(r->person_list().begin(), r->person_list().end());
}

absl::Status ApplyFilter(const Context& ctx, const ListaPessoas& pessoas, ::Filter* f,
                         const std::string& person_id_field) {
  if (!f) return absl::OkStatus();
  auto codes = ConditionValues(*f);
  if (codes.empty()) return absl::OkStatus();
  // Gone from both lists before the lookup, so after an error the filter has lost its type
  // restriction and the caller must not run it.
  RemoveTipo(f->mutable_conditions());
  RemoveTipo(f->mutable_or_conditions());
  auto people = People(ctx, pessoas, codes);
  if (!people.ok()) return people.status();
  auto* c = f->add_conditions();
  // Nobody carries the codes. Returning without a condition would open the query to everyone's
  // records, so one on "id" is added instead.
  if (people->empty()) {
    c->set_field_name("id");
    c->set_operator_(::EQUALS);
    c->set_value("");
    return absl::OkStatus();
  }
  std::vector<std::string> ids;
  for (const auto& p : *people) ids.push_back(str::TrimSpace(p.id()));
  c->set_field_name(person_id_field);
  c->set_operator_(::IN);
  c->set_field_type(::STRING);
  c->set_value(str::QuoteList(",", str::Parts(ids.begin(), ids.end())));
  return absl::OkStatus();
}

::Filter* Labels(::Filter* f) {
  if (!f) return f;
  auto relabel = [](::condition& c) {
    if (c.field_name() != kCampoPessoaTipo) return;
    std::vector<std::string> out;
    for (auto& pedaco : Pedacos(c.value())) {
      if (pedaco.empty()) continue;
      std::string label = pedaco;
      // Exact match, so a code in another letter case, like an organisation's tag, is shown as
      // written.
      for (const auto& b : BuiltinTypes())
        if (b.value == pedaco) label = b.label;
      out.push_back(label);
    }
    c.set_value(absl::StrJoin(out, ", "));
  };
  for (auto& c : *f->mutable_conditions()) relabel(c);
  for (auto& c : *f->mutable_or_conditions()) relabel(c);
  return f;
}

}  // namespace dv::person
