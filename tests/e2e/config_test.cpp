// The company configuration on the real terminal, against the stand-in
// cloud: nothing before the master data brings it, then the synced record
// read-only, without secrets, through /api/config.
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "apps/pdv/testing/rotas.h"
#include "apps/sync/device/queue.h"
#include "db/sqlite.h"
#include "gtest/gtest.h"
#include "tests/support/comum.h"
#include "tests/support/loja_da_nuvem.h"
#include "tests/support/process.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::testing {
namespace {
using pdv::testing::Reply;

using namespace dv::pdv::testing;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ConfigE2eTest, TerminalServesTheSyncedConfigurationAndRefusesChanges) {
  auto c = fakecloud::testing::FakeCloudProcess::Start();
  ASSERT_TRUE(c.ok()) << c.status();
  auto& cloud = **c;
  ASSERT_TRUE(CadastraCaixa(cloud).ok());
  ASSERT_TRUE(cloud
                  .Control("POST", "users",
                           {{"users",
                             nlohmann::json::array({OperadorDaLoja("u1", "ana@loja.com", "Ana")})}})
                  .ok());
  ASSERT_TRUE(cloud
                  .Control("POST", "master-data",
                           {{"entities",
                             {{{"type", "org"},
                               {"id", "org1"},
                               {"data", {{"id", "org1"}, {"name", "Loja Um"}}}}}}})
                  .ok());

  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/data");
  dir.Write("data/device.json", json{{"deviceId", "dev-1"},
                                     {"deviceName", "Caixa 1"},
                                     {"sequencePrefix", "A1"},
                                     {"orgId", "org1"},
                                     {"environment", "h"},
                                     {"cloudUrl", cloud.url()},
                                     {"segredo", kSecret},
                                     {"serieNfce", 1}}
                                    .dump());
  std::string config =
      dir.Write("config_dorvesta.yaml", "env: homolog\npdv:\n  cloud_url: " + cloud.url() +
                                            "\n  org_id: org1\nsecurity:\n  jwt:\n    token: "
                                            "chave-de-sessao-do-teste-da-configuracao-0123\n");
  int http = 0;
  Process::Options opts = TerminalOptions(dir.path(), config, 0, 0);

  std::string token;
  int rodada = 0;
  auto inicia = [&](std::unique_ptr<Process>& p) {
    opts.output_file = dir.path() + "/saida" + std::to_string(++rodada) + ".log";
    p = std::make_unique<Process>(opts);
    ASSERT_TRUE(p->WaitForOutput("HTTP server listening on port", seconds(30))) << p->Output();
    http = p->ListeningPort("HTTP");
    Reply login = Http(http, "POST", "/api/users/login",
                       json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
    ASSERT_EQ(login.status, 200) << login.body;
    token = JsonOf(login)["token"];
  };
  auto chama = [&](const std::string& method, const std::string& target,
                   const std::string& body = "") {
    return Http(http, method, target, body, {"token: " + token});
  };
  const std::string kNaoSincronizada =
      "Configuração da empresa ainda não sincronizada neste dispositivo";

  std::unique_ptr<Process> pdv;
  inicia(pdv);
  if (HasFatalFailure()) return;
  // Before the configuration is synced (the first load brings only the org).
  ASSERT_TRUE([&] {
    for (int i = 0; i < 150 && cloud.RequestsTo("/api/sync/master-data").empty(); ++i)
      std::this_thread::sleep_for(milliseconds(200));
    return !cloud.RequestsTo("/api/sync/master-data").empty();
  }()) << pdv->Output();
  Reply antes = chama("GET", "/api/config");
  EXPECT_EQ(antes.status, 404) << antes.body;
  EXPECT_EQ(JsonOf(antes)["code"], 5);
  EXPECT_EQ(JsonOf(antes)["message"], kNaoSincronizada);

  // Refusals hold before and after the sync.
  struct Recusa {
    const char* rota;
    const char* texto;
  };
  auto confere_recusas = [&] {
    for (const auto& r :
         {Recusa{"/api/config", "A configuração da empresa é alterada na nuvem"},
          Recusa{"/api/config/certificado/download/codigo",
                 "O certificado digital é baixado na nuvem"},
          Recusa{"/api/config/certificado/download", "O certificado digital é baixado na nuvem"}}) {
      Reply a = chama("POST", r.rota, R"({"config":{"nome":"OUTRA"}})");
      EXPECT_EQ(a.status, 400) << r.rota << " " << a.body;
      EXPECT_EQ(JsonOf(a)["code"], 9) << r.rota;
      EXPECT_EQ(JsonOf(a)["message"], r.texto) << r.rota;
    }
    // A logo or a certificate is refused the same: nothing is stored here.
    Reply logo = chama("POST", "/api/config",
                       R"({"config":{"logomarca":{"base64":"data:image/png;base64,iVBORw0KGgo="},
                           "dfe":{"certificado":{"conteudoUpload":"MIIK","senha":"x"}}}})");
    EXPECT_EQ(logo.status, 400) << logo.body;
    EXPECT_EQ(JsonOf(logo)["code"], 9);
    EXPECT_EQ(JsonOf(logo)["message"], "A configuração da empresa é alterada na nuvem");
  };
  confere_recusas();

  // The cloud now holds the company's configuration; a restart loads it.
  json registro = {{"id", "cfg1"},
                   {"nome", "LOJA UM LTDA"},
                   {"slackToken", "xoxb-1"},
                   {"vendas", {{"descontoMaximo", 7.5}, {"farmacia", {{"sngpcSenha", "sngpc"}}}}},
                   {"dfe",
                    {{"nfceConfig", {{"csc", "CSC-0123456789"}, {"token", 2}}},
                     {"certificado",
                      {{"senha", "1234"},
                       {"arquivoNome", "certificado.pfx"},
                       {"conteudoUpload", "UEZYLUNPTlRFVURP"}}}}}};
  json carga = {
      {"entities", json::array({{{"type", "config"}, {"id", "cfg1"}, {"data", registro}}})}};
  ASSERT_TRUE(cloud.Control("POST", "master-data", carga).ok());
  pdv->Signal(SIGTERM);
  ASSERT_TRUE(pdv->Wait(seconds(30)).has_value());
  {
    // Something to push: a cycle that pushes loads the master data again.
    auto db = *db::Sqlite::Open(dir.path() + "/data/dorvesta.db");
    sync::Queue q(db);
    Context ctx;
    ASSERT_TRUE(q.Initialize(ctx).ok());
    ASSERT_TRUE(
        q.Enqueue(ctx, "movimentoCaixa", "m-1", "create", R"({"id":"m-1","valor":5})").ok());
  }
  inicia(pdv);
  if (HasFatalFailure()) return;
  Reply depois;
  for (int i = 0; i < 300; ++i) {
    depois = chama("GET", "/api/config");
    if (depois.status == 200) break;
    std::this_thread::sleep_for(milliseconds(200));
  }
  ASSERT_EQ(depois.status, 200) << depois.body << pdv->Output();
  json cfg = JsonOf(depois)["config"];
  EXPECT_EQ(cfg["id"], "cfg1");
  EXPECT_EQ(cfg["nome"], "LOJA UM LTDA");
  EXPECT_EQ(cfg["vendas"]["descontoMaximo"], 7.5);
  // Every field present; input-only ones carry no value and no secret
  // reaches the body.
  EXPECT_TRUE(cfg.contains("cpfCnpj") && cfg["cpfCnpj"] == "");
  EXPECT_TRUE(cfg.contains("checkout"));
  EXPECT_EQ(cfg.value("slackToken", ""), "");
  EXPECT_EQ(cfg["vendas"]["farmacia"].value("sngpcSenha", ""), "");
  EXPECT_EQ(cfg["dfe"]["nfceConfig"].value("csc", ""), "");
  EXPECT_EQ(cfg["dfe"]["certificado"].value("senha", ""), "");
  EXPECT_EQ(cfg["dfe"]["nfceConfig"]["cscCadastrado"], true);
  EXPECT_EQ(cfg["dfe"]["nfceConfig"]["token"], 2);
  EXPECT_EQ(cfg["dfe"]["certificado"].value("conteudoUpload", ""), "");
  for (const char* segredo :
       {"xoxb-1", "CSC-0123456789", "\"sngpc\"", "\"1234\"", "UEZYLUNPTlRFVURP"})
    EXPECT_EQ(depois.body.find(segredo), std::string::npos) << segredo;
  confere_recusas();

  Reply lista = chama("POST", "/api/config/list", "{}");
  ASSERT_EQ(lista.status, 200) << lista.body;
  ASSERT_EQ(JsonOf(lista)["configList"].size(), 1u);
  EXPECT_EQ(lista.body.find("\"sngpc\""), std::string::npos);

  pdv->Signal(SIGTERM);
  EXPECT_TRUE(pdv->Wait(seconds(30)).has_value());
}

}  // namespace
}  // namespace dv::testing
