// The service catalogue over a real SQLite file: the record rules (checks,
// preparation, slug), the import reported row by row with its counts, the
// permission before anything else, the bulk tax change, the clone, the
// update merge of the CRUD server and the copy into the company's group,
// all members or none.
#include "apps/servico/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>

#include "dao/forwarding_crud.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "google/protobuf/util/json_util.h"
#include "grpc/plugins/service/testing/recording_crud.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "models/context_helpers.h"

namespace dv::servico {
namespace {

using ::servico::Servico;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A parse failure is recorded with the offending text but does not stop the test: the caller gets
// whatever was filled in so far. Field names may come in either JSON or proto spelling.
Servico DeJson(const std::string& text) {
  Servico s;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(text, &s).ok()) << text;
  return s;
}

::org::Org Empresa(const std::string& id, const std::string& grupo) {
  ::org::Org o;
  o.set_id(id);
  o.set_name("Empresa " + id);
  o.set_group_id(grupo);
  return o;
}

// The user's group holds the keys granted.
struct GruposDoTeste : grupousuario::Dao {
  // Shared with the service under test through grupos_, so a test that changes the set in mid-run
  // changes the answer to the next request without building the service again.
  std::set<std::string> concedidas;
  // Any user id gets the same group, so a permission depends on the granted set alone.
  absl::StatusOr<std::optional<::user_group::UserGroup>> GetByUserId(const Context&,
                                                                     const std::string&) override {
    ::user_group::UserGroup g;
    g.set_name("CAIXAS");
    return std::optional<::user_group::UserGroup>(g);
  }
  // A key that was not granted is answered with OK and a Permission whose code is empty, not with
  // an error; turning that into a refusal is left to the permission check.
  absl::StatusOr<::user_group::Permission> GetPermission(const Context&, const std::string&,
                                                         const std::string& key) override {
    ::user_group::Permission p;
    if (concedidas.count(key)) p.set_code(key);
    return p;
  }
};

// Group G of A, B and C sharing the catalogue.
struct OrgsDoTeste : grupoempresas::ServicoDeOrgs {
  ::org::OrgGroup grupo;
  // Em() puts the address of an entry into the request context. A std::map keeps its elements in
  // place when others are inserted, so those pointers hold as long as the entry is not erased.
  std::map<std::string, ::org::Org> orgs;
  absl::StatusOr<::org::OrgGroup> GroupById(const Context&, const std::string&) const override {
    return grupo;
  }
  // Gives the group together with its rule for the asked collection. Without a matching rule the
  // optional stays empty, and if two entries named the same collection the later one would win.
  absl::StatusOr<RegraDoGrupo> GroupSync(const Context&, const ::org::Org&,
                                         ::org::OrgGroupCollection colecao) const override {
    RegraDoGrupo r{grupo, std::nullopt};
    for (const auto& s : grupo.sync()) {
      if (s.collection() == colecao) r.regra = s;
    }
    return r;
  }
  // Ids with no company are left out without an error, and the result keeps the order of the ids
  // asked for. The group is filled as A, B, C, so B comes before C, which the failed-copy test
  // relies on.
  absl::StatusOr<std::vector<::org::Org>> OrgsByIds(
      const Context&, const std::vector<std::string>& ids) const override {
    std::vector<::org::Org> out;
    for (const auto& id : ids) {
      if (auto it = orgs.find(id); it != orgs.end()) out.push_back(it->second);
    }
    return out;
  }
};

// Fails every save made in one company.
class FalhaNaEmpresa : public dao::ForwardingCrud {
 public:
  using ForwardingCrud::ForwardingCrud;
  // Empty lets every save through, which is how each test starts. A test sets it once the records
  // it needs are in place.
  std::string empresa;
  // The company comes from the request context, not from the records, so with empresa "C" a save
  // made for B passes and the same records saved for C fail. The refusal comes before the
  // forwarding, so nothing of the failed save reaches the database.
  absl::StatusOr<std::vector<const dao::Message*>> Save(
      const Context& ctx, bool insert, const std::vector<const dao::Message*>& records) override {
    if (!empresa.empty() && models::GetOrgFromContext(ctx).id() == empresa) {
      return absl::InternalError("disco cheio");
    }
    return ForwardingCrud::Save(ctx, insert, records);
  }
};

// Builds the service over three layers: the recorder outermost, then the failing store, then
// SQLite. The service talks to the recorder, so tests can count its calls, and the group copies
// pass through the failing layer too. Companies A, B and C form a group and S stands alone.
// Helpers that seed or read go straight to the store, past the import and the CRUD server.
class CatalogoDeServicos : public ::testing::Test {
 protected:
  void SetUp() override {
    banco_ = std::make_unique<dao::testing::BancoTemporario>("servico");
    ASSERT_TRUE(banco_->db());
    // Kept in a member as well as inside the recorder, because a test has to reach its empresa
    // field after the layers are stacked.
    falha_ = std::make_shared<FalhaNaEmpresa>(dao::sqlitejson::NewSQLDataBase(
        banco_->db(), kColecaoServico, Servico::default_instance()));
    store_ = std::make_shared<crud::testing::RecordingCrud>(falha_);
    grupos_->concedidas = {kPermissaoImportacao};
    auto permissoes = std::make_shared<grupousuario::Service>();
    permissoes->dao = grupos_;
    orgs_->grupo.set_id("G");
    orgs_->grupo.set_name("Rede");
    for (const char* id : {"A", "B", "C"}) {
      orgs_->grupo.add_org_ids(id);
      orgs_->orgs[id] = Empresa(id, "G");
    }
    // The empty group id puts S outside the group. It is the default company of the helpers, so a
    // test that names no company works without group copies.
    orgs_->orgs["S"] = Empresa("S", "");
    // The rule that covers the service catalogue. Without it GroupSync would return the group with
    // no rule for this collection.
    orgs_->grupo.add_sync()->set_collection(::org::ORG_GROUP_COLLECTION_SERVICO);
    Dependencias d;
    d.store = store_;
    // The lambda holds the permission service by shared_ptr, so it outlives SetUp for as long as
    // the service keeps the function.
    d.checaPermissao = [permissoes](const Context& ctx, std::string_view chave) {
      return grupousuario::CheckPermissao(permissoes.get(), ctx, chave);
    };
    d.grupo = std::make_shared<grupoempresas::GrupoDeEmpresas>(orgs_, permissoes);
    auto s = Service::New(std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    service_ = *std::move(s);
  }
  // Releases from the top down: the service lets go of the store, the stores let go of each other,
  // and the database they were opened on goes last. A new member that holds the store must be
  // reset before banco_.
  void TearDown() override {
    service_.reset();
    store_.reset();
    falha_.reset();
    banco_.reset();
  }

  // A web request of user u1 in a company (S: in no group).
  Context Em(const std::string& org = "S") const {
    // Must stay a reference: the context below keeps the address of this company, and a local copy
    // would be gone when the function returns. An id missing from the map throws here.
    const auto& o = orgs_->orgs.at(org);
    ::user::User u;
    u.set_id("u1");
    models::AppContext app;
    app.Source.value = "web";
    app.UserId = "u1";
    app.OrgId = org;
    const Context ctx = models::SetOrgInContext(Context(), &o).WithValue<::user::User>("user", u);
    // The application context carries the request context as it was before this value was added:
    // company and user are in it, the application context itself is not.
    app.Ctx = ctx;
    return ctx.WithValue<models::AppContext>(models::kAppContextKey, app);
  }
  // Writes directly to the store, so neither the preparation nor the catalogue's checks run and
  // the id in the text is used as given. The result is the record as parsed, not as read back.
  Servico Grava(const std::string& text, const std::string& org = "S") {
    Servico s = DeJson(text);
    auto r = store_->Save(Em(org), true, {&s});
    EXPECT_TRUE(r.ok()) << r.status();
    return s;
  }
  std::vector<Servico> Todos(const std::string& org = "S") {
    ::Filter f;
    // Ordering by name is what lets tests use fixed positions: BARBA comes before CORTE whatever
    // the insertion order or the ids.
    f.add_orderby()->set_field_name("nome");
    auto lidos = store_->List(Em(org), f);
    EXPECT_TRUE(lidos.ok()) << lidos.status();
    std::vector<Servico> out;
    if (lidos.ok()) {
      // The cast holds because the store was opened with Servico as its record type.
      for (const auto& m : *lidos) out.push_back(static_cast<const Servico&>(*m));
    }
    return out;
  }
  absl::StatusOr<::servico::ImportServicoResponse> Importa(const std::vector<Servico>& linhas,
                                                           bool validaSo = false,
                                                           const std::string& org = "S") {
    ::servico::ImportServicoRequest req;
    req.set_validate_only(validaSo);
    for (const auto& l : linhas) *req.add_servicos() = l;
    return service_->Import(Em(org), req);
  }
  // Runs the checks alone, without InputParse before them. That is why a record with no unit fails
  // here, while an import row with no unit gets "UN" first and passes.
  static std::vector<std::string> Mensagens(const Servico& s) {
    auto v = validation::Validation::NewWithContext(Context());
    Validate(v, s);
    return v.GetErrors();
  }

  std::unique_ptr<dao::testing::BancoTemporario> banco_;
  std::shared_ptr<FalhaNaEmpresa> falha_;
  std::shared_ptr<crud::testing::RecordingCrud> store_;
  std::shared_ptr<GruposDoTeste> grupos_ = std::make_shared<GruposDoTeste>();
  std::shared_ptr<OrgsDoTeste> orgs_ = std::make_shared<OrgsDoTeste>();
  std::shared_ptr<Service> service_;
};

TEST_F(CatalogoDeServicos, ChecksAddOneMessagePerFailedRuleInOrder) {
  // One byte over the limit of 60, so the message has to report 61.
  const std::string codigo61(61, 'C');
  struct Caso {
    std::string nome;
    Servico s;
    std::vector<std::string> mensagens;
  };
  // The cases sit on the edges of the ranges: 1825 days pass and 1826 fail, price 0 passes and
  // -0.01 fails. An empty name yields the required message without a second one about its length.
  // Each composition item that points at the record adds its own message, so two such items give
  // two. In the last case both ids are empty, and empty equals empty.
  const std::vector<Caso> casos = {
      {"valid with price 0", DeJson(R"({"nome":"CORTE","un":"UN","valorUnitario":0})"), {}},
      {"empty name: required only", DeJson(R"({"un":"UN"})"), {"Nome é obrigatório"}},
      {"one-byte name",
       DeJson(R"({"nome":"X","un":"UN"})"),
       {"Nome (X) precisa ter entre 2 e 120 caracteres, ele possui 1"}},
      {"61-byte code",
       DeJson(R"({"nome":"CORTE","un":"UN","codigo":")" + codigo61 + R"("})"),
       {"Codigo (" + codigo61 + ") precisa ter entre 1 e 60 caracteres, ele possui 61"}},
      {"no unit", DeJson(R"({"nome":"CORTE"})"), {"Un é obrigatório"}},
      {"seven-byte unit",
       DeJson(R"({"nome":"CORTE","un":"UNIDADE"})"),
       {"Un (UNIDADE) precisa ter entre 1 e 6 caracteres, ele possui 7"}},
      {"1826 days",
       DeJson(R"({"nome":"CORTE","un":"UN","diasValidade":1826})"),
       {"Dias Validade precisa ser entre 0 e 1825, valor atual 1826"}},
      {"1825 days", DeJson(R"({"nome":"CORTE","un":"UN","diasValidade":1825})"), {}},
      {"negative price",
       DeJson(R"({"nome":"CORTE","un":"UN","valorUnitario":-1})"),
       {"Campo Valor Unitario precisa ser maior que \"0\""}},
      {"every rule at once, in order",
       DeJson(R"({"codigo":")" + codigo61 + R"(","diasValidade":2000,"valorUnitario":-0.01})"),
       {"Nome é obrigatório",
        "Codigo (" + codigo61 + ") precisa ter entre 1 e 60 caracteres, ele possui 61",
        "Un é obrigatório", "Dias Validade precisa ser entre 0 e 1825, valor atual 2000",
        "Campo Valor Unitario precisa ser maior que \"0\""}},
      {"composite naming itself twice",
       DeJson(R"({"id":"s1","nome":"KIT","un":"UN","composto":true,
                  "composicao":[{"itemId":"s1"},{"itemId":"p2"},{"itemId":"s1"}]})"),
       {kAutoComposicao, kAutoComposicao}},
      {"not composite: its items are not checked",
       DeJson(R"({"id":"s1","nome":"KIT","un":"UN","composicao":[{"itemId":"s1"}]})"),
       {}},
      {"an item without itemId in a record without id is the record itself",
       DeJson(R"({"nome":"KIT","un":"UN","composto":true,"composicao":[{"nome":"X"}]})"),
       {kAutoComposicao}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(Mensagens(c.s), c.mensagens) << c.nome;
  }
  // A price that is no finite number fails as a negative one.
  for (double valor :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // A bare test for a price below zero would let both values through: NaN compares false with
    // every number, and infinity is greater than zero.
    Servico s = DeJson(R"({"nome":"CORTE","un":"UN"})");
    s.set_valor_unitario(valor);
    EXPECT_THAT(Mensagens(s), ElementsAre("Campo Valor Unitario precisa ser maior que \"0\""))
        << valor;
  }
}

// Covers InputParse and EnsureSlug without a store.
TEST_F(CatalogoDeServicos, PreparationNormalisesAndGivesASlugOnce) {
  struct Caso {
    std::string nome;
    std::string entrada;
    std::string nomeEsperado, codigoEsperado, slugEsperado;
  };
  // In the first case the code becomes SRV_01 while the slug takes it as srv-01, joined to the
  // name by a dash. In the second the code is a single blank, which ends up empty and leaves no
  // trailing dash in the slug. In the last, "&" and "@" stay in the name but turn into "and" and
  // "at" in the slug.
  const std::vector<Caso> casos = {
      {"name and code", R"({"nome":"Corte de Cabelo","codigo":"srv_01"})", "CORTE DE CABELO",
       "SRV_01", "corte-de-cabelo-srv-01"},
      {"blanks, accents and quotes", R"({"nome":"  escova   progressiva  d'água ","codigo":" "})",
       "ESCOVA PROGRESSIVA DAGUA", "", "escova-progressiva-dagua"},
      {"a slug given stays", R"({"nome":"barba","ecommerce":{"slug":"minha-barba"}})", "BARBA", "",
       "minha-barba"},
      {"symbols", R"({"nome":"Corte & Barba @ Centro","codigo":"A1"})", "CORTE & BARBA @ CENTRO",
       "A1", "corte-and-barba-at-centro-a1"},
  };
  for (const auto& c : casos) {
    Servico s = DeJson(c.entrada);
    InputParse(s);
    EXPECT_EQ(s.nome(), c.nomeEsperado) << c.nome;
    EXPECT_EQ(s.codigo(), c.codigoEsperado) << c.nome;
    EXPECT_EQ(s.ecommerce().slug(), c.slugEsperado) << c.nome;
    EXPECT_EQ(s.un(), "UN") << c.nome;
    EXPECT_EQ(s.situacao(), "ATIVO") << c.nome;
    EXPECT_GT(s.created_at().seconds(), 0) << c.nome;
    EXPECT_GT(s.updated_at().seconds(), 0) << c.nome;
  }
  // The zero time is no time.
  Servico zero = DeJson(R"({"nome":"corte","createdAt":"0001-01-01T00:00:00Z"})");
  InputParse(zero);
  // The year 1 is a negative number of Unix seconds, so this bound tells a time replaced by now
  // from the zero time left in place.
  EXPECT_GT(zero.created_at().seconds(), 1700000000);
  // Given values stay; a slug once set survives a change of name.
  Servico s = DeJson(
      R"({"nome":"corte","un":"H","situacao":"INATIVO","createdAt":"2024-05-01T10:00:00Z"})");
  InputParse(s);
  EXPECT_EQ(s.un(), "H");
  EXPECT_EQ(s.situacao(), "INATIVO");
  EXPECT_EQ(s.created_at().seconds(), 1714557600);
  s.set_nome("OUTRO");
  // False means nothing was set: the slug "corte" came from the first preparation and is kept
  // although the name is now OUTRO, so an address already in use does not change with a rename.
  EXPECT_FALSE(EnsureSlug(s));
  EXPECT_EQ(s.ecommerce().slug(), "corte");
}

TEST_F(CatalogoDeServicos, ImportNeedsItsPermissionBeforeAnythingElse) {
  grupos_->concedidas.clear();
  // The empty list matters here: it would be refused for being empty, so getting the permission
  // error for it shows that the permission is checked first.
  for (const auto& linhas :
       {std::vector<Servico>{}, std::vector<Servico>{DeJson(R"({"nome":"CORTE"})")}}) {
    auto r = Importa(linhas);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kPermissionDenied);
    EXPECT_EQ(grpcutil::ErrorMessage(r.status()), "usuário não tem permissão para essa operação");
  }
  EXPECT_TRUE(Todos().empty());
  grupos_->concedidas = {kPermissaoImportacao};
  auto vazia = Importa({});
  ASSERT_FALSE(vazia.ok());
  EXPECT_EQ(vazia.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(grpcutil::ErrorMessage(vazia.status()), kListaVazia);
}

// Two stored services, A (SRV01 CORTE) and B (SRV02 BARBA), and rows that
// match them, fail the checks or are new.
class CatalogoDeServicosImportacao : public CatalogoDeServicos {
 protected:
  void SetUp() override {
    CatalogoDeServicos::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function. Without this test the seeding
    // below would go on with a store that may be null.
    if (HasFatalFailure()) return;
    Grava(R"({"id":"a","nome":"CORTE","codigo":"SRV01","un":"UN","valorUnitario":30,
              "diasGarantia":7,"ecommerce":{"slug":"corte-srv01"}})");
    Grava(R"({"id":"b","nome":"BARBA","codigo":"SRV02","un":"UN","valorUnitario":20})");
    // Forgets the two seeding saves, so the counts in the tests are the import's own.
    store_->Clear();
  }
  // Nine rows, numbered from 1 in the report. Rows 1 and 2 update A and B, rows 7 and 8 are new,
  // and rows 3, 4, 5, 6 and 9 fail one check each: 4 successes and 5 failures. Changing or moving
  // a row means changing the report, the query lists and the line numbers expected below.
  std::vector<Servico> Linhas() const {
    Servico infinito = DeJson(R"({"nome":"lavagem"})");
    infinito.set_valor_unitario(std::numeric_limits<double>::infinity());
    return {
        // Its code names A, its name B: A is updated.
        DeJson(
            R"({"codigo":" srv01 ","nome":"barba","valorUnitario":40,"un":"H","diasValidade":30})"),
        // No code, B's name in lower case with stray blanks: B, code kept.
        DeJson(R"({"nome":"  barba  ","valorUnitario":0})"),
        DeJson(R"({"nome":"x","codigo":"c3"})"),
        DeJson(R"({"codigo":"C4"})"),
        DeJson(R"({"nome":"escova","valorUnitario":-1})"),
        DeJson(R"({"nome":"escova","diasValidade":1826})"),
        // The same new code twice: two services.
        DeJson(R"({"nome":"hidratação","codigo":"N1","valorUnitario":55.5})"),
        DeJson(R"({"nome":"hidratação  dupla","codigo":"N1"})"),
        infinito,
    };
  }
  // Lists the row labels of one category in report order. A missing category gives an empty list,
  // so the comparison fails with a readable message instead of the lookup ending the run.
  static std::vector<std::string> Contas(const ::imports::ImportResponse& r, const std::string& g) {
    std::vector<std::string> out;
    auto it = r.erros_by_category().find(g);
    if (it == r.erros_by_category().end()) return out;
    for (const auto& e : it->second.errors()) out.push_back(e.account());
    return out;
  }
  // Used for both the real import and the validate-only run, so the two are held to the same
  // report, word for word.
  void ConfereRelatorio(const ::imports::ImportResponse& r) {
    EXPECT_EQ(r.report_title(), "Importação de Serviços");
    EXPECT_EQ(r.result(), "Importação concluída: 4 serviços importados com sucesso, 5 falhas");
    // The updated rows are listed among the categories yet count as successes: 2 updates plus 2
    // inserts. The two new services appear in no category.
    EXPECT_EQ(r.success(), 4);
    EXPECT_EQ(r.failed(), 5);
    EXPECT_EQ(r.total(), 9);
    EXPECT_TRUE(r.html_report().empty());
    EXPECT_EQ(r.erros_by_category_size(), 2);
    // The labels show the row after preparation, so "x" with code "c3" reads "C3 - X". A missing
    // code or name leaves its place blank.
    EXPECT_THAT(Contas(r, "Inválido"),
                ElementsAre("Linha 3, Serviço: C3 - X", "Linha 4, Serviço: C4 - ",
                            "Linha 5, Serviço:  - ESCOVA", "Linha 6, Serviço:  - ESCOVA",
                            "Linha 9, Serviço:  - LAVAGEM"));
    const auto& invalidos = r.erros_by_category().at("Inválido").errors();
    for (const auto& e : invalidos) EXPECT_EQ(e.reason(), "Falha na validação");
    EXPECT_THAT(invalidos[0].details(),
                ElementsAre("Nome (X) precisa ter entre 2 e 120 caracteres, ele possui 1"));
    EXPECT_THAT(invalidos[1].details(), ElementsAre("Nome é obrigatório"));
    EXPECT_THAT(invalidos[2].details(),
                ElementsAre("Campo Valor Unitario precisa ser maior que \"0\""));
    EXPECT_THAT(invalidos[3].details(),
                ElementsAre("Dias Validade precisa ser entre 0 e 1825, valor atual 1826"));
    EXPECT_THAT(Contas(r, "Atualizado"),
                ElementsAre("Linha 1, Serviço: SRV01 - BARBA", "Linha 2, Serviço:  - BARBA"));
    const auto& atualizados = r.erros_by_category().at("Atualizado").errors();
    for (const auto& e : atualizados)
      EXPECT_EQ(e.reason(), "Serviço já existente, será atualizado");
    EXPECT_THAT(atualizados[0].details(),
                ElementsAre("Código: SRV01", "Nome: BARBA", "Valor: 40.00"));
    // The details describe the row, not the merged service: the code is empty here although the
    // stored record keeps SRV02.
    EXPECT_THAT(atualizados[1].details(), ElementsAre("Código: ", "Nome: BARBA", "Valor: 0.00"));
  }
};

TEST_F(CatalogoDeServicosImportacao, ReportsEveryRowAndStoresInTwoBatches) {
  auto r = Importa(Linhas());
  ASSERT_TRUE(r.ok()) << r.status();
  ConfereRelatorio(r->report());

  // One query by code, one by name; one insert batch, one update batch.
  const auto filtros = store_->ListFilters();
  // The lists below follow row order and keep repeats, so N1 appears twice. Rows without a code
  // add nothing to the first list, and row 4, without a name, adds nothing to the second. Row 1 is
  // looked up by name even though its code already matches, and rows that fail the checks are
  // looked up too.
  ASSERT_EQ(filtros.size(), 2u);
  EXPECT_EQ(filtros[0].conditions(0).field_name(), "codigo");
  EXPECT_EQ(filtros[0].conditions(0).operator_(), ::IN);
  EXPECT_EQ(filtros[0].conditions(0).value(), "'SRV01','C3','C4','N1','N1'");
  EXPECT_EQ(filtros[0].limit(), 0);
  EXPECT_EQ(filtros[1].conditions(0).field_name(), "nome");
  EXPECT_EQ(filtros[1].conditions(0).value(),
            "'BARBA','BARBA','X','ESCOVA','ESCOVA','HIDRATACAO','HIDRATACAO DUPLA','LAVAGEM'");
  EXPECT_EQ(store_->Saves(), 2);

  const auto todos = Todos();
  ASSERT_EQ(todos.size(), 4u);
  std::map<std::string, Servico> porId;
  std::vector<Servico> novos;
  for (const auto& s : todos) {
    // Seeded records are known by their ids; what remains was inserted by the import. The new ones
    // stay in name order, so HIDRATACAO is first.
    if (s.id() == "a" || s.id() == "b") {
      porId[s.id()] = s;
    } else {
      novos.push_back(s);
    }
  }
  // A took the row's name, price, unit and days; its code, warranty and slug stay.
  const Servico& a = porId["a"];
  EXPECT_EQ(a.nome(), "BARBA");
  EXPECT_EQ(a.codigo(), "SRV01");
  EXPECT_EQ(a.valor_unitario(), 40);
  EXPECT_EQ(a.un(), "H");
  EXPECT_EQ(a.dias_validade(), 30u);
  EXPECT_EQ(a.dias_garantia(), 7u);
  EXPECT_EQ(a.ecommerce().slug(), "corte-srv01");
  // The import writes no audit block. A record created through the CRUD server does get one, as
  // the clone test shows with version 1.
  EXPECT_FALSE(a.has_fields());
  const Servico& b = porId["b"];
  EXPECT_EQ(b.codigo(), "SRV02");
  // The row's price 0 replaces the stored 20, while its empty code left SRV02 alone.
  EXPECT_EQ(b.valor_unitario(), 0);
  ASSERT_EQ(novos.size(), 2u);
  for (const auto& s : novos) {
    EXPECT_EQ(s.codigo(), "N1");
    EXPECT_EQ(s.id().size(), 27u);
    EXPECT_EQ(s.un(), "UN");
    EXPECT_EQ(s.situacao(), "ATIVO");
    EXPECT_FALSE(s.has_fields());
  }
  EXPECT_EQ(novos[0].nome(), "HIDRATACAO");
  EXPECT_EQ(novos[0].ecommerce().slug(), "hidratacao-n1");
  EXPECT_EQ(novos[1].nome(), "HIDRATACAO DUPLA");
  // Rows are matched against the services stored before the import, not against each other, so two
  // rows with the new code N1 become two services.
  EXPECT_NE(novos[0].id(), novos[1].id());
}

TEST_F(CatalogoDeServicosImportacao, ValidateOnlyReportsTheSameAndStoresNothing) {
  auto r = Importa(Linhas(), true);
  ASSERT_TRUE(r.ok()) << r.status();
  ConfereRelatorio(r->report());
  EXPECT_EQ(store_->Saves(), 0);
  const auto todos = Todos();
  ASSERT_EQ(todos.size(), 2u);
  EXPECT_EQ(todos[0].nome(), "BARBA");
  EXPECT_EQ(todos[0].codigo(), "SRV02");
  EXPECT_EQ(todos[1].nome(), "CORTE");
  EXPECT_EQ(todos[1].valor_unitario(), 30);
}

TEST_F(CatalogoDeServicosImportacao, AServiceMatchedByTwoRowsKeepsTheLastRowsValues) {
  auto r = Importa({DeJson(R"({"codigo":"SRV01","nome":"corte","valorUnitario":31})"),
                    DeJson(R"({"codigo":"SRV01","nome":"corte","valorUnitario":32})")});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->report().result(),
            "Importação concluída: 2 serviços importados com sucesso, 0 falhas");
  // Both rows count and both are reported as updates, though they change a single record.
  EXPECT_EQ(r->report().erros_by_category().at("Atualizado").errors_size(), 2);
  const auto todos = Todos();
  ASSERT_EQ(todos.size(), 2u);
  // Second by name, after BARBA. Row order decides the outcome: 31 is overwritten by 32.
  EXPECT_EQ(todos[1].id(), "a");
  EXPECT_EQ(todos[1].valor_unitario(), 32);
}

TEST_F(CatalogoDeServicos, GroupCopyReachesEveryMemberOrNone) {
  auto r = Importa({DeJson(R"({"nome":"corte","codigo":"G1","valorUnitario":10})")}, false, "A");
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(Todos("A").size(), 1u);
  const std::string id = Todos("A")[0].id();
  for (const char* membro : {"B", "C"}) {
    const auto copias = Todos(membro);
    ASSERT_EQ(copias.size(), 1u) << membro;
    // The copies share the id of the original, which ties them to it: the update further down
    // changes each copy instead of adding another.
    EXPECT_EQ(copias[0].id(), id) << membro;
    EXPECT_EQ(copias[0].nome(), "CORTE") << membro;
  }
  // An update of that service reaches the copies too.
  r = Importa({DeJson(R"({"nome":"corte","codigo":"G1","valorUnitario":12})")}, false, "A");
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(Todos("C")[0].valor_unitario(), 12);

  // C cannot write: the row stays in A, and B, written first, keeps no copy.
  falha_->empresa = "C";
  r = Importa({DeJson(R"({"nome":"barba","codigo":"G2"})")}, false, "A");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  // The message carries the name of the failing company and the text of the store's own error.
  EXPECT_EQ(grpcutil::ErrorMessage(r.status()),
            "o cadastro foi gravado nesta empresa, mas a sincronização com o grupo falhou "
            "(empresa Empresa C: disco cheio). Rode a verificação do grupo de empresas.");
  EXPECT_EQ(Todos("A").size(), 2u);
  EXPECT_EQ(Todos("B").size(), 1u);
  EXPECT_EQ(Todos("C").size(), 1u);
}

TEST_F(CatalogoDeServicos, BulkTaxChangeOfTheListedServices) {
  Grava(R"({"id":"s1","nome":"CORTE","un":"UN","tributacao":{"cnaeCodigo":"0000000",
            "codigoNbs":"1.0101","tributacaoId":"t0"},"fields":{"version":3}})");
  Grava(R"({"id":"s2","nome":"BARBA","un":"UN"})");
  Grava(R"({"id":"s3","nome":"ESCOVA","un":"UN","tributacao":{"cnaeCodigo":"1111111"}})");
  auto altera = [&](const std::string& text) {
    ::servico::AlteracoesConjuntasServicoRequest req;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(text, &req).ok()) << text;
    return service_->ExecutarAlteracoesConjuntas(Em(), req);
  };
  struct Recusa {
    std::string pedido, texto;
  };
  // A filter by name alone counts as no services, since only listed ids select them. A tax rule
  // without an id and an empty service code count as no change.
  for (const auto& c : std::vector<Recusa>{
           {"{}", kSemServicosParaAlterar},
           {R"({"filtro":{"nome":"CORTE"},"cnaeCodigo":"9602501"})", kSemServicosParaAlterar},
           {R"({"filtro":{"ids":["s1"]}})", kSemCamposParaAlterar},
           {R"({"filtro":{"ids":["s1"]},"tributacao":{"nome":"sem id"},"codigoServico":{}})",
            kSemCamposParaAlterar}}) {
    auto r = altera(c.pedido);
    ASSERT_FALSE(r.ok()) << c.pedido;
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument) << c.pedido;
    EXPECT_EQ(grpcutil::ErrorMessage(r.status()), c.texto) << c.pedido;
  }

  auto nenhum = altera(R"({"filtro":{"ids":["x"]},"cnaeCodigo":"9602501"})");
  ASSERT_TRUE(nenhum.ok()) << nenhum.status();
  // Ids that match nothing are not an error: the call succeeds with a count of zero and says so in
  // the status text.
  EXPECT_EQ(nenhum->quantidade_alterada(), 0);
  EXPECT_EQ(nenhum->status(), "Nenhum serviço encontrado");

  // Only the CNAE: each block keeps the rest; a service without one gets one.
  auto cnae = altera(R"({"filtro":{"ids":["s1","s2","x"]},"cnaeCodigo":"9602501"})");
  ASSERT_TRUE(cnae.ok()) << cnae.status();
  // Counts the services found, not the ids asked for: three ids were listed and "x" does not
  // exist.
  EXPECT_EQ(cnae->quantidade_alterada(), 2);
  EXPECT_EQ(cnae->status(), "OK");
  auto lido = [&](const std::string& id) {
    auto r = store_->Get(Em(), id);
    EXPECT_TRUE(r.ok() && *r) << id;
    // Falls back to an empty record when the read fails or finds nothing, so the expectations on
    // it fail instead of dereferencing null.
    return r.ok() && *r ? static_cast<const Servico&>(**r) : Servico();
  };
  EXPECT_EQ(lido("s1").tributacao().cnae_codigo(), "9602501");
  EXPECT_EQ(lido("s1").tributacao().codigo_nbs(), "1.0101");
  EXPECT_EQ(lido("s1").tributacao().tributacao_id(), "t0");
  // The bulk change leaves the audit block as stored: the version is still the seeded 3.
  EXPECT_EQ(lido("s1").fields().version(), 3);
  EXPECT_EQ(lido("s2").tributacao().cnae_codigo(), "9602501");
  // The control record: it was not listed, so its CNAE stays.
  EXPECT_EQ(lido("s3").tributacao().cnae_codigo(), "1111111");

  // The service code clears the NBS code; the tax rule names itself.
  auto codigo = altera(R"({"filtro":{"ids":["s1"]},
      "tributacao":{"id":"t1","nome":"ISS 5%"},
      "codigoServico":{"id":"cs1","nome":"Cabeleireiros","codigo":"06.01"}})");
  ASSERT_TRUE(codigo.ok()) << codigo.status();
  EXPECT_EQ(codigo->quantidade_alterada(), 1);
  // Has to be a copy. lido returns a temporary, and a reference to its tax block would dangle
  // after this line.
  const auto t = lido("s1").tributacao();
  EXPECT_EQ(t.tributacao_id(), "t1");
  EXPECT_EQ(t.tributacao_nome(), "ISS 5%");
  EXPECT_EQ(t.codigo_servico_id(), "cs1");
  EXPECT_EQ(t.codigo_servico_nome(), "Cabeleireiros");
  EXPECT_EQ(t.codigo_servico_codigo(), "06.01");
  EXPECT_EQ(t.codigo_nbs(), "");
  // Set by the previous call and not named in this one, so it stays.
  EXPECT_EQ(t.cnae_codigo(), "9602501");
}

TEST_F(CatalogoDeServicos, CloneCopiesThroughTheServerWithoutCodeOrSlug) {
  ::servico::CreateServicoRequest criar;
  *criar.mutable_servico() = DeJson(R"({"nome":"Corte Kids","codigo":"K1","un":"UN",
      "valorUnitario":25,"diasValidade":10,"recompraDias":30,"diasGarantia":5,"situacao":"ATIVO",
      "categoriaId":"cat1","categoriaNome":"Cabelo","especialidadeId":"e1","promocao":"10%",
      "composto":true,"userId":"u9",
      "composicao":[{"id":"i1","itemId":"p1","tipo":"produto","nome":"Shampoo","codigo":"SH",
                     "quantidade":2,"un":"ML","valorUnitario":1.5,"total":3}],
      "tributacao":{"tributacaoId":"t1","tributacaoNome":"ISS","codigoServicoId":"cs",
                    "codigoServicoCodigo":"06.01","codigoServicoNome":"Cab","cnaeCodigo":"9602501",
                    "codigoNbs":"1.01"},
      "ecommerce":{"slug":"corte-kids","featured":true}})");
  // Created through the server, so the source has a generated id and an audit block, neither of
  // which may turn up in the clone.
  auto origem = service_->server().Create(Em(), criar);
  ASSERT_TRUE(origem.ok()) << origem.status();

  ::servico::CloneServicoRequest req;
  req.set_id(origem->servico().id());
  auto r = service_->Clone(Em(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  const Servico& c = r->servico();
  EXPECT_EQ(c.nome(), "Corte Kids (Clone)");
  EXPECT_FALSE(c.id().empty());
  EXPECT_NE(c.id(), origem->servico().id());
  EXPECT_EQ(c.codigo(), "");
  EXPECT_EQ(c.dias_garantia(), 0u);
  EXPECT_EQ(c.especialidade_id(), "");
  EXPECT_EQ(c.user_id(), "");
  EXPECT_EQ(c.dias_validade(), 10u);
  EXPECT_EQ(c.recompra_dias(), 30u);
  EXPECT_EQ(c.valor_unitario(), 25);
  EXPECT_EQ(c.categoria_nome(), "Cabelo");
  EXPECT_EQ(c.promocao(), "10%");
  EXPECT_TRUE(c.composto());
  ASSERT_EQ(c.composicao_size(), 1);
  // The item gets an id of its own but still points at the same product p1, and its total is
  // copied as it was: 2 times 1.5.
  EXPECT_NE(c.composicao(0).id(), "i1");
  EXPECT_EQ(c.composicao(0).id().size(), 27u);
  EXPECT_EQ(c.composicao(0).item_id(), "p1");
  EXPECT_EQ(c.composicao(0).total(), 3);
  EXPECT_EQ(c.tributacao().codigo_nbs(), "1.01");
  EXPECT_EQ(c.tributacao().cnae_codigo(), "9602501");
  EXPECT_TRUE(c.has_ecommerce());
  // The block is present but holds nothing, so the featured flag is dropped together with the
  // slug.
  EXPECT_EQ(c.ecommerce().ByteSizeLong(), 0u);
  // The clone starts its own history as a newly created record.
  EXPECT_EQ(c.fields().version(), 1);
  // As stored: the server's input preparation touched neither name nor block.
  auto gravado = store_->Get(Em(), c.id());
  ASSERT_TRUE(gravado.ok() && *gravado);
  EXPECT_EQ(static_cast<const Servico&>(**gravado).nome(), "Corte Kids (Clone)");
  EXPECT_TRUE(static_cast<const Servico&>(**gravado).has_ecommerce());

  req.clear_id();
  auto semId = service_->Clone(Em(), req);
  EXPECT_EQ(semId.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(grpcutil::ErrorMessage(semId.status()), "Id não informado");
  req.set_id("nao-existe");
  // Unlike the bulk change, a single id that does not exist is an error here.
  EXPECT_EQ(service_->Clone(Em(), req).status().code(), absl::StatusCode::kNotFound);
}

TEST_F(CatalogoDeServicos, UpdateMergesTheMaskedPathsElseTheWholeRecord) {
  ::servico::CreateServicoRequest criar;
  *criar.mutable_servico() = DeJson(R"({"nome":"CORTE","codigo":"C1","un":"UN","valorUnitario":30,
      "createdAt":"2024-05-01T10:00:00Z","tributacao":{"cnaeCodigo":"1","codigoNbs":"2"}})");
  auto criado = service_->server().Create(Em(), criar);
  ASSERT_TRUE(criado.ok()) << criado.status();
  const std::string id = criado->servico().id();
  auto altera = [&](const std::string& text, const std::vector<std::string>& mascara = {}) {
    ::servico::UpdateServicoRequest req;
    *req.mutable_servico() = DeJson(text);
    for (const auto& p : mascara) req.mutable_update_mask()->add_paths(p);
    // The target is named by the request's own id; the records in the calls below carry none.
    req.set_id(id);
    return service_->server().Update(Em(), req);
  };

  // Masked: JSON or proto names, nested paths; the rest stays.
  auto r = altera(R"({"nome":"CORTE NOVO","codigo":"IGNORADO","valorUnitario":35,
      "tributacao":{"cnaeCodigo":"9602501","codigoNbs":"ignorado"}})",
                  {"nome", "valorUnitario", "tributacao.cnae_codigo", "fields", "id"});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->servico().nome(), "CORTE NOVO");
  EXPECT_EQ(r->servico().valor_unitario(), 35);
  // The request brought a code and an NBS code too, but neither path is in the mask, so the stored
  // values stay. "fields" and "id" are in the mask and still change nothing: the record has
  // neither, yet the audit block and the id survive.
  EXPECT_EQ(r->servico().codigo(), "C1");
  EXPECT_EQ(r->servico().tributacao().cnae_codigo(), "9602501");
  EXPECT_EQ(r->servico().tributacao().codigo_nbs(), "2");
  EXPECT_EQ(r->servico().fields().version(), 2);

  // A masked field the record leaves empty is emptied.
  r = altera("{}", {"codigo"});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->servico().codigo(), "");
  EXPECT_EQ(r->servico().nome(), "CORTE NOVO");

  // One unknown path refuses the whole update, even though "nome" beside it is valid.
  auto desconhecido = altera(R"({"nome":"X"})", {"nome", "preco"});
  ASSERT_FALSE(desconhecido.ok());
  EXPECT_EQ(desconhecido.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(std::string(desconhecido.status().message()), HasSubstr("preco"));

  // Without a mask the record is replaced; identity, audit block and the
  // creation time it does not bring stay.
  r = altera(R"({"nome":"BARBA","un":"H"})");
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->servico().id(), id);
  EXPECT_EQ(r->servico().nome(), "BARBA");
  EXPECT_EQ(r->servico().valor_unitario(), 0);
  EXPECT_FALSE(r->servico().has_tributacao());
  EXPECT_EQ(r->servico().created_at().seconds(), 1714557600);
  // Create gave 1, the masked update 2, the emptied code 3 and this replacement 4. The refused
  // update in between did not count.
  EXPECT_EQ(r->servico().fields().version(), 4);
  EXPECT_EQ(r->servico().fields().createdat().seconds(),
            criado->servico().fields().createdat().seconds());

  // The catalogue's checks guard the server's writes.
  auto invalido = altera(R"({"nome":"BARBA"})");
  ASSERT_FALSE(invalido.ok());
  EXPECT_EQ(invalido.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(std::string(invalido.status().message()), HasSubstr("Un é obrigatório"));
}

}  // namespace
}  // namespace dv::servico
