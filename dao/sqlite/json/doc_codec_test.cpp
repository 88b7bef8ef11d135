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

// Both readers of the text agree: each takes it or refuses it, and what
// they read is the same record. Returns the fast reader's record.
template <class Msg>
Msg ReadAlikeByBoth(const std::string& text) {
  Msg fast, lib;
  absl::Status a = DecodeJson(text, &fast);
  absl::Status b = DecodeJsonWithLibrary(text, &lib);
  EXPECT_EQ(a.ok(), b.ok()) << text << " " << a << " " << b;
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(fast, lib))
      << text << "\n"
      << fast.DebugString() << "\n"
      << lib.DebugString();
  return fast;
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
  for (const std::string& text : docs) ReadAlikeByBoth<dvtest::Doc>(text);
  for (const std::string bad :
       {R"({"id":"x")", R"({"id":"x"} lixo)", R"({"numero":"abc"})", "[1]", R"({"id":1})"}) {
    dvtest::Doc d;
    EXPECT_FALSE(DecodeJson(bad, &d).ok()) << bad;
  }
}

// Every kind of field, written each way a document can hold it (our writer,
// the library's with and without its options, and by hand), reads into the
// same record by the fast reader as by the library's parser.
TEST(DocCodec, FastReadingMatchesTheLibraryForEveryKindOfField) {
  std::vector<dvtest::Variado> records(4);
  {
    dvtest::Variado& v = records[1];
    v.set_i32(std::numeric_limits<int32_t>::min());
    v.set_s32(-5);
    v.set_sf32(-7);
    v.set_u32(std::numeric_limits<uint32_t>::max());
    v.set_f32(4000000000u);
    v.set_i64(std::numeric_limits<int64_t>::min());
    v.set_s64(-9000000000000000000);
    v.set_sf64(-1);
    v.set_u64(std::numeric_limits<uint64_t>::max());
    v.set_f64(std::numeric_limits<uint64_t>::max() - 1);
    v.set_fl(1.5f);
    v.set_db(-0.1);
    v.set_b(true);
    v.set_by(std::string("\x00\xff bin\xc3\xa1rio", 12));
    v.set_st(
        "a\xc3\xa7\xc3\xa3o \"x\" \\ \n \xf0\x9f\x98\x80 fim de um texto mais longo que dezesseis");
    v.set_cor(dvtest::VERDE);
    v.add_cores(dvtest::AZUL);
    v.add_cores(dvtest::COR_NENHUMA);
    v.add_cores(dvtest::VERDE);
    (*v.mutable_contagem())["a"] = 1;
    (*v.mutable_contagem())["\xc3\xa7"] = -2;
    (*v.mutable_contagem())[""] = 0;
    (*v.mutable_itens_por_numero())[-3].set_codigo("menos três");
    (*v.mutable_itens_por_numero())[9000000000];
    (*v.mutable_marcas())[true] = "s";
    (*v.mutable_marcas())[false] = "";
    (*v.mutable_cor_por_nome())["x"] = dvtest::AZUL;
    v.mutable_item()->set_codigo("I");
    v.mutable_i64w()->set_value(0);
    v.mutable_stw();
    v.mutable_bw()->set_value(false);
    v.mutable_dw()->set_value(2.5);
    v.add_quando()->set_seconds(1709640000);
    auto* t = v.add_quando();
    t->set_seconds(-62135596800);
    t->set_nanos(1000);
    v.set_talvez(0);
    v.mutable_filho()->set_st("f");
    v.mutable_filho()->mutable_filho()->set_i32(3);
    v.mutable_filho()->mutable_filho()->set_texto("neto");
    v.add_valores(0);
    v.add_valores(-1.25);
    v.add_valores(1e300);
    v.add_itens();
    v.add_itens()->set_quantidade(2);
    v.add_grandes(0);
    v.add_grandes(-1);
    v.add_grandes(std::numeric_limits<int64_t>::max());
    v.add_nomes("");
    v.add_nomes("\xc3\xa9");
  }
  records[2].set_texto("");  // a oneof member set to its zero value
  records[3].set_numero(0);
  records[3].set_cor(static_cast<dvtest::Cor>(7));  // a number the schema does not name

  for (const dvtest::Variado& v : records) {
    std::vector<std::string> forms(1);
    ASSERT_TRUE(EncodeJson(v, &forms[0]).ok());
    for (int k = 0; k < 4; ++k) {
      google::protobuf::util::JsonPrintOptions o;
      o.always_print_primitive_fields = k & 1;
      o.always_print_enums_as_ints = k & 2;
      o.preserve_proto_field_names = k == 3;
      ASSERT_TRUE(google::protobuf::util::MessageToJsonString(v, &forms.emplace_back(), o).ok());
    }
    for (const std::string& text : forms) {
      dvtest::Variado read = ReadAlikeByBoth<dvtest::Variado>(text);
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(read, v)) << text;
    }
  }

  // Forms only a hand (or another writer) puts in a document.
  for (const std::string text : {
           R"({"cor":1,"cores":["AZUL",2,"NAO_EXISTE",7],"corPorNome":{"a":"NAO_EXISTE","b":2}})",
           R"({"cor":"NAO_EXISTE","desconhecido":[1,{"a":null}],"outro":"\u00e7"})",
           R"({"i64":12,"u64":"18446744073709551615","s64":"-3","f64":5,"sf64":"-9","i32":"12"})",
           R"({"i32":1e2})",
           R"({"fl":3.5e38})",
           R"({"u32":-1})",
           R"({"by":"_-8"})",
           R"({"by":"AP8="})",
           R"({"i64w":null,"filho":null,"stw":"x","bw":true,"dw":"2.5","i64w":"7"})",
           R"({"texto":"a","numero":1})",
           R"({"texto":null,"numero":1})",
           R"({"item":{},"texto":"b"})",
           R"({"contagem":{"a":1,"a":2},"marcas":{"true":"s","false":"n"}})",
           R"({"itensPorNumero":{"x":{}}})",
           R"({"marcas":{"sim":"s"}})",
           R"({"contagem":{"a":null}})",
           R"({"quando":["2024-01-01T00:00:00Z","2024-01-01T00:00:00.5-03:00"]})",
           R"({"quando":[null]})",
           R"({"filho":{"filho":{"filho":{"st":"fundo","grandes":["1",2]}}}})",
           R"({"talvez":0,"nomes":["a\u0000b","\ud83d\ude00",""]})",
           R"({"valores":[1,-0.0,2.5e-300,"3"],"db":"-1e-5"})",
           R"({"b":"true"})",
           R"({"itens":[{"codigo":"a","desconhecido":{}},{"quantidade":"1.5"}]})",
       }) {
    ReadAlikeByBoth<dvtest::Variado>(text);
  }

  // One field under both of its names (or one name twice) is refused, where
  // the library would merge or keep the last; a null beside a value is not
  // a second value.
  for (const std::string text : {
           R"({"itensPorNumero":{"-3":{"codigo":"x"}},"itens_por_numero":{"4":{}}})",
           R"({"texto":"a","texto":"b"})",
           R"({"item":{"codigo":"a"},"item":{}})",
           R"({"filho":{"st":"a","st":"b"}})",
       }) {
    dvtest::Variado v;
    const absl::Status st = DecodeJson(text, &v);
    EXPECT_FALSE(st.ok()) << text;
    EXPECT_NE(st.message().find("informado duas vezes"), absl::string_view::npos) << st;
  }
  dvtest::Variado v;
  ASSERT_TRUE(DecodeJson(R"({"texto":null,"texto":"b"})", &v).ok());
  EXPECT_EQ(v.texto(), "b");
}

}  // namespace
}  // namespace dv::dao::sqlitejson
