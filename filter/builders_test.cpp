/*
 * Checks filters by reading the message fields after builder calls, without running a query. A
 * table covers how kinds of value become text and a type; the other tests cover the AND list, OR
 * groups with removal, and date widening. The expected bounds assume a business zone three hours
 * behind UTC on the date used.
 */
#include "filter/builders.h"

#include <gtest/gtest.h>

namespace dv::filter {
namespace {

TEST(GetCondition, ValueKinds) {
  struct Case {
    Val v;
    std::string text;
    ::FieldType type;
  };
  google::protobuf::Timestamp ts;
  ts.set_seconds(1709640000);  // 2024-03-05T12:00:00Z
  absl::TimeZone fortaleza;
  // Stops the test on failure, since absl would leave UTC in the variable and the zoned row would
  // then fail for a misleading reason.
  ASSERT_TRUE(absl::LoadTimeZone("America/Fortaleza", &fortaleza));
  // The same instant prints in UTC as a Timestamp and with its own offset as a ZonedTime: 12:00Z
  // against 09:00-03:00. A null Timestamp pointer gives the epoch, not an absent value.
  Case cases[] = {
      {7, "7", ::INT},
      {int64_t{-9000000000}, "-9000000000", ::INT},
      {true, "true", ::BOOLEAN},
      {2.5, "2.500000", ::FLOAT},
      {ts, "2024-03-05T12:00:00Z", ::DATE_TIME},
      {static_cast<const google::protobuf::Timestamp*>(nullptr), "1970-01-01T00:00:00Z",
       ::DATE_TIME},
      {ZonedTime{absl::FromUnixSeconds(1709640000), fortaleza}, "2024-03-05T09:00:00-03:00",
       ::DATE_TIME},
      {"2024-03-05", "2024-03-05", ::DATE},
      {"05/03/2024", "05/03/2024", ::DATE},
      {"2024-03-05 14:30", "2024-03-05 14:30", ::DATE_TIME},
      {"FECHADO", "FECHADO", ::STRING},
      {std::string("12"), "12", ::STRING},
  };
  for (const auto& c : cases) {
    Condition got = GetCondition("f", c.v, ::GT);
    EXPECT_EQ(got.value(), c.text);
    EXPECT_EQ(got.field_type(), c.type) << c.text;
    EXPECT_EQ(got.operator_(), ::GT);
  }
  // The free Eq ignores the kind: 7 is INT in the table above but STRING here.
  Condition plain = Eq("n", 7);
  EXPECT_EQ(plain.value(), "7");
  EXPECT_EQ(plain.field_type(), ::STRING);
}

TEST(Builder, AndListOperations) {
  ::Filter f;
  Builder(&f)
      .Eq("a", 1)
      .Ne("b", "x")
      .NotNull("c")
      .Null("d")
      .StartsOrContain("e", "ab")
      .StartsOrContain("e", "a*b");
  ASSERT_EQ(f.conditions_size(), 6);
  EXPECT_FALSE(f.conditions(0).not_());
  EXPECT_TRUE(f.conditions(1).not_());
  EXPECT_EQ(f.conditions(2).operator_(), ::NOT_NULL);
  EXPECT_EQ(f.conditions(3).operator_(), ::NULL_);
  EXPECT_EQ(f.conditions(4).operator_(), ::STARTS);
  EXPECT_EQ(f.conditions(5).operator_(), ::CONTAINS);

  ::Filter in;
  // The inner list gives 'a' and ' b' with its space kept, Val() adds nothing, and the nested
  // lists come out flat after the 3.
  Builder(&in)
      .In("x", {std::vector<std::string>{"a", " b"}, Val(), 3,
                std::vector<Val>{true, std::vector<Val>{"n"}}})
      .NotIn("y", {})
      .InStrings("z", {" a ", "b"});
  EXPECT_EQ(in.conditions(0).value(), "'a',' b','3','true','n'");
  EXPECT_EQ(in.conditions(1).value(), "");
  EXPECT_TRUE(in.conditions(1).not_());
  EXPECT_EQ(in.conditions(2).value(), "'a','b'");
}

TEST(Builder, OrGroupsRemoveAndOthers) {
  ::Filter f;
  Condition first = Eq("a", "1");
  // This preset has to survive: the filter has no OR-conditions yet, so OrGroup leaves the first
  // one alone.
  first.set_filter_operator("OR");
  Builder(&f).OrGroup({first, Eq("b", "1")});
  EXPECT_EQ(f.or_conditions(0).filter_operator(), "OR");
  // Two conditions are now present, so index 2 starts a new group and index 3 gets no marker.
  Builder(&f).OrGroup({Contains("c", "x"), StartsWith("d", "y")});
  EXPECT_EQ(f.or_conditions(2).filter_operator(), "AND_GROUP");
  EXPECT_EQ(f.or_conditions(3).filter_operator(), "");

  // Without AND-conditions nothing is removed.
  Builder(&f).RemoveFilter("c");
  EXPECT_EQ(f.or_conditions_size(), 4);
  // The added condition makes the AND list non-empty, so removal now reaches the OR list too: 1
  // becomes 0 and 4 becomes 3.
  Builder(&f).Eq("c", "1").RemoveFilter("c");
  EXPECT_EQ(f.conditions_size(), 0);
  ASSERT_EQ(f.or_conditions_size(), 3);
  EXPECT_EQ(GroupOrConditions(f.or_conditions()).size(), 1u);  // merged into the group before

  Builder(&f)
      .From("venda_pedido,dfe_nfce")
      .OrderByDesc("numero")
      .OrderByAsc("id")
      .AddWhere("1=1")
      .Select({"a"})
      .AddExcludeFields({"itens"});
  EXPECT_EQ(f.rawfilter(), "from_venda_pedido,dfe_nfce");
  EXPECT_EQ(f.orderby(0).direction(), ::DESC);
  EXPECT_EQ(f.orderby(1).direction(), ::ASC);
  EXPECT_EQ(f.where(0), "1=1");
  EXPECT_EQ(f.select_fields(0), "a");
  EXPECT_EQ(f.excludefields(0), "itens");
}

TEST(Builder, NormalizeDateConditions) {
  ::Filter f;
  // The first two are bounds at midnight and widen. The others stay: 10:30 is not midnight, EQUALS
  // is no bound, and "texto" is typed STRING.
  Builder(&f)
      .Gte("data", "2024-03-05")
      .Lte("data", "05/03/2024")
      .Lte("data", "2024-03-05 10:30")
      .Eq("data", "2024-03-05")
      .Lte("data", "texto");
  // Built with GetCondition because the free Eq would type it STRING, which the widening skips. It
  // also shows that the OR list is covered.
  Builder(&f).Or({GetCondition("data", "2024-03-05T00:00:00Z", ::LTE)});
  Builder(&f).NormalizeDateConditions();
  EXPECT_EQ(f.conditions(0).value(), "2024-03-05T00:00:00-03:00");
  EXPECT_EQ(f.conditions(0).field_type(), ::DATE_TIME);
  EXPECT_EQ(f.conditions(1).value(), "2024-03-05T23:59:59-03:00");
  EXPECT_EQ(f.conditions(1).field_type(), ::DATE_TIME);
  EXPECT_EQ(f.conditions(2).value(), "2024-03-05 10:30");
  EXPECT_EQ(f.conditions(3).value(), "2024-03-05");
  EXPECT_EQ(f.conditions(3).field_type(), ::DATE);
  EXPECT_EQ(f.conditions(4).value(), "texto");
  // A UTC midnight widens to the end of its UTC date in the business zone.
  EXPECT_EQ(f.or_conditions(0).value(), "2024-03-05T23:59:59-03:00");
}

}  // namespace
}  // namespace dv::filter
