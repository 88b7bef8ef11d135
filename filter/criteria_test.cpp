#include "filter/criteria.h"

#include <gtest/gtest.h>

#include "filter/builders.h"

namespace dv::filter {
namespace {

TEST(Criteria, Parts) {
  EXPECT_EQ(BuildCriteriaFromFilterWithDefaults(nullptr, {}, {}), "");
  ::Filter only_or;
  Builder(&only_or).Or({Eq("a", "1")});
  EXPECT_EQ(BuildCriteriaFromFilterWithDefaults(&only_or, {}, {}), "");
  ::Filter main;
  main.set_main("joão");
  EXPECT_EQ(BuildCriteriaFromFilterWithDefaults(&main, {}, {}), "Busca: joão");

  ::Filter f;
  Builder(&f)
      .Lte("data", "2024-03-31")
      .Gte("data", "2024-03-01")
      .Ne("situacao", "FECHADO")
      .NotNull("x")
      .Gte("n", 1)
      .Gte("n", 2);
  Condition sel;
  sel.set_field_name("uf");
  sel.set_label("UF");
  sel.set_operator_(::IN);
  sel.add_values()->set_value("CE");
  sel.add_values()->set_value("PI");
  Builder(&f).AddCondition(sel);
  f.set_main("x");
  auto value = [](std::string_view field, std::string_view v) -> std::string {
    if (field == "situacao") return "Fechado";
    if (v == "PI") return "";
    return std::string(v);
  };
  auto label = [](std::string_view field) -> std::string { return field == "data" ? "Data" : ""; };
  EXPECT_EQ(BuildCriteriaFromFilterWithDefaults(&f, value, label),
            "Data entre 2024-03-01 e 2024-03-31, situacao igual a Fechado, n maior ou igual 1, "
            "n maior ou igual 2, UF em CE, PI, Busca: x");

  ::Filter three;
  Builder(&three).Gte("d", "1").Lte("d", "2").Eq("d", "3");
  EXPECT_EQ(BuildCriteriaFromFilter(&three, {}, {}, {}), "d GTE 1, d LTE 2, d EQUALS 3");
  ::Filter odd;
  Condition c;
  c.set_field_name("z");
  c.set_value("1");
  c.set_operator_(static_cast<::Operator>(42));
  Builder(&odd).AddCondition(c);
  EXPECT_EQ(BuildCriteriaFromFilterWithDefaults(&odd, {}, {}), "z 42 1");
}

}  // namespace
}  // namespace dv::filter
