// The listings' presets as stored records: ids from their names, the
// conditions the screens apply, one module each.
#include "apps/vendas/pedido/lista/presets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"

namespace dv::pedido::lista {
namespace {

namespace fs = std::filesystem;

// Registers the presets through the real service over a SQLite file, then reads some back by id.
TEST(Presets, StoredUnderTheirModulesAndSlugs) {
  // The process id in the name keeps simultaneous runs apart.
  const fs::path dir =
      fs::temp_directory_path() / ("dv_pedido_presets_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left.
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    // The database lives in this inner block, so it is released before its directory is removed.
    auto db = db::Sqlite::Open((dir / "dorvesta.db").string());
    ASSERT_TRUE(db.ok());
    auto server = filterdata::NewFilterDataServer(dao::sqlitejson::NewSQLDataBase(
        *db, "filter_data", ::filter::FilterData::default_instance()));
    ASSERT_TRUE(server.ok());
    auto s = std::make_shared<filterdata::SavedFilterService>();
    s->memory = std::make_shared<filterdata::FilterDataServer>(*server);
    s->contexto = Context().WithValue(std::string("org"), std::string("1"));
    // The service is process-wide and has to be in place before AddPresets, which finds it there.
    filterdata::SetService(s);
    AddPresets();

    // field and value describe the first condition only, so the order of a preset's conditions
    // matters here.
    struct Case {
      const char* id;
      const char* field;
      const char* value;
      size_t conditions;
    };
    // The ids are lower case with hyphens for spaces, and accents stay: "Cancelados no mês" ends
    // in "cancelados-no-mês".
    for (const auto& c : std::vector<Case>{
             {"pedido-preset-sem-pagamento", "statusPagamento", "SEM_PAGAMENTO", 1},
             {"pedido-preset-cancelados-no-mês", "situacao", "CANCELADO", 2},
             {"orcamento-preset-gerou-os", "pedidosVinculados[*].tipo", "os", 1},
             {"contrato-preset-todas-as-recorrências", "recurrenceView", "all", 1},
             {"contrato-preset-em-atraso", "contract.status", "CONTRACT_STATUS_ACTIVE", 3},
             {"carteirinha-preset-todas-as-ocorrências", "recurrenceView", "all", 1},
             {"carteirinha-preset-fotos-aguardando-conferência", "files[*].approvalStatus",
              "FILE_APPROVAL_STATUS_PENDING", 1},
         }) {
      SCOPED_TRACE(c.id);
      ::filter::GetRequest r;
      r.set_id(c.id);
      auto got = s->memory->Get(s->contexto, r);
      ASSERT_TRUE(got.ok()) << got.status();
      const auto& d = got->filter_data();
      EXPECT_TRUE(d.preset());
      EXPECT_TRUE(d.padrao_sistema());
      // Must stop the test on failure, since the next lines read condition 0.
      ASSERT_EQ(static_cast<size_t>(d.conditions_size()), c.conditions);
      EXPECT_EQ(d.conditions(0).field_name(), c.field);
      EXPECT_EQ(d.conditions(0).value(), c.value);
    }
    // The counts catch a preset added or dropped without an id in the table above.
    EXPECT_EQ(PedidoPresets().size(), 4u);
    EXPECT_EQ(OrcamentoPresets().size(), 6u);
    EXPECT_EQ(RecurrencePresets("a", "b").size(), 9u);
    EXPECT_EQ(CarteirinhaPresets().size(), 10u);
    // Takes the service out of the process-wide slot before its database goes away.
    filterdata::SetService(nullptr);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dv::pedido::lista
