// The JSON helpers every schema test uses: the protobuf JSON mapping both
// ways, strict (the API's form) and lenient (stored documents and master
// data may hold keys this build does not know).
#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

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
