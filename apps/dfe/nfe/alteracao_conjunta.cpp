// Bulk change of item taxation: one CFOP, ICMS CST/CSOSN or ICMS rate set on
// many items of a note at once, then the whole note recomputed, validated
// and saved; a refused change leaves the stored note as it was.
#include "apps/dfe/nfe/alteracao_conjunta.h"

#include <set>

#include "absl/strings/str_format.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/nfe/service.h"
#include "apps/dfe/nfe/validation/validation.h"
#include "str/strings.h"

namespace dv::nfe {
namespace {

// Codes an ICMS change may set for a Simples Nacional company. The two-digit ones are also in
// CstAceitos, since CalculaItemIcms sends 02, 15, 53 and 61 to the same per-quantity formula
// whatever the regime.
const std::vector<std::string>& CsosnAceitos() {
  static const std::vector<std::string> l = {"101", "102", "103", "201", "202", "203", "300",
                                             "400", "500", "900", "02",  "15",  "53",  "61"};
  return l;
}
const std::vector<std::string>& CstAceitos() {
  static const std::vector<std::string> l = {"00", "02", "10", "15", "20", "30", "40", "41",
                                             "50", "51", "53", "60", "61", "70", "90"};
  return l;
}

std::string Aparado(std::string_view s) { return str::TrimSpace(s); }

}  // namespace

// The rate is tested by presence, not by value, so a rate of 0 is a change to apply, while a CFOP
// made only of blanks counts as left out.
bool TributacaoItensVazia(const ::nfe::TributacaoItens& t) {
  return Aparado(t.cfop()).empty() && Aparado(t.icms_cst()).empty() && !t.has_icms_aliquota();
}

// Adds its messages to v and returns nothing, so the caller must test v.Validated(). Blank fields
// are skipped, which is why an entirely blank request has to be caught apart with
// TributacaoItensVazia.
void ValidaTributacaoItens(validation::Validation& v, const ::config::Config& cfg,
                           std::string_view tipoOperacao, const ::nfe::TributacaoItens& t) {
  const std::string cfop = Aparado(t.cfop());
  const std::string cst = Aparado(t.icms_cst());
  if (!cfop.empty()) {
    const bool tamanho = v.IsFilled("CFOP", cfop, 4, 4);
    const bool digitos = v.IsOnlyNumber("CFOP", cfop);
    // Direction is judged only on a well-formed code, by its first digit: 5102 is refused on an
    // "e" note and 1102 on an "s" note. Both checks above run before this test, so a wrong length
    // does not hide a wrong character.
    if (tamanho && digitos) {
      const char d = cfop[0];
      if ((d == '1' || d == '2') && tipoOperacao == "s") {
        v.AddMessage("O CFOP %s é de entrada e a nota é de saída", {cfop});
      } else if ((d == '5' || d == '6') && tipoOperacao == "e") {
        v.AddMessage("O CFOP %s é de saída e a nota é de entrada", {cfop});
      }
    }
  }
  if (!cst.empty()) {
    // One field carries either code set and the regime picks the list: 102 passes only for SIMPLES
    // or INDIVIDUAL, 00 only for the others.
    const std::string& regime = cfg.dfe().regime_tributario();
    if (regime == "SIMPLES" || regime == "INDIVIDUAL") {
      v.IsIn("CSOSN do ICMS (empresa do Simples Nacional)", cst, CsosnAceitos());
    } else {
      v.IsIn("CST do ICMS", cst, CstAceitos());
    }
  }
  if (t.has_icms_aliquota()) v.InRangeFloat64("Alíquota do ICMS", t.icms_aliquota(), 0, 70);
}

// Writes inputs only; the amounts are out of date until a recalculation follows. mutable_impostos
// and mutable_icms create missing groups, so even a change of CFOP alone leaves the item with an
// ICMS group.
void AplicaTributacaoNoItem(::nfe::ItemModel& item, const ::nfe::TributacaoItens* t) {
  if (t == nullptr) return;
  if (const std::string cfop = Aparado(t->cfop()); !cfop.empty()) item.set_cfop(cfop);
  auto* icms = item.mutable_impostos()->mutable_icms();
  if (const std::string cst = Aparado(t->icms_cst()); !cst.empty()) icms->set_cst(cst);
  if (t->has_icms_aliquota()) icms->set_aliquota(t->icms_aliquota());
}

absl::StatusOr<int> AplicaTributacaoNosItens(::nfe::Nfe& nota,
                                             const std::vector<std::string>& itemIds,
                                             const ::nfe::TributacaoItens& t) {
  std::set<std::string> daNota;
  for (const auto& item : nota.produtos()) daNota.insert(item.id());
  // This loop has to finish before the first edit, or an unknown id late in the list would leave
  // earlier items changed.
  for (const auto& id : itemIds) {
    if (!daNota.count(id))
      return absl::InvalidArgumentError(absl::StrFormat("O item %s não pertence à nota", id));
  }
  // As a set, a repeated id counts once: ids a, a, b change two items and give n = 2.
  const std::set<std::string> escolhidos(itemIds.begin(), itemIds.end());
  int n = 0;
  for (auto& item : *nota.mutable_produtos()) {
    if (!escolhidos.empty() && !escolhidos.count(item.id())) continue;
    AplicaTributacaoNoItem(item, &t);
    ++n;
  }
  // Shares of freight, insurance and other expenses enter the ICMS base in BaseIcms, so they are
  // spread before the items are recomputed.
  RateiaValoresNosItens(nota);
  RecalculaNota(nota);
  return n;
}

absl::StatusOr<::nfe::AlteracaoConjuntaItensResponse> Service::AlteracaoConjuntaItens(
    const Context& ctx, const ::nfe::AlteracaoConjuntaItensRequest& r) const {
  if (r.nfe_id().empty())
    return absl::InvalidArgumentError("Informe a NF-e que terá os itens alterados");
  auto lida = dao_.crud->Get(ctx, r.nfe_id());
  if (!lida.ok()) return lida.status();
  // guardada points into what lida holds, so lida must stay alive until the copy below is made.
  const auto* guardada = static_cast<const ::nfe::Nfe*>(lida->get());
  if (guardada == nullptr || guardada->id().empty()) {
    return absl::NotFoundError(absl::StrFormat("NF-e com id %s não foi encontrada", r.nfe_id()));
  }
  ::nfe::Nfe nota = *guardada;
  if (auto st = RecusaContingenciaDoCaixa(nota); !st.ok()) return st;
  if (nota.importada()) {
    return absl::InvalidArgumentError(
        "Nota importada guarda os valores do XML autorizado e não pode ter os itens alterados");
  }
  absl::Status err;
  auto cfg = LeConfig(ctx, &err);
  if (!err.ok()) return err;
  // An empty configuration stands in when none is found, because ValidaTributacaoItens takes a
  // reference; the later checks take a pointer and get null instead.
  const ::config::Config semConfig;
  const ::config::Config& c = cfg ? *cfg : semConfig;
  auto v = validation::Validation::NewWithContext(ctx);
  ValidateNfAlteracaoNaoPermitida(v, nota);
  if (TributacaoItensVazia(r.tributacao())) {
    v.AddMessage("Informe o CFOP, a CST/CSOSN ou a alíquota do ICMS a aplicar nos itens");
  }
  ValidaTributacaoItens(v, c, nota.tipo_operacao(), r.tributacao());
  if (!v.Validated()) return v.InvalidArgument();
  const std::vector<std::string> ids(r.item_ids().begin(), r.item_ids().end());
  auto n = AplicaTributacaoNosItens(nota, ids, r.tributacao());
  if (!n.ok()) return n.status();

  auto depois = validation::Validation::NewWithContext(ctx);
  std::vector<std::string> msgs = passos_.Validate(nota, cfg ? &*cfg : nullptr, false);
  // The text goes in as an argument, so a percent sign inside it is not read as a format.
  for (const auto& m : msgs) depois.AddMessage("%s", {m});
  // The same choice as in AplicaTributacaoNosItens, an empty list meaning every item. The two must
  // change together, or altered items could be saved without passing ValidateProduto.
  const std::set<std::string> escolhidos(ids.begin(), ids.end());
  for (auto& item : *nota.mutable_produtos()) {
    if (!escolhidos.empty() && !escolhidos.count(item.id())) continue;
    ValidateProduto(depois, cfg ? &*cfg : nullptr, nota, item);
  }
  if (!depois.Validated()) {
    // Each text once, in the order first met.
    auto unicas = validation::Validation::NewWithContext(ctx);
    // The note's check and the loop over items feed one list, where several items may give the
    // same text; insert reports true only for a text not yet seen.
    std::set<std::string> vistas;
    for (const auto& m : depois.GetErrors()) {
      if (vistas.insert(m).second) unicas.AddMessage("%s", {m});
    }
    return unicas.InvalidArgument();
  }
  // Up to here only the local copy was changed, so each earlier return simply drops it.
  if (auto st = Save(ctx, nota); !st.ok()) return st;
  ::nfe::AlteracaoConjuntaItensResponse out;
  out.set_itens_alterados(*n);
  return out;
}

}  // namespace dv::nfe
