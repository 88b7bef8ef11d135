// Request bodies read by the gateway against the protobuf library's JSON
// parser, which read them before: for every text of the table, in the lenient
// and the strict mode, the same answer (taken, or refused with the same
// message) and the same record, into a new message and into one that already
// held something. The usual forms must be taken by the fast reader itself.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/marshaler.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/strings.h"
#include "dao/sqlite/json/doc_codec.h"
#include "dvtest/doc.pb.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/util/json_util.h"
#include "gwtest.pb.h"
#include "tests/support/paths.h"

namespace dv::api {
namespace {

// What the gateway did before: the NUL check, the first JSON value (or "{}"
// for none) and the library's parser.
absl::Status AsTheLibrary(std::string_view body, bool strict, Message* m) {
  // The scan covers the whole body, before the first value is cut out, so an escaped NUL in the
  // text that follows the value also refuses the request.
  NullCharScanner scan;
  if (!scan.Feed(body)) return absl::InvalidArgumentError(ToAbsl(kNulMessage));
  std::string_view text = FirstJsonValue(body);
  // A blank body stands for a message with no fields, while the parser needs a JSON value to work
  // on.
  if (text.empty()) text = "{}";
  google::protobuf::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = !strict;
  auto st = google::protobuf::util::JsonStringToMessage(
      google::protobuf::StringPiece(text.data(), text.size()), m, opts);
  // The library's status code is replaced by invalid argument and only its text is kept. Status
  // equality compares code and text, so the expectations in Compara hold the marshaler to both.
  if (!st.ok()) return absl::InvalidArgumentError(std::string(st.message()));
  return absl::OkStatus();
}

// The same record, byte for byte in its binary form (NaN equals itself,
// -0 is not 0).
bool Igual(const Message& a, const Message& b) {
  auto bytes = [](const Message& m) {
    std::string out;
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    // Map fields have no fixed order on the wire. Deterministic output sorts their keys, so two
    // equal maps filled in a different order still give the same bytes.
    coded.SetSerializationDeterministic(true);
    m.SerializeToCodedStream(&coded);
    // The coded stream claims space in the string ahead of what it writes. Trim gives the unused
    // tail back, and it has to happen before out is returned, or the result could end in bytes
    // that are not part of the record.
    coded.Trim();
    return out;
  };
  return bytes(a) == bytes(b);
}

// An aggregate, so a table row may give just the text, or the text and one or both flags. A row
// without flags asks only for agreement with the library; it does not claim that the fast reader
// refuses the text.
struct Caso {
  std::string texto;
  // Taken by the fast reader in the lenient mode (and in the strict one when
  // it names no unknown member).
  bool usual = false;
  // Has an effect only together with usual: it takes the strict mode out of the fast reader check.
  bool desconhecido = false;  // names a member the schema does not declare
};

// Reads `c` both ways in both modes and compares; `antes` is what the message
// held before the read into a used one.
template <class Msg>
void Compara(const Caso& c, const Msg& antes) {
  // Each mode does two library reads and two marshaler reads, into an empty message and into a
  // copy of antes. All the messages are made inside the loop, so nothing read in the lenient pass
  // reaches the strict one.
  for (bool strict : {false, true}) {
    SCOPED_TRACE(::testing::Message() << (strict ? "strict: " : "lenient: ") << c.texto);
    JsonMarshaler mar(strict);
    Msg lib_novo, lib_usado = antes;
    const absl::Status esperado = AsTheLibrary(c.texto, strict, &lib_novo);
    // The library's answer must not depend on what the message held. This is what lets the one
    // expected status serve for both marshaler reads below.
    EXPECT_EQ(AsTheLibrary(c.texto, strict, &lib_usado), esperado);

    Msg novo;
    EXPECT_EQ(mar.UnmarshalIntoNew(c.texto, &novo), esperado);
    // The records are compared after a refusal too, so whatever a failed read leaves in the
    // message must match what the library leaves there.
    EXPECT_TRUE(Igual(novo, lib_novo)) << novo.DebugString() << "\n---\n" << lib_novo.DebugString();
    Msg usado = antes;
    EXPECT_EQ(mar.Unmarshal(c.texto, &usado), esperado);
    EXPECT_TRUE(Igual(usado, lib_usado)) << usado.DebugString() << "\n---\n"
                                         << lib_usado.DebugString();

    // The comparisons above see only the answer, not which parser gave it, so the fast reader is
    // called directly here. A strict read of a text with an unknown member is left out, since
    // strict mode refuses such members.
    if (c.usual && !(strict && c.desconhecido)) {
      Msg rapido;
      std::string_view text = FirstJsonValue(c.texto);
      if (text.empty()) text = "{}";
      EXPECT_TRUE(dao::sqlitejson::ReadRequestJson(text, &rapido, strict))
          << "o leitor rápido devia ler este texto";
    }
  }
}

TEST(RequestParse, EveryKindOfFieldAsTheLibraryReadsIt) {
  // Many numbers sit on a limit. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a
  // reader that passed through double would give 9007199254740992. 2147483648 and -2147483649 lie
  // one step outside the int32 range. The arrays nested 200, 70 and 20 deep under an unknown
  // member probe the depth limits, and only the 20 deep one must be taken by the fast reader. When
  // adding a row, set the first flag only if the fast reader has to take the text itself.
  const std::vector<Caso> casos = {
      // The usual forms, read by the fast reader.
      {"", true},
      {"   ", true},
      {"{}", true},
      {R"({"i32":1,"i64":"9007199254740993","u64":"18446744073709551615","db":0.1,"fl":1.5,)"
       R"("b":true,"st":"A\u00e7\u00e3o \"x\" \\ / \n","cor":"AZUL"})",
       true},
      {R"({"s32":-5,"sf32":-7,"u32":4294967295,"f32":3,"s64":"-12","sf64":"5","f64":"6"})", true},
      {R"({"cor":1})", true},
      {R"({"cor":"COR_NENHUMA","cores":["AZUL",2,"VERDE"]})", true},
      {R"({"i64":9007199254740993,"u64":18446744073709551615})", true},
      {R"({"i64":"-9223372036854775808","grandes":["9223372036854775807",-3]})", true},
      {R"({"i64":-9223372036854775808})", true},
      {R"({"st":null,"filho":null,"cor":null,"i64w":null,"cores":null,"contagem":null,)"
       R"("quando":null,"talvez":null,"db":null,"b":null,"itens":null})",
       true},
      {R"({"naoExiste":{"a":[1,-2.5e3,{"b":null}],"c":"x\u00e7","d":true},"i32":2,"e":[]})", true,
       true},
      {R"({"i64w":"12","stw":"t","bw":false,"dw":2.5})", true},
      {R"({"i64w":12,"dw":"2.5"})", true},
      {R"({"quando":["2024-05-01T12:00:00Z","2024-05-01T09:00:00.123-03:00",)"
       R"("2024-02-29T23:59:59.999999999+14:00","0001-01-01T00:00:00Z"]})",
       true},
      {R"({"quando":["2024-05-01T12:00:00.5Z","2024-05-01T12:00:00.1234Z"]})", true},
      {R"({"contagem":{"a":1,"b":"2"},"corPorNome":{"x":"VERDE","y":1}})", true},
      {R"({"cor_por_nome":{"x":"AZUL"},"i_nao":1})", true, true},
      {R"({"texto":"um"})", true},
      {R"({"item":{"codigo":"A"}})", true},
      {R"({"numero":0})", true},
      {R"({"itens":[{"codigo":"A","quantidade":2},{}],"valores":[1,2.5,-0.0,0],)"
       R"("nomes":["a\u00e7\"b","","ção"]})",
       true},
      {"  {\"i32\": -0 ,\t\"s32\" :\r\n 5}  o que vier depois", true},
      {R"({"filho":{"filho":{"i32":3,"filho":{}}}})", true},
      {R"({"talvez":0})", true},
      {R"({"db":1e300,"fl":-3.4e38,"valores":[1E-300,2e+2,0.000001]})", true},
      {R"({"i32":"12","u32":"0","s32":"-1"})", true},
      {R"({"st":"\ud83d\ude00 e \u20ac"})", true},
      {R"({"\u0069\u0033\u0032":4,"s\u00332":5,"st":"a\/b\b\f\r\t"})", true},
      {R"({"db":1.00000000000000000000001,"valores":[123456789012345678901234567890,4.9e-324]})",
       true},
      {R"({"i32":1,"i32":null})", true},
      {R"({"i32":null,"i32":1})", true},
      // What the library answers itself.
      {R"({"cor":"ROXO"})"},
      {R"({"cor":"azul"})"},
      {R"({"cor":7})"},
      {R"({"cor":-1})"},
      {R"({"cor":"1"})"},
      {R"({"cores":["AZUL","ROXO"]})"},
      {R"({"corPorNome":{"x":"ROXO"}})"},
      {R"({"i32":1.0})"},
      {R"({"i32":1e2})"},
      {R"({"i32":"1.0"})"},
      {R"({"i32":"007"})"},
      {R"({"i32":007})"},
      {R"({"i32":2147483648})"},
      {R"({"i32":-2147483649})"},
      {R"({"u32":-1})"},
      {R"({"u64":"-1"})"},
      {R"({"i64":"9223372036854775808"})"},
      {R"({"i64":1.5})"},
      {R"({"i32":"+1"})"},
      {R"({"i32":" 1"})"},
      {R"({"i32":"1 "})"},
      {R"({"i32":"0x10"})"},
      {R"({"i32":""})"},
      {R"({"i32":-})"},
      {R"({"db":"NaN","fl":"Infinity"})"},
      {R"({"db":"-Infinity"})"},
      {R"({"db":"inf"})"},
      {R"({"db":"nan"})"},
      {R"({"db":.5})"},
      {R"({"db":5.})"},
      {R"({"db":1e400})"},
      {R"({"db":1e-400})"},
      {R"({"fl":3.5e38})"},
      {R"({"fl":1e-50})"},
      {R"({"db":"1e5"})"},
      {R"({"i32":1,"i32":2})"},
      {R"({"i32":1,"i32":"1"})"},
      {R"({"i32":1,"\u0069\u0033\u0032":2})"},
      {R"({"filho":{"i32":1},"filho":{"s32":2}})"},
      {R"({"corPorNome":{"x":"AZUL"},"cor_por_nome":{"y":"VERDE"}})"},
      {R"({"nomes":["a"],"nomes":["b"]})"},
      {R"({"texto":"a","numero":1})"},
      {R"({"texto":"a","texto":"b"})"},
      {R"({"texto":null,"numero":1})"},
      {R"({"texto":"a","item":null})"},
      {R"({"item":null})"},
      {R"({"by":"aGVsbG8="})"},
      {R"({"by":"aGVsbG8"})"},
      {R"({"by":"_-8="})"},
      {R"({"by":"não"})"},
      {R"({"itensPorNumero":{"1":{"codigo":"x"}}})"},
      {R"({"itensPorNumero":{"01":{}}})"},
      {R"({"marcas":{"true":"s","false":"n"}})"},
      {R"({"marcas":{"sim":"s"}})"},
      {R"({"contagem":{"a":null}})"},
      {R"({"contagem":{"a":1,"a":2}})"},
      {R"({"contagem":[]})"},
      {R"({"quando":["2024-05-01t12:00:00z"]})"},
      {R"({"quando":["2024-05-01T12:00:00.1234567891Z"]})"},
      {R"({"quando":["2024-05-01T12:00:00+0300"]})"},
      {R"({"quando":["2024-05-01T12:00:00"]})"},
      {R"({"quando":["2024-05-01 12:00:00Z"]})"},
      {R"({"quando":["0000-01-01T00:00:00Z"]})"},
      {R"({"quando":["10000-01-01T00:00:00Z"]})"},
      {R"({"quando":["2023-02-29T00:00:00Z"]})"},
      {R"({"quando":["2024-05-01T24:00:00Z"]})"},
      {R"({"quando":["2024-05-01T12:00:60Z"]})"},
      {R"({"quando":[null]})"},
      {R"({"quando":[1]})"},
      {R"({"cores":[null]})"},
      {R"({"itens":[null]})"},
      {R"({"valores":[1,null]})"},
      {R"({"st":"\ud800"})"},
      {R"({"st":"\udc00x"})"},
      {"{\"st\":\"\xc3\x28\"}"},
      {"{\"st\":\"\xed\xa0\x80\"}"},
      {"{\"st\":\"\xc0\xaf\"}"},
      {"{\"\xff\":1}"},
      {"{\"naoExiste\":\"\xe2\x82\"}"},
      {"{\"st\":\"a\tb\"}"},
      {R"({"st":"\x41"})"},
      {R"({"st":"\u0000"})"},
      {R"({"naoExiste":--1})"},
      {R"({"naoExiste":01})"},
      {R"({"naoExiste":1.})"},
      {R"({"naoExiste":[1,]})"},
      {R"({"naoExiste":{"a":1,}})"},
      {R"({"naoExiste":tru})"},
      {R"({"naoExiste":nul})"},
      {R"({"naoExiste":NaN})"},
      {R"({"naoExiste":'x'})"},
      {R"({"i32":1,})"},
      {R"({,"i32":1})"},
      {R"({"i32" 1})"},
      {R"({"i32":1 "s32":2})"},
      {R"({i32:1})"},
      {"{"},
      {R"({"i32":1)"},
      {R"({"st":"aberto)"},
      {"[1]"},
      {"[]"},
      {R"("x")"},
      {"null"},
      {"5"},
      {"true"},
      {R"({"b":"true"})"},
      {R"({"b":1})"},
      {R"({"b":True})"},
      {R"({"st":5})"},
      {R"({"st":true})"},
      {R"({"st":["a"]})"},
      {R"({"nomes":"a"})"},
      {R"({"filho":"x"})"},
      {R"({"filho":[]})"},
      {R"({"i64w":{"value":1}})"},
      {R"({"stw":5})"},
      {R"({"bw":"false"})"},
      {std::string(R"({"naoExiste":)") + std::string(200, '[') + std::string(200, ']') + "}"},
      {std::string(R"({"naoExiste":)") + std::string(70, '[') + std::string(70, ']') + "}"},
      {std::string(R"({"naoExiste":)") + std::string(20, '[') + std::string(20, ']') + "}", true,
       true},
  };
  // The used message starts with a string, a list entry and a submessage, so a read that clears,
  // appends or merges differently from the library shows up for each of these kinds.
  dvtest::Variado antes;
  antes.set_st("antes");
  antes.add_nomes("antes");
  antes.mutable_filho()->set_i32(9);
  for (const Caso& c : casos) Compara(c, antes);

  // Deep nesting of a type that holds itself.
  std::string fundo;
  // Each turn opens one more object around the innermost "{}". Two turns would give
  // {"filho":{"filho":{}}}; ninety give 91 nested objects, closed by the ninety braces below. The
  // case carries no flag, so only the same outcome as the library is asked for.
  for (int i = 0; i < 90; ++i) fundo += R"({"filho":)";
  fundo += "{}";
  fundo += std::string(90, '}');
  Compara(Caso{fundo}, antes);
}

// The gateway's own forms: a body field wrapped by the route, input-only and
// output-only fields, the answer form's nulls and zone offsets read back.
TEST(RequestParse, GatewayBodiesAsTheLibraryReadsThem) {
  // The second row uses underscore names and is flagged as having an unknown member, so the fast
  // reader must take it in lenient mode only. The last three rows repeat a member, give an enum
  // name without the prefix used in the first row, and write an integer with an exponent; they are
  // held only to the library's answer.
  const std::vector<Caso> casos = {
      {R"({"item":{"id":"1","nomeItem":"a","quantidade":"5","cor":"COR_AZUL",)"
       R"("quando":"2024-05-01T09:00:00-03:00","auditoria":null,"senha":"s","tags":["x"],)"
       R"("extras":{"k":"v"},"outra":{"criadoPor":"eu","criadoEm":null},"preco":1.25,)"
       R"("ativo":false,"apelido":null,"historico":[{"criadoPor":"","criadoEm":null}]}})",
       true},
      {R"({"item":{"nome_item":"b","criado_por":"x"}})", true, true},
      {R"({"item":{"nomeItem":"a","nomeItem":"b"}})"},
      {R"({"item":{"cor":"AZUL"}})"},
      {R"({"item":{"quantidade":"1e3"}})"},
  };
  // The first body sends an id of its own, while the others have none. Those show whether the item
  // already present is merged into or replaced, which must follow the library.
  gwtest::CreateItemRequest antes;
  antes.mutable_item()->set_id("antes");
  for (const Caso& c : casos) Compara(c, antes);
}

// The sale as the counter sends it, and the stored document of every field
// in the answer's form (every field written, nulls for absent messages).
TEST(RequestParse, SalesBodiesAsTheLibraryReadsThem) {
  std::ifstream in(dv::testing::SourceDir() +
                   "/pb/apps/vendas/pedido/testdata/pedido_kitchen_sink.json");
  std::stringstream todo;
  todo << in.rdbuf();
  // Opening a missing file does not throw, it only leaves the text empty. Stopping here reports
  // that directly, instead of as a parse failure further down.
  ASSERT_FALSE(todo.str().empty());
  pedido::Pedido cheio;
  // Read by the library rather than by the marshaler, so the message that the answer form is made
  // from does not depend on the reader under test.
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(todo.str(), &cheio).ok());
  // The answer form is sent back as a request below, which checks that what the gateway writes can
  // be read again. The assertion after it is needed because the result is dereferenced in the
  // table.
  auto resposta = JsonMarshaler(false).Marshal(cheio);
  ASSERT_TRUE(resposta.ok());

  // Three bodies of the same request: a short sale, the stored document as it is in the file, and
  // that document as the gateway would answer it. The last two are wrapped in the "pedido" member
  // by hand. None is flagged as having unknown members, so the fast reader must take all three in
  // strict mode as well.
  const std::vector<Caso> casos = {
      {R"({"pedido":{"pessoa":{"id":"2Pessoa","nome":"MARIA"},"produtos":[)"
       R"({"produtoId":"2Prod1","codigo":"C1","nome":"PRODUTO 1","un":"UN","ncm":"22021000",)"
       R"("quantidade":1,"valorUnitario":2.5,"valorTotal":2.5},)"
       R"({"produtoId":"2Prod2","quantidade":3,"valorUnitario":1.1,"valorTotal":3.3}]}})",
       true},
      {"{\"pedido\":" + todo.str() + "}", true},
      {"{\"pedido\":" + *resposta + "}", true},
  };
  pedido::CreatePedidoRequest antes;
  antes.mutable_pedido()->set_id("antes");
  for (const Caso& c : casos) Compara(c, antes);

  // The quantity comes once as a number and once as a string. The first row leaves out parentId
  // and the second sends it, so the preset value below meets both an absent and a present member.
  const std::vector<Caso> linhas = {
      {R"({"product":{"produtoId":"2Prod1","quantidade":1}})", true},
      {R"({"parentId":"p1","product":{"produtoId":"2Prod1","quantidade":"2"}})", true},
  };
  pedido::AddProductRequest linha_antes;
  linha_antes.set_parentid("antes");
  for (const Caso& c : linhas) Compara(c, linha_antes);

  const std::vector<Caso> pagamentos = {
      {R"({"payments":[{"formaPagamentoId":"2Forma","formaPagamentoNome":"DINHEIRO",)"
       R"("tipoPagamento":"DINHEIRO","valorPago":150.5}]})",
       true},
  };
  // Left empty, so here the read into a used message starts from the same state as the read into a
  // new one.
  pedido::AddPaymentRequest pagamento_antes;
  for (const Caso& c : pagamentos) Compara(c, pagamento_antes);
}

}  // namespace
}  // namespace dv::api
