/*
 * Fills missing conversion factors of note items in two passes that edit the note in place and
 * ignore positions outside it. The history pass turns earlier notes into a map from key to factor
 * and looks each item up with keys built the same way. The tax-unit pass needs only the quantities
 * on the item itself. Both select items through the same test, so the pass that runs first wins
 * and the second sees only what is still missing.
 */
#include "apps/dfe/nfeentrada/fatores.h"

#include <cmath>
#include <map>

#include "absl/strings/str_format.h"
#include "str/strings.h"

namespace dv::nfeentrada {
namespace {

bool FaltaFator(const ::nfe::ItemModel& item) {
  return !item.produto_id().empty() && item.conversaofator() == 0 && !item.conversao_un().empty();
}

}  // namespace

std::vector<std::string> ChavesConversaoItem(const ::nfe::ItemModel& item) {
  std::vector<std::string> chaves;
  if (item.produto_id().empty() || item.un().empty() || item.conversao_un().empty()) {
    return chaves;
  }
  // Product and both units are part of every key, so a factor is not reused once the item points
  // to another product or a unit differs.
  std::string sufixo =
      absl::StrFormat("|%s|%s|%s", item.produto_id(), str::UpperNoSpaceNoAccent(item.un()),
                      str::UpperNoSpaceNoAccent(item.conversao_un()));
  // "SEM GTIN" is the text a note carries when there is no barcode; as a key it would make items
  // with different codes match.
  if (!item.codigo_ean().empty() && item.codigo_ean() != "SEM GTIN") {
    chaves.push_back("ean:" + str::UpperNoSpaceNoAccent(item.codigo_ean()) + sufixo);
  }
  if (!item.codigo().empty()) {
    chaves.push_back("cod:" + str::UpperNoSpaceNoAccent(item.codigo()) + sufixo);
  }
  return chaves;
}

void DefineConversaoFatorPeloHistorico(::nfe::Nfe& nota, const std::vector<int>& itens,
                                       const std::vector<::nfe::Nfe>& anteriores) {
  std::map<std::string, double> fatores;
  for (const auto& anterior : anteriores) {
    if (anterior.id() == nota.id()) continue;
    for (const auto& item : anterior.produtos()) {
      if (!(item.conversaofator() > 0)) continue;
      // emplace keeps the first factor stored for a key, so the order of the earlier notes decides
      // which one wins.
      for (auto& chave : ChavesConversaoItem(item)) fatores.emplace(chave, item.conversaofator());
    }
  }
  if (fatores.empty()) return;
  for (int i : itens) {
    if (i < 0 || i >= nota.produtos_size() || !FaltaFator(nota.produtos(i))) continue;
    auto* item = nota.mutable_produtos(i);
    // The barcode key comes first, so the supplier's code decides only when the barcode finds
    // nothing.
    for (const auto& chave : ChavesConversaoItem(*item)) {
      auto it = fatores.find(chave);
      if (it == fatores.end()) continue;
      item->set_conversaofator(it->second);
      break;
    }
  }
}

void NfeEntradaRecuperaConversaoFatorPeloHistoricoItens(const Context& ctx,
                                                        const ListaAceitasDoFornecedor& lista,
                                                        ::nfe::Nfe& nota,
                                                        const std::vector<int>& itens) {
  if (!lista || !nota.has_pessoa() || nota.pessoa().cpfcnpj().empty()) return;
  bool algum = false;
  // The supplier's notes are listed only if at least one item can use them.
  for (int i : itens) {
    algum = algum || (i >= 0 && i < nota.produtos_size() && FaltaFator(nota.produtos(i)));
  }
  if (!algum) return;
  auto anteriores = lista(ctx, nota.pessoa().cpfcnpj());
  if (!anteriores.ok()) return;
  DefineConversaoFatorPeloHistorico(nota, itens, *anteriores);
}

void DefineConversaoFatorPelaUnidadeTributavel(::nfe::Nfe& nota, const std::vector<int>& itens) {
  for (int i : itens) {
    if (i < 0 || i >= nota.produtos_size()) continue;
    auto* item = nota.mutable_produtos(i);
    if (!FaltaFator(*item) || !(item->quantidade() > 0)) continue;
    if (str::ToLower(item->un_trib_nfe()) != str::ToLower(item->conversao_un())) continue;
    // Quantity 2 with tax quantity 24 gives 12, which is stored; 2 with 5 gives 2.5, which is not
    // whole and leaves the item alone.
    const double razao = item->quantidade_trib_nfe() / item->quantidade();
    if (!std::isfinite(razao) || !(razao > 1)) continue;
    const double inteiro = std::round(razao);
    if (std::fabs(razao - inteiro) < 0.0001) item->set_conversaofator(inteiro);
  }
}

}  // namespace dv::nfeentrada
