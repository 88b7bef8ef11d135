// Costs, margins and sale prices of incoming items: the cost per stock unit,
// the margins that apply (the item's own, else the product's, else its
// category's, else the company's; only an exact 0 counts as missing) and the
// cash, instalment and wholesale prices with the forecast sale taxes. The
// arithmetic is the note service's (custo_entrada.h); this decides its
// inputs. Nothing here fails: a catalogue that does not answer leaves the
// inputs at their defaults.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/consultas.h"
#include "apps/dfe/nfe/dados_fiscais.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/estoque/categoria/categoria.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"

namespace dv::nfeentrada {

inline constexpr int kLimiteDoCusto = 1000;

// Where the costs read the catalogue and the products' fiscal data.
struct FontesDeCusto {
  const nfe::ClientesDeCadastro* cadastros = nullptr;
  // The fiscal data by product id (products without NCM allowed); unset:
  // no forecast rates.
  std::function<absl::StatusOr<std::map<std::string, nfe::DadosFiscais>>(
      const Context&, const ::nfe::Nfe&, const std::vector<::produto::Produto>&)>
      dadosFiscais;
};

// Every item of a note that moves stock; nothing for a note all without stock.
void NfeEntradaCalculaCustosLucro(const Context& ctx, const FontesDeCusto& fontes,
                                  const ::config::Config* cfg, ::nfe::Nfe& nota);
// The given items (positions): products and categories listed once, the
// fiscal data read once, then each item's cost, rates, margins and prices.
void NfeEntradaCalculaCustosPrecosItens(const Context& ctx, const FontesDeCusto& fontes,
                                        const ::config::Config* cfg, ::nfe::Nfe& nota,
                                        const std::vector<int>& itens);
// The missing margins of one item and its prices. Without tables (the
// acceptance) the product and its category are read one by one.
void NfeEntradaProdutoSetMargensCalculaPrecos(
    const Context& ctx, const FontesDeCusto& fontes, const ::config::Config* cfg,
    ::nfe::ItemModel& item, const std::map<std::string, ::produto::Produto>* produtos,
    const std::map<std::string, ::Categoria>* categorias);

}  // namespace dv::nfeentrada
