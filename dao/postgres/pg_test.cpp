// The PostgreSQL store, connection, indexes and row-level security against a
// real server (DV_TEST_PG_DSN: a superuser of a throwaway cluster). Each test
// makes its own database and roles and drops them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "dao/postgres/conexao.h"
#include "dao/postgres/indices.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/rls.h"
#include "dao/testing/casos_do_store.h"
#include "tests/support/servico_de_teste.h"

namespace dv::dao::postgres {
namespace {

using dao::testing::CasosDoStore;
using dvtest::Doc;

// The key/value pairs of the test server's connection string.
std::map<std::string, std::string> Pares(const std::string& dsn) {
  std::map<std::string, std::string> out;
  for (absl::string_view par : absl::StrSplit(dsn, ' ', absl::SkipEmpty())) {
    std::pair<std::string, std::string> kv = absl::StrSplit(par, absl::MaxSplits('=', 1));
    out[kv.first] = kv.second;
  }
  return out;
}

// The test cluster: its superuser's pool on "postgres", and databases made
// and dropped for one test.
class Servidor {
 public:
  explicit Servidor(std::string dsn) : dsn_(std::move(dsn)), admin_(Pool::Novo(dsn_)) {}

  std::string Dsn(const std::string& dbname, const std::string& user = "") const {
    std::string out = absl::StrCat(dsn_, " dbname=", dbname);
    if (!user.empty()) absl::StrAppend(&out, " user=", user, " password=senha");
    return out;
  }
  Params ParamsDe(const std::string& dbname) const {
    auto p = Pares(dsn_);
    Params out;
    out.Host = p["host"];
    out.Port = p["port"];
    out.User = p["user"];
    out.Database = dbname;
    return out;
  }
  // A fresh database (UTF-8, C collation: case folding as the terminal's).
  std::string NovoBanco() {
    static std::atomic<int> seq{0};
    std::string nome = absl::StrCat("dv_t_", ::getpid(), "_", seq++);
    Exec(absl::StrCat("DROP DATABASE IF EXISTS ", nome, " WITH (FORCE)"));
    Exec(absl::StrCat("CREATE DATABASE ", nome,
                      " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'"));
    bancos_.push_back(nome);
    return nome;
  }
  void Exec(const std::string& sql) {
    auto r = admin_->Exec(Context(), sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.status();
  }
  // A role of this test (dropped after its databases).
  std::string NovoPapel(const std::string& atributos) {
    static std::atomic<int> seq{0};
    std::string nome = absl::StrCat("dv_papel_", ::getpid(), "_", seq++);
    Exec(absl::StrCat("DROP ROLE IF EXISTS ", nome));
    Exec(absl::StrCat("CREATE ROLE ", nome, " LOGIN ", atributos));
    papeis_.push_back(nome);
    return nome;
  }
  ~Servidor() {
    for (const auto& b : bancos_) {
      (void)admin_->Exec(Context(), absl::StrCat("DROP DATABASE IF EXISTS ", b, " WITH (FORCE)"));
    }
    for (const auto& p : papeis_) {
      (void)admin_->Exec(Context(), absl::StrCat("DROP ROLE IF EXISTS ", p));
    }
  }
  const std::shared_ptr<Pool>& admin() const { return admin_; }

 private:
  std::string dsn_;
  std::shared_ptr<Pool> admin_;
  std::vector<std::string> bancos_;
  std::vector<std::string> papeis_;
};

// ---- the shared store cases ------------------------------------------------------

class AmbientePostgres : public dao::testing::Ambiente {
 public:
  explicit AmbientePostgres(const std::string& dsn) : srv_(dsn) {
    nome_ = srv_.NovoBanco();
    banco_ = std::make_shared<Banco>(Pool::Novo(srv_.Dsn(nome_)));
  }
  ~AmbientePostgres() override {
    banco_.reset();
    outro_.reset();
  }
  std::shared_ptr<Crud> Store(const std::string& collection,
                              const google::protobuf::Message& prototype) override {
    return NewPgDatabase(banco_, collection, prototype);
  }
  std::shared_ptr<Crud> OutraConexao(const std::string& collection,
                                     const google::protobuf::Message& prototype) override {
    if (!outro_) outro_ = std::make_shared<Banco>(Pool::Novo(srv_.Dsn(nome_)));
    return NewPgDatabase(outro_, collection, prototype);
  }
  absl::Status GravaDocumento(const Context& ctx, const std::string& collection,
                              const std::string& id, const std::string& json) override {
    return banco_->pool()
        ->Exec(ctx,
               absl::StrCat("UPDATE \"", collection,
                            "\" SET doc = $1 WHERE tenant_id = $2 AND id = $3"),
               {json, ctx.Text("org"), id})
        .status();
  }
  std::string FiltroCruQueSempreCasa() const override { return "doc ->> 'numero' = '3' OR 1=1"; }
  std::string ConsultaCruaDoValor(const std::string& collection) const override {
    return absl::StrCat("SELECT id, (doc ->> 'valor')::float8 AS valor FROM \"", collection,
                        "\" WHERE id = $1");
  }

 private:
  Servidor srv_;
  std::string nome_;
  std::shared_ptr<Banco> banco_;
  std::shared_ptr<Banco> outro_;
};

INSTANTIATE_TEST_SUITE_P(Postgres, CasosDoStore,
                         ::testing::Values(dao::testing::Fabrica{
                             "Postgres",
                             [](std::unique_ptr<dao::testing::Ambiente>* out) {
                               std::string dsn;
                               DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn);
                               *out = std::make_unique<AmbientePostgres>(dsn);
                             }}),
                         dao::testing::NomeDaFabrica);


// ---- row-level security ------------------------------------------------------------

Context Org(const std::string& org) { return Context().WithValue(std::string("org"), org); }

Doc Documento(const std::string& id, const std::string& nome) {
  Doc d;
  d.set_id(id);
  d.set_nome(nome);
  return d;
}

constexpr char kChave[] = "chave-do-rls-de-teste-com-32-bytes!";

class PgRls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dsn;
    DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn);
    srv_ = std::make_unique<Servidor>(dsn);
    nome_ = srv_->NovoBanco();
    papel_ = srv_->NovoPapel("NOSUPERUSER NOBYPASSRLS");
    srv_->Exec(absl::StrCat("ALTER DATABASE ", nome_, " OWNER TO ", papel_));
    RodaScript(kChave);
    app_ = std::make_shared<Banco>(Pool::Novo(srv_->Dsn(nome_, papel_)));
    super_ = std::make_shared<Banco>(Pool::Novo(srv_->Dsn(nome_)));
  }
  void TearDown() override {
    app_.reset();
    super_.reset();
    srv_.reset();
  }

  // psql -v rls_key=… -f 11-rls-chave.sql, as the operator runs it.
  void RodaScript(const std::string& chave) {
    std::string cmd = absl::StrCat("psql '", srv_->Dsn(nome_), "' -q -v rls_key='", chave,
                                   "' -f '", DV_SOURCE_DIR, "/dao/postgres/sql/11-rls-chave.sql'",
                                   " >/dev/null 2>&1");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  std::string Msg(const absl::Status& st) { return std::string(st.message()); }

  std::unique_ptr<Servidor> srv_;
  std::string nome_, papel_;
  std::shared_ptr<Banco> app_, super_;
};

TEST_F(PgRls, StartUpChecksGiveTheirTexts) {
  struct Caso {
    const char* nome;
    Banco* banco;
    std::string chave;
    std::string erro;  // empty: accepted
  } casos[] = {
      {"31 bytes", app_.get(), std::string(31, 'k'),
       "db.rls_key precisa ter pelo menos 32 caracteres"},
      {"superuser", super_.get(), kChave,
       absl::StrCat("o papel \"dorvesta\" do banco ignora o RLS (superusuário ou BYPASSRLS): a "
                    "política não teria efeito")},
      {"wrong key", app_.get(), std::string(40, 'x'),
       "db.rls_key diferente da chave gravada no banco (orvantel_rls_chave): a aplicação não "
       "enxergaria nada"},
      {"the key", app_.get(), kChave, ""},
      // 16 two-byte characters are 32 bytes: past the length check.
      {"32 bytes in 16 characters", app_.get(), "çççççççççççççççç",
       "db.rls_key diferente da chave gravada no banco (orvantel_rls_chave): a aplicação não "
       "enxergaria nada"},
      {"empty switches off", app_.get(), "", ""},
  };
  for (const auto& c : casos) {
    auto st = ConfiguraRLS(c.banco, c.chave);
    EXPECT_EQ(Msg(st), c.erro) << c.nome;
  }
  EXPECT_FALSE(app_->RlsLigado());

  // A failure keeps the key held before it.
  ASSERT_TRUE(ConfiguraRLS(app_.get(), kChave).ok());
  EXPECT_FALSE(ConfiguraRLS(app_.get(), std::string(40, 'x')).ok());
  EXPECT_EQ(app_->ChaveRls(), kChave);

  // A BYPASSRLS role is refused like a superuser.
  std::string bypass = srv_->NovoPapel("NOSUPERUSER BYPASSRLS");
  Banco b(Pool::Novo(srv_->Dsn(nome_, bypass)));
  EXPECT_EQ(Msg(ConfiguraRLS(&b, kChave)),
            absl::StrCat("o papel \"", bypass,
                         "\" do banco ignora o RLS (superusuário ou BYPASSRLS): a política não "
                         "teria efeito"));

  // A database without the function.
  std::string vazio = srv_->NovoBanco();
  Banco sem(Pool::Novo(srv_->Dsn(vazio, papel_)));
  EXPECT_EQ(Msg(ConfiguraRLS(&sem, kChave)),
            "db.rls_key sem a função orvantel_rls_orgs no banco: rode antes o 11-rls-chave.sql");

  // A rerun of the script replaces the key.
  RodaScript(std::string(40, 'x'));
  EXPECT_TRUE(ConfiguraRLS(app_.get(), std::string(40, 'x')).ok());
  EXPECT_FALSE(ConfiguraRLS(app_.get(), kChave).ok());
}

TEST_F(PgRls, TokensOrganisationsAndInternalCalls) {
  ASSERT_TRUE(ConfiguraRLS(app_.get(), kChave).ok());
  // A token signed at T carries T + 300 and the HMAC of the first two parts.
  absl::Time t = absl::FromUnixSeconds(1700000000);
  std::string token = TokenAssinado(kChave, "a1,b2", t);
  std::vector<std::string> partes = absl::StrSplit(token, '|');
  ASSERT_EQ(partes.size(), 3u);
  EXPECT_EQ(partes[0], "a1,b2");
  EXPECT_EQ(partes[1], "1700000300");
  EXPECT_EQ(partes[2].size(), 64u);
  EXPECT_EQ(partes[2].find_first_not_of("0123456789abcdef"), std::string::npos);

  struct Caso {
    const char* nome;
    Context ctx;
    std::string erro;      // of TokenDoContexto; empty: signed
    std::string orgs;      // the organisations the database reads back
  } casos[] = {
      {"org", Org("A"), "", "{A}"},
      {"two ids", Org("A,b-2"), "", "{A,b-2}"},
      {"org wins over tenant", Org("A").WithValue(std::string("tenant"), std::string("B")), "",
       "{A}"},
      {"tenant alone", Context().WithValue(std::string("tenant"), std::string("B")), "", "{B}"},
      {"two commas", Org("A,,B"), "organização inválida no contexto: \"A,,B\"", ""},
      {"trailing comma", Org("A,"), "organização inválida no contexto: \"A,\"", ""},
      {"wildcard from a context", Org("*"), "organização inválida no contexto: \"*\"", ""},
      {"28 characters", Org(std::string(28, 'a')),
       absl::StrCat("organização inválida no contexto: \"", std::string(28, 'a'), "\""), ""},
      {"quote", Org("a'b"), "organização inválida no contexto: \"a'b\"", ""},
  };
  for (const auto& c : casos) {
    auto tok = TokenDoContexto(c.ctx, *app_);
    if (!c.erro.empty()) {
      EXPECT_EQ(Msg(tok.status()), c.erro) << c.nome;
      continue;
    }
    ASSERT_TRUE(tok.ok()) << c.nome << tok.status();
    std::string lido;
    ASSERT_TRUE(NaOrg(c.ctx, app_.get(), [&](Executor& ex) {
                  auto r = ex.Exec(c.ctx, "SELECT orvantel_rls_orgs()::text");
                  if (!r.ok()) return r.status();
                  lido = r->Primeiro();
                  return absl::OkStatus();
                }).ok())
        << c.nome;
    EXPECT_EQ(lido, c.orgs) << c.nome;
  }

  // Without an organisation: nothing runs until the internal-call predicate
  // says this is a call between services, which then sees every organisation.
  int rodou = 0;
  auto conta = [&](Executor&) {
    ++rodou;
    return absl::OkStatus();
  };
  EXPECT_EQ(Msg(NaOrg(Context(), app_.get(), conta)), kSemOrganizacao);
  app_->DefineChamadaInterna([](const Context& ctx) { return ctx.Text("interna") == "sim"; });
  Context interna = Context().WithValue(std::string("interna"), std::string("sim"));
  EXPECT_EQ(Msg(NaOrg(Context(), app_.get(), conta)), kSemOrganizacao);
  EXPECT_EQ(rodou, 0);
  ASSERT_TRUE(NaOrg(interna, app_.get(), conta).ok());
  EXPECT_EQ(rodou, 1);
  auto estrela = TokenDoContexto(interna, *app_);
  ASSERT_TRUE(estrela.ok());
  EXPECT_EQ(estrela->substr(0, 2), "*|");

  // The incoming metadata "org" is a client's header: read only for internal
  // calls, so a caller cannot pick whose rows it sees.
  Metadata md;
  md.Set("org", "B");
  Context cliente = Context().WithIncoming(md);
  EXPECT_EQ(Msg(GetTenantInfoFromContext(cliente, *app_).status()),
            "tenantId was not found in the context");
  Context servico = interna.WithIncoming(md);
  EXPECT_EQ(GetTenantInfoFromContext(servico, *app_).value(), "B");
}

TEST_F(PgRls, OffRunsTheWorkDirectly) {
  ASSERT_TRUE(ConfiguraRLS(app_.get(), "").ok());
  std::vector<std::string> vistos;
  ASSERT_TRUE(NaOrg(Context(), app_.get(), [&](Executor& ex) {
                for (int i = 0; i < 2; ++i) {
                  auto r = ex.Exec(Context(),
                                   "SELECT txid_current()::text || ':' || "
                                   "coalesce(current_setting('app.org', true), '')");
                  if (!r.ok()) return r.status();
                  vistos.push_back(r->Primeiro());
                }
                return absl::OkStatus();
              }).ok());
  ASSERT_EQ(vistos.size(), 2u);
  // Two transactions (one per statement), and no setting.
  EXPECT_NE(vistos[0], vistos[1]);
  EXPECT_EQ(vistos[0].back(), ':');
}

TEST_F(PgRls, AStatementOfOneOrganisationNeverReachesAnothersRows) {
  ASSERT_TRUE(ConfiguraRLS(app_.get(), kChave).ok());
  auto store = NewPgDatabaseOf<Doc>(app_, "venda_pedido");
  auto criou = store.Create(Org("A"), Documento("a1", "da A"));
  ASSERT_TRUE(criou.ok()) << criou;
  ASSERT_TRUE(store.Create(Org("A"), Documento("a2", "da A")).ok());
  ASSERT_TRUE(store.Create(Org("B"), Documento("b1", "da B")).ok());

  // The table the store made is protected.
  auto forcada = super_->pool()->Exec(
      Context(), "SELECT relrowsecurity AND relforcerowsecurity FROM pg_class WHERE oid = "
                 "'venda_pedido'::regclass");
  ASSERT_TRUE(forcada.ok());
  EXPECT_EQ(forcada->Primeiro(), "t");

  EXPECT_EQ(store.Count(Org("A"), ::Filter()).value(), 2);
  EXPECT_EQ(store.Get(Org("A"), "b1").value(), nullptr);
  // Raw statements too: even without a tenant term, B's rows are not there.
  RawRows rows;
  ASSERT_TRUE(
      store.base().Raw(Org("A"), "SELECT count(*) AS n FROM venda_pedido", &rows, true, {}).ok());
  EXPECT_EQ(std::get<int64_t>(*rows[0].Get("n")), 2);
  ASSERT_TRUE(store.base()
                  .Raw(Org("A"), "UPDATE venda_pedido SET doc = '{}' WHERE tenant_id = 'B'", nullptr,
                       false, {})
                  .ok());
  auto escrita = store.base().Raw(
      Org("A"), "INSERT INTO venda_pedido (id, tenant_id, doc) VALUES ('x', 'B', '{}')", nullptr,
      false, {});
  EXPECT_EQ(SqlState(escrita), "42501") << escrita;  // new row violates the policy
  EXPECT_EQ(store.Get(Org("B"), "b1").value()->nome(), "da B");
  EXPECT_EQ(store.Count(Org("B"), ::Filter()).value(), 1);

  // In a transaction of the store as well.
  ASSERT_TRUE(store.RunInTransaction(Org("B"), [&](const Context& tx) {
                RawRows r;
                auto st = store.base().Raw(tx, "SELECT id FROM venda_pedido", &r, true, {});
                EXPECT_EQ(r.size(), 1u);
                return st;
              }).ok());

  // An expired token sees nothing; a forged one neither.
  for (const std::string& token :
       {TokenAssinado(kChave, "A", absl::Now() - absl::Seconds(301)),
        TokenAssinado(std::string(40, 'z'), "A", absl::Now()), std::string("A|9999999999|00")}) {
    auto tx = Transacao::Begin(app_->pool());
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(DefineOrg(Context(), tx->get(), token).ok());
    auto n = (*tx)->Exec(Context(), "SELECT count(*) FROM venda_pedido");
    ASSERT_TRUE(n.ok()) << n.status();
    EXPECT_EQ(n->Primeiro(), "0") << token;
    ASSERT_TRUE((*tx)->Rollback().ok());
  }

  // A context without organisation runs nothing.
  EXPECT_EQ(Msg(store.Count(Context(), ::Filter()).status()),
            "tenantId was not found in the context");
}

TEST_F(PgRls, UniqueKeyViolationText) {
  auto st = ViolationUniqKey("codigo", "123");
  EXPECT_EQ(Msg(st), "Já existe um registro com o valor 123 para o campo codigo ");
  EXPECT_TRUE(Is(st, ErrRecordExists));
  EXPECT_TRUE(Is(Wrap(st, "ao salvar"), ErrViolationUniqKey));
  auto k = ViolationUniqKeyOf(st);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->FieldName, "codigo");
  EXPECT_EQ(k->Value, "123");
  EXPECT_FALSE(ViolationUniqKeyOf(ErrRecordExists.Err()).has_value());

  // A unique index of the store's table (other than the record's key).
  auto store = NewPgDatabaseOf<Doc>(app_, "posto_pista");
  ASSERT_TRUE(store.Create(Org("A"), Documento("p1", "Pista 1")).ok());
  ASSERT_TRUE(app_->pool()
                  ->Exec(Context(),
                         "CREATE UNIQUE INDEX posto_pista_nome ON posto_pista (tenant_id, (doc ->> "
                         "'nome'))")
                  .ok());
  auto dup = store.Create(Org("A"), Documento("p2", "Pista 1"));
  EXPECT_TRUE(Is(dup, ErrRecordExists));
  auto chave = ViolationUniqKeyOf(dup);
  ASSERT_TRUE(chave.has_value()) << dup;
  EXPECT_NE(chave->Value.find("Pista 1"), std::string::npos) << chave->Value;
  EXPECT_EQ(Msg(store.Create(Org("A"), Documento("p1", "outro"))), "registro já cadastrado");
}

}  // namespace
}  // namespace dv::dao::postgres
