// The message side of the per-customer note report: the send type its
// message templates are written for (variables, the default e-mail and
// WhatsApp texts, the preview's sample) and the field names the templates
// read. Whoever keeps the template catalogue registers it beside the plan.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "apps/dfe/nfe/relatorio_cliente_nuvem.h"
#include "apps/message/template/message_template.pb.h"
#include "tpl/value.h"

namespace dv::nfe {

// What the templates read, by these field names.
void DescribeRecord(tpl::Record<NotaDoRelatorio>& r, const NotaDoRelatorio*);
void DescribeRecord(tpl::Record<RelatorioNotasData>& r, const RelatorioNotasData*);

// The fixed record the template editor previews with (company fields empty).
RelatorioNotasData ExemploRelatorioNotas(const ModeloRelatorioNotas& modelo);

struct TipoDeEnvioDasNotas {
  std::string chave, nome, categoria;
  int prioridadeDaCategoria = 0;
  // Without the company's four, which the catalogue appends.
  std::vector<::apps::message::template_::TemplateVariable> variaveis;
  // E-mail, then WhatsApp.
  std::vector<::apps::message::template_::MessageTemplate> modelos;
  std::function<tpl::Value()> exemplo;
};

// The send type of the report model ("dfe.relatorio_cliente_nfe"…).
TipoDeEnvioDasNotas TipoDeEnvioDoRelatorio(const ModeloRelatorioNotas& modelo);

}  // namespace dv::nfe
