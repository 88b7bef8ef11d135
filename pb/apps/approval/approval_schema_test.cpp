// Stored approvals are queried by their JSON names and status names: a wrong
// number, JSON name or enum value loses every approval the cloud granted. The
// compiled schema is held to reference tables, both ways.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "apps/approval/approval.pb.h"
#include "pb/testing/descriptor_table.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::SchemaData;
TEST(ApprovalSchema, MatchesReferenceTablesBothWays) {
  const auto* file = ::approval::Approval::descriptor()->file();
  for (const auto& e : dv::schematest::CompareFieldTable(
           {file}, SchemaData("approval/testdata/approval_fields.tsv")))
    ADD_FAILURE() << e;
  for (const auto& e :
       dv::schematest::CompareEnumTable({file}, SchemaData("approval/testdata/approval_enums.tsv")))
    ADD_FAILURE() << e;
  for (const auto& e : dv::schematest::CompareMessageOptions(
           {file}, SchemaData("approval/testdata/approval_messages.tsv")))
    ADD_FAILURE() << e;
  EXPECT_EQ(dv::schematest::CountMessages({file}), 19);
  EXPECT_EQ(dv::schematest::CountEnums({file}), 2);
  EXPECT_EQ(file->package(), "approval");
  ASSERT_EQ(file->service_count(), 1);
  const auto* svc = file->service(0);
  EXPECT_EQ(svc->full_name(), "approval.ApprovalService");
  for (const auto& e :
       dv::schematest::CompareRouteTable(svc, SchemaData("approval/testdata/approval_routes.tsv")))
    ADD_FAILURE() << e;
}

TEST(ApprovalSchema, JsonFormAndUnknownValues) {
  ::approval::Approval a;
  a.set_type("vendas.pedido.desconto");
  a.set_record_id("abc");
  a.set_status(::approval::STATUS_APPROVED);
  a.set_number(7);
  std::string out;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(a, &out).ok());
  EXPECT_EQ(
      out,
      R"({"number":"7","type":"vendas.pedido.desconto","status":"STATUS_APPROVED","recordId":"abc"})");

  // A status outside the enumeration survives the wire form and is written as its number.
  a.set_status(static_cast<::approval::Status>(7));
  ::approval::Approval back;
  ASSERT_TRUE(back.ParseFromString(a.SerializeAsString()));
  EXPECT_EQ(static_cast<int>(back.status()), 7);
  out.clear();
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(back, &out).ok());
  EXPECT_NE(out.find(R"("status":7)"), std::string::npos) << out;

  // An extra key is dropped when reading with unknown fields ignored.
  google::protobuf::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = true;
  ::approval::Approval lido;
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(R"({"recordId":"x","extra":1})", &lido, opts)
          .ok());
  EXPECT_EQ(lido.record_id(), "x");
}

}  // namespace
