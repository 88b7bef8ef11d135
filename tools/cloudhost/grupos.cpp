#include "tools/cloudhost/grupos.h"

#include <algorithm>
#include <set>
#include <utility>

#include "absl/strings/str_cat.h"
#include "api/member_handler.h"
#include "apps/org/org.pb.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/org/org_server.h"
#include "str/ids.h"
#include "tools/cloudhost/clientes.h"

namespace dv::cloudhost {
namespace {

constexpr char kColecaoDosGrupos[] = "org_group";
constexpr char kSoAPlataforma[] = "usuário não tem permissão para essa operação";
// A group joins a few companies of one owner.
constexpr int kMaximoDeMembros = 200;

// The groups' own scope, as the platform reads them: no caller's company,
// user or deadline takes part.
Context ContextoDosGrupos(const models::TokenInterno& token) {
  return models::SetInternalRequest(Background()
                                        .WithValue<std::string>("org", kTenantDosGrupos)
                                        .WithValue<std::string>("tenant", kTenantDosGrupos),
                                    token);
}

class Grupos final : public grupoempresas::ServicoDeOrgs {
 public:
  Grupos(std::shared_ptr<dao::Crud> store, std::shared_ptr<orgservice::OrgServer> orgs,
         models::TokenInterno token)
      : store_(std::move(store)), orgs_(std::move(orgs)), token_(std::move(token)) {}

  absl::StatusOr<::org::OrgGroup> GroupById(const Context&, const std::string& id) const override {
    auto lido = store_->Get(ContextoDosGrupos(token_), id);
    if (!lido.ok()) {
      return grpcutil::ErrorInternal(
          absl::StrCat("falha ao buscar o grupo de empresas: ", lido.status().message()));
    }
    const auto* g = dynamic_cast<const ::org::OrgGroup*>(lido->get());
    if (g == nullptr || g->id().empty()) {
      return grpcutil::ErrorInternal(absl::StrCat("grupo de empresas ", id, " não encontrado"));
    }
    return *g;
  }

  absl::StatusOr<RegraDoGrupo> GroupSync(const Context& ctx, const ::org::Org& org,
                                         ::org::OrgGroupCollection colecao) const override {
    auto grupo = GroupById(ctx, org.group_id());
    if (!grupo.ok()) return grupo.status();
    RegraDoGrupo out{*grupo, std::nullopt};
    for (const auto& s : grupo->sync()) {
      if (s.collection() == colecao) {
        out.regra = s;
        break;
      }
    }
    return out;
  }

  absl::StatusOr<std::vector<::org::Org>> OrgsByIds(
      const Context&, const std::vector<std::string>& ids) const override {
    if (ids.empty()) return std::vector<::org::Org>();
    ::org::ListOrgRequest req;
    for (const auto& id : ids) req.add_ids(id);
    req.mutable_filter()->set_limit(static_cast<int64_t>(ids.size()));
    auto r = orgservice::ListOrgs(
        *orgs_, models::TodasAsOrganizacoes(models::SetInternalRequest(Background(), token_)),
        &req);
    if (!r.ok()) return r.status();
    return std::vector<::org::Org>(r->orglist().begin(), r->orglist().end());
  }

  const std::shared_ptr<dao::Crud>& store() const { return store_; }

 private:
  std::shared_ptr<dao::Crud> store_;
  std::shared_ptr<orgservice::OrgServer> orgs_;
  models::TokenInterno token_;
};

// The organisation service's group routes.
class RotasDosGrupos {
 public:
  RotasDosGrupos(std::shared_ptr<const Grupos> grupos, std::shared_ptr<orgservice::OrgServer> orgs,
                 models::TokenInterno token)
      : grupos_(std::move(grupos)), orgs_(std::move(orgs)), token_(std::move(token)) {}

  // The request's company's group and its members.
  absl::StatusOr<::org::GetOrgGroupResponse> GetOrgGroup(Context& ctx,
                                                         const ::org::GetOrgGroupRequest&) const {
    auto org = Empresa(ctx, models::GetOrgFromContext(ctx).id());
    if (!org.ok()) return org.status();
    if (org->group_id().empty()) {
      return grpcutil::ErrorFailedPrecondition(std::string(grupoempresas::kForaDeGrupo));
    }
    auto grupo = grupos_->GroupById(ctx, org->group_id());
    if (!grupo.ok()) return grupo.status();
    auto membros = grupos_->OrgsByIds(ctx, {grupo->org_ids().begin(), grupo->org_ids().end()});
    if (!membros.ok()) return membros.status();
    ::org::GetOrgGroupResponse out;
    *out.mutable_group() = *std::move(grupo);
    for (auto& m : *membros) *out.add_orgs() = std::move(m);
    return out;
  }

  // A group names the companies that share records and a credit limit: only
  // the platform writes one, and each member's record then names it (a
  // company that left names none).
  absl::StatusOr<::org::SaveOrgGroupResponse> SaveOrgGroup(
      Context& ctx, const ::org::SaveOrgGroupRequest& req) const {
    if (!models::IsInternalRequest(ctx, token_)) {
      return absl::PermissionDeniedError(kSoAPlataforma);
    }
    ::org::OrgGroup g = req.group();
    if (g.name().size() < 2 || g.name().size() > 80) {
      return grpcutil::ErrorInvalidArgument(
          "Informe o nome do grupo de empresas (de 2 a 80 caracteres)");
    }
    if (g.org_ids().empty() || g.org_ids_size() > kMaximoDeMembros) {
      return grpcutil::ErrorInvalidArgument(
          absl::StrCat("Informe de 1 a ", kMaximoDeMembros, " empresas no grupo"));
    }
    std::vector<std::string> ids;
    for (const auto& id : g.org_ids()) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    auto membros = grupos_->OrgsByIds(ctx, ids);
    if (!membros.ok()) return membros.status();
    for (const auto& id : ids) {
      const bool existe = std::any_of(membros->begin(), membros->end(),
                                      [&](const ::org::Org& o) { return o.id() == id; });
      if (!existe)
        return grpcutil::ErrorInvalidArgument(absl::StrCat("a empresa ", id, " não existe"));
    }
    g.clear_org_ids();
    for (const auto& id : ids) g.add_org_ids(id);
    const Context dosGrupos = ContextoDosGrupos(token_);
    std::set<std::string> antes;
    bool novo = g.id().empty();
    if (novo) {
      g.set_id(str::Uuid());
    } else {
      auto lido = grupos_->store()->Get(dosGrupos, g.id());
      if (!lido.ok()) return lido.status();
      const auto* anterior = dynamic_cast<const ::org::OrgGroup*>(lido->get());
      novo = anterior == nullptr;
      if (anterior != nullptr) antes = {anterior->org_ids().begin(), anterior->org_ids().end()};
    }
    if (auto st = grupos_->store()->Save(dosGrupos, novo, {&g}); !st.ok()) return st.status();
    // The members name the group; those that left it name none.
    for (auto m : *membros) {
      antes.erase(m.id());
      if (m.group_id() == g.id()) continue;
      m.set_group_id(g.id());
      if (auto st = GravaEmpresa(m); !st.ok()) return st;
    }
    if (!antes.empty()) {
      auto saidas = grupos_->OrgsByIds(ctx, {antes.begin(), antes.end()});
      if (!saidas.ok()) return saidas.status();
      for (auto m : *saidas) {
        if (m.group_id() != g.id()) continue;
        m.clear_group_id();
        if (auto st = GravaEmpresa(m); !st.ok()) return st;
      }
    }
    ::org::SaveOrgGroupResponse out;
    *out.mutable_group() = std::move(g);
    return out;
  }

 private:
  // The company's record as stored, or one with its id alone when it has
  // none (a company outside every group).
  absl::StatusOr<::org::Org> Empresa(const Context& ctx, const std::string& id) const {
    auto lida = OrganizacaoPorId(orgs_)(ctx, id);
    if (absl::IsNotFound(lida.status())) {
      ::org::Org so;
      so.set_id(id);
      return so;
    }
    return lida;
  }

  absl::Status GravaEmpresa(const ::org::Org& m) const {
    const Context daEmpresa =
        models::SetInternalRequest(models::SetOrgInContext(Background(), &m), token_);
    return orgs_->generic().dao().Save(daEmpresa, false, {&m}).status();
  }

  std::shared_ptr<const Grupos> grupos_;
  std::shared_ptr<orgservice::OrgServer> orgs_;
  models::TokenInterno token_;
};

std::shared_ptr<const Grupos> GruposDe(Ambiente& a) {
  return std::make_shared<const Grupos>(
      a.store(kColecaoDosGrupos, ::org::OrgGroup::default_instance()), a.orgs, a.token_interno);
}

}  // namespace

std::shared_ptr<const grupoempresas::ServicoDeOrgs> GruposDoHost(Ambiente& a) {
  return GruposDe(a);
}

std::function<absl::StatusOr<std::vector<std::string>>(const Context&)> OrgsLimiteCreditoDoHost(
    Ambiente& a) {
  auto grupo =
      std::make_shared<const grupoempresas::GrupoDeEmpresas>(GruposDoHost(a), a.permissoes);
  return [grupo, le = OrganizacaoPorId(a.orgs)](
             const Context& ctx) -> absl::StatusOr<std::vector<std::string>> {
    ::org::Org empresa = models::GetOrgFromContext(ctx);
    if (le != nullptr && empresa.group_id().empty()) {
      auto lida = le(ctx, empresa.id());
      if (lida.ok()) {
        empresa = *std::move(lida);
      } else if (!absl::IsNotFound(lida.status())) {
        return lida.status();
      }
    }
    auto membros = grupo->OrgsLimiteCredito(models::SetOrgInContext(ctx, &empresa));
    if (!membros.ok()) return membros.status();
    std::vector<std::string> ids;
    for (const auto& o : *membros) ids.push_back(o.id());
    return ids;
  };
}

absl::Status RegistraGrupos(Ambiente& a, api::MethodTable& t) {
  auto rotas = std::make_shared<const RotasDosGrupos>(GruposDe(a), a.orgs, a.token_interno);
  const std::string base = absl::StrCat("/", orgservice::kOrgService, "/");
  for (auto st :
       {api::HandleMember(t, base + "GetOrgGroup", rotas, &RotasDosGrupos::GetOrgGroup),
        api::HandleMember(t, base + "SaveOrgGroup", rotas, &RotasDosGrupos::SaveOrgGroup)}) {
    if (!st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace dv::cloudhost
