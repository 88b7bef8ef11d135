/*
 * Pins the user schema from three sides: descriptors, JSON form and HTTP routes. The descriptor
 * test compares the compiled protos with tables under testdata, so a changed field, enum, route or
 * message option has to be changed there too. The JSON tests parse and print messages, and the
 * route test sends requests through a gateway mux into a recorder that stands in for the service.
 * The last test checks that secrets are dropped from an answer before it is printed. The tests
 * share no state; each builds its own messages and tables.
 */
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/user/email_change_request.pb.h"
#include "apps/user/user.pb.h"
#include "google/api/annotations.pb.h"
#include "obj/obj.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "pb/testing/route_recorder.h"
#include "plugins/service/service.pb.h"
#include "tests/support/paths.h"

namespace {

using json = nlohmann::json;

using dv::schematest::ParseLenient;
using dv::schematest::PrintJson;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;

const google::protobuf::FileDescriptor* UserFile() { return user::User::descriptor()->file(); }

// The tables and totals below cover both files together, so a message added to either one changes
// them.
std::vector<const google::protobuf::FileDescriptor*> Files() {
  return {UserFile(), user::EmailChangeRequest::descriptor()->file()};
}

// Counts the methods that carry a google.api.http option; a method without one has no HTTP path
// and is reachable only as an RPC.
int Routes(const google::protobuf::ServiceDescriptor* s) {
  int n = 0;
  for (int i = 0; i < s->method_count(); ++i)
    n += s->method(i)->options().HasExtension(google::api::http) ? 1 : 0;
  return n;
}

TEST(UserSchema, MatchesReferenceTables) {
  // The comparers return one text per difference. Reporting each with ADD_FAILURE does not stop
  // the test, so a single run lists every mismatch.
  auto fields = dv::schematest::CompareFieldTable(
      Files(), dv::testing::SourceDir() + "/pb/apps/user/testdata/user_fields.tsv");
  for (const auto& e : fields) ADD_FAILURE() << e;
  auto enums = dv::schematest::CompareEnumTable(
      Files(), dv::testing::SourceDir() + "/pb/apps/user/testdata/user_enums.tsv");
  for (const auto& e : enums) ADD_FAILURE() << e;
  EXPECT_EQ(dv::schematest::CountMessages(Files()), 60);
  EXPECT_EQ(dv::schematest::CountEnums(Files()), 5);
  EXPECT_EQ(UserFile()->package(), "user");
  EXPECT_TRUE(user::User::descriptor()->options().GetExtension(service::crud));

  const auto* svc = UserFile()->FindServiceByName("UserService");
  // Fatal, because svc is dereferenced from here on.
  ASSERT_NE(svc, nullptr);
  EXPECT_EQ(svc->method_count(), 24);
  // 19 of the 24 methods have a route, which leaves five without one. RoutesFillTheirRequests
  // expects the same 19 from the mux.
  EXPECT_EQ(Routes(svc), 19);
  // Comparing pointers is enough: a generated message type has a single descriptor.
  EXPECT_EQ(svc->FindMethodByName("AuthConfirmDevice")->output_type(),
            user::AuthLoginResponse::descriptor());
  const auto& del = svc->FindMethodByName("Delete")->options().GetExtension(google::api::http);
  EXPECT_EQ(del.delete_(), "/api/users/{id}");
  // With no body in the binding, the fields outside the path can come only from the query, as the
  // DELETE case in RoutesFillTheirRequests shows.
  EXPECT_TRUE(del.body().empty());
  for (const auto& e : dv::schematest::CompareRouteTable(
           svc, dv::testing::SourceDir() + "/pb/apps/user/testdata/user_routes.tsv"))
    ADD_FAILURE() << e;
  for (const auto& e : dv::schematest::CompareMessageOptions(
           Files(), dv::testing::SourceDir() + "/pb/apps/user/testdata/user_messages.tsv"))
    ADD_FAILURE() << e;

  // The expected imports are listed in the order of the proto file, since they are compared by
  // index.
  struct Imports {
    const google::protobuf::FileDescriptor* file;
    std::vector<std::string> names;
  };
  for (const Imports& i :
       {Imports{UserFile(),
                {"filter/filter.proto", "google/api/annotations.proto",
                 "google/api/field_behavior.proto", "plugins/validate/validate.proto",
                 "plugins/service/service.proto", "common/metadata/metadata.proto",
                 "google/protobuf/timestamp.proto", "apps/user/email_change_request.proto"}},
        Imports{user::EmailChangeRequest::descriptor()->file(),
                {"google/protobuf/timestamp.proto", "google/api/field_behavior.proto"}}}) {
    // Fatal, so that the loop below cannot index past the end of names when an import was added.
    ASSERT_EQ(i.file->dependency_count(), static_cast<int>(i.names.size())) << i.file->name();
    for (int d = 0; d < i.file->dependency_count(); ++d)
      EXPECT_EQ(i.file->dependency(d)->name(), i.names[d]) << i.file->name();
  }
}

TEST(UserSchema, JsonForm) {
  struct Case {
    const char* json;
    user::UserType want;
  };
  // Both key spellings and both enum forms are read.
  for (const Case& c : {Case{R"({"user_type":"USER_TYPE_PORTAL"})", user::USER_TYPE_PORTAL},
                        Case{R"({"userType":1})", user::USER_TYPE_PORTAL},
                        Case{R"({"userType":"USER_TYPE_PARCEIRO","unknownKey":{"a":1}})",
                             user::USER_TYPE_PARCEIRO}}) {
    // A fresh message for each case, so a value left by the previous one cannot make a failed read
    // look right.
    user::User u;
    ASSERT_TRUE(ParseLenient(c.json, &u)) << c.json;
    EXPECT_EQ(u.user_type(), c.want) << c.json;
  }

  user::User u;
  u.set_id("u1");
  u.set_name("ANA");
  // Fields at their default are not printed, so only the two that were set appear. Parsing both
  // sides keeps key order and spacing out of the comparison.
  EXPECT_EQ(nlohmann::json::parse(PrintJson(u)),
            nlohmann::json::parse(R"({"id":"u1","name":"ANA"})"));

  user::Device d;
  d.set_number(5);
  // Protobuf's JSON form writes 64-bit integers as strings, so 5 comes out as "5" and a reader
  // must not expect a number.
  EXPECT_EQ(nlohmann::json::parse(PrintJson(d))["number"], "5");

  // A number without a name survives both ways.
  user::UserOrg o;
  ASSERT_TRUE(ParseLenient(R"({"status":7})", &o));
  EXPECT_EQ(static_cast<int>(o.status()), 7);
  EXPECT_EQ(nlohmann::json::parse(PrintJson(o))["status"], 7);

  user::User truncated;
  // Lenient covers unknown keys, not broken JSON: text that ends before a value is refused.
  EXPECT_FALSE(ParseLenient(R"({"id":"u1","name":)", &truncated));
}

TEST(UserSchema, TerminalSessions) {
  user::SessaoDoTerminal s;
  ASSERT_TRUE(ParseLenient(
      R"({"userId":"u1","sessionId":"s1","loginAt":"2030-01-02T03:04:05Z","registrada":true})",
      &s));
  EXPECT_EQ(s.user_id(), "u1");
  // 2030-01-02 starts at 1893542400 and 03:04:05 adds 11045 seconds, giving 1893553445.
  EXPECT_EQ(s.login_at().seconds(), 1893553445);
  EXPECT_TRUE(s.registrada());

  user::SessaoConferida c;
  ASSERT_TRUE(ParseLenient(R"({"userId":"u1","sessionId":"s1","vigente":false})", &c));
  EXPECT_FALSE(c.vigente());
  // A false `vigente` is left out when printed, so a reader has to take a missing key as false.
  // This compares the raw text, so key order and spacing count too.
  EXPECT_EQ(PrintJson(c), R"({"userId":"u1","sessionId":"s1"})");

  user::UserSettings st;
  ASSERT_TRUE(ParseLenient(
      R"({"disableAutoFind":true,"userOrgSettings":{"o1":{"orgId":"o1","role":"caixa"}},"metadata":{"k":"v"}})",
      &st));
  EXPECT_EQ(st.user_org_settings().at("o1").role(), "caixa");
  EXPECT_EQ(st.metadata().at("k"), "v");
}

TEST(UserSchema, KitchenSinkRoundTrips) {
  // Every field set, nested to the leaves: nothing may be lost on the way.
  std::ifstream in(dv::testing::SourceDir() + "/pb/apps/user/testdata/user_kitchen_sink.json");
  std::stringstream text;
  text << in.rdbuf();
  // A file that could not be opened also ends up as empty text, so this catches a wrong path
  // before the parser does.
  ASSERT_FALSE(text.str().empty());
  user::User m;
  // The strict parser is used here, with no options: a key in the fixture that the schema does not
  // know fails the test instead of being skipped.
  ASSERT_TRUE(JsonStringToMessage(text.str(), &m).ok());
  EXPECT_EQ(nlohmann::json::parse(PrintJson(m)), nlohmann::json::parse(text.str()));
  std::vector<const google::protobuf::FieldDescriptor*> set;
  m.GetReflection()->ListFields(m, &set);
  // ListFields returns only the fields that are set, so a field added to User fails here until the
  // fixture gives it a value.
  EXPECT_EQ(static_cast<int>(set.size()), m.GetDescriptor()->field_count());
}

TEST(UserSchema, RoutesFillTheirRequests) {
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder rec;
  dv::api::Mux mux;
  ASSERT_TRUE(rec.RegisterAll(table, UserFile()->FindServiceByName("UserService")).ok());
  ASSERT_TRUE(mux.RegisterService(table, "user.UserService").ok());
  EXPECT_EQ(mux.Routes().size(), 19u);
  // Each case gives the verb, the path with its query, the body, the method that must be reached
  // and the request it must receive. In the first two, the path's u1 beats the u2 sent in the
  // query or the body.
  rec.ExpectEach(
      mux, "user.UserService",
      {// The query fills what the path does not; an id there never wins.
       {"DELETE",
        "/api/users/u1?hard=true&org_id=o1&id=u2",
        "",
        "Delete",
        {{"id", "u1"}, {"hard", true}, {"orgId", "o1"}}},
       {"PUT",
        "/api/users/u1/status",
        R"({"id":"u2","status":"USER_STATUS_BLOCKED"})",
        "ChangeUserStatus",
        {{"id", "u1"}, {"status", "USER_STATUS_BLOCKED"}}},
       {"PUT",
        "/api/users/u1/group",
        R"({"groupId":"g1"})",
        "SetUserGroup",
        {{"userId", "u1"}, {"groupId", "g1"}}},
       // Four segments: never the read of one user.
       {"GET", "/api/users/email-change/pending", "", "GetPendingEmailChange", json::object()},
       {"GET", "/api/users/u1", "", "Get", {{"id", "u1"}}},
       {"DELETE", "/api/users/u1/access-code", "", "RemoveAccessCode", {{"id", "u1"}}}});
}

TEST(UserSchema, EmailChangeAnswersCarryNoCodeNorToken) {
  user::ConfirmEmailChangeResponse resp;
  auto* r = resp.mutable_email_change_request();
  r->set_id("e1");
  r->set_new_email("nova@loja.com");
  r->set_current_email_code("1234");
  r->set_current_email_token("tok-a");
  r->set_new_email_code("5678");
  r->set_new_email_token("tok-b");
  std::unique_ptr<google::protobuf::Message> guarda;
  // The stripped message is a separate one, as resp keeps its tokens below; guarda is passed in to
  // hold it and must stay alive while limpa is read.
  const auto* limpa = dv::obj::WithoutInputOnly(&resp, &guarda);
  // Unspecified status: no key either.
  EXPECT_EQ(json::parse(PrintJson(*limpa)),
            json::parse(R"({"emailChangeRequest":{"id":"e1","newEmail":"nova@loja.com"}})"));
  EXPECT_EQ(resp.email_change_request().new_email_token(), "tok-b");  // the original is kept
  EXPECT_EQ(PrintJson(user::GetPendingEmailChangeRequest()), "{}");
  // With no field at all, the request cannot name another user's change.
  EXPECT_EQ(user::GetPendingEmailChangeRequest::descriptor()->field_count(), 0);
}

}  // namespace
