// Default filters, presets and the catalogue: with no saved-filter service
// (the terminal) each call logs once and finds nothing; with one over a real
// SQLite store the records land under the ids the screens ask for.
#include "apps/filter/filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"

namespace dv::filterdata {
namespace {

namespace fs = std::filesystem;

::condition Cond(const std::string& campo, const std::string& rotulo,
                 const std::string& valor = "") {
  ::condition c;
  c.set_field_name(campo);
  c.set_label(rotulo);
  c.set_value(valor);
  // Protobuf appends the underscore because `operator` is a C++ keyword.
  c.set_operator_(::IN);
  return c;
}

// Gives each test its own directory and log file. A test starts without a service and calls
// `ComServico` when it wants one over a real database.
class FilterDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("dv_filterdata_pkg_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = (dir_ / "log.txt").string();
    log::SetFile(log_);
  }
  // The log file, the service and the database are let go before the directory that holds their
  // files is removed.
  void TearDown() override {
    log::SetFile("");
    SetService(nullptr);
    db_.reset();
    fs::remove_all(dir_);
  }
  // A failed `ASSERT_TRUE` returns from this helper only, not from the test that called it.
  void ComServico() {
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok());
    db_ = *db;
    auto server = NewFilterDataServer(dao::sqlitejson::NewSQLDataBase(
        db_, "filter_data", ::filter::FilterData::default_instance()));
    ASSERT_TRUE(server.ok());
    auto s = std::make_shared<SavedFilterService>();
    s->memory = std::make_shared<FilterDataServer>(*server);
    s->contexto = Org();
    SetService(s);
  }
  // Counts lines, not occurrences. The flush comes first because the count is read from the file,
  // where buffered lines would be missing.
  int Linhas(const std::string& texto) {
    log::Flush();
    std::ifstream in(log_);
    std::string linha;
    int n = 0;
    while (std::getline(in, linha)) n += linha.find(texto) != std::string::npos;
    return n;
  }
  Context Org() const { return Context().WithValue(std::string("org"), std::string("1")); }

  fs::path dir_;
  std::string log_;
  std::shared_ptr<db::Sqlite> db_;
};

TEST_F(FilterDataTest, WithoutAServiceEachCallLogsOnceAndFindsNothing) {
  ::Filter f;
  *f.add_conditions() = Cond("situacao", "", "FECHADO");
  AddDefaultFilters("caixa", f);
  AddDefaultPresets(
      "pedido",
      {{"Sem pagamento", "", "", {}}, {"B", "", "", {}}, {"C", "", "", {}}, {"D", "", "", {}}});
  EXPECT_TRUE(CatalogConditions("pedido").empty());
  EXPECT_EQ(CatalogCriteria("pedido", nullptr), "");
  // One line each for the filter, the whole list of four presets and the catalogue.
  // `CatalogCriteria` with a null filter adds none.
  EXPECT_EQ(Linhas(kSemServico), 3);
  // Without a catalogue the criteria still name the field, here by its raw name `situacao`.
  EXPECT_NE(CatalogCriteria("pedido", &f).find("situacao"), std::string::npos);
  // That call asked for the service once more: 3 + 1 = 4.
  EXPECT_EQ(Linhas(kSemServico), 4);
}

TEST_F(FilterDataTest, SlugsAndIds) {
  struct Case {
    const char* name;
    const char* slug;
  };
  // Covers an accent that is already lower case, two blanks in a row that stay two hyphens, and
  // punctuation that passes unchanged.
  for (const auto& c : std::vector<Case>{{"Sem pagamento", "sem-pagamento"},
                                         {"Previsão de entrega", "previsão-de-entrega"},
                                         {"Cancelados  no Mês", "cancelados--no-mês"},
                                         {"A vencer (30 dias)", "a-vencer-(30-dias)"}}) {
    EXPECT_EQ(PresetSlug(c.name), c.slug) << c.name;
  }
  EXPECT_EQ(PresetId("pedido", "Sem pagamento"), "pedido-preset-sem-pagamento");
}

TEST_F(FilterDataTest, StoresDefaultsAndPresetsAndReadsTheCatalogue) {
  ComServico();
  ::Filter f;
  f.set_main_label("Consulta por Número");
  f.set_main_help("ajuda");
  *f.add_main_fields() = Cond("numero", "Número");
  ::condition pago = Cond("statusPagamento", "Pagamento");
  auto* v = pago.add_values();
  v->set_value("PAGO");
  v->set_label("Pago");
  *f.add_conditions() = pago;
  ::condition oculto = Cond("interno", "Interno");
  // Stored with the rest, but `CatalogConditions` must leave it out.
  oculto.set_view_only(true);
  *f.add_conditions() = oculto;
  // The limit is not among the parts `AddDefaultFilters` copies, which are the label, the help,
  // the main fields and the conditions.
  f.set_limit(99);
  AddDefaultFilters("pedido", f);
  // Stored again at the next start: overwritten with the new definition.
  f.set_main_label("Consulta nova");
  AddDefaultFilters("pedido", f);

  // The lambda builds the request in place, so no request variable outlives the call.
  auto got = GetService()->memory->Get(Org(), [] {
    ::filter::GetRequest r;
    r.set_id("pedido");
    return r;
  }());
  ASSERT_TRUE(got.ok()) << got.status();
  const auto& d = got->filter_data();
  EXPECT_EQ(d.name(), "pedido");
  EXPECT_EQ(d.module(), "pedido");
  EXPECT_EQ(d.main_label(), "Consulta nova");
  // Still 1 after two stores: overwriting starts the record afresh instead of counting up.
  EXPECT_EQ(d.fields().version(), 1);
  EXPECT_TRUE(d.padrao_sistema());
  EXPECT_FALSE(d.preset());

  auto catalogo = CatalogConditions("pedido");
  // Two conditions were stored and the view-only one is gone.
  ASSERT_EQ(catalogo.size(), 1u);
  EXPECT_EQ(catalogo[0].field_name(), "statusPagamento");
  EXPECT_TRUE(CatalogConditions("nada").empty());

  ::Filter pedido;
  *pedido.add_conditions() = Cond("statusPagamento", "", "PAGO");
  // This filter carries neither label, only the field name and `PAGO`, so `Pagamento` and `Pago`
  // in the text can come only from the stored catalogue. `Pago` is not part of `Pagamento`, so the
  // two checks are independent.
  const std::string criterio = CatalogCriteria("pedido", &pedido);
  EXPECT_NE(criterio.find("Pagamento"), std::string::npos) << criterio;
  EXPECT_NE(criterio.find("Pago"), std::string::npos) << criterio;

  const std::vector<DefaultPreset> presets = {
      {"Sem pagamento",
       "Pedidos sem nenhum pagamento registrado",
       "",
       {Cond("statusPagamento", "Pagamento", "SEM_PAGAMENTO")}}};
  AddDefaultPresets("pedido", presets);
  AddDefaultPresets("pedido", presets);  // already stored: left alone, no log
  ::filter::GetRequest r;
  r.set_id("pedido-preset-sem-pagamento");
  // Reads by the literal id, which pins the format that `PresetId` writes.
  auto preset = GetService()->memory->Get(Org(), r);
  ASSERT_TRUE(preset.ok()) << preset.status();
  EXPECT_TRUE(preset->filter_data().preset());
  EXPECT_TRUE(preset->filter_data().padrao_sistema());
  EXPECT_EQ(preset->filter_data().conditions(0).value(), "SEM_PAGAMENTO");
  // Proves that the second round was silent for both: the filter was overwritten and the presets
  // were skipped without an error line.
  EXPECT_EQ(Linhas("erro ao adicionar"), 0);
  EXPECT_EQ(Linhas(kSemServico), 0);
}

}  // namespace
}  // namespace dv::filterdata
