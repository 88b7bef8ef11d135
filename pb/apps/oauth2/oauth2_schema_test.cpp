// OAuth2 grants travel between the cloud's grant screens and its service by
// their JSON names and routes: the compiled schema is held to its reference
// tables both ways, and the JSON forms those peers rely on are pinned.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/oauth2/oauth2.pb.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "pb/testing/route_recorder.h"

namespace {

using dv::schematest::ParseLenient;
using dv::schematest::PrintJson;

// The grant message serves only as a handle: its descriptor leads to the whole .proto file, whose
// package, imports and service the tests inspect.
const google::protobuf::FileDescriptor* Oauth2File() {
  return ::oauth2::OAuth2Grant::descriptor()->file();
}

TEST(Oauth2Schema, MatchesReferenceTablesBothWays) {
  const dv::schematest::SchemaTables schema{Oauth2File(),
                                            dv::schematest::SchemaData("oauth2/testdata/oauth2"),
                                            "oauth2.Oauth2Service",
                                            7,
                                            1,
                                            3};
  // Each mismatch is a text of its own and fails without stopping the test, so one run reports
  // them all.
  for (const auto& e : dv::schematest::CompareSchemaTables(schema)) ADD_FAILURE() << e;
  EXPECT_EQ(Oauth2File()->package(), "oauth2");
  const std::vector<std::string> imports = {"google/api/annotations.proto",
                                            "common/metadata/metadata.proto", "filter/filter.proto",
                                            "google/protobuf/timestamp.proto"};
  // An ASSERT, because the loop indexes `imports` by the file's own count and a longer dependency
  // list would read past the vector. The order counts too: swapping two imports fails.
  ASSERT_EQ(Oauth2File()->dependency_count(), static_cast<int>(imports.size()));
  for (int i = 0; i < Oauth2File()->dependency_count(); ++i)
    EXPECT_EQ(Oauth2File()->dependency(i)->name(), imports[i]);
  EXPECT_EQ(Oauth2File()->options().optimize_for(), google::protobuf::FileOptions::CODE_SIZE);
}

TEST(Oauth2Schema, JsonForms) {
  ::oauth2::OAuth2Grant g;
  g.set_id("g1");
  g.set_refresh_token_hash("h");
  // Both sides are compared as parsed JSON, so key order and spacing play no part; a third key,
  // such as an unset field printed with its default, would fail.
  EXPECT_EQ(nlohmann::json::parse(PrintJson(g)),
            nlohmann::json::parse(R"({"id":"g1","refreshTokenHash":"h"})"));

  // The hash is read under either key.
  for (const char* in : {R"({"refreshTokenHash":"abc"})", R"({"refresh_token_hash":"abc"})"}) {
    ::oauth2::OAuth2Grant read;
    ASSERT_TRUE(ParseLenient(in, &read)) << in;
    EXPECT_EQ(read.refresh_token_hash(), "abc") << in;
  }

  struct Caso {
    ::oauth2::GrantStatus status;
    const char* json;
  };
  // The zero status must vanish from the output while a named one is printed by its enum name: the
  // same `ids` give one key in the first case and two in the second.
  for (const Caso& c : {Caso{::oauth2::GRANT_STATUS_UNSPECIFIED, R"({"ids":["g1"]})"},
                        Caso{::oauth2::GRANT_STATUS_REVOKED,
                             R"({"ids":["g1"],"status":"GRANT_STATUS_REVOKED"})"}}) {
    ::oauth2::ListRequest r;
    r.add_ids("g1");
    r.set_status(c.status);
    EXPECT_EQ(nlohmann::json::parse(PrintJson(r)), nlohmann::json::parse(c.json)) << c.status;
  }
}

TEST(Oauth2Schema, RoutesTakeTheIdFromThePath) {
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder rec;
  dv::api::Mux mux;
  // The recorder fills the method table first, since the mux registers the service out of that
  // table.
  ASSERT_TRUE(rec.RegisterAll(table, Oauth2File()->FindServiceByName("Oauth2Service")).ok());
  ASSERT_TRUE(mux.RegisterService(table, "oauth2.Oauth2Service").ok());
  EXPECT_EQ(mux.Routes().size(), 3u);
  // The revoke call names three ids, g3 in the query, g2 in the body and g1 in the path, and only
  // g1 may reach the request. The other two show a body field joining the path's id, and a request
  // made of the body alone.
  rec.ExpectEach(
      mux, "oauth2.Oauth2Service",
      {{"POST", "/api/oauth2/grants/g1/revoke?id=g3", R"({"id":"g2"})", "Revoke", {{"id", "g1"}}},
       {"POST",
        "/api/oauth2/grants/g1/scopes",
        R"({"scopes":["sales:read"]})",
        "SetScopes",
        {{"id", "g1"}, {"scopes", {"sales:read"}}}},
       {"POST",
        "/api/oauth2/grants/list",
        R"({"status":"GRANT_STATUS_ACTIVE"})",
        "List",
        {{"status", "GRANT_STATUS_ACTIVE"}}}});
}

}  // namespace
