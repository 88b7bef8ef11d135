// The charge schema against its reference tables both ways, its routes as the
// gateway binds them, the record's JSON form, and its CRUD server over a real
// SQLite file: no audit block, so no version and no times of its own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/gateway.h"
#include "api/method_table.h"
#include "dao/sqlite/json/doc_codec.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "pb/apps/vendas/billing/billing_server.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "pb/testing/org_context.h"
#include "pb/testing/route_recorder.h"

namespace {

using ::billing::Billing;
using dv::schematest::Org;
using nlohmann::json;

TEST(BillingSchema, MatchesReferenceTablesBothWays) {
  const auto* file = Billing::descriptor()->file();
  // Each difference comes back as a text and is reported without stopping, so one run shows them
  // all.
  for (const auto& e : dv::schematest::CompareSchemaTables(
           {file, dv::schematest::SchemaData("vendas/billing/testdata/billing"),
            "billing.BillingService", 23, 4, 8}))
    ADD_FAILURE() << e;
  EXPECT_EQ(file->name(), "apps/vendas/billing/billing.proto");
  EXPECT_EQ(file->package(), "billing");
}

TEST(BillingSchema, RoutesReachTheRightMethods) {
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder rec;
  dv::api::Mux mux;
  // The service is taken by position here and by name on the next line, so BillingService has to
  // stay the first one in the proto file.
  ASSERT_TRUE(rec.RegisterAll(table, Billing::descriptor()->file()->service(0)).ok());
  ASSERT_TRUE(mux.RegisterService(table, "billing.BillingService").ok());
  // Path values land beside the body: in the PUT, B1 becomes id while the body fills billing. The
  // public routes take both the organization and the charge from the path, so their bodies can be
  // empty.
  const std::vector<dv::schematest::RouteRecorder::Case> cases = {
      {"PUT",
       "/api/billings/B1",
       R"({"billing":{"value":5}})",
       "Update",
       {{"id", "B1"}, {"billing", {{"value", 5}}}}},
      {"DELETE", "/api/billings/B1?hard=true", "", "Delete", {{"id", "B1"}, {"hard", true}}},
      {"POST",
       "/api/billings/dashboard",
       R"({"billingPlanId":"bp"})",
       "Dashboard",
       {{"billingPlanId", "bp"}}},
      {"GET", "/api/public/cobrancas/org1/B1", "", "GetPublic", {{"orgId", "org1"}, {"id", "B1"}}},
      {"POST",
       "/api/public/cobrancas/org1/B1/claim-payment",
       "{}",
       "ClaimPayment",
       {{"orgId", "org1"}, {"id", "B1"}}},
  };
  rec.ExpectEach(mux, "billing.BillingService", cases);
}

TEST(BillingSchema, JsonFormOfTheCharge) {
  Billing b;
  // One input holds the odd cases together: an unknown key, an enum name the schema lacks, a
  // snake_case key and an explicit zero.
  ASSERT_TRUE(dv::dao::sqlitejson::DecodeJson(
                  R"({"status":"BILLING_STATUS_SENT","chaveNova":1,"channel":"BILLING_CHANNEL_FAX",
                      "origin_id":"p1","value":0})",
                  &b)
                  .ok());
  EXPECT_EQ(b.status(), ::billing::BILLING_STATUS_SENT);
  // The unknown enum name does not fail the decode; the field just stays unspecified.
  EXPECT_EQ(b.channel(), ::billing::BILLING_CHANNEL_UNSPECIFIED);
  // The zero value and the unspecified channel are not printed, and origin_id comes back in
  // camelCase.
  EXPECT_EQ(json::parse(dv::schematest::PrintJson(b)),
            json({{"status", "BILLING_STATUS_SENT"}, {"originId", "p1"}}));
}

TEST(BillingSchema, TheServerKeepsNoVersionNorTimes) {
  dv::dao::testing::BancoTemporario banco("billing_schema");
  ASSERT_TRUE(banco.db());
  {
    auto server = dv::billing::NewBillingServer(
        dv::dao::sqlitejson::NewSQLDataBase(banco.db(), "billing", Billing::default_instance()));
    ASSERT_TRUE(server.ok()) << server.status();
    ::billing::CreateRequest create;
    create.mutable_billing()->set_value(10);
    auto criada = server->Create(Org(), create);
    ASSERT_TRUE(criada.ok()) << criada.status();
    // The request carried no id, so this one of 27 characters was assigned by Create.
    EXPECT_EQ(criada->billing().id().size(), 27u);
    EXPECT_FALSE(criada->billing().has_created_at());

    ::billing::UpdateRequest update;
    update.set_id(criada->billing().id());
    *update.mutable_billing() = criada->billing();
    // Update is refused while no update hook is set; the same request works once the hook below is
    // in place.
    EXPECT_EQ(server->Update(Org(), update).status().code(), absl::StatusCode::kFailedPrecondition);
    server->SetOnBeforeUpdate([](const dv::Context&, Billing& stored, ::billing::UpdateRequest& r)
                                  -> absl::StatusOr<std::unique_ptr<::billing::UpdateResponse>> {
      // The whole record is replaced. The request was built from the created charge, so it still
      // carries the id; there is no audit block to save first, as there is with follow-up stages.
      stored = r.billing();
      return std::unique_ptr<::billing::UpdateResponse>();
    });
    update.mutable_billing()->set_value(12.5);
    ASSERT_TRUE(server->Update(Org(), update).ok());
    ::billing::GetRequest get;
    get.set_id(update.id());
    auto lida = server->Get(Org(), get);
    ASSERT_TRUE(lida.ok()) << lida.status();
    // 12.5 has an exact binary form, so plain equality is sound here.
    EXPECT_EQ(lida->billing().value(), 12.5);
    // Even after a successful update the engine writes no time; a hook would have to set it.
    EXPECT_FALSE(lida->billing().has_updated_at());

    // The text ends with the entity's name, so it differs from one server to another.
    EXPECT_EQ(server->Create(Org(), ::billing::CreateRequest()).status().message(),
              "Requisição sem os dados de Billing");
  }
}

}  // namespace
