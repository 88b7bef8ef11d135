#include "tools/cloudhost/filtros.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "absl/strings/str_cat.h"
#include "api/member_handler.h"
#include "api/method_table.h"
#include "apps/filter/filter.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/filter/filter_server.h"

namespace dv::cloudhost {
namespace {

constexpr int64_t kLimitePadrao = 50;
constexpr int64_t kLimiteMaximo = 200;
// A module's system records: its default filter and its presets.
constexpr int64_t kLimiteDoSistema = 500;
constexpr size_t kTextoMaximo = 100;
constexpr int kIdsMaximos = 200;

constexpr char kOrganizacaoReservada[] = "organização reservada aos filtros do sistema";

::condition Condicao(const char* campo, ::Operator op, std::string valor,
                     ::FieldType tipo = ::STRING) {
  ::condition c;
  c.set_field_name(campo);
  c.set_operator_(op);
  c.set_value(std::move(valor));
  c.set_field_type(tipo);
  return c;
}

class Filtros {
 public:
  Filtros(filterdata::FilterDataServer sistema, filterdata::FilterDataServer daOrganizacao,
          Context contextoDoSistema)
      : sistema_(std::move(sistema)),
        daOrganizacao_(std::move(daOrganizacao)),
        contextoDoSistema_(std::move(contextoDoSistema)) {}

  // A user's filter: a new record of the caller, never a system one.
  absl::StatusOr<::filter::CreateResponse> Create(Context& ctx,
                                                  const ::filter::CreateRequest& r) const {
    if (auto st = ConfereOrganizacao(ctx); !st.ok()) return st;
    ::filter::CreateRequest pedido = r;
    ::filter::FilterData& d = *pedido.mutable_filter_data();
    d.clear_id();
    d.set_padrao_sistema(false);
    d.set_user_id(models::GetUserFromContext(ctx).id());
    return daOrganizacao_.Create(ctx, pedido);
  }

  absl::StatusOr<::filter::UpdateResponse> Update(Context& ctx,
                                                  const ::filter::UpdateRequest& r) const {
    if (auto st = ConfereOrganizacao(ctx); !st.ok()) return st;
    return daOrganizacao_.Update(ctx, r);
  }

  absl::StatusOr<::filter::DeleteResponse> Delete(Context& ctx,
                                                  const ::filter::DeleteRequest& r) const {
    if (auto st = ConfereOrganizacao(ctx); !st.ok()) return st;
    return daOrganizacao_.Delete(ctx, r);
  }

  // The organisation's record, else the system's of that id.
  absl::StatusOr<::filter::GetResponse> Get(Context& ctx, const ::filter::GetRequest& r) const {
    if (auto st = ConfereOrganizacao(ctx); !st.ok()) return st;
    auto proprio = daOrganizacao_.Get(ctx, r);
    if (!absl::IsNotFound(proprio.status())) return proprio;
    return sistema_.Get(contextoDoSistema_, r);
  }

  // The module's system records (its default filter first, then its
  // presets), then the organisation's own: the caller's and the shared ones.
  absl::StatusOr<::filter::ListResponse> List(Context& ctx, const ::filter::ListRequest& r) const {
    if (auto st = ConfereOrganizacao(ctx); !st.ok()) return st;
    if (r.module().size() > kTextoMaximo || r.name().size() > kTextoMaximo ||
        r.ids_size() > kIdsMaximos) {
      return grpcutil::ErrorInvalidArgument("consulta de filtros salvos longa demais");
    }
    ::filter::ListRequest doSistema;
    *doSistema.mutable_filter() = Selecao(r, kLimiteDoSistema, 0);
    auto sistema = sistema_.List(contextoDoSistema_, doSistema);
    if (!sistema.ok()) return sistema.status();
    auto* lista = sistema->mutable_filter_data_list();
    // The default filter, then the presets as first made (to the second the
    // store keeps), then by id.
    std::sort(lista->begin(), lista->end(),
              [](const ::filter::FilterData& a, const ::filter::FilterData& b) {
                const auto& x = a.fields().createdat();
                const auto& y = b.fields().createdat();
                return std::make_tuple(a.preset(), x.seconds(), x.nanos(), a.id()) <
                       std::make_tuple(b.preset(), y.seconds(), y.nanos(), b.id());
              });

    const int64_t pedido = r.filter().limit();
    ::filter::ListRequest proprios;
    *proprios.mutable_filter() =
        Selecao(r, pedido <= 0 ? kLimitePadrao : std::min(pedido, kLimiteMaximo),
                std::max<int64_t>(r.filter().skip(), 0));
    ::Filter& f = *proprios.mutable_filter();
    *f.add_or_conditions() = Condicao("userId", ::EQUALS, models::GetUserFromContext(ctx).id());
    *f.add_or_conditions() = Condicao("shared", ::EQUALS, "true", ::BOOLEAN);
    auto daOrganizacao = daOrganizacao_.List(ctx, proprios);
    if (!daOrganizacao.ok()) return daOrganizacao.status();
    for (auto& d : *daOrganizacao->mutable_filter_data_list()) *lista->Add() = std::move(d);
    return *std::move(sistema);
  }

 private:
  // No request speaks for the system's tenant: its records change only
  // through the registrations at start.
  static absl::Status ConfereOrganizacao(const Context& ctx) {
    if (ctx.Text("org") == kTenantDosFiltrosDoSistema) {
      return absl::PermissionDeniedError(kOrganizacaoReservada);
    }
    return absl::OkStatus();
  }

  // The request's module, name and ids as the store's conditions; nothing
  // else of the caller's filter reaches the store.
  static ::Filter Selecao(const ::filter::ListRequest& r, int64_t limite, int64_t salto) {
    ::Filter f;
    f.set_limit(limite);
    f.set_skip(salto);
    if (!r.module().empty()) *f.add_conditions() = Condicao("module", ::EQUALS, r.module());
    if (!r.name().empty()) *f.add_conditions() = Condicao("name", ::CONTAINS, r.name());
    for (const auto& id : r.ids()) f.add_ids(id);
    ::OrderBy* ordem = f.add_orderby();
    ordem->set_field_name("fields.createdAt");
    ordem->set_direction(::ASC);
    return f;
  }

  filterdata::FilterDataServer sistema_;
  filterdata::FilterDataServer daOrganizacao_;
  Context contextoDoSistema_;
};

}  // namespace

absl::StatusOr<std::unique_ptr<app::Services>> FiltrosSalvos(Ambiente& a) {
  auto store = a.store("filter_data", ::filter::FilterData::default_instance());
  auto sistema = filterdata::NewFilterDataServer(store);
  if (!sistema.ok()) return sistema.status();
  auto daOrganizacao = filterdata::NewFilterDataServer(store);
  if (!daOrganizacao.ok()) return daOrganizacao.status();
  const Context contextoDoSistema =
      Background()
          .WithValue<std::string>("org", kTenantDosFiltrosDoSistema)
          .WithValue<std::string>("tenant", kTenantDosFiltrosDoSistema);
  auto servico = std::make_shared<filterdata::SavedFilterService>();
  servico->memory = std::make_shared<filterdata::FilterDataServer>(*sistema);
  servico->contexto = contextoDoSistema;
  filterdata::SetService(std::move(servico));
  auto filtros = std::make_shared<const Filtros>(*std::move(sistema), *std::move(daOrganizacao),
                                                 contextoDoSistema);
  return ServicoRegistrado(
      "Filtros salvos", [filtros](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        const std::string base = absl::StrCat("/", filterdata::kFilterDataService, "/");
        for (auto st : {api::HandleMember(t, base + "Create", filtros, &Filtros::Create),
                        api::HandleMember(t, base + "Update", filtros, &Filtros::Update),
                        api::HandleMember(t, base + "Delete", filtros, &Filtros::Delete),
                        api::HandleMember(t, base + "Get", filtros, &Filtros::Get),
                        api::HandleMember(t, base + "List", filtros, &Filtros::List)}) {
          if (!st.ok()) return st;
        }
        if (auto st = api::RegisterUnimplemented(t, filterdata::kFilterDataService); !st.ok()) {
          return st;
        }
        return mux.RegisterService(t, filterdata::kFilterDataService);
      });
}

}  // namespace dv::cloudhost
