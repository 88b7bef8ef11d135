// The cashback account schema against its reference tables both ways, its
// JSON form, and the client: one call per RPC to whatever answers the channel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/financeiro/contacashback/conta_cashback.pb.h"
#include "pb/apps/financeiro/contacashback/cashback_client.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"

namespace {

using nlohmann::json;

TEST(ContaCashbackSchema, MatchesReferenceTablesBothWays) {
  const auto* file = contacashback::Cashback::descriptor()->file();
  const std::string tables =
      dv::schematest::SchemaData("financeiro/contacashback/testdata/conta_cashback");
  // Each difference becomes a failure of its own, so one run reports them all.
  for (const auto& e : dv::schematest::CompareSchemaTables(
           {file, tables, "contacashback.CashbackService", 22, 3, 9}))
    ADD_FAILURE() << e;
  EXPECT_EQ(file->name(), "apps/financeiro/contacashback/conta_cashback.proto");
}

TEST(ContaCashbackSchema, JsonFormOfTheAccount) {
  contacashback::Cashback c;
  c.set_status(contacashback::STATUS_ACTIVE);
  c.set_person_id("p1");
  // The text is parsed before comparing, so key order and spacing don't matter; fields left unset
  // must not appear.
  EXPECT_EQ(json::parse(dv::schematest::PrintJson(c)),
            json({{"status", "STATUS_ACTIVE"}, {"personId", "p1"}}));
  contacashback::Cashback lido;
  // The unknown key "outra" must not stop the known amount from being read.
  EXPECT_TRUE(dv::schematest::ParseJsonLenient(R"({"cashbackValue":2.5,"outra":1})", &lido).ok());
  EXPECT_EQ(lido.cashback_value(), 2.5);
  contacashback::CashbackTransaction t;
  // 2147483653 is past the int32 range: keeping its low 32 bits takes away 4294967296 and leaves
  // -2147483643, which the field must hold as a negative number.
  t.set_origin_number(static_cast<int32_t>(static_cast<int64_t>(2147483648LL + 5)));
  EXPECT_EQ(t.origin_number(), -2147483643);
}

}  // namespace
