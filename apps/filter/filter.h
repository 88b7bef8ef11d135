// Default filters, presets and the condition catalogue of a module, stored
// through the saved-filter CRUD server held by the process-wide `Service`.
// The cloud registers them at start-up; the terminal sets no service, so
// every call logs once and stores or finds nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filter/filter.pb.h"
#include "pb/apps/filter/filter_server.h"

namespace dv::filterdata {

struct SavedFilterService {
  std::shared_ptr<FilterDataServer> memory;
  // The context of every call: no user and no external-call mark. A store
  // kept per company needs its tenant here.
  Context contexto;
};

// The process-wide reference (empty unless a saved-filter service sets it).
void SetService(std::shared_ptr<SavedFilterService> s);
std::shared_ptr<SavedFilterService> GetService();

inline constexpr char kSemServico[] = "filter.Service ou filter.Service.memory não inicializado";

struct DefaultPreset {
  std::string Name;
  std::string Description;
  std::string Main;
  std::vector<::condition> Conditions;
};

// The preset's id part: blanks to hyphens, then lower case.
std::string PresetSlug(std::string_view name);
// module + "-preset-" + slug.
std::string PresetId(std::string_view module, std::string_view name);

void AddDefaultFilters(std::string_view module, ::Filter filter);
void AddDefaultPresets(std::string_view module, const std::vector<DefaultPreset>& presets);
// The default filter's conditions without the view-only ones.
std::vector<::condition> CatalogConditions(std::string_view module);
std::string CatalogCriteria(std::string_view module, const ::Filter* filter);

}  // namespace dv::filterdata
