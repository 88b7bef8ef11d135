// The numbering-sequence server and its client stub over real gRPC on
// loopback: the CRUD operations come from the generic server, GetNext from an
// implementation beside it (the terminal's own numbering does that job).
#include "pb/apps/sequencial/sequencial_client.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "api/grpc/rpc_server.h"
#include "api/server.h"
#include "api/webadapter/web_adapter.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "grpc/plugins/service/crud_app.h"
#include "pb/apps/sequencial/sequencial_server.h"

namespace dv::sequencial {
namespace {

namespace fs = std::filesystem;

// The application under test: it registers a hand-written GetNext next to the generic CRUD
// operations. The handlers capture this object, so it has to outlive the API server that runs
// them.
class Numeracao : public app::Services {
 public:
  explicit Numeracao(SequencialServer server) : server_(std::move(server)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = "Sequenciais";
    a.Grpc.Server = [this](api::MethodTable& table, api::Mux& mux) -> absl::Status {
      auto st = table.Handle<::sequencial::GetNextRequest, ::sequencial::GetNextResponse>(
          "/sequencial.SequencialService/GetNext",
          [this](Context&, const ::sequencial::GetNextRequest& r)
              -> absl::StatusOr<::sequencial::GetNextResponse> {
            // Calls can arrive on several server threads at once; the lock makes reading and
            // raising a counter one step, so no number is given twice.
            std::lock_guard l(mu_);
            int& n = counters_[r.id()];
            // A new key starts at 0, and a quantity of zero or less counts as one. The reply is
            // the last number of the block: after a first call gives 1, a quantity of 3 gives 4,
            // which reserves 2, 3 and 4.
            n += r.quantity() > 0 ? r.quantity() : 1;
            ::sequencial::GetNextResponse out;
            out.set_number(n);
            return out;
          });
      if (!st.ok()) return st;
      // Every operation answers only the organisation of this test.
      server_.SetOnSetContext([](const Context& ctx, std::string_view) {
        return ctx.WithValue(std::string("org"), std::string("1"));
      });
      return crud::RegisterService(server_.shared(), table, mux);
    };
    return a;
  }

 private:
  SequencialServer server_;
  std::mutex mu_;
  std::map<std::string, int> counters_;
};

TEST(SequencialClient, CrudAndGetNextOverGrpc) {
  // The process id keeps test runs going on at the same time apart, and the directory is emptied
  // first in case an earlier run left files under the same id.
  fs::path dir = fs::temp_directory_path() / ("dv_seq_client_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto db = db::Sqlite::Open((dir / "dorvesta.db").string());
  ASSERT_TRUE(db.ok());
  auto server = NewSequencialServer(dao::sqlitejson::NewSQLDataBase(
      *db, "sequencial", ::sequencial::Sequencial::default_instance()));
  ASSERT_TRUE(server.ok()) << server.status();
  Numeracao numeracao(*server);
  // The web server outlives the API server, whose destructor shuts it down.
  webadapter::Options opts;
  opts.access_log = false;
  webadapter::WebAdapter web(opts);
  api::ApiServer api(grpcutil::NewGrpcTransport());
  // The server runs on its own thread while the test acts as the client. Port 0 in both addresses
  // lets the system pick free ports, so the real gRPC port has to be asked for afterwards.
  std::thread serving(
      [&] { EXPECT_TRUE(api.Server("127.0.0.1:0", "127.0.0.1:0", &web, {&numeracao}).ok()); });
  ASSERT_TRUE(web.WaitReady(10000));
  // The web side being ready does not tell that the gRPC port is known, so it is polled for up to
  // 500 times 10 ms, about five seconds.
  for (int i = 0; i < 500 && api.grpc_port() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  auto client = NewSequencialServiceClient(grpc::CreateChannel(
      "127.0.0.1:" + std::to_string(api.grpc_port()), grpc::InsecureChannelCredentials()));
  const Context ctx = Context().WithTimeout(absl::Seconds(10));

  ::sequencial::CreateRequest create;
  create.mutable_sequencial()->set_id("financeiro_movimentocaixa");
  create.mutable_sequencial()->set_digits(6);
  auto created = client->Create(ctx, create);
  ASSERT_TRUE(created.ok()) << created.status();
  EXPECT_EQ(created->sequencial().digits(), 6);
  // A direct gRPC call is not the outside Create: the store refuses the id.
  auto again = client->Create(ctx, create);
  EXPECT_EQ(again.status().code(), absl::StatusCode::kAlreadyExists);
  EXPECT_EQ(again.status().message(), "registro já cadastrado");

  ::sequencial::GetRequest get;
  get.set_id("financeiro_movimentocaixa");
  auto got = client->Get(ctx, get);
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(got->sequencial().digits(), 6);

  ::sequencial::UpdateRequest update;
  update.set_id("financeiro_movimentocaixa");
  // Touching the submessage marks it as present, so the request carries an empty record instead of
  // none, and the refusal expected below is about the update itself.
  update.mutable_sequencial();
  auto up = client->Update(ctx, update);
  EXPECT_EQ(up.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(up.status().message(), "Atualização não implementada para este registro");

  ::sequencial::GetNextRequest next;
  next.set_id("financeiro_movimentocaixa");
  EXPECT_EQ(client->GetNext(ctx, next)->number(), 1);
  next.set_quantity(3);
  EXPECT_EQ(client->GetNext(ctx, next)->number(), 4) << "a block of 3: numbers 2, 3 and 4";
  next.set_id("sales_TIPO_PEDIDO");
  // The request object is reused, so the quantity of 3 has to be cleared; zero then counts as one.
  next.set_quantity(0);
  EXPECT_EQ(client->GetNext(ctx, next)->number(), 1) << "keys count independently";

  ::sequencial::ListRequest list;
  auto listed = client->List(ctx, list);
  ASSERT_TRUE(listed.ok());
  // Two keys have been counted by now, but the counters live in memory and not in the store, so
  // only the created record is listed.
  EXPECT_EQ(listed->sequencial_list_size(), 1);

  ::sequencial::DeleteRequest del;
  del.set_id("financeiro_movimentocaixa");
  del.set_hard(true);
  EXPECT_TRUE(client->Delete(ctx, del).ok()) << "direct gRPC callers may delete for good";
  auto gone = client->Get(ctx, get);
  EXPECT_EQ(gone.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(gone.status().message(), "Registro não encontrado");

  // Shutdown must come before the join, which otherwise waits for a server that is still running.
  // The files go last.
  api.Shutdown();
  serving.join();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dv::sequencial
