// The product, batch and serial routes of the real terminal program: bound on
// the HTTP gateway behind the session check, never on the gRPC port.
#include <grpcpp/grpcpp.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "apps/estoque/produto/produto.grpc.pb.h"
#include "apps/pdv/testing/rotas.h"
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

class EstoqueE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = fakecloud::testing::FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status();
    cloud_ = std::move(*p);
    json users = json::array();
    users.push_back(OperadorDaLoja("u1", "ana@loja.com", "Ana"));
    ASSERT_TRUE(cloud_->Control("POST", "users", {{"users", users}}).ok());
    const std::string config =
        dir_.Write("config_dorvesta.yaml", "env: homolog\npdv:\n  cloud_url: " + cloud_->url() +
                                               "\n  org_id: org1\nsecurity:\n  jwt:\n    token: "
                                               "chave-de-sessao-do-teste-de-estoque-0123456789\n");
    Process::Options opts = TerminalOptions(dir_.path(), config, 0, 0);
    pdv_ = std::make_unique<Process>(opts);
    ASSERT_TRUE(pdv_->WaitForOutput("HTTP server listening on port", seconds(30)))
        << pdv_->Output();
    http_ = pdv_->ListeningPort("HTTP");
    grpc_ = pdv_->ListeningPort("GRPC");
    for (int i = 0; i < 100 && Http(http_, "GET", "/api/health").status == 0; ++i)
      std::this_thread::sleep_for(milliseconds(50));
    Reply login = Http(http_, "POST", "/api/users/login",
                       json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = JsonOf(login)["token"];
  }

  TempDir dir_;
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud_;
  std::unique_ptr<Process> pdv_;
  int http_ = 0, grpc_ = 0;
  std::string token_;
};

TEST_F(EstoqueE2eTest, RoutesOnTheGatewayOnly) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
    int code;
  };
  const std::vector<Case> cases = {
      // The body is decoded before any adapter is asked.
      {"POST", "/api/produtos/list", "[1]", 400, 3},
      {"POST", "/api/batch-control/list", "[1]", 400, 3},
      {"POST", "/api/serial-control/list", "[1]", 400, 3},
      // Read from the synced master data (nothing synced here).
      {"GET", "/api/produtos/p1", "", 404, 5},
      // Bound, with no adapter behind them yet.
      {"POST", "/api/produtos/gerar-arquivo-balanca", "{}", 501, 12},
      {"DELETE", "/api/batch-control/b1", "", 501, 12},
      {"GET", "/api/serial-control/s1", "", 501, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    Reply r = Http(http_, c.method, c.path, c.body, {"token: " + token_});
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(JsonOf(r)["code"], c.code) << r.body;
    Reply none = Http(http_, c.method, c.path, c.body);
    EXPECT_EQ(none.status, 401) << none.body;
  }
  // Categories, manufacturers, variations and stock documents get no routes.
  for (const char* path : {"/api/categorias/list", "/api/fabricantes/list", "/api/variations/list",
                           "/api/stock-movement/list"}) {
    Reply r = Http(http_, "POST", path, "{}", {"token: " + token_});
    // No route of theirs: only the catch-all routes of other services match.
    EXPECT_TRUE(r.status == 404 || r.status == 405) << path << ": " << r.status << " " << r.body;
  }

  auto stub = ::produto::ProdutoService::NewStub(grpc::CreateChannel(
      "127.0.0.1:" + std::to_string(grpc_), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + seconds(10));
  ctx.AddMetadata("token", token_);
  ::produto::ListProdutoResponse resp;
  grpc::Status st = stub->List(&ctx, ::produto::ListProdutoRequest(), &resp);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED) << st.error_message();
  EXPECT_NE(st.error_message().find("/produto.ProdutoService/List"), std::string::npos)
      << st.error_message();
}

}  // namespace
}  // namespace dv::testing
