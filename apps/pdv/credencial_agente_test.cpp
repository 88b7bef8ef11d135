#include "apps/pdv/credencial_agente.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "crypt/jwt.h"
#include "gtest/gtest.h"
#include "models/app_context.h"
#include "models/context_helpers.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;

const absl::Time kAgora = absl::FromUnixSeconds(1'800'000'000);
constexpr char kChave[] = "chave-de-sessao-do-teste-do-agente-0123456789";

class CredencialDoAgenteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dv_credencial_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto st = CarregaDeviceState((dir_ / "device.json").string());
    ASSERT_TRUE(st.ok()) << st.status();
    estado_ = *st;
    ASSERT_TRUE(estado_->Altera([](DeviceFields& f) { f.OrgId = "org1"; }).ok());
    credencial_ = std::make_unique<CredencialDoAgente>(
        estado_, [] { return std::string(kChave); },
        [this](const Context& c) -> absl::StatusOr<Context> {
          if (!empresaFalha_.ok()) return empresaFalha_;
          org::Org org;
          org.set_id("org1");
          return c.WithValue<org::Org>("Org", org).WithValue<std::string>("org", "org1");
        },
        [this] { return agora_; });
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Emite() {
    auto c = credencial_->Emite(Background(), "org1", "u1", "Ana");
    EXPECT_TRUE(c.ok()) << c.status();
    return c.ok() ? c->AccessToken : "";
  }

  fs::path dir_;
  std::shared_ptr<DeviceState> estado_;
  std::unique_ptr<CredencialDoAgente> credencial_;
  absl::Status empresaFalha_;
  absl::Time agora_ = kAgora;
};

TEST_F(CredencialDoAgenteTest, IssuedTokenOpensTheAgentsFiveRoutes) {
  auto c = credencial_->Emite(Background(), "org1", "u1", "Ana");
  ASSERT_TRUE(c.ok()) << c.status();
  EXPECT_EQ(c->RefreshToken, c->GrantId);
  auto claims = crypt::DecodeClaimsUnverified(c->AccessToken);
  ASSERT_TRUE(claims.ok());
  EXPECT_EQ(*claims, (nlohmann::json{{"agente", "trelvo"},
                                     {"agenteId", c->GrantId},
                                     {"orgId", "org1"},
                                     {"iat", absl::ToUnixSeconds(kAgora)}}));
  std::ifstream arquivo(dir_ / "device.json");
  auto gravado = nlohmann::json::parse(arquivo);
  EXPECT_EQ(gravado["agente"]["id"], c->GrantId);
  EXPECT_EQ(gravado["agente"]["pareadoPor"], "Ana");
  auto p = credencial_->Pareamento(Background(), "org1");
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->Pareado);
  EXPECT_EQ(p->PareadoPor, "Ana");
  EXPECT_TRUE(p->PareadoEm.has_value());

  // No expiry: years later the token still works.
  agora_ = kAgora + absl::Hours(24 * 365 * 5);
  for (const char* rota :
       {"/api/posto/pista/estado", "/api/posto/abastecimentos/recebe", "/api/posto/medicoes/recebe",
        "/api/posto/comandos/pendentes", "/api/posto/comandos/resultado"}) {
    auto ctx = credencial_->Contexto(Background(), c->AccessToken, rota);
    ASSERT_TRUE(ctx.has_value()) << rota;
    ASSERT_TRUE(ctx->ok()) << rota << ": " << ctx->status();
    EXPECT_TRUE(posto::EhAgente(**ctx));
    auto conexao = models::OAuthConnectionFromContext(**ctx);
    ASSERT_TRUE(conexao.has_value());
    EXPECT_EQ(conexao->GrantID, c->GrantId);
    EXPECT_EQ(conexao->OrgID, "org1");
    EXPECT_EQ(conexao->Scopes, std::vector<std::string>{"posto:write"});
    EXPECT_EQ(models::GetUserFromContext(**ctx).id(), "agente:" + c->GrantId);
    EXPECT_EQ(models::GetUserFromContext(**ctx).name(), "Agente de automação");
    const models::AppContext app = models::GetAppContext(**ctx);
    EXPECT_EQ(app.OrgId, "org1");
    EXPECT_EQ(app.Source.value, "web");
    EXPECT_EQ(app.Ctx.Text("org"), "org1");
    EXPECT_EQ(models::GetOrgFromContext(**ctx).id(), "org1");
  }
}

TEST_F(CredencialDoAgenteTest, RefusalsAndTokensThatAreNotTheAgents) {
  const std::string antigo = Emite();
  const std::string atual = Emite();
  const std::string agenteId = estado_->Agente()->Id;
  auto assina = [](nlohmann::json claims, const std::string& chave = kChave) {
    return *crypt::SignHS256(claims, chave);
  };
  nlohmann::json outraOrg = {{"agente", "trelvo"},
                             {"agenteId", agenteId},
                             {"orgId", "org2"},
                             {"iat", absl::ToUnixSeconds(kAgora)}};
  nlohmann::json futuro = {{"agente", "trelvo"},
                           {"agenteId", agenteId},
                           {"orgId", "org1"},
                           {"iat", absl::ToUnixSeconds(kAgora) + 60}};
  nlohmann::json sessao = {
      {"userId", "u1"}, {"sessionId", "s1"}, {"exp", absl::ToUnixSeconds(kAgora) + 600}};
  struct Caso {
    const char* nome;
    std::string token, rota;
    // 0: not the agent's (the session check decides).
    absl::StatusCode code;
    const char* texto;
  };
  const std::string estado = "/api/posto/pista/estado";
  const Caso casos[] = {
      {"an operator's route", atual, "/api/posto/comandos/envia",
       absl::StatusCode::kPermissionDenied, kRotaQueNaoEDoAgente},
      {"a route near the agent's", atual, estado + "/", absl::StatusCode::kPermissionDenied,
       kRotaQueNaoEDoAgente},
      {"the replaced agent", antigo, estado, absl::StatusCode::kUnauthenticated, kAgenteDespareado},
      {"another company", assina(outraOrg), estado, absl::StatusCode::kUnauthenticated,
       kAgenteDespareado},
      {"another key", assina(outraOrg, "outra-chave"), estado, absl::StatusCode::kOk, ""},
      {"issued in the future", assina(futuro), estado, absl::StatusCode::kOk, ""},
      {"an operator's session", assina(sessao), estado, absl::StatusCode::kOk, ""},
      {"not a token", "abc", estado, absl::StatusCode::kOk, ""},
  };
  for (const auto& c : casos) {
    auto r = credencial_->Contexto(Background(), c.token, c.rota);
    if (c.code == absl::StatusCode::kOk) {
      EXPECT_FALSE(r.has_value()) << c.nome;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.nome;
    EXPECT_EQ(r->status().code(), c.code) << c.nome;
    EXPECT_EQ(r->status().message(), c.texto) << c.nome;
  }

  // The company context's failure comes back unchanged.
  empresaFalha_ = absl::FailedPreconditionError("a organização ainda não foi sincronizada");
  auto sem_empresa = credencial_->Contexto(Background(), atual, estado);
  ASSERT_TRUE(sem_empresa.has_value());
  EXPECT_EQ(sem_empresa->status(), empresaFalha_);

  // Unpaired: the token is refused; revoking again counts nothing.
  EXPECT_EQ(*credencial_->Revoga(Background(), "org1"), 1);
  EXPECT_EQ(*credencial_->Revoga(Background(), "org1"), 0);
  EXPECT_FALSE(credencial_->Pareamento(Background(), "org1")->Pareado);
  auto despareado = credencial_->Contexto(Background(), atual, estado);
  ASSERT_TRUE(despareado.has_value());
  EXPECT_EQ(despareado->status().code(), absl::StatusCode::kUnauthenticated);
}

}  // namespace
}  // namespace dv::pdv
