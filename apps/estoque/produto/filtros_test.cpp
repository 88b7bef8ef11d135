// The product screen's default filter: fixed data, a fresh copy each call.
#include "apps/estoque/produto/filtros.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dv::produto {
namespace {

// Pins the size, order and key entries of the fixed filter, so adding or moving a field or
// condition means updating the counts and positions here.
TEST(ProdutoDefaultFilters, SearchBoxAndCatalogue) {
  const ::Filter a = DefaultFilters();
  ::Filter b = DefaultFilters();
  // Comparing the serialized bytes covers the fields that no assertion below names.
  EXPECT_EQ(a.SerializeAsString(), b.SerializeAsString());
  EXPECT_EQ(a.main_label(), "Consulta por nome, código, aplicação, descrição");
  // Three line breaks mean the help text has four lines.
  EXPECT_EQ(std::count(a.main_help().begin(), a.main_help().end(), '\n'), 3);
  ASSERT_EQ(a.main_fields_size(), 7);
  EXPECT_EQ(a.main_fields(0).field_name(), "codigoProduto");
  EXPECT_EQ(a.main_fields(6).field_name(), "descricao");
  ASSERT_EQ(a.conditions_size(), 67);
  struct Case {
    int at;
    const char* campo;
    ::FieldType tipo;
    ::Operator op;
    // The number of preset options the condition offers; 0 means it carries no list of its own.
    int valores;
  };
  // Positions count from 0, so 66 is the last of the 67. A condition inserted in the middle shifts
  // the later positions.
  for (const auto& c : std::vector<Case>{{0, "createdAt", ::DATE, ::BETWEEN, 0},
                                         {4, "situacao", ::STRING, ::EQUALS, 2},
                                         {17, "tags[*].value", ::MULTI_SELECT, ::IN, 0},
                                         {26, "dadosFiscais.icmsOrigem", ::STRING, ::IN, 9},
                                         {34, "markup", ::FLOAT, ::BETWEEN, 0},
                                         {40, "quantidadeEmbalagem", ::INT, ::BETWEEN, 0},
                                         {48, "stockMovement", ::STRING, ::EQUALS, 8},
                                         {49, "rentabilidade", ::STRING, ::EQUALS, 4},
                                         {66, "ecommerce.hidePrice", ::BOOLEAN, ::EQUALS, 0}}) {
    SCOPED_TRACE(c.campo);
    EXPECT_EQ(a.conditions(c.at).field_name(), c.campo);
    EXPECT_EQ(a.conditions(c.at).field_type(), c.tipo);
    EXPECT_EQ(a.conditions(c.at).operator_(), c.op);
    EXPECT_EQ(a.conditions(c.at).values_size(), c.valores);
  }
  EXPECT_EQ(a.conditions(17).lookup_url(), "tag/PRODUTO");
  EXPECT_EQ(a.limit(), 0);
  EXPECT_TRUE(a.orderby().empty());
  // A caller's change stays in its copy.
  b.mutable_conditions()->Clear();
  // Emptying b must leave the next call with the full 67.
  EXPECT_EQ(DefaultFilters().conditions_size(), 67);
}

}  // namespace
}  // namespace dv::produto
