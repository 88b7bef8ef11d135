// The built-in presets of the sales-document listings, registered by the
// cloud after start (`AddPresets`); the terminal registers none.
#pragma once

#include <string>
#include <vector>

#include "apps/filter/filter.h"

namespace dv::pedido::lista {

std::vector<filterdata::DefaultPreset> PedidoPresets();
std::vector<filterdata::DefaultPreset> OrcamentoPresets();
// Nine presets; the first one's name and description are the arguments.
std::vector<filterdata::DefaultPreset> RecurrencePresets(const std::string& nome,
                                                         const std::string& descricao);
std::vector<filterdata::DefaultPreset> CarteirinhaPresets();

// Registers the four modules' presets: "pedido", "orcamento", "contrato",
// "carteirinha".
void AddPresets();

}  // namespace dv::pedido::lista
