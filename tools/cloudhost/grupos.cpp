#include "tools/cloudhost/grupos.h"

#include <algorithm>
#include <set>
#include <utility>

#include "absl/cleanup/cleanup.h"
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
                 std::shared_ptr<EmpresasDaSessao> empresas, models::TokenInterno token)
      : grupos_(std::move(grupos)),
        orgs_(std::move(orgs)),
        empresas_(std::move(empresas)),
        token_(std::move(token)) {}

  // The request's company's group and its members.
  absl::StatusOr<::org::GetOrgGroupResponse> GetOrgGroup(Context& ctx,
                                                         const ::org::GetOrgGroupRequest&) const {
    auto org = empresas_->Le(models::GetOrgFromContext(ctx).id());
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
    // Whoever joined or left reads his group anew from now on, whatever
    // happens below.
    std::vector<std::string> mudaram(antes.begin(), antes.end());
    mudaram.insert(mudaram.end(), ids.begin(), ids.end());
    absl::Cleanup esquece = [&] { empresas_->Esquece(mudaram); };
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
  absl::Status GravaEmpresa(const ::org::Org& m) const {
    const Context daEmpresa =
        models::SetInternalRequest(models::SetOrgInContext(Background(), &m), token_);
    return orgs_->generic().dao().Save(daEmpresa, false, {&m}).status();
  }

  std::shared_ptr<const Grupos> grupos_;
  std::shared_ptr<orgservice::OrgServer> orgs_;
  std::shared_ptr<EmpresasDaSessao> empresas_;
  models::TokenInterno token_;
};

std::shared_ptr<const Grupos> GruposDe(Ambiente& a) {
  return std::make_shared<const Grupos>(
      a.store(kColecaoDosGrupos, ::org::OrgGroup::default_instance()), a.orgs, a.token_interno);
}

}  // namespace

EmpresasDaSessao::EmpresasDaSessao(std::shared_ptr<dao::Crud> grupos,
                                   std::shared_ptr<orgservice::OrgServer> orgs,
                                   models::TokenInterno token)
    : grupos_(std::move(grupos)), orgs_(std::move(orgs)), token_(std::move(token)) {}

absl::StatusOr<::org::Org> EmpresasDaSessao::Le(const std::string& org_id) {
  uint64_t geracao = 0;
  {
    absl::MutexLock l(&mu_);
    auto it = guardadas_.find(org_id);
    if (it != guardadas_.end() && it->second.ate > absl::Now()) return it->second.empresa;
    geracao = geracao_;
  }
  auto lida = LeDoBanco(org_id);
  if (!lida.ok()) return lida.status();
  const absl::Time agora = absl::Now();
  absl::MutexLock l(&mu_);
  // A read that crossed a change is answered but not kept.
  if (geracao != geracao_) return lida;
  if (guardadas_.size() >= kMaximo) {
    absl::erase_if(guardadas_, [&](const auto& e) { return e.second.ate <= agora; });
    if (guardadas_.size() >= kMaximo) guardadas_.clear();
  }
  guardadas_[org_id] = Guardada{*lida, agora + kValidade};
  return lida;
}

void EmpresasDaSessao::Esquece(const std::vector<std::string>& ids) {
  absl::MutexLock l(&mu_);
  ++geracao_;
  for (const auto& id : ids) guardadas_.erase(id);
}

absl::StatusOr<::org::Org> EmpresasDaSessao::LeDoBanco(const std::string& org_id) const {
  ::org::Org empresa;
  empresa.set_id(org_id);
  auto registro = OrganizacaoPorId(orgs_)(models::SetInternalRequest(Background(), token_), org_id);
  if (absl::IsNotFound(registro.status())) return empresa;
  if (!registro.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao ler a empresa ", org_id, ": ", registro.status().message()));
  }
  if (registro->group_id().empty()) return empresa;
  auto lido = grupos_->Get(ContextoDosGrupos(token_), registro->group_id());
  if (!lido.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao buscar o grupo de empresas: ", lido.status().message()));
  }
  const auto* g = dynamic_cast<const ::org::OrgGroup*>(lido->get());
  if (g == nullptr || g->id().empty()) return empresa;
  if (std::find(g->org_ids().begin(), g->org_ids().end(), org_id) != g->org_ids().end()) {
    empresa.set_group_id(g->id());
  }
  return empresa;
}

std::shared_ptr<EmpresasDaSessao> NovasEmpresasDaSessao(Ambiente& a) {
  return std::make_shared<EmpresasDaSessao>(
      a.store(kColecaoDosGrupos, ::org::OrgGroup::default_instance()), a.orgs, a.token_interno);
}

std::shared_ptr<const grupoempresas::ServicoDeOrgs> GruposDoHost(Ambiente& a) {
  return GruposDe(a);
}

std::shared_ptr<const grupoempresas::GrupoDeEmpresas> GrupoDeEmpresasDoHost(Ambiente& a) {
  return std::make_shared<const grupoempresas::GrupoDeEmpresas>(GruposDoHost(a), a.permissoes);
}

std::function<absl::StatusOr<std::vector<std::string>>(const Context&)> OrgsLimiteCreditoDoHost(
    Ambiente& a) {
  return [grupo = GrupoDeEmpresasDoHost(a), empresas = a.empresasDaSessao](
             const Context& ctx) -> absl::StatusOr<std::vector<std::string>> {
    ::org::Org empresa = models::GetOrgFromContext(ctx);
    // Read here, not taken from the context: work of the host's own (a job)
    // names its company alone.
    if (empresas != nullptr && !empresa.id().empty()) {
      auto lida = empresas->Le(empresa.id());
      if (!lida.ok()) return lida.status();
      empresa = *std::move(lida);
    }
    auto membros = grupo->OrgsLimiteCredito(models::SetOrgInContext(ctx, &empresa));
    if (!membros.ok()) return membros.status();
    std::vector<std::string> ids;
    for (const auto& o : *membros) ids.push_back(o.id());
    return ids;
  };
}

absl::Status RegistraGrupos(Ambiente& a, api::MethodTable& t) {
  auto rotas = std::make_shared<const RotasDosGrupos>(GruposDe(a), a.orgs, a.empresasDaSessao,
                                                      a.token_interno);
  const std::string base = absl::StrCat("/", orgservice::kOrgService, "/");
  for (auto st :
       {api::HandleMember(t, base + "GetOrgGroup", rotas, &RotasDosGrupos::GetOrgGroup),
        api::HandleMember(t, base + "SaveOrgGroup", rotas, &RotasDosGrupos::SaveOrgGroup)}) {
    if (!st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace dv::cloudhost
