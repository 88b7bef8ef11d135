// The sales-document service on the real terminal program: every route
// reaches its operation (the CRUD five answer from the store, the others the
// schema's default), over HTTP with a session and over gRPC.
#include <grpcpp/grpcpp.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "apps/pdv/testing/rotas.h"
#include "apps/vendas/pedido/pedido.grpc.pb.h"
#include "gtest/gtest.h"
#include "pb/apps/vendas/pedido/testdata/pedido_routes.h"
#include "tests/support/process.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::testing {
namespace {

using namespace dv::pdv::testing;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kPassword[] = "Senha-Secreta-7b1e";

// Every route of the service, in registration order.
using Row = pedido::testing::RouteRow;
const std::vector<Row>& kRoutes = pedido::testing::PedidoRoutes();

class PedidoE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = fakecloud::testing::FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status();
    cloud_ = std::move(*p);
    json users = json::array();
    users.push_back({{"id", "u1"},
                     {"username", "ana@loja.com"},
                     {"password", kPassword},
                     {"name", "Ana"},
                     {"orgId", "org1"},
                     {"orgName", "Loja Um"},
                     {"permissions", {{"vendas.dorvesta", true}}}});
    ASSERT_TRUE(cloud_->Control("POST", "users", {{"users", users}}).ok());
    config_ = dir_.Write(
        "config_dorvesta.yaml",
        std::string("env: dev\n") + "pdv:\n  cloud_url: " + cloud_->url() + "\n  org_id: org1\n" +
            "security:\n  jwt:\n    token: chave-de-sessao-dos-pedidos-0123456789\n");
    http_ = FreePort();
    grpc_ = FreePort();
    Process::Options opts;
    opts.program = BinaryDir() + "/backend/dorvesta";
    opts.env = {{"CONFIG_FILE", config_},
                {"GRPC_PORT", std::to_string(grpc_)},
                {"HTTP_PORT", std::to_string(http_)}};
    opts.unset = {"PDV_REINICIO", "TAVIMORE_ROOT", "CONFIG_SECRET"};
    opts.cwd = dir_.path();
    opts.output_file = dir_.path() + "/saida.log";
    pdv_ = std::make_unique<Process>(opts);
    ASSERT_TRUE(pdv_->WaitForOutput("HTTP server listening on port", seconds(30)))
        << pdv_->Output();
    for (int i = 0; i < 100 && Http(http_, "GET", "/api/health").status == 0; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    Reply login = Http(http_, "POST", "/api/users/login",
                       json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = JsonOf(login)["token"];
  }

  Reply Call(const std::string& method, const std::string& target, const std::string& body = "") {
    return Http(http_, method, target, body, {"token: " + token_});
  }

  TempDir dir_;
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud_;
  std::unique_ptr<Process> pdv_;
  std::string config_, token_;
  int http_ = 0, grpc_ = 0;
};

TEST_F(PedidoE2eTest, EveryRouteReachesItsOperation) {
  // The CRUD five answer from the store; every other operation answers the
  // schema's default (its text shows in env dev).
  const std::map<std::string, std::pair<int, std::string>> crud = {
      {"Create", {400, "Requisição sem os dados de Pedido"}},
      {"Update", {400, "Requisição sem os dados de Pedido"}},
      {"Delete", {404, "Registro não encontrado (id x)"}},
      {"Get", {404, "Registro não encontrado"}},
  };
  for (const Row& r : kRoutes) {
    const std::string path = Concrete(r.pattern);
    SCOPED_TRACE(r.method + " " + path);
    Reply rep = Call(r.method, path, "{}");
    if (r.op == "List") {
      EXPECT_EQ(rep.status, 200) << rep.body;
      EXPECT_EQ(JsonOf(rep)["pedidoList"], json::array());
      continue;
    }
    auto it = crud.find(r.op);
    int status = it == crud.end() ? 501 : it->second.first;
    std::string message =
        it == crud.end() ? "method " + r.op + " not implemented" : it->second.second;
    EXPECT_EQ(rep.status, status) << rep.body;
    EXPECT_EQ(JsonOf(rep)["message"], message);
  }
  EXPECT_EQ(Call("PATCH", "/api/pedidos/x").status, 405);
  Reply hard = Call("DELETE", "/api/pedidos/x?hard=true");
  EXPECT_EQ(hard.status, 400);
  EXPECT_EQ(
      hard.body,
      R"({"code":9,"message":"a exclusão pela API vai para a lixeira: a exclusão definitiva não é feita por aqui","details":[]})");

  // Public pages stay behind the session.
  for (const std::string path :
       {"/api/public/pedidos/org1/x/confirm-receipt", "/api/public/pedidos/documento/t"}) {
    Reply none = Http(http_, "GET", path);
    EXPECT_EQ(none.status, 401) << path;
  }
}

TEST_F(PedidoE2eTest, CreateReadTrashAndGrpc) {
  // The gateway drops output-only fields of a create: a fresh id every time.
  Reply created = Call("POST", "/api/pedidos", R"({"pedido":{"id":"meu","obs":"balcão","tipo":"ped"}})");
  ASSERT_EQ(created.status, 200) << created.body;
  json p = JsonOf(created)["pedido"];
  const std::string id = p["id"];
  EXPECT_EQ(id.size(), 27u);
  EXPECT_EQ(p["fields"]["version"], 1);
  EXPECT_EQ(p["obs"], "balcão");

  Reply got = Call("GET", "/api/pedidos/" + id);
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(JsonOf(got)["pedido"]["obs"], "balcão");
  Reply listed = Call("POST", "/api/pedidos/list", "{}");
  ASSERT_EQ(JsonOf(listed)["pedidoList"].size(), 1u);

  // Without the sales service's update hook nothing can change it.
  Reply put = Call("PUT", "/api/pedidos/" + id, R"({"pedido":{"obs":"x"}})");
  EXPECT_EQ(put.status, 400);
  EXPECT_EQ(JsonOf(put)["message"], "Atualização não implementada para este registro");

  EXPECT_EQ(Call("DELETE", "/api/pedidos/" + id).status, 200);
  Reply gone = Call("GET", "/api/pedidos/" + id);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(JsonOf(gone)["message"], "Registro não encontrado");

  auto stub = ::pedido::PedidoService::NewStub(grpc::CreateChannel(
      "127.0.0.1:" + std::to_string(grpc_), grpc::InsecureChannelCredentials()));
  grpc::ClientContext cc;
  cc.AddMetadata("token", token_);
  cc.set_deadline(std::chrono::system_clock::now() + seconds(10));
  ::pedido::SalesAttributionRequest req;
  ::pedido::SalesAttributionResponse resp;
  grpc::Status st = stub->SalesAttribution(&cc, req, &resp);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(st.error_message(), "method SalesAttribution not implemented");

  grpc::ClientContext cc2;
  cc2.AddMetadata("token", token_);
  cc2.set_deadline(std::chrono::system_clock::now() + seconds(10));
  ::pedido::GetPedidoRequest get;
  get.set_id(id);
  ::pedido::GetPedidoResponse out;
  EXPECT_EQ(stub->Get(&cc2, get, &out).error_code(), grpc::StatusCode::NOT_FOUND);
}

}  // namespace
}  // namespace dv::testing
