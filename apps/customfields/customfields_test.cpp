// Custom-field values against the company's definitions, over a real SQLite
// store of definitions with deleted ones beside it: the messages, their
// order, the rules of each type and the failures of the lookups.
#include "apps/customfields/customfields.h"

#include <gtest/gtest.h>

#include "apps/customfields/customfields.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "grpc/plugins/service/testing/crud_com_excluidos.h"

namespace {

using ::customfields::CustomField;
using dv::crud::testing::CrudComExcluidos;
using dv::customfields::Definicoes;
using dv::customfields::Valores;

// Creation, validation and the Validation object all get the same org value, 1, so the definitions
// are written and looked up for one company.
dv::Context OrgDosCampos() { return dv::Context().WithValue(std::string("org"), std::string("1")); }

// The id is derived from the name, cf-numero for numero, so a name used twice would repeat the id
// as well. The defaults give an active definition of pedido with an empty label; the messages then
// show the name, as in "O campo data".
CustomField Def(const std::string& nome, ::customfields::CustomField_FieldType tipo,
                const std::string& entidade = "pedido", bool ativo = true,
                const std::string& rotulo = "") {
  CustomField c;
  c.set_id("cf-" + nome);
  c.set_name(nome);
  c.set_label(rotulo);
  c.set_fieldtype(tipo);
  c.set_entitytype(entidade);
  c.set_active(ativo);
  return c;
}

// A name given twice keeps its last value, because each pair is assigned over the one before.
Valores Mapa(std::initializer_list<std::pair<const std::string, std::string>> pares) {
  Valores v;
  for (const auto& [k, val] : pares) v[k] = val;
  return v;
}

// GoogleTest builds a new fixture per test, so a failure put into store_ by one test does not
// reach the next.
class CamposPersonalizados : public ::testing::Test {
 protected:
  void SetUp() override {
    // The SQLite DAO holds the live definitions, and the wrapper around it adds the deleted ones
    // and the failures that tests can order.
    store_ = std::make_shared<CrudComExcluidos>(dv::dao::sqlitejson::NewSQLDataBase(
        banco_.db(), "customfields", CustomField::default_instance()));
    using T = ::customfields::CustomField_FieldType;
    // One live definition per type rule, plus one of another entity and one inactive. Only numero
    // has a label, which makes label and name tell apart in the messages.
    for (const auto& d : {
             Def("numero", T::CUSTOM_FIELD_FIELD_TYPE_NUMBER, "pedido", true, "Número da placa"),
             Def("data", T::CUSTOM_FIELD_FIELD_TYPE_DATE),
             Def("opcoes", T::CUSTOM_FIELD_FIELD_TYPE_MULTI_SELECT),
             Def("ok", T::CUSTOM_FIELD_FIELD_TYPE_BOOLEAN),
             Def("texto", T::CUSTOM_FIELD_FIELD_TYPE_TEXT),
             Def("da_pessoa", T::CUSTOM_FIELD_FIELD_TYPE_NUMBER, "pessoa"),
             Def("inativo", T::CUSTOM_FIELD_FIELD_TYPE_NUMBER, "pedido", false),
         }) {
      // A fatal failure here makes GoogleTest skip the test body, so no rule is checked against a
      // half-filled store.
      ASSERT_TRUE(store_->Create(OrgDosCampos(), d).ok());
    }
    // This definition goes only to the deleted ones and is not created above. It is a number, so a
    // text value for it would give a message if it were treated as live.
    store_->Exclui(Def("antigo", T::CUSTOM_FIELD_FIELD_TYPE_NUMBER), absl::Now(), "u1");
  }

  // The messages ValidateValues adds for the sales documents' entity.
  std::vector<std::string> Mensagens(const Valores& valores, const Definicoes& defs) {
    // A new Validation per call keeps the messages of one case out of the next.
    auto v = dv::validation::Validation::NewWithContext(OrgDosCampos());
    auto st = defs.ValidateValues(OrgDosCampos(), v, "pedido", valores);
    // Not fatal: the messages gathered so far are still returned and compared when the lookup
    // fails.
    EXPECT_TRUE(st.ok()) << st;
    return v.GetErrors();
  }
  std::vector<std::string> Mensagens(const Valores& valores) {
    return Mensagens(valores, Definicoes(store_));
  }

  // Declared before store_ so that it is destroyed after it; the DAO inside store_ works on this
  // database.
  dv::dao::testing::BancoTemporario banco_{"customfields"};
  std::shared_ptr<CrudComExcluidos> store_;
};

TEST_F(CamposPersonalizados, CleanTrimsAndDropsEmptyPairs) {
  // Four pairs go in and two stay: the name " cor " is trimmed to "cor", "vazio" falls for a value
  // of spaces only and "sem nome" for a name of spaces only.
  const auto limpo = dv::customfields::Clean(
      Mapa({{" cor ", "  azul "}, {"vazio", "   "}, {"  ", "sem nome"}, {"tam", "G"}}));
  EXPECT_EQ(limpo.size(), 2u);
  EXPECT_EQ(limpo.at("cor"), "azul");
  EXPECT_EQ(limpo.at("tam"), "G");
  EXPECT_TRUE(dv::customfields::Clean(Valores()).empty());
}

// A protobuf map has no defined iteration order, so this order has to come from sorting. It goes
// by name, not label: sorted by label, "Número da placa" would come before "data" in byte order.
// The unknown "aa" still comes after every type message, though it sorts before "data".
TEST_F(CamposPersonalizados, MessagesInNameOrderTypesBeforeUnknownNames) {
  EXPECT_EQ(Mensagens(Mapa({{"zz", "x"},
                            {"ok", "True"},
                            {"numero", "1,5"},
                            {"data", "2023-02-30"},
                            {"aa", "y"},
                            {"opcoes", R"(["a",1])"}})),
            (std::vector<std::string>{
                "O campo data precisa ser uma data no formato AAAA-MM-DD",
                "O campo Número da placa precisa ser um número, com ponto como separador decimal",
                "O campo ok aceita só true ou false",
                R"(O campo opcoes precisa ser uma lista JSON de opções, como ["a","b"])",
                "Campo personalizado \"aa\" não existe",
                "Campo personalizado \"zz\" não existe",
            }));
}

TEST_F(CamposPersonalizados, RulesOfEachType) {
  struct Caso {
    const char* campo;
    std::string valor;
    bool aceito;
  };
  const std::string mil(1000, 'a');
  // 1000 code points but 2000 bytes in UTF-8. That it passes, and fails with one more letter,
  // shows that the limit counts code points and not bytes.
  std::string milAcentos;
  for (int i = 0; i < 1000; ++i) milAcentos += "é";
  // Number edges: a hexadecimal needs its binary exponent, so 0x1.8p3 (1.5 times 8, 12) passes and
  // 0x10 fails; 1e-400 underflows and passes while 1e400 overflows and fails. Dates need zero
  // padding and a real day: 29 February passes in 2024, a leap year, and fails in 2023. A JSON
  // null counts as a list without options.
  const std::vector<Caso> casos = {
      {"numero", "1.5", true},
      {"numero", "-2.5e10", true},
      {"numero", "+.5", true},
      {"numero", "0x1.8p3", true},
      {"numero", "Inf", true},
      {"numero", "-infinity", true},
      {"numero", "NaN", true},
      {"numero", "1e-400", true},
      {"numero", "1,5", false},
      {"numero", "1e400", false},
      {"numero", "0x10", false},
      {"numero", " 1", false},
      {"numero", "1.", true},
      {"numero", ".", false},
      {"numero", "1e", false},
      {"data", "2024-02-29", true},
      {"data", "2023-02-29", false},
      {"data", "2024-02-30", false},
      {"data", "2024-2-3", false},
      {"data", "2024-13-01", false},
      {"data", "24-02-01", false},
      {"opcoes", R"(["a","b"])", true},
      {"opcoes", "[]", true},
      {"opcoes", "null", true},
      {"opcoes", R"(["a",1])", false},
      {"opcoes", R"("a")", false},
      {"opcoes", "a,b", false},
      {"ok", "true", true},
      {"ok", "false", true},
      {"ok", "True", false},
      {"ok", "1", false},
      {"texto", mil, true},
      {"texto", milAcentos, true},
      {"texto", mil + "a", false},
      {"texto", milAcentos + "é", false},
      {"texto", "qualquer coisa", true},
  };
  for (const auto& c : casos) {
    // Cut to 20 bytes so that the values of 1000 letters do not flood the failure output.
    SCOPED_TRACE(std::string(c.campo) + " = " + c.valor.substr(0, 20));
    // Each value is validated alone, so a message can come only from its own rule.
    EXPECT_EQ(Mensagens(Mapa({{c.campo, c.valor}})).empty(), c.aceito);
  }
  // Past the length nothing else is checked.
  EXPECT_EQ(Mensagens(Mapa({{"numero", std::string(1001, 'x')}})),
            std::vector<std::string>{"O campo Número da placa aceita até 1000 caracteres"});
}

// None of these values is a number, so each would give a message if its definition were applied.
// The field of pessoa is not reported as an unknown name either, although the entity asked for is
// pedido.
TEST_F(CamposPersonalizados, WhatPassesUnchecked) {
  // A deleted definition's value, another entity's field, an inactive field
  // and an empty value.
  EXPECT_TRUE(Mensagens(Mapa({{"antigo", "não é número"},
                              {"da_pessoa", "não é número"},
                              {"inativo", "não é número"},
                              {"numero", ""}}))
                  .empty());
  EXPECT_TRUE(Mensagens(Valores()).empty());
}

// The cases run in the order listed. Only the last two use store_, and each puts in its failure
// just before its call; the ones before them use no definitions or a separate DAO over the same
// table.
TEST_F(CamposPersonalizados, FailuresOfTheLookups) {
  const auto ctx = OrgDosCampos();
  struct Caso {
    const char* nome;
    std::function<absl::Status()> chamada;
    absl::StatusCode codigo;
    std::string texto;
  };
  // Shared by all the cases through the captures, so the check at the end covers every one of
  // them.
  auto v = dv::validation::Validation::NewWithContext(ctx);
  // A store of definitions that keeps no deleted ones.
  auto semExcluidos = std::make_shared<Definicoes>(dv::dao::sqlitejson::NewSQLDataBase(
      banco_.db(), "customfields", CustomField::default_instance()));
  // The pair of cases on semExcluidos shows that the deleted definitions are consulted only for a
  // name not found among the live ones: "cor" needs them and fails, "texto" does not and passes.
  const std::vector<Caso> casos = {
      {"no service",
       [&] {
         return dv::customfields::ValidateValues(nullptr, ctx, v, "pedido",
                                                 Mapa({{"cor", "azul"}}));
       },
       absl::StatusCode::kInternal, "campos personalizados: serviço não iniciado"},
      {"no service, no values",
       [&] { return dv::customfields::ValidateValues(nullptr, ctx, v, "pedido", Valores()); },
       absl::StatusCode::kOk, ""},
      {"unknown name, no deleted ones kept",
       [&] {
         return semExcluidos->ValidateValues(ctx, v, "pedido", Mapa({{"cor", "azul"}}));
       },
       absl::StatusCode::kInternal,
       "falha ao consultar os campos personalizados excluídos: o DAO dos campos personalizados "
       "não guarda os excluídos"},
      {"known names only, no deleted ones needed",
       [&] {
         return semExcluidos->ValidateValues(ctx, v, "pedido", Mapa({{"texto", "x"}}));
       },
       absl::StatusCode::kOk, ""},
      {"deleted ones unreadable",
       [&] {
         store_->FalhaExcluidos(absl::UnavailableError("banco ocupado"));
         return Definicoes(store_).ValidateValues(ctx, v, "pedido", Mapa({{"cor", "azul"}}));
       },
       absl::StatusCode::kInternal,
       "falha ao consultar os campos personalizados excluídos: banco ocupado"},
      {"definitions unreadable",
       [&] {
         store_->FalhaLista(absl::UnavailableError("banco ocupado"));
         return Definicoes(store_).ValidateValues(ctx, v, "pedido", Mapa({{"texto", "x"}}));
       },
       absl::StatusCode::kInternal, "falha ao consultar os campos personalizados: banco ocupado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const absl::Status st = c.chamada();
    EXPECT_EQ(st.code(), c.codigo) << st;
    // An OK status has an empty message, which is why the passing cases expect an empty text.
    EXPECT_EQ(st.message(), c.texto);
  }
  EXPECT_TRUE(v.Validated()) << "a failed lookup adds no message";
}

}  // namespace
