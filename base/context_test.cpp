#include "base/context.h"

#include <thread>

#include "gtest/gtest.h"

namespace dv {
namespace {

TEST(ContextTest, SettersReturnNewContextsAndLeaveTheOriginalUntouched) {
  Context base;
  Context a = base.WithValue<std::string>("org", "o1");
  Context b = a.AppendOutgoing("Tenant", "t1");

  EXPECT_EQ(base.Text("org"), "");
  EXPECT_EQ(a.Text("org"), "o1");
  EXPECT_FALSE(a.outgoing().Has("tenant"));
  EXPECT_EQ(b.outgoing().First("TENANT"), "t1");
}

TEST(ContextTest, ValuesAreTypedAndShared) {
  struct Record {
    int n;
  };
  auto shared = std::make_shared<const Record>(Record{7});
  Context ctx = Context().WithSharedValue<Record>("rec", shared).WithValue<int>("n", 3);

  EXPECT_EQ(ctx.Value<Record>("rec"), shared.get());
  EXPECT_EQ(ctx.Value<std::string>("rec"), nullptr);  // another type reads nothing
  EXPECT_EQ(ctx.Text("n"), "");                       // not text
  ASSERT_NE(ctx.Value<int>("n"), nullptr);
  EXPECT_EQ(*ctx.Value<int>("n"), 3);
  EXPECT_EQ(ctx.WithoutValue("n").Value<int>("n"), nullptr);
}

TEST(ContextTest, MetadataKeepsValueOrderAndLowerCasesKeys) {
  Metadata md;
  md.Append("Org", "a");
  md.Append("org", "b");
  EXPECT_EQ(md.Get("ORG"), (Metadata::Values{"a", "b"}));
  md.Set("org", "c");
  EXPECT_EQ(md.Get("org"), (Metadata::Values{"c"}));
  md.Erase("Org");
  EXPECT_FALSE(md.Has("org"));
}

TEST(ContextTest, CancellingAChildLeavesTheParentAndParentCancelsChildren) {
  auto [parent, parent_cancel] = Context().WithCancel();
  auto [child, child_cancel] = parent.WithCancel();
  auto [grandchild, unused] = child.WithCancel();

  child_cancel->Cancel();
  EXPECT_TRUE(child.cancelled());
  EXPECT_TRUE(grandchild.cancelled());
  EXPECT_FALSE(parent.cancelled());

  auto [other, other_cancel] = parent.WithCancel();
  bool called = false;
  other.cancel_token()->OnCancel([&] { called = true; });
  parent_cancel->Cancel();
  EXPECT_TRUE(other.done());
  EXPECT_TRUE(called);
}

TEST(ContextTest, DeadlineKeepsTheEarlierAndMakesTheContextDone) {
  absl::Time now = absl::Now();
  Context ctx = Context().WithDeadline(now + absl::Hours(1)).WithDeadline(now + absl::Hours(2));
  EXPECT_EQ(*ctx.deadline(), now + absl::Hours(1));
  EXPECT_FALSE(ctx.done());
  EXPECT_TRUE(ctx.WithDeadline(now - absl::Seconds(1)).done());
}

TEST(ContextTest, WithoutCancelKeepsValuesButNotTheCallersEnd) {
  auto [ctx, cancel] = Context().WithValue(std::string("org"), std::string("o1")).WithCancel();
  Context passado = ctx.WithDeadline(absl::Now() - absl::Seconds(1));
  Context solto = passado.WithoutCancel();
  cancel->Cancel();
  EXPECT_TRUE(passado.done());
  EXPECT_FALSE(solto.done());
  EXPECT_FALSE(solto.deadline().has_value());
  ASSERT_NE(solto.Value<std::string>("org"), nullptr);
  EXPECT_EQ(*solto.Value<std::string>("org"), "o1");
  // Its own children can still be cancelled.
  auto [filho, fim] = solto.WithCancel();
  fim->Cancel();
  EXPECT_TRUE(filho.cancelled());
  EXPECT_FALSE(solto.cancelled());
}

TEST(ContextTest, ConcurrentReadersAndCancellersAreSafe) {
  auto [ctx, cancel] = Context().WithValue<std::string>("k", "v").WithCancel();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&ctx = ctx] {
      for (int j = 0; j < 1000; ++j) {
        auto c = ctx.WithValue<int>("j", j).WithCancel().first;
        ASSERT_EQ(c.Text("k"), "v");
      }
    });
  }
  cancel->Cancel();
  for (auto& t : threads) t.join();
  EXPECT_TRUE(ctx.cancelled());
}

}  // namespace
}  // namespace dv
