// The default follow-up stages over a real SQLite store: pipeline names, the
// defaults of each type and their reset.
#include "apps/vendas/acompanhamento/etapas.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"

namespace dv::acompanhamento {
namespace {

namespace fs = std::filesystem;
using ::acompanhamento::Acompanhamento;

TEST(SamePipeline, BlanksAndCaseIgnored) {
  struct Caso {
    const char* a;
    const char* b;
    bool igual;
  };
  for (const Caso& c : std::vector<Caso>{{" Vendas Balcão ", "VENDAS BALCÃO", true},
                                         {"Vendas", "Venda", false},
                                         {"", "   ", true},
                                         {"", "Vendas", false}}) {
    EXPECT_EQ(SamePipeline(c.a, c.b), c.igual) << c.a << " / " << c.b;
  }
}

TEST(GetDefaults, TheTablesOfEachType) {
  std::string ordem;
  for (const auto& a : GetDefaults("ORDER")) {
    ordem += a.code() + ":" + std::to_string(a.order()) + ";";
    EXPECT_TRUE(a.default_());
    EXPECT_TRUE(a.active());
    EXPECT_TRUE(a.id().empty());
  }
  EXPECT_EQ(ordem, "EM_SEPARACAO:1;PRONTO_EXPEDICAO:4;EXPEDIDO_PARCIAL:5;EXPEDIDO:6;ENTREGUE:7;");
  EXPECT_EQ(GetDefaults("QUOTE")[1].name(), "Enviado ao cliente");
  EXPECT_EQ(GetDefaults("SERVICE_ORDER")[0].color(), "#ffc107");
  EXPECT_TRUE(GetDefaults("order").empty());
}

class ResetDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("dv_etapas_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    auto s = Service::New(
        dao::sqlitejson::NewSQLDataBase(db_, "acompanhamento", Acompanhamento::default_instance()));
    ASSERT_TRUE(s.ok()) << s.status();
    servico_ = *s;
  }
  void TearDown() override {
    servico_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }
  Context Ctx() const { return Context().WithValue(std::string("org"), std::string("1")); }
  std::vector<Acompanhamento> Reset() {
    auto r = servico_->ResetDefaults(Ctx(), {});
    EXPECT_TRUE(r.ok()) << r.status();
    if (!r.ok()) return {};
    return {r->acompanhamento_list().begin(), r->acompanhamento_list().end()};
  }
  void Guarda(const Acompanhamento& a) {
    ASSERT_TRUE(servico_->server().generic().dao().Create(Ctx(), a).ok());
  }
  Acompanhamento Lido(const std::string& id) {
    auto r = servico_->server().generic().dao().Get(Ctx(), id);
    EXPECT_TRUE(r.ok() && *r != nullptr);
    return r.ok() && *r != nullptr ? static_cast<const Acompanhamento&>(**r) : Acompanhamento();
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<Service> servico_;
};

TEST_F(ResetDefaultsTest, CreatesTheMissingInTypeOrderThenNothing) {
  const auto criados = Reset();
  std::string tipos;
  for (const auto& a : criados) {
    tipos += a.type() + ":" + a.code() + ";";
    EXPECT_FALSE(a.id().empty());
  }
  EXPECT_EQ(tipos,
            "ORDER:EM_SEPARACAO;ORDER:PRONTO_EXPEDICAO;ORDER:EXPEDIDO_PARCIAL;ORDER:EXPEDIDO;"
            "ORDER:ENTREGUE;SERVICE_ORDER:AGUARDANDO_APROVACAO;SERVICE_ORDER:EM_ANDAMENTO;"
            "SERVICE_ORDER:EM_PRODUCAO;SERVICE_ORDER:FINALIZADO;SERVICE_ORDER:ENTREGUE;"
            "QUOTE:AGUARDANDO_ENVIO;QUOTE:ENVIADO;QUOTE:EM_NEGOCIACAO;QUOTE:APROVADO;"
            "QUOTE:RECUSADO;");
  EXPECT_TRUE(Reset().empty());
}

TEST_F(ResetDefaultsTest, MatchesDefaultsByUpperCaseCodeAndKeepsTheRest) {
  Acompanhamento mudado;
  mudado.set_id("mudado");
  mudado.set_type("ORDER");
  mudado.set_code("em_separacao");
  mudado.set_name("Separando");
  mudado.set_color("#6f42c1");
  mudado.set_order(3);
  mudado.set_default_(true);
  mudado.set_active(false);
  mudado.add_rules()->set_id("r1");
  Guarda(mudado);
  Acompanhamento proprio;
  proprio.set_id("proprio");
  proprio.set_type("ORDER");
  proprio.set_code("EXPEDIDO");
  proprio.set_name("Expedido");
  Guarda(proprio);
  Acompanhamento descrito = GetDefaults("QUOTE")[0];
  descrito.set_id("descrito");
  descrito.set_description("Outra descrição");
  Guarda(descrito);

  const auto escritos = Reset();
  ASSERT_EQ(escritos.size(), 14u);
  EXPECT_EQ(escritos[0].id(), "mudado");
  const Acompanhamento lido = Lido("mudado");
  EXPECT_EQ(lido.name(), "Em separação");
  EXPECT_EQ(lido.order(), 1);
  EXPECT_FALSE(lido.active());
  EXPECT_EQ(lido.rules_size(), 1);
  // A stage not marked default is left alone and a default one made beside it.
  EXPECT_EQ(Lido("proprio").name(), "Expedido");
  EXPECT_EQ(escritos[3].code(), "EXPEDIDO");
  EXPECT_NE(escritos[3].id(), "proprio");
  for (const auto& a : escritos) EXPECT_NE(a.id(), "descrito");
  EXPECT_EQ(Lido("descrito").description(), "Outra descrição");
}

}  // namespace
}  // namespace dv::acompanhamento
