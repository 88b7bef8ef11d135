// The trash registry over a store that keeps deleted records: descriptions,
// the default search, restoring with its checks, and the registrations.
#include "apps/trash/trash.h"

#include <gtest/gtest.h>

#include "apps/customfields/customfields.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "dvtest/doc.pb.h"
#include "grpc/plugins/service/testing/crud_com_excluidos.h"
#include "grpc/status_errors.h"

namespace {

using dv::Context;
using dv::crud::testing::CrudComExcluidos;
using dv::trash::Registro;
using dv::trash::Resource;

Context OrgDaLixeira() { return Context().WithValue(std::string("org"), std::string("1")); }

dvtest::Doc Doc(const std::string& id, const std::string& nome, int64_t numero) {
  dvtest::Doc d;
  d.set_id(id);
  d.set_nome(nome);
  d.set_numero(numero);
  return d;
}

// Gives each test a new registry and a store with three deleted records, one for each way a
// description can turn out.
class Lixeira : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<CrudComExcluidos>(
        dv::dao::sqlitejson::NewSQLDataBase(banco_.db(), "docs", dvtest::Doc::default_instance()));
    // "a" has both number and name, "b" only a name because numero 0 counts as unset, and "c"
    // neither, so its description falls back to the id.
    store_->Exclui(Doc("a", "ACME", 7), absl::FromUnixSeconds(1700000000), "u1");
    store_->Exclui(Doc("b", "ACME", 0), absl::FromUnixSeconds(1700000001), "u2");
    store_->Exclui(Doc("c", "", 0), absl::FromUnixSeconds(1700000002), "u3");
  }
  // Members are destroyed in reverse order, so the registry and the store go before the database
  // they work on.
  dv::dao::testing::BancoTemporario banco_{"lixeira"};
  std::shared_ptr<CrudComExcluidos> store_;
  Registro registro_;
};

// Registers with no callbacks, so the descriptions checked here come from DescricaoPadrao. The
// indexes rely on the store listing records in the order they were deleted.
TEST_F(Lixeira, ListsDeletedRecordsWithTheirDescriptions) {
  ASSERT_TRUE(registro_.Register(Resource<dvtest::Doc>{"vendas.teste", store_}).ok());
  auto entrada = registro_.Find("vendas.teste");
  ASSERT_TRUE(entrada.has_value());
  auto itens = entrada->list(OrgDaLixeira(), ::Filter());
  ASSERT_TRUE(itens.ok()) << itens.status();
  ASSERT_EQ(itens->size(), 3u);
  EXPECT_EQ((*itens)[0].id(), "a");
  EXPECT_EQ((*itens)[0].description(), "7 · ACME");
  EXPECT_EQ((*itens)[0].deleted_at().seconds(), 1700000000);
  EXPECT_EQ((*itens)[0].deleted_by(), "u1");
  EXPECT_EQ((*itens)[1].description(), "ACME");
  EXPECT_EQ((*itens)[2].description(), "c") << "nothing set: its id";
  EXPECT_FALSE(registro_.Find("outro").has_value());
}

TEST_F(Lixeira, DefaultSearch) {
  struct Caso {
    const google::protobuf::Descriptor* tipo;
    std::string busca;
    std::vector<std::string> campos;
  };
  // Each case names the fields expected in the order of the candidates, so "name" comes before
  // "description". The last case has no search text and must add no condition.
  const std::vector<Caso> casos = {
      // Text fields only: a numeric "numero" is described, not searched.
      {dvtest::Doc::descriptor(), "acme", {"nome"}},
      {::customfields::CustomField::descriptor(), "placa", {"name", "description"}},
      {::customfields::CustomField::descriptor(), "", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tipo->full_name() + " " + c.busca);
    ::Filter f;
    f.set_main(c.busca);
    dv::trash::BuscaPadrao(c.tipo, f);
    std::vector<std::string> campos;
    for (const auto& o : f.or_conditions()) {
      campos.push_back(o.field_name());
      EXPECT_EQ(o.operator_(), ::CONTAINS);
      EXPECT_EQ(o.value(), c.busca);
    }
    EXPECT_EQ(campos, c.campos);
    // The search goes only into the or-conditions and leaves the plain conditions alone.
    EXPECT_TRUE(f.conditions().empty());
  }
  // The registered list searches its copy of the caller's filter.
  ASSERT_TRUE(registro_.Register(Resource<dvtest::Doc>{"vendas.teste", store_}).ok());
  ::Filter f;
  f.set_main("acme");
  ASSERT_TRUE(registro_.Find("vendas.teste")->list(OrgDaLixeira(), f).ok());
  EXPECT_TRUE(f.or_conditions().empty());
  // One filter is recorded because the loop above called BuscaPadrao directly and never reached
  // the store. Its single or-condition is the one for "nome".
  ASSERT_EQ(store_->FiltrosDosExcluidos().size(), 1u);
  EXPECT_EQ(store_->FiltrosDosExcluidos()[0].or_conditions_size(), 1);
}

TEST_F(Lixeira, RestoreWithItsChecks) {
  std::vector<std::string> antes;
  bool recusa = true;
  Resource<dvtest::Doc> r{"vendas.teste", store_};
  // The callbacks hold references to recusa and antes, so changing recusa later changes the
  // behaviour of the entry already registered.
  r.Validate = [&](const Context&, dv::validation::Validation& v, const dvtest::Doc& d) {
    if (recusa) {
      v.AddMessage("O registro %s tem o nome %s", {d.id(), d.nome()});
      v.AddMessage("Outro motivo");
    }
    // The refusal travels in the messages added to v, not in this status: restore looks at both.
    return absl::OkStatus();
  };
  r.BeforeRestore = [&](const Context&, const dvtest::Doc& d) {
    antes.push_back(d.id());
    return absl::OkStatus();
  };
  ASSERT_TRUE(registro_.Register(std::move(r)).ok());
  const auto entrada = *registro_.Find("vendas.teste");

  // recusa is still true here, so getting "not found" instead of an invalid argument shows that
  // the lookup comes before validation.
  absl::Status st = entrada.restore(OrgDaLixeira(), "nenhum");
  EXPECT_EQ(st.message(), "registro não encontrado");
  EXPECT_TRUE(dv::Is(st, dv::dao::ErrRecordNotFound));

  st = entrada.restore(OrgDaLixeira(), "a");
  EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_NE(st.message().find("O registro a tem o nome ACME"), std::string::npos) << st;
  EXPECT_NE(st.message().find("Outro motivo"), std::string::npos) << st;
  // One detail for each of the two messages added, besides both texts in the status message.
  EXPECT_EQ(dv::grpcutil::ErrorDetails(st).size(), 2u);
  EXPECT_TRUE(antes.empty()) << "the validation blocks the hook";
  EXPECT_TRUE(store_->Restaurados().empty());

  // With validation passing, the same entry now reaches the hook and then the store, each exactly
  // once for "a".
  recusa = false;
  ASSERT_TRUE(entrada.restore(OrgDaLixeira(), "a").ok());
  EXPECT_EQ(antes, std::vector<std::string>{"a"});
  EXPECT_EQ(store_->Restaurados(), std::vector<std::string>{"a"});
}

// Covers the missing module key, the replacement of an entry and a store without deleted records.
TEST_F(Lixeira, Registrations) {
  EXPECT_TRUE(
      dv::Is(registro_.Register(Resource<dvtest::Doc>{"", store_}), dv::trash::ErrSemModulo));
  EXPECT_TRUE(registro_.Modules().empty());

  // The last registration of a module wins.
  Resource<dvtest::Doc> propria{"vendas.teste", store_};
  propria.Describe = [](const dvtest::Doc& d) { return "doc " + d.id(); };
  ASSERT_TRUE(registro_.Register(std::move(propria)).ok());
  EXPECT_EQ((*registro_.Find("vendas.teste")->list(OrgDaLixeira(), ::Filter()))[0].description(),
            "doc a");
  // The second registration has no Describe, so the default description returns: nothing of the
  // replaced entry is merged in.
  ASSERT_TRUE(registro_.Register(Resource<dvtest::Doc>{"vendas.teste", store_}).ok());
  EXPECT_EQ((*registro_.Find("vendas.teste")->list(OrgDaLixeira(), ::Filter()))[0].description(),
            "7 · ACME");
  // Registering twice under one key leaves one key, not two.
  EXPECT_EQ(registro_.Modules(), std::vector<std::string>{"vendas.teste"});

  // A store that keeps no deleted records is accepted; listing tells why it cannot.
  auto simples =
      dv::dao::sqlitejson::NewSQLDataBase(banco_.db(), "docs", dvtest::Doc::default_instance());
  // The plain JSON store is used here without the wrapper that records deletions, so the cast to
  // dao::SoftDeleteCrud gives null.
  ASSERT_TRUE(registro_.Register(Resource<dvtest::Doc>{"financeiro.teste", simples}).ok());
  auto lista = registro_.Find("financeiro.teste")->list(OrgDaLixeira(), ::Filter());
  EXPECT_EQ(lista.status().message(),
            "o DAO do módulo financeiro.teste não guarda os excluídos para restaurar");
  // Restoring looks the record up through the same helper as listing, so it stops with the same
  // message before any check or change.
  EXPECT_EQ(registro_.Find("financeiro.teste")->restore(OrgDaLixeira(), "a").message(),
            "o DAO do módulo financeiro.teste não guarda os excluídos para restaurar");
}

}  // namespace
