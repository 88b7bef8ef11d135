#include "dao/dummy/dummy.h"

#include <gtest/gtest.h>

#include "dao/typed.h"
#include "filter/filter.pb.h"

namespace dv::dao::dummy {
namespace {

// Any message type serves; the filter record is at hand.
using Rec = ::Values;

TEST(DummyCrud, KeepsNothingAndRefusesAggregates) {
  auto raw = NewDummyCrud<Rec>();
  CrudOf<Rec> store(raw);
  Context ctx;
  Rec r;
  r.set_value("1");
  ASSERT_TRUE(store.Create(ctx, r).ok());
  auto got = store.Get(ctx, "1");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, nullptr);
  auto listed = store.List(ctx, ::Filter());
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());

  Rec a, b, c;
  auto saved = raw->Save(ctx, true, {&a, &b, &c});
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, (std::vector<const Message*>{&a, &b, &c}));

  EXPECT_TRUE(Is(store.Count(ctx, ::Filter()).status(), ErrAggregationUnsupported));
  EXPECT_TRUE(Is(store.CountBy(ctx, ::Filter(), "x").status(), ErrAggregationUnsupported));
  EXPECT_TRUE(Is(store.SumBy(ctx, ::Filter(), "x", {"y"}).status(), ErrAggregationUnsupported));
  auto rawst = raw->Raw(ctx, "SELECT 1", nullptr, true, {});
  EXPECT_EQ(rawst.message(), "operação Raw não suportada para implementação em memória");
  EXPECT_FALSE(Is(rawst, ErrAggregationUnsupported));
  EXPECT_EQ(store.DeleteWhere(ctx, ::Filter()).value(), 0);
  EXPECT_TRUE(store.Delete(ctx, "x").ok());
  EXPECT_TRUE(store.DeleteHard(ctx, "x").ok());

  int calls = 0;
  auto st = store.RunInTransaction(ctx, [&](const Context&) {
    ++calls;
    return absl::AbortedError("x");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(st, absl::AbortedError("x"));
  EXPECT_FALSE(raw->HasTransaction(ctx));
  EXPECT_EQ(raw->GetTransactionFromContext(ctx), nullptr);
  EXPECT_TRUE(raw->WithTransaction(ctx).ok());
  EXPECT_TRUE(raw->CommitTransactionContext(ctx).ok());
  EXPECT_TRUE(raw->RollbackTransactionContext(ctx).ok());
}

}  // namespace
}  // namespace dv::dao::dummy
