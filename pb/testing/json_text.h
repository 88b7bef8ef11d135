// The JSON helpers every schema test uses: the protobuf JSON mapping both
// ways, strict (the API's form) and lenient (stored documents and master
// data may hold keys this build does not know).
#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace dv::schematest {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A copy of the table at path with the first `what` replaced by `with`,
// written under the test's temporary folder: a table that lost a rule, an
// option or a route, for checking that the comparison catches it. A table
// without `what` fails the calling test.
inline std::string EditedTable(const std::string& path, const std::string& what,
                               const std::string& with) {
  std::string text = ReadFile(path);
  const auto at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  const std::string edited = ::testing::TempDir() + "/edited_" + std::to_string(::getpid()) + "_" +
                             path.substr(path.rfind('/') + 1);
  std::ofstream(edited) << text;
  return edited;
}

// The message in the JSON mapping; a failure fails the calling test.
inline std::string PrintJson(const google::protobuf::Message& m) {
  std::string out;
  auto st = google::protobuf::util::MessageToJsonString(m, &out);
  EXPECT_TRUE(st.ok()) << st.ToString();
  return out;
}

inline google::protobuf::util::Status ParseJson(const std::string& text,
                                                google::protobuf::Message* m) {
  return google::protobuf::util::JsonStringToMessage(text, m,
                                                     google::protobuf::util::JsonParseOptions());
}

inline google::protobuf::util::Status ParseJsonLenient(const std::string& text,
                                                       google::protobuf::Message* m) {
  google::protobuf::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = true;
  return google::protobuf::util::JsonStringToMessage(text, m, opts);
}

inline bool ParseLenient(const std::string& text, google::protobuf::Message* m) {
  return ParseJsonLenient(text, m).ok();
}

// The message in the JSON mapping as a JSON value (keys compared, not their
// order); a failure fails the calling test.
inline nlohmann::json StoredJson(const google::protobuf::Message& m) {
  return nlohmann::json::parse(PrintJson(m));
}

}  // namespace dv::schematest
