// People reach the terminal as master data and leave it inside sales
// documents and notes: one wrong number or JSON name silently drops a
// customer's data. These tests hold the compiled person schema to reference
// tables kept as test data, both ways.
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "apps/person/person.pb.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::ParseJsonLenient;
using dv::schematest::PrintJson;
using dv::schematest::ReadFile;
using dv::schematest::SchemaData;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;
using nlohmann::json;

TEST(PersonSchema, MatchesReferenceTablesBothWays) {
  const auto* file = person::Person::descriptor()->file();
  // The record, its thirteen companions and the API's messages; five enums.
  for (const auto& e : dv::schematest::CompareSchemaTables(
           {file, SchemaData("person/testdata/person"), "person.PersonService", 14 + 26, 5, 12}))
    ADD_FAILURE() << e;
  EXPECT_EQ(person::Person::descriptor()->field_count(), 47);
}

TEST(PersonSchema, KitchenSinkPersonRoundTrips) {
  const std::string text = ReadFile(SchemaData("person/testdata/person_kitchen_sink.json"));
  ASSERT_FALSE(text.empty());
  person::Person p;
  auto st = JsonStringToMessage(text, &p, JsonParseOptions());
  ASSERT_TRUE(st.ok()) << st.ToString();
  const std::string printed = PrintJson(p);
  EXPECT_EQ(json::parse(printed), json::parse(text));
  person::Person again;
  ASSERT_TRUE(JsonStringToMessage(printed, &again, JsonParseOptions()).ok());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(p, again));
  // Every field of the record and of its own parts is set.
  std::vector<const google::protobuf::Message*> todo{&p};
  while (!todo.empty()) {
    const auto* m = todo.back();
    todo.pop_back();
    std::vector<const google::protobuf::FieldDescriptor*> set;
    m->GetReflection()->ListFields(*m, &set);
    EXPECT_EQ(static_cast<int>(set.size()), m->GetDescriptor()->field_count())
        << m->GetDescriptor()->full_name();
    for (const auto* f : set) {
      if (f->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE || f->is_map())
        continue;
      if (f->message_type()->file()->package() != "person") continue;
      todo.push_back(f->is_repeated() ? &m->GetReflection()->GetRepeatedMessage(*m, f, 0)
                                      : &m->GetReflection()->GetMessage(*m, f));
    }
  }
}

// What a stored or synced document holds and what the record writes back.
TEST(PersonSchema, StoredJsonForms) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"only the name", R"({"name":"ANA"})", R"({"name":"ANA"})"},
      {"cpf under its JSON name", R"({"name":"ANA","cpf_cnpj":"123"})",
       R"({"name":"ANA","cpfCnpj":"123"})"},
      {"status by name", R"({"status":1})", R"({"status":"PERSON_STATUS_ACTIVE"})"},
      {"status outside the table kept as its number", R"({"status":7})", R"({"status":7})"},
      {"unknown keys dropped", R"({"name":"ANA","campoNovo":{"x":1}})", R"({"name":"ANA"})"},
      {"zero values left out", R"({"resale":false,"cliente":{"limiteCredito":0}})",
       R"({"cliente":{}})"},
  };
  for (const auto& c : cases) {
    person::Person p;
    auto st = ParseJsonLenient(c.in, &p);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.ToString();
    EXPECT_EQ(json::parse(PrintJson(p)), json::parse(c.out)) << c.name;
  }
  person::Person none;
  EXPECT_EQ(none.status(), person::PERSON_STATUS_UNSPECIFIED);
  EXPECT_EQ(none.cliente().limite_credito(), 0.0f);
}

}  // namespace
