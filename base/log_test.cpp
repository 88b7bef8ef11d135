#include "base/log.h"

#include "gtest/gtest.h"

namespace dv::log {
namespace {

TEST(LogTest, FormatsFieldsQuotingOnlyWhatNeedsIt) {
  struct Case {
    Fields fields;
    std::string want;
  } cases[] = {
      {{}, "msg"},
      {{{"org", "o1"}, {"n", 3}}, "msg org=o1 n=3"},
      {{Err(absl::InternalError("falha \"grave\"\n"))}, "msg error=\"falha \\\"grave\\\"\\n\""},
      {{{"vazio", ""}, {"ok", true}}, "msg vazio=\"\" ok=true"},
      {{{"texto", "a b"}}, "msg texto=\"a b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLine("msg", c.fields), c.want);
}

}  // namespace
}  // namespace dv::log
