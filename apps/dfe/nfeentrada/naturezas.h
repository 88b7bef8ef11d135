// Purchase natures of incoming notes and items: what the company bought the
// goods for decides whether an item enters stock (and needs a catalogue
// product), which entry CFOP it carries and whether the acceptance may go on.
// Everything here changes the note in memory; the callers store it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/dfe/nfe/natureza_entrada.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "base/context.h"
#include "validation/validation.h"

namespace dv::nfeentrada {

using nfe::AjustaCfopParaNaturezaItem;
using nfe::CfopUsoEConsumo;
using nfe::EhUsoEConsumo;
using nfe::kNaturezaAtivoImobilizado;
using nfe::kNaturezaComercializacao;
using nfe::kNaturezaIndustrializacao;
using nfe::kNaturezaUsoConsumo;
using nfe::NaturezaSemEstoque;

inline constexpr std::string_view kNaturezaPeloCfop = "Natureza definida pelo CFOP da nota";
inline constexpr std::string_view kNaturezaPeloHistorico =
    "Natureza definida pelo histórico de entrada do fornecedor";

// A non-stock note nature overrides an item's stock-moving one; otherwise the
// item's own nature, when it has one, decides.
std::string NaturezaEfetivaItem(std::string_view naturezaNota, std::string_view naturezaItem);
std::string NaturezaOperacaoItem(const ::nfe::Nfe& nota, const ::nfe::ItemModel& item);
bool ItemSemEstoque(const ::nfe::Nfe& nota, const ::nfe::ItemModel& item);
// The note's own nature is non-stock, or it has items and none moves stock.
bool TodosItensSemEstoque(const ::nfe::Nfe& nota);
// Positions of the items that move stock, in note order.
std::vector<int> ItensParaCadastroProduto(const ::nfe::Nfe& nota);

// The CFOPs of items without a nature of their own, turned to the note's nature.
void AjustaCfopItensNaturezaCorpo(const cfopentrada::Tabela& tabela, ::nfe::Nfe& nota);
// Items without stock lose their product link.
void DesvinculaItensSemEstoque(::nfe::Nfe& nota);

// Nature against CFOP for every item with a nature of its own, one message
// per item in the collector.
void ValidateNaturezaItemCfop(const cfopentrada::Tabela& tabela, validation::Validation& v,
                              const ::nfe::Nfe& nota);

// The keys that identify an item across notes ("ean:", "cod:", "nome:", each
// only when its source is filled) and the readable form of one.
std::vector<std::string> ChavesComparacaoItem(const ::nfe::ItemModel& item);
std::string DescricaoChaveComparacao(std::string_view chave);

// The supplier's accepted incoming notes (by CPF/CNPJ), most recently
// accepted first, at most 50.
using ListaAceitasDoFornecedor = std::function<absl::StatusOr<std::vector<::nfe::Nfe>>(
    const Context&, std::string_view cpfCnpj)>;

// Items (by position) bought before as use and consumption from the same
// supplier take that nature. A failed list leaves the items as they were.
void DefineNaturezaItensPeloHistorico(const Context& ctx, const ListaAceitasDoFornecedor& lista,
                                      ::nfe::Nfe& nota, const std::vector<int>& itens);
// Natures of the items that have none (from a use-and-consumption CFOP, else
// from the supplier's history), then their CFOPs adjusted to them.
void NfeEntradaDefineNaturezaItens(const Context& ctx, const cfopentrada::Tabela& tabela,
                                   const ListaAceitasDoFornecedor& lista, ::nfe::Nfe& nota);

}  // namespace dv::nfeentrada
