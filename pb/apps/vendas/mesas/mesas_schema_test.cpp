// The tables API and the reservation records: the compiled schemas against
// their reference tables both ways, the tables routes as the gateway binds
// them (which method a path reaches, how `{number}` reads), and the
// reservation's JSON form.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/vendas/mesas/mesas.pb.h"
#include "apps/vendas/mesas/reservation.pb.h"
#include "base/log.h"
#include "pb/apps/vendas/mesas/reservation_json.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "pb/testing/route_recorder.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::SchemaData;
using nlohmann::json;

// Both schema files declare the package `mesas`, each with a single service of its own. A schema
// change has to be matched in the reference tables and in the counts below.
TEST(MesasSchemas, MatchReferenceTablesBothWays) {
  struct Case {
    const char* tables;
    const google::protobuf::FileDescriptor* file;
    const char* service;
    int messages;
    int enums;
    int methods;
  };
  // The last three numbers of a row are the expected messages, enums and methods: `mesas` has 12,
  // 0 and 22.
  const std::vector<Case> cases = {
      {"mesas", mesas::GetStatusRequest::descriptor()->file(), "mesas.MesasService", 12, 0, 22},
      {"reservation", mesas::Reservation::descriptor()->file(), "mesas.ReservationService", 15, 1,
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tables);
    const std::string tables = SchemaData(std::string("vendas/mesas/testdata/") + c.tables);
    // The comparison returns a list of differences, and each becomes its own failure, so one run
    // shows them all instead of stopping at the first.
    for (const auto& e : dv::schematest::CompareSchemaTables(
             {c.file, tables, c.service, c.messages, c.enums, c.methods}))
      ADD_FAILURE() << e;
    EXPECT_EQ(c.file->package(), "mesas");
    EXPECT_EQ(c.file->service_count(), 1);
  }
  // These are the paths the files are registered under in the descriptor pool, and an import has
  // to name the same path.
  EXPECT_EQ(mesas::GetStatusRequest::descriptor()->file()->name(), "apps/vendas/mesas/mesas.proto");
  EXPECT_EQ(mesas::Reservation::descriptor()->file()->name(),
            "apps/vendas/mesas/reservation.proto");
}

// Which method each request reaches on the tables routes, and with what:
// the literal route registered later wins, path values win over the body,
// only the three query routes read the query, `{number}` reads in any base.
TEST(MesasSchemas, TablesRoutesReachTheRightMethods) {
  // The recorder fills the method table first, because the mux then registers the service out of
  // that table.
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder rec;
  dv::api::Mux mux;
  const auto* svc =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName("mesas.MesasService");
  ASSERT_NE(svc, nullptr);
  ASSERT_TRUE(rec.RegisterAll(table, svc).ok());
  ASSERT_TRUE(mux.RegisterService(table, "mesas.MesasService").ok());
  // One more than the 22 methods of the schema test: AddPayment answers both on
  // `/api/mesas/payments` and on `/api/mesas/P/payments`.
  EXPECT_EQ(mux.Routes().size(), 23u);

  struct Case {
    const char* verb;
    const char* target;
    const char* body;
    const char* method;  // "" when no method is reached
    // Holds only the fields that differ from their defaults, so `hard=false` does not appear in
    // the expected request while `hard=true` does.
    json request;
    int status = 200;
    // Left empty, it means that the message text is not compared.
    const char* error = "";
  };
  const std::string m = "/mesas.MesasService/";
  // The prefix of `{number}` picks the base: `012` is octal and gives 10, `0x0A` is hexadecimal
  // and gives 10, and `08` fails because 8 is no octal digit. One underscore may stand between
  // digits, so `1_0` is 10 but `1__0` fails. The range is that of int32: -2147483648 fits,
  // 2147483648 is one too many. A single field given twice in the query is refused.
  // `reservations/5` reads as a sector and a number, while the confirm path gets 404, as only the
  // tables service is registered here.
  const std::vector<Case> cases = {
      {"GET", "/api/mesas/status", "", "GetStatus", json::object()},
      {"GET",
       "/api/mesas/status?sector=1&status=CONSUMPTION_STATUS_OCCUPIED",
       "",
       "GetStatus",
       {{"sector", "1"}, {"status", "CONSUMPTION_STATUS_OCCUPIED"}}},
      {"GET",
       "/api/mesas/status?status=2&x=1",
       "",
       "GetStatus",
       {{"status", "CONSUMPTION_STATUS_OCCUPIED"}}},
      {"GET", "/api/mesas/A?hard=true", "", "Get", {{"id", "A"}}},
      {"GET", "/api/mesas/nfc/04A1B2", "", "GetByNfcUid", {{"nfcUid", "04A1B2"}}},
      {"GET", "/api/mesas/salao/7", "", "GetByNumber", {{"sector", "salao"}, {"number", 7}}},
      {"GET", "/api/mesas/salao/012", "", "GetByNumber", {{"sector", "salao"}, {"number", 10}}},
      {"GET", "/api/mesas/salao/0x0A", "", "GetByNumber", {{"sector", "salao"}, {"number", 10}}},
      {"GET", "/api/mesas/salao/1_0", "", "GetByNumber", {{"sector", "salao"}, {"number", 10}}},
      {"GET", "/api/mesas/salao/-3", "", "GetByNumber", {{"sector", "salao"}, {"number", -3}}},
      {"GET",
       "/api/mesas/reservations/5",
       "",
       "GetByNumber",
       {{"sector", "reservations"}, {"number", 5}}},
      {"GET", "/api/mesas/salao/08", "", "", json(), 400,
       "type mismatch, parameter: number, error: parsing \"08\": invalid syntax"},
      {"GET", "/api/mesas/salao/abc", "", "", json(), 400,
       "type mismatch, parameter: number, error: parsing \"abc\": invalid syntax"},
      {"GET", "/api/mesas/salao/1__0", "", "", json(), 400,
       "type mismatch, parameter: number, error: parsing \"1__0\": invalid syntax"},
      {"GET", "/api/mesas/salao/2147483648", "", "", json(), 400,
       "type mismatch, parameter: number, error: parsing \"2147483648\": value out of range"},
      {"GET",
       "/api/mesas/salao/-2147483648",
       "",
       "GetByNumber",
       {{"sector", "salao"}, {"number", -2147483648LL}}},
      {"PUT", "/api/mesas/A", R"({"id":"B"})", "Update", {{"id", "A"}}},
      {"DELETE", "/api/mesas/A?id=B&hard=false", "", "Delete", {{"id", "A"}}},
      {"DELETE", "/api/mesas/A?hard=true", "", "Delete", {{"id", "A"}, {"hard", true}}},
      {"DELETE",
       "/api/mesas/P/servicos/S?quantity=2&parentId=X",
       "",
       "DeleteService",
       {{"parentId", "P"}, {"serviceId", "S"}, {"quantity", 2}}},
      {"DELETE", "/api/mesas/P/servicos/S?quantity=1&quantity=2", "", "", json(), 400},
      {"DELETE",
       "/api/mesas/P/produtos/Q?x=1",
       "",
       "DeleteProduct",
       {{"parentId", "P"}, {"productId", "Q"}}},
      {"POST",
       "/api/mesas/payments",
       R"({"parentIds":["A","B"]})",
       "AddPayment",
       {{"parentIds", {"A", "B"}}}},
      {"POST", "/api/mesas/P/payments", R"({"parentId":"X"})", "AddPayment", {{"parentId", "P"}}},
      {"POST", "/api/mesas/list", "", "List", json::object()},
      {"POST", "/api/mesas/list", "{", "", json(), 400},
      {"POST", "/api/mesas/release", R"({"orderId":"A"})", "Release", {{"orderId", "A"}}},
      {"GET", "/api/mesas", "", "", json(), 405},
      {"POST", "/api/mesas/reservations/A/confirm", "{}", "", json(), 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.target);
    std::string body;
    // Every case expects the calls of its own request alone, so the recorder has to start each
    // Serve with an empty list.
    EXPECT_EQ(rec.Serve(mux, c.verb, c.target, c.body, &body), c.status) << body;
    if (*c.method == '\0') {
      EXPECT_TRUE(rec.calls.empty());
      if (*c.error) {
        EXPECT_EQ(json::parse(body)["message"], c.error);
      }
      // 3 is the gRPC code INVALID_ARGUMENT. The 404 and 405 cases check only the status and that
      // nothing was called.
      if (c.status == 400) {
        EXPECT_EQ(json::parse(body)["code"], 3);
      }
      continue;
    }
    // Stops the test here if nothing was recorded, since the next lines index the first call.
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].method, m + c.method);
    // Both sides are compared as parsed JSON, so member order and spacing do not matter.
    EXPECT_EQ(json::parse(rec.calls[0].request_json), c.request);
  }
}

TEST(MesasSchemas, ReservationJsonForm) {
  mesas::Reservation ana;
  ana.set_customer_name("Ana");
  EXPECT_EQ(*dv::mesas::MarshalJSON(ana), R"({"customerName":"Ana"})");
  mesas::Reservation confirmada;
  confirmada.set_status(mesas::RESERVATION_STATUS_CONFIRMED);
  // 1714566600 seconds is 45000 seconds (12 h 30 min) after midnight UTC of 2024-05-01, which
  // gives the text expected below.
  confirmada.mutable_reserved_for()->set_seconds(1714566600);
  EXPECT_EQ(*dv::mesas::MarshalJSON(confirmada),
            R"({"reservedFor":"2024-05-01T12:30:00Z","status":"RESERVATION_STATUS_CONFIRMED"})");
  // Setting a field to its zero value writes the same text as never setting it: status and number
  // both vanish, and only the time remains.
  confirmada.set_status(mesas::RESERVATION_STATUS_UNSPECIFIED);
  confirmada.set_number(0);
  EXPECT_EQ(*dv::mesas::MarshalJSON(confirmada), R"({"reservedFor":"2024-05-01T12:30:00Z"})");

  struct Case {
    const char* text;
    bool ok;
    mesas::ReservationStatus status;
    const char* customer;
  };
  // The first row mixes a status by number, a field name and an unknown member, which is dropped.
  // `[1,2]` is valid JSON but no object, so it goes unfiltered to the protobuf parser, which
  // refuses it. `OUTRO` fails because only unknown members are dropped, not unknown enum names.
  const std::vector<Case> cases = {
      {R"({"status":4,"customer_name":"Bia","mesa":"x"})", true, mesas::RESERVATION_STATUS_NO_SHOW,
       "Bia"},
      {R"({"status":"RESERVATION_STATUS_NO_SHOW"})", true, mesas::RESERVATION_STATUS_NO_SHOW, ""},
      {R"({"number":0,"customerName":""})", true, mesas::RESERVATION_STATUS_UNSPECIFIED, ""},
      {"[1,2]", false, mesas::RESERVATION_STATUS_UNSPECIFIED, ""},
      {R"({"status":"OUTRO"})", false, mesas::RESERVATION_STATUS_UNSPECIFIED, ""},
      {R"({"reservedFor":"ontem"})", false, mesas::RESERVATION_STATUS_UNSPECIFIED, ""},
  };
  const std::string log_file = ::testing::TempDir() + "/reservation_json.log";
  // Lines left by an earlier run would upset the count at the end.
  std::remove(log_file.c_str());
  dv::log::SetFile(log_file);
  int failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    mesas::Reservation r;
    r.set_notes("antes");  // whatever the record held goes
    EXPECT_EQ(dv::mesas::UnmarshalJSON(c.text, &r).ok(), c.ok);
    // Counts the rows meant to fail, three here; each must leave exactly one error line in the
    // log.
    failures += c.ok ? 0 : 1;
    // Holds for failures too: UnmarshalJSON clears the record before parsing and again after an
    // error.
    EXPECT_EQ(r.notes(), "");
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.customer_name(), c.customer);
  }
  // The lines have to reach the file before it is read back.
  dv::log::Flush();
  dv::log::SetFile("");
  const std::string log = dv::schematest::ReadFile(log_file);
  size_t logged = 0;
  // Searching again from `at + 1` steps past the match just counted, so each occurrence counts
  // once.
  for (size_t at = log.find("Erro ao deserializar JSON"); at != std::string::npos;
       at = log.find("Erro ao deserializar JSON", at + 1))
    ++logged;
  EXPECT_EQ(logged, static_cast<size_t>(failures)) << log;
  // The expected text comes from the logger's own formatter, so quoting follows its rules. Only
  // the part from `data=` on is searched for, which works because UnmarshalJSON logs `data` as its
  // last field.
  const std::string data = dv::log::FormatLine("", {{"data", "[1,2]"}});
  EXPECT_NE(log.find(data.substr(data.find("data="))), std::string::npos) << log;
}

}  // namespace
