// Purchase natures of incoming items and the entry CFOP each one takes,
// over the company's entry-CFOP table: shared by the item update of the
// note service and the incoming-note service.
#pragma once

#include <string>
#include <string_view>

#include "apps/dfe/cfopentrada/tabela.h"
#include "apps/dfe/nfe/nfe.pb.h"

namespace dv::nfe {

inline constexpr std::string_view kNaturezaComercializacao = "COMPRA PARA COMERCIALIZACAO";
inline constexpr std::string_view kNaturezaIndustrializacao = "COMPRA PARA INDUSTRIALIZACAO";
inline constexpr std::string_view kNaturezaUsoConsumo = "USO E CONSUMO";
inline constexpr std::string_view kNaturezaAtivoImobilizado = "COMPRA PARA ATIVO IMOBILIZADO";

// Use and consumption or fixed asset: the goods do not enter stock.
bool NaturezaSemEstoque(std::string_view natureza);

// A CFOP of other than four characters is never a use-and-consumption one
// and has no use-and-consumption CFOP ("").
bool EhUsoEConsumo(const cfopentrada::Tabela& tabela, std::string_view cfop);
// The first digit and the row's use-and-consumption suffix ("556" without one).
std::string CfopUsoEConsumo(const cfopentrada::Tabela& tabela, std::string_view cfop);

// The fixed suffix pairs: to fixed asset, to industrial use, and back.
std::string CfopAtivoImobilizado(std::string_view cfop);
std::string CfopIndustrializacao(std::string_view cfop);

// The CFOP of an item turned to the item's own nature: a fixed-asset CFOP
// returns to its stock-moving one, use and consumption takes its own CFOP,
// and the others go from a use-and-consumption CFOP to the stock-moving one
// before their own suffix pairs.
void AjustaCfopParaNaturezaItem(const cfopentrada::Tabela& tabela, ::nfe::ItemModel& item);

}  // namespace dv::nfe
