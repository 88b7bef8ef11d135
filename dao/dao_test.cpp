#include <gtest/gtest.h>

#include "dao/crud.h"
#include "db/sqlite.h"

namespace dv::dao {
namespace {

TEST(Wildcard, LikePatterns) {
  struct Case {
    std::string in, want;
  } cases[] = {{"abc", "%abc%"},  {"abc*", "abc%"}, {"*abc", "%abc%"}, {"a*c", "a%c"},
               {"*a*c", "%a%c%"}, {"*", "%"},       {"", "%%"},        {"a_b%", "%a_b%%"}};
  for (const auto& c : cases) EXPECT_EQ(WildcardLike(c.in), c.want) << c.in;
}

TEST(Wildcard, Match) {
  struct Case {
    std::string text, pattern;
    bool want;
  } cases[] = {
      {"Pedido Azul", "ped*", true},
      {"Pedido Azul", "*azul", true},
      {"Pedido Azul", "*ped", true},
      {"Pedido Azul", "p*l", true},
      {"Pedido Azul", "p*z", false},
      {"ab", "ab*b", false},
      {"ac", "a*c", true},
      {"Pedido Azul", "DIDO", true},
      {"AÇÃO", "*ação", true},
      {"abc", "x", false},
      {"", "*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.text, c.pattern), c.want) << c.text << " ~ " << c.pattern;
}

TEST(CutNegation, Cases) {
  EXPECT_EQ(CutNegation("!"), std::make_pair(std::string("!"), false));
  EXPECT_EQ(CutNegation("!a"), std::make_pair(std::string("a"), true));
  EXPECT_EQ(CutNegation("abc"), std::make_pair(std::string("abc"), false));
  EXPECT_EQ(CutNegation(""), std::make_pair(std::string(""), false));
}

TEST(ContextMarkers, WithoutTransactionHidesOnlyTheTransaction) {
  auto db = db::Sqlite::Open(":memory:");
  ASSERT_TRUE(db.ok());
  Context ctx = Context().WithValue(std::string("org"), std::string("42"));
  auto begun = db::BeginInContext(ctx, **db);
  ASSERT_TRUE(begun.ok());
  Context hidden = WithoutTransaction(begun->first);
  EXPECT_EQ(db::TransactionFromContext(hidden), nullptr);
  EXPECT_NE(db::TransactionFromContext(begun->first), nullptr);
  EXPECT_EQ(hidden.Text("org"), "42");
  ASSERT_TRUE(begun->second->Rollback().ok());

  EXPECT_FALSE(IsForUpdate(ctx));
  EXPECT_TRUE(IsForUpdate(ForUpdate(ctx)));
}

TEST(Errors, SentinelsSurviveWrapping) {
  auto err = Wrap(ErrRecordExists.Err(), "erro ao salvar");
  EXPECT_TRUE(Is(err, ErrRecordExists));
  EXPECT_FALSE(Is(err, ErrRecordNotFound));
  EXPECT_EQ(ErrAggregationUnsupported.Err().message(), "agregação não suportada por este backend");
}

}  // namespace
}  // namespace dv::dao
