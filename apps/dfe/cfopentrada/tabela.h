// Inbound CFOP table: by the last three digits of a supplier's CFOP, the
// company's entry suffixes and the ICMS situation of the entry. Built-in
// default rows with the company's own records merged over them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "apps/dfe/cfopentrada/cfopentrada.pb.h"

namespace dv::cfopentrada {

class Tabela {
 public:
  std::map<std::string, ::cfopentrada::CfopEntrada> linhas;  // by sufixo

  // The stock-moving CFOP to use instead of a use-and-consumption CFOP, or "".
  std::string CfopMovimentaEstoque(std::string_view cfop) const;
};

// A new table with the 16 default rows.
Tabela TabelaPadrao();
// The default table with the company's records merged over it, in order; a
// company row is never replaced by a later row flagged as default.
Tabela TabelaDaListagem(const std::vector<::cfopentrada::CfopEntrada>& registros);

}  // namespace dv::cfopentrada
