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
  EXPECT_EQ(GetAppContext(ctx).OrgId, "o1");
  EXPECT_EQ(GetAppContext(ctx).UserId, "u1");

  // A pointer to a record is not the record.
  Context by_pointer = Context().WithValue<const AppContext*>(kAppContextKey, &stored);
  EXPECT_EQ(GetAppContext(by_pointer).OrgId, "");
}

TEST(AppContextTest, MinimalRecordTakesTenantThenOrg) {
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

}  // namespace
}  // namespace dv::models
