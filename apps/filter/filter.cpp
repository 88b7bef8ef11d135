/*
 * Stores a module's default filter and presets as saved-filter records and reads them back as a
 * catalogue of conditions. Writers and readers meet in the record id: the module name for the
 * default filter, the module plus a slug for a preset. Calls that need the store first take the
 * process-wide service, and without one they log and give up. `CatalogCriteria` builds on
 * `CatalogConditions` to put stored labels into the text that describes a filter. `SetService` has
 * to run before the defaults are added, or nothing is stored.
 */
#include "apps/filter/filter.h"

#include <map>
#include <mutex>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "filter/criteria.h"

namespace dv::filterdata {

namespace {

std::mutex g_mu;
// Built on first use and deliberately not deleted, so it stays usable while other static objects
// are destroyed at exit. Access it with `g_mu` held.
std::shared_ptr<SavedFilterService>& Slot() {
  static auto* s = new std::shared_ptr<SavedFilterService>();
  return *s;
}

// Returns a reference of its own: a `SetService` on another thread cannot destroy the service in
// the middle of a call. A service without its `memory` counts as none.
std::shared_ptr<SavedFilterService> Servico() {
  auto s = GetService();
  if (!s || !s->memory) {
    log::Error(kSemServico);
    return nullptr;
  }
  return s;
}

// Lower case of ASCII and the Latin-1 letters, the rest of UTF-8 unchanged.
std::string Minusculas(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < s.size()) {
      // Ç is C3 87 and becomes C3 A7. A C3 that ends the text has no second byte and is copied by
      // the last branch.
      unsigned char d = s[i + 1];
      // U+00C0..U+00DE (except U+00D7) are 0xC3 0x80..0x9E.
      if (d >= 0x80 && d <= 0x9E && d != 0x97) d += 0x20;
      out += static_cast<char>(c);
      out += static_cast<char>(d);
      // The second byte was consumed together with the first.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

void SetService(std::shared_ptr<SavedFilterService> s) {
  std::lock_guard l(g_mu);
  Slot() = std::move(s);
}

std::shared_ptr<SavedFilterService> GetService() {
  std::lock_guard l(g_mu);
  return Slot();
}

// Each blank gives one hyphen, so two blanks give two. The result is part of stored ids: a change
// to this rule would store the presets again under new ids beside the old ones.
std::string PresetSlug(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    if (c == ' ') c = '-';
  }
  return Minusculas(s);
}

// Names that differ only in case, or in a blank against a hyphen, share an id, and the first one
// stored stays.
std::string PresetId(std::string_view module, std::string_view name) {
  return std::string(module) + "-preset-" + PresetSlug(name);
}

// Creates the module's default filter or, when its id exists, replaces it, so a changed definition
// takes effect at the next call.
void AddDefaultFilters(std::string_view module, ::Filter filter) {
  auto servico = Servico();
  if (!servico) return;
  FilterDataServer& memoria = *servico->memory;
  ::filter::CreateRequest req;
  ::filter::FilterData& d = *req.mutable_filter_data();
  // `CatalogConditions` looks the record up by this id, which also limits a module to one default
  // filter.
  d.set_id(std::string(module));
  d.set_name(std::string(module));
  d.set_module(std::string(module));
  d.set_main_label(filter.main_label());
  d.set_main_help(filter.main_help());
  *d.mutable_main_fields() = filter.main_fields();
  *d.mutable_conditions() = filter.conditions();
  d.set_padrao_sistema(true);
  const Context& ctx = servico->contexto;
  absl::Status st = memoria.Create(ctx, req).status();
  if (st.code() == absl::StatusCode::kAlreadyExists) {
    // Overwrite with the current definition, as Create would have stored it.
    ::filter::FilterData novo = d;
    // The save below goes past `Create`, so the normalising that `Create` does is called by hand.
    memoria.InputParse(ctx, novo);
    auto* f = novo.mutable_fields();
    f->Clear();
    f->set_version(1);
    const int64_t agora = absl::ToUnixSeconds(absl::Now());
    f->mutable_createdat()->set_seconds(agora);
    f->mutable_updatedat()->set_seconds(agora);
    auto saved = memoria.generic().dao().Save(ctx, false, {&novo});
    st = saved.status();
  }
  if (!st.ok())
    log::Error(absl::StrCat("erro ao adicionar filtro padrão: ", ToAbsl(module)), {log::Err(st)});
}

// Unlike the default filter, a stored preset is not replaced. Each preset is created on its own,
// and one that fails is logged without stopping the rest.
void AddDefaultPresets(std::string_view module, const std::vector<DefaultPreset>& presets) {
  auto servico = Servico();
  if (!servico) return;
  for (const auto& p : presets) {
    ::filter::CreateRequest req;
    ::filter::FilterData& d = *req.mutable_filter_data();
    d.set_id(PresetId(module, p.Name));
    d.set_name(p.Name);
    d.set_description(p.Description);
    d.set_main(p.Main);
    for (const auto& c : p.Conditions) *d.add_conditions() = c;
    d.set_module(std::string(module));
    d.set_padrao_sistema(true);
    d.set_preset(true);
    absl::Status st = servico->memory->Create(servico->contexto, req).status();
    // A preset already stored stays as it is, silently (our store says so
    // with the status, not with the words).
    if (st.ok() || st.code() == absl::StatusCode::kAlreadyExists ||
        absl::StrContains(st.message(), "already exists")) {
      continue;
    }
    log::Error(absl::StrCat("erro ao adicionar preset padrão: ", ToAbsl(module), "/", p.Name),
               {log::Err(st)});
  }
}

std::vector<::condition> CatalogConditions(std::string_view module) {
  std::vector<::condition> out;
  auto servico = Servico();
  if (!servico) return out;
  ::filter::GetRequest req;
  req.set_id(std::string(module));
  auto got = servico->memory->Get(servico->contexto, req);
  // A missing record and a failed read both give an empty catalogue, without a log line.
  if (!got.ok()) return out;
  for (const auto& c : got->filter_data().conditions()) {
    if (!c.view_only()) out.push_back(c);
  }
  return out;
}

std::string CatalogCriteria(std::string_view module, const ::Filter* filter) {
  // Leaves before the service is asked for, so a null filter logs nothing.
  if (!filter) return "";
  // `std::less<>` lets `find` take a `string_view` without building a string.
  std::map<std::string, std::string, std::less<>> rotulos;
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> valores;
  for (const auto& c : CatalogConditions(module)) {
    if (!c.label().empty()) rotulos[c.field_name()] = c.label();
    if (c.values_size() > 0) {
      auto& tabela = valores[c.field_name()];
      // When a field appears in several conditions, the last one with values supplies the whole
      // table; the tables are not merged.
      tabela.clear();
      for (const auto& v : c.values()) tabela[v.value()] = v.label();
    }
  }
  return filter::BuildCriteriaFromFilterWithDefaults(
      filter,
      [&](std::string_view campo, std::string_view valor) -> std::string {
        auto t = valores.find(campo);
        if (t == valores.end()) return "";
        auto v = t->second.find(valor);
        return v == t->second.end() ? "" : v->second;
      },
      [&](std::string_view campo) -> std::string {
        auto r = rotulos.find(campo);
        return r == rotulos.end() ? "" : r->second;
      });
}

}  // namespace dv::filterdata
