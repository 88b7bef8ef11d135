/*
 * Checks the summary by nozzle on fuellings built in memory, with no store or service behind it.
 * One test runs a table of single-nozzle lists and compares jumps, litres, difference and the
 * exact notices; the other mixes states and nozzles to check totals, order and counts. Both build
 * their input with the same helper and a fixed base time, so the hours in the expected notices are
 * constant.
 */
#include <vector>

#include "apps/posto/abastecimento.h"
#include "gtest/gtest.h"
#include "types/timestamp.h"

namespace dv::posto {
namespace {

using ::abastecimento::Abastecimento;

// 2026-12-18 13:00 UTC, 10:00 in Fortaleza.
const absl::Time kDez = absl::FromUnixSeconds(1'797'598'800);

// The minute is an offset from kDez, so 5 shows as 10:05 in a notice. The volume is given apart
// from the two totaliser readings, which lets a case make them disagree.
Abastecimento De(int bico, int minuto, double inicial, double final_, double volume,
                 ::abastecimento::Situacao s = ::abastecimento::SITUACAO_VENDIDO,
                 double valor = 0) {
  Abastecimento a;
  a.set_num_bico(bico);
  a.set_num_bomba("B" + std::to_string(bico));
  a.set_encerrante_inicial(inicial);
  a.set_encerrante_final(final_);
  a.set_volume(volume);
  a.set_situacao(s);
  a.set_valor_total(valor);
  types::SetTimestamp(kDez + absl::Minutes(minuto), a.mutable_data_hora());
  return a;
}

// A plain vector lets EXPECT_EQ check the text, number and order of the notices at once.
std::vector<std::string> Avisos(const ::abastecimento::ResumoPorBicoResponse& r) {
  return {r.avisos().begin(), r.avisos().end()};
}

// In the continuous case the second fuelling starts 0.0004 above the previous end, inside the
// tolerance, and 10 + 9.9996 rounds to 20. The cases with a jump or a drop keep the difference at
// 0, because the gap between fuellings enters neither side of it.
TEST(ResumoPorBicoTest, TotalisersBesideTheFuellings) {
  struct Caso {
    const char* nome;
    std::vector<Abastecimento> lista;
    int saltos;
    double encerrante, diferenca;
    std::vector<std::string> avisos;
  } casos[] = {
      {"contínuos", {De(1, 0, 1000, 1010, 10), De(1, 5, 1010.0004, 1020, 9.9996)}, 0, 20, 0, {}},
      {"salto",
       {De(1, 0, 1000, 1010, 10), De(1, 5, 1010.5, 1020.5, 10)},
       1,
       20,
       0,
       {"Bico 1: 0.500 L passaram pelo encerrante sem abastecimento registrado (18/12 10:05)"}},
      {"queda pequena ignorada",
       {De(1, 0, 1000, 1010, 10), De(1, 5, 1009.5, 1019.5, 10)},
       0,
       20,
       0,
       {}},
      {"voltou",
       {De(1, 0, 1000, 1010, 10), De(1, 5, 1008, 1018, 10)},
       0,
       20,
       0,
       {"Bico 1: encerrante voltou de 1010.000 para 1008.000 em 18/12 10:05 (troca de placa ou "
        "virada do totalizador)"}},
      {"virou",
       {De(1, 0, 999990, 5, 15)},
       0,
       15,
       0,
       {"Bico 1: encerrante virou no abastecimento de 18/12 10:00 (999990.000 → 5.000); litros "
        "contados pelo volume da bomba"}},
      // Same time: the lower totaliser first, so no jump and no drop.
      {"empate", {De(1, 0, 1010, 1020, 10), De(1, 0, 1000, 1010, 10)}, 0, 20, 0, {}},
      // 0.0625 l rounds away from zero to 0.063, never to 0.062.
      {"arredonda", {De(1, 0, 1000, 1000.0625, 0.06)}, 0, 0.063, 0.003, {}},
  };
  for (const auto& c : casos) {
    auto r = ResumePorBico(c.lista);
    // Asserted first, because the checks after it read bicos(0).
    ASSERT_EQ(r.bicos_size(), 1) << c.nome;
    EXPECT_EQ(r.bicos(0).saltos_size(), c.saltos) << c.nome;
    EXPECT_DOUBLE_EQ(r.bicos(0).litros_encerrante(), c.encerrante) << c.nome;
    EXPECT_DOUBLE_EQ(r.bicos(0).diferenca(), c.diferenca) << c.nome;
    EXPECT_EQ(Avisos(r), c.avisos) << c.nome;
  }
}

// Nozzle 1 runs from 100 to 135: 20 sold, 5 calibrated, 5 in sale and 5 pending add up to the 35
// of the totaliser, so the difference is 0.
TEST(ResumoPorBicoTest, StatesCountsAndNozzleOrder) {
  // Placed first in the list although its nozzle is 3, to show that the output is ordered by
  // nozzle number.
  Abastecimento bloqueado = De(3, 0, 50, 60, 10, ::abastecimento::SITUACAO_PENDENTE);
  bloqueado.set_bloqueio("Bico 3 não está cadastrado");
  // A fuelling with no state set must land among the pending litres.
  Abastecimento semEstado = De(1, 20, 130, 135, 5, ::abastecimento::SITUACAO_UNSPECIFIED);
  auto r =
      ResumePorBico({bloqueado, De(1, 0, 100, 110, 10, ::abastecimento::SITUACAO_VENDIDO, 58.9),
                     De(1, 5, 110, 120, 10, ::abastecimento::SITUACAO_VENDIDO, 58.905),
                     De(1, 10, 120, 125, 5, ::abastecimento::SITUACAO_AFERICAO),
                     De(1, 15, 125, 130, 5, ::abastecimento::SITUACAO_EM_VENDA), semEstado});
  ASSERT_EQ(r.bicos_size(), 2);
  const auto& um = r.bicos(0);
  EXPECT_EQ(um.num_bico(), 1);
  EXPECT_EQ(um.num_bomba(), "B1");
  EXPECT_EQ(um.encerrante_inicial(), 100);
  EXPECT_EQ(um.encerrante_final(), 135);
  EXPECT_EQ(um.litros_vendidos(), 20);
  EXPECT_EQ(um.litros_afericao(), 5);
  EXPECT_EQ(um.litros_em_venda(), 5);
  EXPECT_EQ(um.litros_pendentes(), 5);
  EXPECT_EQ(um.diferenca(), 0);
  // 58.9 + 58.905 is 117.805, which rounds up to 117.81 on the total and not sale by sale.
  EXPECT_DOUBLE_EQ(um.valor_vendido(), 117.81);
  EXPECT_EQ(um.quantidade(), 5);
  EXPECT_EQ(r.bicos(1).num_bico(), 3);
  EXPECT_EQ(r.bicos(1).litros_pendentes(), 10);
  // The two without a sale are the pending one on nozzle 3 and the one without a state on nozzle
  // 1; the one in sale is not counted.
  EXPECT_EQ(Avisos(r), (std::vector<std::string>{
                           "2 abastecimento(s) do período ainda sem venda",
                           "1 abastecimento(s) em bico sem cadastro: não podem ir para a venda"}));
  // An empty list gives neither nozzles nor notices.
  EXPECT_EQ(ResumePorBico({}).bicos_size(), 0);
  EXPECT_EQ(ResumePorBico({}).avisos_size(), 0);
}

}  // namespace
}  // namespace dv::posto
