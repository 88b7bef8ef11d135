/*
 * Exercises the quantity and movement-type rules through a real message collector. In both tables
 * each row gets a collector of its own and states whether, or which, message it expects. One
 * product is then checked against the full text, and the same collector is reused for the calls
 * that must add nothing.
 */
#include "apps/estoque/produto/regras.h"

#include <gtest/gtest.h>

namespace {

// `%f` prints six decimals, hence 2.500000 for a quantity of 2.5.
const char* kArroz25 =
    "O produto (ARROZ) não permite quantidade(2.500000) fracionada. Caso deseje movimentar este "
    "produto por fração, entre no cadastro do mesmo e marque a opção PRODUTO FRACIONAVEL.";

TEST(QuantidadeFracionavel, WholeQuantitiesUnlessFractionable) {
  struct Case {
    const char* name;
    std::string un;
    bool fracionavel;
    double quantidade;
    bool message;
  };
  // The sign plays no part, only the fraction does. Units must match to the letter, so `kg` and
  // `KG` followed by a blank are treated like any other unit and get the message.
  const std::vector<Case> cases = {
      {"fraction of a unit", "UN", false, 2.5, true},
      {"whole", "UN", false, 3, false},
      {"zero", "UN", false, 0, false},
      {"negative whole", "UN", false, -4, false},
      {"negative fraction", "UN", false, -1.5, true},
      {"large whole", "UN", false, 1500000, false},
      {"KG", "KG", false, 0.35, false},
      {"M2", "M2", false, 0.35, false},
      {"lower-case kg", "kg", false, 0.35, true},
      {"blank after KG", "KG ", false, 0.35, true},
      {"fractionable product", "UN", true, 0.35, false},
  };
  for (const auto& c : cases) {
    ::produto::Produto p;
    p.set_nome("ARROZ");
    p.set_un(c.un);
    p.set_isfracionavel(c.fracionavel);
    auto v = dv::validation::Validation::NewWithContext(dv::Background());
    EXPECT_TRUE(dv::produto::ValidateMovimentoQuantidadeFracionavel(v, &p, c.quantidade).ok())
        << c.name;
    auto errors = v.GetErrors();
    EXPECT_EQ(errors.size(), c.message ? 1u : 0u) << c.name;
  }
  ::produto::Produto arroz;
  arroz.set_nome("ARROZ");
  arroz.set_un("UN");
  auto v = dv::validation::Validation::NewWithContext(dv::Background());
  ASSERT_TRUE(dv::produto::ValidateMovimentoQuantidadeFracionavel(v, &arroz, 2.5).ok());
  EXPECT_EQ(v.GetErrors(), std::vector<std::string>{kArroz25});
  // An integral type is accepted as well; no product, no message.
  ASSERT_TRUE(dv::produto::ValidateMovimentoQuantidadeFracionavel(v, &arroz, 7).ok());
  ASSERT_TRUE(dv::produto::ValidateMovimentoQuantidadeFracionavel(v, nullptr, 0.5).ok());
  // The ARROZ message was already read by `GetErrors()`; this holds only if that read emptied the
  // collector and the last two calls added nothing.
  EXPECT_TRUE(v.Validated());
}

TEST(MovimentoTipo, EntryOrExitOnly) {
  struct Case {
    std::string tipo;
    std::string message;  // empty: none
  };
  // The bad value is printed in quotes, so an empty type still shows in the message and a quote
  // inside it comes out escaped.
  const std::vector<Case> cases = {
      {"e", ""},
      {"s", ""},
      {"E", R"(Tipo de movimento de estoque inválido: "E". Utilize "e" ou "s")"},
      {"entrada", R"(Tipo de movimento de estoque inválido: "entrada". Utilize "e" ou "s")"},
      {"", R"(Tipo de movimento de estoque inválido: "". Utilize "e" ou "s")"},
      {"a\"b", R"(Tipo de movimento de estoque inválido: "a\"b". Utilize "e" ou "s")"},
  };
  for (const auto& c : cases) {
    auto v = dv::validation::Validation::NewWithContext(dv::Background());
    dv::produto::ValidateMovimentoTipo(v, c.tipo);
    auto errors = v.GetErrors();
    if (c.message.empty()) {
      EXPECT_TRUE(errors.empty()) << c.tipo;
    } else {
      EXPECT_EQ(errors, std::vector<std::string>{c.message}) << c.tipo;
    }
  }
}

}  // namespace
