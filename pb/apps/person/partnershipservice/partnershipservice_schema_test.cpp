// The partnership-service record is read by the sales side (authorisation
// lines) and the people registry's report: a wrong number or JSON name here
// silently drops an agreed value. The compiled schema is held to reference
// tables kept as test data, both ways.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <string>

#include "apps/person/partnershipservice/partnershipservice.pb.h"
#include "pb/testing/descriptor_table.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::SchemaData;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;

TEST(PartnershipServiceSchema, MatchesReferenceTablesBothWays) {
  const auto* file = partnershipservice::PartnershipService::descriptor()->file();
  EXPECT_EQ(file->name(), "apps/person/partnershipservice/partnershipservice.proto");
  EXPECT_EQ(file->package(), "partnershipservice");
  EXPECT_EQ(file->service_count(), 1);
  for (const auto& e : dv::schematest::CompareSchemaTables(
           {file, SchemaData("person/partnershipservice/testdata/partnershipservice"),
            "partnershipservice.PartnershipServiceService", 11, 0}))
    ADD_FAILURE() << e;
}

TEST(PartnershipServiceSchema, JsonForm) {
  partnershipservice::PartnershipService s;
  s.set_partnership_id("p1");
  s.set_contract_exempt(true);
  std::string out;
  ASSERT_TRUE(MessageToJsonString(s, &out).ok());
  // Zero money is left out and reads back as zero.
  EXPECT_EQ(out, R"({"partnershipId":"p1","contractExempt":true})");
  partnershipservice::PartnershipService back;
  ASSERT_TRUE(JsonStringToMessage(out, &back).ok());
  EXPECT_EQ(back.amount(), 0);
  EXPECT_EQ(back.commission(), 0);

  JsonParseOptions lenient;
  lenient.ignore_unknown_fields = true;
  partnershipservice::PartnershipService u;
  ASSERT_TRUE(
      JsonStringToMessage(R"({"serviceId":"s1","amount":120.5,"commission":30,"desconhecido":1})",
                          &u, lenient)
          .ok());
  EXPECT_EQ(u.service_id(), "s1");
  EXPECT_EQ(u.amount(), 120.5);
  EXPECT_EQ(u.commission(), 30);
  EXPECT_FALSE(JsonStringToMessage(R"({"amount":)", &u, lenient).ok());

  // The declared minimum length is schema metadata: the record itself takes an empty partner.
  partnershipservice::PartnershipService vazio;
  EXPECT_TRUE(JsonStringToMessage(R"({"partnershipId":""})", &vazio).ok());
}

}  // namespace
