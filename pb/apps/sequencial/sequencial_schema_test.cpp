// The numbering-sequence schema against its reference tables (fields, declared
// rules, resource pattern, routes), its JSON form and the HTTP routes of its
// service.
#include <google/api/annotations.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/sequencial/sequencial.pb.h"
#include "pb/testing/descriptor_table.h"
#include "plugins/service/service.pb.h"

namespace {

using nlohmann::json;

// Every field, its declared rules, the record's resource pattern and the
// routes, held to the reference tables both ways.
TEST(SequencialSchema, MatchesReferenceTablesBothWays) {
  const auto* file = sequencial::Sequencial::descriptor()->file();
  // Each returned difference becomes a failure of its own, so one run shows them all and the
  // checks below still run.
  for (const auto& e : dv::schematest::CompareSchemaTables(
           {file, dv::schematest::SchemaData("sequencial/testdata/sequencial"),
            "sequencial.SequencialService", 13, 0, 6}))
    ADD_FAILURE() << e;
  EXPECT_EQ(file->name(), "apps/sequencial/sequencial.proto");
  EXPECT_EQ(file->package(), "sequencial");
  EXPECT_TRUE(sequencial::Sequencial::descriptor()->options().GetExtension(service::crud));
}

TEST(SequencialSchema, JsonForm) {
  sequencial::Sequencial s;
  s.set_id("financeiro_movimentocaixa");
  s.set_current_sequence(12);
  s.set_digits(6);
  s.set_yearly_reset(true);
  // These seconds are 2025-01-31 12:00:00 UTC, the text expected for createdAt below.
  s.mutable_created_at()->set_seconds(1738324800);
  std::string out;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(s, &out).ok());
  // Both sides are parsed, so key order and spacing do not matter. The sequence is expected as a
  // bare 12; protobuf's JSON form would put a 64-bit integer in quotes.
  EXPECT_EQ(json::parse(out),
            json::parse(R"({"id":"financeiro_movimentocaixa","currentSequence":12,"digits":6,
                                              "yearlyReset":true,"createdAt":"2025-01-31T12:00:00Z"})"));

  // Fields left at their defaults are not printed, so an untouched message has to give an empty
  // object.
  for (const google::protobuf::Message* empty :
       std::initializer_list<const google::protobuf::Message*>{
           &sequencial::DeleteResponse::default_instance(),
           &sequencial::GetNextRequest::default_instance()}) {
    std::string text;
    ASSERT_TRUE(google::protobuf::util::MessageToJsonString(*empty, &text).ok());
    EXPECT_EQ(text, "{}");
  }

  sequencial::UpdateRequest update;
  google::protobuf::util::JsonParseOptions options;
  // Without this option the parser rejects the whole text because of the unknown key "novo".
  options.ignore_unknown_fields = true;
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(
          R"({"id":"s1","sequencial":{"prefix":"PV-"},"updateMask":{"paths":["prefix"]},"novo":1})",
          &update, options)
          .ok());
  EXPECT_EQ(update.sequencial().prefix(), "PV-");
  ASSERT_EQ(update.update_mask().paths_size(), 1);

  sequencial::ListRequest list;
  // The limit is sent in quotes on purpose: protobuf's JSON parser accepts a number written as a
  // string, and here it must arrive as the integer 5.
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(R"({"ids":["a"],"filter":{"limit":"5"}})", &list)
          .ok());
  EXPECT_EQ(list.filter().limit(), 5);
}

TEST(SequencialSchema, Routes) {
  const auto* svc = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
      "sequencial.SequencialService");
  ASSERT_NE(svc, nullptr);
  struct Route {
    std::string method, verb, path, body;
  };
  const std::vector<Route> want = {
      {"Create", "post", "/api/sequenciais", "*"},
      {"Update", "put", "/api/sequenciais/{id}", "*"},
      {"Delete", "delete", "/api/sequenciais/{id}", ""},
      {"List", "post", "/api/sequenciais/list", "*"},
      {"Get", "get", "/api/sequenciais/{id}", ""},
      {"GetNext", "post", "/api/sequenciais/next", "*"},
  };
  // With the counts equal and each listed name found below, the service has no method outside this
  // list. The order of the methods is not checked.
  ASSERT_EQ(svc->method_count(), static_cast<int>(want.size()));
  for (const auto& r : want) {
    const auto* m = svc->FindMethodByName(r.method);
    ASSERT_NE(m, nullptr) << r.method;
    const auto& rule = m->options().GetExtension(google::api::http);
    // Asks only for the path of the expected verb. If the rule is declared under another verb,
    // that getter returns an empty string and the comparison fails, so verb and path are checked
    // together. Extra bindings are not looked at.
    std::string path = r.verb == "post"  ? rule.post()
                       : r.verb == "put" ? rule.put()
                       : r.verb == "get" ? rule.get()
                                         : rule.delete_();
    EXPECT_EQ(path, r.path) << r.method;
    EXPECT_EQ(rule.body(), r.body) << r.method;
  }
}

}  // namespace
