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
  ~Servidor() {
    for (const auto& b : bancos_) {
      (void)admin_->Exec(Context(), absl::StrCat("DROP DATABASE IF EXISTS ", b, " WITH (FORCE)"));
    }
  }
  const std::shared_ptr<Pool>& admin() const { return admin_; }

 private:
  std::string dsn_;
  std::shared_ptr<Pool> admin_;
  std::vector<std::string> bancos_;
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

}  // namespace
}  // namespace dv::dao::postgres
