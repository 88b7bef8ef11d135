#include "apps/grupousuario/guarda_do_catalogo.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "api/gateway.h"
#include "api/http.h"
#include "apps/org/org.pb.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "models/context_helpers.h"

namespace dv::grupousuario {
namespace {

// Users of the organisation: "dono" in the ADMIN group, the others in a group
// holding the keys given.
struct Grupos : Dao {
  std::map<std::string, std::set<std::string>> chaves;
  absl::StatusOr<std::optional<::user_group::UserGroup>> GetByUserId(
      const Context&, const std::string& u) override {
    if (u.empty()) return std::optional<::user_group::UserGroup>();
    ::user_group::UserGroup g;
    g.set_name(u == "dono" ? "ADMIN" : "LOJA");
    return std::optional<::user_group::UserGroup>(g);
  }
  absl::StatusOr<::user_group::Permission> GetPermission(const Context&, const std::string& u,
                                                         const std::string& k) override {
    ::user_group::Permission p;
    if (chaves[u].count(k)) p.set_code(k);
    return p;
  }
};

::user_group::Permission Uma(std::string codigo, std::string recurso) {
  ::user_group::Permission p;
  p.set_code(std::move(codigo));
  p.set_resource(std::move(recurso));
  return p;
}

api::MethodHandler Responde() {
  return [](Context&, const api::Message&) -> absl::StatusOr<api::MessagePtr> {
    return api::MessagePtr(new ::org::GetOrgResponse());
  };
}

constexpr char kToken[] = "token-interno-do-teste";

// A table of two services: the organisations', which the catalogue below
// guards, and the user groups', which no record names but the desvio's.
// "BlockOrg" is the platform's; "Delete" stands for a public page's.
struct Mundo {
  std::shared_ptr<Grupos> grupos = std::make_shared<Grupos>();
  std::shared_ptr<Service> servico = std::make_shared<Service>();
  api::MethodTable tabela;

  Mundo() {
    servico->dao = grupos;
    servico->token_interno = models::TokenInterno(kToken);
    for (const char* m :
         {"/org.OrgService/Create", "/org.OrgService/Update", "/org.OrgService/List",
          "/org.OrgService/Get", "/org.OrgService/Invite", "/org.OrgService/ListInviteUser",
          "/org.OrgService/Delete", "/org.OrgService/BlockOrg", "/user_group.UserGroupService/Get",
          "/user_group.UserGroupService/List", "/user_group.UserGroupService/Create"}) {
      EXPECT_TRUE(tabela.Register(m, Responde()).ok()) << m;
    }
  }

  std::vector<Catalogo> Catalogos() const {
    return {{"Organizações",
             {Uma("org.cria", "/org.OrgService/Create"), Uma("org.consulta", "OrgService/List"),
              Uma("org.altera", "OrgService/Update"), Uma("org.admin", "/org.OrgService/List"),
              Uma("org.libera", ""), Uma("org.fantasma", "/org.OrgService/NaoExiste"),
              Uma("org.grupo.cria", "/org.OrgService/Create")}},
            {"Outro", {Uma("org.grupo.ve", "/org.OrgService/Get")}}};
  }

  GuardaDoCatalogo Guarda() const {
    return GuardaDoCatalogo(
        Catalogos(), tabela, servico,
        {.desvios = {{"org.grupo.", "org.OrgService", "user_group.UserGroupService"}},
         .abertos = {{"/org.OrgService/Delete", "página pública"}},
         .plataforma = {{"/org.OrgService/BlockOrg", "só a plataforma bloqueia"}}});
  }
};

Context De(const std::string& source, const std::string& usuario) {
  models::AppContext app;
  app.Source.value = source;
  app.UserId = usuario;
  app.OrgId = "ORG1";
  app.Ctx = Background().WithValue<std::string>("org", "ORG1");
  return Background().WithValue<models::AppContext>(models::kAppContextKey, app);
}

TEST(GuardaDoCatalogo, ReadsEachRecordsRpcInEitherForm) {
  Mundo m;
  const GuardaDoCatalogo g = m.Guarda();
  struct Caso {
    const char* metodo;
    std::vector<std::string> codigos;
  } casos[] = {
      // Full name and the service's own name and method.
      {"/org.OrgService/Create", {"org.cria"}},
      {"/org.OrgService/List", {"org.consulta", "org.admin"}},
      // No record of its own (its one moved away): reads take the list's
      // codes, writes the update's.
      {"/org.OrgService/Get", {"org.consulta", "org.admin"}},
      {"/org.OrgService/ListInviteUser", {"org.consulta", "org.admin"}},
      {"/org.OrgService/Invite", {"org.altera"}},
      // The desvio's family guards the other service's method of that name.
      {"/user_group.UserGroupService/Create", {"org.grupo.cria"}},
      {"/user_group.UserGroupService/Get", {"org.grupo.ve"}},
      // Its list has no code: nobody's; and the platform's.
      {"/user_group.UserGroupService/List", {}},
      {"/org.OrgService/BlockOrg", {}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(g.Codigos(c.metodo), c.codigos) << c.metodo;
  }
  // The record without RPC and the one of a method not in the table name
  // none.
  std::map<std::string, std::vector<std::string>> lidos;
  for (const auto& r : g.Registros()) lidos[r.codigo] = r.metodos;
  EXPECT_EQ(lidos["org.grupo.ve"], std::vector<std::string>{"/user_group.UserGroupService/Get"});
  EXPECT_TRUE(lidos["org.libera"].empty());
  EXPECT_TRUE(lidos["org.fantasma"].empty());
  EXPECT_EQ(g.Guardados(),
            (std::set<std::string, std::less<>>{"org.OrgService", "user_group.UserGroupService"}));
}

TEST(GuardaDoCatalogo, GetTakesTheListsCodesWhenNoRecordNamesIt) {
  Mundo m;
  GuardaDoCatalogo g({{"Organizações", {Uma("org.consulta", "OrgService/List")}}}, m.tabela,
                     m.servico);
  EXPECT_EQ(g.Codigos("/org.OrgService/Get"), std::vector<std::string>{"org.consulta"});
  m.grupos->chaves["ana"] = {"org.consulta"};
  EXPECT_TRUE(g.Confere(De("web", "ana"), "/org.OrgService/Get").ok());
  EXPECT_FALSE(g.Confere(De("web", "bia"), "/org.OrgService/Get").ok());
}

TEST(GuardaDoCatalogo, WhoPassesWhichMethod) {
  Mundo m;
  const GuardaDoCatalogo g = m.Guarda();
  m.grupos->chaves["ana"] = {"org.consulta"};
  m.grupos->chaves["cris"] = {"org.cria",   "org.consulta",   "org.admin",
                              "org.libera", "org.grupo.cria", "org.grupo.ve"};
  m.grupos->chaves["edu"] = {"org.altera"};
  const Context interna =
      models::SetInternalRequest(De("internal", ""), models::TokenInterno(kToken));
  struct Caso {
    const char* nome;
    Context ctx;
    const char* metodo;
    bool passa;
  } casos[] = {
      {"one of the method's codes", De("web", "ana"), "/org.OrgService/List", true},
      {"another code of the catalogue", De("web", "ana"), "/org.OrgService/Create", false},
      {"no key at all", De("web", "bia"), "/org.OrgService/List", false},
      {"the administrator, any guarded method", De("web", "dono"), "/org.OrgService/Create", true},
      {"internal call", interna, "/org.OrgService/Create", true},
      // A write no record names: the line's update code, not the others.
      {"no record: the update's code", De("web", "edu"), "/org.OrgService/Invite", true},
      {"no record: every other code", De("web", "cris"), "/org.OrgService/Invite", false},
      {"no record: the administrator", De("web", "dono"), "/org.OrgService/Invite", true},
      {"no record: internal", interna, "/org.OrgService/Invite", true},
      {"no record: no user at all", De("web", ""), "/org.OrgService/Invite", false},
      {"no record, a read: the list's code", De("web", "ana"), "/org.OrgService/ListInviteUser",
       true},
      {"no record, a read: the update's code", De("web", "edu"), "/org.OrgService/ListInviteUser",
       false},
      // The platform's: no user, not even the administrator.
      {"platform: every code", De("web", "cris"), "/org.OrgService/BlockOrg", false},
      {"platform: the administrator", De("web", "dono"), "/org.OrgService/BlockOrg", false},
      {"platform: a forged internal source", De("internal", "dono"), "/org.OrgService/BlockOrg",
       false},
      {"platform: internal", interna, "/org.OrgService/BlockOrg", true},
      // A method of a guarded service the guard never saw fails closed.
      {"not in the table: the administrator", De("web", "dono"), "/org.OrgService/MudaRevenda",
       false},
      {"not in the table: internal", interna, "/org.OrgService/MudaRevenda", true},
      // An open method (a public page's) is left to its handler.
      {"open: no user at all", De("web", ""), "/org.OrgService/Delete", true},
      // The other service is guarded through the desvio: its list, which no
      // code opens, is nobody's.
      {"moved family, its code missing", De("web", "edu"), "/user_group.UserGroupService/Create",
       false},
      {"moved family, no code opens it", De("web", "cris"), "/user_group.UserGroupService/List",
       false},
      {"moved family, no code opens it: the administrator", De("web", "dono"),
       "/user_group.UserGroupService/List", false},
  };
  for (const auto& c : casos) {
    const absl::Status st = g.Confere(c.ctx, c.metodo);
    EXPECT_EQ(st.ok(), c.passa) << c.nome << ": " << st;
    if (!c.passa) {
      EXPECT_TRUE(absl::IsPermissionDenied(st)) << c.nome;
      EXPECT_EQ(st.message(), std::string(kSemPermissao)) << c.nome;
    }
  }
  // A service no catalogue names is left to its handlers.
  GuardaDoCatalogo so_org({{"Organizações", {Uma("org.cria", "/org.OrgService/Create")}}}, m.tabela,
                          m.servico);
  EXPECT_TRUE(so_org.Confere(De("web", "bia"), "/user_group.UserGroupService/Create").ok());
  EXPECT_FALSE(so_org.Confere(De("web", "bia"), "/org.OrgService/List").ok());
}

// The user groups decide who is an administrator, who holds a code and who
// a notice reaches: their writes open to the organisation's administrator
// and the platform only, whatever codes a user holds; their reads to anyone.
TEST(GuardaDoCatalogo, TheAdministratorsLineIsWrittenByTheAdministratorOrThePlatformOnly) {
  Mundo m;
  for (const char* metodo :
       {"/user_group.UserGroupService/Update", "/user_group.UserGroupService/Delete",
        "/user_group.UserGroupService/AddUser", "/user_group.UserGroupService/RemoveUser",
        "/user_group.UserGroupService/GetUserPermissions"}) {
    ASSERT_TRUE(m.tabela.Register(metodo, Responde()).ok()) << metodo;
  }
  // A record that names a write of the line opens it to no code either.
  std::vector<Catalogo> catalogos = m.Catalogos();
  catalogos.push_back({"Grupos", {Uma("grupo.cria", "/user_group.UserGroupService/Create")}});
  m.grupos->chaves["cris"] = {"org.cria", "org.consulta", "org.admin", "org.altera", "grupo.cria"};
  const GuardaDoCatalogo g(
      catalogos, m.tabela, m.servico,
      {.administrador = {{"user_group.UserGroupService", "os grupos decidem quem pode o quê",
                          "qualquer usuário da empresa vê os grupos"}}});
  EXPECT_TRUE(g.Guardado("user_group.UserGroupService"));
  const Context interna =
      models::SetInternalRequest(De("internal", ""), models::TokenInterno(kToken));
  struct Caso {
    const char* metodo;
    Regra regra;
  } metodos[] = {
      {"/user_group.UserGroupService/Create", Regra::kAdministrador},
      {"/user_group.UserGroupService/Update", Regra::kAdministrador},
      {"/user_group.UserGroupService/Delete", Regra::kAdministrador},
      {"/user_group.UserGroupService/AddUser", Regra::kAdministrador},
      {"/user_group.UserGroupService/RemoveUser", Regra::kAdministrador},
      {"/user_group.UserGroupService/Get", Regra::kAberto},
      {"/user_group.UserGroupService/List", Regra::kAberto},
      {"/user_group.UserGroupService/GetUserPermissions", Regra::kAberto},
  };
  for (const auto& c : metodos) {
    SCOPED_TRACE(c.metodo);
    const Decisao* d = g.DecisaoDe(c.metodo);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->regra, c.regra);
    EXPECT_TRUE(d->codigos.empty());
    EXPECT_FALSE(d->motivo.empty());
    const bool escrita = c.regra == Regra::kAdministrador;
    EXPECT_TRUE(g.Confere(De("web", "dono"), c.metodo).ok());
    EXPECT_TRUE(g.Confere(interna, c.metodo).ok());
    // Every code of the catalogues, no group at all, a forged internal
    // source: refused the writes only.
    for (const Context& outro :
         {De("web", "cris"), De("web", "bia"), De("internal", "bia"), De("web", "")}) {
      const absl::Status st = g.Confere(outro, c.metodo);
      EXPECT_EQ(st.ok(), !escrita) << st;
      if (escrita) EXPECT_EQ(st.message(), std::string(kSemPermissao));
    }
  }
  EXPECT_EQ(NomeDaRegra(Regra::kAdministrador), "administrador");
}

TEST(GuardaDoCatalogo, GuardsTheRoutesAndNetworkCallsNotTheInProcessOnes) {
  Mundo m;
  api::Mux mux;
  ASSERT_TRUE(mux.RegisterService(m.tabela, "org.OrgService").ok());
  // Routes bound before the table is protected reach the guarded handlers.
  ASSERT_TRUE(ProtegeTabela(std::make_shared<const GuardaDoCatalogo>(m.Guarda()), m.tabela).ok());
  m.grupos->chaves["ana"] = {"org.consulta"};
  m.grupos->chaves["cris"] = {"org.cria", "org.consulta", "org.admin"};
  m.grupos->chaves["edu"] = {"org.altera"};
  struct Rota {
    const char* usuario;
    const char* verbo;
    const char* caminho;
    int status;
  } rotas[] = {
      {"ana", "GET", "/api/org", 200},                // List
      {"bia", "GET", "/api/org", 403},                // List without its code
      {"ana", "POST", "/api/orgs", 403},              // Create
      {"dono", "POST", "/api/orgs", 200},             // the administrator
      {"ana", "GET", "/api/orgs/x", 200},             // Get reads as the List
      {"cris", "POST", "/api/orgs/invitation", 403},  // Invite: the update's code
      {"edu", "POST", "/api/orgs/invitation", 200},
      {"dono", "POST", "/api/orgs/invitation", 200},
  };
  for (const auto& r : rotas) {
    SCOPED_TRACE(std::string(r.usuario) + " " + r.verbo + " " + r.caminho);
    api::HttpRequest req;
    req.method = r.verbo;
    req.SetTarget(r.caminho);
    req.body = "{}";
    req.ctx = De("web", r.usuario);
    api::RecordingResponseWriter w;
    mux.ServeHTTP(w, req);
    EXPECT_EQ(w.status() == 0 ? 200 : w.status(), r.status) << w.body();
    if (r.status == 403) EXPECT_NE(w.body().find(kSemPermissao), std::string::npos) << w.body();
  }
  const auto* create = m.tabela.Find("/org.OrgService/Create");
  ASSERT_NE(create, nullptr);
  ::org::CreateOrgRequest req;
  // A service's call of another in process, with its user's context: the
  // route it came by is another method's, so this one is not checked.
  Context em_processo =
      De("web", "bia")
          .WithValue(std::string(api::kExternalCallKey), true)
          .WithValue(std::string(api::kMethodKey), std::string("/org.OrgService/List"));
  EXPECT_TRUE(create->handler(em_processo, req).ok());
  // A gRPC call of this very method over the network is.
  Context rede =
      De("web", "bia")
          .WithPeer(PeerKind::kTcp, "ipv4:10.0.0.9:5000")
          .WithValue(std::string(api::kMethodKey), std::string("/org.OrgService/Create"));
  EXPECT_TRUE(absl::IsPermissionDenied(create->handler(rede, req).status()));
  Context local =
      De("web", "bia")
          .WithPeer(PeerKind::kInProcess, "inproc")
          .WithValue(std::string(api::kMethodKey), std::string("/org.OrgService/Create"));
  EXPECT_TRUE(create->handler(local, req).ok());
}

TEST(GuardaDoCatalogo, ReadsTheCatalogueOfARegistration) {
  app::App a;
  a.Name = "Organizações";
  EXPECT_FALSE(CatalogoDoApp(a).has_value());
  a.CustomData[kChaveDoCatalogo] = std::string("outra coisa");
  EXPECT_FALSE(CatalogoDoApp(a).has_value());
  a.CustomData[kChaveDoCatalogo] =
      std::vector<::user_group::Permission>{Uma("org.cria", "/org.OrgService/Create")};
  auto c = CatalogoDoApp(a);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->origem, "Organizações");
  ASSERT_EQ(c->permissoes.size(), 1u);
  EXPECT_EQ(c->permissoes[0].code(), "org.cria");
}

}  // namespace
}  // namespace dv::grupousuario
