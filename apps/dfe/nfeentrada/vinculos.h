// Linking incoming items to catalogue products: by GTIN (the commercial
// unit's, then the tax unit's), by the product's name, then by what the
// supplier's earlier accepted notes were linked to. An earlier rule wins, a
// link already made is never replaced, and every fresh link records the
// product's sale prices before this note. At acceptance the items still
// without product may find an inactive product, which either refuses the
// acceptance or is reactivated.
//
// Everything changes the note in memory; the callers store it. Failures of
// the catalogue during the automatic linking only skip a rule.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/dfe/nfe/consultas.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/nfeentrada/naturezas.h"
#include "apps/dfe/nfeentrada/produtos_sincronia.h"
#include "apps/estoque/produto/produto.pb.h"
#include "base/context.h"

namespace dv::nfeentrada {

inline constexpr std::string_view kVinculadoPeloNome = "Vinculado pelo nome do produto";
// An item registered at acceptance under its supplier's code ("%s '%s'").
inline constexpr std::string_view kVinculadoPeloCodigo = "Vinculado pelo código do fornecedor";
inline constexpr int kLimiteDaBuscaDeVinculo = 10000;

bool DesvinculadoPeloUsuario(const ::nfe::ItemModel& item);
// A non-empty GTIN other than "SEM GTIN".
bool GtinValido(std::string_view gtin);
// No product yet and not an item of a pending note the user unlinked.
bool ItemAbertoParaVinculo(const ::nfe::Nfe& nota, const ::nfe::ItemModel& item);

// One link: a variation links its parent and keeps its own id; the name and
// the conversion unit come from the product. Previous prices untouched.
void VinculaEntradaItemAoProduto(::nfe::ItemModel& item, const ::produto::Produto& produto,
                                 std::string_view motivo);
// The product's current sale prices as the item's previous ones (all 0
// without a product).
void SetItemPrecosAnterioresGrpc(::nfe::ItemModel& item, const ::produto::Produto* produto);

// Products whose barcode is a GTIN of an open item (variations included);
// situacao "" is the catalogue's default selection (active products),
// "INATIVO" the inactive ones.
absl::StatusOr<std::vector<::produto::Produto>> GetProdutosPorGtinEntrada(
    const Context& ctx, const nfe::ClientesDeCadastro& cat, const ::nfe::Nfe& nota,
    std::string_view situacao);
bool NfeEntradaVinculaProdutosPorCodigoEan(::nfe::Nfe& nota,
                                           const std::vector<::produto::Produto>& produtos);
bool NfeEntradaVinculaProdutosPorNome(const Context& ctx, const nfe::ClientesDeCadastro& cat,
                                      ::nfe::Nfe& nota);
bool NfeEntradaVinculaProdutosPorFornecedor(const Context& ctx, const nfe::ClientesDeCadastro& cat,
                                            const ListaAceitasDoFornecedor& aceitas,
                                            ::nfe::Nfe& nota);
// GTIN, name, supplier history; whether any item was linked. A note whose
// items all stay out of stock links nothing.
bool NfeEntradaVinculaProdutos(const Context& ctx, const nfe::ClientesDeCadastro& cat,
                               const ListaAceitasDoFornecedor& aceitas, ::nfe::Nfe& nota);

// At acceptance: previous prices refreshed from the linked products. When
// the catalogue answers nothing the prices recorded at linking stay.
void SetPrecosVendaAtuais(const Context& ctx, const nfe::ClientesDeCadastro& cat, ::nfe::Nfe& nota);
// At acceptance: the stock items still without product linked by GTIN,
// then by name, to inactive products; refused with "PRODUTO_INATIVO: …"
// unless `reativa`, which puts those products back to "ATIVO".
absl::Status NfeEntradaVinculaProdutosInativos(const Context& ctx,
                                               const nfe::ClientesDeCadastro& cat, ::nfe::Nfe& nota,
                                               bool reativa);

// At acceptance, before the products are registered: each stock item the
// user unlinked gets a five-digit code after its description, one code per
// registration key (`chave`), so that it registers as a product of its own
// and links to it by name, not to the product the user unlinked. The codes
// by item position; the caller removes them once linked.
std::map<int, std::string> NfeEntradaForcaCadastroProduto(
    ::nfe::Nfe& nota, const std::function<std::string(const ::nfe::ItemModel&)>& chave);

// One product by id through the catalogue's list; none when it is not found.
absl::StatusOr<std::optional<::produto::Produto>> ProdutoPorId(const Context& ctx,
                                                               const nfe::ClientesDeCadastro& cat,
                                                               std::string_view id);

}  // namespace dv::nfeentrada
