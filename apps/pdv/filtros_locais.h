// The screens' saved filters on the terminal (/api/filters): one built-in
// system default per screen key, taken from the entity's own default filter
// each time it is asked for; nothing is read from or written to the
// database, and saving, renaming or deleting a filter is refused.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/filter/filter.pb.h"
#include "base/context.h"

namespace dv::pdv {

inline constexpr std::string_view kFiltroNaoEncontrado = "Filtro não encontrado neste dispositivo";
inline constexpr std::string_view kFiltrosNaNuvem =
    "O caixa não guarda filtros salvos; use o sistema na nuvem";

// The catalogue record of a screen key, or none for a key the terminal does
// not know ("produto", "person", "pedido").
std::optional<::filter::FilterData> Catalogo(std::string_view chave);

class FiltrosLocais {
 public:
  absl::StatusOr<::filter::ListResponse> List(const Context& ctx,
                                              const ::filter::ListRequest& r) const;
  absl::StatusOr<::filter::GetResponse> Get(const Context& ctx,
                                            const ::filter::GetRequest& r) const;
  absl::StatusOr<::filter::FacetsResponse> Facets(const Context& ctx,
                                                  const ::filter::FacetsRequest& r) const;
  absl::StatusOr<::filter::CreateResponse> Create(const Context& ctx,
                                                  const ::filter::CreateRequest& r) const;
  absl::StatusOr<::filter::UpdateResponse> Update(const Context& ctx,
                                                  const ::filter::UpdateRequest& r) const;
  absl::StatusOr<::filter::DeleteResponse> Delete(const Context& ctx,
                                                  const ::filter::DeleteRequest& r) const;
};

// The six /api/filters routes over a FiltrosLocais, on the gateway only.
class ServicoFiltrosLocais : public app::Services {
 public:
  app::App GetApp() override;
};

}  // namespace dv::pdv
