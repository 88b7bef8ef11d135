// The file-service client against an in-process stand-in of the file
// manager: every operation reaches its own method with its request, and an
// error comes back with its code and message and no reply.
#include "pb/apps/filemanager/filemanager_client.h"

#include <gtest/gtest.h>

#include "api/grpc/internal_clients.h"
#include "api/grpc/rpc_server.h"
#include "api/method_table.h"
#include "pb/testing/route_recorder.h"

namespace {

// Reaches the service through File, a message of the same schema file, whose first service it
// takes.
const google::protobuf::ServiceDescriptor* FileService() {
  return filemanager::File::descriptor()->file()->service(0);
}

TEST(FileServiceClient, EveryOperationReachesItsMethodAndErrorsComeBackUnchanged) {
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder recorder;
  ASSERT_TRUE(recorder.RegisterAll(table, FileService()).ok());
  auto transport = dv::grpcutil::NewGrpcTransport();
  // Port 0 lets the system pick a free one. The transport gets a plain pointer to table, so table
  // is declared first and outlives it.
  ASSERT_TRUE(transport->Start("127.0.0.1:0", &table, false).ok());
  auto client = dv::filemanager::NovoClienteArquivos(dv::grpcutil::ConexaoInterna(),
                                                     transport->InProcessChannel());
  const dv::Context ctx;

  std::vector<std::string> ops;
// The same list that declares the client's methods makes the calls, so a new operation is tested
// without touching this test. #Op keeps its name for the checks below.
#define DV_CHAMA(Op, Req, Resp) \
  ops.push_back(#Op);           \
  EXPECT_TRUE(client->Op(ctx, filemanager::Req()).ok()) << #Op;
  DV_FILEMANAGER_OPERACOES(DV_CHAMA)
#undef DV_CHAMA
  ASSERT_EQ(static_cast<int>(ops.size()), FileService()->method_count());
  // Has to hold before the loop indexes calls by the positions of ops.
  ASSERT_EQ(recorder.calls.size(), ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(FileService()->method(static_cast<int>(i))->name(), ops[i]);
    // The recorded path shows where the call really arrived; it would differ if one operation were
    // wired to another's RPC.
    EXPECT_EQ(recorder.calls[i].method, "/filemanager.FileService/" + ops[i]);
  }

  // The request travels whole; a refusal keeps its code and text.
  filemanager::ListRequest list;
  auto* path = list.mutable_filter()->add_conditions();
  path->set_field_name("path");
  path->set_value("/orgs/o1/dfe/certificado.pfx");
  ASSERT_TRUE(client->List(ctx, list).ok());
  // Looks at the last recorded call, the List just made, for the path inside its filter.
  EXPECT_NE(recorder.calls.back().request_json.find("/orgs/o1/dfe/certificado.pfx"),
            std::string::npos);
  // This table knows Delete alone, which answers with an error, so the second client can meet a
  // refusal.
  dv::api::MethodTable refusing;
  ASSERT_TRUE((refusing.Handle<filemanager::DeleteRequest, filemanager::DeleteResponse>(
                   "/filemanager.FileService/Delete",
                   [](dv::Context&, const filemanager::DeleteRequest&)
                       -> absl::StatusOr<filemanager::DeleteResponse> {
                     return absl::NotFoundError("arquivo não encontrado");
                   }))
                  .ok());
  auto other = dv::grpcutil::NewGrpcTransport();
  ASSERT_TRUE(other->Start("127.0.0.1:0", &refusing, false).ok());
  auto refused = dv::filemanager::NovoClienteArquivos(dv::grpcutil::ConexaoInterna(),
                                                      other->InProcessChannel())
                     ->Delete(ctx, filemanager::DeleteRequest());
  EXPECT_EQ(refused.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(refused.status().message(), "arquivo não encontrado");
  other->Shutdown();
  transport->Shutdown();
}

}  // namespace
