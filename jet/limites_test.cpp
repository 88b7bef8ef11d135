// The fences around users' templates, and the advice UserError gives.
#include <map>

#include "google/protobuf/type.pb.h"
#include "gtest/gtest.h"
#include "jet/jet.h"

namespace dv::jet {
namespace {

using tpl::Value;

// The wording users are expected to get for a limit of any kind checked below, whether it is met
// while parsing or while rendering. It is compared as a whole string, so a change of wording in
// UserError must be made here too.
constexpr std::string_view kTamanho = "o texto montado passa do limite de tamanho";

// Pins the cap from both sides: 2,097,152 bytes come back whole, and one byte more gives an error
// in place of a cut text.
TEST(JetLimites, SaidaDeAteDoisMiBVoltaInteiraEUmByteAMaisNada) {
  // 32 × 65,536 bytes: exactly the cap.
  const std::string exato = "{{ range ints(0, 32) }}{{ repeat(\"ab\", 32768) }}{{ end }}";
  auto r = RenderTextQuiet(exato, Value());
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->size(), kLimiteSaida);
  // The size alone would not show a stray byte, so the text is also searched for anything other
  // than a and b.
  EXPECT_EQ(r->find_first_not_of("ab"), std::string::npos);

  // The third row shows why escaping matters: 7,282 × 72 is 524,304 characters, a quarter of the
  // cap, but each "<" is written as the four bytes "&lt;", which makes 2,097,216, or 64 bytes too
  // many. In the last row a caught failure would print "pego" and return ok, so the failure itself
  // proves that catch did not run.
  struct Case {
    std::string text;
    bool html;
  } cases[] = {
      {exato + "x", false},
      {"x" + exato, true},
      // Escaping counts: the cap is on what is written.
      {"{{ range ints(0, 7282) }}{{ repeat(\"<\", 72) }}{{ end }}", true},
      // A body that try would drop still counts while it is written, and
      // the cap is not caught.
      {"{{ try }}" + exato + "x{{ catch }}pego{{ end }}", false},
  };
  // Both entry points are held to one cap: the html rows go through RenderStringQuiet, which
  // escapes, the others through RenderTextQuiet.
  for (const auto& c : cases) {
    auto over = c.html ? RenderStringQuiet(c.text, Value()) : RenderTextQuiet(c.text, Value());
    ASSERT_FALSE(over.ok()) << c.text.substr(0, 60);
    EXPECT_TRUE(Is(over.status(), ErrSaidaAcimaDoLimite)) << over.status();
    EXPECT_EQ(over.status().message(), "o resultado passa do limite de 2097152 bytes");
    EXPECT_EQ(UserError(over.status()), kTamanho);
  }
}

// Each row sits at a limit or one step past it. repeat("ab", 32768) gives 65,536 characters and
// passes, while 32,769 gives 65,538 and fails. ints leaves its end out, so ints(1, 10001) holds
// 10,000 numbers, the last at r[9999], and ints(1, 10002) holds one too many.
TEST(JetLimites, FuncoesCercadas) {
  // The same 5 as an integer and as a double, so that a row that works with one and fails with the
  // other can only depend on the type.
  std::map<std::string, Value> dados{{"Inteiro", Value::Int(5)}, {"Decimal", Value::Float64(5)}};
  // Some expected sizes worked out: "%.999f" of 1.5 is "1", the point and 999 decimals, 1,001 in
  // all; "%5v" of two elements is two fields of 5, a blank and two brackets, 13 in all. Doubling
  // 65,536 bytes reaches 2,097,152 on the fifth turn, exactly the cap, so it is the sixth x + x
  // that fails. The replace row would build 60,000 × 60,000 bytes.
  struct Case {
    const char* text;
    const char* want;   // rendered text, when no error is expected
    const char* error;  // part of the error, or nullptr
  } cases[] = {
      {"{{ len(repeat(\"ab\", 32768)) }}", "65536", nullptr},
      {"{{ repeat(\"ab\", 32769) }}", nullptr,
       "repeat: o resultado passa do limite de 65536 caracteres"},
      {"{{ repeat(\"ab\", -1) }}", nullptr,
       "repeat: o resultado passa do limite de 65536 caracteres"},
      {"[{{ repeat(\"\", 1000000) }}]", "[]", nullptr},
      {"{{ r := ints(1, 10001) }}{{ len(r) }} {{ r[0] }} {{ r[9999] }}", "10000 1 10000", nullptr},
      {"{{ ints(1, 10002) }}", nullptr, "ints: a faixa passa do limite de 10000 números"},
      {"{{ ints(5, 5) }}", nullptr, "ints: o início precisa ser menor que o fim"},
      {"{{ len(printf(\"%999s\", \"x\")) }} {{ len(printf(\"%.999f\", 1.5)) }}", "999 1001",
       nullptr},
      {"{{ printf(\"%1000s\", \"x\") }}", nullptr,
       "printf: largura ou precisão acima de 999 não é aceita"},
      {"{{ printf(\"%.1000f\", 1.5) }}", nullptr,
       "printf: largura ou precisão acima de 999 não é aceita"},
      {"{{ printf(\"%*d\", 5, 1) }}", nullptr,
       "printf: largura ou precisão acima de 999 não é aceita"},
      // Every element of a list is padded on its own.
      {"{{ len(printf(\"%5v\", split(\"a,b\", \",\"))) }}", "13", nullptr},
      {"{{ printf(\"%999v\", split(repeat(\"a,\", 30000), \",\")) }}", nullptr,
       "printf: o resultado passa do limite de 2097152 bytes"},
      {"{{ len(randString()) }} {{ len(randString(65536)) }} {{ len(randString(3.9)) }}",
       "10 250 3", nullptr},
      {"{{ replace(randString(40, \"ab\"), \"a\", \"\") | replace: \"b\", \"\" }}|", "|", nullptr},
      {"{{ randString(65537) }}", nullptr,
       "randString: o tamanho passa do limite de 65536 caracteres"},
      {"{{ randString(-1) }}", nullptr,
       "randString: o tamanho passa do limite de 65536 caracteres"},
      {"{{ randString(1, \"a\", 3) }}", nullptr,
       "unexpected number of arguments in a call to strRandString"},
      {"{{ dump() }}", nullptr, "dump não está disponível"},
      {"{{ dump(.Decimal) }}", nullptr, "dump não está disponível"},
      // An integer taken from the data is no template number.
      {"{{ formatDinheiro(.Decimal) }}", "R$ 5,00", nullptr},
      {"{{ formatDinheiro(.Inteiro) }}", nullptr, "formatDinheiro: expected a floating-point"},
      {"{{ randString(.Inteiro) }}", nullptr, "randString: expected a floating-point"},
      {"{{ formatDinheiro() }}", nullptr, "unexpected number of arguments"},
      // Texts built on the way are held to the output cap too.
      {"{{ x := repeat(\"ab\", 32768) }}{{ range ints(0, 40) }}{{ x = x + x }}{{ end }}", nullptr,
       "um texto montado no template passa do limite de 2097152 bytes"},
      {"{{ replace(repeat(\"a\", 60000), \"a\", repeat(\"b\", 60000)) }}", nullptr,
       "replace: o resultado passa do limite de 2097152 bytes"},
  };
  for (const auto& c : cases) {
    auto r = RenderTextQuiet(c.text, tpl::ToValue(dados));
    // A row with an error must leave want unread, as it is null there.
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.status();
      EXPECT_EQ(*r, c.want) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      // Looks for a part of the message only, so that what the renderer puts around it, such as
      // the place of the failure, does not matter.
      EXPECT_NE(r.status().message().find(c.error), std::string_view::npos)
          << c.text << ": " << r.status();
    }
  }
}

// What the Part's limits leave open: nesting, and work or memory that
// prints nothing.
TEST(JetLimites, AninhamentoAcoesETextoMontado) {
  // The nested ranges would take 10,000 × 10,000 × 10,000 turns and print nothing, so only the
  // count of actions stops them. The long sum has no parentheses, yet each "+" puts the tree so
  // far under a new node. The block is short to parse and grows deep only when it runs. Copying
  // 65,536 bytes 3,000 times makes 196,608,000, and 2,048 such copies already fill the allowance
  // of 134,217,728.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"{{ range ints(1, 10001) }}{{ range ints(1, 10001) }}{{ range ints(1, 10001) }}"
       "{{ end }}{{ end }}{{ end }}",
       "o template passa do limite de 10000000 ações"},
      {"{{ " + std::string(2000, '(') + "1" + std::string(2000, ')') + " }}",
       "o template passa do limite de 1000 níveis de aninhamento"},
      {"{{ 1" +
           [] {
             std::string s;
             for (int k = 0; k < 2000; ++k) s += " + 1";
             return s;
           }() +
           " }}",
       "o template passa do limite de 1000 níveis de aninhamento"},
      {[] {
         std::string s;
         for (int k = 0; k < 1200; ++k) s += "{{ if true }}";
         for (int k = 0; k < 1200; ++k) s += "{{ end }}";
         return s;
       }(),
       "o template passa do limite de 1000 níveis de aninhamento"},
      {"{{ block r(n=0) }}.{{ yield r(n=n+1) }}{{ end }}",
       "o template passa do limite de 1000 níveis de aninhamento"},
      // Copies of a text kept nowhere still cost: reading 64 KiB 3,000 times.
      {"{{ x := repeat(\"ab\", 32768) }}{{ range ints(0, 3000) }}{{ y := x }}{{ end }}",
       "o template passa do limite de 134217728 bytes de texto montado"},
      {"{{ range ints(0, 3000) }}{{ y := split(repeat(\"a\", 65536), \"\") }}{{ end }}",
       "o template passa do limite de 134217728 bytes de texto montado"},
  };
  // The messages show the first 80 characters only, since some of these templates run to
  // thousands.
  for (const auto& c : cases) {
    auto r = RenderTextQuiet(c.text, Value());
    ASSERT_FALSE(r.ok()) << c.text.substr(0, 80);
    EXPECT_NE(r.status().message().find(c.error), std::string_view::npos)
        << c.text.substr(0, 80) << ": " << r.status();
    EXPECT_EQ(UserError(r.status()), kTamanho) << r.status();
  }
  // Bounds are not caught by try.
  auto r = RenderTextQuiet(
      "{{ try }}{{ block r() }}{{ yield r() }}{{ end }}{{ catch }}pego{{ end }}", Value());
  // The block yields itself without end inside the try. If catch could take the bound, the result
  // would be ok and hold "pego".
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(UserError(r.status()), kTamanho);
}

TEST(JetUserError, ConselhoParaCadaFalha) {
  google::protobuf::Type tipo;  // a message without the field Cliente
  Value dados = Value::Json(nlohmann::json::parse(R"({"Nome": "Ana"})"));
  // Uses EXPECT because a fatal gtest assertion needs a function returning void. If the render
  // succeeds by mistake, the status handed back is ok, whose advice is "", and the row fails as
  // well.
  auto falha = [&](std::string_view text) {
    auto r = RenderStringQuiet(text, dados);
    EXPECT_FALSE(r.ok()) << text;
    return r.status();
  };
  const std::string linha3 = "há um erro de escrita na linha 3; confira as chaves {{ }} e as aspas";
  const std::string generica =
      "uma expressão entre {{ }} não pode ser montada; confira as variáveis e as funções usadas";
  struct Case {
    absl::Status erro;
    std::string want;
  } cases[] = {
      {absl::OkStatus(), ""},
      {Error("no field or method 'Cliente' in type *pedido.Pedido"),
       "a variável .Cliente não existe neste tipo de envio"},
      {falha("{{ .Nome.Cliente }}"), "a variável .Cliente não existe neste tipo de envio"},
      {RenderTextQuiet("{{ .Name }} {{ .Cliente }}", Value::Message(tipo)).status(),
       "a variável .Cliente não existe neste tipo de envio"},
      {falha("{{ cliente }}"), "a variável .cliente não existe neste tipo de envio"},
      {Error("identifier \"x\" is not available"), "a variável .x não existe neste tipo de envio"},
      {falha("a\nb\n{{ if .Nome }}"), linha3},
      {ParseString("a\nb\n{{ .Nome "), linha3},
      {Error("template: template.jet:3: unexpected"), linha3},
      {Error("template: template.jet:0: unexpected"), generica},
      {Error("template: outro.jet:3: unexpected"), generica},
      {falha("{{ repeat(\"a\", 70000) }}"), std::string(kTamanho)},
      {falha("{{ ints(0, 20000) }}"), std::string(kTamanho)},
      {falha("{{ randString(70000) }}"), std::string(kTamanho)},
      {ErrSaidaAcimaDoLimite.Err(), std::string(kTamanho)},
      // A run-time failure never blames a line.
      {falha("a\nb\n{{ len(3) }}"), generica},
      {falha("{{ dump() }}"), generica},
  };
  for (const auto& c : cases) EXPECT_EQ(UserError(c.erro), c.want) << c.erro;
}

}  // namespace
}  // namespace dv::jet
