/*
 * Runs the group rules against a real SQLite store in a temporary directory, with the organisation
 * service and the permissions replaced by in-memory fakes. The fixture builds one group and a
 * Modulo over Doc records; tests edit the fakes or the module's callbacks, call as user u1 in the
 * company chosen through Em, and read the members' copies back with Copia. The module and the
 * fixture share the same FakeOrgs object, so an edit to it counts from the next call on. The last
 * test uses the organisation server itself instead of a fake list.
 */
#include "apps/grupousuario/grupo_empresas.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "dvtest/doc.pb.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "pb/apps/org/org_server.h"

namespace dv::grupoempresas {
namespace {

namespace fs = std::filesystem;
using ::dvtest::Doc;

::org::Org Empresa(const std::string& id, const std::string& grupo = "G",
                   ::org::UserStatus status = ::org::USER_STATUS_ACTIVE) {
  ::org::Org o;
  o.set_id(id);
  o.set_name("Empresa " + id);
  // An empty grupo makes a company outside any group, since the code under test decides that by an
  // empty group id.
  o.set_group_id(grupo);
  (*o.mutable_users())["u1"].set_status(status);
  return o;
}

// Organisation service with a single group, held in public fields that tests change directly. The
// group's id list and the map of companies are separate, so a test can make them disagree.
struct FakeOrgs : ServicoDeOrgs {
  ::org::OrgGroup grupo;
  std::map<std::string, ::org::Org> orgs;
  absl::StatusOr<::org::OrgGroup> GroupById(const Context&, const std::string& id) const override {
    if (id != grupo.id())
      return grpcutil::ErrorInternal("grupo de empresas " + id + " não encontrado");
    return grupo;
  }
  absl::StatusOr<RegraDoGrupo> GroupSync(const Context&, const ::org::Org&,
                                         ::org::OrgGroupCollection colecao) const override {
    RegraDoGrupo r{grupo, std::nullopt};
    // Without a matching entry the rule stays unset, which means not synchronised; with several
    // for one kind, the last wins.
    for (const auto& s : grupo.sync()) {
      if (s.collection() == colecao) r.regra = s;
    }
    return r;
  }
  absl::StatusOr<std::vector<::org::Org>> OrgsByIds(
      const Context&, const std::vector<std::string>& ids) const override {
    std::vector<::org::Org> out;
    for (const auto& id : ids) {
      // Unknown ids are skipped without an error, which leaves it to ResolveAlvo to notice the
      // gap.
      if (auto it = orgs.find(id); it != orgs.end()) out.push_back(it->second);
    }
    return out;
  }
};

// Grants keys to u1 in company D only (read from the context it is asked with).
struct PermissoesSoEmD : grupousuario::Dao {
  // Any user gets the same group in any company, so the outcome depends on GetPermission alone.
  absl::StatusOr<std::optional<::user_group::UserGroup>> GetByUserId(const Context&,
                                                                     const std::string&) override {
    ::user_group::UserGroup g;
    g.set_name("CAIXAS");
    return std::optional<::user_group::UserGroup>(g);
  }
  absl::StatusOr<::user_group::Permission> GetPermission(const Context& ctx, const std::string&,
                                                         const std::string& key) override {
    ::user_group::Permission p;
    // Elsewhere the permission comes back without a code, and the check takes that as not granted.
    if (models::GetOrgFromContext(ctx).id() == "D") p.set_code(key);
    return p;
  }
};

// Four companies A..D in group G; the user u1 is active in all but C.
class GrupoEmpresas : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs and tests apart; leftovers under the same name
    // are removed before use.
    dir_ = fs::temp_directory_path() /
           ("dv_grupo_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_ = db::Sqlite::Open((dir_ / "dorvesta.db").string()).value();
    store_ = dao::sqlitejson::NewSQLDataBase(db_, "produto", Doc::default_instance());
    orgs_->grupo.set_id("G");
    orgs_->grupo.set_name("Rede");
    for (const char* id : {"A", "B", "C", "D"}) {
      orgs_->grupo.add_org_ids(id);
      orgs_->orgs[id] =
          Empresa(id, "G",
                  std::string(id) == "C" ? ::org::USER_STATUS_INACTIVE : ::org::USER_STATUS_ACTIVE);
    }
    // The delete rule is left at its default. Exclui stays local only for ORG_GROUP_DELETE_LOCAL,
    // so deletions propagate unless a test sets that.
    auto* sync = orgs_->grupo.add_sync();
    sync->set_collection(::org::ORG_GROUP_COLLECTION_PRODUTO);
    auto permissoes = std::make_shared<grupousuario::Service>();
    permissoes->dao = std::make_shared<PermissoesSoEmD>();
    modulo_.Grupo = std::make_shared<GrupoDeEmpresas>(orgs_, permissoes);
    modulo_.Colecao = ::org::ORG_GROUP_COLLECTION_PRODUTO;
    modulo_.Dao = store_;
    // Only the name is shared, so updating an existing copy leaves its other fields alone.
    modulo_.Aplica = [](Doc& d, const Doc& o) { d.set_nome(o.nome()); };
    // Runs with the member's context, so org is the company receiving the copy, not the one that
    // saved. The whole record is copied, id included, because later synchronisations find the copy
    // by that id.
    modulo_.Novo = [this](const Context& c, const Doc& o) -> absl::StatusOr<Doc> {
      const std::string org = models::GetOrgFromContext(c).id();
      if (org == falhaEm_) return absl::InternalError("sem estoque inicial");
      Doc d = o;
      d.set_situacao("copia de " + org);
      return d;
    };
  }
  void TearDown() override {
    store_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  // Builds the context of a request by u1 in the given company, which must be in orgs_, as at()
  // throws otherwise. The company is read at the time of the call, so edits to orgs_ must come
  // before it.
  Context Em(const std::string& org) const {
    const auto o = orgs_->orgs.at(org);
    user::User u;
    u.set_id("u1");
    models::AppContext app;
    app.Source.value = "web";
    app.UserId = "u1";
    app.OrgId = org;
    const Context ctx = models::SetOrgInContext(Context(), &o).WithValue<user::User>("user", u);
    // The AppContext carries the context with organisation and user; OrgsPermitidas starts from
    // this inner context when it asks about another company.
    app.Ctx = ctx;
    return ctx.WithValue<models::AppContext>(models::kAppContextKey, app);
  }
  // A failed result gives an empty list, so an unexpected error shows up as a mismatch of ids.
  std::vector<std::string> Ids(const absl::StatusOr<std::vector<::org::Org>>& orgs) const {
    std::vector<std::string> ids;
    if (orgs.ok()) {
      for (const auto& o : *orgs) ids.push_back(o.id());
    }
    return ids;
  }
  // The member's live copy of id: its name, or "" when it has none.
  std::string Copia(const std::string& org, const std::string& id) {
    auto r = store_->Get(Em(org), id);
    return r.ok() && *r ? static_cast<const Doc&>(**r).nome() : "";
  }
  // Saves straight into one company, without synchronising. A failed ASSERT here leaves only this
  // helper; the test itself goes on.
  void Grava(const std::string& org, const std::string& id, const std::string& nome) {
    Doc d;
    d.set_id(id);
    d.set_nome(nome);
    ASSERT_TRUE(store_->Save(Em(org), true, {&d}).ok());
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::Crud> store_;
  std::shared_ptr<FakeOrgs> orgs_ = std::make_shared<FakeOrgs>();
  Modulo<Doc> modulo_;
  // The company in which Novo fails, read at each call so that a test can set it after SetUp.
  std::string falhaEm_;
};

TEST_F(GrupoEmpresas, SincronizaCopiesIntoEveryOtherMemberOrNone) {
  Grava("A", "p1", "Café");
  // B starts with a copy and takes the update path through Aplica; C and D have none and go
  // through Novo. C is written although u1 is inactive there, because synchronising follows the
  // group and not the user's membership.
  Grava("B", "p1", "Cafe antigo");
  Doc salvo;
  salvo.set_id("p1");
  salvo.set_nome("Café");
  ASSERT_TRUE(modulo_.Sincroniza(Em("A"), {&salvo}).ok());
  EXPECT_EQ(Copia("B", "p1"), "Café");  // the existing copy updated
  EXPECT_EQ(Copia("C", "p1"), "Café");  // first copies inserted
  EXPECT_EQ(Copia("D", "p1"), "Café");

  // A failure in the third of four members (D, after B and C) leaves none changed.
  salvo.set_nome("Café torrado");
  // A new id is needed: p1 now exists in D and would be updated, never reaching the Novo that is
  // made to fail.
  salvo.set_id("p2");
  falhaEm_ = "D";
  auto st = modulo_.Sincroniza(Em("A"), {&salvo});
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  // The word appears twice because Sincroniza adds its own prefix to a name that is itself
  // "Empresa D".
  EXPECT_EQ(st.message(),
            "o cadastro foi gravado nesta empresa, mas a sincronização com o grupo falhou (empresa "
            "Empresa D: sem estoque inicial). Rode a verificação do grupo de empresas.");
  for (const char* org : {"B", "C", "D"}) EXPECT_EQ(Copia(org, "p2"), "") << org;
}

// The deleted copy is not among the live ones read, so the record takes the insertion path, where
// DeleteHard first clears the old row of the same id.
TEST_F(GrupoEmpresas, SincronizaInsertsAgainACopyTheMemberHadDeleted) {
  Grava("B", "p1", "Velho");
  ASSERT_TRUE(store_->Delete(Em("B"), "p1").ok());
  Doc salvo;
  salvo.set_id("p1");
  salvo.set_nome("Novo");
  ASSERT_TRUE(modulo_.Sincroniza(Em("A"), {&salvo}).ok());
  EXPECT_EQ(Copia("B", "p1"), "Novo");
}

// Takes ResolveAlvo through each of its ways to return no target; both the save and the deletion
// must then succeed without doing anything.
TEST_F(GrupoEmpresas, NothingToDoWithoutTargets) {
  Doc salvo;
  salvo.set_id("p1");
  salvo.set_nome("X");
  struct Caso {
    const char* nome;
    std::function<void(FakeOrgs&)> prepara;
  };
  const Caso casos[] = {
      {"kind not synchronised", [](FakeOrgs& o) { o.grupo.clear_sync(); }},
      {"group of the current company alone",
       [](FakeOrgs& o) {
         o.grupo.clear_org_ids();
         o.grupo.add_org_ids("A");
       }},
      {"company outside any group", [](FakeOrgs& o) { o.orgs["A"].clear_group_id(); }},
  };
  // The fake is restored by assigning into the same object, because the module holds a pointer to
  // it; a new FakeOrgs would not be seen.
  const FakeOrgs original = *orgs_;
  for (const auto& c : casos) {
    *orgs_ = original;
    // Must run before Em, which copies company A with its group id into the context.
    c.prepara(*orgs_);
    EXPECT_TRUE(modulo_.Sincroniza(Em("A"), {&salvo}).ok()) << c.nome;
    auto r = modulo_.Exclui(Em("A"), "p1");
    EXPECT_TRUE(r.status.ok() && r.mantidos.empty()) << c.nome;
    // B never had a copy, so an empty name shows that nothing was written there.
    EXPECT_EQ(Copia("B", "p1"), "") << c.nome;
  }
}

TEST_F(GrupoEmpresas, ResolveAlvoRefusesAGroupListingUnknownCompanies) {
  // The group still lists C and D; only their companies are gone.
  orgs_->orgs.erase("C");
  orgs_->orgs.erase("D");
  Doc salvo;
  salvo.set_id("p1");
  auto st = modulo_.Sincroniza(Em("A"), {&salvo});
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  // The message has no synchronisation prefix, because the refusal comes from ResolveAlvo, before
  // the transaction opens.
  EXPECT_EQ(st.message(), "grupo Rede aponta para empresas inexistentes: C, D");
}

// A request names its company as the tenant too (the cloud's session does):
// the copies and deletions still land in each member, none in the caller.
TEST_F(GrupoEmpresas, MembersReachedWhenTheRequestNamesItsTenant) {
  // Em sets no tenant, so it is added here; NoMembro has to replace it for each member.
  const Context daA = Em("A").WithValue<std::string>("tenant", "A");
  Doc salvo;
  salvo.set_id("p9");
  salvo.set_nome("Pão");
  ASSERT_TRUE(modulo_.Sincroniza(daA, {&salvo}).ok());
  // p9 was never saved in A, so a copy found there would mean that a member's write had landed in
  // the caller's company.
  EXPECT_EQ(Copia("A", "p9"), "");
  for (const char* org : {"B", "C", "D"}) EXPECT_EQ(Copia(org, "p9"), "Pão") << org;
  auto r = modulo_.Exclui(daA, "p9");
  ASSERT_TRUE(r.status.ok()) << r.status;
  for (const char* org : {"B", "C", "D"}) EXPECT_EQ(Copia(org, "p9"), "") << org;
}

TEST_F(GrupoEmpresas, ExcluiFollowsTheDeleteRule) {
  for (const char* org : {"B", "C", "D"}) Grava(org, "p1", "Café");
  // With the local rule Exclui returns before visiting any member, and all three copies survive.
  orgs_->grupo.mutable_sync(0)->set_on_delete(::org::ORG_GROUP_DELETE_LOCAL);
  auto local = modulo_.Exclui(Em("A"), "p1");
  EXPECT_TRUE(local.status.ok());
  for (const char* org : {"B", "C", "D"}) EXPECT_EQ(Copia(org, "p1"), "Café") << org;

  // Propagated: C refuses by a business rule and keeps it; the others go on.
  orgs_->grupo.mutable_sync(0)->set_on_delete(::org::ORG_GROUP_DELETE_PROPAGATE);
  // The callback can be swapped between calls because the module builds its rules anew for each
  // one.
  modulo_.ValidaExclusao = [](const Context& c, const std::string&) {
    if (models::GetOrgFromContext(c).id() != "C") return absl::OkStatus();
    return grpcutil::ErrorFailedPrecondition("produto com estoque");
  };
  auto r = modulo_.Exclui(Em("A"), "p1");
  EXPECT_TRUE(r.status.ok()) << r.status;
  // A failed precondition counts as a business rule: the status stays ok and the refusal becomes a
  // message.
  EXPECT_EQ(r.mantidos, std::vector<std::string>{"mantido em Empresa C: produto com estoque"});
  EXPECT_EQ(Copia("B", "p1"), "");
  EXPECT_EQ(Copia("C", "p1"), "Café");
  // D comes after C in the group, so its deletion shows that the loop went on past the refusal.
  EXPECT_EQ(Copia("D", "p1"), "");

  // Any other failure stops, keeping what earlier members did.
  Grava("B", "p2", "Chá");
  // An unavailable store is no business rule. B, visited before C, has already lost p2 and does
  // not get it back.
  modulo_.ValidaExclusao = [](const Context& c, const std::string&) {
    if (models::GetOrgFromContext(c).id() != "C") return absl::OkStatus();
    return absl::UnavailableError("banco fora");
  };
  auto falha = modulo_.Exclui(Em("A"), "p2");
  EXPECT_EQ(falha.status.message(), "falha ao validar a exclusão na empresa Empresa C: banco fora");
  EXPECT_EQ(Copia("B", "p2"), "");
}

TEST_F(GrupoEmpresas, OrgsPermitidasKeepsTheCurrentCompanyWhateverTheMembership) {
  const GrupoDeEmpresas& grupo = *modulo_.Grupo;
  // C is the current company and the user is not active there; D is not asked.
  EXPECT_EQ(Ids(grupo.OrgsPermitidas(Em("C"), {"A", "B", "C"}, "")),
            (std::vector<std::string>{"A", "B", "C"}));
  // Not among the ids: it is not added; the inactive member is left out.
  EXPECT_EQ(Ids(grupo.OrgsPermitidas(Em("A"), {"B", "C"}, "")), (std::vector<std::string>{"B"}));
  // With a key, each other member is asked in its own context: only D grants it.
  EXPECT_EQ(Ids(grupo.OrgsDoGrupo(Em("B"), "vendas.pedido.consulta")),
            (std::vector<std::string>{"B", "D"}));
  // Without a key active membership is enough, so A and D join the current company B, and the
  // inactive C stays out.
  EXPECT_EQ(Ids(grupo.OrgsDoGrupo(Em("B"), "")), (std::vector<std::string>{"A", "B", "D"}));
  // A is valid on its own, but Z is not in the group and the whole request is refused.
  auto fora = grupo.OrgsPermitidas(Em("A"), {"A", "Z"}, "");
  EXPECT_EQ(fora.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(fora.status().message(), "a empresa Z não faz parte do grupo");
}

TEST_F(GrupoEmpresas, OrgsLimiteCreditoByMode) {
  const GrupoDeEmpresas& grupo = *modulo_.Grupo;
  // The group has no credit mode set yet, so each company stands alone.
  EXPECT_EQ(Ids(grupo.OrgsLimiteCredito(Em("B"))), std::vector<std::string>{"B"});
  orgs_->grupo.set_credit_limit(::org::ORG_GROUP_CREDIT_LIMIT_GROUP);
  // C is in the answer although u1 is inactive there, since the credit limit ignores membership.
  EXPECT_EQ(Ids(grupo.OrgsLimiteCredito(Em("C"))), (std::vector<std::string>{"A", "B", "C", "D"}));
  // The members did not include the current company: it comes last.
  orgs_->orgs["E"] = Empresa("E");
  // E names group G as its own, but the group's list does not contain E.
  EXPECT_EQ(Ids(grupo.OrgsLimiteCredito(Em("E"))),
            (std::vector<std::string>{"A", "B", "C", "D", "E"}));
}

TEST_F(GrupoEmpresas, EmptySlotAndCompaniesOutsideAGroup) {
  orgs_->orgs["S"] = Empresa("S", "");
  const GrupoDeEmpresas semServico(nullptr, nullptr);
  // The copy keeps the store and callbacks and swaps only the group, so modulo_ still has its
  // service for the comparison below.
  Modulo<Doc> modulo = modulo_;
  modulo.Grupo = std::make_shared<GrupoDeEmpresas>(nullptr, nullptr);
  Doc salvo;
  salvo.set_id("p1");

  // Outside any group: the company alone, nothing to copy; the group reads refuse.
  EXPECT_EQ(Ids(semServico.OrgsLimiteCredito(Em("S"))), std::vector<std::string>{"S"});
  EXPECT_TRUE(modulo.Sincroniza(Em("S"), {&salvo}).ok());
  // With and without a service the answer is the same, which fixes the order of the two checks in
  // GrupoAtual.
  for (const auto& st : {semServico.OrgsDoGrupo(Em("S"), "").status(),
                         modulo_.Grupo->OrgsDoGrupo(Em("S"), "").status()}) {
    EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(std::string(st.message()), kForaDeGrupo);
  }
  // In a group, every operation needs the organisation service.
  for (const auto& st :
       {semServico.OrgsDoGrupo(Em("A"), "").status(),
        semServico.OrgsPermitidas(Em("A"), {"A"}, "").status(),
        semServico.OrgsLimiteCredito(Em("A")).status(), modulo.Sincroniza(Em("A"), {&salvo}),
        modulo.Exclui(Em("A"), "p1").status}) {
    EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
    EXPECT_EQ(std::string(st.message()), kSemServicoDeOrgs);
  }
}

TEST_F(GrupoEmpresas, OrgsMembroAtivoTreatsEachIdInOrder) {
  // Ignores the ids asked for and returns B as blocked, so the function itself has to drop it.
  auto lista = [this](const std::vector<std::string>&,
                      const std::string& user) -> absl::StatusOr<std::vector<::org::Org>> {
    EXPECT_EQ(user, "u1");
    return std::vector<::org::Org>{orgs_->orgs["A"], Empresa("B", "G", ::org::USER_STATUS_BLOCKED)};
  };
  // A is asked for twice but returned once by lista; it must still appear twice in the result.
  auto m = OrgsMembroAtivo(Em("A"), {"A", "B", "A"}, lista);
  ASSERT_TRUE(m.ok()) << m.status();
  EXPECT_EQ(Ids(m->ativas), (std::vector<std::string>{"A", "A"}));
  EXPECT_EQ(m->fora, std::vector<std::string>{"B"});

  auto vazio = OrgsMembroAtivo(Em("A"), {}, lista);
  EXPECT_TRUE(vazio.ok() && vazio->ativas.empty() && vazio->fora.empty());
  // The cause's text is kept behind a prefix that says what was being done.
  auto falha = OrgsMembroAtivo(Em("A"), {"A"}, [](const auto&, const auto&) {
    return absl::StatusOr<std::vector<::org::Org>>(absl::UnavailableError("fora do ar"));
  });
  EXPECT_EQ(falha.status().message(), "falha ao buscar as empresas: fora do ar");
}

TEST_F(GrupoEmpresas, OrgsMembroAtivoOverTheOrganisationsServer) {
  // The companies get a table of their own in the same database file as the products.
  auto orgStore = dao::sqlitejson::NewSQLDataBase(db_, "orgs", ::org::Org::default_instance());
  // Rows are created under a fixed tenant, which the server must use again to find them.
  const Context cadastro = Context().WithValue(std::string("tenant"), std::string("cadastro"));
  for (const auto& o : {orgs_->orgs["A"], Empresa("B", "G", ::org::USER_STATUS_BLOCKED)})
    ASSERT_TRUE(orgStore->Create(cadastro, o).ok());
  auto server = orgservice::NewOrgServer(orgStore);
  ASSERT_TRUE(server.ok()) << server.status();
  // The organisations' table is the service's own, whatever company asks.
  server->SetOnSetContext([](const Context& ctx, std::string_view) {
    // The request comes from company C, so the tenant is set to the one the rows were stored
    // under.
    return ctx.WithValue(std::string("tenant"), std::string("cadastro"));
  });
  // The same ids as in the test with the fake list, and the same answer expected, now through the
  // server's own listing.
  auto m = OrgsMembroAtivo(Em("C"), {"A", "B", "A"},
                           orgservice::ListaEmpresasDoUsuario(*server, models::TokenInterno("t")));
  ASSERT_TRUE(m.ok()) << m.status();
  EXPECT_EQ(Ids(m->ativas), (std::vector<std::string>{"A", "A"}));
  EXPECT_EQ(m->fora, std::vector<std::string>{"B"});
}

}  // namespace
}  // namespace dv::grupoempresas
