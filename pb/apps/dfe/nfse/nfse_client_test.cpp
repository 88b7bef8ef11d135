// The NFS-e client against an in-process stand-in of the cloud's service:
// every operation reaches its own method, errors keep code and message, and
// a holder without the service gets the null object instead of an exit.
#include "pb/apps/dfe/nfse/nfse_client.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/grpc/internal_clients.h"
#include "api/grpc/rpc_server.h"
#include "api/method_table.h"
#include "api/server.h"
#include "base/log.h"
#include "pb/testing/json_text.h"
#include "pb/testing/route_recorder.h"

namespace {

using dv::schematest::ReadFile;
namespace fs = std::filesystem;

// The service is reached through the file descriptor of a message, so the tests follow the schema
// that is compiled in.
const google::protobuf::ServiceDescriptor* Service() {
  return nfse::Nfse::descriptor()->file()->service(0);
}

// Operation names of the client, in its order.
std::vector<std::string> ClientOperations() {
  std::vector<std::string> out;
// DV_NFSE_OPERACOES applies the macro it is given once per operation. #Op turns the name into
// text, so EmitirNfse becomes out.push_back("EmitirNfse"); the request and response types are
// ignored here.
#define DV_NOME(Op, Req, Resp) out.push_back(#Op);
  DV_NFSE_OPERACOES(DV_NOME)
#undef DV_NOME
  return out;
}

// Calls every operation of the client with an empty request; returns the
// status of each, in order.
std::vector<absl::Status> CallEverything(const dv::nfse::NfseServiceClient& client) {
  std::vector<absl::Status> out;
  const dv::Context ctx;
// Same list, this time expanded into real calls, so the results line up by index with
// ClientOperations(). Only the status is kept. The request is empty, which the fixture's own
// handlers refuse: EmitirNfse for lack of an id, Get because "" is not "n1".
#define DV_CHAMA(Op, Req, Resp) out.push_back(client.Op(ctx, nfse::Req()).status());
  DV_NFSE_OPERACOES(DV_CHAMA)
#undef DV_CHAMA
  return out;
}

class NfseClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder takes the whole service first. The two Handle calls below then take over
    // EmitirNfse and Get, so calls to those two leave no record in recorder_.calls.
    ASSERT_TRUE(recorder_.RegisterAll(table_, Service()).ok());
    // A refusal of the service and a record that exists.
    absl::Status emit = table_.Handle<nfse::EmitirNfseRequest, nfse::EmitirNfseResponse>(
        "/nfse.NfseService/EmitirNfse",
        [](dv::Context&,
           const nfse::EmitirNfseRequest& r) -> absl::StatusOr<nfse::EmitirNfseResponse> {
          // The decision rests on the note's id alone: a request with other fields set, such as
          // obs, is still refused.
          if (r.nfse().id().empty())
            return absl::FailedPreconditionError("Informe o tomador do serviço");
          nfse::EmitirNfseResponse out;
          *out.mutable_nfse() = r.nfse();
          // Set after the copy, so it replaces whatever situation the request carried.
          out.mutable_nfse()->set_situacao(nfse::SITUACAO_PROCESSANDO);
          return out;
        });
    ASSERT_TRUE(emit.ok()) << emit;
    absl::Status get = table_.Handle<nfse::GetNfseRequest, nfse::GetNfseResponse>(
        "/nfse.NfseService/Get",
        [](dv::Context&, const nfse::GetNfseRequest& r) -> absl::StatusOr<nfse::GetNfseResponse> {
          if (r.id() != "n1") return absl::NotFoundError("registro não encontrado");
          nfse::GetNfseResponse out;
          out.mutable_nfse()->set_id("n1");
          out.mutable_nfse()->set_numero("0042");
          return out;
        });
    ASSERT_TRUE(get.ok()) << get;
    transport_ = dv::grpcutil::NewGrpcTransport();
    // Port 0 lets the system pick a free port, so test processes running side by side do not
    // collide. The clients below connect through InProcessChannel().
    ASSERT_TRUE(transport_->Start("127.0.0.1:0", &table_, false).ok());
  }
  void TearDown() override {
    // gtest runs TearDown even when an ASSERT stopped SetUp early, and then there may be no
    // transport yet.
    if (transport_) transport_->Shutdown();
  }

  // The transport holds a pointer to this table. Members are destroyed in reverse order, so
  // keeping the table and the recorder above the transport makes them outlive it.
  dv::api::MethodTable table_;
  dv::schematest::RouteRecorder recorder_;
  std::unique_ptr<dv::grpcutil::GrpcTransport> transport_;
};

TEST_F(NfseClientTest, EveryOperationReachesItsMethod) {
  // The client's operations are the service's RPCs, in the same order.
  std::vector<std::string> rpcs;
  for (int i = 0; i < Service()->method_count(); ++i) rpcs.push_back(Service()->method(i)->name());
  ASSERT_EQ(ClientOperations(), rpcs);

  // Through the shared internal connection, as the holders make it.
  auto client =
      dv::nfse::NovoClienteNfse(dv::grpcutil::ConexaoInterna(), transport_->InProcessChannel());
  const auto ops = ClientOperations();
  // Index of the next record to match. It advances only for operations left to the recorder, so it
  // falls behind i once EmitirNfse or Get has been passed.
  size_t recorded = 0;
  const auto statuses = CallEverything(*client);
  ASSERT_EQ(statuses.size(), ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(ops[i]);
    if (ops[i] == "EmitirNfse") {
      EXPECT_EQ(statuses[i].code(), absl::StatusCode::kFailedPrecondition);
    } else if (ops[i] == "Get") {
      EXPECT_EQ(statuses[i].code(), absl::StatusCode::kNotFound);
    } else {
      EXPECT_TRUE(statuses[i].ok()) << statuses[i];
      // Stops the test when a call left no record, before the next line would read past the end.
      ASSERT_LT(recorded, recorder_.calls.size());
      EXPECT_EQ(recorder_.calls[recorded++].method, "/nfse.NfseService/" + ops[i]);
    }
  }
  // No record may be left over: an operation that reached the service twice would show up here.
  EXPECT_EQ(recorded, recorder_.calls.size());
}

TEST_F(NfseClientTest, AnswersAndErrorsComeBackUnchanged) {
  auto client =
      dv::nfse::NovoClienteNfse(dv::grpcutil::ConexaoInterna(), transport_->InProcessChannel());
  const dv::Context ctx;
  struct Case {
    const char* name;
    absl::Status got;
    absl::StatusCode code;
    const char* message;
  };
  nfse::EmitirNfseRequest sem_id;
  // A filled field without an id shows that the refusal comes from the handler's rule and not from
  // an empty message.
  sem_id.mutable_nfse()->set_obs("SERVICO");
  nfse::GetNfseRequest outro;
  outro.set_id("n2");
  // The calls run while the list is being built; the loop below only compares the statuses kept in
  // it.
  const std::vector<Case> cases = {
      {"business refusal", client->EmitirNfse(ctx, sem_id).status(),
       absl::StatusCode::kFailedPrecondition, "Informe o tomador do serviço"},
      {"no such note", client->Get(ctx, outro).status(), absl::StatusCode::kNotFound,
       "registro não encontrado"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.code(), c.code) << c.name;
    EXPECT_EQ(c.got.message(), c.message) << c.name;
  }

  nfse::EmitirNfseRequest so_id;
  so_id.mutable_nfse()->set_id("n1");
  auto emitted = client->EmitirNfse(ctx, so_id);
  ASSERT_TRUE(emitted.ok()) << emitted.status();
  EXPECT_EQ(emitted->nfse().id(), "n1");
  // The request did not set the situation, so this value can only come from the handler's answer.
  EXPECT_EQ(emitted->nfse().situacao(), nfse::SITUACAO_PROCESSANDO);
  nfse::GetNfseRequest n1;
  n1.set_id("n1");
  auto got = client->Get(ctx, n1);
  ASSERT_TRUE(got.ok()) << got.status();
  // The number is text: its leading zeros would be lost if it passed through an integer.
  EXPECT_EQ(got->nfse().numero(), "0042");
}

// A holder that cannot make its client logs the failure and keeps the null
// object; the process lives on and every operation answers code 9.
TEST(NfseClientNull, AFailedClientLeavesTheNullObjectAndTheProcessGoesOn) {
  // The process id in the name keeps parallel runs from sharing a log.
  const fs::path log_file =
      fs::temp_directory_path() / ("dv_nfse_client_" + std::to_string(::getpid()) + ".log");
  fs::remove(log_file);
  dv::log::SetFile(log_file.string());
  // The last argument is the factory that makes the client. It fails at once, which leads to the
  // error path without any channel.
  auto client = dv::nfse::NovoClienteNfse(
      dv::grpcutil::ConexaoInterna(), nullptr,
      []() -> absl::StatusOr<std::unique_ptr<dv::nfse::NfseServiceClient>> {
        return absl::UnavailableError("canal recusado");
      });
  // Flushed before the file is read, so that the error line is already in it.
  dv::log::Flush();
  dv::log::SetFile("");
  const std::string log = ReadFile(log_file);
  fs::remove(log_file);
  EXPECT_NE(log.find(" error Erro ao criar cliente gRPC NFSe: canal recusado"), std::string::npos)
      << log;

  ASSERT_NE(client, nullptr);
  // The object left by the failed creation and the one asked for directly must behave alike, so
  // both go through the same checks.
  std::vector<std::unique_ptr<dv::nfse::NfseServiceClient>> nulls;
  nulls.push_back(std::move(client));
  nulls.push_back(dv::nfse::NfseIndisponivel());
  for (const auto& c : nulls) {
    const auto statuses = CallEverything(*c);
    // Without the count, an empty list would pass the loop below unchecked.
    ASSERT_EQ(statuses.size(), 25u);
    for (size_t i = 0; i < statuses.size(); ++i) {
      EXPECT_EQ(statuses[i].code(), absl::StatusCode::kFailedPrecondition) << ClientOperations()[i];
      EXPECT_EQ(statuses[i].message(), "NFS-e não disponível no caixa") << ClientOperations()[i];
    }
  }
}

}  // namespace
