// The import of sales documents from a file or from the request's own list:
// documents built and prepared as typed-in ones, checked, matched against the
// earlier imports of the company, numbered and written in one transaction,
// one import at a time per company, with a report of what was taken,
// updated, skipped or refused (and the same report as an HTML page).
#pragma once

#include <string>

#include "absl/status/statusor.h"
#include "apps/vendas/pedido/importacao/importacao_entrada.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_servico.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido {

inline constexpr char kTituloDaImportacao[] = "Relatório de Importação de Pedidos";

inline constexpr char kCategoriaInvalido[] = "Inválido";
inline constexpr char kCategoriaAtualizado[] = "Atualizado";
inline constexpr char kCategoriaIgnorado[] = "Ignorado";

// The whole run, answered by the service's "Import". caixa: the register
// the asked-for cash postings go to (none: an import that asks for them is
// refused).
absl::StatusOr<::pedido::ImportResponse> ImportaPedidos(Service& s, const Context& ctx,
                                                        const ::pedido::ImportRequest& req,
                                                        const RecebimentoDoCaixa& caixa = {});

// The report page of an import's answer (every value HTML-escaped).
absl::StatusOr<std::string> RelatorioDaImportacao(const ::imports::ImportResponse& r);

// The import as a part of the service: its "Import" operation, its cash
// postings through caixa.
MontaParte ParteDeImportacao(RecebimentoDoCaixa caixa = {});

}  // namespace dv::pedido
