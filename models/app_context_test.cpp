/*
 * Checks how the request's record is found in a context, built when absent, and carried through
 * JSON and back. The contexts are put together by hand, so each case shows which values the lookup
 * had to choose from. The whole record's JSON is compared as text, which also fixes the key order,
 * while the organisation summary is compared after parsing, where order does not count.
 */
#include "models/app_context.h"

#include "gtest/gtest.h"
#include "nlohmann/json.hpp"

namespace dv::models {
namespace {

TEST(AppContextTest, StoredRecordIsCopied) {
  AppContext stored;
  stored.OrgId = "o1";
  stored.UserId = "u1";
  Context ctx = Context().WithValue<AppContext>(kAppContextKey, stored);
  AppContext copy = GetAppContext(ctx);
  copy.OrgId = "mudou";
  // If GetAppContext handed out the stored record itself, this would read "mudou".
  EXPECT_EQ(GetAppContext(ctx).OrgId, "o1");
  EXPECT_EQ(GetAppContext(ctx).UserId, "u1");

  // A pointer to a record is not the record.
  Context by_pointer = Context().WithValue<const AppContext*>(kAppContextKey, &stored);
  // The typed lookup misses, and with neither "tenant" nor "org" present the fallback record has
  // an empty OrgId.
  EXPECT_EQ(GetAppContext(by_pointer).OrgId, "");
}

TEST(AppContextTest, MinimalRecordTakesTenantThenOrg) {
  // The second case stores an int under "tenant": the lookup for a string passes over it and "org"
  // supplies "o".
  struct Case {
    Context ctx;
    std::string want;
  } cases[] = {
      {Context().WithValue<std::string>("tenant", "t").WithValue<std::string>("org", "o"), "t"},
      {Context().WithValue<int>("tenant", 1).WithValue<std::string>("org", "o"), "o"},
      {Context(), ""},
  };
  for (const auto& c : cases) {
    AppContext app = GetAppContext(c.ctx);
    EXPECT_EQ(app.OrgId, c.want);
    // The same tenant must go out with onward calls, as a single empty value when none was found.
    EXPECT_EQ(app.Ctx.outgoing().Get("tenant"), Metadata::Values{c.want});
    EXPECT_EQ(app.UserId, "");
  }
}

TEST(AppContextTest, OrgJsonLeavesOutEmptyTrailingFields) {
  Org org;
  org.Nome = "Loja";
  org.EndUf = "CE";
  auto j = nlohmann::json::parse(OrgToJson(org));
  EXPECT_EQ(j, nlohmann::json::parse(R"({"name":"Loja","name2":"","cpfCnpj":"","ie":"","im":"",
      "identification":"","endUf":"CE"})"));
}

// The record's JSON keys, in order, and the way back (the context does not
// travel).
TEST(AppContextTest, JsonFormKeysAndRoundTrip) {
  AppContext a;
  a.OrgNamespace = "org1";
  a.OrgId = "org1";
  a.UserId = "agente:a1";
  a.UserEmail = "ana@loja.com";
  a.UserFullName = "Ana Silva";
  a.Org.Nome = "Loja";
  a.Org.Email = "contato@loja.com";
  a.Ip = "127.0.0.1";
  a.RevendaSupport = true;
  a.Ctx = Background().AppendOutgoing("tenant", "org1");
  const std::string text = AppContextToJson(a);
  EXPECT_EQ(
      text,
      R"({"OrgNamespace":"org1","OrgId":"org1","userId":"agente:a1","userEmail":"ana@loja.com",)"
      R"("userFullName":"Ana Silva","Org":{"name":"Loja","name2":"","cpfCnpj":"","ie":"","im":"",)"
      R"("identification":"","email":"contato@loja.com"},"Language":"und","Source":"","Ip":"127.0.0.1",)"
      R"("RequestId":"","DeviceType":"","RevendaSupport":true,"Ctx":{}})");
  auto back = AppContextFromJson(text);
  ASSERT_TRUE(back.ok()) << back.status();
  // The context set above is written as {}, so its loss on reading does not disturb this
  // comparison.
  EXPECT_EQ(AppContextToJson(*back), text);
  EXPECT_EQ(back->Language, "");
  a.Language = "pt-BR";
  EXPECT_EQ(AppContextFromJson(AppContextToJson(a))->Language, "pt-BR");
  EXPECT_FALSE(AppContextFromJson("[1]").ok());
}

}  // namespace
}  // namespace dv::models
