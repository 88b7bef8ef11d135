// The PostgreSQL store, connection, indexes and row-level security against a
// real server (DV_TEST_PG_DSN: a superuser of a throwaway cluster). Each test
// makes its own database and roles and drops them.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/log.h"
#include "base/trace.h"
#include "dao/postgres/conexao.h"
#include "dao/postgres/conexao_do_banco.h"
#include "dao/postgres/indices.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/rls.h"
#include "dao/postgres/testing/servidor.h"
#include "dao/postgres/travas.h"
#include "dao/testing/casos_do_store.h"
#include "filter/builders.h"
#include "google/protobuf/struct.pb.h"
#include "google/protobuf/util/json_util.h"
#include "models/context_helpers.h"
#include "nlohmann/json.hpp"
#include "requests/testing/test_server.h"
#include "tests/support/comum.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/servico_de_teste.h"

namespace dv::dao::postgres {
namespace {

using dao::testing::CasosDoStore;
using dvtest::Doc;
using testing::ComBancoNovo;
using testing::Pares;
using testing::Servidor;

constexpr char kChave[] = "chave-do-rls-de-teste-com-32-bytes!";

// psql -v rls_key=… -f 11-rls-chave.sql on database nome, as the operator
// runs it.
void RodaScriptRls(const Servidor& srv, const std::string& nome, const std::string& chave) {
  std::string cmd = absl::StrCat("psql '", srv.Dsn(nome), "' -q -v rls_key='", chave, "' -f '",
                                 dv::testing::SourceDir(), "/dao/postgres/sql/11-rls-chave.sql'",
                                 " >/dev/null 2>&1");
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// ---- the shared store cases ------------------------------------------------------

// A fresh database; with rls, set up for row-level security and reached as
// a role that the policies bind, each statement of the store under them.
class AmbientePostgres : public dao::testing::Ambiente {
 public:
  AmbientePostgres(const std::string& dsn, bool rls) : srv_(dsn) {
    nome_ = srv_.NovoBanco();
    std::string papel;
    if (rls) {
      papel = srv_.NovoPapel("NOSUPERUSER NOBYPASSRLS");
      srv_.Exec(absl::StrCat("ALTER DATABASE ", nome_, " OWNER TO ", papel));
      RodaScriptRls(srv_, nome_, kChave);
    }
    for (auto* b : {&banco_, &outro_}) {
      *b = std::make_shared<Banco>(Pool::Novo(srv_.Dsn(nome_, papel)));
      if (rls) {
        EXPECT_TRUE(ConfiguraRLS(b->get(), kChave).ok());
      }
    }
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
    return NewPgDatabase(outro_, collection, prototype);
  }
  absl::Status GravaDocumento(const Context& ctx, const std::string& collection,
                              const std::string& id, const std::string& json) override {
    return NaOrg(ctx, banco_.get(), [&](Executor& ex) {
      return ex
          .Exec(ctx,
                absl::StrCat("UPDATE \"", collection,
                             "\" SET doc = $1 WHERE tenant_id = $2 AND id = $3"),
                {json, ctx.Text("org"), id})
          .status();
    });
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

dao::testing::Fabrica FabricaPostgres(const std::string& nome, bool rls) {
  return {nome, [rls](std::unique_ptr<dao::testing::Ambiente>* out) {
            std::string dsn;
            DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn);
            *out = std::make_unique<AmbientePostgres>(dsn, rls);
          }};
}

INSTANTIATE_TEST_SUITE_P(Postgres, CasosDoStore,
                         ::testing::Values(FabricaPostgres("Postgres", false),
                                           FabricaPostgres("PostgresComRls", true)),
                         dao::testing::NomeDaFabrica);

// ---- row-level security ------------------------------------------------------------

Context Org(const std::string& org) { return Context().WithValue(std::string("org"), org); }

Doc Documento(const std::string& id, const std::string& nome) {
  Doc d;
  d.set_id(id);
  d.set_nome(nome);
  return d;
}

class PgRls : public ComBancoNovo {
 protected:
  void SetUp() override {
    ComBancoNovo::SetUp();
    if (Encerrado()) return;
    papel_ = srv_->NovoPapel("NOSUPERUSER NOBYPASSRLS");
    srv_->Exec(absl::StrCat("ALTER DATABASE ", nome_, " OWNER TO ", papel_));
    RodaScriptRls(*srv_, nome_, kChave);
    app_ = std::make_shared<Banco>(Pool::Novo(srv_->Dsn(nome_, papel_)));
    super_ = std::make_shared<Banco>(Pool::Novo(srv_->Dsn(nome_)));
  }
  void TearDown() override {
    app_.reset();
    super_.reset();
    srv_.reset();
  }

  std::string Msg(const absl::Status& st) { return std::string(st.message()); }

  std::string papel_;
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
  RodaScriptRls(*srv_, nome_, std::string(40, 'x'));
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
    std::string erro;  // of TokenDoContexto; empty: signed
    std::string orgs;  // the organisations the database reads back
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
    ASSERT_TRUE(NaOrg(c.ctx, app_.get(),
                      [&](Executor& ex) {
                        auto r = ex.Exec(c.ctx, "SELECT orvantel_rls_orgs()::text");
                        if (!r.ok()) return r.status();
                        lido = r->Primeiro();
                        return absl::OkStatus();
                      })
                    .ok())
        << c.nome;
    EXPECT_EQ(lido, c.orgs) << c.nome;
  }

  // Without an organisation nothing runs, an internal call's included: only
  // work marked as walking every organisation gets the "*" token.
  int rodou = 0;
  auto conta = [&](Executor&) {
    ++rodou;
    return absl::OkStatus();
  };
  EXPECT_EQ(Msg(NaOrg(Context(), app_.get(), conta)), kSemOrganizacao);
  app_->DefineChamadaInterna([](const Context& ctx) { return ctx.Text("interna") == "sim"; });
  Context interna = Context().WithValue(std::string("interna"), std::string("sim"));
  EXPECT_EQ(Msg(NaOrg(Context(), app_.get(), conta)), kSemOrganizacao);
  EXPECT_EQ(Msg(NaOrg(interna, app_.get(), conta)), kSemOrganizacao);
  EXPECT_EQ(TokenDoContexto(interna, *app_).value(), "");
  EXPECT_EQ(rodou, 0);
  // A text under the mark's key is no mark.
  EXPECT_EQ(Msg(NaOrg(interna.WithValue(std::string("dv.models/todas-as-organizacoes"),
                                        std::string("sim")),
                      app_.get(), conta)),
            kSemOrganizacao);
  for (const Context& todas :
       {models::TodasAsOrganizacoes(interna), models::TodasAsOrganizacoes(Context())}) {
    auto estrela = TokenDoContexto(todas, *app_);
    ASSERT_TRUE(estrela.ok()) << estrela.status();
    EXPECT_EQ(estrela->substr(0, 2), "*|");
    ASSERT_TRUE(NaOrg(todas, app_.get(), conta).ok());
  }
  EXPECT_EQ(rodou, 2);
  // A named organisation wins over the mark.
  EXPECT_EQ(TokenDoContexto(models::TodasAsOrganizacoes(Org("A")), *app_)->substr(0, 2), "A|");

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

// The token check refuses every token that is not exactly what the program
// signs, compares signatures only through digests under a secret of the
// database, computes the HMAC of keys of any length as the program does, and
// the set-up runs from the program as from psql (the key as a bound value).
TEST_F(PgRls, TheTokenCheckRefusesAnyOtherTokenAndTheSetUpRunsFromTheProgram) {
  auto orgs = [&](const std::string& token) {
    auto tx = Transacao::Begin(app_->pool());
    EXPECT_TRUE(tx.ok());
    if (!tx.ok()) return std::string("?");
    EXPECT_TRUE(DefineOrg(Context(), tx->get(), token).ok());
    auto r = (*tx)->Exec(Context(), "SELECT orvantel_rls_orgs()::text");
    (void)(*tx)->Rollback();
    return r.ok() ? r->Primeiro() : std::string(r.status().message());
  };
  const std::string bom = TokenAssinado(kChave, "A,b-2", absl::Now());
  std::vector<std::string> partes = absl::StrSplit(bom, '|');
  ASSERT_EQ(partes.size(), 3u);
  auto com = [&](std::string a, std::string b, std::string c) {
    return absl::StrCat(a, "|", b, "|", c);
  };
  auto troca = [](std::string s, size_t i) {
    s[i] = s[i] == '0' ? '1' : '0';
    return s;
  };
  std::string maiusculas = partes[2];
  for (char& c : maiusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string longe = "9999999999";  // signed with another expiry: refused all the same
  struct Caso {
    const char* nome;
    std::string token;
    const char* orgs;
  } casos[] = {
      {"signed", bom, "{A,b-2}"},
      {"first digit of the signature", com(partes[0], partes[1], troca(partes[2], 0)), "{}"},
      {"last digit of the signature", com(partes[0], partes[1], troca(partes[2], 63)), "{}"},
      {"signature in capitals", com(partes[0], partes[1], maiusculas), "{}"},
      {"signature cut short", com(partes[0], partes[1], partes[2].substr(0, 62)), "{}"},
      {"signature one digit longer", com(partes[0], partes[1], partes[2] + "0"), "{}"},
      {"another organisation", com("B", partes[1], partes[2]), "{}"},
      {"an organisation more", com("A,b-2,B", partes[1], partes[2]), "{}"},
      {"every organisation", com("*", partes[1], partes[2]), "{}"},
      {"a later expiry", com(partes[0], longe, partes[2]), "{}"},
      {"a sign on the expiry", com(partes[0], "+" + partes[1], partes[2]), "{}"},
      {"19 digits of expiry", com(partes[0], "1" + std::string(18, '0'), partes[2]), "{}"},
      {"letters in the expiry", com(partes[0], "17e9", partes[2]), "{}"},
      {"a fourth part", bom + "|x", "{}"},
      {"two parts", absl::StrCat(partes[0], "|", partes[1]), "{}"},
      {"empty", "", "{}"},
  };
  for (const auto& c : casos) EXPECT_EQ(orgs(c.token), c.orgs) << c.nome;

  // The signatures meet only as digests under the database's secret: no
  // plain comparison of the token's signature, whichever byte differs.
  auto fonte = super_->pool()->Exec(
      Context(), "SELECT prosrc FROM pg_proc WHERE proname = 'orvantel_rls_orgs'", {},
      Operacao::kRow);
  ASSERT_TRUE(fonte.ok()) << fonte.status();
  const std::string texto = fonte->Primeiro();
  EXPECT_NE(texto.find("= sha256(k.cega || decode(partes[3], 'hex'))"), std::string::npos);
  EXPECT_NE(texto.find("sha256(k.cega || sha256(k.externa ||"), std::string::npos);
  for (const char* plana : {"<> partes[3]", "= partes[3]", "= decode(partes[3]", "hmac("}) {
    EXPECT_EQ(texto.find(plana), std::string::npos) << plana;
  }
  auto cega = super_->pool()->Exec(Context(), "SELECT length(cega) FROM orvantel_rls_chave", {},
                                   Operacao::kRow);
  ASSERT_TRUE(cega.ok()) << cega.status();
  EXPECT_EQ(cega->Primeiro(), "32");

  // Keys shorter than, as long as and longer than SHA-256's block (hashed
  // first, as the program's HMAC does): the program's tokens pass.
  for (const std::string& chave :
       {std::string(kChave), std::string(64, 'k'), std::string(65, 'k'), std::string(200, 'q')}) {
    ASSERT_TRUE(InstalaRls(super_->pool().get(), chave).ok()) << chave.size();
    EXPECT_TRUE(ConfiguraRLS(app_.get(), chave).ok()) << chave.size();
    EXPECT_EQ(orgs(TokenAssinado(chave, "A", absl::Now())), "{A}") << chave.size();
  }

  // The program's set-up replaces the key as a rerun of the script does;
  // the key stays in no setting of the session.
  const std::string nova = "chave-nova-com-aspas-'-e-mais-de-32-bytes";
  ASSERT_TRUE(InstalaRls(super_->pool().get(), nova).ok());
  EXPECT_TRUE(ConfiguraRLS(app_.get(), nova).ok());
  EXPECT_FALSE(ConfiguraRLS(app_.get(), kChave).ok());
  auto resto = super_->pool()->Exec(Context(), "SELECT current_setting('dv.rls_key', true)", {},
                                    Operacao::kRow);
  ASSERT_TRUE(resto.ok());
  EXPECT_EQ(resto->Primeiro(), "");
  // A database made without the script gets everything from the program.
  std::string vazio = srv_->NovoBanco();
  auto super_vazio = Pool::Novo(srv_->Dsn(vazio));
  ASSERT_TRUE(InstalaRls(super_vazio.get(), kChave).ok());
  srv_->Exec(absl::StrCat("ALTER DATABASE ", vazio, " OWNER TO ", papel_));
  Banco b(Pool::Novo(srv_->Dsn(vazio, papel_)));
  EXPECT_TRUE(ConfiguraRLS(&b, kChave).ok());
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
      Context(),
      "SELECT relrowsecurity AND relforcerowsecurity FROM pg_class WHERE oid = "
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
                  .Raw(Org("A"), "UPDATE venda_pedido SET doc = '{}' WHERE tenant_id = 'B'",
                       nullptr, false, {})
                  .ok());
  auto escrita = store.base().Raw(
      Org("A"), "INSERT INTO venda_pedido (id, tenant_id, doc) VALUES ('x', 'B', '{}')", nullptr,
      false, {});
  EXPECT_EQ(SqlState(escrita), "42501") << escrita;  // new row violates the policy
  EXPECT_EQ(store.Get(Org("B"), "b1").value()->nome(), "da B");
  EXPECT_EQ(store.Count(Org("B"), ::Filter()).value(), 1);

  // In a transaction of the store as well.
  ASSERT_TRUE(store
                  .RunInTransaction(Org("B"),
                                    [&](const Context& tx) {
                                      RawRows r;
                                      auto st = store.base().Raw(tx, "SELECT id FROM venda_pedido",
                                                                 &r, true, {});
                                      EXPECT_EQ(r.size(), 1u);
                                      return st;
                                    })
                  .ok());

  // The application's role outside the store: a raw SELECT without a token
  // sees nothing, and the key is not its to read.
  EXPECT_EQ(app_->pool()->Exec(Context(), "SELECT count(*) FROM venda_pedido")->Primeiro(), "0");
  auto chave = app_->pool()->Exec(Context(), "SELECT chave FROM orvantel_rls_chave");
  EXPECT_EQ(SqlState(chave.status()), "42501") << chave.status();

  // An expired token sees nothing; a forged, malformed or empty one neither.
  for (const std::string& token : {TokenAssinado(kChave, "A", absl::Now() - absl::Seconds(301)),
                                   TokenAssinado(std::string(40, 'z'), "A", absl::Now()),
                                   std::string("A|9999999999|00"), std::string()}) {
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

// Nothing verified earlier stands for a later token: each statement checks
// the token it finds, so a token changed after a verified one, in the same
// transaction or for the rest of the session, gets only what it proves.
TEST_F(PgRls, ATokenChangedAfterAVerifiedOneGetsOnlyWhatItProves) {
  ASSERT_TRUE(ConfiguraRLS(app_.get(), kChave).ok());
  auto store = NewPgDatabaseOf<Doc>(app_, "venda_pedido");
  ASSERT_TRUE(store.Create(Org("A"), Documento("a1", "da A")).ok());
  ASSERT_TRUE(store.Create(Org("B"), Documento("b1", "da B")).ok());
  const std::string de_a = TokenAssinado(kChave, "A", absl::Now());
  std::vector<std::string> partes = absl::StrSplit(de_a, '|');
  const std::string forjados[] = {
      absl::StrCat("B|", partes[1], "|", partes[2]),    // A's signature on B
      absl::StrCat("*|", partes[1], "|", partes[2]),    // on every organisation
      absl::StrCat("A,B|", partes[1], "|", partes[2]),  // on one more
      TokenAssinado(std::string(40, 'z'), "B", absl::Now()),
  };
  const char* kVistos =
      "SELECT coalesce(string_agg(tenant_id, ',' ORDER BY tenant_id), '') FROM venda_pedido";
  for (const bool sessao : {false, true}) {
    auto conn = app_->pool()->Pega();
    ASSERT_TRUE(conn.ok());
    auto define = [&](const std::string& token) {
      auto r = (*conn)->Exec(Context(), "SELECT set_config('app.org', $1, $2)",
                             {token, std::string(sessao ? "false" : "true")}, Operacao::kRow);
      ASSERT_TRUE(r.ok()) << r.status();
    };
    auto vistos = [&] {
      auto r = (*conn)->Exec(Context(), kVistos);
      return r.ok() ? r->Primeiro() : std::string(r.status().message());
    };
    if (!sessao) {
      ASSERT_TRUE((*conn)->Exec(Context(), "BEGIN").ok());
    }
    define(de_a);
    EXPECT_EQ(vistos(), "A") << sessao;
    for (const std::string& forjado : forjados) {
      define(forjado);
      EXPECT_EQ(vistos(), "") << forjado << " " << sessao;
      auto escrita = (*conn)->Exec(
          Context(), "INSERT INTO venda_pedido (id, tenant_id, doc) VALUES ('x', 'B', '{}')");
      EXPECT_EQ(SqlState(escrita.status()), "42501") << forjado << " " << sessao;
      if (!sessao) {
        // The failed insert ended the transaction's use: start another one.
        ASSERT_TRUE((*conn)->Exec(Context(), "ROLLBACK").ok());
        ASSERT_TRUE((*conn)->Exec(Context(), "BEGIN").ok());
        define(de_a);
        EXPECT_EQ(vistos(), "A");
      }
    }
    // A setting of any other name stands for nothing either.
    for (const char* outro : {"app.orgs", "app.org_verificada", "orvantel.orgs"}) {
      ASSERT_TRUE((*conn)
                      ->Exec(Context(), "SELECT set_config($1, 'B', false)", {std::string(outro)},
                             Operacao::kRow)
                      .ok());
    }
    define(TokenAssinado(kChave, "B", absl::Now()));
    EXPECT_EQ(vistos(), "B") << sessao;
    define("");
    EXPECT_EQ(vistos(), "") << sessao;
    if (!sessao) {
      ASSERT_TRUE((*conn)->Exec(Context(), "ROLLBACK").ok());
    }
    (void)(*conn)->Exec(Context(), "RESET ALL");
  }
}

// The token's statement is prepared once per connection, in the round trip
// of its first statement, and stays prepared when that statement fails.
TEST_F(PgRls, TheTokenStatementIsPreparedOncePerConnection) {
  ASSERT_TRUE(ConfiguraRLS(app_.get(), kChave).ok());
  Pool::Limites uma;
  uma.max_abertas = 1;
  app_->pool()->DefineLimites(uma);
  auto store = NewPgDatabaseOf<Doc>(app_, "venda_pedido");
  ASSERT_TRUE(store.Create(Org("A"), Documento("a1", "da A")).ok());
  for (int i = 0; i < 3; ++i) {
    auto falha = store.base().Raw(Org("A"), "SELECT nada FROM venda_pedido", nullptr, true, {});
    EXPECT_EQ(SqlState(falha), "42703") << falha;  // the statement's error, not the token's
    RawRows rows;
    ASSERT_TRUE(store.base()
                    .Raw(Org("A"),
                         "SELECT (SELECT count(*) FROM venda_pedido) AS n, (SELECT count(*) FROM "
                         "pg_prepared_statements) AS preparados",
                         &rows, true, {})
                    .ok());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<int64_t>(*rows[0].Get("n")), 1) << i;
    EXPECT_EQ(std::get<int64_t>(*rows[0].Get("preparados")), 1) << i;
  }
  EXPECT_EQ(app_->pool()->abertas(), 1);
}

// The program signs a token once a minute per organisation text, under the
// key it holds: a key changed, or the arrangement switched off, is never
// served a token of the key before.
TEST_F(PgRls, SignedTokensAreReusedForAMinuteUnderTheKeyHeld) {
  Banco b(app_->pool());
  const absl::Time t = absl::FromUnixSeconds(1800000000);
  EXPECT_EQ(Assina(b, "A", t).value(), "");  // off
  b.DefineChaveRls(kChave);
  const std::string primeiro = Assina(b, "A", t).value();
  EXPECT_EQ(primeiro, TokenAssinado(kChave, "A", t));
  EXPECT_EQ(Assina(b, "A", t + absl::Seconds(59)).value(), primeiro);
  EXPECT_EQ(Assina(b, "B", t + absl::Seconds(1)).value(),
            TokenAssinado(kChave, "B", t + absl::Seconds(1)));
  EXPECT_EQ(Assina(b, "A,B", t).value(), TokenAssinado(kChave, "A,B", t));
  // A minute on, or a clock set back: signed anew.
  EXPECT_EQ(Assina(b, "A", t + absl::Seconds(60)).value(),
            TokenAssinado(kChave, "A", t + absl::Seconds(60)));
  EXPECT_EQ(Assina(b, "A", t - absl::Seconds(1)).value(),
            TokenAssinado(kChave, "A", t - absl::Seconds(1)));
  // Under another key, tokens of that key only.
  const std::string outra(40, 'o');
  b.DefineChaveRls(outra);
  EXPECT_EQ(Assina(b, "A", t + absl::Seconds(61)).value(),
            TokenAssinado(outra, "A", t + absl::Seconds(61)));
  b.DefineChaveRls("");
  EXPECT_EQ(Assina(b, "A", t + absl::Seconds(61)).value(), "");
  // The validation of the text comes first, reused or not.
  b.DefineChaveRls(kChave);
  EXPECT_FALSE(Assina(b, "A,", t).ok());
}

// The trash of the store: each organisation's deleted records, the latest
// first with who deleted them, searched and paged by the filter; restoring
// brings back only the organisation's own trashed record.
TEST_F(PgRls, TrashedRecordsAreListedAndRestoredPerOrganisation) {
  ASSERT_TRUE(ConfiguraRLS(app_.get(), kChave).ok());
  auto store = NewPgDatabase(app_, "docs", Doc::default_instance());
  CrudOf<Doc> docs(store);
  auto quem = [](const std::string& org) {
    return Org(org).WithValue(std::string("userEmail"), std::string("ana@" + org));
  };
  // Before the table exists: nothing trashed, nothing to restore.
  auto vazia = store->ListDeleted(Org("A"), ::Filter());
  ASSERT_TRUE(vazia.ok()) << vazia.status();
  EXPECT_TRUE(vazia->empty());
  EXPECT_TRUE(dv::Is(store->Restore(Org("A"), "a1"), ErrRecordNotFound));

  for (const auto& [org, id, nome] :
       {std::tuple<std::string, std::string, std::string>{"A", "a1", "caneta azul"},
        {"A", "a2", "lápis"},
        {"A", "a3", "caneta viva"},
        {"B", "b1", "caneta de B"}}) {
    ASSERT_TRUE(docs.Create(Org(org), Documento(id, nome)).ok()) << id;
  }
  for (const auto& [org, id] :
       {std::pair<std::string, std::string>{"A", "a1"}, {"A", "a2"}, {"B", "b1"}}) {
    ASSERT_TRUE(docs.Delete(quem(org), id).ok()) << id;
  }

  auto ids = [&](const std::string& org, const ::Filter& f) {
    std::vector<std::string> out;
    auto l = store->ListDeleted(Org(org), f);
    EXPECT_TRUE(l.ok()) << l.status();
    if (!l.ok()) return out;
    for (const auto& m : *l) {
      out.push_back(static_cast<const Doc&>(*m.record).id());
      EXPECT_EQ(m.tenant_id, org);
      EXPECT_EQ(m.deleted_by, "ana@" + org);
      EXPECT_TRUE(m.deleted_at.has_value());
      if (m.deleted_at) {
        EXPECT_LT(absl::Now() - *m.deleted_at, absl::Minutes(5));
      }
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids("A", ::Filter()), (V{"a2", "a1"})) << "the latest deleted first; live a3 left out";
  EXPECT_EQ(ids("B", ::Filter()), V{"b1"});
  ::Filter caneta;
  filter::Builder(&caneta).Contains("nome", "caneta");
  EXPECT_EQ(ids("A", caneta), V{"a1"});
  ::Filter pagina;
  pagina.set_limit(1);
  pagina.set_page(2);
  EXPECT_EQ(ids("A", pagina), V{"a1"});

  // Another organisation's trashed record, a live one or an unknown id:
  // nothing restored.
  for (const std::string id : {"b1", "a3", "zz"}) {
    EXPECT_TRUE(dv::Is(store->Restore(Org("A"), id), ErrRecordNotFound)) << id;
  }
  EXPECT_EQ(ids("B", ::Filter()), V{"b1"});
  ASSERT_TRUE(store->Restore(Org("A"), "a1").ok());
  auto volta = docs.Get(Org("A"), "a1");
  ASSERT_TRUE(volta.ok() && *volta != nullptr);
  EXPECT_EQ((*volta)->nome(), "caneta azul");
  EXPECT_EQ(ids("A", ::Filter()), V{"a2"});
  EXPECT_EQ(docs.Count(Org("A"), ::Filter()).value(), 2);
  EXPECT_TRUE(dv::Is(store->Restore(Org("A"), "a1"), ErrRecordNotFound)) << "restored once";
}

// An internal call without organisation reads, changes and removes nothing
// (it must name its organisation); work marked as walking every
// organisation reaches them all but cannot make a record without one. The
// same with row-level security on (the "*" token) and off.
TEST_F(PgRls, OnlyWorkMarkedForEveryOrganisationReachesThemAll) {
  app_->DefineChamadaInterna([](const Context& ctx) { return ctx.Text("interna") == "sim"; });
  const Context interna = Context().WithValue(std::string("interna"), std::string("sim"));
  const Context todas = models::TodasAsOrganizacoes(interna);
  for (const std::string& chave : {std::string(kChave), std::string()}) {
    SCOPED_TRACE(chave.empty() ? "RLS off" : "RLS on");
    ASSERT_TRUE(ConfiguraRLS(app_.get(), chave).ok());
    auto store = NewPgDatabaseOf<Doc>(app_, chave.empty() ? "sem_rls" : "com_rls");
    ASSERT_TRUE(store.Create(Org("A"), Documento("a1", "da A")).ok());
    ASSERT_TRUE(store.Create(Org("A"), Documento("a2", "da A")).ok());
    ASSERT_TRUE(store.Create(Org("B"), Documento("b1", "da B")).ok());

    // The internal call without organisation: every operation refused.
    const std::string sem = "tenantId was not found in the context";
    EXPECT_EQ(Msg(store.Count(interna, ::Filter()).status()), sem);
    EXPECT_EQ(Msg(store.List(interna, ::Filter()).status()), sem);
    EXPECT_EQ(Msg(store.Get(interna, "b1").status()), sem);
    EXPECT_EQ(Msg(store.Update(interna, Documento("b1", "mudado"), {})), sem);
    EXPECT_EQ(Msg(store.DeleteHard(interna, "a2")), sem);
    EXPECT_EQ(store.Get(Org("B"), "b1").value()->nome(), "da B");
    EXPECT_EQ(store.Count(Org("A"), ::Filter()).value(), 2);
    // Naming its organisation, it reaches that one only.
    Metadata md;
    md.Set("org", "B");
    EXPECT_EQ(store.Count(interna.WithIncoming(md), ::Filter()).value(), 1);

    // The marked work: every organisation.
    EXPECT_EQ(store.Count(todas, ::Filter()).value(), 3);
    auto lista = store.List(todas, ::Filter());
    ASSERT_TRUE(lista.ok()) << lista.status();
    EXPECT_EQ(dao::testing::Sorted(dao::testing::Ids(*lista)),
              (std::vector<std::string>{"a1", "a2", "b1"}));
    ASSERT_TRUE(store.Update(todas, Documento("b1", "mudado"), {}).ok());
    EXPECT_EQ(store.Get(Org("B"), "b1").value()->nome(), "mudado");
    ASSERT_TRUE(store.DeleteHard(todas, "a2").ok());
    EXPECT_EQ(store.Count(Org("A"), ::Filter()).value(), 1);
    EXPECT_EQ(Msg(store.Create(todas, Documento("x1", "sem dona"))), sem);
    EXPECT_EQ(Msg(store.Count(Context(), ::Filter()).status()), sem);
  }
}

// The listing with metadata: each live record with its organisation, every
// organisation's under the marked work and only one's otherwise, with the
// filter applied; one record by id or the first match, not found otherwise.
TEST_F(PgRls, ListingWithMetadataNamesEachRecordsOrganisation) {
  ASSERT_TRUE(ConfiguraRLS(app_.get(), kChave).ok());
  auto store = NewPgDatabase(app_, "com_meta", Doc::default_instance());
  CrudOf<Doc> docs(store);
  for (const auto& [org, id, nome] :
       {std::tuple<std::string, std::string, std::string>{"A", "a1", "caneta"},
        {"A", "a2", "lápis"},
        {"B", "b1", "caneta de B"},
        {"B", "b2", "apagada"}}) {
    ASSERT_TRUE(docs.Create(Org(org), Documento(id, nome)).ok()) << id;
  }
  ASSERT_TRUE(docs.Delete(Org("B"), "b2").ok());

  auto donos = [&](const Context& ctx, const ::Filter& f) {
    std::map<std::string, std::string> out;  // id -> organisation
    auto l = store->ListWithMeta(ctx, f);
    EXPECT_TRUE(l.ok()) << l.status();
    if (!l.ok()) return out;
    for (const auto& m : *l) {
      out[static_cast<const Doc&>(*m.record).id()] = m.tenant_id;
      EXPECT_FALSE(m.deleted_at.has_value());
    }
    return out;
  };
  using M = std::map<std::string, std::string>;
  app_->DefineChamadaInterna([](const Context& ctx) { return ctx.Text("interna") == "sim"; });
  const Context todas =
      models::TodasAsOrganizacoes(Context().WithValue(std::string("interna"), std::string("sim")));
  EXPECT_EQ(donos(todas, ::Filter()), (M{{"a1", "A"}, {"a2", "A"}, {"b1", "B"}}));
  EXPECT_EQ(donos(Org("B"), ::Filter()), (M{{"b1", "B"}}));
  ::Filter caneta;
  filter::Builder(&caneta).Contains("nome", "caneta");
  EXPECT_EQ(donos(todas, caneta), (M{{"a1", "A"}, {"b1", "B"}}));
  ::Filter um;
  um.set_limit(1);
  EXPECT_EQ(donos(todas, um).size(), 1u);

  auto lido = store->GetWithMeta(todas, "b1");
  ASSERT_TRUE(lido.ok()) << lido.status();
  EXPECT_EQ(lido->tenant_id, "B");
  EXPECT_EQ(static_cast<const Doc&>(*lido->record).nome(), "caneta de B");
  EXPECT_TRUE(dv::Is(store->GetWithMeta(Org("A"), "b1").status(), ErrRecordNotFound));
  EXPECT_TRUE(dv::Is(store->GetWithMeta(todas, "b2").status(), ErrRecordNotFound)) << "deleted";
  auto achado = store->FindOneWithMeta(Org("A"), caneta);
  ASSERT_TRUE(achado.ok()) << achado.status();
  EXPECT_EQ(static_cast<const Doc&>(*achado->record).id(), "a1");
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

// ---- connection -------------------------------------------------------------------

// What the log writes while fn runs.
std::string LogDe(const std::function<void()>& fn) {
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("dv-pg-log-" + std::to_string(::getpid()) + ".log"))
                               .string();
  std::filesystem::remove(file);
  log::SetFile(file);
  fn();
  log::Flush();
  log::SetFile("");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(file);
  return text.str();
}

// The pairs libpq itself reads from a connection string.
std::map<std::string, std::string> ComoLibpqLe(const std::string& dsn) {
  std::map<std::string, std::string> out;
  char* erro = nullptr;
  PQconninfoOption* opts = PQconninfoParse(dsn.c_str(), &erro);
  if (opts == nullptr) {
    out["<erro>"] = erro ? erro : "?";
    PQfreemem(erro);
    return out;
  }
  for (auto* o = opts; o->keyword; ++o) {
    if (o->val) out[o->keyword] = o->val;
  }
  PQconninfoFree(opts);
  return out;
}

class PgConexao : public ::testing::Test {
 protected:
  bool Existe(const std::string& nome) {
    auto r = srv_->admin()->Exec(Context(), "SELECT count(*) FROM pg_database WHERE datname = $1",
                                 {nome});
    return r.ok() && r->Primeiro() == "1";
  }
  std::string dsn_;
  std::unique_ptr<Servidor> srv_;
};

// The server tests of PgConexao start with this.
#define PRECISA_DO_SERVIDOR()               \
  DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn_); \
  srv_ = std::make_unique<Servidor>(dsn_)

TEST_F(PgConexao, ConnectionStringPairsAndQuoting) {
  Params p{"db.local", "5432", "app", "", "ignorado", false, false};
  EXPECT_EQ(p.Dsn("postgres"),
            "host=db.local port=5432 user=app dbname=postgres sslmode=disable connect_timeout=5");
  p.SSLMode = true;
  p.Password = "s3nha";
  EXPECT_EQ(p.Dsn("loja"),
            "host=db.local port=5432 user=app dbname=loja sslmode=require connect_timeout=5 "
            "password=s3nha");
  // A password with a blank, a quote or a backslash stays one value: no pair
  // can be added through it.
  for (const std::string& senha :
       {std::string("a b"), std::string("x' host=evil"), std::string("c:\\dir\\"),
        std::string("fim'"), std::string(" dbname=outro")}) {
    p.Password = senha;
    auto lido = ComoLibpqLe(p.Dsn("loja"));
    EXPECT_EQ(lido["password"], senha) << p.Dsn("loja");
    EXPECT_EQ(lido["host"], "db.local");
    EXPECT_EQ(lido["dbname"], "loja");
  }
  // An empty value is an empty value, not the next pair.
  p.User = "";
  auto sem_usuario = ComoLibpqLe(p.Dsn("loja"));
  EXPECT_EQ(sem_usuario["user"], "");
  EXPECT_EQ(sem_usuario["dbname"], "loja");
}

TEST_F(PgConexao, ErrorsThatMeanMissingOrExistingDatabase) {
  absl::Status faltando = Error(
      "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  database \"loja\" does "
      "not exist");
  EXPECT_TRUE(IsMissingDatabase(faltando, "loja"));
  EXPECT_FALSE(IsMissingDatabase(faltando, "outra"));
  EXPECT_FALSE(IsMissingDatabase(absl::OkStatus(), "loja"));

  absl::Status duplicada = Error("ERROR: database \"x\" already exists (SQLSTATE 42P04)");
  duplicada.SetPayload("dv.pg/sqlstate", absl::Cord("42P04"));
  absl::Status unica = Error("ERROR: duplicate key value (SQLSTATE 23505)");
  unica.SetPayload("dv.pg/sqlstate", absl::Cord("23505"));
  unica.SetPayload("dv.pg/constraint", absl::Cord("pg_database_datname_index"));
  absl::Status outra_unica = Error("ERROR: duplicate key value (SQLSTATE 23505)");
  outra_unica.SetPayload("dv.pg/sqlstate", absl::Cord("23505"));
  struct Caso {
    const char* nome;
    absl::Status st;
    bool existe;
  } casos[] = {
      {"ok", absl::OkStatus(), false},
      {"42P04", duplicada, true},
      {"unique on the catalogue", unica, true},
      {"another unique", outra_unica, false},
      {"text naming the index", Error("... pg_database_datname_index ..."), true},
      {"text with code and words", Error("SQLSTATE 42P04: already exists"), true},
      {"other", Error("connection refused"), false},
  };
  for (const auto& c : casos) EXPECT_EQ(IsDatabaseAlreadyExists(c.st), c.existe) << c.nome;
}

TEST_F(PgConexao, HandlesAreCachedByDatabaseAndMissingOnesCreated) {
  PRECISA_DO_SERVIDOR();
  std::string nome = absl::StrCat("dv_novo_", ::getpid());
  srv_->Exec(absl::StrCat("DROP DATABASE IF EXISTS ", nome, " WITH (FORCE)"));
  ASSERT_FALSE(Existe(nome));
  Conector c;
  auto primeiro = c.Connect(srv_->ParamsDe(nome));
  ASSERT_TRUE(primeiro.ok()) << primeiro.status();
  EXPECT_TRUE(Existe(nome));
  // The cached handle comes back without contacting the server.
  Params longe = srv_->ParamsDe(nome);
  longe.Host = "127.0.0.2";
  longe.Port = "1";
  auto de_novo = c.Connect(longe);
  ASSERT_TRUE(de_novo.ok());
  EXPECT_EQ(de_novo->get(), primeiro->get());
  auto outro = c.Connect(srv_->ParamsDe("postgres"));
  ASSERT_TRUE(outro.ok());
  EXPECT_NE(outro->get(), primeiro->get());
  auto r = (*primeiro)->pool()->Exec(Context(), "SELECT current_database()");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Primeiro(), nome);
  primeiro->reset();
  srv_->Exec(absl::StrCat("DROP DATABASE IF EXISTS ", nome, " WITH (FORCE)"));

  // Two processes (two caches) creating the same database at once.
  std::string corrida = absl::StrCat("dv_corrida_", ::getpid());
  srv_->Exec(absl::StrCat("DROP DATABASE IF EXISTS ", corrida, " WITH (FORCE)"));
  std::vector<absl::Status> resultados(2);
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i) {
    ts.emplace_back([&, i] {
      Conector proprio;
      auto b = proprio.Connect(srv_->ParamsDe(corrida));
      resultados[i] = b.status();
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_TRUE(resultados[0].ok()) << resultados[0];
  EXPECT_TRUE(resultados[1].ok()) << resultados[1];
  EXPECT_TRUE(Existe(corrida));
  srv_->Exec(absl::StrCat("DROP DATABASE IF EXISTS ", corrida, " WITH (FORCE)"));

  // A failed open is logged, returned and not cached.
  Params fechado = srv_->ParamsDe("postgres");
  fechado.Port = "1";
  Conector c2;
  absl::Status falhou;
  std::string log = LogDe([&] { falhou = c2.Connect(fechado).status(); });
  EXPECT_FALSE(falhou.ok());
  EXPECT_NE(log.find("failed when try to connect to database"), std::string::npos) << log;
  EXPECT_TRUE(c2.Connect(srv_->ParamsDe("postgres")).ok());
}

TEST_F(PgConexao, PoolLimitsAndTheirConfiguration) {
  PRECISA_DO_SERVIDOR();
  Conector c;
  auto b = c.Connect(srv_->ParamsDe("postgres"));
  ASSERT_TRUE(b.ok());
  Pool& pool = *(*b)->pool();
  EXPECT_EQ(pool.limites().max_abertas, 100);
  EXPECT_EQ(pool.limites().max_ociosas, 50);
  EXPECT_EQ(pool.limites().vida, absl::Minutes(5));

  std::string log = LogDe([&] { ASSERT_TRUE(ConfigureConnectionPool(b->get(), 0, 0, 0).ok()); });
  EXPECT_NE(log.find("Pool de conexões configurado: MaxOpen=0, MaxIdle=0, MaxLifetime=0s"),
            std::string::npos)
      << log;
  EXPECT_EQ(pool.limites().max_abertas, 100);
  EXPECT_EQ(pool.limites().max_ociosas, 50);
  ASSERT_TRUE(ConfigureConnectionPool(b->get(), 2, -1, 60).ok());
  EXPECT_EQ(pool.limites().max_abertas, 2);
  EXPECT_EQ(pool.limites().max_ociosas, 50);
  EXPECT_EQ(pool.limites().vida, absl::Seconds(60));
  EXPECT_EQ(ConfigureConnectionPool(nullptr, 1, 1, 1).message(),
            "failed to get sql.DB: handle sem pool de conexões");

  // At the limit, a third borrower waits for a connection to come back.
  auto um = pool.Pega();
  auto dois = pool.Pega();
  ASSERT_TRUE(um.ok() && dois.ok());
  std::atomic<bool> pegou{false};
  std::thread terceiro([&] {
    auto tres = pool.Pega();
    EXPECT_TRUE(tres.ok());
    pegou = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(pegou.load());
  um->Devolve();
  terceiro.join();
  EXPECT_TRUE(pegou.load());
  EXPECT_LE(pool.abertas(), 2);
}

// ---- IAM sign-in ---------------------------------------------------------------------

class FonteFixa : public gcp::FonteDeToken {
 public:
  explicit FonteFixa(absl::StatusOr<std::string> token) : token_(std::move(token)) {}
  absl::StatusOr<gcp::Token> Pega() override {
    ++chamadas;
    if (!token_.ok()) return token_.status();
    return gcp::Token{*token_, absl::Now() + absl::Hours(1)};
  }
  std::atomic<int> chamadas{0};

 private:
  absl::StatusOr<std::string> token_;
};

TEST_F(PgConexao, IamSignsInWithTheTokenAndRefusesAPassword) {
  PRECISA_DO_SERVIDOR();
  // A password with IAM is refused before any traffic.
  requests::testing::TestServer ninguem(
      [](const requests::testing::SeenRequest&) { return requests::testing::Answer{}; });
  int fabricas = 0;
  OpcoesDeConexao o;
  o.fonte_iam = [&]() -> absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> {
    ++fabricas;
    return std::make_shared<FonteFixa>(std::string("token-iam-1"));
  };
  Conector c(o);
  Params p = srv_->ParamsDe("postgres");
  Params com_senha = p;
  com_senha.Host = "127.0.0.1";
  com_senha.Port = absl::StrCat(ninguem.port());
  com_senha.IAMAuth = true;
  com_senha.Password = "segredo";
  EXPECT_EQ(std::string(c.Connect(com_senha).status().message()), kErroSenhaComIam);
  EXPECT_EQ(ninguem.connections(), 0);
  EXPECT_EQ(fabricas, 0);

  // The token is the password of every new connection.
  p.IAMAuth = true;
  auto b = c.Connect(p);
  ASSERT_TRUE(b.ok()) << b.status();
  auto conn = (*b)->pool()->Pega();
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ((*conn)->SenhaUsada(), "token-iam-1");

  // A source that cannot give a token fails the connection attempt.
  OpcoesDeConexao sem_token;
  sem_token.fonte_iam = []() -> absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> {
    return std::make_shared<FonteFixa>(absl::UnavailableError("metadados fora do ar"));
  };
  Conector c2(sem_token);
  EXPECT_EQ(c2.Connect(p).status().message(), "token IAM para o banco: metadados fora do ar");

  // Without credentials the failure is kept for every later sign-in.
  int tentativas = 0;
  OpcoesDeConexao sem_credencial;
  sem_credencial.fonte_iam = [&]() -> absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> {
    ++tentativas;
    return Error("nenhuma credencial");
  };
  Conector c3(sem_credencial);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(c3.Connect(p).status().message(),
              "credencial do ambiente para o IAM do Cloud SQL: nenhuma credencial");
  }
  EXPECT_EQ(tentativas, 1);
}

// An RSA key in PEM and its public half.
std::pair<std::string, EVP_PKEY*> ChaveRsa() {
  EVP_PKEY* k = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* dados = nullptr;
  long n = BIO_get_mem_data(bio, &dados);
  std::string pem(dados, static_cast<size_t>(n));
  BIO_free(bio);
  return {pem, k};
}

std::string Campo(const std::string& form, const std::string& nome) {
  for (absl::string_view par : absl::StrSplit(form, '&')) {
    std::pair<std::string, std::string> kv = absl::StrSplit(par, absl::MaxSplits('=', 1));
    if (kv.first == nome) return kv.second;
  }
  return "";
}

TEST_F(PgConexao, GoogleCredentialsFromAKeyFileOrTheMetadataServer) {
  auto [pem, chave] = ChaveRsa();
  std::atomic<int> pedidos{0};
  std::string assinatura_valida;
  requests::testing::TestServer tokens([&, chave = chave](const requests::testing::SeenRequest& r) {
    ++pedidos;
    std::string jwt = Campo(r.body, "assertion");
    std::vector<std::string> partes = absl::StrSplit(jwt, '.');
    bool ok =
        r.method == "POST" && partes.size() == 3 &&
        Campo(r.body, "grant_type") == "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer";
    if (ok) {
      std::string sig, corpo;
      absl::WebSafeBase64Unescape(partes[2], &sig);
      absl::WebSafeBase64Unescape(partes[1], &corpo);
      std::string entrada = partes[0] + "." + partes[1];
      EVP_MD_CTX* md = EVP_MD_CTX_new();
      ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, chave) == 1 &&
           EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(entrada.data()),
                            entrada.size()) == 1;
      EVP_MD_CTX_free(md);
      auto j = nlohmann::json::parse(corpo, nullptr, false);
      ok = ok && j.value("iss", "") == "conta@projeto.iam" &&
           j.value("scope", "") == std::string(kEscopoIam);
    }
    if (!ok) return requests::testing::Answer{400, {}, "{\"error\":\"invalid_grant\"}"};
    return requests::testing::Answer{
        200,
        {{"Content-Type", "application/json"}},
        "{\"access_token\":\"tok-conta\",\"expires_in\":3600,\"token_type\":\"Bearer\"}"};
  });
  const std::string arquivo =
      (std::filesystem::temp_directory_path() / ("dv-cred-" + std::to_string(::getpid()) + ".json"))
          .string();
  {
    nlohmann::json j = {{"type", "service_account"},
                        {"client_email", "conta@projeto.iam"},
                        {"private_key", pem},
                        {"private_key_id", "k1"},
                        {"token_uri", tokens.Url("/token")}};
    std::ofstream(arquivo) << j.dump();
  }
  auto ambiente = [&](const std::string& nome) -> std::optional<std::string> {
    if (nome == "GOOGLE_APPLICATION_CREDENTIALS") return arquivo;
    return std::nullopt;
  };
  auto fonte = gcp::CredenciaisDoAmbiente({std::string(kEscopoIam)}, ambiente);
  ASSERT_TRUE(fonte.ok()) << fonte.status();
  // Reused until a minute before it expires, on the clock given.
  absl::Time agora = absl::Now();
  auto reuso = gcp::ComReuso(*fonte, [&] { return agora; });
  EXPECT_EQ(reuso->Pega().value().access_token, "tok-conta");
  EXPECT_EQ(reuso->Pega().value().access_token, "tok-conta");
  EXPECT_EQ(pedidos.load(), 1);
  agora += absl::Minutes(59) + absl::Seconds(1);
  EXPECT_TRUE(reuso->Pega().ok());
  EXPECT_EQ(pedidos.load(), 2);
  std::filesystem::remove(arquivo);
  EVP_PKEY_free(chave);

  // A key file that cannot be read fails at once.
  EXPECT_FALSE(gcp::CredenciaisDoAmbiente({"x"}, [&](const std::string& n) {
                 return n == "GOOGLE_APPLICATION_CREDENTIALS"
                            ? std::optional<std::string>("/nao/existe.json")
                            : std::nullopt;
               }).ok());

  // Without a key file: the metadata server named by GCE_METADATA_HOST.
  requests::testing::TestServer metadados([&](const requests::testing::SeenRequest& r) {
    if (r.Header("Metadata-Flavor") != "Google" ||
        r.target.find("/computeMetadata/v1/instance/service-accounts/default/token") != 0) {
      return requests::testing::Answer{403, {}, "proibido"};
    }
    return requests::testing::Answer{
        200, {}, "{\"access_token\":\"tok-maquina\",\"expires_in\":60}"};
  });
  auto da_maquina = gcp::CredenciaisDoAmbiente(
      {std::string(kEscopoIam)}, [&](const std::string& n) -> std::optional<std::string> {
        if (n == "GCE_METADATA_HOST") return absl::StrCat("127.0.0.1:", metadados.port());
        return std::nullopt;
      });
  ASSERT_TRUE(da_maquina.ok());
  EXPECT_EQ((*da_maquina)->Pega().value().access_token, "tok-maquina");
  ASSERT_EQ(metadados.requests().size(), 1u);
  EXPECT_NE(metadados.requests()[0].target.find("scopes=https%3A%2F%2Fwww.googleapis.com"),
            std::string::npos)
      << metadados.requests()[0].target;
}

// ---- spans of slow statements ----------------------------------------------------------

TEST_F(PgConexao, SlowStatementsOfATracedRequestGetASpan) {
  PRECISA_DO_SERVIDOR();
  auto tracer = std::make_shared<trace::MemoryTracer>();
  std::mutex mu;
  std::deque<absl::Time> leituras;
  absl::Time base = absl::FromUnixSeconds(1700000000);
  auto relogio = [&] {
    std::lock_guard l(mu);
    absl::Time t = leituras.front();
    leituras.pop_front();
    return t;
  };
  auto pool = Pool::Novo(srv_->Dsn("postgres"), nullptr, Rastreio{tracer, relogio, {}});
  trace::SpanContext sc;
  sc.trace_id[15] = 1;
  sc.span_id[7] = 2;
  Context rastreado = trace::WithSpanContext(Context(), sc);
  struct Caso {
    const char* nome;
    Context ctx;
    absl::Duration duracao;
    const char* sql;
    bool span;
  } casos[] = {
      {"100 ms", rastreado, absl::Milliseconds(100), "SELECT 1", true},
      {"99 ms", rastreado, absl::Milliseconds(99), "SELECT 1", false},
      {"not traced", Context(), absl::Seconds(5), "SELECT 1", false},
      {"failed", rastreado, absl::Milliseconds(250), "SELECT * FROM nao_existe", true},
  };
  for (const auto& c : casos) {
    {
      std::lock_guard l(mu);
      leituras = {base, base + c.duracao};
    }
    size_t antes = tracer->spans().size();
    (void)pool->Exec(c.ctx, c.sql, {}, Operacao::kSelect, "tabela_x");
    EXPECT_EQ(tracer->spans().size(), antes + (c.span ? 1 : 0)) << c.nome;
    if (!c.span) continue;
    auto s = tracer->spans().back();
    EXPECT_EQ(s.name, "db.select");
    EXPECT_EQ(s.kind, trace::SpanKind::kClient);
    EXPECT_EQ(s.start, base);
    EXPECT_EQ(s.end, base + c.duracao);
    EXPECT_EQ(s.parent.span_id, sc.span_id);
    EXPECT_EQ(std::get<std::string>(*s.Attribute("db.system")), "postgresql");
    EXPECT_EQ(std::get<std::string>(*s.Attribute("db.sql.table")), "tabela_x");
    EXPECT_NE(s.Attribute("db.rows_affected"), nullptr);
    bool falhou = std::string(c.nome) == "failed";
    EXPECT_EQ(s.failed, falhou);
    if (falhou) {
      EXPECT_NE(s.status_description.find("nao_existe"), std::string::npos);
      EXPECT_EQ(s.errors.size(), 1u);
    }
  }

  // On the real clock: pg_sleep(0.1) through the store's connection.
  Conector c({tracer, nullptr, nullptr});
  auto b = c.Connect(srv_->ParamsDe("postgres"));
  ASSERT_TRUE(b.ok());
  size_t antes = tracer->spans().size();
  ASSERT_TRUE((*b)->pool()->Exec(rastreado, "SELECT pg_sleep(0.1)", {}, Operacao::kExec).ok());
  ASSERT_EQ(tracer->spans().size(), antes + 1);
  EXPECT_EQ(tracer->spans().back().name, "db.exec");
  EXPECT_GE(tracer->spans().back().end - tracer->spans().back().start, absl::Milliseconds(100));
}

// ---- the framework's connection ------------------------------------------------------

std::string LeArquivo(const std::string& caminho) {
  std::ifstream in(caminho);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The db.* settings that reach the test cluster's database as its superuser.
void ApontaParaOServidor(const std::string& dsn, const std::string& banco,
                         config::ConfigModel* cfg) {
  auto pares = Pares(dsn);
  cfg->SetText("db.host", pares["host"]);
  cfg->SetText("db.port", pares["port"]);
  cfg->SetText("db.user", pares["user"]);
  cfg->SetText("db.database", banco);
}

// A number parameter goes as the shortest text that reads back as the same
// double: the amount as written, which numeric comparisons take as it is.
TEST(TextoDoValor, NumbersAsTheirShortestExactText) {
  const std::pair<Value, std::string> casos[] = {
      {Value(7.2), "7.2"},
      {Value(0.1), "0.1"},
      {Value(1.65), "1.65"},
      {Value(-4.0), "-4"},
      {Value(1e21), "1e+21"},
      {Value(int64_t{42}), "42"},
      {Value(std::string("a'b")), "a'b"},
      {Value(std::monostate()), ""},
  };
  for (const auto& [valor, texto] : casos) EXPECT_EQ(TextoDoValor(valor), texto);
  // Whatever the text, it reads back as the same double.
  for (double d : {7.2, 1.0 / 3, 123456789.125, 2.5e-300}) {
    EXPECT_EQ(std::stod(TextoDoValor(Value(d))), d) << d;
  }
}

TEST(ConexaoDoBanco, OpensOnlyWithAHostAndTriesAgainAfterAFailedFirstAttempt) {
  std::string dsn;
  DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn);
  Servidor srv(dsn);
  auto pares = Pares(dsn);
  std::string nome = absl::StrCat("dv_t_conexao_", ::getpid());
  srv.Exec(absl::StrCat("DROP DATABASE IF EXISTS ", nome, " WITH (FORCE)"));
  std::string log =
      (std::filesystem::temp_directory_path() / absl::StrCat("dv_conexao_", ::getpid(), ".log"))
          .string();
  std::remove(log.c_str());
  {
    config::ConfigModel cfg;
    ConexaoDoBanco conexao([&] { return &cfg; });
    log::SetFile(log);
    conexao.ConnectDatabase();  // no db.host: nothing opened, nothing logged
    EXPECT_EQ(LeArquivo(log), "");

    ApontaParaOServidor(dsn, nome, &cfg);
    cfg.SetText("db.port", std::to_string(dv::testing::FreePort()));
    cfg.SetInt("db.max_open_conns", 7);
    conexao.ConnectDatabase();
    log::SetFile("");
    EXPECT_NE(LeArquivo(log).find("erro ao conectar ao banco de dados"), std::string::npos)
        << LeArquivo(log);
    EXPECT_FALSE(conexao.GetDbConnection().ok());

    // The server is reachable now: the failure was not kept.
    cfg.SetText("db.port", pares["port"]);
    cfg.SetText("security.admin.token", "segredo-interno-dos-testes");
    auto b = conexao.GetDbConnection();
    ASSERT_TRUE(b.ok()) << b.status();
    auto de_novo = conexao.GetDbConnection();
    ASSERT_TRUE(de_novo.ok());
    EXPECT_EQ(*de_novo, *b);
    EXPECT_EQ((*b)->pool()->limites().max_abertas, 7);
    EXPECT_EQ((*b)->pool()->limites().max_ociosas, 50);
    EXPECT_EQ((*b)->pool()->limites().vida, absl::Minutes(5));
    // An internal call is one that carries the configuration's internal token.
    EXPECT_TRUE((*b)->ChamadaInterna(
        models::SetInternalRequest(Context(), models::TokenInterno("segredo-interno-dos-testes"))));
    EXPECT_FALSE((*b)->ChamadaInterna(
        models::SetInternalRequest(Context(), models::TokenInterno("outro-segredo"))));
    EXPECT_FALSE((*b)->ChamadaInterna(Context()));
    EXPECT_FALSE((*b)->RlsLigado());
    auto um = (*b)->pool()->Exec(Context(), "SELECT current_database()");
    ASSERT_TRUE(um.ok());
    EXPECT_EQ(um->Primeiro(), nome);  // created on the way
  }
  std::remove(log.c_str());
  srv.Exec(absl::StrCat("DROP DATABASE IF EXISTS ", nome, " WITH (FORCE)"));
}

TEST(ConexaoDoBanco, EndsTheProcessWithoutConfigurationOrWithARefusedRlsKey) {
  ConexaoDoBanco sem([] { return nullptr; });
  EXPECT_DEATH((void)sem.GetDbConnection(), "configuracao CONFIG_FLE nao foi carregada");

  std::string dsn;
  DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn);
  Servidor srv(dsn);
  config::ConfigModel cfg;
  ApontaParaOServidor(dsn, srv.NovoBanco(), &cfg);
  cfg.SetText("db.rls_key", std::string(31, 'k'));
  ConexaoDoBanco curta([&] { return &cfg; });
  EXPECT_DEATH((void)curta.GetDbConnection(),
               "db.rls_key: db.rls_key precisa ter pelo menos 32 caracteres");
  // The superuser of the test cluster bypasses the policies.
  cfg.SetText("db.rls_key", std::string(32, 'k'));
  ConexaoDoBanco super([&] { return &cfg; });
  EXPECT_DEATH((void)super.GetDbConnection(),
               "db.rls_key: o papel \"[a-z_]+\" do banco ignora o RLS");
}

// ---- JSONB indexes ------------------------------------------------------------------

class PgIndices : public ComBancoNovo {
 protected:
  void SetUp() override {
    ComBancoNovo::SetUp();
    if (Encerrado()) return;
    Rastreio r;
    r.observador = [this](std::string_view sql) {
      std::lock_guard l(mu_);
      comandos_.emplace_back(sql);
    };
    banco_ = std::make_shared<Banco>(Pool::Novo(srv_->Dsn(nome_), nullptr, r));
  }
  void TearDown() override {
    banco_.reset();
    srv_.reset();
  }
  void Sql(const std::string& sql) {
    auto r = banco_->pool()->Exec(Context(), sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.status();
  }
  std::string Um(const std::string& sql, const std::vector<Value>& args = {}) {
    auto r = banco_->pool()->Exec(Context(), sql, args);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.status();
    return r.ok() ? r->Primeiro() : "<erro>";
  }
  // Statements seen since the last call that start with one of the words.
  std::vector<std::string> Comandos(std::initializer_list<std::string_view> inicios) {
    std::lock_guard l(mu_);
    std::vector<std::string> out;
    for (const auto& c : comandos_) {
      for (auto i : inicios) {
        if (c.rfind(i, 0) == 0) out.push_back(c);
      }
    }
    comandos_.clear();
    return out;
  }
  std::string Estado(const std::string& indice) {
    return Um(
        "SELECT CASE WHEN indisvalid THEN 'valido' ELSE 'invalido' END FROM pg_index WHERE "
        "indexrelid = to_regclass($1)",
        {indice});
  }
  void Linhas(const std::string& tabela, int de, int ate) {
    Sql(absl::StrCat("INSERT INTO ", tabela,
                     " (id, tenant_id, doc) SELECT g::text, 'o' || (g % 3), jsonb_build_object("
                     "'situacao', CASE WHEN g % 2 = 0 THEN 'FECHADO' ELSE 'ABERTO' END, "
                     "'createdAt', '2024-0' || (1 + g % 2) || '-10T10:00:00Z', 'codigo', g::text) "
                     "FROM generate_series(",
                     de, ", ", ate, ") g"));
  }

  std::shared_ptr<Banco> banco_;
  std::mutex mu_;
  std::vector<std::string> comandos_;
};

std::vector<IndexSpec> Declaracoes() {
  IndexSpec agregacao;
  agregacao.Nome = "idx_venda_agregacao";
  agregacao.Sufixo = "agregacao";
  agregacao.Colunas = "(tenant_id, (doc ->> 'situacao'), imm_to_timestamptz(doc ->> 'createdAt'))";
  agregacao.Where = "deleted_at IS NULL AND (doc ->> 'situacao') <> 'CANCELADO'";
  agregacao.ExpressoesWhere = {"(doc ->> 'situacao')"};
  IndexSpec codigo;
  codigo.Nome = "idx_venda_codigo";
  codigo.Colunas = "(tenant_id, (doc ->> 'codigo'))";
  codigo.Unico = true;
  return {agregacao, codigo};
}

TEST_F(PgIndices, RefusesBadNamesAndBuildsNothingOnCockroach) {
  for (const char* nome : {"Venda", "venda-pedido", "1venda", "", "venda pedido", "venda;drop"}) {
    auto st = CriaIndicesConcorrente(banco_.get(), nome, Declaracoes());
    EXPECT_EQ(st.message(), absl::StrCat("nome de tabela inválido: ", nome)) << nome;
  }
  EXPECT_TRUE(Comandos({""}).empty());

  // A server that says it is CockroachDB (a version() of ours ahead of the
  // catalogue's in the search path).
  Sql("CREATE FUNCTION public.version() RETURNS text LANGUAGE sql AS $$ SELECT 'CockroachDB CCL "
      "v23.1' $$");
  Sql(DocTableDDL("venda"));
  Banco barata(Pool::Novo(srv_->Dsn(nome_) + " options='-c search_path=public,pg_catalog'"));
  ASSERT_TRUE(CriaIndicesConcorrente(&barata, "venda", Declaracoes()).ok());
  EXPECT_EQ(Um("SELECT count(*) FROM pg_indexes WHERE tablename = 'venda'"), "1");  // the key
  EXPECT_EQ(Um("SELECT to_regprocedure('imm_to_timestamptz(text)') IS NULL"), "t");
}

TEST_F(PgIndices, PlainTableBuildsOnceRepairsInvalidIndexesAndAnalyzesOnlyWhenNew) {
  Sql(DocTableDDL("venda"));
  Linhas("venda", 1, 300);
  Comandos({""});
  ASSERT_TRUE(CriaIndicesConcorrente(banco_.get(), "venda", Declaracoes()).ok());
  auto feitos = Comandos({"CREATE", "DROP", "REINDEX", "ALTER", "ANALYZE"});
  EXPECT_EQ(
      feitos,
      (std::vector<std::string>{
          "CREATE OR REPLACE FUNCTION imm_to_timestamptz(text) RETURNS timestamptz\n\tLANGUAGE "
          "sql IMMUTABLE PARALLEL SAFE STRICT AS $$ SELECT $1::timestamptz $$",
          "CREATE INDEX CONCURRENTLY IF NOT EXISTS idx_venda_agregacao ON venda (tenant_id, "
          "(doc ->> 'situacao'), imm_to_timestamptz(doc ->> 'createdAt')) WHERE deleted_at IS "
          "NULL AND (doc ->> 'situacao') <> 'CANCELADO'",
          "CREATE UNIQUE INDEX CONCURRENTLY IF NOT EXISTS idx_venda_codigo ON venda (tenant_id, "
          "(doc ->> 'codigo'))",
          "CREATE STATISTICS IF NOT EXISTS idx_venda_agregacao_stx ON ((doc ->> "
          "'situacao'::text)), (imm_to_timestamptz(doc ->> 'createdAt'::text)) FROM venda",
          "CREATE STATISTICS IF NOT EXISTS idx_venda_agregacao_where_stx ON ((doc ->> "
          "'situacao')) FROM venda",
          "ANALYZE venda"}));
  EXPECT_EQ(Estado("idx_venda_agregacao"), "valido");
  EXPECT_EQ(Estado("idx_venda_codigo"), "valido");

  // A second run over a healthy table reads the catalogue only.
  Linhas("venda", 301, 400);
  ASSERT_TRUE(CriaIndicesConcorrente(banco_.get(), "venda", Declaracoes()).ok());
  EXPECT_TRUE(Comandos({"CREATE", "DROP", "REINDEX", "ALTER", "ANALYZE"}).empty());

  // An interrupted concurrent build leaves an invalid index: dropped and
  // built again.
  Sql("DROP INDEX idx_venda_codigo");
  Sql("INSERT INTO venda (id, tenant_id, doc) VALUES ('dup', 'o1', '{\"codigo\": \"7\"}')");
  ASSERT_FALSE(banco_->pool()
                   ->Exec(Context(),
                          "CREATE UNIQUE INDEX CONCURRENTLY idx_venda_codigo ON venda (tenant_id, "
                          "(doc ->> 'codigo'))")
                   .ok());
  EXPECT_EQ(Estado("idx_venda_codigo"), "invalido");
  Sql("DELETE FROM venda WHERE id = 'dup'");
  Comandos({""});
  ASSERT_TRUE(CriaIndicesConcorrente(banco_.get(), "venda", Declaracoes()).ok());
  auto reparo = Comandos({"CREATE", "DROP", "REINDEX"});
  ASSERT_EQ(reparo.size(), 2u);
  EXPECT_EQ(reparo[0], "DROP INDEX CONCURRENTLY IF EXISTS idx_venda_codigo");
  EXPECT_EQ(Estado("idx_venda_codigo"), "valido");

  // An existing statistics object of the declared name is kept as it is.
  Sql(DocTableDDL("outra"));
  Sql("CREATE STATISTICS idx_outra_stx ON (doc ->> 'x'), (doc ->> 'y') FROM outra");
  IndexSpec d = Declaracoes()[0];
  d.Nome = "idx_outra";
  d.ExpressoesWhere.clear();
  ASSERT_TRUE(CriaIndicesConcorrente(banco_.get(), "outra", {d}).ok());
  EXPECT_EQ(Um("SELECT pg_get_statisticsobjdef_expressions(oid)::text FROM pg_statistic_ext "
               "WHERE stxname = 'idx_outra_stx'"),
            "{\"(doc ->> 'x'::text)\",\"(doc ->> 'y'::text)\"}");
}

TEST_F(PgIndices, AnEmptyTableGetsItsIndexesButNoAnalyze) {
  Sql(DocTableDDL("vazia"));
  Sql("ANALYZE vazia");  // row estimate exactly 0
  Comandos({""});
  ASSERT_TRUE(CriaIndicesConcorrente(banco_.get(), "vazia", Declaracoes()).ok());
  auto feitos = Comandos({"CREATE INDEX", "CREATE UNIQUE", "CREATE STATISTICS", "ANALYZE"});
  EXPECT_EQ(feitos.size(), 4u);
  for (const auto& f : feitos) EXPECT_NE(f.rfind("ANALYZE", 0), 0u) << f;
}

TEST_F(PgIndices, PartitionedTableGetsParentPartitionIndexesAndAttachments) {
  Sql("CREATE SCHEMA arq");
  Sql("CREATE TABLE venda (id text NOT NULL, tenant_id text NOT NULL, doc jsonb NOT NULL, "
      "deleted_at timestamptz) PARTITION BY LIST (tenant_id)");
  Sql("CREATE TABLE arq.venda_a PARTITION OF venda FOR VALUES IN ('o0', 'o1')");
  Sql("CREATE TABLE venda_b PARTITION OF venda FOR VALUES IN ('o2')");
  Linhas("venda", 1, 90);
  IndexSpec sem_sufixo;
  sem_sufixo.Nome = "idx_venda_sit";
  sem_sufixo.Colunas = "(tenant_id, (doc ->> 'situacao'))";
  std::vector<IndexSpec> decl = {Declaracoes()[0], sem_sufixo};
  Comandos({""});
  auto criou = CriaIndicesConcorrente(banco_.get(), "venda", decl);
  ASSERT_TRUE(criou.ok()) << criou;
  auto feitos = Comandos({"CREATE INDEX", "ALTER", "CREATE STATISTICS", "ANALYZE"});
  const std::string agreg =
      " (tenant_id, (doc ->> 'situacao'), imm_to_timestamptz(doc ->> 'createdAt')) WHERE "
      "deleted_at IS NULL AND (doc ->> 'situacao') <> 'CANCELADO'";
  std::vector<std::string> esperado = {
      "CREATE INDEX idx_venda_agregacao ON ONLY venda" + agreg,
      "CREATE INDEX CONCURRENTLY venda_a_agregacao ON arq.venda_a" + agreg,
      "ALTER INDEX idx_venda_agregacao ATTACH PARTITION arq.venda_a_agregacao",
      "CREATE INDEX CONCURRENTLY venda_b_agregacao ON venda_b" + agreg,
      "ALTER INDEX idx_venda_agregacao ATTACH PARTITION venda_b_agregacao",
      "CREATE INDEX idx_venda_sit ON ONLY venda (tenant_id, (doc ->> 'situacao'))",
      "CREATE INDEX CONCURRENTLY venda_a_idx_venda_sit ON arq.venda_a (tenant_id, (doc ->> "
      "'situacao'))",
      "ALTER INDEX idx_venda_sit ATTACH PARTITION arq.venda_a_idx_venda_sit",
      "CREATE INDEX CONCURRENTLY venda_b_idx_venda_sit ON venda_b (tenant_id, (doc ->> "
      "'situacao'))",
      "ALTER INDEX idx_venda_sit ATTACH PARTITION venda_b_idx_venda_sit",
  };
  ASSERT_GE(feitos.size(), esperado.size());
  EXPECT_EQ(std::vector<std::string>(feitos.begin(), feitos.begin() + esperado.size()), esperado);
  // Statistics per partition index, then ANALYZE.
  std::vector<std::string> resto(feitos.begin() + esperado.size(), feitos.end());
  ASSERT_EQ(resto.size(), 5u);
  EXPECT_EQ(resto[0].rfind("CREATE STATISTICS IF NOT EXISTS venda_a_agregacao_stx ON ", 0), 0u);
  EXPECT_EQ(resto[1],
            "CREATE STATISTICS IF NOT EXISTS venda_a_agregacao_where_stx ON ((doc ->> 'situacao')) "
            "FROM arq.venda_a");
  EXPECT_EQ(resto[2].rfind("CREATE STATISTICS IF NOT EXISTS venda_b_agregacao_stx ON ", 0), 0u);
  EXPECT_EQ(resto[4], "ANALYZE venda");
  EXPECT_EQ(Estado("idx_venda_agregacao"), "valido");
  EXPECT_EQ(Estado("idx_venda_sit"), "valido");

  // A valid parent: the declaration is skipped, partitions included.
  ASSERT_TRUE(CriaIndicesConcorrente(banco_.get(), "venda", decl).ok());
  EXPECT_TRUE(Comandos({"CREATE", "ALTER", "REINDEX", "ANALYZE"}).empty());

  // An invalid parent: only the missing partition index is made, an invalid
  // one is rebuilt in place, and all are attached again.
  Sql("CREATE TABLE venda_c PARTITION OF venda FOR VALUES IN ('o3')");
  Sql("INSERT INTO venda_c (id, tenant_id, doc) VALUES ('1', 'o3', '{\"codigo\": \"1\"}'), "
      "('2', 'o3', '{\"codigo\": \"1\"}')");
  IndexSpec unico;
  unico.Nome = "idx_venda_cod";
  unico.Sufixo = "cod";
  unico.Colunas = "(tenant_id, (doc ->> 'codigo'), id)";
  Sql("CREATE INDEX idx_venda_cod ON ONLY venda (tenant_id, (doc ->> 'codigo'), id)");
  Sql("CREATE INDEX venda_b_cod ON venda_b (tenant_id, (doc ->> 'codigo'), id)");
  ASSERT_FALSE(
      banco_->pool()
          ->Exec(Context(),
                 "CREATE UNIQUE INDEX CONCURRENTLY venda_c_cod ON venda_c (tenant_id, (doc "
                 "->> 'codigo'))")
          .ok());
  EXPECT_EQ(Estado("venda_c_cod"), "invalido");
  // The invalid one must have the parent's shape to attach: rebuild it so.
  Sql("DROP INDEX venda_c_cod");
  Sql("UPDATE pg_index SET indisvalid = false WHERE indexrelid = "
      "(SELECT oid FROM pg_class WHERE relname = 'venda_b_cod')");
  Comandos({""});
  ASSERT_TRUE(CriaIndicesConcorrente(banco_.get(), "venda", {unico}).ok());
  auto reparo = Comandos({"CREATE INDEX", "REINDEX", "ALTER"});
  EXPECT_EQ(reparo,
            (std::vector<std::string>{
                "CREATE INDEX CONCURRENTLY venda_a_cod ON arq.venda_a (tenant_id, (doc ->> "
                "'codigo'), id)",
                "ALTER INDEX idx_venda_cod ATTACH PARTITION arq.venda_a_cod",
                "REINDEX INDEX CONCURRENTLY venda_b_cod",
                "ALTER INDEX idx_venda_cod ATTACH PARTITION venda_b_cod",
                "CREATE INDEX CONCURRENTLY venda_c_cod ON venda_c (tenant_id, (doc ->> 'codigo'), "
                "id)",
                "ALTER INDEX idx_venda_cod ATTACH PARTITION venda_c_cod"}));
  EXPECT_EQ(Estado("idx_venda_cod"), "valido");
  EXPECT_EQ(Estado("venda_b_cod"), "valido");
}

// ---- record locks ------------------------------------------------------------------

using PgTrava = ComBancoNovo;

// Many waiters on one record hold no connection of the statement pool: with
// two connections allowed and twenty callers queued on the record, the
// holder and any other statement still run, the waiters take the lock one at
// a time, and nothing of the lock is left once all are done.
TEST_F(PgTrava, WaitersOnOneRecordHoldNoPooledConnection) {
  auto banco = std::make_shared<Banco>(Pool::Novo(srv_->Dsn(nome_)));
  Pool::Limites duas = banco->pool()->limites();
  duas.max_abertas = 2;
  banco->pool()->DefineLimites(duas);
  auto store = NewPgDatabase(banco, "venda_pedido", Doc::default_instance());
  const Context org = Context().WithValue<std::string>("org", "o1");

  auto dono = store->Lock(org, "pagamento:1");
  ASSERT_TRUE(dono.ok()) << dono.status();
  std::atomic<int> dentro{0}, maximo{0}, feitos{0};
  std::vector<std::thread> fila;
  for (int i = 0; i < 20; ++i) {
    fila.emplace_back([&] {
      auto t = store->Lock(org, "pagamento:1");
      if (!t.ok()) return;
      const int agora = ++dentro;
      int visto = maximo.load();
      while (agora > visto && !maximo.compare_exchange_weak(visto, agora)) {
      }
      // The holder's own statements find a connection.
      (void)store->Get(org, "nenhum");
      --dentro;
      ++feitos;
      (*t)();
    });
  }
  const std::string chave = "venda_pedido|pagamento:1";
  ASSERT_TRUE(dv::testing::Eventually([&] { return banco->Travas()->Usos(chave) == 21; },
                                      std::chrono::seconds(10)));
  for (int i = 0; i < 3; ++i) {
    auto r = store->Get(org, "nenhum");
    EXPECT_TRUE(r.ok()) << r.status();
  }
  EXPECT_LE(banco->pool()->abertas(), 2);
  EXPECT_EQ(feitos.load(), 0);

  (*dono)();
  for (auto& t : fila) t.join();
  EXPECT_EQ(feitos.load(), 20);
  EXPECT_EQ(maximo.load(), 1);
  EXPECT_EQ(banco->Travas()->Usos(chave), 0);
}

// Another process (another pool, as another host would have) holding the
// record keeps this one waiting, with no pooled connection taken, until the
// caller's deadline; once released, the lock is taken. A waiter in this
// process gives up with its context too.
TEST_F(PgTrava, ALockHeldElsewhereIsWaitedForUntilTheContextEnds) {
  auto daqui = std::make_shared<Banco>(Pool::Novo(srv_->Dsn(nome_)));
  auto dali = std::make_shared<Banco>(Pool::Novo(srv_->Dsn(nome_)));
  auto meu = NewPgDatabase(daqui, "venda_pedido", Doc::default_instance());
  auto outro = NewPgDatabase(dali, "venda_pedido", Doc::default_instance());
  auto segura = meu->Lock(Context(), "pagamento:1");
  ASSERT_TRUE(segura.ok()) << segura.status();

  auto apressada = outro->Lock(Context().WithTimeout(absl::Milliseconds(300)), "pagamento:1");
  EXPECT_EQ(apressada.status().code(), absl::StatusCode::kDeadlineExceeded) << apressada.status();
  EXPECT_EQ(dali->pool()->abertas(), 0);
  // The same key of another collection is another record.
  auto outraColecao = NewPgDatabase(dali, "venda_orcamento", Doc::default_instance());
  auto livre = outraColecao->Lock(Context(), "pagamento:1");
  ASSERT_TRUE(livre.ok()) << livre.status();
  (*livre)();

  auto [cancelavel, token] = Context().WithCancel();
  std::thread cancela([t = token] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    t->Cancel();
  });
  auto desistiu = meu->Lock(cancelavel, "pagamento:1");
  cancela.join();
  EXPECT_EQ(desistiu.status().code(), absl::StatusCode::kCancelled) << desistiu.status();

  std::thread solta([u = *segura] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    u();
  });
  auto depois = outro->Lock(Context().WithTimeout(absl::Seconds(30)), "pagamento:1");
  solta.join();
  ASSERT_TRUE(depois.ok()) << depois.status();
  auto ainda = meu->Lock(Context().WithTimeout(absl::Milliseconds(200)), "pagamento:1");
  EXPECT_EQ(ainda.status().code(), absl::StatusCode::kDeadlineExceeded) << ainda.status();
  (*depois)();
  auto enfim = meu->Lock(Context(), "pagamento:1");
  ASSERT_TRUE(enfim.ok()) << enfim.status();
  (*enfim)();
}

// ---- the rule for servers in tests ---------------------------------------------------

// A test whose server variable is missing fails naming it under CI and is
// skipped with the same message elsewhere (ctest would count a skip as a pass).
TEST(ServidoresDeTeste, ATestWithoutItsVariableFailsInCiAndIsSkippedElsewhere) {
  struct Caso {
    bool ci;
    int saida;
    const char* marca;
  } casos[] = {{true, 1, "[  FAILED  ]"}, {false, 0, "[  SKIPPED ]"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ci ? "CI" : "fora do CI");
    dv::testing::TempDir dir;
    dv::testing::Process::Options o;
    o.program = std::filesystem::read_symlink("/proc/self/exe").string();
    o.args = {"--gtest_filter=PgIndices.AnEmptyTableGetsItsIndexesButNoAnalyze"};
    o.unset = {"DV_TEST_PG_DSN", "CI", "GTEST_OUTPUT"};
    if (c.ci) o.env["CI"] = "true";
    o.output_file = dir.path() + "/saida.log";
    dv::testing::Process p(o);
    EXPECT_EQ(p.Wait(std::chrono::seconds(60)), c.saida) << p.Output();
    EXPECT_NE(p.Output().find(dv::testing::MensagemSemServico("DV_TEST_PG_DSN")), std::string::npos)
        << p.Output();
    EXPECT_NE(p.Output().find(c.marca), std::string::npos) << p.Output();
  }
}

// scripts/test-services.sh: under CI a server that does not start fails the
// script; elsewhere it warns and goes on.
TEST(ServidoresDeTeste, TheScriptFailsInCiWhenAServerDoesNotStart) {
  struct Caso {
    bool ci;
    int saida;
    const char* texto;
  } casos[] = {
      {true, 1, "erro: PostgreSQL não iniciou; os testes que dependem dele não podem rodar no CI"},
      {false, 0, "aviso: PostgreSQL não iniciou; os testes que dependem dele serão pulados"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ci ? "CI" : "fora do CI");
    dv::testing::TempDir dir;
    dv::testing::Process::Options o;
    o.program = "/bin/bash";
    // The servers stand in: PostgreSQL never starts, Redis always does.
    o.args = {"-c", absl::StrCat("source '", dv::testing::SourceDir(),
                                 "/scripts/test-services.sh'; start_postgres() { return 1; }; "
                                 "start_redis() { echo redis >&2; }; start_test_services; rc=$?; "
                                 "stop_test_services; exit $rc")};
    o.unset = {"CI"};
    if (c.ci) o.env["CI"] = "1";
    o.output_file = dir.path() + "/saida.log";
    dv::testing::Process p(o);
    EXPECT_EQ(p.Wait(std::chrono::seconds(60)), c.saida) << p.Output();
    EXPECT_NE(p.Output().find(c.texto), std::string::npos) << p.Output();
    // Under CI nothing is started after the failure.
    EXPECT_EQ(p.Output().find("redis") != std::string::npos, !c.ci) << p.Output();
  }
}

}  // namespace
}  // namespace dv::dao::postgres
