/*
 * Adapts an item's fiscal codes to the purpose of its note, ties items to the notes they
 * reference, and handles the "YYYY-MM" month. AplicaRegrasDaNormaNoItem tries the debit CFOP, then
 * the returned-goods CFOP, then the IBS/CBS classification; an empty string from those helpers
 * leaves the item's code as it is. The state comparison behind a CFOP comes from
 * OperacaoInterestadual.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/tributacao/tributacao.h"
#include "timezone/timezone.h"

namespace dv::nfe {
namespace {

bool SoDigitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "YYYY-MM" with a month from 01 to 12.
bool CompetenciaValida(std::string_view s) {
  // Length first: the indexing and substr calls after it rely on seven characters.
  if (s.size() != 7 || s[4] != '-') return false;
  if (!SoDigitos(s.substr(0, 4)) || !SoDigitos(s.substr(5, 2))) return false;
  int mes = (s[5] - '0') * 10 + (s[6] - '0');
  return mes >= 1 && mes <= 12;
}

}  // namespace

std::string ClassificacaoNotaDebito(std::string_view tipo) {
  if (tipo == "01") return "800002";
  if (tipo == "02") return "811001";
  if (tipo == "03") return "811002";
  if (tipo == "05") return "800001";
  if (tipo == "07") return "410030";
  if (tipo == "08") return "811003";
  return "";
}

std::string ClassificacaoNotaCredito(std::string_view tipo) {
  if (tipo == "02") return "810001";
  if (tipo == "05") return "800001";
  return "";
}

std::string CfopNotaDebito(const Nota& nota, std::string_view ufEmpresa) {
  if (nota.finalidade_emissao() != "deb") return "";
  if (nota.tipo_nota_debito() == "06") {
    return OperacaoInterestadual(nota, ufEmpresa) ? "6922" : "5922";
  }
  if (nota.tipo_nota_debito() == "07") return "5927";
  return "";
}

std::string CfopRetornoMercadoria(const Nota& nota, const Item& item, std::string_view ufEmpresa) {
  if (nota.finalidade_emissao() != "cred" || !nota.has_pessoa()) return "";
  if (nota.tipo_nota_credito() != "03" && nota.tipo_nota_credito() != "06") return "";
  // A minimal outgoing note: "s" keeps the first digit at 1 or 2, and without pickup or delivery
  // places only the person's state is compared with ufEmpresa.
  Nota origem;
  origem.set_tipo(nota.tipo());
  *origem.mutable_pessoa() = nota.pessoa();
  origem.set_tipo_operacao("s");
  auto cfop = GetCfopDevolucao(item.cfop(), ufEmpresa, origem);
  return cfop.ok() ? *cfop : "";
}

// The input's first digit is ignored: 5102 gives 2202 across states, 1202 within one or for
// "nfce", and 6202 or 5202 when the source note is an entry.
absl::StatusOr<std::string> GetCfopDevolucao(std::string_view cfop, std::string_view ufEmpresa,
                                             const Nota& notaOrigem) {
  if (cfop.size() != 4 || !SoDigitos(cfop)) {
    return absl::FailedPreconditionError("CFOP passado na funcao é inválido.");
  }
  std::string r = "22" + std::string(cfop.substr(2, 2));
  if (!OperacaoInterestadual(notaOrigem, ufEmpresa) || notaOrigem.tipo() == "nfce") r[0] = '1';
  if (notaOrigem.tipo_operacao() == "e") r[0] = static_cast<char>(r[0] + 4);
  std::string_view meio = cfop.substr(1, 2);
  char ultimo = cfop[3];
  // Needs the final r[0]: 5405 becomes 1411 and 5401 becomes 1410 within a state.
  if (meio == "40") {
    if (ultimo == '3' || ultimo == '4' || ultimo == '5') r = std::string(1, r[0]) + "411";
    if (ultimo == '1' || ultimo == '2') r = std::string(1, r[0]) + "410";
  }
  if (meio == "65") {
    // r[3] is still the input's last digit, so 5656 gives 6 - 4 = 2 and ends in 662.
    int z = r[3] - '0';
    r = std::string(1, r[0]) + "66" + std::to_string(z >= 4 ? z - 4 : z - 1);
  }
  return r;
}

void AplicaRegrasDaNormaNoItem(const Nota& nota, Item& item, std::string_view ufEmpresa) {
  if (nota.tipo() == "nfe") {
    std::string cfop = CfopNotaDebito(nota, ufEmpresa);
    if (cfop.empty()) cfop = CfopRetornoMercadoria(nota, item, ufEmpresa);
    if (!cfop.empty()) item.set_cfop(cfop);
  }
  std::string classificacao;
  if (nota.finalidade_emissao() == "deb") {
    classificacao = ClassificacaoNotaDebito(nota.tipo_nota_debito());
  } else if (nota.finalidade_emissao() == "cred") {
    classificacao = ClassificacaoNotaCredito(nota.tipo_nota_credito());
  }
  // Tested before any mutable_ call, so an item without an IBS/CBS group does not gain an empty
  // one.
  if (classificacao.empty() || !item.has_impostos() || !item.impostos().has_ibscbs()) return;
  auto* g = item.mutable_impostos()->mutable_ibscbs();
  g->set_cst(classificacao.substr(0, 3));
  g->set_c_class_trib(classificacao);
}

std::string ChaveReferenciadaDoItem(const Nota& nota, const Item& item) {
  for (const auto& ref : nota.referencias()) {
    // Without the empty check, a reference with no id would match an item with no referencia_id.
    if (!ref.id().empty() && ref.id() == item.referencia_id()) return ref.chave();
  }
  // A single reference serves even an item whose id matches nothing.
  if (nota.referencias_size() == 1) return nota.referencias(0).chave();
  return "";
}

void LimpaReferenciaInexistenteDosItens(Nota& nota) {
  std::vector<std::string> ids;
  for (const auto& ref : nota.referencias()) {
    if (!ref.id().empty()) ids.push_back(ref.id());
  }
  for (auto& item : *nota.mutable_produtos()) {
    if (item.referencia_id().empty()) continue;
    if (std::find(ids.begin(), ids.end(), item.referencia_id()) == ids.end()) {
      item.clear_referencia_id();
    }
  }
}

std::string NormalizaCompetenciaApuracao(std::string_view competencia) {
  if (CompetenciaValida(competencia)) return std::string(competencia);
  std::string digitos;
  for (char c : competencia) {
    if (c >= '0' && c <= '9') digitos.push_back(c);
  }
  if (digitos.size() != 6) return std::string(competencia);
  // "03/2026" gives "2026-03" here. "202603" gives "2603-20", whose month 20 fails, so the
  // year-first reading below applies.
  std::string mmaaaa = digitos.substr(2, 4) + "-" + digitos.substr(0, 2);
  if (CompetenciaValida(mmaaaa)) return mmaaaa;
  return digitos.substr(0, 4) + "-" + digitos.substr(4, 2);
}

std::string CompetenciaApuracaoBr(std::string_view competencia) {
  if (!CompetenciaValida(competencia)) return std::string(competencia);
  return std::string(competencia.substr(5, 2)) + "/" + std::string(competencia.substr(0, 4));
}

bool CompetenciaApuracaoFutura(std::string_view competencia, absl::Time agora) {
  // The month turns at midnight in São Paulo, not in UTC: 01:00 UTC on 1 April is still March. The
  // zone is loaded once.
  static const absl::TimeZone zona =
      timezone::LoadZone("America/Sao_Paulo").value_or(absl::FixedTimeZone(-10800));
  std::string atual = absl::FormatTime("%Y-%m", agora, zona);
  // Text order equals date order only for zero-padded "YYYY-MM", so normalise first; the current
  // month is not future.
  return std::string(competencia) > atual;
}

}  // namespace dv::nfe
