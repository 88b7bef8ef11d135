// System templates by path over TemplateFS, and the date functions.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "base/log.h"
#include "file/customfs.h"
#include "gtest/gtest.h"
#include "jet/jet.h"

namespace dv::jet {
namespace {

using tpl::Value;

// Log lines written while fn runs.
template <typename F>
std::string Logged(F fn) {
  // The process id in the name keeps test programs that run side by side apart. Within one program
  // the path is the same for each call and the log target is shared, so two calls must not
  // overlap.
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("jet_log_" + std::to_string(::getpid()) + ".txt");
  // Clears what an aborted run with the same process id may have left, so that old lines cannot
  // reach the counts.
  std::filesystem::remove(path);
  log::SetFile(path.string());
  fn();
  // Must come before the file is read: a line still held in a buffer would be missing from the
  // result.
  log::Flush();
  log::SetFile("");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(path);
  return text.str();
}

// Moves on by one byte after a match, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t Count(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Names without a dot come from the second argument of RenderTemplate, names with a dot from the
// third: titulo is read from vars, .Linhas from data. Inside the range the dot is the current
// line, and the included file sees that same dot.
TEST(JetArquivos, RenderTemplatePorCaminhoComIncludesAoLado) {
  auto& fs = file::TemplateFS();
  fs.AddFile("templates/jet_arquivos/resposta.jet",
             "{{ titulo }}: {{ range .Linhas }}{{ include \"./linha.jet\" }}{{ end }}");
  fs.AddFile("templates/jet_arquivos/linha.jet", "[{{ .Codigo }} {{ .Erro }}]");
  Value data = Value::Json(nlohmann::json::parse(
      R"({"Linhas": [{"Codigo": "A1", "Erro": "preço <vazio>"}, {"Codigo": "B2", "Erro": ""}]})"));
  std::map<std::string, Value> vars{{"titulo", Value::String("Importação")}};
  // A leading slash names the same template, so both spellings must give the same text.
  for (const char* path :
       {"templates/jet_arquivos/resposta.jet", "/templates/jet_arquivos/resposta.jet"}) {
    auto r = RenderTemplate(path, tpl::ToValue(vars), data);
    ASSERT_TRUE(r.ok()) << path << ": " << r.status();
    // Only the value from the data is escaped, not the text of the template. The empty Erro of B2
    // leaves the space written before it.
    EXPECT_EQ(*r, "Importação: [A1 preço &lt;vazio&gt;][B2 ]") << path;
  }
  // A file registered again is read again.
  fs.AddFile("templates/jet_arquivos/linha.jet", "<{{ .Codigo }}>");
  // Only linha.jet was registered again. The unchanged resposta.jet must still pick up its new
  // text through the include.
  auto r = RenderTemplate("templates/jet_arquivos/resposta.jet", tpl::ToValue(vars), data);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(*r, "Importação: <A1><B2>");
}

// The prefix of the error and the logged message both depend on the stage that fails: loading
// (missing file, syntax error, path above the root) or rendering (a failing call, an include that
// is not found).
TEST(JetArquivos, FalhasSaoRegistradasUmaVezEDevolvidas) {
  auto& fs = file::TemplateFS();
  fs.AddFile("templates/jet_arquivos/quebrado.jet", "a\n{{ if }}");
  fs.AddFile("templates/jet_arquivos/falha.jet", "a\n{{ len(3) }}");
  fs.AddFile("templates/jet_arquivos/inclui_nada.jet", "{{ include \"./nada.jet\" }}");
  // `error` is the start of the returned message, `log` the message of the log line.
  struct Case {
    const char* path;
    const char* error;
    const char* log;
  } cases[] = {
      {"templates/jet_arquivos/nao_existe.jet",
       "erro ao tentar carregar template: open templates/jet_arquivos/nao_existe.jet: file does "
       "not exist",
       "erro ao tentar carregar template"},
      {"templates/jet_arquivos/quebrado.jet",
       "erro ao tentar carregar template: template: templates/jet_arquivos/quebrado.jet:2: "
       "unexpected",
       "erro ao tentar carregar template"},
      {"templates/jet_arquivos/falha.jet",
       "erro enquanto executa o template: templates/jet_arquivos/falha.jet executing "
       "templates/jet_arquivos/falha.jet at line 2: len:",
       "erro ao tentar renderizar template"},
      {"templates/jet_arquivos/inclui_nada.jet",
       "erro enquanto executa o template: templates/jet_arquivos/inclui_nada.jet executing "
       "templates/jet_arquivos/inclui_nada.jet at line 1: open templates/jet_arquivos/nada.jet: "
       "file does not exist",
       "erro ao tentar renderizar template"},
      {"../fora.jet", "erro ao tentar carregar template: template path ../fora.jet leaves the root",
       "erro ao tentar carregar template"},
  };
  for (const auto& c : cases) {
    absl::StatusOr<std::string> r;
    // The result is assigned through the capture because Logged returns only the log text.
    std::string logged = Logged([&] { r = RenderTemplate(c.path, Value(), Value()); });
    ASSERT_FALSE(r.ok()) << c.path;
    std::string message(r.status().message());
    // Compares only as much of the message as the case gives, which leaves the wording after it
    // free, for example what follows "len:".
    EXPECT_EQ(message.substr(0, std::string_view(c.error).size()), c.error) << r.status();
    // One line, at error level, with the error under "error".
    EXPECT_EQ(Count(logged, "\n"), 1u) << logged;
    EXPECT_EQ(Count(logged, std::string(" error ") + c.log + " error=\""), 1u) << logged;
    // Both prefixes are 34 bytes long, so 40 bytes also take in the first six of the cause, such
    // as "open t".
    EXPECT_NE(logged.find(message.substr(0, 40)), std::string::npos) << logged;
  }
}

// parte.jet is registered here, so the failures show that a template given as text cannot reach
// TemplateFS, not that the file is absent. Each of the four ways to name another template is
// tried.
TEST(JetArquivos, TemplateDoUsuarioNaoIncluiNemImportaNada) {
  file::TemplateFS().AddFile("templates/jet_arquivos/parte.jet", "parte");
  file::TemplateFS().AddFile("templates/jet_arquivos/com_include.jet",
                             "[{{ include \"./parte.jet\" }}]");
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{{ include \"templates/jet_arquivos/parte.jet\" }}",
       "template templates/jet_arquivos/parte.jet could not be found"},
      {"{{ include \"/templates/jet_arquivos/parte.jet\" }}", "could not be found"},
      {"{{ import \"templates/jet_arquivos/parte.jet\" }}",
       "erro ao compilar o template: template: template.jet:1: template "
       "templates/jet_arquivos/parte.jet could not be found"},
      {"{{ extends \"templates/jet_arquivos/parte.jet\" }}", "could not be found"},
      {"{{ exec(\"templates/jet_arquivos/parte.jet\") }}", "could not be found"},
  };
  for (const auto& c : cases) {
    // The HTML and the plain text renderers must refuse alike.
    for (bool html : {true, false}) {
      auto r = html ? RenderStringQuiet(c.text, Value()) : RenderTextQuiet(c.text, Value());
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_NE(r.status().message().find(c.error), std::string_view::npos) << r.status();
    }
  }
  // The same include in a system template works.
  auto r = RenderTemplate("templates/jet_arquivos/com_include.jet", Value(), Value());
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(*r, "[parte]");
}

// The sets and the one file engine serve many flows at once, while a file
// they read is registered again: each render sees one text of it or the
// other, never a mix or a freed one.
TEST(JetArquivos, VariosFluxosAoMesmoTempo) {
  auto& fs = file::TemplateFS();
  // One page covers import, yield with a named argument and include, so each render needs three
  // files. Only parte.jet changes during the test.
  fs.AddFile("templates/jet_fluxos/pagina.jet",
             "{{ import \"./m.jet\" }}{{ yield m(v=.N) }}{{ include \"./parte.jet\" }}");
  fs.AddFile("templates/jet_fluxos/m.jet", "{{ block m(v) }}<{{ v }}>{{ end }}");
  fs.AddFile("templates/jet_fluxos/parte.jet", "A");
  constexpr int kFluxos = 6, kVezes = 150;
  // One list per thread, created before the threads start. Each thread appends to its own list
  // only, so no lock is needed.
  std::vector<std::vector<std::string>> erros(kFluxos);
  std::vector<std::thread> fluxos;
  for (int f = 0; f < kFluxos; ++f) {
    fluxos.emplace_back([f, &erros] {
      for (int k = 0; k < kVezes; ++k) {
        // f * 1000 + k is unique because k stays below 1000: thread 2 at step 7 uses 2007. A value
        // that leaks from another thread's render therefore shows up in the text.
        std::map<std::string, Value> dados{{"N", Value::Int(f * 1000 + k)}};
        std::string n = std::to_string(f * 1000 + k);
        auto page = RenderTemplate("templates/jet_fluxos/pagina.jet", Value(), tpl::ToValue(dados));
        if (!page.ok() || (*page != "<" + n + ">A" && *page != "<" + n + ">B"))
          erros[f].push_back(page.ok() ? *page : std::string(page.status().message()));
        // Odd steps render as HTML and even ones as plain text, which mixes both kinds of set
        // under load. Thread 1 at step 3 expects "1003&amp;Xyy", at step 4 "1004&Xyy".
        auto user = (k % 2 ? RenderStringQuiet : RenderTextQuiet)(
            "{{ .N }}{{ upper(\"&x\") }}{{ repeat(\"y\", 2) }}", tpl::ToValue(dados));
        std::string want = n + (k % 2 ? "&amp;X" : "&X") + "yy";
        if (!user.ok() || *user != want)
          erros[f].push_back(user.ok() ? *user : std::string(user.status().message()));
      }
    });
  }
  // Runs in the main thread while the others render, switching the text between "B" and "A".
  for (int k = 0; k < kVezes; ++k) fs.AddFile("templates/jet_fluxos/parte.jet", k % 2 ? "A" : "B");
  // The lists may be read only once their threads have ended.
  for (auto& t : fluxos) t.join();
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  for (int f = 0; f < kFluxos; ++f) EXPECT_TRUE(erros[f].empty()) << f << ": " << erros[f].front();
}

TEST(JetArquivos, FormatDateTimeEDaysSince) {
  absl::TimeZone sp;
  ASSERT_TRUE(absl::LoadTimeZone("America/Sao_Paulo", &sp));
  // 17:30 UTC is 14:30 in São Paulo (-03) and 13:30 in Manaus (-04), the hours the cases expect.
  absl::Time moment =
      absl::FromCivil(absl::CivilSecond(2024, 3, 5, 17, 30, 0), absl::UTCTimeZone());
  auto ts = std::make_shared<google::protobuf::Timestamp>();
  ts->set_seconds(absl::ToUnixSeconds(moment));
  // daysSince reads the clock again later. The 47 and 49 hours below stay an hour away from the
  // two-day mark, so a slow run does not change the results.
  absl::Time now = absl::Now();
  std::map<std::string, Value> dados{
      {"Momento", Value::Time(types::Time(moment))},
      {"Carimbo", Value::Timestamp(ts)},
      {"CarimboVazio", Value::Timestamp(std::make_shared<google::protobuf::Timestamp>())},
      {"SemCarimbo", Value::Timestamp(nullptr)},
      {"Zero", Value::Time(types::Time())},
      {"Texto", Value::String("2024-03-05")},
      {"Ha47Horas", Value::Time(types::Time(now - absl::Hours(47)))},
      {"Ha49Horas", Value::Time(types::Time(now - absl::Hours(49), sp))},
      {"Amanha", Value::Time(types::Time(now + absl::Hours(24)))},
  };
  // Unknown zones and paths fall back to São Paulo instead of failing. The 19 in the last case is
  // the length of a date in the default layout, and the year is compared as text.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"{{ formatDateTime(.Momento) }}", "05/03/2024 14:30:00"},
      {"{{ formatDateTime(.Carimbo, \"2006-01-02 15h04 MST\") }}", "2024-03-05 14h30 -03"},
      {"{{ formatDateTime(.Momento, \"15:04\", \"America/Manaus\") }}", "13:30"},
      {"{{ formatDateTime(.Momento, \"15:04\", \"Mars/Olympus\") }}", "14:30"},
      {"{{ formatDateTime(.Momento, \"15:04\", \"../../../etc/localtime\") }}", "14:30"},
      {"[{{ formatDateTime(.CarimboVazio) }}|{{ formatDateTime(.SemCarimbo) }}|"
       "{{ formatDateTime(.Zero) }}|{{ formatDateTime(.Texto) }}]",
       "[|||]"},
      {"{{ daysSince(.Ha47Horas) }} {{ daysSince(.Ha49Horas) }} {{ daysSince(.Amanha) }}", "1 2 0"},
      {"{{ daysSince(.Zero) }} {{ daysSince(.SemCarimbo) }} {{ daysSince(.Texto) }}", "0 0 0"},
      {"{{ len(now()) }} {{ now(\"2006\") >= \"2024\" }}", "19 true"},
  };
  for (const auto& c : cases) {
    auto r = RenderTextQuiet(c.text, tpl::ToValue(dados));
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.status();
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // A wrong number of arguments fails the render, unlike a value that is no date, which gives 0.
  auto wrong = RenderTextQuiet("{{ daysSince(.Momento, 1) }}", tpl::ToValue(dados));
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.status().message().find("unexpected number of arguments in a call to daysSince"),
            std::string_view::npos);
}

}  // namespace
}  // namespace dv::jet
