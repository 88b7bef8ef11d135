// Hostile and malformed users' templates: every one ends with text or an
// error, within the limits, and never takes the process down. Seeded, so a
// failure repeats.
#include <random>

#include "file/customfs.h"
#include "gtest/gtest.h"
#include "jet/jet.h"
#include "tpl/stack.h"

// Declared by hand at global scope, outside dv::jet, because that is where the definition has to
// be for this declaration to link to it.
const dv::file::EmbeddedFS& JetTestTemplates();

namespace dv::jet {
namespace {

using tpl::Value;

// Two rounds in three edit a valid template, which gets past the lexer more often than noise does;
// the third feeds raw bytes. Either outcome is accepted, rendered or refused, and the checks then
// hold each to its own rules.
TEST(JetFuzz, GoldensMutadosEBytesAleatoriosTerminamDentroDosLimites) {
  // The fixed seed makes every run draw the same sequence. The draws depend on the order of the
  // rng calls below and on the order of the seeds and pieces, so adding an entry or a call changes
  // every later round.
  std::mt19937 rng(20260611);
  std::vector<std::string> seeds;
  for (const auto& f : JetTestTemplates().files()) seeds.emplace_back(f.data);
  // These seeds read the fields of the data below, so an unedited stretch does real work instead
  // of printing absent values.
  seeds.push_back(
      "{{ range i, v := .Lista }}{{ if i == 1 }}{{ try }}{{ v | upper }}{{ catch e }}{{ e }}{{ end "
      "}}{{ else if v }}{{ printf(\"%05.2f\", v) }}{{ end }}{{ end }}");
  seeds.push_back(
      "{{ block b(x, y=2) .Mapa }}{{ x ? y : .a }}{{ end }}{{ yield b(x=len(.Lista)) }}"
      "{{ isset(.Nada) ? 1 : -1 }}{{ .Texto[1:3] + json(.Mapa) }}");
  seeds.push_back(
      "{{ x := repeat(.Texto, 3) }}{{ x = replace(x, \"l\", \"L\") }}{{ split(x, \"á\")[0] }}"
      "{{ ints(0, 3) | len }}{{ randString(4, \"xy\") | len }}{{ formatDinheiro(.Lista[0]) }}");
  // Fragments to splice in: delimiters and quotes without their partner, keywords out of place,
  // and values at the edge. 1e400 is beyond a double, 9999999999999999999 is beyond int64 (about
  // 9.22e18), and %999d and %*d press on the width handling of printf.
  const std::vector<std::string> pieces = {"{{",
                                           "}}",
                                           "{{-",
                                           "-}}",
                                           " ",
                                           "(",
                                           ")",
                                           "[",
                                           "]",
                                           "|",
                                           ":",
                                           ",",
                                           ".",
                                           "?",
                                           "!",
                                           "&&",
                                           "||",
                                           ":=",
                                           "=",
                                           "==",
                                           "<",
                                           "+",
                                           "-",
                                           "*",
                                           "/",
                                           "%",
                                           "\"",
                                           "`",
                                           "'",
                                           "end",
                                           "if",
                                           "else",
                                           "range",
                                           "block",
                                           "yield",
                                           "include",
                                           "import",
                                           "extends",
                                           "return",
                                           "try",
                                           "catch",
                                           "nil",
                                           "true",
                                           "len",
                                           "isset",
                                           "exec",
                                           "dump",
                                           "repeat",
                                           "ints",
                                           "printf",
                                           "{*",
                                           "*}",
                                           "1e400",
                                           "9999999999999999999",
                                           "\n",
                                           ".Lista",
                                           ".Mapa",
                                           ".Texto",
                                           "x",
                                           "{{ yield b(x=1) }}",
                                           "{{ range .Lista }}",
                                           "{{ end }}",
                                           "{{ include \"./x.jet\" }}",
                                           "%999d",
                                           "%*d"};
  // Lista mixes numbers and a string so that one loop body meets both types, and Nada is present
  // but null, which is not the same as an absent key.
  Value data = Value::Json(nlohmann::json::parse(
      R"({"Lista":[1.5,2,"três"],"Mapa":{"a":"<b>"},"Texto":"olá","Nada":null})"));

  int rendered = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    if (round % 3 == 2) {
      std::uniform_int_distribution<int> len(0, 200), byte(0, 255);
      // The length is drawn once, in the loop's initialiser; the bytes cover 0 to 255, so NUL and
      // invalid UTF-8 occur.
      for (int k = len(rng); k > 0; --k) text.push_back(static_cast<char>(byte(rng)));
      // Of the noise rounds the odd ones (5, 11, 17) are wrapped in an action, so the bytes reach
      // the expression parser instead of passing as literal text. Being odd, they also render
      // through the text set.
      if (round % 2) text = "{{ " + text + " }}";
    } else {
      text = seeds[rng() % seeds.size()];
      int edits = 1 + static_cast<int>(rng() % 6);
      for (int e = 0; e < edits; ++e) {
        // The position runs from 0 to size inclusive, so an insertion can also append. Positions
        // are bytes and may fall inside a multi-byte character. Erasing at the end is valid and
        // removes nothing.
        size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        switch (rng() % 3) {
          case 0:
            text.insert(at, pieces[rng() % pieces.size()]);
            break;
          case 1:
            text.erase(at, rng() % 8);
            break;
          default:
            // Copies up to 39 bytes of the text back into itself, which nests or repeats whole
            // constructs. substr returns a separate string, so the insertion does not read from
            // the buffer it is changing.
            text.insert(at, text.substr(rng() % (text.size() + 1), rng() % 40));
            break;
        }
      }
    }
    bool html = round % 2 == 0;
    auto r = html ? RenderStringQuiet(text, data) : RenderTextQuiet(text, data);
    if (r.ok()) {
      ++rendered;
      EXPECT_LE(r->size(), kLimiteSaida);
    } else {
      ++refused;
      // A refusal has to explain itself twice, in the raw status and in the sentence for the user.
      EXPECT_FALSE(r.status().message().empty());
      EXPECT_FALSE(UserError(r.status()).empty());
    }
  }
  // Both roads are exercised.
  EXPECT_GT(rendered, 0);
  // Without these two counts the loop would still pass if every round ended the same way, with
  // half of the checks never run.
  EXPECT_GT(refused, 0);
}

TEST(JetFuzz, TemplatesHostisParamNosLimites) {
  // Each case aims at one bound. The nested ranges would write 10,000 x 10,000 x 16 bytes, about
  // 1.6 GB, against a 2 MiB output. Doubling "ab" reaches exactly 2 MiB after 20 rounds, so the
  // 21st is refused long before the 100 asked for. The printf case asks for just 2,997 characters
  // and has to render.
  struct Case {
    std::string text;
    const char* error_part;  // nullptr: renders
  } cases[] = {
      {"{{ block r() }}{{ yield r() }}{{ yield r() }}{{ end }}", "níveis de aninhamento"},
      {"{{ " + std::string(100000, '(') + "1" + std::string(100000, ')') + " }}",
       "níveis de aninhamento"},
      {"{{ " + std::string(100000, '!') + "true }}", "níveis de aninhamento"},
      {"{{ x" + std::string(100000, '|') + " }}", "unexpected"},
      {std::string(5000, '{') + std::string(5000, '}'), ""},
      {"{{ range ints(0, 10000) }}{{ range ints(0, 10000) }}0123456789abcdef{{ end }}{{ end }}",
       "o resultado passa do limite"},
      {"{{ range ints(0, 10000) }}{{ try }}{{ range ints(0, 10000) }}{{ end }}{{ dump() }}{{ "
       "catch }}{{ end }}{{ end }}",
       "ações"},
      {"{{ x := \"ab\" }}{{ range ints(0, 100) }}{{ x = x + x }}{{ end }}{{ len(x) }}",
       "um texto montado no template passa do limite"},
      {"{{ printf(\"%999d%999d%999d\", 1, 2, 3) }}", nullptr},
  };
  for (const auto& c : cases) {
    auto r = RenderStringQuiet(c.text, Value());
    // Some cases are over 200,000 bytes long, so failure messages show only the first 80.
    std::string shown = c.text.substr(0, 80);
    if (c.error_part == nullptr) {
      EXPECT_TRUE(r.ok()) << shown << ": " << r.status();
    } else {
      ASSERT_FALSE(r.ok()) << shown;
      EXPECT_NE(r.status().message().find(c.error_part), std::string_view::npos)
          << shown << ": " << r.status();
    }
  }
}

// A deep but legal template rendered from a thread with a small stack: the
// work moves to a stack of its own instead of overflowing the caller's.
TEST(JetFuzz, TemplatesFundosNumaPilhaPequenaAindaRenderizam) {
  // A default StatusOr holds an error, so the assertion below also fails if run was never called.
  absl::StatusOr<std::string> out;
  auto run = [&] {
    // The block runs where it is declared, with n=0, and yields itself until n reaches 900: 900
    // dots, one for each n from 0 to 899. The 400 parentheses then test depth in the parser as
    // well as in execution.
    out = RenderTextQuiet(
        "{{ block d(n=0) }}{{ if n < 900 }}.{{ yield d(n=n+1) }}{{ end }}{{ end }}"
        "{{ " +
            std::string(400, '(') + "1" + std::string(400, ')') + " }}",
        Value());
  };
  // 256 << 10 is 256 KiB. The result is read right after this call, so run must have finished by
  // the time it returns.
  tpl::OnStack(size_t{256} << 10, run);
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(*out, std::string(900, '.') + "1");
}

}  // namespace
}  // namespace dv::jet
