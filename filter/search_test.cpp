#include "filter/search.h"

#include <gtest/gtest.h>

namespace dv::filter {
namespace {

struct Cond {
  std::string field;
  ::Operator op;
  std::string value;
  std::string filter_operator;
};

std::vector<Cond> Flat(const google::protobuf::RepeatedPtrField<Condition>& list) {
  std::vector<Cond> out;
  for (const auto& c : list)
    out.push_back({c.field_name(), c.operator_(), c.value(), c.filter_operator()});
  return out;
}

void ExpectConds(const google::protobuf::RepeatedPtrField<Condition>& got,
                 const std::vector<Cond>& want) {
  auto flat = Flat(got);
  ASSERT_EQ(flat.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(flat[i].field, want[i].field) << i;
    EXPECT_EQ(flat[i].op, want[i].op) << i;
    EXPECT_EQ(flat[i].value, want[i].value) << i;
    EXPECT_EQ(flat[i].filter_operator, want[i].filter_operator) << i;
  }
}

TEST(SplitMainTokens, Cases) {
  EXPECT_EQ(SplitMainTokens("ab*cd  ef"), (std::vector<std::string>{"ab", "cd", "ef"}));
  EXPECT_EQ(SplitMainTokens("**"), std::vector<std::string>{});
  EXPECT_EQ(SplitMainTokens("   "), std::vector<std::string>{});
  EXPECT_EQ(SplitMainTokens(""), std::vector<std::string>{});
  EXPECT_EQ(SplitMainTokens(" joao silva "), std::vector<std::string>{" joao silva "});
}

TEST(FullSearch, OneWordStartsOverFields) {
  ::Filter f;
  FullSearch(&f, "joao", {"nome", "cpf"});
  ExpectConds(f.or_conditions(),
              {{"nome", ::STARTS, "joao", "OR"}, {"cpf", ::STARTS, "joao", "OR"}});
  EXPECT_EQ(f.conditions_size(), 0);
  EXPECT_EQ(f.or_conditions(0).field_type(), ::STRING);

  ::Filter g;
  g.add_or_conditions()->set_field_name("x");
  FullSearch(&g, "joao", {"nome", "cpf"});
  EXPECT_EQ(g.or_conditions(1).filter_operator(), "AND_GROUP");
  EXPECT_EQ(g.or_conditions(2).filter_operator(), "OR");
}

TEST(FullSearch, WildcardWordsAndNegations) {
  ::Filter f;
  FullSearch(&f, "ab*!cd*ef", {"a", "b"});
  ExpectConds(f.or_conditions(), {{"a", ::CONTAINS, "ab", "OR"},
                                  {"b", ::CONTAINS, "ab", "OR"},
                                  {"a", ::CONTAINS, "ef", "AND_GROUP"},
                                  {"b", ::CONTAINS, "ef", "OR"}});
  ExpectConds(f.conditions(), {{"a", ::CONTAINS, "!cd", ""}, {"b", ::CONTAINS, "!cd", ""}});

  ::Filter neg;
  FullSearch(&neg, "!joao", {"a", "b"});
  ExpectConds(neg.conditions(), {{"a", ::STARTS, "!joao", ""}, {"b", ::STARTS, "!joao", ""}});
  EXPECT_EQ(neg.or_conditions_size(), 0);

  ::Filter lone;
  FullSearch(&lone, "ab*!", {"a"});
  ExpectConds(lone.or_conditions(), {{"a", ::CONTAINS, "ab", "OR"}});

  ::Filter bang;
  FullSearch(&bang, "!", {"a"});
  ExpectConds(bang.or_conditions(), {{"a", ::STARTS, "!", "OR"}});

  ::Filter number;
  FullSearch(&number, 12, {"numero"});
  ExpectConds(number.or_conditions(), {{"numero", ::STARTS, "12", "OR"}});

  ::Filter empty;
  FullSearch(&empty, "", {"a"});
  EXPECT_EQ(empty.ByteSizeLong(), 0u);
}

TEST(GroupOrConditions, Cuts) {
  auto make = [](std::vector<std::string> ops) {
    ::Filter f;
    for (auto& op : ops) f.add_or_conditions()->set_filter_operator(op);
    return f;
  };
  auto sizes = [](const ::Filter& f) {
    std::vector<size_t> out;
    for (auto& g : GroupOrConditions(f.or_conditions())) out.push_back(g.size());
    return out;
  };
  EXPECT_EQ(sizes(make({"OR", "OR", "AND_GROUP", "OR"})), (std::vector<size_t>{2, 2}));
  EXPECT_EQ(sizes(make({"AND_GROUP", "OR"})), (std::vector<size_t>{2}));
  EXPECT_EQ(sizes(make({"AND_GROUP", "AND_GROUP"})), (std::vector<size_t>{1, 1}));
  EXPECT_EQ(sizes(make({"and_group", "x"})), (std::vector<size_t>{2}));
  EXPECT_EQ(sizes(make({})), (std::vector<size_t>{}));
}

TEST(UfValues, AllUnitsInOrder) {
  auto ufs = UfValues();
  ASSERT_EQ(ufs.size(), 27u);
  EXPECT_EQ(ufs.front().value(), "AC");
  EXPECT_EQ(ufs.back().label(), "TO");
}

}  // namespace
}  // namespace dv::filter
