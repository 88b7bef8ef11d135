/*
 * Checks that user records decode from JSON and that credentials stay out of the log when decoding
 * fails. The first case runs MaskUserSecrets directly on whole and broken texts; the second goes
 * through UnmarshalUserJSON and reads back the log file it wrote.
 */
#include "models/user_json.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "gtest/gtest.h"

namespace dv::models {
namespace {

// Credential values never reach the log, whatever shape the broken text has.
TEST(UserJsonTest, MaskingCoversEveryCredentialShape) {
  // The shapes cover quoted, numeric, nested and cut-short values. A value cut before its closing
  // quote still becomes "***", and the word password is left alone where it is a value or sits
  // inside an escaped string, as no colon follows that token.
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"id":"u1","password":"s3nha","name":"Ana"})",
       R"({"id":"u1","password":"***","name":"Ana"})"},
      {R"({"temp_password" : "a\"b", "resetToken":"r"})",
       R"({"temp_password" : "***", "resetToken":"***"})"},
      {R"({"sessionTokens":{"s1":"t1","s2":"t2"},"x":1})", R"({"sessionTokens":"***","x":1})"},
      {R"({"session_token":12345,"accessCodeHash":"h)",
       R"({"session_token":"***","accessCodeHash":"***")"},
      {R"({"name":"password","note":"\"password\": x"})",
       R"({"name":"password","note":"\"password\": x"})"},
      {R"({"id":"u1","password":"cortad)", R"({"id":"u1","password":"***")"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskUserSecrets(c.in), c.want) << c.in;
}

TEST(UserJsonTest, DecodesBothNamesAndLogsFailuresMasked) {
  user::User u;
  ASSERT_TRUE(
      UnmarshalUserJSON(R"({"id":"u1","user_type":"USER_TYPE_PORTAL","desconhecida":1})", &u).ok());
  EXPECT_EQ(u.id(), "u1");
  EXPECT_EQ(u.user_type(), user::USER_TYPE_PORTAL);
  user::User v;
  ASSERT_TRUE(UnmarshalUserJSON(R"({"userType":1})", &v).ok());
  EXPECT_EQ(v.user_type(), user::USER_TYPE_PORTAL);

  // The process id keeps parallel runs from sharing one log file.
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("dv-user-json-" + std::to_string(::getpid()) + ".log"))
                               .string();
  log::SetFile(file);
  user::User w;
  // Three ways to break the text: a missing closing brace, a missing comma and a mismatched
  // bracket.
  absl::Status st = UnmarshalUserJSON(R"({"id":"u9","password":"segredo-123")", &w);
  EXPECT_FALSE(UnmarshalUserJSON(R"({"password":"segredo-123" "id":"u9"})", &w).ok());
  EXPECT_FALSE(UnmarshalUserJSON(R"({"id":"u9","sessionTokens":{"a":"segredo-123"]})", &w).ok());
  // The lines must reach the file before it is read below.
  log::Flush();
  log::SetFile("");
  EXPECT_FALSE(st.ok());
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(file);
  EXPECT_NE(text.str().find("Erro ao deserializar JSON"), std::string::npos) << text.str();
  // The harmless id must survive, which shows that the text was masked and not simply dropped.
  EXPECT_NE(text.str().find("u9"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("***"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("segredo-123"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace dv::models
