/*
 * Checks the conversion between protobuf records and plain JSON in both directions, using the
 * Plano test message. One filled record serves the writing test and the round trip, while the
 * reading tests start from JSON text. Those turn the record they read back into text through the
 * writer, so their tables also depend on the writer being right.
 */
#include "obj/registro_simples.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "obj_test.pb.h"

namespace dv::obj {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

objtest::Plano Cheio() {
  objtest::Plano p;
  p.set_codigobarra("789");
  // 2^53 = 9007199254740992, expected below as a bare JSON number and not as a string.
  p.set_total(int64_t{1} << 53);
  p.set_vezes(3);
  p.set_preco(7.9);
  p.set_ativo(true);
  // The length is given because the literal starts with a NUL byte, where a plain C string would
  // end. The two bytes 00 FF become "AP8=".
  p.set_anexo(std::string("\x00\xff", 2));
  p.set_cor(objtest::COR_VERDE);
  p.add_cores(objtest::COR_AZUL);
  // A zero inside a list is still written, giving [1, 0]; dropping it would change the list's
  // length.
  p.add_cores(objtest::COR_NENHUMA);
  p.mutable_quando()->set_seconds(1700000000);
  p.mutable_quando()->set_nanos(5);
  (*p.mutable_saldos())["PADRAO"] = 10;
  (*p.mutable_saldos())["LOJA"] = 2.5;
  (*p.mutable_por_numero())[10] = "dez";
  (*p.mutable_por_numero())[2] = "dois";
  p.add_partes()->set_x("a");
  // An item with nothing set keeps its place in the list as {}.
  p.add_partes();
  p.mutable_primary_media()->set_x("foto");
  // Set explicitly to zero and still expected in the output, unlike a plain zero field, because
  // this field records that it was set.
  p.set_escolhido(0);
  p.mutable_filho()->set_preco(100);
  return p;
}

TEST(RegistroSimples, WritesDeclaredNamesInOrderWithoutZeroValues) {
  auto j = ParaRegistroSimples(Cheio());
  ASSERT_TRUE(j.ok()) << j.status();
  // ordered_json keeps the keys as listed, so comparing the dumps also checks field order. Map
  // keys sort as text, which puts "10" before "2".
  const ordered_json esperado = ordered_json::parse(R"({
    "codigoBarra": "789",
    "total": 9007199254740992,
    "vezes": 3,
    "preco": 7.9,
    "ativo": true,
    "anexo": "AP8=",
    "cor": 2,
    "cores": [1, 0],
    "quando": {"seconds": 1700000000, "nanos": 5},
    "saldos": {"LOJA": 2.5, "PADRAO": 10},
    "por_numero": {"10": "dez", "2": "dois"},
    "partes": [{"x": "a"}, {}],
    "primary_media": {"x": "foto"},
    "escolhido": 0,
    "filho": {"preco": 100}
  })");
  EXPECT_EQ(j->dump(), esperado.dump());

  // Nothing set: an empty object (a timestamp at the epoch is still set).
  objtest::Plano vazio;
  EXPECT_EQ(ParaRegistroSimples(vazio)->dump(), "{}");
  vazio.mutable_quando();
  EXPECT_EQ(ParaRegistroSimples(vazio)->dump(), R"({"quando":{}})");
}

TEST(RegistroSimples, RefusesNumbersJsonCannotHold) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    objtest::Plano p;
    // The number sits in a nested record, so the failure has to travel up through the outer one.
    p.mutable_filho()->set_preco(v);
    auto j = ParaRegistroSimples(p);
    ASSERT_FALSE(j.ok());
    EXPECT_EQ(j.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_NE(j.status().message().find("preco"), std::string::npos);
  }
}

TEST(RegistroSimples, ReadsBackWhatItWrites) {
  const objtest::Plano original = Cheio();
  auto j = ParaRegistroSimples(original);
  ASSERT_TRUE(j.ok());
  objtest::Plano lido;
  // Parsing the dump into the default json type sorts the keys by name, so the reader gets them in
  // an order other than the schema's.
  ASSERT_TRUE(DeRegistroSimples(json::parse(j->dump()), &lido).ok());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(original, lido))
      << lido.DebugString();
}

TEST(RegistroSimples, ReadsKeysWithoutRegardToCase) {
  struct Caso {
    const char* entrada;
    const char* esperado;  // the record read, written back
  };
  // In the second row both spellings name the same field, and the exact one wins.
  const std::vector<Caso> casos = {
      {R"({"CODIGOBARRA": "1", "Preco": 2})", R"({"codigoBarra":"1","preco":2})"},
      {R"({"codigobarra": "1", "codigoBarra": "2"})", R"({"codigoBarra":"2"})"},
      {R"({"PRIMARY_MEDIA": {"X": "f"}})", R"({"primary_media":{"x":"f"}})"},
      // Unknown keys and nulls are skipped.
      {R"({"naoExiste": 1, "preco": null, "partes": null})", "{}"},
      // An integral number into an integer; a null list item is its zero value.
      {R"({"total": 12.0, "cores": [2, null]})", R"({"total":12,"cores":[2,0]})"},
      {R"({"quando": {"seconds": 60, "nanos": 0}})", R"({"quando":{"seconds":60}})"},
  };
  for (const auto& c : casos) {
    objtest::Plano p;
    const absl::Status st = DeRegistroSimples(json::parse(c.entrada), &p);
    EXPECT_TRUE(st.ok()) << c.entrada << ": " << st;
    EXPECT_EQ(ParaRegistroSimples(p)->dump(), c.esperado) << c.entrada;
  }
}

TEST(RegistroSimples, WrongKindsLeaveTheFieldAndReadTheRest) {
  struct Caso {
    const char* entrada;
    const char* campo;     // named by the error
    const char* esperado;  // what was read regardless
  };
  // 4294967296 is 2^32, which cut to 32 bits would pass as 0. A list item with a bad field stays
  // as {}, so "b" keeps index 1, whereas a map entry with a bad key or value is left out entirely.
  const std::vector<Caso> casos = {
      {R"({"preco": "12,50", "codigoBarra": "7"})", "preco", R"({"codigoBarra":"7"})"},
      {R"({"total": 1.5, "ativo": true})", "total", R"({"ativo":true})"},
      {R"({"vezes": -1})", "vezes", "{}"},
      {R"({"cor": 4294967296})", "cor", "{}"},
      {R"({"ativo": "sim"})", "ativo", "{}"},
      {R"({"anexo": "***"})", "anexo", "{}"},
      {R"({"partes": {"x": "a"}})", "partes", "{}"},
      {R"({"partes": [{"x": 1}, {"x": "b"}]})", "partes[0].x", R"({"partes":[{},{"x":"b"}]})"},
      {R"({"saldos": {"A": "x", "B": 1}})", "saldos[A]", R"({"saldos":{"B":1}})"},
      {R"({"por_numero": {"dez": "10", "2": "dois"}})", "por_numero[dez]",
       R"({"por_numero":{"2":"dois"}})"},
      {R"({"filho": [1]})", "filho", "{}"},
  };
  for (const auto& c : casos) {
    objtest::Plano p;
    const absl::Status st = DeRegistroSimples(json::parse(c.entrada), &p);
    ASSERT_EQ(st.code(), absl::StatusCode::kInvalidArgument) << c.entrada;
    // Matching from "campo " to the colon requires the whole path, such as partes[0].x, and not
    // just a part of it.
    EXPECT_NE(st.message().find(absl::StrCat("campo ", c.campo, ":")), std::string::npos)
        << c.entrada << ": " << st;
    EXPECT_EQ(ParaRegistroSimples(p)->dump(), c.esperado) << c.entrada;
  }

  objtest::Plano p;
  EXPECT_EQ(DeRegistroSimples(json::array(), &p).code(), absl::StatusCode::kInvalidArgument);
}

TEST(RegistroSimples, DeepNestingStops) {
  json j = json::object();
  json* aqui = &j;
  // Each step adds an empty child and moves the pointer into it, giving 200 nested "filho"
  // objects. Every value has the right kind, so depth is the only ground for refusal.
  for (int i = 0; i < 200; ++i) aqui = &((*aqui)["filho"] = json::object());
  objtest::Plano p;
  EXPECT_EQ(DeRegistroSimples(j, &p).code(), absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace dv::obj
