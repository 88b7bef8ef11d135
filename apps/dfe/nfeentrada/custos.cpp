/*
 * Fills in the costs, margins and sale prices of an incoming note's items. The entry for the whole
 * note passes all item indexes to the one for chosen items, which reads products, categories and
 * fiscal data once for the batch and then handles each item: cost first, margins and prices after.
 * Margins are filled only where they are zero, from the product, its category and the sales
 * configuration. Failed reads do not stop the calculation; it goes on with what is known. The
 * margin step also works without the tables, reading what it needs by itself.
 */
#include "apps/dfe/nfeentrada/custos.h"

#include <optional>

#include "apps/dfe/nfe/custo_entrada.h"
#include "apps/dfe/nfeentrada/naturezas.h"
#include "apps/dfe/nfeentrada/vinculos.h"
#include "base/log.h"

namespace dv::nfeentrada {
namespace {

using ::nfe::ItemModel;
using ::nfe::Nfe;
using ::produto::Produto;

// Keeps the order of first appearance and drops empty and repeated ids, so each id is requested
// once.
template <typename T>
void Acrescenta(std::vector<std::string>& ids, const T& id) {
  if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

std::optional<::Categoria> CategoriaPorId(const Context& ctx, const nfe::ClientesDeCadastro* cat,
                                          const std::string& id) {
  if (cat == nullptr || !cat->ListaCategorias) return std::nullopt;
  ::ListCategoriaRequest r;
  r.add_ids(id);
  // The id goes in the request and in its filter, and the reply is still compared with it below,
  // so another category is never taken by mistake.
  r.mutable_filter()->add_ids(id);
  r.mutable_filter()->set_limit(1);
  auto lidas = cat->ListaCategorias(ctx, r);
  // A failed read is treated like a category that does not exist, and the caller goes on to the
  // next source of the margin.
  if (!lidas.ok()) return std::nullopt;
  for (const auto& c : lidas->categorialist())
    if (c.id() == id) return c;
  return std::nullopt;
}

// The pointer refers to the inside of cfg and is valid only while cfg is. Null covers both a
// missing configuration and one without the sales section.
const ::config::Vendas* VendasDe(const ::config::Config* cfg) {
  return cfg != nullptr && cfg->has_vendas() ? &cfg->vendas() : nullptr;
}

}  // namespace

void NfeEntradaCalculaCustosLucro(const Context& ctx, const FontesDeCusto& fontes,
                                  const ::config::Config* cfg, Nfe& nota) {
  // When this holds for the note, its items are left untouched.
  if (TodosItensSemEstoque(nota)) return;
  std::vector<int> todos(nota.produtos_size());
  for (int i = 0; i < nota.produtos_size(); ++i) todos[i] = i;
  NfeEntradaCalculaCustosPrecosItens(ctx, fontes, cfg, nota, todos);
}

// The values in itens are positions in nota.produtos and must be within range; the other items are
// not changed.
void NfeEntradaCalculaCustosPrecosItens(const Context& ctx, const FontesDeCusto& fontes,
                                        const ::config::Config* cfg, Nfe& nota,
                                        const std::vector<int>& itens) {
  const nfe::ClientesDeCadastro* cat = fontes.cadastros;
  std::vector<std::string> idsProdutos;
  for (int i : itens) Acrescenta(idsProdutos, nota.produtos(i).produto_id());
  std::map<std::string, Produto> produtos;
  std::vector<Produto> listados;
  if (!idsProdutos.empty() && cat != nullptr && cat->ListaProdutos) {
    ::produto::ListProdutoRequest r;
    for (const auto& id : idsProdutos) r.add_ids(id);
    r.mutable_filter()->set_limit(kLimiteDoCusto);
    if (auto lidos = cat->ListaProdutos(ctx, r); lidos.ok()) {
      for (const auto& p : lidos->produtolist()) {
        // The map serves the lookups by id, while listados keeps the reply's order for the fiscal
        // data source.
        produtos.emplace(p.id(), p);
        listados.push_back(p);
      }
    }
  }
  std::vector<std::string> idsCategorias;
  for (const auto& [id, p] : produtos) Acrescenta(idsCategorias, p.categoriaid());
  for (int i : itens) {
    const ItemModel& item = nota.produtos(i);
    // An item's own category counts only when it has no product; otherwise the product's category
    // is the one used.
    if (item.produto_id().empty()) Acrescenta(idsCategorias, item.categoria_id());
  }
  std::map<std::string, ::Categoria> categorias;
  if (!idsCategorias.empty() && cat != nullptr && cat->ListaCategorias) {
    ::ListCategoriaRequest r;
    for (const auto& id : idsCategorias) {
      r.add_ids(id);
      r.mutable_filter()->add_ids(id);
    }
    r.mutable_filter()->set_limit(kLimiteDoCusto);
    if (auto lidas = cat->ListaCategorias(ctx, r); lidas.ok()) {
      for (const auto& c : lidas->categorialist()) categorias.emplace(c.id(), c);
    }
  }
  std::map<std::string, nfe::DadosFiscais> fiscais;
  // This source is optional. Without it, or when it fails, the map stays empty and the items keep
  // the rates they had.
  if (fontes.dadosFiscais) {
    auto lidos = fontes.dadosFiscais(ctx, nota, listados);
    if (lidos.ok()) {
      fiscais = *std::move(lidos);
    } else {
      log::Warn(
          "nao foi possivel obter dados fiscais para preencher aliquotas previstas — seguindo sem",
          {log::Field("error", std::string(lidos.status().message()))});
    }
  }
  const ::config::Vendas* vendas = VendasDe(cfg);
  for (int i : itens) {
    ItemModel& item = *nota.mutable_produtos(i);
    auto it = produtos.find(item.produto_id());
    const Produto* produto =
        item.produto_id().empty() || it == produtos.end() ? nullptr : &it->second;
    // The product's margin wins over the configured default: with 10 in the configuration and 15
    // in the product the item gets 15, and with 0 in the product it stays at 10. A margin already
    // in the item is kept.
    if (item.vendamargemcusto() == 0) {
      item.set_vendamargemcusto(vendas != nullptr ? vendas->margem_custo_padrao() : 0);
      if (produto != nullptr && produto->margem_custo() != 0)
        item.set_vendamargemcusto(produto->margem_custo());
    }
    nfe::NfeEntradaItemCalculaCusto(cfg, nota, item, produto);
    if (auto f = fiscais.find(item.produto_id()); f != fiscais.end()) {
      item.set_custoicmsaliquota(f->second.Icms.Aliquota);
      item.set_custoipialiquota(f->second.Ipi.Aliquota);
    }
    // Both tables are passed even when empty. A product missing from its table may still be read
    // by id, but a category missing from its table is not looked up again.
    NfeEntradaProdutoSetMargensCalculaPrecos(ctx, fontes, cfg, item, &produtos, &categorias);
  }
}

// Zero means "not filled in" for each margin here, so values already set survive a new
// calculation. Either table may be null.
void NfeEntradaProdutoSetMargensCalculaPrecos(
    const Context& ctx, const FontesDeCusto& fontes, const ::config::Config* cfg, ItemModel& item,
    const std::map<std::string, Produto>* produtos,
    const std::map<std::string, ::Categoria>* categorias) {
  const ::config::Vendas* vendas = VendasDe(cfg);
  auto doTabela = [&]() -> const Produto* {
    if (produtos == nullptr) return nullptr;
    auto it = produtos->find(item.produto_id());
    return it == produtos->end() ? nullptr : &it->second;
  };
  if (item.vendamargemcusto() == 0 && vendas != nullptr)
    item.set_vendamargemcusto(vendas->margem_custo_padrao());
  if (item.margemcomissao() == 0) {
    // Only the table is consulted for the commission; without it the value comes from the
    // configuration.
    const Produto* p = item.produto_id().empty() ? nullptr : doTabela();
    if (p != nullptr && p->margem_comissao() != 0) item.set_margemcomissao(p->margem_comissao());
    if (item.margemcomissao() == 0 && vendas != nullptr)
      item.set_margemcomissao(vendas->margem_comissao());
  }
  // An item that already has a profit margin skips this whole block, including the product's
  // margins for term and wholesale sales.
  if (!item.produto_id().empty() && item.margemlucro() == 0) {
    // Declared outside the inner block because p may point into it until the end of this one.
    std::optional<Produto> lido;
    const Produto* p = doTabela();
    if (p == nullptr && fontes.cadastros != nullptr) {
      if (auto r = ProdutoPorId(ctx, *fontes.cadastros, item.produto_id());
          r.ok() && r->has_value())
        lido = **r;
      if (lido) p = &*lido;
    }
    if (p != nullptr) {
      if (p->margemlucro() != 0) item.set_margemlucro(p->margemlucro());
      if (item.margemlucro() == 0 && !p->categoriaid().empty()) {
        // A given table is final, even if the category is not in it; only a null table leads to a
        // separate read.
        if (categorias != nullptr) {
          if (auto c = categorias->find(p->categoriaid()); c != categorias->end())
            item.set_margemlucro(c->second.margemlucropadrao());
        } else if (auto c = CategoriaPorId(ctx, fontes.cadastros, p->categoriaid())) {
          item.set_margemlucro(c->margemlucropadrao());
        }
      }
      if (item.vendamargemaprazo() == 0 && p->margem_lucro_aprazo() != 0)
        item.set_vendamargemaprazo(p->margem_lucro_aprazo());
      if (item.vendamargematacado() == 0 && p->margem_desconto_atacado() != 0)
        item.set_vendamargematacado(p->margem_desconto_atacado());
    }
  }
  // Without a product, the category chosen in the item is the only source before the
  // configuration, and it is used only when the table was given.
  if (item.produto_id().empty() && item.margemlucro() == 0 && !item.categoria_id().empty() &&
      categorias != nullptr) {
    if (auto c = categorias->find(item.categoria_id()); c != categorias->end())
      item.set_margemlucro(c->second.margemlucropadrao());
  }
  // Last source of the profit margin: with 0 in the product, 30 in the category and 20 here, the
  // item keeps 30; if the category also has 0, it gets 20.
  if (item.margemlucro() == 0 && vendas != nullptr)
    item.set_margemlucro(vendas->margem_lucro_padrao());
  // Must come after the profit margin is settled, since that is the value it copies when no term
  // margin was found.
  if (item.vendamargemaprazo() == 0) item.set_vendamargemaprazo(item.margemlucro());
  // The prices come last so that they are calculated with the margins filled in above.
  nfe::CalculaPrecosVendaGrpc(item);
  nfe::PrecoAplicarPrevisaoTributos(item);
}

}  // namespace dv::nfeentrada
