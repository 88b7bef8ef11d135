/*
 * Settles, in memory, the purchase nature of each incoming item and what follows from it: whether
 * it moves stock, which CFOP it carries and whether it keeps a product link.
 * NfeEntradaDefineNaturezaItens fills missing natures first from the CFOP, then from the
 * supplier's earlier notes, and adjusts the CFOPs last. The stock questions all go through
 * NaturezaEfetivaItem, so the note's and the item's natures are weighed in one place. Earlier
 * purchases are matched by prefixed text keys built the same way for old and new items. No state
 * is kept between calls.
 */
#include "apps/dfe/nfeentrada/naturezas.h"

#include <map>
#include <string_view>
#include <utility>

#include "absl/strings/str_format.h"
#include "str/strings.h"

namespace dv::nfeentrada {
namespace {

// The table is keyed by the last three digits, so "5102" and "6102" both look up "102". The
// pointer leads into tabela and is valid only while that entry exists.
const ::cfopentrada::CfopEntrada* Linha(const cfopentrada::Tabela& tabela, std::string_view cfop) {
  if (cfop.size() != 4) return nullptr;
  auto it = tabela.linhas.find(std::string(cfop.substr(1)));
  return it == tabela.linhas.end() ? nullptr : &it->second;
}

// Prefers the name printed on the note to the catalogue name. It returns a reference into item, so
// item has to outlive its use.
const std::string& Rotulo(const ::nfe::ItemModel& item) {
  return item.produto_nome_nfe().empty() ? item.produto_nome() : item.produto_nome_nfe();
}

}  // namespace

// With a non-stock note, a stock-moving item takes the note's nature, but an item with a different
// non-stock nature keeps its own. An item without a nature gets the note's in either case.
std::string NaturezaEfetivaItem(std::string_view naturezaNota, std::string_view naturezaItem) {
  if (NaturezaSemEstoque(naturezaNota) && !NaturezaSemEstoque(naturezaItem)) {
    return std::string(naturezaNota);
  }
  if (!naturezaItem.empty()) return std::string(naturezaItem);
  return std::string(naturezaNota);
}

std::string NaturezaOperacaoItem(const ::nfe::Nfe& nota, const ::nfe::ItemModel& item) {
  return NaturezaEfetivaItem(nota.natureza_operacao(), item.natureza_operacao());
}

bool ItemSemEstoque(const ::nfe::Nfe& nota, const ::nfe::ItemModel& item) {
  return NaturezaSemEstoque(NaturezaOperacaoItem(nota, item));
}

bool TodosItensSemEstoque(const ::nfe::Nfe& nota) {
  if (NaturezaSemEstoque(nota.natureza_operacao())) return true;
  // Without this check a note with no items would pass the loop below untouched and count as
  // having only non-stock items.
  if (nota.produtos().empty()) return false;
  for (const auto& item : nota.produtos()) {
    if (!ItemSemEstoque(nota, item)) return false;
  }
  return true;
}

std::vector<int> ItensParaCadastroProduto(const ::nfe::Nfe& nota) {
  std::vector<int> out;
  for (int i = 0; i < nota.produtos_size(); ++i) {
    if (!ItemSemEstoque(nota, nota.produtos(i))) out.push_back(i);
  }
  return out;
}

void AjustaCfopItensNaturezaCorpo(const cfopentrada::Tabela& tabela, ::nfe::Nfe& nota) {
  const std::string& natureza = nota.natureza_operacao();
  for (auto& item : *nota.mutable_produtos()) {
    // An item with its own nature is left alone, since its CFOP follows that nature and not the
    // note's. A CFOP that is not four characters long is not converted.
    if (!item.natureza_operacao().empty() || item.cfop().size() != 4) continue;
    if (natureza == kNaturezaUsoConsumo) {
      // Use and consumption converts only CFOPs found in the table; the two conversions below do
      // not consult it. Under any other note nature the CFOPs stay as they are.
      if (Linha(tabela, item.cfop()) != nullptr) {
        item.set_cfop(CfopUsoEConsumo(tabela, item.cfop()));
      }
    } else if (natureza == kNaturezaIndustrializacao) {
      item.set_cfop(nfe::CfopIndustrializacao(item.cfop()));
    } else if (natureza == kNaturezaAtivoImobilizado) {
      item.set_cfop(nfe::CfopAtivoImobilizado(item.cfop()));
    }
  }
}

void DesvinculaItensSemEstoque(::nfe::Nfe& nota) {
  const ::nfe::Nfe& leitura = nota;
  for (int i = 0; i < nota.produtos_size(); ++i) {
    // Clearing the product fields does not alter the natures, so this test gives the same answer
    // for later items and a second call changes nothing more.
    if (!ItemSemEstoque(leitura, leitura.produtos(i))) continue;
    auto* item = nota.mutable_produtos(i);
    item->clear_produto_id();
    item->clear_variation_product_id();
    item->clear_produto_nome();
    item->clear_entrada_vinculado_por();
  }
}

void ValidateNaturezaItemCfop(const cfopentrada::Tabela& tabela, validation::Validation& v,
                              const ::nfe::Nfe& nota) {
  using validation::Any;
  for (const auto& item : nota.produtos()) {
    const std::string& natureza = item.natureza_operacao();
    if (natureza.empty()) continue;
    const bool usoConsumo = EhUsoEConsumo(tabela, item.cfop());
    // This case must come first: a fixed-asset item with a use-and-consumption CFOP also meets the
    // last condition, which would advise changing the nature instead of the CFOP.
    if (natureza == kNaturezaAtivoImobilizado && usoConsumo) {
      v.AddMessage(
          "Item %q está como %s mas o CFOP %s é de material para uso ou consumo. Ajuste o CFOP do "
          "item para o de ativo imobilizado (ou a natureza do item).",
          {Any(Rotulo(item)), Any(std::string(kNaturezaAtivoImobilizado)), Any(item.cfop())});
    } else if (natureza == kNaturezaUsoConsumo && !usoConsumo) {
      v.AddMessage(
          "Item %q está como %s mas o CFOP %s é de operação que movimenta estoque. Ajuste o CFOP "
          "do item para %s (ou a natureza do item).",
          {Any(Rotulo(item)), Any(std::string(kNaturezaUsoConsumo)), Any(item.cfop()),
           Any(CfopUsoEConsumo(tabela, item.cfop()))});
    } else if (natureza != kNaturezaUsoConsumo && usoConsumo) {
      v.AddMessage(
          "Item %q está com o CFOP %s, de material para uso ou consumo, mas a natureza do item é "
          "%q. Ajuste a natureza do item para %s (ou o CFOP).",
          {Any(Rotulo(item)), Any(item.cfop()), Any(natureza),
           Any(std::string(kNaturezaUsoConsumo))});
    }
  }
}

// The order is the order of trust when matching: GTIN, then supplier code, then name. The prefixes
// keep a code "123" from matching a GTIN "123".
std::vector<std::string> ChavesComparacaoItem(const ::nfe::ItemModel& item) {
  std::vector<std::string> chaves;
  if (item.codigo_ean() != "SEM GTIN") {
    std::string ean = str::UpperNoSpaceNoAccent(item.codigo_ean());
    if (!ean.empty()) chaves.push_back("ean:" + ean);
  }
  std::string codigo = str::UpperNoSpaceNoAccent(item.codigo());
  if (!codigo.empty()) chaves.push_back("cod:" + codigo);
  std::string nome = str::UpperNoSpaceNoAccent(Rotulo(item));
  if (!nome.empty()) chaves.push_back("nome:" + nome);
  return chaves;
}

std::string DescricaoChaveComparacao(std::string_view chave) {
  // Splits at the first colon only, so a value may contain others: "cod:A:1" reads "código A:1".
  auto dois = chave.find(':');
  std::string_view tipo = chave.substr(0, dois);
  std::string_view valor = dois == std::string_view::npos ? "" : chave.substr(dois + 1);
  if (tipo == "cod") return "código " + std::string(valor);
  if (tipo == "ean") return "GTIN " + std::string(valor);
  return "nome " + std::string(valor);
}

void DefineNaturezaItensPeloHistorico(const Context& ctx, const ListaAceitasDoFornecedor& lista,
                                      ::nfe::Nfe& nota, const std::vector<int>& itens) {
  if (!nota.has_pessoa() || nota.pessoa().cpfcnpj().empty() || itens.empty() || !lista) return;
  auto anteriores = lista(ctx, nota.pessoa().cpfcnpj());
  if (!anteriores.ok()) return;
  // Most recently accepted first: the first description of a key stays.
  std::map<std::string, std::string> descricoes;
  for (const auto& anterior : *anteriores) {
    if (anterior.id() == nota.id()) continue;
    for (const auto& item : anterior.produtos()) {
      // Uses the effective nature, so an old item with no nature of its own still counts when its
      // whole note was for use and consumption.
      if (NaturezaOperacaoItem(anterior, item) != kNaturezaUsoConsumo) continue;
      for (auto& chave : ChavesComparacaoItem(item)) {
        if (descricoes.contains(chave)) continue;
        // The text is built before chave is moved into the map. For key "cod:AB12" from note 77 it
        // ends in "(código AB12, NF Nº 77)", which tells the user where the nature came from.
        std::string texto = absl::StrFormat("%s (%s, NF Nº %d)", kNaturezaPeloHistorico,
                                            DescricaoChaveComparacao(chave), anterior.numero());
        descricoes.emplace(std::move(chave), std::move(texto));
      }
    }
  }
  if (descricoes.empty()) return;
  for (int i : itens) {
    if (i < 0 || i >= nota.produtos_size()) continue;
    auto* item = nota.mutable_produtos(i);
    // The first key with a history wins and the rest are not tried, so a GTIN match is the one
    // named even if the name matches too.
    for (const auto& chave : ChavesComparacaoItem(*item)) {
      auto it = descricoes.find(chave);
      if (it == descricoes.end()) continue;
      item->set_natureza_operacao(std::string(kNaturezaUsoConsumo));
      item->set_entrada_natureza_definida_por(it->second);
      break;
    }
  }
}

void NfeEntradaDefineNaturezaItens(const Context& ctx, const cfopentrada::Tabela& tabela,
                                   const ListaAceitasDoFornecedor& lista, ::nfe::Nfe& nota) {
  // The positions are noted before any nature is set, because the final step needs the items that
  // started without one, and they can no longer be told apart by then.
  std::vector<int> semNatureza, paraHistorico;
  for (int i = 0; i < nota.produtos_size(); ++i) {
    if (nota.produtos(i).natureza_operacao().empty()) semNatureza.push_back(i);
  }
  // When every item already has a nature, the CFOPs are not touched either.
  if (semNatureza.empty()) return;
  for (int i : semNatureza) {
    auto* item = nota.mutable_produtos(i);
    if (EhUsoEConsumo(tabela, item->cfop())) {
      item->set_natureza_operacao(std::string(kNaturezaUsoConsumo));
      item->set_entrada_natureza_definida_por(
          absl::StrFormat("%s (CFOP %s)", kNaturezaPeloCfop, item->cfop()));
    } else {
      paraHistorico.push_back(i);
    }
  }
  DefineNaturezaItensPeloHistorico(ctx, lista, nota, paraHistorico);
  // Runs last because the CFOP depends on the nature chosen above, by CFOP or by history.
  for (int i : semNatureza) AjustaCfopParaNaturezaItem(tabela, *nota.mutable_produtos(i));
}

}  // namespace dv::nfeentrada
