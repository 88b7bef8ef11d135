/*
 * Checks the template engine from the outside: tables pair a template text with the exact output,
 * or with a part of the error message, and Render parses and runs each one. Data comes in three
 * forms, a JSON tree, C++ structs described by DescribeRecord and a protobuf message, so the same
 * syntax is tried against different kinds of values. The last test skips templates and checks how
 * single values and printf verbs are formatted.
 */
#include <memory>
#include <optional>

#include "google/protobuf/type.pb.h"
#include "gtest/gtest.h"
#include "tpl/exec.h"
#include "tpl/format.h"
#include "tpl/value.h"

namespace dv::tpl {
namespace {

struct Item {
  std::string nome;
  double valor = 0;
  int quantidade = 0;
  bool somente_ibs = false;
  bool SomenteIbsCbs() const { return somente_ibs; }
};
struct Pedido {
  std::string numero;
  std::vector<Item> itens;
  std::vector<std::string> tags;
  std::unique_ptr<Item> brinde;  // an absent group when empty
  std::map<std::string, std::string> extras;
  // Results by value: the values read from them keep them alive.
  std::vector<std::string> Nomes() const {
    std::vector<std::string> out;
    for (const auto& i : itens) out.push_back(i.nome);
    return out;
  }
  // at(0) throws on an empty order, so a template may use this only when itens has an element.
  Item Primeiro() const { return itens.at(0); }
};

void DescribeRecord(Record<Item>& r, const Item*) {
  r.Field("Nome", &Item::nome).Field("Valor", &Item::valor).Field("Quantidade", &Item::quantidade);
  r.Method("SomenteIbsCbs", &Item::SomenteIbsCbs);
  // A method with an argument: with valor 10.5, Vezes 3 gives 31.5. A count that is not an integer
  // comes back as an error of the template, not as an exception.
  r.MethodWithArgs("Vezes", [](const Item& i, const Args& a) -> absl::StatusOr<Value> {
    auto n = ArgInt(a.at(0));
    if (!n.ok()) return n.status();
    return Value::Float64(i.valor * static_cast<double>(*n));
  });
}
void DescribeRecord(Record<Pedido>& r, const Pedido*) {
  r.Field("Numero", &Pedido::numero).Field("Itens", &Pedido::itens).Field("Tags", &Pedido::tags);
  r.Field("Brinde", &Pedido::brinde).Field("Extras", &Pedido::extras);
  r.Method("Nomes", &Pedido::Nomes).Method("Primeiro", &Pedido::Primeiro).Name("Pedido");
}

// Parses text as template "t" and runs it on data. Without err, a failure fails the test; with
// err, the status is handed to the caller, OK included. The output is returned in both cases, so
// the text written before a failure can be checked.
std::string Render(std::string_view text, const Value& data, absl::Status* err = nullptr) {
  FuncMap funcs;
  funcs["dobro"] = [](const Args& a) -> absl::StatusOr<Value> {
    // ArgFloat64 takes a number literal as a float, so dobro 2 gives 4, but it refuses the string
    // in dobro "x".
    auto f = ArgFloat64(a.at(0));
    if (!f.ok()) return f.status();
    return Value::Float64(*f * 2);
  };
  funcs["falha"] = [](const Args&) -> absl::StatusOr<Value> {
    return absl::InternalError("quebrou");
  };
  TemplateSet set("t", funcs);
  absl::Status st = set.Parse("t", text);
  std::string out;
  if (st.ok()) st = set.Execute("t", data, &out);
  if (err)
    *err = st;
  else
    EXPECT_TRUE(st.ok()) << text << ": " << st;
  return out;
}

TEST(EngineTest, GoTextTemplateSemantics) {
  // JSON numbers reach the template as floats, which is why n prints as 1.5e+06 while the literal
  // 3 prints as 3. The key falta does not exist here and must print like the null value nulo.
  auto json = nlohmann::json::parse(R"({
    "nome": "Ana", "n": 1500000, "pi": 3.5, "zero": 0, "vazio": "", "lista": ["a","b","c"],
    "mapa": {"b": 2, "a": 1}, "nulo": null, "t": true, "aninhado": {"x": {"y": "fundo"}},
    "vazia": []
  })");
  Value data = Value::Json(json);
  // Some results need a trace. In the pipe with two printf calls, Ana arrives as the last argument
  // each time and becomes Ana! and then <Ana!>. The loop with continue and break prints a, skips b
  // and stops at c. The call and 1 0 .falta.x gives 0, because the first false argument is itself
  // the result.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"Olá {{.nome}}!", "Olá Ana!"},
      {"{{.n}} {{.pi}} {{1.5e6}} {{3}} {{0x1F}} {{'a'}} {{-2}}", "1.5e+06 3.5 1.5e+06 3 31 97 -2"},
      {"{{.falta}}|{{.nulo}}|{{.aninhado.x.y}}|{{.aninhado.z.w}}",
       "<no value>|<no value>|fundo|<no value>"},
      {"a  {{- .nome -}}  b {{- /* comentário */ -}} c", "aAnabc"},
      {"{{/* só comentário */}}x", "x"},
      {"{{if .t}}sim{{else}}não{{end}} {{if .zero}}sim{{else if .vazio}}meio{{else}}não{{end}}",
       "sim não"},
      {"{{with .aninhado.x}}{{.y}}{{end}}{{with .vazio}}x{{else}}vazio{{end}}", "fundovazio"},
      {"{{range $i, $e := .lista}}{{$i}}={{$e}};{{end}}", "0=a;1=b;2=c;"},
      {"{{range .lista}}{{if eq . \"b\"}}{{continue}}{{end}}{{if eq . "
       "\"c\"}}{{break}}{{end}}{{.}}{{end}}",
       "a"},
      {"{{range .vazia}}x{{else}}nada{{end}}|{{range .falta}}x{{else}}nada{{end}}", "nada|nada"},
      {"{{range $k, $v := .mapa}}{{$k}}{{$v}}{{end}}", "a1b2"},
      {"{{range 3}}{{.}}{{end}}", "012"},
      {"{{$x := 1}}{{if .t}}{{$x = 2}}{{end}}{{$x}}", "2"},
      {"{{$x := .nome}}{{range .lista}}{{$x}}{{$.nome}}{{end}}", "AnaAnaAnaAnaAnaAna"},
      {"{{.nome | printf \"%s!\" | printf \"<%s>\"}}", "<Ana!>"},
      {"{{printf \"%05.2f|%-4d|%x|%q|%v|%t|%5s|%.1s\" .pi 7 255 \"a\\\"b\" .lista .t \"ab\" "
       "\"xyz\"}}",
       "03.50|7   |ff|\"a\\\"b\"|[a b c]|true|   ab|x"},
      {"{{printf \"%d %s\" 1}}|{{printf \"%d\" \"x\"}}|{{printf \"%d\" 1 2}}|{{printf \"%z\" 1}}",
       "1 %!s(MISSING)|%!d(string=x)|1%!(EXTRA int=2)|%!z(int=1)"},
      {"{{printf \"%1000000000d\" 5}}|{{printf \"%.2000000f\" 1.0}}",
       "%!(BADWIDTH)5|%!(BADPREC)1.000000"},
      {"{{print 1 2 \"a\" \"b\" 3}}|{{println 1 \"a\"}}", "1 2ab3|1 a\n"},
      {"{{and 1 0 .falta.x}}|{{or 0 \"\" \"x\"}}|{{not .t}}|{{and .t .nome}}", "0|x|false|Ana"},
      {"{{len .lista}} {{len .nome}} {{len .mapa}} {{index .lista 1}} {{index .mapa \"b\"}} "
       "{{index .mapa \"z\"}}",
       "3 3 2 b 2 <no value>"},
      {"{{slice .nome 1}} {{slice .lista 1 2}} {{slice .nome 0 2}}", "na [b] An"},
      {"{{eq 1 1}} {{eq \"a\" \"b\" \"a\"}} {{ne 1 2}} {{lt 1 2}} {{le 2 2}} {{gt 1.5 2.5}} {{ge "
       "\"b\" \"a\"}}",
       "true true true true true false true"},
      {"{{urlquery \"a b&c=d\"}} {{js \"it's <b>\"}} {{html \"<b>&\"}}",
       "a+b%26c%3Dd it\\'s \\u003Cb\\u003E <b>&"},
      {"{{define \"x\"}}[{{.}}]{{end}}{{template \"x\" .nome}}{{template \"x\"}}",
       "[Ana][<no value>]"},
      {"{{block \"b\" .nome}}<{{.}}>{{end}}", "<Ana>"},
      {"{{(index .lista 2)}}{{(.aninhado.x).y}}", "cfundo"},
      {"{{dobro 2}} {{dobro .pi}} {{.pi | dobro}}", "4 7 7"},
      {"{{\"raw\"}} {{`cru\\n`}} {{true}} {{print nil}}", "raw cru\\n true <nil>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.text, data), c.want) << c.text;
}

TEST(EngineTest, RecordsAndAbsentGroups) {
  Pedido p;
  p.numero = "42";
  // The braces fill nome, valor, quantidade and somente_ibs in that order; brinde stays null and
  // stands for the absent group.
  p.itens = {{"Café", 10.5, 2, false}, {"Pão", 0.75, 3, true}};
  p.tags = {"x", "y"};
  p.extras = {{"mesa", "7"}};
  Value data = ToValue(p);
  // A missing key in extras prints as empty text, unlike a missing JSON key, which prints as <no
  // value>. Only the second item has somente_ibs set, so only Pão gets the asterisk.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"{{.Numero}}:{{range .Itens}}{{.Nome}}={{.Valor}}x{{.Quantidade}}{{if "
       ".SomenteIbsCbs}}*{{end}};{{end}}",
       "42:Café=10.5x2;Pão=0.75x3*;"},
      {"{{(index .Itens 0).Vezes 3}} {{len .Tags}} {{.Extras.mesa}}[{{.Extras.nada}}]",
       "31.5 2 7[]"},
      {"{{if .Brinde}}tem{{else}}sem brinde{{end}}", "sem brinde"},
      {"{{with .Brinde}}{{.Nome}}{{else}}-{{end}}", "-"},
      {"{{$n := .Nomes}}{{$p := .Primeiro}}{{index $n 1}} {{$p.Nome}} {{range "
       ".Nomes}}{{.}};{{end}}",
       "Pão Café Café;Pão;"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.text, data), c.want) << c.text;

  absl::Status err;
  // Output written before the failing action stays, and nothing after it is added. Testing an
  // absent group with if or with works, as above, but reading a field from it is an error.
  std::string partial = Render("antes {{.Brinde.Nome}} depois", data, &err);
  EXPECT_EQ(partial, "antes ");
  EXPECT_NE(err.message().find("nil pointer evaluating"), std::string::npos) << err;
  EXPECT_NE(err.message().find("<.Brinde.Nome>"), std::string::npos) << err;
}

TEST(EngineTest, ErrorsOfParsingAndExecution) {
  Value data = Value::Json(nlohmann::json::parse(R"({"lista":[1],"f":1.5,"s":"x"})"));
  // The first texts fail while parsing, such as the missing end or the unknown function; later
  // ones parse and fail when run, such as index 5 on a list of one element.
  struct Case {
    const char* text;
    const char* error_part;
  } cases[] = {
      {"{{if .s}}sem fim", "unexpected EOF"},
      {"{{end}}", "unexpected {{end}}"},
      {"{{naoexiste 1}}", "function \"naoexiste\" not defined"},
      {"{{$y}}", "undefined variable \"$y\""},
      {"{{break}}", "{{break}} outside {{range}}"},
      {"{{.s", "unclosed action"},
      {"{{/* aberto", "unclosed comment"},
      {"{{\"abc}}", "unterminated quoted string"},
      {"{{3x}}", "bad number syntax"},
      {"{{template \"nada\"}}", "template \"nada\" not defined"},
      {"{{index .lista 5}}", "index out of range: 5"},
      {"{{len 3}}", "len of type int"},
      {"{{eq .f 1}}", "incompatible types for comparison"},
      {"{{lt true false}}", "invalid type for comparison"},
      {"{{falha}}", "error calling falha: quebrou"},
      {"{{.s.campo}}", "can't evaluate field campo in type string"},
      {"{{range .s}}{{end}}", "range can't iterate over x"},
      {"{{1 2}}", "can't give argument to non-function 1"},
      {"{{dobro \"x\"}}", "wrong type for value; expected float64; got string"},
      {"{{printf 3}}", "wrong type for value; expected string; got int"},
      {"{{nil | print}}", "nil is not a command"},
  };
  for (const auto& c : cases) {
    absl::Status err;
    Render(c.text, data, &err);
    EXPECT_FALSE(err.ok()) << c.text;
    if (err.ok()) continue;
    EXPECT_NE(err.message().find(c.error_part), std::string::npos) << c.text << " -> " << err;
    // The prefix template: is 9 characters long.
    EXPECT_EQ(err.message().substr(0, 9), "template:") << err;
  }
}

TEST(EngineTest, ProtobufMessagesByGoNames) {
  // The message type Type is itself the data here, with valor_total and the other names as plain
  // contents. source_context is never set, so it serves as the absent submessage.
  google::protobuf::Type type;
  type.set_name("Pedido");
  type.set_syntax(google::protobuf::SYNTAX_PROTO3);
  auto* f = type.add_fields();
  f->set_name("valor_total");
  f->set_json_name("valorTotal");
  f->set_number(7);
  type.add_oneofs("forma");
  Value data = Value::Message(type);
  // An enum prints its name but counts as its number: Syntax shows SYNTAX_PROTO3, while %d gives 1
  // and eq with 1 is true.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"{{.Name}} {{.GetName}} {{.Syntax}} {{printf \"%d\" .Syntax}}",
       "Pedido Pedido SYNTAX_PROTO3 1"},
      {"{{range .Fields}}{{.Name}}/{{.JsonName}}/{{.Number}}{{end}} {{len .Oneofs}} {{index "
       ".Oneofs 0}}",
       "valor_total/valorTotal/7 1 forma"},
      {"{{if .SourceContext}}sim{{else}}ausente{{end}} {{eq .Syntax 1}}", "ausente true"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.text, data), c.want) << c.text;
  absl::Status err;
  Render("{{.SourceContext.FileName}}", data, &err);
  EXPECT_NE(err.message().find("nil pointer evaluating *SourceContext.FileName"), std::string::npos)
      << err;
  Render("{{.Inexistente}}", data, &err);
  EXPECT_NE(err.message().find("can't evaluate field Inexistente in type *Type"), std::string::npos)
      << err;
}

TEST(FormatTest, GoFloatAndDefaultForms) {
  // The float rows sit on both sides of the switch to exponent form: 100000 and 0.0001 stay plain,
  // 1500000 and 0.00001 do not. An empty value prints as <no value> alone but as <nil> inside a
  // list.
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {Value::Float64(1500000), "1.5e+06"},
      {Value::Float64(100000), "100000"},
      {Value::Float64(0.0001), "0.0001"},
      {Value::Float64(0.00001), "1e-05"},
      {Value::Float64(10), "10"},
      {Value::Float64(-2.5), "-2.5"},
      {Value::Float32(0.1f), "0.1"},
      {Value::Float64(1e21), "1e+21"},
      {Value::Int(-7), "-7"},
      {Value::Enum(2, "CANCELADO"), "CANCELADO"},
      {Value(), "<no value>"},
      {Value::Nil("*Item"), "<nil>"},
      {Value::AnyList({Value::Int(1), Value(), Value::String("a")}), "[1 <nil> a]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.Printed(), c.want);
  // 2.675 has no exact double and is stored slightly below, so two decimals give 2.67. In %03d the
  // sign takes one of the three places, giving -04.
  EXPECT_EQ(Sprintf("%.2f|%8.3f|%e|%g|%+d|% d|%03d|%-5s|",
                    {Value::Float64(2.675), Value::Float64(3.14159), Value::Float64(1234.5),
                     Value::Float64(1e-7), Value::Int(5), Value::Int(5), Value::Int(-4),
                     Value::String("ab")}),
            "2.67|   3.142|1.234500e+03|1e-07|+5| 5|-04|ab   |");
}

}  // namespace
}  // namespace dv::tpl
