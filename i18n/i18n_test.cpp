/*
 * Loads small TOML texts and temporary files into the translation table and reads them back raw or
 * filled. The table is shared by the whole process and these tests do not clear it, so the
 * LoadToml cases use made-up language tags of their own to stay independent.
 */
#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace dv::i18n {
namespace {

// "pt-generico.toml" is English because "generico" contains "en"; "E_N.TOML" becomes "en" once
// lower-cased and without its underscore.
TEST(DetectLanguage, ByFileName) {
  struct {
    const char* name;
    std::string_view want;
  } cases[] = {
      {"i18n_en_us.toml", kEnUS}, {"en.toml", kEnUS},      {"i18n_pt-BR.toml", kPtBR},
      {"pt.toml", kPtBR},         {"i18n_es.toml", kPtBR}, {"pt-generico.toml", kEnUS},
      {"E_N.TOML", kEnUS},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectLanguage(c.name), c.want) << c.name;
}

TEST(GetMessage, FillsPlaceholders) {
  ASSERT_TRUE(LoadToml("xx-msg", R"(
isRequired = "{{ .Name }} é obrigatório"
isByteLength = "{{ .Name }} ({{ .CurrentValue }}) precisa ter entre {{ .Value1 }} e {{ .Value2 }} caracteres, ele possui {{ .Count }}"
empty = "{{ .Value }}"
broken = "{{ .Name"
bad = "{{ .Nope }}"
)",
                       nullptr));
  EXPECT_EQ(GetMessage("xx-msg", "isRequired", {{"Name", std::string("Nome")}}),
            "Nome é obrigatório");
  Data d{{"Name", std::string("Razao Social")},
         {"CurrentValue", std::string("AB")},
         {"Value1", int64_t{3}},
         {"Value2", int64_t{120}},
         {"Count", int64_t{2}}};
  EXPECT_EQ(GetMessage("xx-msg", "isByteLength", d),
            "Razao Social (AB) precisa ter entre 3 e 120 caracteres, ele possui 2");
  // A field that is present but holds no value still fills the text; the "bad" key below names a
  // field missing from the record and gives empty text.
  EXPECT_EQ(GetMessage("xx-msg", "empty", {{"Value", Value{}}}), "<no value>");
  EXPECT_EQ(GetMessage("xx-msg", "absent", d), "");
  EXPECT_EQ(GetMessage("nolang", "isRequired", d), "");
  EXPECT_EQ(GetMessage("xx-msg", "broken", d), "");
  EXPECT_EQ(GetMessage("xx-msg", "bad", d), "");
}

// The same kind of value is treated differently by depth: the number top is dropped, the number
// audit.limite is stored as text.
TEST(LoadToml, FlattensTablesAndSkipsTopLevelNonText) {
  ASSERT_TRUE(LoadToml("xx-flat", R"(
top = 5
texto = "t"
[audit]
user = "Usuário"
limite = 10
ativo = true
[audit.operation]
INSERT = "Inclusão"
)",
                       nullptr));
  EXPECT_EQ(RawText("xx-flat", "top"), "");
  EXPECT_EQ(RawText("xx-flat", "texto"), "t");
  EXPECT_EQ(RawText("xx-flat", "audit.user"), "Usuário");
  EXPECT_EQ(RawText("xx-flat", "audit.limite"), "10");
  EXPECT_EQ(RawText("xx-flat", "audit.ativo"), "true");
  EXPECT_EQ(RawText("xx-flat", "audit.operation.INSERT"), "Inclusão");
  // A second file of the same language merges; later values win.
  ASSERT_TRUE(LoadToml("xx-flat", "texto = \"novo\"\n", nullptr));
  EXPECT_EQ(RawText("xx-flat", "texto"), "novo");
  EXPECT_EQ(RawText("xx-flat", "audit.user"), "Usuário");
  std::string err;
  EXPECT_FALSE(LoadToml("xx-flat", "= broken", &err));
  EXPECT_FALSE(err.empty());
}

TEST(AddLanguagesByDir, WalksFolder) {
  auto dir = std::filesystem::temp_directory_path() / "dv_i18n_test";
  std::filesystem::create_directories(dir / "sub");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the walk reads it.
  std::ofstream(dir / "sub" / "zz_en.toml") << "[common]\nall = \"All\"\n";
  std::ofstream(dir / "pt.toml") << "[common]\nall = \"Todos\"\n";
  AddLanguagesByDir(dir.string());
  // These keys land under the real language tags and stay there after the folder is removed.
  EXPECT_EQ(RawText(kEnUS, "common.all"), "All");
  EXPECT_EQ(RawText(kPtBR, "common.all"), "Todos");
  std::filesystem::remove_all(dir);
}

// The cases sit on both sides of the switch to exponent form and show that a float keeps its own
// shortest digits.
TEST(ValueText, DefaultForms) {
  EXPECT_EQ(ValueText(150.0), "150");
  EXPECT_EQ(ValueText(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(ValueText(1e21), "1e+21");
  EXPECT_EQ(ValueText(0.00001), "1e-05");
  EXPECT_EQ(ValueText(1.1f), "1.1");
  EXPECT_EQ(ValueText(int64_t{-7}), "-7");
  EXPECT_EQ(ValueText(true), "true");
}

}  // namespace
}  // namespace dv::i18n
