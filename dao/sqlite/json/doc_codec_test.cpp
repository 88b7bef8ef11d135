#include "dao/sqlite/json/doc_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/metadata/metadata.pb.h"
#include "dvtest/doc.pb.h"
#include "google/protobuf/any.pb.h"
#include "google/protobuf/struct.pb.h"
#include "google/protobuf/util/json_util.h"
#include "google/protobuf/util/message_differencer.h"
#include "imports/imports.pb.h"
#include "nlohmann/json.hpp"

namespace dv::dao::sqlitejson {
namespace {

// The fast writer and the library's writer give the same JSON value, and
// the result reads back into an equal message.
void ExpectSameAsLibrary(const google::protobuf::Message& m) {
  std::string ours;
  ASSERT_TRUE(EncodeJson(m, &ours).ok());
  std::string lib;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(m, &lib).ok());
  EXPECT_EQ(nlohmann::json::parse(ours), nlohmann::json::parse(lib)) << ours << "\n" << lib;
  std::unique_ptr<google::protobuf::Message> back(m.New());
  ASSERT_TRUE(DecodeJson(ours, back.get()).ok()) << ours;
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(m, *back)) << ours;
}

TEST(DocCodec, MatchesLibraryMapping) {
  dvtest::Doc d;
  ExpectSameAsLibrary(d);  // all zero: "{}"
  d.set_id("p-1");
  d.set_nome("Ação \"aspas\" \\ barra\n\t\x01 fim <>&");
  d.set_numero(std::numeric_limits<int64_t>::min());
  d.set_valor(0.1);
  d.set_ativo(true);
  d.mutable_createdat()->set_seconds(1709640000);
  d.mutable_createdat()->set_nanos(120000000);
  auto* it = d.add_itens();
  it->set_codigo("X");
  it->set_quantidade(1e300);
  d.add_itens();  // an empty element stays an object
  d.add_tags("a");
  d.add_tags("");
  ExpectSameAsLibrary(d);

  // Times written by hand beside the library's: each side of 1970, leap
  // days, the ends of the range, every width of fraction.
  const std::pair<int64_t, int32_t> times[] = {
      {0, 0},
      {-1, 0},
      {-86401, 999999999},
      {951782400, 1},
      {1709164800, 10},
      {1709251199, 0},
      {-62135596800, 0},
      {253402300799, 999999999},
      {1234567890, 123456000},
      {-2208988800, 100000000},
  };
  for (const auto& [secs, nanos] : times) {
    dvtest::Doc t;
    t.mutable_createdat()->set_seconds(secs);
    t.mutable_createdat()->set_nanos(nanos);
    ExpectSameAsLibrary(t);
    std::string ours, lib;
    ASSERT_TRUE(EncodeJson(t, &ours).ok());
    ASSERT_TRUE(google::protobuf::util::MessageToJsonString(t, &lib).ok());
    EXPECT_EQ(ours, lib);
  }

  for (int nanos : {0, 5, 5000, 5000000}) {
    metadata::BasicFields b;
    b.mutable_createdat()->set_seconds(-62135596800 + 86400);
    b.mutable_createdat()->set_nanos(nanos);
    b.set_version(3);
    b.add_actions()->set_type("x");
    ExpectSameAsLibrary(b);
  }

  google::protobuf::Struct s;
  auto& f = *s.mutable_fields();
  f["id"].set_string_value("m-1");
  f["n"].set_number_value(10);
  f["x"].set_null_value(google::protobuf::NULL_VALUE);
  f["b"].set_bool_value(false);
  auto* list = f["l"].mutable_list_value();
  list->add_values()->set_number_value(2.5);
  (*list->add_values()->mutable_struct_value()->mutable_fields())["k"].set_string_value("v");
  ExpectSameAsLibrary(s);

  imports::ImportResponse ir;
  ir.set_total(3);
  (*ir.mutable_erros_by_category())["Inválido"].add_errors()->set_reason("Falha na validação");
  ExpectSameAsLibrary(ir);
}

TEST(DocCodec, NonFiniteAndAnyFallback) {
  dvtest::Doc d;
  d.set_valor(std::numeric_limits<double>::infinity());
  std::string out;
  ASSERT_TRUE(EncodeJson(d, &out).ok());
  EXPECT_EQ(out, "{\"valor\":\"Infinity\"}");

  metadata::ActionModel a;
  a.set_id("1");
  google::protobuf::Any any;
  any.PackFrom(a);
  out.clear();
  ASSERT_TRUE(EncodeJson(any, &out).ok());
  EXPECT_NE(out.find("type.googleapis.com/metadata.ActionModel"), std::string::npos) << out;
}

TEST(DocCodec, DecodeIgnoresUnknownAndReportsBadValues) {
  dvtest::Doc d;
  ASSERT_TRUE(DecodeJson(R"({"id":"a","novo":{"x":1},"situacao":"X"})", &d).ok());
  EXPECT_EQ(d.id(), "a");
  EXPECT_FALSE(DecodeJson(R"({"numero":"abc"})", &d).ok());
  EXPECT_FALSE(DecodeJson("não é json", &d).ok());
}

// The fast reader and the library's parser read the same documents into equal
// messages, and refuse the same broken ones.
TEST(DocCodec, FastReadingMatchesTheLibrary) {
  const std::string docs[] = {
      "{}",
      R"({"id":"p-1","nome":"A\u00e7\u00e3o \"x\" \ud83d\ude00 \n","numero":"-9223372036854775808","valor":0.1,"ativo":true})",
      R"( { "id" : "p-2" , "numero" : 12 , "campoNovo" : {"a":[1,{"b":null}],"c":"d"}, "valor": 1e3 } )",
      R"({"id":null,"numero":"7","valor":"2.5"})",
      R"({"createdAt":"2024-05-01T12:00:00Z","itens":[{}],"tags":["a","b"]})",
      R"({"createdAt":"2024-05-01T12:00:00.250-03:00","tags":[]})",
      // Times: fractions of any width, offsets across a day, leap days, the
      // ends of the range and forms only the general parser reads.
      R"({"createdAt":"2024-02-29T23:30:00.1+05:30"})",
      R"({"createdAt":"2023-12-31T22:00:00.123456789-03:00"})",
      R"({"createdAt":"1969-12-31T23:59:59.000001Z"})",
      R"({"createdAt":"1900-03-01T00:00:00Z"})",
      R"({"createdAt":"0001-01-01T00:00:00Z"})",
      R"({"createdAt":"9999-12-31T23:59:59.999999999Z"})",
      R"({"createdAt":"0001-01-01T00:30:00+01:00"})",
      R"({"createdAt":"9999-12-31T23:30:00-01:00"})",
      R"({"createdAt":"2023-02-29T00:00:00Z"})",
      R"({"createdAt":"2024-13-01T00:00:00Z"})",
      R"({"createdAt":"2024-05-01T24:00:00Z"})",
      R"({"createdAt":"2024-05-01 12:00:00Z"})",
      R"({"createdAt":"2024-05-01T12:00:00"})",
      R"({"createdAt":"2024-05-01T12:00:00.Z"})",
      // Strings whose quotes, escapes, accents and bad bytes fall at every
      // place of an eight-byte word.
      R"({"nome":"abcdefghijklmnop\"qrstuvwxyz","situacao":"1234567\\890","tipo":"12345678"})",
      R"({"nome":"descrição de um produto bem longa, ação","observacao":"ééééééééééééé"})",
      "{\"nome\":\"abcdefghij\x01klmnop\"}",
      "{\"nome\":\"abcdefghijklm\xff\xfeop\"}",
      "{\"nome\":\"abcdefghijk\xc3\"}",
      "{\"nome\":\"abcdefghijklmnopq\x7frs\"}",
      "{\"tags\":[\"0123456789abcdef\",\"0123456\",\"\",\"01234567\\u00e7\"]}",
  };
  for (const std::string& text : docs) {
    dvtest::Doc fast, lib;
    absl::Status a = DecodeJson(text, &fast);
    absl::Status b = DecodeJsonWithLibrary(text, &lib);
    EXPECT_EQ(a.ok(), b.ok()) << text << " " << a << " " << b;
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(fast, lib))
        << text << "\n"
        << fast.DebugString() << "\n"
        << lib.DebugString();
  }
  for (const std::string bad :
       {R"({"id":"x")", R"({"id":"x"} lixo)", R"({"numero":"abc"})", "[1]", R"({"id":1})"}) {
    dvtest::Doc d;
    EXPECT_FALSE(DecodeJson(bad, &d).ok()) << bad;
  }
}

}  // namespace
}  // namespace dv::dao::sqlitejson
