/*
 * Checks the kit from its file table through to rendered HTML. The first test compares the table,
 * the embedded files and an installed file system with one expected list, then parses the
 * installed templates. The second renders each component and looks for fragments that must or must
 * not appear. The last builds sets from small files compiled into the test, one of them broken, to
 * check includes, the file pattern and the fatal exit at start.
 */
#include "apps/ui/kit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "jet/set.h"

namespace dv::ui {
namespace {

using tpl::Value;

// The expected list is written out again instead of being read from the code, so moving, adding or
// dropping a table entry fails here until both lists agree.
TEST(KitDeTelas, RegistersTheKitsFilesInItsOrder) {
  // The kit's table, in its order: pages, widgets, assets.
  const std::vector<std::string> esperados = {"templates/crud.jet",
                                              "templates/crud_list.jet",
                                              "templates/crud_detail.jet",
                                              "templates/crud_filters.jet",
                                              "templates/datatable.jet",
                                              "templates/table.jet",
                                              "templates/table-ag-grid.jet",
                                              "templates/head.jet",
                                              "templates/ui/advanced_upload.jet",
                                              "templates/ui/alert.jet",
                                              "templates/ui/button.jet",
                                              "templates/ui/checkbox.jet",
                                              "templates/ui/ckeditor.jet",
                                              "templates/ui/cnpj_consulta.jet",
                                              "templates/ui/components.jet",
                                              "templates/ui/datetime.jet",
                                              "templates/ui/dropdown.jet",
                                              "templates/ui/editor.jet",
                                              "templates/ui/filters.jet",
                                              "templates/ui/loading.jet",
                                              "templates/ui/lookup.jet",
                                              "templates/ui/modal.jet",
                                              "templates/ui/nav_menu.jet",
                                              "templates/ui/numberbox.jet",
                                              "templates/ui/radio.jet",
                                              "templates/ui/select.jet",
                                              "templates/ui/textarea.jet",
                                              "templates/ui/textbox.jet",
                                              "templates/ui/upload.jet",
                                              "templates/ui/value_percentage.jet",
                                              "templates/assets/components/modal-example.html",
                                              "templates/assets/components/modal.js",
                                              "templates/assets/css/custom.tailwind.css",
                                              "templates/assets/css/datatables.min.css",
                                              "templates/assets/css/elements_modal.css",
                                              "templates/assets/css/table-ag-grid.css",
                                              "templates/assets/css/tailwind.css",
                                              "templates/assets/css/tailwind.min.css",
                                              "templates/assets/css/ui-crud.css",
                                              "templates/assets/css/ui.css",
                                              "templates/assets/js/datatables.min.js",
                                              "templates/assets/js/ui-modal.js",
                                              "templates/assets/js/ui-numberbox.js",
                                              "templates/assets/js/ui-table.js",
                                              "templates/assets/js/utils.js"};
  std::vector<std::string> ordem(ArquivosDoKit().begin(), ArquivosDoKit().end());
  EXPECT_EQ(ordem, esperados);
  // Every built-in file is one of the table's, and the other way round.
  std::set<std::string> embutidos;
  // Sets are compared because the order of the embedded files is not under test, only that neither
  // side has a path the other lacks.
  for (const auto& f : KitDeTelas().files()) embutidos.emplace(f.path);
  EXPECT_EQ(embutidos, std::set<std::string>(esperados.begin(), esperados.end()));

  // A new file system, not the default shared one, so that its size counts just what this
  // installation added.
  file::CustomFS fs;
  auto kit = InstalaKitDeTelas(fs);
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(fs.size(), esperados.size());
  for (const auto& p : esperados) EXPECT_TRUE(fs.ReadFile(p).ok()) << p;
  // This script is embedded with no content. Reading it must succeed with an empty text and not be
  // taken for a missing file.
  EXPECT_EQ(*fs.ReadFile("templates/assets/js/ui-table.js"), "");
  // The component set: the four components, parsed once.
  EXPECT_EQ(kit->Nomes(),
            (std::vector<std::string>{"Alert", "Checkbox", "Select", "head",
                                      "components/alert.html", "components/checkbox.html",
                                      "components/head.html", "components/select.html"}));

  // The kit's own page and widget templates parse in the engine.
  jet::Set motor([&fs](std::string_view p) { return fs.ReadFile(p); }, true);
  for (const auto& p : esperados) {
    // Scripts, style sheets and the example page are not templates for this engine and are left
    // out.
    if (!absl::EndsWith(p, ".jet")) continue;
    EXPECT_TRUE(motor.GetTemplate(p).ok()) << p << ": " << motor.GetTemplate(p).status();
  }
}

// Leaves out the third argument, so both the caller's files and the components are the kit's own
// component files.
TEST(KitDeTelas, ComponentsRenderByName) {
  auto kit = NewTemplate(ComponentesDoKit(), "*.html");
  ASSERT_TRUE(kit.ok()) << kit.status();
  struct Caso {
    const char* componente;
    nlohmann::json parametros;
    std::vector<std::string> contem;
    std::vector<std::string> nao_contem;
  };
  // Each case pairs parameters with fragments to find and fragments to rule out. The first Alert
  // shows that the message is escaped, "<ok>" becoming "&lt;ok&gt;", and that no script appears
  // without a closing time; the second sets 3000 ms and expects the timer. The Checkbox takes its
  // id from its name. The Select must mark CE, the option equal to Value, and leave SP unmarked.
  const std::vector<Caso> casos = {
      {"Alert",
       {{"Id", "a1"}, {"Type", "success"}, {"Message", "Salvo <ok>"}},
       {R"(id="a1")", R"(role="alert")", "alert-success", "Salvo &lt;ok&gt;"},
       {"<script>"}},
      {"Alert",
       {{"Id", ""}, {"Type", "error"}, {"Message", "x"}, {"AutoCloseTimeMs", 3000}},
       {"alert-error", "setTimeout", "3000"},
       {R"(id="")"}},
      {"Checkbox",
       {{"Name", "ativo"}, {"Value", true}, {"Caption", "Ativo"}},
       {R"(name="ativo")", R"(id="ativo")", R"(value="true")", " checked", "Ativo"},
       {}},
      {"Checkbox", {{"Name", "ativo"}, {"Value", false}, {"Caption", "Ativo"}}, {}, {" checked"}},
      {"Select",
       {{"Id", "uf"},
        {"Size", "sm"},
        {"Caption", "Estado"},
        {"Name", "uf"},
        {"Value", "CE"},
        {"Options",
         {{{"Value", "SP"}, {"Text", "São Paulo"}}, {{"Value", "CE"}, {"Text", "Ceará"}}}}},
       {R"(<option value="CE" selected>Ceará)", R"(<option value="SP">São Paulo)", "Estado"},
       {R"(value="SP" selected)"}},
      {"head",
       nlohmann::json::object(),
       {"UTF-8", "width=device-width", "daisyui@4.12.14", "font-awesome/6.0.0-beta3",
        "tailwindcss@2.2.19", "htmx.org@2.0.3", "/ui/assets/images/favicon.png"},
       {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.componente + std::string(" ") + c.parametros.dump());
    auto html = (*kit)->Componente(c.componente, Value::Json(nlohmann::json(c.parametros)));
    // A failed render ends the whole test here, since the checks below need the text.
    ASSERT_TRUE(html.ok()) << html.status();
    for (const auto& s : c.contem) EXPECT_TRUE(absl::StrContains(*html, s)) << s << "\n" << *html;
    for (const auto& s : c.nao_contem) EXPECT_FALSE(absl::StrContains(*html, s)) << s;
  }
  // An empty Id gets a fresh identifier each time.
  auto a = (*kit)->Componente("Alert", Value::Json(nlohmann::json{{"Type", "info"}}));
  // Both calls pass the same parameters and leave Id out, so a difference between the results can
  // only come from the rendering itself.
  auto b = (*kit)->Componente("Alert", Value::Json(nlohmann::json{{"Type", "info"}}));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  // An unknown name gives an error, not an empty text.
  EXPECT_FALSE((*kit)->Componente("Tabela", Value()).ok());
}

// Files of a caller, compiled into the test.
constexpr file::EmbeddedFile kPaginas[] = {
    {"telas/aviso.html", R"(<main>{{ include "/components/alert.html" . }}</main>)"},
    {"telas/outro.txt", "{{ nao é template"},
};
// Only the Alert is broken, by an "if" that is never closed. The other three are present though
// empty, because NewTemplate asks for all four paths and a missing one would be a second reason to
// fail.
constexpr file::EmbeddedFile kComponentesQuebrados[] = {
    {"components/alert.html", "{{ if .Type }}sem fim"},
    {"components/checkbox.html", ""},
    {"components/select.html", ""},
    {"components/head.html", ""},
};

// Uses pages that belong to a caller: one that includes a component, and one that is not a valid
// template and has another extension.
TEST(KitDeTelas, CallersFilesUseTheComponentsAndABrokenSetStopsTheStart) {
  file::EmbeddedFS paginas(kPaginas);
  auto kit = NewTemplate(paginas, "*.html");
  // Success here already shows that the pattern is applied before parsing: "telas/outro.txt" opens
  // a tag it never closes and would have failed the set.
  ASSERT_TRUE(kit.ok()) << kit.status();
  // The page passes its own data on to the component with the final dot of the include, so Id,
  // Type and Message given to the page reach the Alert.
  auto html = (*kit)->Executa(
      "telas/aviso.html",
      Value::Json(nlohmann::json{{"Id", "z"}, {"Type", "warning"}, {"Message", "Atenção"}}));
  ASSERT_TRUE(html.ok()) << html.status();
  EXPECT_TRUE(
      absl::StartsWith(*html, "<main><div id=\"z\" role=\"alert\" class=\"alert alert-warning\""))
      << *html;
  EXPECT_FALSE((*kit)->Executa("telas/outro.txt", Value()).ok());  // not matched, not parsed

  file::EmbeddedFS quebrados(kComponentesQuebrados);
  // The same page and pattern worked above, so the failure comes from the components passed as the
  // third argument.
  EXPECT_FALSE(NewTemplate(paginas, "*.html", quebrados).ok());
  // In this style the child process starts the test program again and runs this test from its
  // beginning up to the exit, so the statements above are executed there as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The complete kit is passed so that the copying step succeeds and the exit comes from the
  // component set. The pattern checks the message and the "error" field, and the exit code must be
  // 1.
  EXPECT_EXIT(
      {
        file::CustomFS fs;
        InstalaKitDeTelas(fs, KitDeTelas(), quebrados);
      },
      ::testing::ExitedWithCode(1), "erro ao carregar template de components.*error=");
}

}  // namespace
}  // namespace dv::ui
