/*
 * Runs the shared template functions through real template text and compares the rendered output,
 * so argument conversion and error wrapping are tested along with each function. A record with
 * typed fields, an empty time, a null timestamp and a JSON tree supplies the data. One table lists
 * texts that must render exactly, a second lists texts that must fail with a given message. The
 * last test calls Static directly on a file it creates, since the expected name depends on the
 * file's hash.
 */
#include <filesystem>
#include <fstream>

#include "crypt/keyring.h"
#include "gtest/gtest.h"
#include "tpl/render.h"

namespace dv::tpl {
namespace {

struct Dados {
  std::vector<std::string> textos{"a", "b"};
  types::Time quando;
  types::Time zero;
  google::protobuf::Timestamp ts;
  // Left null on purpose by the test, to show that a missing timestamp prints as empty text.
  std::unique_ptr<google::protobuf::Timestamp> sem_ts;
  nlohmann::json json;
};
// Gives the fields the names that templates use, such as .Textos for textos. The unnamed pointer
// is not read; its type alone picks the overload for Dados.
void DescribeRecord(Record<Dados>& r, const Dados*) {
  r.Field("Textos", &Dados::textos).Field("Quando", &Dados::quando).Field("Zero", &Dados::zero);
  r.Field("Ts", &Dados::ts).Field("SemTs", &Dados::sem_ts).Field("Json", &Dados::json);
}

TEST(SharedFunctionsTest, EveryFunctionAndItsEdgeCases) {
  absl::TimeZone sp;
  ASSERT_TRUE(absl::LoadTimeZone("America/Sao_Paulo", &sp));
  Dados d;
  // Built in the São Paulo zone, so the expected texts show the same 09:08:07 with no shift.
  d.quando = types::Time::FromCivil(absl::CivilSecond(2025, 5, 5, 9, 8, 7), sp);
  d.ts.set_seconds(1709640000);  // 2024-03-05T12:00:00Z
  d.json = nlohmann::json::parse(R"({"lista":[1,2,3],"mapa":{"a":1},"n":0})");
  Value data = ToValue(d);
  // Several calls share one text, parted by bars, and square brackets make an empty result
  // visible. Some results are easy to misread: 1234.567 with 2 decimals is cut to 1.234,56 and not
  // rounded, "600" is too short for its mask and returns unchanged, and length of .Textos is 0
  // while the JSON list gives 3.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"{{inc 1}}", "2"},
      {"{{formatDinheiro 1234.567 2}}|{{formatDinheiro 10 2}}|{{formatDinheiro \"10.5\" 2}}",
       "R$ 1.234,56|R$ 10,00|R$ 10,50"},
      {"{{formatDinheiro \"abc\" 2}}|{{formatDinheiro true 2}}|{{formatDinheiro .Json.nada 2}}",
       "Invalid value|Invalid type|R$ 0,00"},
      {"{{range $i, $e := .Json.lista}}{{$e}}{{if isLast $i $.Json.lista}}.{{else}},{{end}}{{end}}",
       "1,2,3."},
      {"{{isLast 1 \"ab\"}}", "true"},
      {"{{sum 1 2}}|{{sub 1 \"0,5\"}}|{{multi 2 2.5}}|{{div 1 0}}|{{div 1 4}}", "3|0.5|5|0|0.25"},
      {"{{formatDinheiroSemPrefixo 1234.5 2}}", "1.234,50"},
      {"[{{formatNumero 0 true}}]|{{formatNumero 0 false}}|{{formatNumero 1234.5 true}}",
       "[]|0|1.234,5"},
      {"{{formatTelefone \"85999998888\"}}|{{formatCep \"60000000\"}}|{{formatCep \"600\"}}",
       "(85) 99999-8888|60000-000|600"},
      {"{{formatCpfCnpj \"52998224725\"}}|{{formatCpfCnpj \"52998224724\"}}|{{formatCpfCnpj "
       "\"11222333000181\"}}|"
       "{{formatCpfCnpj \"529.982.247-25\"}}",
       "529.982.247-25|52998224724|11.222.333/0001-81|529.982.247-25"},
      {"{{formatDataHoraPadrao .Quando}}|[{{formatDataHoraPadrao .Zero}}]",
       "05/05/2025 09:08:07|[]"},
      {"{{formatData \"2024-03-05\"}}|{{formatData \"amanhã\"}}|{{formatData "
       ".Quando}}|[{{formatData .Json.nada}}]|"
       "{{formatData \"2024-03-05T23:30:00-03:00\"}}|{{formatData .Ts}}|[{{formatData "
       ".SemTs}}]|{{formatData 7}}",
       "05/03/2024|amanhã|05/05/2025|[]|05/03/2024|05/03/2024|[]|7"},
      {"{{formatDataHora .Quando \"02/01/2006 15h04\"}}|[{{formatDataHora .Zero \"2006\"}}]",
       "05/05/2025 09h08|[]"},
      {"{{.Quando.Format \"2006-01-02\"}}|{{.Quando.Month}}|{{eq .Quando.Month "
       "5}}|{{.Quando.Year}}|{{.Zero.IsZero}}",
       "2025-05-05|May|true|2025|true"},
      {"{{formatDataTimestamp .Ts}}|{{formatDataHoraTimestamp .Ts}}|[{{formatDataTimestamp "
       ".SemTs}}]|"
       "[{{formatDataTimestamp nil}}]",
       "05/03/2024|05/03/2024 09:00:00|[]|[]"},
      {"{{len generateId}}", "27"},
      {"{{dataUri \"iVBORw0KGgoAAAANSUhEUg==\"}}",
       "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg=="},
      {"{{toFloat64 \"1.234,5\" 64}}|{{toInt \"42\"}}", "1234.5|42"},
      {"{{html \"<b>&</b>\"}}|{{escapeHtml \"<a href='x'>&\\\"\"}}|[{{escapeHtml "
       ".Json.nada}}]|{{escapeHtml 1.5}}",
       "<b>&</b>|&lt;a href=&#39;x&#39;&gt;&amp;&#34;|[]|1.5"},
      {"{{length .Textos}}|{{length .Json.lista}}|{{length \"abc\"}}|{{length "
       ".Json.mapa}}|{{length 5}}|{{length .Json.nada}}",
       "0|3|3|0|0|0"},
  };
  for (const auto& c : cases) {
    Rendered r = RenderTemplateString("t.txt", c.text, data);
    EXPECT_TRUE(r.status.ok()) << c.text << ": " << r.status;
    // The whole output must match, and the template text is printed on failure because the loop
    // shares one assertion.
    EXPECT_EQ(r.text, c.want) << c.text;
  }

  struct Bad {
    const char* text;
    const char* error_part;
  } bad[] = {
      {"{{isLast 0 5}}", "error calling isLast"},
      {"{{inc 1.5}}", "expected integer"},
      {"{{formatDataHoraPadrao \"2024\"}}", "expected time.Time"},
      {"{{Static \"../fora.css\"}}", "arquivo fora da pasta do sistema: ../fora.css"},
  };
  for (const auto& b : bad) {
    Rendered r = RenderTemplateString("t.txt", b.text, data);
    // Only a part of the message is compared, since the template engine adds its own words around
    // it. A render that succeeds has an empty message and so fails this check too.
    EXPECT_NE(r.status.message().find(b.error_part), std::string::npos)
        << b.text << ": " << r.status;
  }
}

TEST(SharedFunctionsTest, StaticGivesContentVersionedPaths) {
  namespace fs = std::filesystem;
  // The folder is relative because Static refuses absolute paths, and the process id keeps test
  // runs going on at the same time apart.
  fs::path dir = "dv-static-" + std::to_string(::getpid());
  fs::create_directories(dir);
  { std::ofstream(dir / "app.css") << "body{}"; }
  // The stream above is a temporary that closes at the end of its statement, so the content is on
  // file before it is hashed.
  auto hash = crypt::FileHash((dir / "app.css").string());
  ASSERT_TRUE(hash.ok());
  auto got = Static((dir / "app.css").string());
  ASSERT_TRUE(got.ok()) << got.status();
  // The expected name is built from the same hash, so the test holds whatever text FileHash
  // returns.
  EXPECT_EQ(*got, (dir / ("app-" + hash->substr(0, 8) + ".css")).string());
  EXPECT_EQ(Static("./" + (dir / "app.css").string()).value_or(""), *got);
  // Covers climbing at once, an absolute path, the empty path, and one that climbs only after
  // going down a folder. The message must repeat the path as given.
  for (const char* outside : {"../app.css", "/etc/passwd", "", "a/../../b.css"}) {
    EXPECT_EQ(Static(outside).status().message(),
              std::string("arquivo fora da pasta do sistema: ") + outside);
  }
  // The path is allowed but the file does not exist, so the failure comes from hashing and not
  // from the folder check.
  EXPECT_FALSE(Static((dir / "nada.css").string()).ok());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dv::tpl
