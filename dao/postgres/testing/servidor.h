// The test cluster of scripts/test-services.sh (DV_TEST_PG_DSN: a superuser
// of a throwaway PostgreSQL): databases and roles made for one test and
// dropped after it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "dao/postgres/conexao.h"
#include "dao/postgres/pool.h"
#include "tests/support/servico_de_teste.h"

namespace dv::dao::postgres::testing {

// The key/value pairs of the test server's connection string.
inline std::map<std::string, std::string> Pares(const std::string& dsn) {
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

// A fixture with the test cluster and a fresh database of its own; a
// fixture built on it returns from its SetUp when this one ended the test.
class ComBancoNovo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dsn;
    DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn);
    srv_ = std::make_unique<Servidor>(dsn);
    nome_ = srv_->NovoBanco();
  }
  bool Encerrado() const { return IsSkipped() || HasFatalFailure(); }

  std::unique_ptr<Servidor> srv_;
  std::string nome_;
};

}  // namespace dv::dao::postgres::testing
