// The terminal's discount rules over a master-data cache in a SQLite file:
// what the read-only store lists, and the promotion a sale gets through the
// in-process client, an unreadable rule among them.
#include "apps/pdv/descontos_locais.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "dao/testing/banco_temporario.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DescontosLocaisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = banco_.db();
    ASSERT_NE(db_, nullptr);
    cadastros_ = std::make_shared<sync::MasterDataSync>(db_, "org1");
  }
  void TearDown() override {
    cadastros_.reset();
    db_.reset();
  }
  void Put(const std::string& id, const std::string& texto) {
    ASSERT_TRUE(cadastros_->UpsertEntity(Background(), "desconto", id, texto, false).ok());
  }
  std::vector<std::string> Ids(const ::Filter& f) {
    DescontosLocais store(cadastros_);
    auto r = store.List(Background(), f);
    EXPECT_TRUE(r.ok()) << r.status();
    std::vector<std::string> ids;
    if (r.ok())
      for (const auto& m : *r) ids.push_back(static_cast<const ::desconto::Desconto&>(*m).id());
    return ids;
  }

  dao::testing::BancoTemporario banco_{"descontos_locais"};
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<sync::MasterDataSync> cadastros_;
};

TEST_F(DescontosLocaisTest, ListsTheSyncedRulesSkippingAnUnreadableOne) {
  Put("b", json{{"id", "b"}, {"nome", "B"}, {"situacao", "SITUACAO_ATIVO"}}.dump());
  Put("a", json{{"id", "a"}, {"nome", "A"}, {"situacao", "SITUACAO_INATIVO"}}.dump());
  Put("c", json{{"id", "c"}, {"descontoPercentual", "muito"}}.dump());  // unreadable
  Put("d", json{{"id", "d"}, {"situacao", "SITUACAO_ATIVO"}, {"chaveNova", 1}}.dump());
  EXPECT_EQ(Ids(::Filter()), (std::vector<std::string>{"a", "b", "d"}));
  struct Case {
    std::string valor;
    std::vector<std::string> ids;
  };
  for (const auto& c : std::vector<Case>{
           {"SITUACAO_ATIVO", {"b", "d"}}, {"situacao_inativo", {"a"}}, {"ATIVO", {}}}) {
    SCOPED_TRACE(c.valor);
    ::Filter f;
    f.set_limit(1);  // the limit and other conditions are not this store's
    auto* cond = f.add_conditions();
    cond->set_field_name("situacao");
    cond->set_value(c.valor);
    auto* outra = f.add_conditions();
    outra->set_field_name("nome");
    outra->set_value("X");
    EXPECT_EQ(Ids(f), c.ids);
  }
  DescontosLocais store(cadastros_);
  ::desconto::Desconto d;
  d.set_id("novo");
  EXPECT_TRUE(store.Create(Background(), d).ok());
  auto lido = store.Get(Background(), "b");
  ASSERT_TRUE(lido.ok());
  EXPECT_EQ(*lido, nullptr);
  EXPECT_EQ(Ids(::Filter()), (std::vector<std::string>{"a", "b", "d"}));
}

TEST_F(DescontosLocaisTest, SalesGetThePromotionInProcess) {
  Put("p10", json{{"id", "p10"},
                  {"nome", "DEZ"},
                  {"situacao", "SITUACAO_ATIVO"},
                  {"descontoPercentual", 10}}
                 .dump());
  Put("ruim", "{\"id\":\"ruim\",\"descontoPercentual\":\"dez\"}");
  auto consultas =
      ConsultasLocais::New(cadastros_, std::make_shared<const app::EnderecosPublicos>());
  ASSERT_TRUE(consultas.ok()) << consultas.status();
  auto servico = NovoDescontoLocal(cadastros_, (*consultas)->clientes());
  ASSERT_TRUE(servico.ok()) << servico.status();
  auto cliente = DescontoLocal(*servico);
  ::desconto::GetDescontoRequest req;
  req.mutable_criterio()->set_valor_venda(50);
  auto r = cliente->GetDesconto(Background(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->desconto_elegivel().id(), "p10");
  EXPECT_TRUE(r->desconto_elegivel().todos_os_itens());
  // A group rule reads the customer's group from the synced people: a
  // customer of the group gets it (higher priority), one of another group or
  // one the device does not know gets the plain promotion.
  Put("grupo", json{{"id", "grupo"},
                    {"situacao", "SITUACAO_ATIVO"},
                    {"grupoId", "g1"},
                    {"tipoGrupo", "TIPO_GRUPO_CLIENTE"},
                    {"prioridade", 1},
                    {"descontoPercentual", 5}}
                   .dump());
  ASSERT_TRUE(cadastros_
                  ->UpsertEntity(Background(), "pessoa", "cli",
                                 json{{"id", "cli"}, {"nome", "ANA"}, {"grupoId", "g1"}}.dump(),
                                 false)
                  .ok());
  ASSERT_TRUE(cadastros_
                  ->UpsertEntity(Background(), "pessoa", "outra",
                                 json{{"id", "outra"}, {"nome", "BIA"}, {"grupoId", "g2"}}.dump(),
                                 false)
                  .ok());
  struct Caso {
    const char* cliente;
    const char* desconto;
  } casos[] = {{"cli", "grupo"}, {"outra", "p10"}, {"ninguem", "p10"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cliente);
    req.mutable_criterio()->set_cliente_id(c.cliente);
    req.mutable_criterio()->set_primeira_compra(false);
    r = cliente->GetDesconto(Background(), req);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->desconto_elegivel().id(), c.desconto);
  }
}

// The terminal's wiring takes its people and product registries; without
// them the discount service is not built, and the error names them.
TEST_F(DescontosLocaisTest, TheWiringNeedsThePeopleAndProductRegistries) {
  auto s = NovoDescontoLocal(cadastros_, ClientesLocais{});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.status().message(),
            "ligação de Descontos: sem valor e sem motivo de ausência: pessoas, produtos");
}

}  // namespace
}  // namespace dv::pdv
