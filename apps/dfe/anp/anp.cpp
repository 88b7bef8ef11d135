/*
 * Answers which ad rem ICMS rate, biodiesel share or description belongs to an ANP product code,
 * from tables compiled into the program. The rate goes from a code prefix to a fuel kind and then
 * to the period in force; the biodiesel share goes through the product's description instead. Both
 * period searches walk from the oldest period and stop at the first that has not begun, so those
 * tables must stay in ascending date order. A code or an instant that nothing covers gives an
 * Achado with encontrado false.
 */
#include "apps/dfe/anp/anp.h"

#include <array>
#include <optional>

#include "absl/strings/match.h"
#include "base/strings.h"
#include "timezone/timezone.h"

namespace dv::anp {
namespace {

// The kind runs from 1 to 3 and indexes the rates as kind minus 1; 0 is kept for no match.
struct Prefixo {
  std::string_view prefixo;
  int tipo;
};
// First matching prefix wins: 1 gasoline and anhydrous ethanol, 2 diesel and
// biodiesel, 3 LPG.
constexpr std::array<Prefixo, 5> kPrefixos{
    {{"3201", 1}, {"810102", 1}, {"4201", 2}, {"820101", 2}, {"2102", 3}}};

// A period has no end date: it holds until the next row begins, and the last one holds on without
// limit. A new rate is a new row at the end.
struct PeriodoAdRem {
  int ano, mes, dia;
  std::array<double, 3> aliquotas;  // by kind 1..3
};
// Kind 2 in the first row is position 1, 1.12; from 1 January 2026 the same kind gives 1.17.
constexpr std::array<PeriodoAdRem, 2> kAdRem{
    {{2025, 2, 1, {1.47, 1.12, 1.39}}, {2026, 1, 1, {1.57, 1.17, 1.47}}}};

struct PeriodoBio {
  int ano, mes, dia;
  double percentual;
};
constexpr std::array<PeriodoBio, 2> kBiodiesel{{{2024, 3, 1, 14}, {2025, 8, 1, 15}}};

struct Produto {
  std::string_view codigo;
  std::string_view descricao;
};
// The size must match the rows. A larger one would leave entries with an empty code, and an empty
// code looked up would then match one of them and return an empty description instead of OUTROS.
// The descriptions are also data for PercentualBiodiesel, so rewording one can change which
// products have a share.
constexpr std::array<Produto, 72> kProdutos{{
    {"210201001", "PROPANO"},
    {"210201002", "PROPANO ESPECIAL"},
    {"210202001", "BUTANO"},
    {"210202002", "BUTANO ESPECIAL"},
    {"210203001", "GLP"},
    {"210301001", "GAS NATURAL"},
    {"320101001", "GASOLINA A COMUM"},
    {"320101002", "GASOLINA A PREMIUM"},
    {"320101003", "GASOLINA A FORMULADA"},
    {"320102001", "GASOLINA C COMUM"},
    {"320102002", "GASOLINA C ADITIVADA"},
    {"320102003", "GASOLINA C PREMIUM"},
    {"320102004", "GASOLINA C FORMULADA"},
    {"320102005", "GASOLINA C PODIUM"},
    {"320201001", "GASOLINA DE AVIACAO"},
    {"420102004", "OLEO DIESEL A S1800 - COMUM"},
    {"420102005", "OLEO DIESEL A S500 - COMUM"},
    {"420102006", "OLEO DIESEL A S10 - COMUM"},
    {"420106001", "OLEO DIESEL B S10 AMD 10"},
    {"510101001", "OLEO COMBUSTIVEL A1"},
    {"510101002", "OLEO COMBUSTIVEL A2"},
    {"510102001", "OLEO COMBUSTIVEL B1"},
    {"510102002", "OLEO COMBUSTIVEL B2"},
    {"510201001", "OLEO COMBUSTIVEL MARITIMO"},
    {"610101005", "OLEO LUBRIFICANTE BASICO PARAFINICO"},
    {"610101006", "OLEO LUBRIFICANTE BASICO NAFTENICO"},
    {"610101009", "OLEO LUBRIFICANTE BASICO SINTETICO"},
    {"610101010", "OLEO LUBRIFICANTE BASICO REREFINADO"},
    {"610201004", "OLEO BASICO PARA PROCESSO"},
    {"610301001", "OLEO ISOLANTE"},
    {"610302001", "OLEO ISOLANTE NAFTENICO"},
    {"610501001", "OLEO EXTENSOR"},
    {"620101001", "LUBRIFICANTE AUTOMOTIVO PARA MOTOR A GASOLINA"},
    {"620101002", "LUBRIFICANTE AUTOMOTIVO PARA MOTOR A DIESEL"},
    {"620101003", "LUBRIFICANTE AUTOMOTIVO PARA MOTOR DE MOTOCICLETA"},
    {"620101006", "LUBRIFICANTE AUTOMOTIVO PARA TRANSMISSAO"},
    {"620101007", "LUBRIFICANTE AUTOMOTIVO PARA SISTEMA HIDRAULICO"},
    {"620101008", "LUBRIFICANTE AUTOMOTIVO MULTIUSO"},
    {"620101009", "LUBRIFICANTE AUTOMOTIVO OUTROS"},
    {"620201001", "LUBRIFICANTE INDUSTRIAL"},
    {"620301001", "LUBRIFICANTE MARITIMO"},
    {"620401001", "LUBRIFICANTE FERROVIARIO"},
    {"620501001", "LUBRIFICANTE PARA AVIACAO - MOTOR A PISTAO"},
    {"620501002", "LUBRIFICANTE PARA AVIACAO - MOTOR A TURBINA"},
    {"620501003", "LUBRIFICANTE PARA AVIACAO - OUTROS"},
    {"620502001", "GRAXA AUTOMOTIVA"},
    {"620503001", "GRAXA INDUSTRIAL"},
    {"620504001", "GRAXA MARITIMA"},
    {"620505001", "GRAXA PARA AVIACAO"},
    {"620601001", "FLUIDO DE FREIO"},
    {"620601002", "FLUIDO PARA ARREFECIMENTO"},
    {"620601003", "FLUIDO DE CORTE"},
    {"620601004", "FLUIDO HIDRAULICO"},
    {"630101001", "PARAFINA"},
    {"810101001", "ETANOL HIDRATADO COMUM"},
    {"810101002", "ETANOL HIDRATADO ADITIVADO"},
    {"810101003", "ETANOL HIDRATADO PREMIUM"},
    {"810102001", "ETANOL ANIDRO"},
    {"810102002", "ETANOL ANIDRO PADRAO"},
    {"810102003", "ETANOL ANIDRO COM CORANTE"},
    {"810102004", "ETANOL ANIDRO ESPECIAL"},
    {"810201001", "METANOL"},
    {"820101001", "BIODIESEL B100"},
    {"820101003", "OLEO DIESEL B S1800 - COMUM"},
    {"820101010", "BIODIESEL B100 ESPECIAL"},
    {"820101011", "OLEO DIESEL B S1800 - ADITIVADO"},
    {"820101012", "OLEO DIESEL B S500 COMUM"},
    {"820101013", "OLEO DIESEL B S500 - ADITIVADO"},
    {"820101028", "OLEO DIESEL B S50 - ADITIVADO"},
    {"820101029", "OLEO DIESEL B S50 - COMUM"},
    {"820101033", "OLEO DIESEL B S10 - ADITIVADO"},
    {"820101034", "OLEO DIESEL B S10 - COMUM"},
}};

// Periods start at 00:00 in São Paulo (fixed UTC-3 when the zone is missing).
const absl::TimeZone& ZonaSaoPaulo() {
  // Loaded on the first call and kept for the whole process; the language makes this
  // initialisation thread-safe, and the returned reference stays valid.
  static const absl::TimeZone zona =
      timezone::LoadZone("America/Sao_Paulo").value_or(absl::FixedTimeZone(-10800));
  return zona;
}

absl::Time Inicio(int ano, int mes, int dia) {
  return absl::FromCivil(absl::CivilSecond(ano, mes, dia, 0, 0, 0), ZonaSaoPaulo());
}

}  // namespace

// For 320102001 in June 2025, prefix 3201 gives kind 1, the February 2025 row sets 1.47 and the
// 2026 row ends the loop, so 1.47 is returned.
Achado AdRemIcms(std::string_view codigoAnp, absl::Time instante) {
  int tipo = 0;
  for (const auto& p : kPrefixos) {
    if (absl::StartsWith(ToAbsl(codigoAnp), ToAbsl(p.prefixo))) {
      tipo = p.tipo;
      break;
    }
  }
  // Aviation gasoline, 320201001, ends here: it is in the product table but under none of the
  // prefixes.
  if (tipo == 0) return {};
  Achado achado;
  for (const auto& periodo : kAdRem) {
    // A period counts from its very first instant, since only a later start stops the loop. Before
    // the first row nothing is found, even for a known fuel.
    if (Inicio(periodo.ano, periodo.mes, periodo.dia) > instante) break;
    achado = {true, periodo.aliquotas[tipo - 1]};
  }
  return achado;
}

// Matches the whole code, not a prefix. The view returned points at constant data and needs no
// owner.
std::string_view DescricaoAnp(std::string_view codigoAnp) {
  for (const auto& p : kProdutos) {
    if (p.codigo == codigoAnp) return p.descricao;
  }
  return "OUTROS";
}

Achado PercentualBiodiesel(std::string_view codigoAnp, absl::Time instante) {
  std::string_view descricao = DescricaoAnp(codigoAnp);
  // The 13 characters end at the letter after DIESEL, which separates B diesel from A diesel. Pure
  // biodiesel, "BIODIESEL B100", and the "OUTROS" of an unknown code have no share either.
  if (descricao.size() < 13 || descricao.substr(0, 13) != "OLEO DIESEL B") return {};
  Achado achado;
  for (const auto& periodo : kBiodiesel) {
    if (Inicio(periodo.ano, periodo.mes, periodo.dia) > instante) break;
    // On 31 July 2025 the result stays at 14; from midnight of 1 August the second row replaces it
    // with 15.
    achado = {true, periodo.percentual};
  }
  return achado;
}

}  // namespace dv::anp
