// The audit trail's schema is held to reference tables, both ways: a wrong
// number, JSON name or route loses or misplaces the entries the cloud keeps.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/grpc/internal_clients.h"
#include "api/grpc/rpc_server.h"
#include "api/method_table.h"
#include "apps/audit/audit.pb.h"
#include "dao/sqlite/json/doc_codec.h"
#include "pb/apps/audit/audit_client.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/route_recorder.h"

namespace {

using dv::schematest::SchemaData;

TEST(AuditSchema, MatchesReferenceTablesBothWays) {
  // The counts are fixed here, so adding or removing a message, enum or method means changing this
  // test along with the tables.
  dv::schematest::SchemaTables t;
  t.file = ::audit::Audit::descriptor()->file();
  t.tables = SchemaData("audit/testdata/audit");
  t.service = "audit.AuditService";
  t.messages = 22;
  t.enums = 3;
  t.methods = 9;
  for (const auto& e : dv::schematest::CompareSchemaTables(t)) ADD_FAILURE() << e;
  EXPECT_EQ(t.file->package(), "audit");
}

TEST(AuditSchema, JsonFormOfAnEntry) {
  ::audit::Audit a;
  std::string out;
  ASSERT_TRUE(dv::dao::sqlitejson::EncodeJson(a, &out).ok());
  // An entry with nothing set is written as an empty object, with no default values.
  EXPECT_EQ(out, "{}");
  a.set_operation(::audit::AUDIT_OPERATION_UPDATE);
  a.set_origin("/config.ConfigService/Set");
  a.add_tags("contador");
  out.clear();
  ASSERT_TRUE(dv::dao::sqlitejson::EncodeJson(a, &out).ok());
  // Both sides are parsed so that key order and spacing do not matter.
  EXPECT_EQ(nlohmann::json::parse(out),
            nlohmann::json::parse(R"({"operation":"AUDIT_OPERATION_UPDATE",
                                      "origin":"/config.ConfigService/Set","tags":["contador"]})"));
  EXPECT_EQ(::audit::AuditOperation_Name(::audit::AUDIT_OPERATION_LOGIN), "AUDIT_OPERATION_LOGIN");

  // An unknown key is dropped; a malformed text fails to the caller.
  ::audit::Audit back;
  ASSERT_TRUE(dv::dao::sqlitejson::DecodeJson(R"({"originId":"c1","extra":true})", &back).ok());
  EXPECT_EQ(back.origin_id(), "c1");
  // The text stops right after the colon, so it is not valid JSON.
  EXPECT_FALSE(dv::dao::sqlitejson::DecodeJson(R"({"originId":)", &back).ok());
}

// Runs every client operation against an in-process server whose handlers record the calls, then
// compares those calls with the schema.
TEST(AuditSchema, ClientReachesEveryMethodOfTheService) {
  const auto* svc = ::audit::Audit::descriptor()->file()->service(0);
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder recorder;
  // The table is filled before Start, which receives a pointer to it.
  ASSERT_TRUE(recorder.RegisterAll(table, svc).ok());
  auto transport = dv::grpcutil::NewGrpcTransport();
  // Port 0 lets the system choose a free port, so the test does not clash with others.
  ASSERT_TRUE(transport->Start("127.0.0.1:0", &table, false).ok());
  auto client = dv::audit::NovoClienteAuditoria(dv::grpcutil::ConexaoInterna(),
                                                transport->InProcessChannel());
  const dv::Context ctx;
  std::vector<std::string> ops;
// Each expansion notes the operation's name and calls it with an empty request, so ops and the
// recorder fill up in the same order.
#define DV_CHAMA(Op, Req, Resp) \
  ops.push_back(#Op);           \
  EXPECT_TRUE(client->Op(ctx, ::audit::Req()).ok()) << #Op;
  DV_AUDIT_OPERACOES(DV_CHAMA)
#undef DV_CHAMA
  ASSERT_EQ(static_cast<int>(ops.size()), svc->method_count());
  ASSERT_EQ(recorder.calls.size(), ops.size());
  // Position i must agree in three places: the schema, the operation list and the recorded path,
  // for example "/audit.AuditService/Create" at 0.
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(svc->method(static_cast<int>(i))->name(), ops[i]);
    EXPECT_EQ(recorder.calls[i].method, "/audit.AuditService/" + ops[i]);
  }
  // Stopped while the table and the recorder still exist.
  transport->Shutdown();
}

}  // namespace
