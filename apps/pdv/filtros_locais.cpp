/*
 * Answers the saved-filter service from code alone. PadraoDe maps a screen key to the function
 * that builds that entity's default filter, and Catalogo turns the result into a catalogue record.
 * List and Get are two ways of reaching that record, and the three write calls fail with one fixed
 * message. No state is held between calls, so a single instance can serve every route.
 */
#include "apps/pdv/filtros_locais.h"

#include <memory>
#include <string>
#include <utility>

#include "api/member_handler.h"
#include "apps/estoque/produto/filtros.h"
#include "apps/person/service/filtros.h"
#include "apps/vendas/formapagamento/filters.h"
#include "apps/vendas/pedido/lista/definicoes.h"

namespace dv::pdv {

namespace {

// Conditions the terminal never offers, whatever the screen: it keeps no
// stock history, costs or margins of its own.
bool Recusada(std::string_view campo) {
  // The names are compared exactly with a condition's field_name, so a condition renamed in an
  // entity's default filter would be offered again until this list follows.
  return campo == "stockMovement" || campo == "rentabilidade" || campo == "markup";
}

using Padrao = ::Filter (*)();

// Returns the function and not its result, so only the requested entity's filter is built. A new
// screen needs a line here; without one its key is unknown to both List and Get.
Padrao PadraoDe(std::string_view chave) {
  if (chave == "produto") return &produto::DefaultFilters;
  if (chave == "person") return &person::DefaultFilters;
  if (chave == "pedido") return &pedido::lista::DefaultFilters;
  if (chave == "formapagamento") return &formapagamento::DefaultFilters;
  return nullptr;
}

}  // namespace

std::optional<::filter::FilterData> Catalogo(std::string_view chave) {
  Padrao padrao = PadraoDe(chave);
  if (!padrao) return std::nullopt;
  const ::Filter f = padrao();
  ::filter::FilterData d;
  // Identifier, name and module all carry the key. This is what lets a client pass the id of a
  // listed record straight to Get, which looks it up as a key.
  d.set_id(std::string(chave));
  d.set_name(std::string(chave));
  d.set_module(std::string(chave));
  d.set_main_label(f.main_label());
  d.set_main_help(f.main_help());
  *d.mutable_main_fields() = f.main_fields();
  // Conditions keep their original order, less the refused ones. The main fields above are copied
  // whole, without this check.
  for (const auto& c : f.conditions())
    if (!Recusada(c.field_name())) *d.add_conditions() = c;
  d.set_padrao_sistema(true);
  return d;
}

absl::StatusOr<::filter::ListResponse> FiltrosLocais::List(const Context&,
                                                           const ::filter::ListRequest& r) const {
  ::filter::ListResponse resp;
  // An unknown module gives an empty list with a success status, so a screen without a default
  // still loads. Get treats the same key as an error.
  if (auto d = Catalogo(r.module())) *resp.add_filter_data_list() = std::move(*d);
  return resp;
}

absl::StatusOr<::filter::GetResponse> FiltrosLocais::Get(const Context&,
                                                         const ::filter::GetRequest& r) const {
  auto d = Catalogo(r.id());
  if (!d) return absl::NotFoundError(std::string(kFiltroNaoEncontrado));
  ::filter::GetResponse resp;
  *resp.mutable_filter_data() = std::move(*d);
  return resp;
}

absl::StatusOr<::filter::FacetsResponse> FiltrosLocais::Facets(
    const Context&, const ::filter::FacetsRequest&) const {
  // The answer is empty whatever was asked.
  return ::filter::FacetsResponse();
}

absl::StatusOr<::filter::CreateResponse> FiltrosLocais::Create(
    const Context&, const ::filter::CreateRequest&) const {
  // The request is not looked at: the refusal depends on where the program runs and not on the
  // data sent, hence a failed precondition and not an invalid argument.
  return absl::FailedPreconditionError(std::string(kFiltrosNaNuvem));
}

absl::StatusOr<::filter::UpdateResponse> FiltrosLocais::Update(
    const Context&, const ::filter::UpdateRequest&) const {
  return absl::FailedPreconditionError(std::string(kFiltrosNaNuvem));
}

absl::StatusOr<::filter::DeleteResponse> FiltrosLocais::Delete(
    const Context&, const ::filter::DeleteRequest&) const {
  return absl::FailedPreconditionError(std::string(kFiltrosNaNuvem));
}

app::App ServicoFiltrosLocais::GetApp() {
  app::App a;
  a.Name = "Filtros do dispositivo";
  a.Grpc.Server = [](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    auto local = std::make_shared<FiltrosLocais>();
    constexpr auto kGateway = api::Transports::kGatewayOnly;
    const std::string kServico = "/filter.FilterDataService/";
    using F = FiltrosLocais;
    // Each step runs only if the previous ones succeeded, so the first failure is the one
    // returned, and the mux is not touched until the table holds all six methods.
    absl::Status st = api::HandleMember(t, kServico + "Create", local, &F::Create, kGateway);
    if (st.ok()) st = api::HandleMember(t, kServico + "Update", local, &F::Update, kGateway);
    if (st.ok()) st = api::HandleMember(t, kServico + "Delete", local, &F::Delete, kGateway);
    if (st.ok()) st = api::HandleMember(t, kServico + "List", local, &F::List, kGateway);
    if (st.ok()) st = api::HandleMember(t, kServico + "Get", local, &F::Get, kGateway);
    if (st.ok()) st = api::HandleMember(t, kServico + "Facets", local, &F::Facets, kGateway);
    if (!st.ok()) return st;
    return mux.RegisterService(t, "filter.FilterDataService");
  };
  return a;
}

}  // namespace dv::pdv
