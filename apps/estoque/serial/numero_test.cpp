/*
 * Checks the detection of a changed serial number with tables of events built by one helper, first
 * for the result and then for failures. The failure test also sends the log to a temporary file
 * and counts the error lines that each case adds.
 */
#include "apps/estoque/serial/numero.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/log.h"

namespace {

// An absent before leaves the message without attributes, which is a different path from a
// "before_data" that is present but empty.
dv::eventbus::Message Event(std::string data, std::optional<std::string> before) {
  dv::eventbus::Message m;
  m.EventName = "EVENT_SERIAL_UPDATE";
  m.Data = std::move(data);
  if (before)
    m.attributes = std::make_shared<const dv::eventbus::Attributes>(
        dv::eventbus::Attributes{{"before_data", *before}});
  return m;
}

TEST(NumeroAlterado, ChangeOnlyWhenThePreviousNumberDiffers) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    bool changed;
  };
  const std::string now = R"({"id":"s1","serialNumber":"ABC2","status":"SERIAL_STATUS_SOLD"})";
  const std::vector<Case> cases = {
      {"number changed", R"({"id":"s1","serialNumber":"ABC1","campoNovo":1})", true},
      {"no before_data", std::nullopt, false},
      {"empty before_data", "", false},
      {"previous number empty", R"({"id":"s1"})", false},
      {"same number", R"({"id":"s1","serialNumber":"ABC2"})", false},
      {"case counts", R"({"id":"s1","serialNumber":"abc2"})", true},
  };
  for (const auto& c : cases) {
    auto got = dv::serial::NumeroAlterado(Event(now, c.before));
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.status();
    EXPECT_EQ(got->serial.has_value(), c.changed) << c.name;
    if (c.changed) {
      EXPECT_EQ(got->serial->id(), "s1") << c.name;
      EXPECT_EQ(got->serial->serial_number(), "ABC2") << c.name;
      EXPECT_FALSE(got->anterior.empty()) << c.name;
    } else {
      EXPECT_EQ(got->anterior, "") << c.name;
    }
  }
  auto abc = dv::serial::NumeroAlterado(Event(now, R"({"serialNumber":"ABC1"})"));
  ASSERT_TRUE(abc.ok());
  EXPECT_EQ(abc->anterior, "ABC1");
}

TEST(NumeroAlterado, UnreadableEventsFail) {
  const std::string path = ::testing::TempDir() + "/numero_log.txt";
  // A log left by an earlier run would add to the first count, which is compared with zero.
  std::remove(path.c_str());
  dv::log::SetFile(path);
  // Counts the error lines written so far. The flush comes first so that lines still buffered
  // reach the file before it is read.
  auto count = [&] {
    dv::log::Flush();
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    int n = 0;
    for (size_t at = 0; (at = text.find("Erro ao deserializar JSON", at)) != std::string::npos;
         ++at)
      ++n;
    return n;
  };
  struct Case {
    const char* name;
    std::string data;
    std::optional<std::string> before;
    int log_lines;
  };
  const std::vector<Case> cases = {
      {"object where the record has text", R"({"serialNumber":{"x":1}})", std::nullopt, 1},
      {"data not JSON", "not json", std::nullopt, 0},
      {"previous version does not fit", R"({"serialNumber":"A"})", R"({"serialNumber":[1]})", 0},
  };
  int seen = 0;
  for (const auto& c : cases) {
    auto got = dv::serial::NumeroAlterado(Event(c.data, c.before));
    EXPECT_FALSE(got.ok()) << c.name;
    const int now = count();
    // The file accumulates over the cases, so the difference from the previous total is what this
    // case wrote.
    EXPECT_EQ(now - seen, c.log_lines) << c.name;
    seen = now;
  }
  dv::log::SetFile("");
}

}  // namespace
