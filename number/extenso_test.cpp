/*
 * Checks the Portuguese wording of money amounts against a table, from zero up to trillions. The
 * rows sit around the points where the wording changes, such as singular and plural, "cem" and
 * "cento", or the joining "e" and "de".
 */
#include <gtest/gtest.h>

#include "number/number.h"

namespace dv::number {
namespace {

TEST(GetValorMonetarioPorExtenso, Table) {
  // Rows 0.999 and 12.345 fix that extra decimals are cut and not rounded, and -100 that the sign
  // is not spoken.
  struct {
    double amount;
    const char* text;
  } cases[] = {
      {0, "zero reais"},
      {0.01, "zero reais e um centavo"},
      {0.5, "zero reais e cinquenta centavos"},
      {0.999, "zero reais e noventa e nove centavos"},
      {1, "um real"},
      {1.01, "um real e um centavo"},
      {2, "dois reais"},
      {21, "vinte e um reais"},
      {100, "cem reais"},
      {101, "cento e um reais"},
      {1000, "mil reais"},
      {1001, "mil e um reais"},
      {1100, "mil e cem reais"},
      {1550, "mil quinhentos e cinquenta reais"},
      {2001, "dois mil e um reais"},
      {100000, "cem mil reais"},
      {123456.78,
       "cento e vinte e três mil quatrocentos e cinquenta e seis reais e setenta e oito centavos"},
      {1000000, "um milhão de reais"},
      {1000001, "um milhão e um reais"},
      {1001000, "um milhão um mil de reais"},
      {2500000, "dois milhões quinhentos mil de reais"},
      {1000000000, "um bilhão de reais"},
      {-100, "cem reais"},
      {12.345, "doze reais e trinta e quatro centavos"},
      {3000000000000.0, "três trilhões de reais"},
  };
  // The amount is printed on failure, since the loop gives no other hint of which row broke.
  for (const auto& c : cases) EXPECT_EQ(GetValorMonetarioPorExtenso(c.amount), c.text) << c.amount;
}

}  // namespace
}  // namespace dv::number
