/*
 * Decodes the tax classification JSON into a table keyed by code and answers the tax questions
 * that depend on a year, a regime or a state. The built-in document is decoded once, and lookups
 * by code read that shared table without changing it. The other functions work from their
 * arguments: rates from the year, the IBS/CBS choice from the configuration and AnoDe, and ICMS or
 * PIS/COFINS by laying regime and state entries over a rule's base values.
 */
#include "apps/dfe/tributacao/tributacao.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "base/log.h"
#include "nlohmann/json.hpp"
#include "number/number.h"

namespace dv::tributacao {

// The built-in classification document, generated at build time from
// dados/classificacao_tributaria.json.
std::string_view DocumentoClassificacaoTributaria();

namespace {

// A missing key and a value of another type both give "", so one bad field does not throw and the
// rest of the entry is still read. Numero and Flag do the same with 0 and false.
std::string Texto(const nlohmann::json& o, const char* chave) {
  auto it = o.find(chave);
  if (it == o.end() || !it->is_string()) return "";
  return it->get<std::string>();
}
double Numero(const nlohmann::json& o, const char* chave) {
  auto it = o.find(chave);
  if (it == o.end() || !it->is_number()) return 0;
  return it->get<double>();
}
bool Flag(const nlohmann::json& o, const char* chave) {
  auto it = o.find(chave);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

TabelaClassificacao CarregaClassificacoesTributarias(std::string_view json) {
  TabelaClassificacao tabela;
  // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) {
    log::Error("Nao foi possivel carregar a tabela de classificacao tributaria",
               {log::Err(doc.is_discarded() ? "JSON inválido" : "o documento não é uma lista")});
    return tabela;
  }
  for (const auto& o : doc) {
    if (!o.is_object()) continue;
    ClassificacaoTributaria c;
    c.cst = Texto(o, "cst");
    c.cstDescricao = Texto(o, "cstDescricao");
    c.codigo = Texto(o, "codigo");
    c.nome = Texto(o, "nome");
    c.descricao = Texto(o, "descricao");
    c.textoLegal = Texto(o, "textoLegal");
    c.artigo = Texto(o, "artigo");
    c.tipoAliquota = Texto(o, "tipoAliquota");
    c.reducaoIbs = Numero(o, "reducaoIbs");
    c.reducaoCbs = Numero(o, "reducaoCbs");
    c.tributacaoRegular = Flag(o, "tributacaoRegular");
    c.creditoPresumido = Flag(o, "creditoPresumido");
    c.monofasicaPadrao = Flag(o, "monofasicaPadrao");
    c.monofasicaRetencao = Flag(o, "monofasicaRetencao");
    c.monofasicaRetida = Flag(o, "monofasicaRetida");
    c.monofasicaDiferimento = Flag(o, "monofasicaDiferimento");
    c.estornoCredito = Flag(o, "estornoCredito");
    c.nfe = Flag(o, "nfe");
    c.nfce = Flag(o, "nfce");
    c.link = Texto(o, "link");
    if (c.codigo.empty()) continue;
    // The key is copied out first because the whole record, its codigo included, is moved in the
    // same call.
    std::string codigo = c.codigo;
    // When two entries share a code, the later one in the document replaces the earlier.
    tabela.insert_or_assign(std::move(codigo), std::move(c));
  }
  return tabela;
}

const TabelaClassificacao& ClassificacoesTributarias() {
  static const TabelaClassificacao tabela =
      CarregaClassificacoesTributarias(DocumentoClassificacaoTributaria());
  return tabela;
}

const ClassificacaoTributaria* ClassificacaoTributariaDe(std::string_view codigo) {
  const auto& t = ClassificacoesTributarias();
  // The map's std::less<> lets find take the string_view without building a std::string.
  auto it = t.find(codigo);
  // The pointer leads into the static table, so it stays valid after the call and the caller must
  // not free it.
  return it == t.end() ? nullptr : &it->second;
}

bool ExigeTributacao(const ClassificacaoTributaria& c) {
  return !c.tipoAliquota.empty() && c.tipoAliquota != "Sem alíquota";
}
// An entry marked just for NFC-e counts for NF-e too; the reverse does not hold.
bool ValeParaNfe(const ClassificacaoTributaria& c) { return c.nfe || c.nfce; }
bool ValeParaNfce(const ClassificacaoTributaria& c) { return c.nfce; }

const std::map<int, double>& ReferenciaCbs() {
  static const std::map<int, double> tabela;  // no year registered yet
  return tabela;
}

absl::StatusOr<AliquotasAno> AliquotasIbsCbs(int ano) {
  if (ano <= 2026) return AliquotasAno{0.9, 0.1, 0};
  if (ano <= 2028) {
    auto it = ReferenciaCbs().find(ano);
    // A year without a reference rate is an error, so no note is worked out with a CBS of 0 by
    // accident.
    if (it == ReferenciaCbs().end()) {
      return absl::FailedPreconditionError(absl::StrFormat(
          "alíquota de referência da CBS de %d não cadastrada: preencha referenciaCbs em "
          "apps/dfe/tributacao/transicao com a resolução do Senado",
          ano));
    }
    // The 0.1 taken off CBS equals the two IBS shares together: a reference of 8.8 would give 8.7
    // + 0.05 + 0.05. Rounding removes the binary residue of the subtraction.
    return AliquotasAno{number::RoundFloat(it->second - 0.1, 4), 0.05, 0.05};
  }
  return absl::FailedPreconditionError(absl::StrFormat(
      "alíquotas de IBS e CBS de %d não cadastradas: a transição de 2029 em diante ainda não está "
      "em apps/dfe/tributacao/transicao",
      ano));
}

int AnoDe(absl::Time t) {
  // -10800 seconds is UTC-3: 2027-01-01 01:00 UTC is 22:00 on 2026-12-31 here, so the year is
  // still 2026.
  static const absl::TimeZone brt = absl::FixedTimeZone(-10800);
  return static_cast<int>(absl::ToCivilYear(t, brt).year());
}

bool DestacaIbsCbs(const ::config::Config& config, absl::Time agora) {
  int ano = AnoDe(agora);
  const std::string& regime = config.dfe().regime_tributario();
  if ((regime != "SIMPLES" && regime != "INDIVIDUAL") || ano > 2026) return true;
  return config.dfe().destaca_ibs_cbs();
}

IcmsDaRegra IcmsDoRegimeEUf(const ::tributacao::Tributacao* regra, std::string_view regime,
                            std::string_view uf) {
  // The default instance stands in for a null rule, so the reads below need no further null
  // checks.
  const ::tributacao::Tributacao& r = regra ? *regra : ::tributacao::Tributacao::default_instance();
  IcmsDaRegra icms{r.icmscstnormal(), r.icmsaliquota(), r.icmsreducaobase()};
  auto pr = r.icms_por_regime().find(std::string(regime));
  // The regime replaces the CST alone; rate and base reduction still come from the rule.
  if (pr != r.icms_por_regime().end() && !pr->second.cst().empty()) icms.cst = pr->second.cst();
  auto pu = r.icms_por_uf().find(std::string(uf));
  if (pu != r.icms_por_uf().end()) {
    if (!pu->second.cst().empty()) icms.cst = pu->second.cst();
    // The state comes last and wins field by field, with 0 meaning "not given": over a rule at 18,
    // a state at 12 gives 12 and a state at 0 leaves 18.
    if (pu->second.aliquota() > 0) icms.aliquota = pu->second.aliquota();
    if (pu->second.reducao_base() > 0) icms.reducaoBase = pu->second.reducao_base();
  }
  return icms;
}

PisCofinsDaRegra PisCofinsDoRegime(const ::tributacao::Tributacao* regra, std::string_view regime) {
  const ::tributacao::Tributacao& r = regra ? *regra : ::tributacao::Tributacao::default_instance();
  auto pr = r.pis_cofins_por_regime().find(std::string(regime));
  if (pr != r.pis_cofins_por_regime().end() && !pr->second.cst().empty()) {
    // Unlike ICMS, the CST and both rates are taken together, so a regime rate of 0 does replace
    // the rule's.
    return {pr->second.cst(), pr->second.pis_aliquota(), pr->second.cofins_aliquota()};
  }
  return {r.piscst(), r.pisaliquota(), r.cofinsaliquota()};
}

}  // namespace dv::tributacao
