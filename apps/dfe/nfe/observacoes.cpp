/*
 * Builds the fiscal sentences of a note's `obs` and of its items, and keeps them current when the
 * note changes. GeraObservacoesObrigatorias runs the steps in a fixed order over the same Nfe,
 * each reading the text the one before it left. Most steps normalise the text, cut their old
 * sentence between two marker phrases and append a new one if the note's values call for it.
 * Sentence wording and markers therefore have to change together. TiraObsDasTributacoes is the
 * inverse of the taxation step and finds texts by the same normalised form.
 */
#include "apps/dfe/nfe/observacoes.h"

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "str/strings.h"

namespace dv::nfe {
namespace {

using ::nfe::Nfe;

// The common form for searching and storing: "entregar à tarde" becomes "ENTREGAR A TARDE". The
// markers below are written in this form, so text must pass through here before they can match.
std::string Norm(std::string_view s) { return str::UpperNoSpaceNoAccent(s); }

// Deletes the first span from `de` to the first `ate` after it, both included.
void RemoveTrecho(std::string& s, std::string_view de, std::string_view ate) {
  size_t a = s.find(de);
  if (a == std::string::npos) return;
  // Searching from past `de` ignores an `ate` that stands earlier in the text. If the closing
  // marker is missing nothing is erased, so a half-edited sentence stays whole.
  size_t b = s.find(ate, a + de.size());
  if (b == std::string::npos) return;
  s.erase(a, b + ate.size() - a);
}

bool Normal(const Nfe& n) { return n.finalidade_emissao() == "nor"; }

std::string Trim(std::string s) { return std::string(absl::StripAsciiWhitespace(s)); }

// Collects the distinct non-empty taxation ids in order of first appearance, so items with t1, "",
// t2, t1 give {t1, t2}. An empty result lets the callers skip the look-up.
std::vector<std::string> TributacoesDosItens(
    const google::protobuf::RepeatedPtrField<::nfe::ItemModel>& itens) {
  std::vector<std::string> ids;
  for (const auto& item : itens) {
    const std::string& id = item.tributacao_id();
    if (id.empty()) continue;
    bool visto = false;
    for (const auto& j : ids) visto = visto || j == id;
    if (!visto) ids.push_back(id);
  }
  return ids;
}

// Both item sentences end in "ICMS 199/2022.", the closing marker GeraObsIcmsMonofasico uses to
// remove them.
constexpr std::string_view kMonoDiferido =
    "ICMS monofásico sobre combustíveis diferido conforme Convênio ICMS 199/2022.";
constexpr std::string_view kMonoCobrado =
    "ICMS monofásico sobre combustíveis cobrado anteriormente conforme Convênio ICMS 199/2022.";

}  // namespace

void GeraObsSimplesNacional(Nfe& n, std::string_view regime) {
  std::string obs = Norm(n.obs());
  constexpr std::string_view kAntiga =
      "DOCUMENTO EMITIDO POR ME OU EPP OPTANTE PELO SIMPLES NACIONAL NAO GERA DIREITO A CREDITO";
  // The older wording lacks the "FISCAL DE IPI." ending that the removal below needs as its
  // closing marker, so it is turned into the current sentence first, whatever the regime.
  if (size_t at = obs.find(kAntiga); at != std::string::npos)
    obs.replace(at, kAntiga.size(), kObsSimplesNacional);
  if (regime != "SIMPLES" && regime != "INDIVIDUAL") {
    RemoveTrecho(obs, "DOCUMENTO EMITIDO POR ME OU EPP OPTANTE PELO SIMPLES NACIONAL",
                 "FISCAL DE IPI.");
    n.set_obs(obs);
    return;
  }
  // The find keeps a second run from adding the sentence again; unlike the other sentences, this
  // one keeps its place in the text.
  if (Normal(n) && obs.find(kObsSimplesNacional) == std::string::npos) {
    if (Norm(obs).empty()) {
      obs = std::string(kObsSimplesNacional);
    } else {
      obs += " | ";
      obs += kObsSimplesNacional;
    }
  }
  n.set_obs(obs);
}

void GeraObsCreditoIcms(Nfe& n) {
  std::string obs = Norm(n.obs());
  RemoveTrecho(obs, "PERMITE APROVEITAMENTO", "LC 123/2006.");
  // The old sentence is already gone here, so a credit that drops to zero leaves none behind.
  if (Normal(n) && n.total() > 0 && n.total_icms_credito() > 0) {
    obs += absl::StrFormat(
        " PERMITE APROVEITAMENTO DO CREDITO DE ICMS NO VALOR DE R$ %0.2f, CORRESPONDENTE A "
        "ALIQUOTA DE %0.2f, NOS "
        "TERMOS DO ARTIGO 23 DA LC 123/2006.",
        n.total_icms_credito(), n.icms_credito_aliquota());
  }
  // Each appended sentence starts with a space as separator; normalising drops it when the note
  // had no other text.
  n.set_obs(Norm(obs));
}

absl::Status GeraObsDasTributacoes(const Context& ctx, Nfe& n, const BuscaTributacoes& busca) {
  std::vector<std::string> ids = TributacoesDosItens(n.produtos());
  if (ids.empty() || !busca) return absl::OkStatus();
  auto [tributacoes, err] = busca(ctx, ids);
  if (!err.ok()) return err;
  for (const auto& t : tributacoes) {
    std::string texto = Norm(t.informacoes_complementares());
    // The comparison needs `obs` already normalised, which the earlier steps of the sequence
    // ensure. Texts are only added here, never removed, so one already present keeps its position.
    if (texto.empty() || absl::StrContains(n.obs(), texto)) continue;
    n.set_obs(Trim(n.obs() + " " + texto));
  }
  return absl::OkStatus();
}

void GeraObsImpostosAproximados(Nfe& n) {
  std::string obs = Norm(n.obs());
  RemoveTrecho(obs, "VALOR APROXIMADO DOS TRIBUTOS", "FONTE: IBPT.");
  // A total above zero also protects the percentage below from a division by zero.
  if (n.total() > 0 && n.produtos_size() > 0 && n.total_tributos() > 0 && Normal(n) &&
      (n.tipo() == "nfe" || n.tipo() == "nfce")) {
    double federal = 0, estadual = 0, municipal = 0;
    for (const auto& item : n.produtos()) {
      if (!item.has_impostos() || !item.impostos().has_aliquotasnacionais()) continue;
      const auto& a = item.impostos().aliquotasnacionais();
      federal += a.tributo_federal();
      estadual += a.tributo_estadual();
      municipal += a.tributo_municipal();
    }
    // An NFC-e passes the outer test but gets no sentence, only the removal and the normalising.
    // For an NF-e with taxes of 12.5 on a total of 100 the percentage is 12.50%.
    if (n.tipo() == "nfe") {
      obs += absl::StrFormat(
          " VALOR APROXIMADO DOS TRIBUTOS R$ %0.2f(%0.2f%%), FEDERAL: R$ %0.2f, ESTADUAL R$ %0.2f, "
          "MUNICIPAL R$ "
          "%0.2f. FONTE: IBPT.",
          n.total_tributos(), n.total_tributos() / n.total() * 100, federal, estadual, municipal);
    }
  }
  n.set_obs(Norm(obs));
}

void GeraObsImpostoInterestadual(Nfe& n) {
  std::string obs = Norm(n.obs());
  // The closing marker has to say "NA UF": the sentence also contains "DA UF DE DESTINO:" and
  // "PARA A UF DE DESTINO:", and only its very end matches.
  RemoveTrecho(obs, "VALOR DO ICMS RELATIVO AO FUNDO DE COMBATE A POBREZA", "NA UF DE DESTINO.");
  if (Normal(n) && n.valor_icms_intere_fcp() > 0) {
    double base = 0;
    for (const auto& item : n.produtos()) {
      if (item.has_impostos() && item.impostos().has_icms())
        base += item.impostos().icms().base_valor();
    }
    obs += absl::StrFormat(
        " VALOR DO ICMS RELATIVO AO FUNDO DE COMBATE A POBREZA (FCP) DA UF DE DESTINO: %.2f. VALOR "
        "DO ICMS "
        "INTERESTADUAL PARA A UF DE DESTINO: %.2f. VALOR DA BC DO ICMS E %.2f NA UF DE DESTINO.",
        n.valor_icms_intere_fcp(), n.valor_icms_intere_destino(), base);
  }
  n.set_obs(Norm(obs));
}

void GeraObsIcmsMonofasico(Nfe& n) {
  if (!Normal(n) || n.total() <= 0 || n.produtos_size() == 0 ||
      (n.tipo() != "nfe" && n.tipo() != "nfce"))
    return;
  // The openings are normalised from the accented wording so they match the normalised item text;
  // being static, they are computed once.
  static const std::string diferido = Norm("ICMS monofásico sobre combustíveis diferido");
  static const std::string cobrado =
      Norm("ICMS monofásico sobre combustíveis cobrado anteriormente");
  for (auto& item : *n.mutable_produtos()) {
    std::string obs = Norm(item.obs());
    RemoveTrecho(obs, diferido, "ICMS 199/2022.");
    obs = Norm(obs);
    RemoveTrecho(obs, cobrado, "ICMS 199/2022.");
    // An item without taxes reads as an empty CST and takes the last branch. For 53 and 61 the
    // sentence replaces the item's whole text and is stored with its accents; any other CST keeps
    // the remaining text in normalised form.
    const std::string& cst = item.impostos().icms().cst();
    if (cst == "53") {
      item.set_obs(std::string(kMonoDiferido));
    } else if (cst == "61") {
      item.set_obs(std::string(kMonoCobrado));
    } else {
      item.set_obs(obs);
    }
  }
}

void SetObsPadraoDfe(Nfe& n, const ::config::Config* cfg) {
  if (cfg == nullptr || cfg->id().empty() || cfg->dfe().obs().empty()) return;
  std::string padrao = Norm(cfg->dfe().obs());
  if (padrao.empty()) return;
  std::string obs = Norm(n.obs());
  std::string com_ponto = padrao + ".";
  // Erasing the earlier copy and appending it again keeps the default text last, even after other
  // steps have added sentences behind it.
  if (size_t at = obs.find(com_ponto); at != std::string::npos) obs.erase(at, com_ponto.size());
  obs = Norm(obs);
  n.set_obs(obs.empty() ? com_ponto : obs + " " + com_ponto);
}

absl::Status GeraObservacoesObrigatorias(const Context& ctx, const ::config::Config* cfg, Nfe& n,
                                         const BuscaTributacoes& busca) {
  if (n.tipo() != "nfe") return absl::OkStatus();
  // Without a configuration the regime is empty, which counts as not Simples and removes that
  // sentence.
  GeraObsSimplesNacional(n, cfg != nullptr ? cfg->dfe().regime_tributario() : "");
  GeraObsCreditoIcms(n);
  // On a failed read the two steps above have already changed `obs`, and the later ones do not
  // run.
  if (absl::Status err = GeraObsDasTributacoes(ctx, n, busca); !err.ok()) return err;
  GeraObsImpostosAproximados(n);
  GeraObsImpostoInterestadual(n);
  GeraObsIcmsMonofasico(n);
  SetObsPadraoDfe(n, cfg);
  return absl::OkStatus();
}

absl::Status TiraObsDasTributacoes(const Context& ctx, Nfe& n,
                                   const std::vector<::nfe::ItemModel>& itens,
                                   const BuscaTributacoes& busca) {
  google::protobuf::RepeatedPtrField<::nfe::ItemModel> lista(itens.begin(), itens.end());
  std::vector<std::string> ids = TributacoesDosItens(lista);
  if (ids.empty() || !busca) return absl::OkStatus();
  auto [tributacoes, err] = busca(ctx, ids);
  if (!err.ok()) return err;
  std::string obs = n.obs();
  for (const auto& t : tributacoes) {
    std::string texto = Norm(t.informacoes_complementares());
    // An empty text would be found at position 0 forever, so the loop below would never end.
    if (texto.empty()) continue;
    // Removes every copy, not just the first. `obs` is searched as it stands, so the texts must be
    // there in normalised form; the Norm that follows closes the gaps.
    for (size_t at; (at = obs.find(texto)) != std::string::npos;) obs.erase(at, texto.size());
    obs = Norm(obs);
  }
  n.set_obs(obs);
  return absl::OkStatus();
}

}  // namespace dv::nfe
