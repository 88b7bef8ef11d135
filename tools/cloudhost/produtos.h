// The catalogue's cloud helpers on the test host: the report entry, the
// public product lookup (its settings under estoque.produto.base_publica)
// and the AI helpers over the product record, the host's AI and its NCM,
// tax-rule, category and manufacturer records; and the NCM and tax-rule
// services those helpers check codes against.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The NCM table: its CRUD server, its list by NCM codes.
absl::StatusOr<std::unique_ptr<app::Services>> Ncms(Ambiente& a);
// That CRUD server alone, over the host's "ncm" collection (its list by the
// request's NCM codes included).
absl::StatusOr<std::shared_ptr<crud::CrudServer>> ServidorDeNcm(Ambiente& a);
// The company's tax rules: their CRUD server and the classification table.
absl::StatusOr<std::unique_ptr<app::Services>> Tributacoes(Ambiente& a);
// Replaces the not-implemented answers of Report, ConsultaDadosPublicos,
// GenerateSeoMeta, SugereFiscalIa and LeFotoIa that the product line
// (mounted before this one) registered.
absl::StatusOr<std::unique_ptr<app::Services>> AjudantesDeProdutos(Ambiente& a);

}  // namespace dv::cloudhost
