// Reference data of the consumption-tax reform and the rules that follow the
// calendar: the tax classification table (cClassTrib), the IBS/CBS rates of a
// year, the year of an instant, whether a company's notes carry IBS/CBS, and
// the ICMS and PIS/COFINS data of a taxation rule for a regime and a state.
//
// Every rule that asks "what day is it" takes the instant as a parameter
// (the system clock when left out), so tests can pin it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/tributacao/tributacao.pb.h"

namespace dv::tributacao {

// One entry of the classification table, keys as in the built-in document.
struct ClassificacaoTributaria {
  std::string cst;
  std::string cstDescricao;
  std::string codigo;
  std::string nome;
  std::string descricao;
  std::string textoLegal;
  std::string artigo;
  std::string tipoAliquota;
  double reducaoIbs = 0;
  double reducaoCbs = 0;
  bool tributacaoRegular = false;
  bool creditoPresumido = false;
  bool monofasicaPadrao = false;
  bool monofasicaRetencao = false;
  bool monofasicaRetida = false;
  bool monofasicaDiferimento = false;
  bool estornoCredito = false;
  bool nfe = false;
  bool nfce = false;
  std::string link;
};

using TabelaClassificacao = std::map<std::string, ClassificacaoTributaria, std::less<>>;

// Decodes a classification document (a JSON array). A document that does not
// decode is logged and gives an empty table; entries without a code are left out.
TabelaClassificacao CarregaClassificacoesTributarias(std::string_view json);
// The built-in table, decoded once on first use.
const TabelaClassificacao& ClassificacoesTributarias();
// The entry of a code, or nullptr.
const ClassificacaoTributaria* ClassificacaoTributariaDe(std::string_view codigo);

bool ExigeTributacao(const ClassificacaoTributaria& c);
bool ValeParaNfe(const ClassificacaoTributaria& c);
bool ValeParaNfce(const ClassificacaoTributaria& c);

// IBS/CBS percentages of a year.
struct AliquotasAno {
  double cbs = 0;
  double ibsUf = 0;
  double ibsMunicipio = 0;
};
// Up to 2026 the test rates; 2027 and 2028 from the year's reference CBS rate
// (none registered yet: an error naming the year); from 2029 on an error.
absl::StatusOr<AliquotasAno> AliquotasIbsCbs(int ano);
// Reference CBS rate by year (percent). Empty until the Senate fixes it.
const std::map<int, double>& ReferenciaCbs();

// Calendar year of the instant in Brasília time (fixed UTC-3, no daylight saving).
int AnoDe(absl::Time t);

// Whether the company's notes carry IBS/CBS: always for the normal regimes and
// from 2027 on; the company's choice for "SIMPLES"/"INDIVIDUAL" up to 2026.
bool DestacaIbsCbs(const ::config::Config& config, absl::Time agora = absl::Now());

struct IcmsDaRegra {
  std::string cst;
  double aliquota = 0;
  double reducaoBase = 0;
};
// ICMS of a rule (nullptr counts as an empty rule) for a tax regime and a state.
IcmsDaRegra IcmsDoRegimeEUf(const ::tributacao::Tributacao* regra, std::string_view regime,
                            std::string_view uf);

struct PisCofinsDaRegra {
  std::string cst;
  double pisAliquota = 0;
  double cofinsAliquota = 0;
};
PisCofinsDaRegra PisCofinsDoRegime(const ::tributacao::Tributacao* regra, std::string_view regime);

}  // namespace dv::tributacao
