// Hostile and malformed templates: every one ends with text or an error,
// within the limits, and never takes the process down. Seeded, so a failure
// repeats.
#include <pthread.h>

#include <random>

#include "gtest/gtest.h"
#include "tpl/exec.h"
#include "tpl/render.h"

// Declared outside the namespaces below because it is a global function; inside them the same line
// would name a different one.
const dv::file::EmbeddedFS& TplTestTemplates();

namespace dv::tpl {
namespace {

// Parses and runs one text; returns whether it rendered.
bool Attempt(std::string_view text, const Value& data, const Limits& limits, std::string* out,
             absl::Status* err) {
  // A new set for each attempt keeps templates defined by one text from being visible to the next.
  TemplateSet set("fuzz", SharedFunctions());
  *err = set.Parse("fuzz", text);
  // After a parse error nothing is executed and out stays untouched, which is why some refused
  // cases can expect an empty output.
  if (!err->ok()) return false;
  *err = set.Execute("fuzz", data, out, limits);
  return err->ok();
}

// Two rounds in three damage a working template, the third uses random bytes. No particular output
// is expected: what counts is that each round returns, that a refusal says why, and that the
// output keeps to its limit.
TEST(TemplateFuzzTest, MutatedGoldensAndRandomBytesEndWithinLimits) {
  std::mt19937 rng(20261217);
  std::vector<std::string> seeds;
  // The embedded test templates are the starting texts; the ones added below bring in loop
  // control, formatting, recursion, assignment and short-circuit calls.
  for (const auto& f : TplTestTemplates().files()) seeds.emplace_back(f.data);
  seeds.push_back(
      "{{range $i, $e := .lista}}{{if eq $i 1}}{{break}}{{end}}{{printf \"%05.2f\" $e}}{{end}}");
  // The template x calls itself without an end condition, so when it is called only the depth
  // limit stops it.
  seeds.push_back(
      "{{define \"x\"}}{{.}}{{template \"x\" .}}{{end}}{{with .mapa}}{{index . \"a\"}}{{end}}");
  seeds.push_back(
      "{{$x := 1}}{{$x = (len .lista)}}{{slice .texto 1 2}}{{and .a (or .b .c)}}{{block \"b\" "
      ".}}{{end}}");
  // Whole tokens are inserted, because single random bytes would seldom form a keyword or a
  // delimiter and most texts would never get past the first parsing steps.
  const std::vector<std::string> pieces = {"{{",
                                           "}}",
                                           "{{-",
                                           "-}}",
                                           " ",
                                           "(",
                                           ")",
                                           "|",
                                           ".",
                                           "$",
                                           "$x",
                                           ":=",
                                           "=",
                                           "\"",
                                           "`",
                                           "'",
                                           "end",
                                           "if",
                                           "else",
                                           "range",
                                           "with",
                                           "define",
                                           "template",
                                           "block",
                                           "break",
                                           "continue",
                                           "nil",
                                           "printf",
                                           "index",
                                           "slice",
                                           "len",
                                           "and",
                                           "or",
                                           "not",
                                           "eq",
                                           "lt",
                                           "call",
                                           "/*",
                                           "*/",
                                           "1e400",
                                           "-0x",
                                           "%",
                                           "&",
                                           "<",
                                           "\n",
                                           ".lista",
                                           ".mapa",
                                           ".texto",
                                           "{{template \"x\" .}}",
                                           "{{range .lista}}",
                                           "{{end}}",
                                           "9999999999999999999"};
  // The keys are the field names used by the seeds and the pieces, so that a damaged template
  // still finds data to work on.
  Value data = Value::Json(nlohmann::json::parse(
      R"({"lista":[1.5,2,3],"mapa":{"a":"b"},"texto":"olá","a":true,"b":0,"c":""})"));
  // Tighter than the limits used in the next test, to keep 3000 rounds short even when a mutation
  // produces a long loop.
  Limits limits;
  limits.max_actions = 200000;
  limits.max_output = size_t{1} << 20;

  int rendered = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    if (round % 3 == 2) {
      std::uniform_int_distribution<int> len(0, 200), byte(0, 255);
      for (int k = len(rng); k > 0; --k) text.push_back(static_cast<char>(byte(rng)));
      // Half of the random rounds are wrapped in delimiters, so that the bytes reach the action
      // parser and are not just plain text: round 2 stays bare, round 5 is wrapped.
      if (round % 2) text = "{{" + text + "}}";
    } else {
      text = seeds[rng() % seeds.size()];
      int edits = 1 + static_cast<int>(rng() % 6);
      for (int e = 0; e < edits; ++e) {
        // The position may equal the size, which insert, erase and substr all accept as the end of
        // the text.
        size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        switch (rng() % 3) {
          case 0:
            text.insert(at, pieces[rng() % pieces.size()]);
            break;
          case 1:
            text.erase(at, rng() % 8);
            break;
          default:
            // Copies a piece of up to 39 bytes to another place, which can double an opening or an
            // end and so unbalance the nesting.
            text.insert(at, text.substr(rng() % (text.size() + 1), rng() % 40));
            break;
        }
      }
    }
    std::string out;
    absl::Status err;
    if (Attempt(text, data, limits, &out, &err)) {
      ++rendered;
    } else {
      ++refused;
      EXPECT_FALSE(err.message().empty());
    }
    // Checked for refused texts as well, since a render that stops midway may have written part of
    // its output.
    EXPECT_LE(out.size(), limits.max_output);
  }
  // Both roads are exercised.
  EXPECT_GT(rendered, 0);
  // If mutations were all refused, or all rendered, the loop would still pass while testing just
  // one side.
  EXPECT_GT(refused, 0);
}

// Each case aims at a different bound: call depth, number of actions, expression nesting, printf
// width and the size of a single text. These run with the default limits.
TEST(TemplateFuzzTest, HostileTemplatesHitTheLimits) {
  Value data = Value::Json(nlohmann::json::parse(R"({"n":1})"));
  struct Case {
    std::string text;
    const char* error_part;  // nullptr: renders
    // nullptr means the output is not compared, as when a failed render has already written
    // something; "" demands that nothing was written.
    const char* want;
  } cases[] = {
      {"{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}",
       "exceeded maximum template depth (1000)", ""},
      {"{{define \"a\"}}x{{template \"b\" .}}{{template \"b\" .}}{{end}}{{define \"b\"}}{{template "
       "\"a\" .}}{{end}}"
       "{{template \"a\" .}}",
       "exceeded maximum template depth (1000)", nullptr},
      {"{{range 1000}}{{range 1000}}{{range 1000}}{{.}}{{end}}{{end}}{{end}}",
       "limite de 10000000 ações do template excedido", nullptr},
      {"{{" + std::string(100000, '(') + "1" + std::string(100000, ')') + "}}",
       "max expression depth exceeded", ""},
      {std::string(5000, '{') + std::string(5000, '}'), "", nullptr},
      {"{{printf \"%1000000000d\" 5}}", nullptr, "%!(BADWIDTH)5"},
      {"{{printf \"%*d\" 2000000 5}}", nullptr, "%!(BADWIDTH)5"},
      {"{{range 100000000}}0123456789abcdef{{end}}", "", nullptr},
      {"{{$x := \"ab\"}}{{range 100}}{{$x = printf \"%s%s\" $x $x}}{{end}}{{len $x}}",
       "texto maior que o limite de 64 MiB", nullptr},
  };
  // The doubling case starts from 2 bytes, so 25 passes reach 64 MiB exactly and the 26th is
  // refused, long before the 100 passes asked for. The three nested loops would need 1000 million
  // rounds against a limit of 10 million actions.
  for (const auto& c : cases) {
    std::string out;
    absl::Status err;
    bool ok = Attempt(c.text, data, Limits{}, &out, &err);
    // One text has 200,000 parentheses, so failure messages show only its beginning.
    std::string shown = c.text.substr(0, 80);
    if (c.error_part == nullptr) {
      EXPECT_TRUE(ok) << shown << ": " << err;
    } else {
      EXPECT_FALSE(ok) << shown;
      // An empty error_part is found in any message, so those cases only require a failure and
      // leave open which limit ends the render.
      EXPECT_NE(err.message().find(c.error_part), std::string::npos) << shown << ": " << err;
    }
    if (c.want) {
      EXPECT_EQ(out, c.want) << shown;
    }
    EXPECT_LE(out.size(), Limits{}.max_output);
  }
}

// A deep but legal template rendered from a thread with a small stack: the
// render moves to a stack of its own instead of overflowing the caller's.
TEST(TemplateFuzzTest, DeepTemplatesOnASmallStackStillRender) {
  // Carries the results out of the thread, whose start function takes a single untyped pointer.
  struct Job {
    std::string out;
    absl::Status err;
  } job;
  // The plus sign turns the lambda into a plain function pointer, which is possible because it
  // captures nothing.
  auto run = +[](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    // The template d calls itself with 0 to 900 and prints a dot for each value below 900. That
    // makes 901 nested calls, under the limit of 1000, followed by an expression 400 parentheses
    // deep.
    std::string text =
        "{{define \"d\"}}{{if lt . 900}}.{{template \"d\" (inc .)}}{{end}}{{end}}{{template \"d\" "
        "0}}"
        "{{" +
        std::string(400, '(') + "1" + std::string(400, ')') + "}}";
    Attempt(text, Value(), Limits{}, &j->out, &j->err);
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB, far less than threads usually get, so recursion on the caller's stack would have
  // little room.
  pthread_attr_setstacksize(&attr, size_t{256} << 10);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  // The thread writes into job, a local of this test, so it must have ended before job is read.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.err.ok()) << job.err;
  // err starts out as success, so the exact output is what proves that the template ran to its
  // end: 900 dots and then the 1.
  EXPECT_EQ(job.out, std::string(900, '.') + "1");
}

}  // namespace
}  // namespace dv::tpl
