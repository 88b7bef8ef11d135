/*
 * Checks the template language and its entry points against exact expected text. Most tests walk a
 * table of cases and render each against small JSON data, through the Render helper when no
 * escaping is wanted. The tests by path first add their files to the process-wide TemplateFS,
 * which keeps them afterwards, so each group uses paths of its own. The error tests pin the
 * beginnings of messages, which other code matches by wording.
 */
#include "jet/jet.h"

#include "file/customfs.h"
#include "google/protobuf/type.pb.h"
#include "gtest/gtest.h"

const dv::file::EmbeddedFS& JetTestTemplates();
const dv::file::EmbeddedFS& JetTestGoldens();

namespace dv::jet {
namespace {

using tpl::Value;

// Shared data for most tables. Ausente is deliberately not a key, Vazio drives the empty-list
// branches, Mapa lists b before a so that the sorted order shows in the output, and Html holds the
// five characters that escaping replaces.
Value Dados() {
  return Value::Json(nlohmann::json::parse(R"({
    "Nome": "Ana", "N": 3, "Texto": "Olá, mundo", "Vazio": [],
    "Itens": [{"Nome": "Café", "Qtd": 2, "Preco": 10.5}, {"Nome": "Pão", "Qtd": 0, "Preco": 0.75}],
    "Mapa": {"b": 2, "a": 1},
    "Html": "<b>\"a\" & 'b'</b>"
  })"));
}

// Renders without escaping. A failure is recorded with its template and gives "", so the caller's
// loop goes on to the remaining cases.
std::string Render(std::string_view text, const Value& data) {
  auto r = RenderTextQuiet(text, data);
  EXPECT_TRUE(r.ok()) << text << ": " << r.status();
  return r.ok() ? *r : "";
}

// Text is measured in bytes: len("olá") is 4 because á takes two, and .Texto[0:2] is "Ol", ending
// just before the á. Numbers divide as floats, so 7 / 2 is 3.5, and adding a number to a string
// joins them, so "a" + 1 is a1.
TEST(Jet, FormasDaLinguagem) {
  // Some results are rules that are easy to break. A block renders where it is declared, with a
  // parameter that has no default left blank ("Oi !"). A variable made inside a range is gone
  // after its end. A return stops the template but keeps what was written ("ab"). A try that fails
  // drops its partial output.
  struct Case {
    const char* text;
    // The exact output, spaces included. formatDinheiro(2.999, 1, "USD") gives 2.9 and not 3.0,
    // which pins truncation instead of rounding.
    const char* want;
  } cases[] = {
      // fields, indexes, slices, variables
      {"{{ .Nome }} {{ .Itens[0].Nome }} {{ .Mapa[\"a\"] }} {{ .Mapa.b }}", "Ana Café 1 2"},
      {"[{{ .Ausente }}]", "[]"},
      {"{{ .Texto[0:2] }} {{ .Texto[:2] }} {{ .Itens[1:] | len }}", "Ol Ol 1"},
      {"{{ x := 1 }}{{ x = x + 1 }}{{ x }}", "2"},
      // calls and pipes (the value goes in first)
      {"{{ upper(.Nome) }} {{ hasPrefix(.Texto, \"Olá\") }}", "ANA true"},
      {"{{ .Nome | upper }} {{ .Texto | replace: \"mundo\", \"povo\" }} {{ \"a,b\" | split(\",\") "
       "| len }}",
       "ANA Olá, povo 2"},
      // a call opening an action or a statement may be written f: a, b
      {"{{ upper: .Nome }} {{ replace: .Texto, \"mundo\", \"povo\" }} {{ lower: .Nome | upper }}",
       "ANA Olá, povo ANA"},
      {"{{ x := upper: .Nome }}{{ x }} {{ if hasPrefix: .Texto, \"Olá\" }}sim{{ end }} "
       "{{ range ints: 0, 2 }}.{{ end }}",
       "ANA sim .."},
      // elsewhere ":" stays the ternary's and the slice's
      {"{{ .N > 2 ? upper(.Nome) : .Nome }} {{ .Itens[len(.Vazio):] | len }}", "ANA 2"},
      // operators
      {"{{ .N > 2 ? \"muitos\" : \"poucos\" }} {{ .N > 5 ? 1 : .N > 2 ? 2 : 3 }}", "muitos 2"},
      {"{{ 1 < 2 }} {{ \"a\" == \"a\" }} {{ .N != 3 }} {{ 2 >= 2 }} {{ 1 <= 0 }} {{ 3 > 4 }}",
       "true true false true false false"},
      {"{{ 1 + 2 * 3 }} {{ (1 + 2) * 3 }} {{ 7 / 2 }} {{ 7 % 4 }} {{ -.N }} {{ \"a\" + 1 }}",
       "7 9 3.5 3 -3 a1"},
      {"{{ true && !false }} {{ false || .Vazio }} {{ !.Vazio }} {{ nil == .Ausente }}",
       "true false true true"},
      // statements
      {"{{ range v := ints(0, 3) }}{{ if v == 0 }}zero{{ else if v == 1 }}um{{ else }}outro{{ end "
       "}};{{ end }}",
       "zero;um;outro;"},
      {"{{ range .Itens }}{{ .Nome }},{{ end }}", "Café,Pão,"},
      {"{{ range i, v := .Itens }}{{ i }}={{ v.Nome }} {{ end }}", "0=Café 1=Pão "},
      {"{{ range k, v := .Mapa }}{{ k }}:{{ v }} {{ end }}{{ range .Mapa }}{{ . }}{{ end }}",
       "a:1 b:2 12"},
      {"{{ range .Vazio }}x{{ else }}vazio{{ end }}", "vazio"},
      {"{{ range v := .Itens }}{{ t := v.Qtd }}{{ end }}{{ isset(t) }}", "false"},
      {"{{ block saudacao(nome, sinal=\"!\") }}Oi {{ nome }}{{ sinal }}{{ end }} | "
       "{{ yield saudacao(nome=\"Bia\") }} | {{ yield saudacao(nome=.Nome, sinal=\"?\") }}",
       "Oi ! | Oi Bia! | Oi Ana?"},
      {"{{ block item() .Itens[1] }}{{ .Nome }}{{ end }}/{{ yield item() .Itens[0] }}", "Pão/Café"},
      {"a{{ if true }}b{{ return 1 }}c{{ end }}d", "ab"},
      {"{{ try }}x{{ randString(70000) }}{{ catch err }}falhou: {{ err }}{{ end }}",
       "falhou: randString: o tamanho passa do limite de 65536 caracteres"},
      {"a{{ try }}b{{ dump() }}{{ end }}c", "ac"},
      {"{{ try }}{{ x := 1 }}ok{{ catch }}não{{ end }}", "ok"},
      {"a {{- 1 -}} b{* comentário {{ .Nome }} *}c", "a1bc"},
      // built-ins
      {"{{ len(.Itens) }} {{ len(\"olá\") }} {{ len(.Mapa) }}", "2 4 2"},
      {"{{ isset(.Nome) }} {{ isset(.Ausente) }} {{ isset(.Nome, .Ausente) }} {{ isset(.Nome.X) "
       "}}",
       "true false false false"},
      {"{{ lower(\"ÁGUA\") }}|{{ trimSpace(\"  a b \") }}|{{ hasSuffix(\"nota.xml\", \".xml\") }}",
       "água|a b|true"},
      {"{{ replace(\"aaa\", \"a\", \"b\", 2) }} {{ split(\"a,b,,c\", \",\") }}", "bba [a b  c]"},
      {"{{ html(\"<a href='x'>\") }} {{ url(\"a b&c\") }} {{ json(.Mapa) }} {{ json(\"<\") }}",
       "&lt;a href=&#39;x&#39;&gt; a+b%26c {\"a\":1,\"b\":2} \"\\u003c\""},
      {"{{ printf(\"%05.1f|%s|%v|%d\", 3.14159, \"x\", .Itens[0].Qtd, len(.Itens)) }}",
       "003.1|x|2|2"},
      {"{{ contains(.Texto, \"mun\") }} {{ formatDinheiro(1234.5) }} {{ formatDinheiro(2.999, 1, "
       "\"USD\") }}",
       "true R$ 1.234,50 $ 2.9"},
  };
  Value data = Dados();
  // The template itself is the failure label, since the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(Render(c.text, data), c.want) << c.text;
}

// Escaping belongs to the set, not to the text: the same template gives different output through
// the two user functions, and a system template behaves like the HTML one.
TEST(Jet, EscapaOValorImpressoSoNoHtml) {
  file::TemplateFS().AddFile("templates/jet_teste/escapa.jet", "<p>{{ .Html }}</p>");
  Value data = Dados();
  // Both kinds of quote become numeric references, &#34; and &#39;, not named ones.
  const std::string escaped = "&lt;b&gt;&#34;a&#34; &amp; &#39;b&#39;&lt;/b&gt;";
  const std::string raw = "<b>\"a\" & 'b'</b>";
  // The traps are double and missing escaping. A value already passed through html must not be
  // escaped again, raw, unsafe and safeHtml must leave it alone in call, pipe and colon form, and
  // a literal joined to a field is escaped as part of the printed result.
  struct Case {
    const char* text;
    bool html;
    std::string want;
  } cases[] = {
      {"<p>{{ .Html }}</p>", true, "<p>" + escaped + "</p>"},
      {"<p>{{ .Html }}</p>", false, "<p>" + raw + "</p>"},
      {"{{ .Html | html }}", true, escaped},  // escaped once, not twice
      {"{{ raw(.Html) }}|{{ .Html | unsafe }}|{{ safeHtml(.Html) }}|{{ raw: .Html }}", true,
       raw + "|" + raw + "|" + raw + "|" + raw},
      {"{{ \"<i>\" + .Nome }}", true, "&lt;i&gt;Ana"},
      {"{{ url(.Html) }}", true, "%3Cb%3E%22a%22+%26+%27b%27%3C%2Fb%3E"},
  };
  for (const auto& c : cases) {
    auto r = c.html ? RenderStringQuiet(c.text, data) : RenderTextQuiet(c.text, data);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.status();
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // The same file content through the path route, to show that the system engine escapes too.
  auto system = RenderTemplate("templates/jet_teste/escapa.jet", Value(), data);
  ASSERT_TRUE(system.ok()) << system.status();
  EXPECT_EQ(*system, "<p>" + escaped + "</p>");
}

// Messages by their Go field names, C++ records, times and timestamps.
struct Cliente {
  std::string nome;
  int64_t pontos = 0;
  types::Time desde;
  std::string Saudacao() const { return "Olá, " + nome; }
};
// Gives the C++ members the names that templates use: .Nome reads nome. A name not registered here
// has no link to its member.
void DescribeRecord(tpl::Record<Cliente>& r, const Cliente*) {
  r.Field("Nome", &Cliente::nome).Field("Pontos", &Cliente::pontos).Field("Desde", &Cliente::desde);
  r.Method("Saudacao", &Cliente::Saudacao).Name("Cliente");
  // Takes the argument list and ignores it; returning a StatusOr leaves room for such a method to
  // fail.
  r.MethodWithArgs("Dobro", [](const Cliente& c, const tpl::Args&) -> absl::StatusOr<Value> {
    return Value::Int(c.pontos * 2);
  });
}

// Three sources of data go through the same field syntax: a protobuf message, a C++ record and a
// time.
TEST(Jet, LeMensagensRegistrosEDatas) {
  // A ready-made protobuf type serves as the message, as it has both a single field (name) and a
  // repeated one (oneofs), enough to test .Name, .GetName, len and an index.
  google::protobuf::Type tipo;
  tipo.set_name("pedido.Pedido");
  tipo.add_oneofs("forma");
  tipo.add_oneofs("origem");
  absl::TimeZone sp;
  // The zone comes from the time zone database; without it the expected hours mean nothing, so the
  // test stops here.
  ASSERT_TRUE(absl::LoadTimeZone("America/Sao_Paulo", &sp));
  Cliente cliente{"Bia", 21,
                  types::Time(absl::FromCivil(absl::CivilSecond(2024, 3, 5, 14, 30, 0), sp), sp)};
  // Saudacao runs without parentheses and Dobro with them: 21 points give 42, and .Pontos + 1
  // gives 22. The layout "02/01/2006 15:04" is Go's reference date, so day comes before month.
  struct Case {
    const char* text;
    Value data;
    const char* want;
  } cases[] = {
      {"{{ .Name }} {{ .GetName }} {{ len(.Oneofs) }} {{ .Oneofs[1] }}", Value::Message(tipo),
       "pedido.Pedido pedido.Pedido 2 origem"},
      {"{{ .Nome }} {{ .Pontos + 1 }} {{ .Saudacao }} {{ .Dobro() }}", tpl::ToValue(cliente),
       "Bia 22 Olá, Bia 42"},
      {"{{ .Desde.Year }} {{ .Desde.Format(\"02/01/2006 15:04\") }} {{ formatDateTime(.Desde) }}",
       tpl::ToValue(cliente), "2024 05/03/2024 14:30 05/03/2024 14:30:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.text, c.data), c.want) << c.text;
}

TEST(Jet, TryPegaAFalhaDaFuncaoEDescartaOQueOCorpoEscreveu) {
  // In the first case "antes" was already written when repeat failed, and it must not show. In the
  // nested case the inner catch handles the failure, so the outer body goes on and the outer catch
  // stays silent.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"[{{ try }}antes {{ repeat(\"ab\", -1) }} depois{{ catch e }}{{ e }}{{ end }}]",
       "[repeat: o resultado passa do limite de 65536 caracteres]"},
      {"{{ try }}{{ try }}{{ dump() }}{{ catch }}interno{{ end }} e fora{{ catch }}não{{ end }}",
       "interno e fora"},
      {"{{ try }}{{ .Nome.Campo }}{{ catch e }}{{ hasPrefix(e, \"can't use Campo\") }}{{ end }}",
       "true"},
      {"{{ try }}ok{{ catch }}não{{ end }}", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.text, Dados()), c.want) << c.text;
  // A failure in the catch body is the render's failure.
  auto r = RenderTextQuiet("{{ try }}{{ dump() }}{{ catch }}{{ ints(2, 1) }}{{ end }}", Dados());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.status().message().find("ints: o início precisa ser menor que o fim"),
            std::string::npos)
      << r.status();
}

TEST(Jet, ExtendsBlocosYieldImportEIncludeEntreArquivos) {
  // A reference, not a copy: the files have to land in the shared file system that RenderTemplate
  // reads.
  auto& fs = file::TemplateFS();
  // The root of the chain. Its own blocks are the defaults: alone it prints A and B1, and the
  // include is resolved from this file's folder.
  fs.AddFile("templates/jet_teste/base.jet",
             "<{{ block a() }}A{{ end }}|{{ block b(x=1) }}B{{ x }}{{ end }}|{{ include "
             "\"sub/c.jet\" }}>");
  // Overrides only b, so a still comes from the base; the new default x=2 replaces x=1 and gives
  // M2.
  fs.AddFile("templates/jet_teste/meio.jet",
             "{{ extends \"base.jet\" }}{{ block b(x=2) }}M{{ x }}{{ end }}");
  // Two levels of extends plus an import from the root. Text outside the blocks ("ignorado") is
  // not printed, because the base decides the layout. Block a becomes F followed by the imported m
  // with .V, so F(7), while b is still the one from the middle file.
  fs.AddFile("templates/jet_teste/filho.jet",
             "{{ extends \"./meio.jet\" }}{{ import \"/templates/jet_teste/lib/m.jet\" }}"
             "ignorado{{ block a() }}F{{ yield m(v=.V) }}{{ end }}");
  fs.AddFile("templates/jet_teste/lib/m.jet", "{{ block m(v) }}({{ v }}){{ end }}");
  // "../sub/d.jet" is resolved from sub/, not from the template that was rendered first. The
  // return ends this file alone: x is not printed, but the closing > of the base is.
  fs.AddFile("templates/jet_teste/sub/c.jet", "C{{ include \"../sub/d.jet\" }}{{ return 1 }}x");
  // V without a dot is the variable, .V with a dot is the data. They hold "var" and 7 here, so a
  // mix-up would show in the output.
  fs.AddFile("templates/jet_teste/sub/d.jet", "D{{ V }}");
  // Run through exec, this file is used for its returned value: 7 * 2 is 14, and the caller adds 1
  // to print 15.
  fs.AddFile("templates/jet_teste/valor.jet", "{{ return .V * 2 }}");
  fs.AddFile("templates/jet_teste/usa_exec.jet", "{{ exec(\"valor.jet\") + 1 }}");
  Value data = Value::Json(nlohmann::json::parse(R"({"V": 7})"));
  std::map<std::string, Value> vars{{"V", Value::String("var")}};
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"templates/jet_teste/base.jet", "<A|B1|CDvar>"},
      {"templates/jet_teste/meio.jet", "<A|M2|CDvar>"},
      {"templates/jet_teste/filho.jet", "<F(7)|M2|CDvar>"},
      {"/templates/jet_teste/usa_exec.jet", "15"},
  };
  // All files are in place before the first render, as they refer to one another. The last path
  // starts with a slash to show that it finds the same file.
  for (const auto& c : cases) {
    auto r = RenderTemplate(c.path, tpl::ToValue(vars), data);
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.status();
    EXPECT_EQ(*r, c.want) << c.path;
  }
}

// Whole templates compared byte for byte with stored results, so a change in whitespace or number
// format counts as a failure.
TEST(Jet, Goldens) {
  // Needed before the renders by path below, which look in TemplateFS and not in the test's own
  // embedded set.
  file::TemplateFS().AddFiles(JetTestTemplates());
  // Observacao contains <EAN>, so the page also depends on escaping.
  Value pagina = Value::Json(nlohmann::json::parse(R"({
    "Loja": {"Nome": "Mercadinho São José", "Cidade": "Fortaleza", "Telefone": "(85) 3333-4444"},
    "Resumo": {"Importados": 41, "Erros": 2},
    "Observacao": "Linhas 7 e 12: código <EAN> inválido"
  })"));
  // The rows differ on purpose: accents, an ampersand to escape, and stock of 12, 3 and 0.
  Value lista = Value::Json(nlohmann::json::parse(R"({
    "Itens": [
      {"Nome": "Café torrado 500 g", "Preco": 18.9, "Estoque": 12},
      {"Nome": "Açúcar & mel", "Preco": 7.45, "Estoque": 3},
      {"Nome": "Leite integral", "Preco": 5.2, "Estoque": 0}
    ]
  })"));
  // The figures agree with each other: 59.9 + 2 x 8.5 - 5 = 71.9.
  Value mensagem = Value::Json(nlohmann::json::parse(R"({
    "Cliente": {"Nome": "Maria"}, "Numero": 1532,
    "Itens": [
      {"Nome": "Pizza grande", "Qtd": 1, "Preco": 59.9},
      {"Nome": "Refrigerante", "Qtd": 2, "Preco": 8.5}
    ],
    "Total": 71.9, "Desconto": 5
  })"));
  // A missing file is recorded and gives an empty string. An ASSERT cannot be used here, since it
  // returns nothing and this lambda must return a string; the null check avoids reading through f.
  auto golden = [](std::string_view name) {
    const file::EmbeddedFile* f = JetTestGoldens().Find("golden/" + std::string(name));
    EXPECT_NE(f, nullptr) << name;
    return f ? std::string(f->data) : std::string();
  };
  auto text = [](std::string_view path) {
    const file::EmbeddedFile* f = JetTestTemplates().Find(path);
    EXPECT_NE(f, nullptr) << path;
    return f ? std::string(f->data) : std::string();
  };
  auto page = RenderTemplate("templates/jet/pagina.jet", Value(), pagina);
  ASSERT_TRUE(page.ok()) << page.status();
  EXPECT_EQ(*page, golden("pagina.html"));
  auto table = RenderTemplate("templates/jet/lista.jet", Value(), lista);
  ASSERT_TRUE(table.ok()) << table.status();
  EXPECT_EQ(*table, golden("lista.html"));
  // The message is a user's text, so its content is passed in directly and rendered without
  // escaping, unlike the two pages above.
  auto message = RenderTextQuiet(text("templates/jet/mensagem.txt"), mensagem);
  ASSERT_TRUE(message.ok()) << message.status();
  EXPECT_EQ(*message, golden("mensagem.txt"));
}

TEST(Jet, ErrosDeCompilacaoTrazemALinhaEOsDeExecucaoNao) {
  struct Case {
    const char* text;
    const char* want;  // the start of the error's text
  } cases[] = {
      {"a\nb\n{{ if .X }}",
       "erro ao compilar o template: template: template.jet:3: unexpected end"},
      {"{{ .X ", "erro ao compilar o template: template: template.jet:1: unclosed action"},
      {"\n{{ 1 + }}", "erro ao compilar o template: template: template.jet:2: unexpected \"}}\""},
      {"{{ end }}", "erro ao compilar o template: template: template.jet:1: unexpected {{ end }}"},
      {"{{ \"a }}", "erro ao compilar o template: template: template.jet:1: unterminated"},
      {"{{ 12abc }}", "erro ao compilar o template: template: template.jet:1: bad number syntax"},
      {"{* a", "erro ao compilar o template: template: template.jet:1: unclosed comment"},
      {"x{{ extends \"./b.jet\" }}",
       "erro ao compilar o template: template: template.jet:1: extends must be the first"},
      {"{{ block a() }}{{ end }}{{ block a() }}{{ end }}",
       "erro ao compilar o template: template: template.jet:1: block a already declared"},
      {"a\nb\n{{ len(3) }}", "executing template.jet at line 3: len: a value of type float64"},
      {"{{ nada(1) }}", "executing template.jet at line 1: identifier \"nada\" not available"},
      {"{{ yield nada() }}", "executing template.jet at line 1: unresolved block \"nada\""},
      {"{{ x = 1 }}", "executing template.jet at line 1: identifier \"x\" not available"},
      {"{{ x := 1 }}{{ x(2) }}", "executing template.jet at line 1: x is a value of type float64"},
      {"{{ range 3 }}{{ end }}", "executing template.jet at line 1: can't range over"},
      {"{{ \"a\" < 1 }}", "executing template.jet at line 1: invalid comparison: string < float64"},
  };
  for (const auto& c : cases) {
    auto r = RenderTextQuiet(c.text, Dados());
    ASSERT_FALSE(r.ok()) << c.text;
    // Compares just the first characters, as many as the expected text has, so the rest of a
    // message may change freely. A message shorter than that simply compares unequal.
    EXPECT_EQ(r.status().message().substr(0, std::string_view(c.want).size()), c.want)
        << c.text << ": " << r.status();
  }
  // Parsing does not look fields up: .Qualquer is in no data here and still passes, so a saved
  // text can yet fail when it is rendered.
  EXPECT_TRUE(ParseString("{{ .Qualquer | upper }}").ok());
  EXPECT_EQ(ParseString("{{ if }}").message().substr(0, 50),
            std::string("erro ao compilar o template: template: template.jet:1:").substr(0, 50));
}

}  // namespace
}  // namespace dv::jet
