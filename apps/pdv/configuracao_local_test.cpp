#include "apps/pdv/configuracao_local.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "apps/config/service.h"
#include "apps/grupousuario/permissao.h"
#include "apps/pdv/permissoes_locais.h"
#include "dao/testing/banco_temporario.h"
#include "db/sqlite.h"
#include "models/app_context.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;

class TerminalConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = banco_.db();
    ASSERT_NE(db_, nullptr);
    cadastros_ = std::make_shared<sync::MasterDataSync>(db_, "org1");
    ctx_ = Context().WithValue(std::string("org"), std::string("org1"));
  }
  void TearDown() override {
    cadastros_.reset();
    db_.reset();
  }
  dao::testing::BancoTemporario banco_{"pdv_config"};
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<sync::MasterDataSync> cadastros_;
  Context ctx_;
};

TEST_F(TerminalConfigTest, ReadsTheSyncedRecordAndRefusesChanges) {
  const auto enderecos = std::make_shared<const app::EnderecosPublicos>();
  const auto montado = MontaConfiguracao(cadastros_, enderecos);
  ASSERT_TRUE(montado.ok()) << montado.status();
  const auto servico = *montado;
  api::MethodTable t;
  api::Mux mux;
  ASSERT_TRUE(ServicoConfiguracaoLocal(cadastros_, enderecos).GetApp().Grpc.Server(t, mux).ok());
  // Gateway only: no gRPC or in-process caller sees the service.
  EXPECT_EQ(t.FindRpc("/config.ConfigService/Get"), nullptr);
  auto chama = [&](std::string_view metodo, const api::Message& req) {
    return t.Invoke(ctx_, *t.Find(metodo), req);
  };

  // Before the first master-data load.
  auto get = chama("/config.ConfigService/Get", ::config::GetRequest());
  EXPECT_EQ(get.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(std::string(get.status().message()), configuracao::kNaoSincronizada);
  auto pacote = servico->Le(ctx_);
  EXPECT_EQ(pacote.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(std::string(pacote.status().message()), configuracao::kNaoSincronizada);
  auto lista = chama("/config.ConfigService/List", ::config::ListRequest());
  ASSERT_TRUE(lista.ok());
  EXPECT_EQ(static_cast<::config::ListResponse&>(**lista).configlist_size(), 0);

  struct Recusa {
    const char* metodo;
    const api::Message& req;
    std::string_view texto;
  };
  ::config::SetRequest set;
  ::config::RequestCertificateDownloadRequest codigo;
  ::config::DownloadCertificateRequest download;
  for (const auto& r : {Recusa{"/config.ConfigService/Set", set, kConfigAlteradaNaNuvem},
                        Recusa{"/config.ConfigService/RequestCertificateDownload", codigo,
                               kCertificadoBaixadoNaNuvem},
                        Recusa{"/config.ConfigService/DownloadCertificate", download,
                               kCertificadoBaixadoNaNuvem}}) {
    auto a = chama(r.metodo, r.req);
    EXPECT_EQ(a.status().code(), absl::StatusCode::kFailedPrecondition) << r.metodo;
    EXPECT_EQ(std::string(a.status().message()), r.texto);
  }

  // After a load: the smallest id is the company's, with its stored flags.
  ASSERT_TRUE(
      cadastros_
          ->UpsertEntity(ctx_, "config", "b",
                         R"({"id":"b","nome":"LOJA","dfe":{"nfceConfig":{"csc":"ABCDEFGH12"}},
                                     "vendas":{"descontoMaximo":5,"farmacia":{"sngpcSenha":"x"}},"desconhecido":1})",
                         false)
          .ok());
  ASSERT_TRUE(
      cadastros_->UpsertEntity(ctx_, "config", "c", R"({"id":"c","nome":"OUTRA"})", false).ok());
  get = chama("/config.ConfigService/Get", ::config::GetRequest());
  ASSERT_TRUE(get.ok()) << get.status();
  const auto& c = static_cast<::config::GetResponse&>(**get).config();
  EXPECT_EQ(c.id(), "b");
  EXPECT_TRUE(c.dfe().nfce_config().csc_cadastrado());
  pacote = servico->Le(ctx_);
  ASSERT_TRUE(pacote.ok()) << pacote.status();
  EXPECT_EQ(pacote->vendas().desconto_maximo(), 5);
  EXPECT_EQ(pacote->dfe().nfce_config().csc(), "ABCDEFGH12");
  // The service's own Get blanks the pharmacy password.
  auto svc = servico->Get(ctx_, {});
  ASSERT_TRUE(svc.ok());
  EXPECT_EQ(svc->config().vendas().farmacia().sngpc_senha(), "");
  lista = chama("/config.ConfigService/List", ::config::ListRequest());
  ASSERT_TRUE(lista.ok());
  EXPECT_EQ(static_cast<::config::ListResponse&>(**lista).configlist_size(), 1);
  // A save through the terminal's store writes nothing.
  ::config::SetRequest salva;
  salva.mutable_config()->set_id("b");
  salva.mutable_config()->set_nome("MUDADA");
  auto salvo = servico->Set(ctx_, salva);
  ASSERT_TRUE(salvo.ok()) << salvo.status();
  EXPECT_EQ(salvo->config().nome(), "MUDADA");
  EXPECT_EQ(servico->Le(ctx_)->nome(), "LOJA");
}

TEST_F(TerminalConfigTest, PermissionsFollowTheStoredLogin) {
  ASSERT_TRUE(
      db_->Exec("CREATE TABLE pdv_credencial (username TEXT PRIMARY KEY, senha_hash TEXT NOT NULL,"
                " user_id TEXT NOT NULL, org_id TEXT NOT NULL, login_response TEXT NOT NULL,"
                " versao_senha TEXT NOT NULL DEFAULT '', updated_at DATETIME)")
          .ok());
  auto grava = [&](const std::string& permissoes) {
    ASSERT_TRUE(db_->Exec("INSERT OR REPLACE INTO pdv_credencial (username, senha_hash, user_id, "
                          "org_id, login_response)"
                          " VALUES ('op', 'x', 'u1', 'org1', ?)",
                          {R"({"currentOrg":{"permissoesByKey":)" + permissoes + "}}"})
                    .ok());
  };
  grava(R"({"vendas.dorvesta":true,"vendas.pedido.desconto_libera":true,"caixa.sangria":false})");
  auto permissoes = PermissoesDoTerminal(db_);
  models::AppContext app;
  app.Source.value = "web";
  app.UserId = "u1";
  app.Ctx = ctx_;
  Context ctx = ctx_.WithValue(std::string(models::kAppContextKey), app);
  EXPECT_TRUE(
      grupousuario::CheckPermissao(permissoes.get(), ctx, "vendas.pedido.desconto_libera").ok());
  for (const char* negada : {"caixa.sangria", "estoque.produto.altera"}) {
    auto st = grupousuario::CheckPermissao(permissoes.get(), ctx, negada);
    EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied) << negada;
    EXPECT_EQ(std::string(st.message()), grupousuario::kSemPermissao);
  }
  // A new login's grants apply at once: nothing is cached.
  grava(R"({"caixa.sangria":true})");
  EXPECT_TRUE(grupousuario::CheckPermissao(permissoes.get(), ctx, "caixa.sangria").ok());
  EXPECT_FALSE(
      grupousuario::CheckPermissao(permissoes.get(), ctx, "vendas.pedido.desconto_libera").ok());
}

}  // namespace
}  // namespace dv::pdv
