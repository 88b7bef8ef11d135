// The catalogue's cloud helpers beside the product service: the report
// entry and its pages, the public product lookup and the AI helpers, with
// the registration of their methods in the product service's table.
#pragma once

#include <memory>

#include "absl/status/status.h"
#include "api/method_table.h"
#include "apps/estoque/produto/assistente.h"
#include "apps/estoque/produto/consulta_publica.h"
#include "apps/estoque/produto/relatorios.h"

namespace dv::produto {

struct AjudantesDoCatalogo {
  std::shared_ptr<const RelatoriosDeProduto> relatorios;
  std::shared_ptr<const ConsultaPublica> consulta;
  std::shared_ptr<const AssistenteDeProduto> assistente;
};

// Report, ConsultaDadosPublicos, GenerateSeoMeta, SugereFiscalIa and
// LeFotoIa of the product service; each replaces what the table held.
absl::Status RegistraAjudantes(api::MethodTable& table, const AjudantesDoCatalogo& a);

}  // namespace dv::produto
