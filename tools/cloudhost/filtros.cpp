#include "tools/cloudhost/filtros.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "api/member_handler.h"
#include "api/method_table.h"
#include "apps/estoque/produto/filtros.h"
#include "apps/filter/filter.h"
#include "apps/grupousuario/permissao.h"
#include "apps/person/service/filtros.h"
#include "apps/vendas/formapagamento/filters.h"
#include "grpc/plugins/service/mescla.h"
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
constexpr char kNaoEncontrado[] = "Registro não encontrado";
constexpr char kSoDonoOuAdministrador[] =
    "só quem salvou o filtro ou um administrador da organização pode alterá-lo ou excluí-lo";

// What a user may do with a filter saved in the organisation.
enum class Acesso { kNenhum, kLe, kAltera };

::condition Condicao(const char* campo, ::Operator op, std::string valor,
                     ::FieldType tipo = ::STRING) {
  ::condition c;
  c.set_field_name(campo);
  c.set_operator_(op);
  c.set_value(std::move(valor));
  c.set_field_type(tipo);
  return c;
}

class Filtros : public std::enable_shared_from_this<Filtros> {
 public:
  Filtros(filterdata::FilterDataServer sistema, filterdata::FilterDataServer daOrganizacao,
          Context contextoDoSistema, std::shared_ptr<const grupousuario::Service> permissoes)
      : sistema_(std::move(sistema)),
        daOrganizacao_(std::move(daOrganizacao)),
        contextoDoSistema_(std::move(contextoDoSistema)),
        permissoes_(std::move(permissoes)) {}

  // A filter changes under its record lock, by whoever may change it: the
  // masked fields (all without a mask) of the request, its owner and its
  // kind kept.
  void InstalaAlteracao() {
    daOrganizacao_.SetOnBeforeUpdate(
        [self = weak_from_this()](const Context& ctx, ::filter::FilterData& guardado,
                                  ::filter::UpdateRequest& r)
            -> absl::StatusOr<std::unique_ptr<::filter::UpdateResponse>> {
          auto filtros = self.lock();
          if (!filtros) return absl::UnavailableError("filtros salvos encerrados");
          if (auto st = filtros->PodeAlterar(ctx, guardado); !st.ok()) return st;
          const std::string dono = guardado.user_id();
          const bool compartilhado = guardado.shared();
          const std::vector<std::string> caminhos(r.update_mask().paths().begin(),
                                                  r.update_mask().paths().end());
          if (auto st = crud::MesclaAtualizacao(guardado, r.filter_data(), caminhos); !st.ok()) {
            return st;
          }
          guardado.set_user_id(dono);
          guardado.set_padrao_sistema(false);
          guardado.set_preset(false);
          // Only the owner shares or stops sharing.
          if (models::GetUserFromContext(ctx).id() != dono) guardado.set_shared(compartilhado);
          return std::unique_ptr<::filter::UpdateResponse>();
        });
  }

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
    ::filter::GetRequest g;
    g.set_id(r.id());
    auto guardado = daOrganizacao_.Get(ctx, g);
    if (!guardado.ok()) return guardado.status();
    if (auto st = PodeAlterar(ctx, guardado->filter_data()); !st.ok()) return st;
    return daOrganizacao_.Delete(ctx, r);
  }

  // The organisation's record the caller may read, else the system's of
  // that id.
  absl::StatusOr<::filter::GetResponse> Get(Context& ctx, const ::filter::GetRequest& r) const {
    if (auto st = ConfereOrganizacao(ctx); !st.ok()) return st;
    auto proprio = daOrganizacao_.Get(ctx, r);
    if (proprio.ok() && AcessoAo(ctx, proprio->filter_data()) == Acesso::kNenhum) {
      return absl::NotFoundError(kNaoEncontrado);
    }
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
  // The owner does everything with a filter; any user of the organisation
  // reads a shared one, which its administrators also change and delete.
  // Someone else's private filter does not exist for anyone else.
  Acesso AcessoAo(const Context& ctx, const ::filter::FilterData& f) const {
    if (!f.user_id().empty() && f.user_id() == models::GetUserFromContext(ctx).id()) {
      return Acesso::kAltera;
    }
    if (!f.shared()) return Acesso::kNenhum;
    return grupousuario::Administrador(permissoes_.get(), ctx) ? Acesso::kAltera : Acesso::kLe;
  }
  absl::Status PodeAlterar(const Context& ctx, const ::filter::FilterData& f) const {
    switch (AcessoAo(ctx, f)) {
      case Acesso::kAltera:
        return absl::OkStatus();
      case Acesso::kLe:
        return absl::PermissionDeniedError(kSoDonoOuAdministrador);
      case Acesso::kNenhum:
        break;
    }
    return absl::NotFoundError(kNaoEncontrado);
  }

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
  std::shared_ptr<const grupousuario::Service> permissoes_;
};

// The filter panels of the registries the host serves without a cloud
// registration of their own: each screen's default filter, as the terminal
// offers it, with the criteria only the cloud answers (stock movements, cost
// and margin of products) kept.
void RegistraCatalogosDosCadastros() {
  const std::pair<const char*, ::Filter (*)()> catalogos[] = {
      {"produto", &produto::DefaultFilters},
      {"person", &person::DefaultFilters},
      {"formapagamento", &formapagamento::DefaultFilters},
  };
  for (const auto& [modulo, padrao] : catalogos) filterdata::AddDefaultFilters(modulo, padrao());
}

// The line: the saved-filter routes, and the registries' panels once the
// host is up.
class LinhaDosFiltros final : public app::Services {
 public:
  explicit LinhaDosFiltros(app::RegisterFunc registra) : registra_(std::move(registra)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = "Filtros salvos";
    a.Grpc.Server = registra_;
    a.AfterStart = [](const std::vector<app::App>&) { RegistraCatalogosDosCadastros(); };
    return a;
  }

 private:
  app::RegisterFunc registra_;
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
  auto proprio = std::make_shared<Filtros>(*std::move(sistema), *std::move(daOrganizacao),
                                           contextoDoSistema, a.permissoes);
  proprio->InstalaAlteracao();
  std::shared_ptr<const Filtros> filtros = std::move(proprio);
  return std::make_unique<LinhaDosFiltros>(
      [filtros](api::MethodTable& t, api::Mux& mux) -> absl::Status {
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
