/*
 * Builds the send type for the per-customer note report and exposes the report's records to the
 * template engine. The two DescribeRecord overloads bind field names to members; the default
 * e-mail and WhatsApp texts, and the variable list that goes with them, read the data through
 * those same names. TipoDeEnvioDoRelatorio joins the pieces for one report model and adds a
 * callback that fills the preview from ExemploRelatorioNotas. A field name changed in the
 * registrations therefore has to change in both texts and in the variable list too.
 */
#include "apps/dfe/nfe/relatorio_cliente_envio.h"

#include <memory>
#include <utility>

#include "absl/strings/str_cat.h"

namespace dv::nfe {
namespace {

namespace tplpb = msgtemplate::tplpb;
using msgtemplate::Channel;

// Subject of the e-mail; the WhatsApp text repeats it as its first line.
constexpr char kAssunto[] = "{{ .Titulo }} em {{ .Periodo }} · {{ .Empresa }}";

// Walks Notas, so every note in the record gets a table row. The Canceladas row sits inside an if
// and is left out when the count is zero.
constexpr char kEmail[] =
    R"(<div style="font-family:Arial,Helvetica,sans-serif;font-size:14px;max-width:680px">
<p>Olá, {{ .ClienteNome }}.</p>
<p><b>Estas são as {{ .Rotulo }} que {{ .Empresa }} emitiu para você em {{ .Periodo }}.</b></p>
<table cellpadding="4">
<tr><td>Notas emitidas</td><td>{{ .Total }}</td></tr>
<tr><td>Autorizadas</td><td>{{ .Autorizadas }}</td></tr>
{{ if .Canceladas > 0 }}<tr><td>Canceladas</td><td>{{ .Canceladas }}</td></tr>
{{ end }}<tr><td>Valor total das autorizadas</td><td>{{ .ValorTotal }}</td></tr>
</table>
<p><b>{{ .Titulo }}</b></p>
<table cellpadding="4" border="1" style="border-collapse:collapse">
<tr><th>Número</th><th>Série</th><th>Emissão</th><th>Natureza</th><th style="text-align:right">Valor</th><th>Situação</th><th>Chave de acesso</th></tr>
{{ range _, n := .Notas }}<tr><td>{{ n.Numero }}</td><td>{{ n.Serie }}</td><td>{{ n.Data }}</td><td>{{ n.Natureza }}</td><td style="text-align:right">{{ n.Valor }}</td><td>{{ n.Situacao }}</td><td>{{ n.Chave }}</td></tr>
{{ end }}</table>
<p>Para conferir uma nota, consulte a chave de acesso no portal da nota fiscal eletrônica; para receber o XML ou o PDF, responda este e-mail informando o número da nota.</p>
<p>{{ .Empresa }}</p>
</div>)";

// The short text walks Resumo instead of Notas. MontaRelatorioNotas cuts Resumo to ten and puts
// the rest in Restantes: for 37 notes it prints ten lines and "... e mais 27 notas."
constexpr char kWhatsApp[] = R"(*{{ .Titulo }} em {{ .Periodo }} · {{ .Empresa }}*

Olá, {{ .ClienteNome }}. Estas são as {{ .Rotulo }} emitidas para você no período:

Emitidas: *{{ .Total }}*
Autorizadas: *{{ .Autorizadas }}*
{{ if .Canceladas > 0 }}Canceladas: {{ .Canceladas }}
{{ end }}Valor total das autorizadas: *{{ .ValorTotal }}*

{{ range _, n := .Resumo }}- Nº {{ n.Numero }} · {{ n.Data }} · {{ n.Valor }} ({{ n.Situacao }})
{{ end }}{{ if .Restantes > 0 }}... e mais {{ .Restantes }} notas.
{{ end }}
Qualquer dúvida, responda esta mensagem informando o número da nota.)";

using msgtemplate::Variavel;

tplpb::MessageTemplate ModeloDoRelatorio(Channel canal, std::string assunto, std::string texto) {
  tplpb::MessageTemplate m;
  m.set_channel(canal);
  m.set_subject(std::move(assunto));
  m.set_content(std::move(texto));
  return m;
}

}  // namespace

// The quoted names are what a template writes after its loop variable, as in n.Numero; templates
// depend on them, not on the C++ member names.
void DescribeRecord(tpl::Record<NotaDoRelatorio>& r, const NotaDoRelatorio*) {
  using T = NotaDoRelatorio;
  r.Name("NotaDoRelatorio")
      .Field("Numero", &T::Numero)
      .Field("Serie", &T::Serie)
      .Field("Data", &T::Data)
      .Field("Natureza", &T::Natureza)
      .Field("Valor", &T::Valor)
      .Field("Situacao", &T::Situacao)
      .Field("Chave", &T::Chave);
}

void DescribeRecord(tpl::Record<RelatorioNotasData>& r, const RelatorioNotasData*) {
  using T = RelatorioNotasData;
  r.Name("RelatorioNotasData")
      .Field("EmpresaCnpj", &T::EmpresaCnpj)
      .Field("EmpresaTelefone", &T::EmpresaTelefone)
      .Field("EmpresaEmail", &T::EmpresaEmail)
      .Field("EmpresaEndereco", &T::EmpresaEndereco)
      .Field("Empresa", &T::Empresa)
      .Field("ClienteNome", &T::ClienteNome)
      .Field("Periodo", &T::Periodo)
      .Field("Titulo", &T::Titulo)
      .Field("Rotulo", &T::Rotulo)
      .Field("Total", &T::Total)
      .Field("Autorizadas", &T::Autorizadas)
      .Field("Canceladas", &T::Canceladas)
      .Field("ValorTotal", &T::ValorTotal)
      .Field("Notas", &T::Notas)
      .Field("Resumo", &T::Resumo)
      .Field("Restantes", &T::Restantes);
}

// The figures agree with the rules of MontaRelatorioNotas: two notes, one in each situation, and a
// total of R$ 420,00 because the cancelled R$ 350,00 is not summed. Keep them in step when
// changing a note here.
RelatorioNotasData ExemploRelatorioNotas(const ModeloRelatorioNotas& modelo) {
  RelatorioNotasData d;
  d.Empresa = "EMPRESA EXEMPLO";
  d.ClienteNome = "CLIENTE EXEMPLO LTDA";
  d.Periodo = "setembro de 2026";
  d.Titulo = modelo.titulo;
  d.Rotulo = modelo.rotulo;
  d.Total = 2;
  d.Autorizadas = 1;
  d.Canceladas = 1;
  d.ValorTotal = "R$ 420,00";
  d.Notas = {{"1024", "1", "03/09/2026", "VENDA DE MERCADORIA", "R$ 420,00", "Autorizada",
              "23260911222333000181550010000010241000010248"},
             {"1030", "1", "18/09/2026", "VENDA DE MERCADORIA", "R$ 350,00", "Cancelada",
              "23260911222333000181550010000010301000010302"}};
  // Two notes fit the short list whole, so nothing is left for Restantes.
  d.Resumo = d.Notas;
  d.Restantes = 0;
  return d;
}

msgtemplate::EventType TipoDeEnvioDoRelatorio(const ModeloRelatorioNotas& modelo) {
  msgtemplate::EventType t;
  t.Key = modelo.evento;
  t.Name = absl::StrCat("Relatório de ", modelo.rotulo, " do cliente");
  t.Category = "Documentos fiscais";
  t.CategoryPriority = 7;
  // Note fields exist only inside a range, so the list variables are offered as whole loops.
  t.Variables = {
      Variavel("{{ .ClienteNome }}", "Nome do cliente"),
      Variavel("{{ .Empresa }}", "Nome da sua empresa"),
      Variavel("{{ .Periodo }}", "Período do relatório"),
      Variavel("{{ .Titulo }}", "Título do relatório (ex.: Suas notas fiscais)"),
      Variavel("{{ .Rotulo }}", "Nome dos documentos (ex.: notas fiscais)"),
      Variavel("{{ .Total }}", "Notas emitidas no período"),
      Variavel("{{ .Autorizadas }}", "Notas autorizadas"),
      Variavel("{{ .Canceladas }}", "Notas canceladas"),
      Variavel("{{ .ValorTotal }}", "Valor total das notas autorizadas"),
      Variavel("{{ range _, n := .Notas }}{{ n.Numero }} {{ n.Serie }} {{ n.Data }} "
               "{{ n.Natureza }} {{ n.Valor }} {{ n.Situacao }} {{ n.Chave }}{{ end }}",
               "Lista das notas do período"),
      Variavel("{{ range _, n := .Resumo }}{{ n.Numero }} {{ n.Valor }}{{ end }}",
               "As 10 primeiras notas, para a mensagem curta"),
      Variavel("{{ .Restantes }}", "Notas que ficaram fora da lista curta"),
  };
  t.Templates.emplace_back(ModeloDoRelatorio(Channel::CHANNEL_EMAIL, kAssunto, kEmail));
  t.Templates.emplace_back(ModeloDoRelatorio(Channel::CHANNEL_WHATSAPP, "", kWhatsApp));
  // Captures the model by value: the callback is stored in the returned type and may run after the
  // reference parameter is gone.
  t.SampleData = [modelo](const Context&) -> absl::StatusOr<tpl::Value> {
    // The record is held by a shared_ptr passed along with the reference, since a plain local
    // would be destroyed on return.
    auto dados = std::make_shared<const RelatorioNotasData>(ExemploRelatorioNotas(modelo));
    return tpl::ToValueOwned(*dados, dados);
  };
  return t;
}

}  // namespace dv::nfe
