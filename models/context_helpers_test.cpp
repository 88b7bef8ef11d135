/*
 * Pins down which source wins when a call's organisation, user, internal mark or sync mark could
 * come from several places. Each case builds a Context from incoming metadata, stored values or a
 * peer kind, then checks what the helpers read from it. The With methods leave the Context they
 * are called on unchanged, so one base can be varied several times in a case without the variants
 * mixing. The peer kind matters as much as the data: the same metadata can count for an in-process
 * call and be ignored for a network one.
 */
#include "models/context_helpers.h"

#include "gtest/gtest.h"

namespace dv::models {
namespace {

class ContextHelpersTest : public ::testing::Test {
 protected:
  // Append keeps repeated keys side by side, so a case can pass "org" twice and see which value is
  // used.
  static Context WithIncoming(std::initializer_list<std::pair<const char*, const char*>> kv) {
    Metadata md;
    for (auto [k, v] : kv) md.Append(k, v);
    return Context().WithIncoming(md);
  }
};

// Each expectation adds a conflicting or weaker source, so the ids show the order of preference:
// the stored "Org" record, then the JSON metadata, then the plain "org" text.
TEST_F(ContextHelpersTest, OrgComesFromValueThenMetadataThenIds) {
  org::Org stored;
  stored.set_id("valor");
  EXPECT_EQ(
      GetOrgFromContext(WithIncoming({{"org", "md"}}).WithValue<org::Org>("Org", stored)).id(),
      "valor");
  EXPECT_EQ(
      GetOrgFromContext(WithIncoming({{"org-json-bin", R"({"id":"bin"})"}, {"org", "md"}})).id(),
      "bin");
  // A JSON record without an id does not count as an answer, so the lookup goes on to the plain
  // text and yields "md".
  EXPECT_EQ(
      GetOrgFromContext(WithIncoming({{"org-json-bin", R"({"name":"sem id"})"}, {"org", "md"}}))
          .id(),
      "md");
  // With a repeated key the last value wins.
  EXPECT_EQ(GetOrgFromContext(WithIncoming({{"org", "a"}, {"org", "b"}})).id(), "b");
  EXPECT_EQ(GetOrgFromContext(WithIncoming({{"org", R"({"id":"json"})"}})).id(), "json");
  // The plain "org" text may itself be JSON. With an id inside, that id is used; without one, the
  // whole text is taken as the id.
  EXPECT_EQ(GetOrgFromContext(WithIncoming({{"org", R"({"name":"x"})"}})).id(), R"({"name":"x"})");
  EXPECT_EQ(GetOrgFromContext(Context().WithValue<std::string>("tenant", "t")).id(), "t");
  EXPECT_EQ(GetOrgFromContext(Context()).id(), "");
}

// Work that moves to another company by its "org" text alone reads that
// company, not the record the login stored, nor the call's metadata.
TEST_F(ContextHelpersTest, TheStoredRecordOnlyWhileTheContextWorksInItsCompany) {
  org::Org stored;
  stored.set_id("A");
  stored.set_group_id("G");
  // The same company arrives twice, as metadata and as the stored record, so the "B" case below
  // must pass over both.
  const Context login = WithIncoming({{"org-json-bin", R"({"id":"A","groupId":"G"})"}})
                            .WithValue<org::Org>("Org", stored);
  EXPECT_EQ(GetOrgFromContext(login).group_id(), "G");
  // Naming the company the record already belongs to keeps the full record, group included.
  EXPECT_EQ(GetOrgFromContext(login.WithValue<std::string>("org", "A")).group_id(), "G");
  // Only the id is known for the new company. An empty group shows that "G" did not leak over from
  // company A.
  const org::Org movida = GetOrgFromContext(login.WithValue<std::string>("org", "B"));
  EXPECT_EQ(movida.id(), "B");
  EXPECT_EQ(movida.group_id(), "");
}

TEST_F(ContextHelpersTest, ANetworkCallersMetadataNeverNamesTheOrganisation) {
  // The metadata claims B while the context value says A, so the id that comes back tells which of
  // the two was read.
  const Context forjado = WithIncoming({{"org-json-bin", R"({"id":"B"})"}, {"org", "B"}})
                              .WithValue<std::string>("org", "A");
  for (PeerKind fora : {PeerKind::kHttp, PeerKind::kTcp}) {
    const Context c = forjado.WithPeer(fora, "1.2.3.4:5");
    EXPECT_FALSE(MetadadosDoProcesso(c));
    EXPECT_EQ(GetOrgFromContext(c).id(), "A");
    // With the context value removed, the answer is empty rather than B: network metadata is not
    // even a last resort.
    EXPECT_EQ(GetOrgFromContext(c.WithoutValue("org")).id(), "");
  }
  // The same data under an in-process peer gives B, so the peer kind alone makes the difference.
  EXPECT_EQ(GetOrgFromContext(forjado.WithPeer(PeerKind::kInProcess, "inproc")).id(), "B");
}

// The plain "org" entry is replaced on the second call while the JSON entry is appended, so
// readers of the outgoing metadata find one id but two records.
TEST_F(ContextHelpersTest, SetOrgTwiceKeepsOneOrgValueAndTwoJsonValues) {
  org::Org a, b;
  a.set_id("a");
  b.set_id("b");
  Context ctx = SetOrgInContext(SetOrgInContext(Context(), &a), &b);
  EXPECT_EQ(ctx.outgoing().Get("org"), Metadata::Values{"b"});
  EXPECT_EQ(ctx.outgoing().Get("org-json-bin").size(), 2u);
  EXPECT_EQ(GetOrgFromContext(ctx).id(), "b");
  EXPECT_EQ(GetCtxValue(ctx, "org"), "b");
  // An organisation without an id and a null pointer both add no further JSON entry: the count
  // stays at 2.
  org::Org empty;
  EXPECT_EQ(SetOrgInContext(ctx, &empty).outgoing().Get("org-json-bin").size(), 2u);
  EXPECT_EQ(SetOrgInContext(ctx, nullptr).outgoing().Get("org-json-bin").size(), 2u);
}

// A network caller cannot choose its user through metadata and gets the SYSTEM placeholder
// instead.
TEST_F(ContextHelpersTest, UserFromMetadataOnlyForInProcessCalls) {
  Context outside =
      WithIncoming({{"user", R"({"id":"u1","name":"Ana"})"}}).WithPeer(PeerKind::kTcp, "1.2.3.4:5");
  EXPECT_EQ(GetUserFromContext(outside).id(), "SYSTEM");
  EXPECT_EQ(GetUserFromContext(outside).name(), "Sistema");

  // Only the peer changes here, and the same metadata now names the user.
  Context inproc = outside.WithPeer(PeerKind::kInProcess, "");
  EXPECT_EQ(GetUserFromContext(inproc).id(), "u1");
  Context bin_first =
      WithIncoming({{"user-json-bin", R"({"id":"u2"})"}, {"user", R"({"id":"u1"})"}})
          .WithPeer(PeerKind::kInProcess, "");
  EXPECT_EQ(GetUserFromContext(bin_first).id(), "u2");

  user::User stored;
  stored.set_id("v");
  // The stored user had no settings, yet the returned one has them, so callers can read settings
  // without a presence check.
  auto u = GetUserFromContext(Context().WithValue<user::User>("user", stored));
  EXPECT_EQ(u.id(), "v");
  EXPECT_TRUE(u.has_settings());
}

TEST_F(ContextHelpersTest, InternalAndSyncMarks) {
  const TokenInterno token("segredo-interno");
  // Holds "org" both as metadata and as a value. Marking the call drops the first and keeps the
  // second, which the checks below tell apart.
  Context base = WithIncoming({{"org", "o1"}, {"user-agent", "ua"}, {"x-real-ip", "10.0.0.1"}})
                     .WithValue<std::string>("org", "o1");
  EXPECT_FALSE(IsInternalRequest(base, token));
  Context internal = SetInternalRequest(base, token);
  EXPECT_TRUE(IsInternalRequest(internal, token));
  // The two marks are separate: an internal call is not thereby a sync call.
  EXPECT_FALSE(IsSyncRequest(internal, token));
  EXPECT_FALSE(internal.incoming().Has("org"));  // old incoming metadata is gone
  EXPECT_EQ(internal.incoming().First("user-agent"), "ua");
  EXPECT_EQ(internal.outgoing().First("x-real-ip"), "10.0.0.1");
  EXPECT_EQ(GetOrgFromContext(internal).id(), "o1");  // context value still seen

  Context sync = SetSyncRequest(base, token);
  EXPECT_TRUE(IsSyncRequest(sync, token));
  EXPECT_EQ(sync.outgoing().First("syncrequest"), "segredo-interno");

  Metadata wrong;
  wrong.Append("internaltoken", "errado");
  // The right secret sits in the outgoing metadata and a wrong one in the incoming. Only what
  // arrived with the call may prove the mark, so this is not internal.
  Context forged = Context().WithIncoming(wrong).AppendOutgoing("internaltoken", "segredo-interno");
  EXPECT_FALSE(IsInternalRequest(forged, token));

  // A mark made with one process's token means nothing to another's, and an
  // empty token recognises no call, not even one it marked itself.
  EXPECT_FALSE(IsInternalRequest(internal, TokenInterno("outro")));
  EXPECT_FALSE(IsSyncRequest(sync, TokenInterno("outro")));
  const TokenInterno vazio;
  EXPECT_FALSE(IsInternalRequest(SetInternalRequest(base, vazio), vazio));
  EXPECT_FALSE(IsSyncRequest(SetSyncRequest(base, vazio), vazio));
}

TEST_F(ContextHelpersTest, TenantTestsNeverMatchEmptyIds) {
  // The tenant and the id asked about are both empty. Comparing them alone would give a match,
  // which would treat a call without a tenant as belonging to one.
  Context ctx = Context().WithValue<std::string>("tenant", "");
  EXPECT_FALSE(IsTavimore(ctx, ""));
  EXPECT_FALSE(IsSharedTenant(ctx, ""));
  const Context casa = Context().WithValue<std::string>("org", "casa");
  EXPECT_TRUE(IsTavimore(casa, "casa"));
  EXPECT_FALSE(IsTavimore(casa, "outra"));
  EXPECT_FALSE(IsSharedTenant(casa, ""));
  EXPECT_TRUE(IsSharedTenant(casa, "casa"));
}

TEST_F(ContextHelpersTest, OAuthConnectionAndApplicationContext) {
  EXPECT_FALSE(OAuthConnectionFromContext(Context()).has_value());
  OAuthConnection conexao;
  conexao.GrantID = "g";
  conexao.OrgID = "o";
  Context ctx = WithOAuthConnection(Context(), conexao);
  EXPECT_EQ(OAuthConnectionFromContext(ctx)->GrantID, "g");

  // Only OrgId is set, so the language checked below has to be filled in by GetApplicationContext.
  AppContext stored;
  stored.OrgId = "o1";
  Context with_app = Context().WithValue<AppContext>(kAppContextKey, stored);
  AppContext app = GetApplicationContext(&with_app);
  EXPECT_EQ(app.OrgId, "o1");
  EXPECT_EQ(app.Language, kDefaultLanguage);
  // A null context is accepted and gives empty results instead of a crash.
  EXPECT_EQ(GetApplicationContext(nullptr).OrgId, "");
  EXPECT_EQ(MetadataJSON(nullptr, "org"), "");
}

}  // namespace
}  // namespace dv::models
