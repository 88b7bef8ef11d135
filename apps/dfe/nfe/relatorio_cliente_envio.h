// The message side of the per-customer note report: the send type its
// message templates are written for (variables, the default e-mail and
// WhatsApp texts, the preview's sample) and the field names the templates
// read. Whoever keeps the template catalogue registers it beside the plan.
#pragma once

#include <string>
#include <vector>

#include "apps/dfe/nfe/relatorio_cliente_nuvem.h"
#include "apps/message/catalogo_envios.h"
#include "tpl/value.h"

namespace dv::nfe {

// What the templates read, by these field names.
void DescribeRecord(tpl::Record<NotaDoRelatorio>& r, const NotaDoRelatorio*);
void DescribeRecord(tpl::Record<RelatorioNotasData>& r, const RelatorioNotasData*);

// The fixed record the template editor previews with (company fields empty).
RelatorioNotasData ExemploRelatorioNotas(const ModeloRelatorioNotas& modelo);

// The send type of the report model ("dfe.relatorio_cliente_nfe"…).
msgtemplate::EventType TipoDeEnvioDoRelatorio(const ModeloRelatorioNotas& modelo);

}  // namespace dv::nfe
