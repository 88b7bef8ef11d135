// The note services' gRPC stubs against the transport in process: a call
// reaches its own method and a status error comes back unchanged; a call
// whose body does not decode reaches no interceptor.
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>

#include "api/grpc/internal_clients.h"
#include "api/grpc/rpc_server.h"
#include "api/method_table.h"
#include "api/server.h"
#include "apps/dfe/nfe/nfe.grpc.pb.h"
#include "pb/testing/route_recorder.h"

namespace dv::nfe {
namespace {

// Gives each test its own server, with a method table behind it and a channel that reaches it in
// process. EmitirNfe has a handler that always fails with a fixed status, the service's other
// methods go to the recorder, and one interceptor counts the calls that get through to it.
class NfceClienteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service is found through the file that declares the Nfe message, so both must stay in
    // the same proto file.
    const auto* svc = ::nfe::Nfe::descriptor()->file()->FindServiceByName("NfceService");
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(rec_.RegisterAll(table_, svc).ok());
    // Registered after the recorder so that this handler answers EmitirNfe. The first test relies
    // on it: the recorder ends up holding only the Get call.
    ASSERT_TRUE((table_.Handle<::nfe::EmitirNfeRequest, ::nfe::EmitirNfeResponse>(
                     "/nfe.NfceService/EmitirNfe",
                     [this](Context&, const ::nfe::EmitirNfeRequest&)
                         -> absl::StatusOr<::nfe::EmitirNfeResponse> {
                       ++emitidas_;
                       return absl::FailedPreconditionError(
                           "Série da NFC-e deste terminal ainda não definida. Defina em Vendas > "
                           "Caixas instalados.");
                     }))
                    .ok());
    table_.SetChain({[this](Context& ctx, const api::Message& m, const api::CallInfo& info,
                            const api::UnaryNext& next) {
      ++interceptadas_;
      // The call has to be passed on, or no handler would run.
      return next(ctx, m);
    }});
    transport_ = grpcutil::NewGrpcTransport();
    ASSERT_TRUE(transport_->Start("127.0.0.1:0", &table_, false).ok());
    canal_ = transport_->InProcessChannel();
    ASSERT_NE(canal_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp fails, possibly before the transport exists.
    if (transport_) transport_->Shutdown();
  }

  // The transport is given a pointer to the table, so the table is declared first and destroyed
  // after it.
  api::MethodTable table_;
  schematest::RouteRecorder rec_;
  std::unique_ptr<grpcutil::GrpcTransport> transport_;
  std::shared_ptr<grpc::Channel> canal_;
  // Atomic because handlers and interceptors may run on server threads while the test thread reads
  // the counts.
  std::atomic<int> emitidas_{0}, interceptadas_{0};
};

TEST_F(NfceClienteTest, EmitirNfeReachesItsMethodAndErrorsComeBackUnchanged) {
  auto stub = ::nfe::NfceService::NewStub(canal_);
  grpc::ClientContext cc;
  ::nfe::EmitirNfeRequest req;
  ::nfe::EmitirNfeResponse resp;
  grpc::Status st = stub->EmitirNfe(&cc, req, &resp);
  EXPECT_EQ(emitidas_.load(), 1);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(
      st.error_message(),
      "Série da NFC-e deste terminal ainda não definida. Defina em Vendas > Caixas instalados.");

  // A ClientContext serves a single call, so each request gets a new one.
  grpc::ClientContext cc2;
  ::nfe::GetNfeRequest get;
  get.set_id("n1");
  ::nfe::GetNfeResponse out;
  ASSERT_TRUE(stub->Get(&cc2, get, &out).ok());
  ASSERT_EQ(rec_.calls.size(), 1u);
  EXPECT_EQ(rec_.calls[0].method, "/nfe.NfceService/Get");

  // The NF-e stubs are built too; this server does not serve them.
  auto nfe = ::nfe::NfeService::NewStub(canal_);
  grpc::ClientContext cc3;
  EXPECT_EQ(nfe->Get(&cc3, get, &out).error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

TEST_F(NfceClienteTest, AnUndecodableCallReachesNoInterceptor) {
  // The generic stub sends raw bytes; a typed stub would serialize a well-formed message.
  grpc::GenericStub generic(canal_);
  // Each byte has the varint continuation bit set, so the first field tag never ends and parsing
  // must fail.
  const std::string lixo = "\xff\xff\xff\xff";
  grpc::Slice slice(lixo);
  grpc::ByteBuffer pedido(&slice, 1);
  grpc::ByteBuffer resposta;
  grpc::ClientContext cc;
  std::mutex mu;
  std::condition_variable cv;
  bool feito = false;
  grpc::Status st;
  generic.UnaryCall(&cc, "/nfe.NfceService/Get", grpc::StubOptions(), &pedido, &resposta,
                    [&](grpc::Status s) {
                      // The callback may run on another thread, even before the wait starts.
                      // Setting the flag under the mutex and testing it in the wait's predicate
                      // means the signal cannot be missed.
                      std::lock_guard l(mu);
                      st = std::move(s);
                      feito = true;
                      cv.notify_all();
                    });
  std::unique_lock l(mu);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return feito; }));
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(interceptadas_.load(), 0);
  EXPECT_TRUE(rec_.calls.empty());
}

}  // namespace
}  // namespace dv::nfe
