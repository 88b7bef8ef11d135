/*
 * Describes what a user can filter the titles by and the ready-made filters offered for them.
 * Monta lists the fields with their labels, input kinds, operators and options; FiltroPadrao keeps
 * one built copy and hands out copies of it. The presets reuse field names from that list but
 * carry a value, which the conditions of the default filter don't. AddFilters registers both under
 * the same module key, and nothing is registered until it's called.
 */
#include "apps/financeiro/contas/filtro_padrao.h"

#include <string>
#include <utility>

#include "apps/financeiro/contas/contas.pb.h"
#include "apps/person/tipos.h"
#include "apps/vendas/formapagamento/filters.h"
#include "filter/values.h"

namespace dv::contas {
namespace {

using Valores = std::vector<::Values>;
using Pares = std::vector<std::pair<const char*, const char*>>;

// The pairs borrow the characters of the built-in types instead of copying them, so those strings
// must stay alive until ValoresERotulos has read the list.
Valores TiposDePessoa() {
  Pares pares;
  for (const auto& t : person::BuiltinTypes()) pares.emplace_back(t.value.c_str(), t.label.c_str());
  return filter::ValoresERotulos(pares);
}

// The enumeration's names as the values (the names live as long as the
// program).
Valores Periodicidades() {
  // Listed from the shortest period to the longest. A value added to the enumeration doesn't
  // appear among the options until it gets a row here.
  const std::pair<::contas::Periodicidade, const char*> periodos[] = {
      {::contas::PERIODICIDADE_SEMANAL, "Semanal"},
      {::contas::PERIODICIDADE_QUINZENAL, "Quinzenal"},
      {::contas::PERIODICIDADE_MENSAL, "Mensal"},
      {::contas::PERIODICIDADE_BIMESTRAL, "Bimestral"},
      {::contas::PERIODICIDADE_TRIMESTRAL, "Trimestral"},
      {::contas::PERIODICIDADE_SEMESTRAL, "Semestral"},
      {::contas::PERIODICIDADE_ANUAL, "Anual"}};
  Pares pares;
  for (const auto& [p, rotulo] : periodos) {
    // The option's value is the enumeration name and the label is what the user reads:
    // "PERIODICIDADE_MENSAL" with "Mensal".
    pares.emplace_back(::contas::Periodicidade_Name(p).c_str(), rotulo);
  }
  return filter::ValoresERotulos(pares);
}

using filter::Condicao;

::Filter Monta() {
  // Lookup targets that more than one condition below uses, kept here so the copies can't drift
  // apart.
  constexpr char kPessoa[] = "person/Person";
  constexpr char kUsuario[] = "auth/User";
  constexpr char kFormaPagamento[] = "vendas/formapagamento/FormaPagamento";
  ::Filter f;
  f.set_main_label("Consulta por pessoa, CPF/CNPJ ou número");
  ::OrderBy* ordem = f.add_orderby();
  // Without another order asked for, the titles come by due date, earliest first.
  ordem->set_field_name("vencimento");
  ordem->set_direction(::ASC);
  // The conditions enter the filter in the order written here. The fifth argument is the lookup
  // target; it's an empty text where a condition needs only the options that follow it.
  // "pagamentos[*]." reaches into the entries of the payments list, while the other names are
  // fields of the title or of a record inside it. The yes/no questions come in two forms:
  // boletoUrl and faturaId ask whether the field is present (NOT_NULL), while baixaAutomatica and
  // baixadoSistema compare a stored flag (EQUALS). The loop variable isn't const so that each
  // condition can be moved out.
  for (::condition& c : std::vector<::condition>{
           Condicao(
               "tipo", "Tipo", ::SELECT, ::EQUALS, "",
               filter::ValoresERotulos({{"pag", "Contas a Pagar"}, {"rec", "Contas a Receber"}})),
           Condicao(
               "situacao", "Situação", ::MULTI_SELECT, ::IN, "",
               filter::ValoresERotulos(
                   {{"PENDENTE", "PENDENTE"}, {"QUITADO", "QUITADO"}, {"CANCELADO", "CANCELADO"}})),
           Condicao("vencimento", "Vencimento", ::DATE, ::BETWEEN),
           Condicao("createdAt", "Data de Criação", ::DATE, ::BETWEEN),
           Condicao("dataHoraQuitacao", "Data de Quitação", ::DATE, ::BETWEEN),
           Condicao("cancelamentoDataHora", "Data de Cancelamento", ::DATE, ::BETWEEN),
           Condicao("previsaoPagamento", "Previsão de Pagamento", ::DATE, ::BETWEEN),
           Condicao("dateCompetence", "Competência", ::DATE, ::BETWEEN),
           Condicao("pagamentos[*].dataHora", "Data do Pagamento", ::DATE, ::BETWEEN),
           Condicao("importadoEm", "Data de Importação", ::DATE, ::BETWEEN),
           Condicao("valor", "Valor", ::FLOAT, ::BETWEEN),
           Condicao("totalPago", "Total Pago", ::FLOAT, ::BETWEEN),
           Condicao("descricao", "Descrição", ::STRING, ::CONTAINS),
           Condicao("tipoMoeda", "Moeda", ::MULTI_SELECT, ::IN, "",
                    filter::ValoresERotulos({{"BRL", "BRL"}, {"USD", "USD"}})),
           Condicao("numero", "Número do Lançamento", ::INT, ::BETWEEN),
           Condicao("numDocumento", "Número do Documento", ::STRING, ::CONTAINS),
           Condicao("pessoaId", "Pessoa", ::LOOKUP, ::EQUALS, kPessoa),
           Condicao("pessoaTipo", "Tipo de pessoa", ::STRING, ::IN, "tag/PESSOA", TiposDePessoa()),
           Condicao("pessoaCpfCnpj", "CPF/CNPJ da Pessoa", ::STRING, ::CONTAINS),
           Condicao("pessoaReferenciaId", "Pessoa de Referência", ::LOOKUP, ::EQUALS, kPessoa),
           Condicao("planoContaId", "Plano de Conta", ::LOOKUP, ::EQUALS,
                    "financeiro/PlanoConta/PlanoConta"),
           Condicao("centroCustoId", "Centro de Custo", ::LOOKUP, ::EQUALS,
                    "financeiro/CentroCusto/CentroCusto"),
           Condicao("userId", "Usuário que lançou", ::LOOKUP, ::IN, kUsuario),
           Condicao("pagamentos[*].userId", "Usuário da baixa", ::LOOKUP, ::IN, kUsuario),
           Condicao("pagamentos[*].formaPagamentoId", "Forma de Pagamento da baixa", ::LOOKUP, ::IN,
                    kFormaPagamento),
           Condicao("pagamentos[*].tipoPagamento", "Tipo de Pagamento da baixa", ::STRING, ::IN, "",
                    formapagamento::TiposPagamentoValues()),
           Condicao("pagamentos[*].caixaId", "Caixa da baixa", ::LOOKUP, ::IN,
                    "financeiro/caixa/caixa/Caixa"),
           Condicao("origem", "Origem", ::STRING, ::CONTAINS),
           Condicao("obs", "Observação", ::STRING, ::CONTAINS),
           Condicao("chequeNumero", "Número do Cheque", ::STRING, ::CONTAINS),
           Condicao("chequeNomeTitular", "Titular do Cheque", ::STRING, ::CONTAINS),
           Condicao("boletoUrl", "Boleto gerado", ::BOOLEAN, ::NOT_NULL),
           Condicao("faturaId", "Agrupada em fatura", ::BOOLEAN, ::NOT_NULL),
           Condicao("baixaAutomatica", "Baixa Automática", ::BOOLEAN, ::EQUALS),
           Condicao("baixadoSistema", "Baixada pelo sistema", ::BOOLEAN, ::EQUALS),
           Condicao("periodicidade", "Periodicidade", ::SELECT, ::EQUALS, "", Periodicidades()),
           Condicao("formaPagamentoPadrao.formaPagamentoId", "Forma de Pagamento Padrão", ::LOOKUP,
                    ::EQUALS, kFormaPagamento),
       }) {
    *f.add_conditions() = std::move(c);
  }
  return f;
}

// A preset's condition: its value is what the preset asks for.
::condition Pedida(const char* campo, const char* rotulo, ::FieldType tipo, ::Operator op,
                   const char* valor) {
  ::condition c = Condicao(campo, rotulo, tipo, op);
  // Condicao is called without a value, so it's set afterwards; without this line a preset would
  // name a field but ask nothing of it.
  c.set_value(valor);
  return c;
}
::condition Situacao(const char* valor) {
  // Typed as plain text here, unlike the multiple choice of the default filter, because the preset
  // brings its one value with it.
  return Pedida("situacao", "Situação", ::STRING, ::IN, valor);
}
::condition Vencimento(const char* periodo) {
  // The period is a word such as "today" or "overdue", not a pair of dates, so the registered
  // preset doesn't go stale as days pass.
  return Pedida("vencimento", "Vencimento", ::DATE, ::BETWEEN, periodo);
}

}  // namespace

::Filter FiltroPadrao() {
  // Built on the first call and kept for the life of the program; the language makes that first
  // build happen once even with several threads. The return is a copy, so a caller may change its
  // filter without touching the shared one.
  static const ::Filter filtro = Monta();
  return filtro;
}

// The first four presets all ask for PENDENTE, and the last three of those narrow it by due
// period: "Atrasadas" is PENDENTE plus "overdue". "Quitadas no mês" goes by the settlement date
// instead, so a title due in August and settled in September counts for September.
std::vector<filterdata::DefaultPreset> PresetsDasContas() {
  return {
      {"Em aberto", "", "", {Situacao("PENDENTE")}},
      {"Atrasadas", "", "", {Situacao("PENDENTE"), Vencimento("overdue")}},
      {"Vencendo hoje", "", "", {Situacao("PENDENTE"), Vencimento("today")}},
      {"Vencendo esta semana", "", "", {Situacao("PENDENTE"), Vencimento("thisweek")}},
      {"Quitadas no mês",
       "",
       "",
       {Situacao("QUITADO"),
        Pedida("dataHoraQuitacao", "Data de Quitação", ::DATE, ::BETWEEN, "currentmonth")}},
  };
}

// Filter and presets must share the module key, since that is what ties the presets to the fields
// they name.
void AddFilters() {
  filterdata::AddDefaultFilters(kModuloDoFiltro, FiltroPadrao());
  filterdata::AddDefaultPresets(kModuloDoFiltro, PresetsDasContas());
}

}  // namespace dv::contas
