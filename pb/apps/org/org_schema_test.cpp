/*
 * Holds the compiled organisation schema to reference tables kept in testdata, then checks how its
 * messages behave as JSON and as HTTP requests. The structural test reads descriptors only; the
 * JSON tests parse text into messages and print them back; the route test sends calls through a
 * mux to a recorder and compares the requests that arrive. The tests share nothing but the file
 * descriptor and can run in any order. A schema change usually has to be matched in the tables,
 * the fixed totals and the full sample.
 */
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/org/org.pb.h"
#include "google/api/annotations.pb.h"
#include "obj/obj.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "pb/testing/route_recorder.h"
#include "plugins/service/service.pb.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::ParseLenient;
using dv::schematest::PrintJson;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;

const google::protobuf::FileDescriptor* OrgFile() { return org::Org::descriptor()->file(); }

TEST(OrgSchema, MatchesReferenceTables) {
  for (const auto& e : dv::schematest::CompareFieldTable(
           {OrgFile()}, dv::testing::SourceDir() + "/pb/apps/org/testdata/org_fields.tsv"))
    ADD_FAILURE() << e;
  for (const auto& e : dv::schematest::CompareEnumTable(
           {OrgFile()}, dv::testing::SourceDir() + "/pb/apps/org/testdata/org_enums.tsv"))
    ADD_FAILURE() << e;
  // The totals are written out, so adding or removing a message or an enum means changing these
  // numbers as well as the tables.
  EXPECT_EQ(dv::schematest::CountMessages({OrgFile()}), 75);
  EXPECT_EQ(dv::schematest::CountEnums({OrgFile()}), 8);
  EXPECT_TRUE(org::Org::descriptor()->options().GetExtension(service::crud));
  const auto* svc = OrgFile()->FindServiceByName("OrgService");
  // Stops here when the service is missing, since the pointer is dereferenced from the next line
  // on.
  ASSERT_NE(svc, nullptr);
  EXPECT_EQ(svc->method_count(), 29);
  int routes = 0;
  // Counts the methods that carry an HTTP annotation: 27 of 29, so two have none. The mux in the
  // route test must arrive at the same 27.
  for (int i = 0; i < svc->method_count(); ++i)
    routes += svc->method(i)->options().HasExtension(google::api::http) ? 1 : 0;
  EXPECT_EQ(routes, 27);
  // The list is the one route on the singular path.
  EXPECT_EQ(svc->FindMethodByName("List")->options().GetExtension(google::api::http).get(),
            "/api/org");
  for (const auto& e : dv::schematest::CompareRouteTable(
           svc, dv::testing::SourceDir() + "/pb/apps/org/testdata/org_routes.tsv"))
    ADD_FAILURE() << e;
  for (const auto& e : dv::schematest::CompareMessageOptions(
           {OrgFile()}, dv::testing::SourceDir() + "/pb/apps/org/testdata/org_messages.tsv"))
    ADD_FAILURE() << e;
  const std::vector<std::string> imports = {
      "google/protobuf/timestamp.proto", "google/api/annotations.proto",
      "google/api/field_behavior.proto", "plugins/validate/validate.proto",
      "common/metadata/metadata.proto",  "filter/filter.proto",
      "plugins/service/service.proto"};
  // The count is settled first because the loop indexes `imports` by the file's own number of
  // dependencies; their order is compared as well.
  ASSERT_EQ(OrgFile()->dependency_count(), static_cast<int>(imports.size()));
  for (int d = 0; d < OrgFile()->dependency_count(); ++d)
    EXPECT_EQ(OrgFile()->dependency(d)->name(), imports[d]);
  // The generated pool holds the schemas linked into the binary; finding these two by full name
  // shows they are registered under package `org`.
  auto* pool = google::protobuf::DescriptorPool::generated_pool();
  EXPECT_NE(pool->FindMessageTypeByName("org.Org"), nullptr);
  EXPECT_NE(pool->FindEnumTypeByName("org.OrgGroupCollection"), nullptr);
}

TEST(OrgSchema, JsonForm) {
  // Master data comes in the JSON mapping, with keys this schema may not know.
  org::Org o;
  // One document mixes what must be accepted: camelCase keys beside the snake_case `revenda_id`, a
  // 64-bit time as a bare number, an enum given as the number 9, and the unknown key `novoCampo`.
  ASSERT_TRUE(ParseLenient(R"({"id":"o1","name":"LOJA","cpfCnpj":"123","revenda_id":"r1",
      "termsAccepted":{"t1":{"version":"2","acceptedAt":1700000000}},
      "users":{"u1":{"id":"u1","status":"USER_STATUS_ACTIVE","sessionId":"s"}},
      "revenda":{"whiteLabel":{"systemName":"X","status":9}},"novoCampo":1})",
                           &o));
  EXPECT_EQ(o.revenda_id(), "r1");
  EXPECT_EQ(o.users().at("u1").status(), org::USER_STATUS_ACTIVE);
  EXPECT_EQ(o.terms_accepted().at("t1").accepted_at(), 1700000000);
  auto j = nlohmann::json::parse(PrintJson(o));
  EXPECT_EQ(j["revendaId"], "r1");
  // The JSON mapping writes 64-bit integers as strings, so the time read as a number comes back
  // quoted.
  EXPECT_EQ(j["termsAccepted"]["t1"]["acceptedAt"], "1700000000");
  // The enum value comes back as the number 9 and not as a name, so a status this schema cannot
  // name survives reading and printing.
  EXPECT_EQ(j["revenda"]["whiteLabel"]["status"], 9);
  // An unknown key is dropped on reading, so a record rewritten through this schema loses it.
  EXPECT_FALSE(j.contains("novoCampo"));

  // Zero values that are real choices.
  org::OrgGroup g;
  ASSERT_TRUE(
      ParseLenient(R"({"id":"g","sync":[{"collection":"ORG_GROUP_COLLECTION_PRODUTO"}]})", &g));
  // Neither field is in the JSON, so both read as zero, and zero is a working setting here rather
  // than an "unspecified" marker. Renumbering these enums would change the meaning of groups that
  // leave the fields out.
  EXPECT_EQ(g.sync(0).on_delete(), org::ORG_GROUP_DELETE_PROPAGATE);
  EXPECT_EQ(g.credit_limit(), org::ORG_GROUP_CREDIT_LIMIT_PER_COMPANY);

  // Same names, other numbers than the branding record: copies go by name.
  EXPECT_EQ(
      org::UpdateRevendaWhiteLabelRequest::descriptor()->FindFieldByName("favicon_url")->number(),
      7);
  EXPECT_EQ(org::WhiteLabelConfig::descriptor()->FindFieldByName("favicon_url")->number(), 8);
  org::UpdateRevendaWhiteLabelRequest pedido;
  pedido.set_system_name("REDE");
  pedido.set_favicon_url("https://rede.test/f.ico");
  pedido.set_footer_text("Rede de lojas");
  org::WhiteLabelConfig marca;
  // `favicon_url` leaves as field 7 and must arrive as field 8; a copy through serialized bytes
  // would deliver it under number 7 of the branding record.
  ASSERT_TRUE(dv::obj::CopyByName(pedido, &marca, dv::obj::UnknownNames::kDrop).ok());
  EXPECT_EQ(marca.favicon_url(), "https://rede.test/f.ico");
  EXPECT_EQ(marca.footer_text(), "Rede de lojas");
  EXPECT_EQ(marca.system_name(), "REDE");
  EXPECT_EQ(PrintJson(org::GetOrgGroupRequest()), "{}");
}

TEST(OrgSchema, KitchenSinkRoundTrips) {
  // Every field set, nested to the leaves: nothing may be lost on the way.
  std::ifstream in(dv::testing::SourceDir() + "/pb/apps/org/testdata/org_kitchen_sink.json");
  std::stringstream text;
  text << in.rdbuf();
  // A file that cannot be opened gives empty text and no error, so this check makes a wrong path
  // fail here instead of as a puzzling parse failure.
  ASSERT_FALSE(text.str().empty());
  org::Org m;
  // Parsed with the strict default options, unlike the lenient helper: a key the schema doesn't
  // know fails, which exposes a renamed or removed field.
  ASSERT_TRUE(JsonStringToMessage(text.str(), &m).ok());
  // For the trees to be equal, the sample must be written in the printer's own form, with its key
  // style and 64-bit integers as strings.
  EXPECT_EQ(nlohmann::json::parse(PrintJson(m)), nlohmann::json::parse(text.str()));
  std::vector<const google::protobuf::FieldDescriptor*> set;
  m.GetReflection()->ListFields(m, &set);
  // ListFields returns only fields that are set, and repeated ones only when not empty. Equality
  // with the field count therefore makes a new field of `Org` fail until the sample gives it a
  // value.
  EXPECT_EQ(static_cast<int>(set.size()), m.GetDescriptor()->field_count());
}

TEST(OrgSchema, RoutesFillTheirRequests) {
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder rec;
  dv::api::Mux mux;
  // The table has to be filled before the mux registers the service from it.
  ASSERT_TRUE(rec.RegisterAll(table, OrgFile()->FindServiceByName("OrgService")).ok());
  ASSERT_TRUE(mux.RegisterService(table, "org.OrgService").ok());
  EXPECT_EQ(mux.Routes().size(), 27u);
  using json = nlohmann::json;
  // Each entry gives verb, URL, body, expected method and expected request. `limit=5` is expected
  // as "5" because it prints as a 64-bit integer. `hard=true` reaches Delete but leaves no trace
  // in Get. /api/orgs/group must go to the group methods and not to Get with the id "group". For
  // the accepted invitation the path's i1 wins over the body's i2.
  rec.ExpectEach(
      mux, "org.OrgService",
      {// The list, on the singular path, reads its whole request from the query.
       {"GET",
        "/api/org?ids=a&ids=b&nome=LOJA&limit=5",
        "",
        "List",
        {{"ids", {"a", "b"}}, {"nome", "LOJA"}, {"limit", "5"}}},
       {"GET", "/api/orgs/o1?hard=true", "", "Get", {{"id", "o1"}}},
       {"DELETE", "/api/orgs/o1?hard=true", "", "Delete", {{"id", "o1"}, {"hard", true}}},
       // One path, three verbs.
       {"GET", "/api/orgs/group", "", "GetOrgGroup", json::object()},
       {"POST",
        "/api/orgs/group",
        R"({"group":{"name":"REDE"}})",
        "SaveOrgGroup",
        {{"group", {{"name", "REDE"}}}}},
       {"DELETE", "/api/orgs/group", "", "DeleteOrgGroup", json::object()},
       {"GET",
        "/api/orgs/invitation/i1?org_id=o1",
        "",
        "GetInvitation",
        {{"inviteId", "i1"}, {"orgId", "o1"}}},
       {"POST",
        "/api/orgs/invitation/accept/i1",
        R"({"inviteId":"i2","orgId":"o1"})",
        "InvitationAccept",
        {{"inviteId", "i1"}, {"orgId", "o1"}}},
       {"POST",
        "/api/orgs/o1/block",
        R"({"reason":"fraude"})",
        "BlockOrg",
        {{"orgId", "o1"}, {"reason", "fraude"}}}});
}

}  // namespace
