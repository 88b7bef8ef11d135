#include "apps/financeiro/contas/layouts.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "absl/strings/str_cat.h"
#include "apps/financeiro/contas/service.h"

namespace dv::contas {
// The builder's names stay apart from the other files' built with it.
namespace desenho {
namespace {

using Json = nlohmann::ordered_json;

// ---- the pieces of a designer layout ---------------------------------------

// Components keyed "0", "1", … in drawing order.
Json Numerados(const std::vector<Json>& itens) {
  Json out = Json::object();
  for (size_t i = 0; i < itens.size(); ++i) out[std::to_string(i)] = itens[i];
  return out;
}

Json Texto(std::string texto, std::string fonte = "Arial;8", std::string alinhamento = "Left") {
  return {{"Ident", "StiText"},
          {"Text", std::move(texto)},
          {"Font", std::move(fonte)},
          {"HorAlignment", std::move(alinhamento)}};
}
Json Negrito(std::string texto) { return Texto(std::move(texto), "Arial;8;Bold"); }
Json Titulo(std::string texto) { return Texto(std::move(texto), "Arial;12;Bold", "Center"); }

// Components side by side.
Json Linha(const std::vector<Json>& itens, std::string borda = "") {
  Json p = {{"Ident", "StiPanel"}, {"Direction", "Row"}};
  if (!borda.empty()) p["Border"] = std::move(borda);
  p["Components"] = Numerados(itens);
  return p;
}

Json Banda(std::string ident, const std::vector<Json>& itens) {
  return {{"Ident", std::move(ident)}, {"Components", Numerados(itens)}};
}

std::string Dinheiro(const std::string& expressao) {
  return absl::StrCat("{Format(\"{0:C}\", ", expressao, ")}");
}
std::string Dia(const std::string& expressao) {
  return absl::StrCat("{Format(\"{0:dd/MM/yyyy}\", ", expressao, ")}");
}
std::string DiaHora(const std::string& expressao) {
  return absl::StrCat("{Format(\"{0:dd/MM/yyyy HH:mm}\", ", expressao, ")}");
}
std::string Campo(const std::string& fonte, const std::string& campo) {
  return absl::StrCat("{", fonte, ".", campo, "}");
}

struct ColunaDoDicionario {
  const char* nome;
  const char* tipo;
};

Json Fonte(std::string nome, std::string alias, std::string caminho,
           const std::vector<ColunaDoDicionario>& colunas) {
  std::vector<Json> cols;
  for (const auto& c : colunas) {
    cols.push_back(
        {{"Name", c.nome}, {"NameInSource", c.nome}, {"Alias", c.nome}, {"Type", c.tipo}});
  }
  return {{"Ident", "StiDataTableSource"},
          {"Name", std::move(nome)},
          {"Alias", std::move(alias)},
          {"NameInSource", std::move(caminho)},
          {"Columns", Numerados(cols)}};
}

constexpr char kTexto[] = "System.String";
constexpr char kNumero[] = "System.Decimal";
constexpr char kData[] = "System.DateTime";
constexpr char kObjeto[] = "System.Object";

// The report document's sources: the header, the company, the titles and
// their payments ("data_pagamentos").
Json DicionarioDoRelatorio() {
  return {{"DataSources",
           Numerados({Fonte("root", "root", "root",
                            {{"dadosRelatorio", kObjeto}, {"org", kObjeto}, {"data", kObjeto}}),
                      Fonte("root_dadosRelatorio", "dadosRelatorio", "root.dadosRelatorio",
                            {{"criterio", kTexto}, {"titulo", kTexto}}),
                      Fonte("root_org", "org", "root.org",
                            {{"name", kTexto},
                             {"name2", kTexto},
                             {"cpfCnpj", kTexto},
                             {"endEndereco", kTexto},
                             {"endNumero", kTexto},
                             {"endBairro", kTexto},
                             {"endCidade", kTexto},
                             {"endCep", kTexto},
                             {"endUf", kTexto},
                             {"telefone", kTexto},
                             {"email", kTexto},
                             {"logoBase64", kTexto}}),
                      Fonte("root_data", "data", "root.data",
                            {{"id", kTexto},
                             {"tipo", kTexto},
                             {"situacao", kTexto},
                             {"situacaoDias", kTexto},
                             {"pessoaNome", kTexto},
                             {"pessoaCpfCnpj", kTexto},
                             {"pessoaReferenciaNome", kTexto},
                             {"pessoaReferenciaCpfCnpj", kTexto},
                             {"descricao", kTexto},
                             {"planoContaNome", kTexto},
                             {"centroCustoNome", kTexto},
                             {"numDocumento", kTexto},
                             {"parcela", kTexto},
                             {"tipoMoeda", kTexto},
                             {"valor", kNumero},
                             {"divida", kNumero},
                             {"totalPago", kNumero},
                             {"createdAt", kData},
                             {"vencimento", kData},
                             {"dataHoraQuitacao", kData},
                             {"pagamentos", kObjeto}}),
                      Fonte("root_data_pagamentos", "data_pagamentos", "root.data.pagamentos",
                            {{"id", kTexto},
                             {"formaPagamentoNome", kTexto},
                             {"tipoPagamento", kTexto},
                             {"valor", kNumero},
                             {"dataHora", kData}})})}};
}

// A calculated column of the titles, read like any other of theirs.
void ColunaCalculada(Json& dicionario, const std::string& nome, const std::string& expressao) {
  Json& colunas = dicionario["DataSources"]["3"]["Columns"];
  colunas[std::to_string(colunas.size())] = {{"Name", nome},
                                             {"NameInSource", nome},
                                             {"Alias", nome},
                                             {"Type", kTexto},
                                             {"Expression", expressao}};
}

Json Layout(const std::string& nome, const std::string& alias, bool paisagem,
            const std::vector<Json>& componentes, Json dicionario = DicionarioDoRelatorio()) {
  return {{"ReportVersion", "2026.1.2"},
          {"ReportName", nome},
          {"ReportAlias", alias},
          {"ReportFile", nome + ".mrt"},
          {"EngineVersion", "EngineV2"},
          {"ReportUnit", "Millimeters"},
          {"ScriptLanguage", "CSharp"},
          {"CalculationMode", "Interpretation"},
          {"Dictionary", std::move(dicionario)},
          {"Pages",
           {{"0",
             {{"Name", "Page1"},
              {"PageWidth", paisagem ? 297 : 210},
              {"PageHeight", paisagem ? 210 : 297},
              {"Margins", {{"Left", 10}, {"Right", 10}, {"Top", 10}, {"Bottom", 10}}},
              {"Components", Numerados(componentes)}}}}}};
}

std::string Serializado(const Json& layout) { return layout.dump(2); }

// ---- what the reports share -------------------------------------------------

constexpr char kT[] = "root_data";
constexpr char kP[] = "root_data_pagamentos";
const std::string kTituloDoRelatorio = "{root_dadosRelatorio.titulo}";
const std::string kCriterio = "{root_dadosRelatorio.criterio}";

std::string DoTitulo(const std::string& campo) { return Campo(kT, campo); }
std::string SomaDe(const std::string& campo) {
  return absl::StrCat("Sum(", kT, ", ", kT, ".", campo, ")");
}
std::string Quantidade() { return absl::StrCat("{Count(", kT, ")}"); }

// The company block: name, CNPJ, address, city/UF, phone.
Json BlocoDaEmpresa() {
  return Banda(
      "StiPageHeaderBand",
      {Negrito("{root_org.name}"), Texto("CNPJ: {root_org.cpfCnpj}"),
       Texto("{root_org.endEndereco}, {root_org.endNumero} - {root_org.endBairro}"),
       Texto("{root_org.endCidade}/{root_org.endUf}"), Texto("Fone: {root_org.telefone}")});
}

Json RodapeDaPagina() {
  return Banda("StiPageFooterBand",
               {Linha({Texto("Impresso em " + DiaHora("Now()")),
                       Texto("Página {PageNumber} de {TotalPageCount}", "Arial;8", "Right")})});
}

struct Coluna {
  std::string titulo, valor;
};

Json Cabecalhos(const std::vector<Coluna>& colunas) {
  std::vector<Json> t;
  for (const auto& c : colunas) t.push_back(Negrito(c.titulo));
  return Banda("StiHeaderBand", {Linha(t, "Bottom")});
}

Json Valores(const std::vector<Coluna>& colunas) {
  std::vector<Json> v;
  for (const auto& c : colunas) v.push_back(Texto(c.valor));
  return Linha(v);
}

// The titles' own rows, grouped by the conditions given (outer first).
struct Grupo {
  std::string condicao;         // expression without braces
  std::vector<Json> cabecalho;  // at the start of each group
  std::vector<Json> rodape;     // at its end
};

std::vector<Json> Agrupados(const std::string& fonte, const std::vector<Grupo>& grupos,
                            Json banda_de_dados) {
  std::vector<Json> out;
  for (const auto& g : grupos) {
    Json h = Banda("StiGroupHeaderBand", g.cabecalho);
    h["Condition"] = "{" + g.condicao + "}";
    out.push_back(std::move(h));
  }
  banda_de_dados["DataSourceName"] = fonte;
  out.push_back(std::move(banda_de_dados));
  for (auto it = grupos.rbegin(); it != grupos.rend(); ++it) {
    out.push_back(Banda("StiGroupFooterBand", it->rodape));
  }
  return out;
}

Json Dados(const std::vector<Json>& itens) { return Banda("StiDataBand", itens); }

// Dívida and Total Pago of the rows in reach, as "Divida: " / "Pago: ".
std::vector<Json> Somas(const std::string& rotulo_divida, const std::string& rotulo_pago) {
  return {Texto(absl::StrCat(rotulo_divida, Dinheiro(SomaDe("divida")))),
          Texto(absl::StrCat(rotulo_pago, Dinheiro(SomaDe("totalPago"))))};
}

const std::string kVenc = Dia(absl::StrCat(kT, ".vencimento"));
const std::string kEmissao = Dia(absl::StrCat(kT, ".createdAt"));
const std::string kDivida = Dinheiro(absl::StrCat(kT, ".divida"));
const std::string kPago = Dinheiro(absl::StrCat(kT, ".totalPago"));
const std::string kValor = Dinheiro(absl::StrCat(kT, ".valor"));

// ---- the ten reports --------------------------------------------------------

Json ContasSimples() {
  const std::vector<Coluna> c = {{"Pessoa", DoTitulo("pessoaNome")},
                                 {"Emissão", kEmissao},
                                 {"Total", kValor},
                                 {"Cpf/Cnpj", DoTitulo("pessoaCpfCnpj")},
                                 {"Situação", DoTitulo("situacao")},
                                 {"Dívida", kDivida},
                                 {"Total Pago", kPago},
                                 {"Vencimento", kVenc}};
  return Layout(
      "contasSimples", "Listagem simples", true,
      {BlocoDaEmpresa(),
       Banda("StiReportTitleBand", {Titulo(kTituloDoRelatorio), Texto(kCriterio)}), Cabecalhos(c),
       [&] {
         Json d = Dados({Valores(c)});
         d["DataSourceName"] = kT;
         return d;
       }(),
       Banda("StiReportSummaryBand", {Linha({Texto("Quantidade: " + Quantidade()),
                                             Texto("Total: " + Dinheiro(SomaDe("valor"))),
                                             Texto("Dívida: " + Dinheiro(SomaDe("divida"))),
                                             Texto("Total pago: " + Dinheiro(SomaDe("totalPago")))},
                                            "Top")})});
}

Json ContasDetalhada() {
  const std::vector<Coluna> c1 = {{"Data/Hora Emissão", DiaHora(absl::StrCat(kT, ".createdAt"))},
                                  {"Divida", kDivida},
                                  {"Total Pago", kPago},
                                  {"Parc.", DoTitulo("parcela")},
                                  {"Situação", DoTitulo("situacao")},
                                  {"Pessoa", DoTitulo("pessoaNome")},
                                  {"Situação dias", DoTitulo("situacaoDias")},
                                  {"Vencimento", kVenc}};
  const std::vector<Coluna> c2 = {{"Data pag.", Dia(absl::StrCat(kT, ".dataHoraQuitacao"))},
                                  {"Total", kValor},
                                  {"Plano de contas", DoTitulo("planoContaNome")},
                                  {"Centro de custos", DoTitulo("centroCustoNome")},
                                  {"Moeda", DoTitulo("tipoMoeda")},
                                  {"Pessoa Referenciada", DoTitulo("pessoaReferenciaNome")},
                                  {"Descrição", DoTitulo("descricao")},
                                  {"CPF/CNPJ", DoTitulo("pessoaCpfCnpj")}};
  // The placeholder payment of a title without payments prints nothing.
  Json pagamento =
      Dados({Linha({Texto("Forma Pagamento: " + Campo(kP, "formaPagamentoNome")),
                    Texto("Tipo Pagamento: " + Campo(kP, "tipoPagamento")),
                    Texto("Valor Pagamento: " + Dinheiro(absl::StrCat(kP, ".valor")))})});
  pagamento["DataSourceName"] = kP;
  pagamento["Filter"] = absl::StrCat(kP, ".id != \"ignorar\"");
  Json titulo =
      Dados({Valores(c1), Valores(c2), pagamento, Json{{"Ident", "StiHorizontalLinePrimitive"}}});
  titulo["DataSourceName"] = kT;
  std::vector<Coluna> todos = c1;
  todos.insert(todos.end(), c2.begin(), c2.end());
  return Layout(
      "contasDetalhada", "Lista Detalhada", true,
      {Banda("StiPageHeaderBand",
             {Linha({Negrito("EMPRESA : {root_org.name}"), Texto("CNPJ : {root_org.cpfCnpj}"),
                     Json{{"Ident", "StiImage"},
                          {"ImageData", "{root_org.logoBase64}"},
                          {"Width", 30},
                          {"Height", 15}}})}),
       Banda("StiReportTitleBand", {Titulo(kTituloDoRelatorio), Texto(kCriterio)}),
       Banda("StiHeaderBand", {Linha([&] {
                                 std::vector<Json> t;
                                 for (const auto& c : c1) t.push_back(Negrito(c.titulo));
                                 return t;
                               }()),
                               Linha(
                                   [&] {
                                     std::vector<Json> t;
                                     for (const auto& c : c2) t.push_back(Negrito(c.titulo));
                                     return t;
                                   }(),
                                   "Bottom")}),
       titulo,
       Banda("StiReportSummaryBand", {Linha({Texto("Total divida: " + Dinheiro(SomaDe("divida"))),
                                             Texto("Total pago: " + Dinheiro(SomaDe("totalPago"))),
                                             Texto("Quantidade: " + Quantidade())},
                                            "Top")}),
       RodapeDaPagina()});
}

// A report of the titles grouped by the conditions given.
Json Agrupado(const std::string& nome, const std::string& alias, std::vector<Json> titulo,
              const std::vector<Coluna>& colunas, const std::vector<Grupo>& grupos,
              std::vector<Json> resumo, bool com_empresa = false) {
  std::vector<Json> comps;
  if (com_empresa) comps.push_back(BlocoDaEmpresa());
  comps.push_back(Banda("StiReportTitleBand", std::move(titulo)));
  comps.push_back(Cabecalhos(colunas));
  for (auto& b : Agrupados(kT, grupos, Dados({Valores(colunas)}))) comps.push_back(std::move(b));
  comps.push_back(Banda("StiReportSummaryBand", {Linha(resumo, "Top")}));
  comps.push_back(RodapeDaPagina());
  return Layout(nome, alias, true, comps);
}

const std::string kMoeda = absl::StrCat(kT, ".tipoMoeda");

Json ContasPorPessoa() {
  return Agrupado("contasPorPessoa", "Agrupado por pessoa",
                  {Titulo(kTituloDoRelatorio + " - Agrupado por Pessoa"), Texto(kCriterio)},
                  {{"Descrição", DoTitulo("descricao")},
                   {"Data Emissão", kEmissao},
                   {"Data Venc.", kVenc},
                   {"Divida", kDivida},
                   {"Total Pago", kPago},
                   {"Parc.", DoTitulo("parcela")},
                   {"Situação", DoTitulo("situacao")},
                   {"Pessoa Referência", DoTitulo("pessoaReferenciaNome")},
                   {"Nº Doc.", DoTitulo("numDocumento")}},
                  {{kMoeda,
                    {Negrito("MOEDA: " + DoTitulo("tipoMoeda"))},
                    {Linha({Texto(Quantidade() + " contas em " + DoTitulo("tipoMoeda")),
                            Somas("Total divida: ", "Total pago: ")[0],
                            Somas("Total divida: ", "Total pago: ")[1]},
                           "Top")}},
                   {absl::StrCat(kT, ".pessoaNome"),
                    {Negrito("CLIENTE: " + DoTitulo("pessoaNome"))},
                    {Linha({Texto(Quantidade() + " contas para " + DoTitulo("pessoaNome")),
                            Somas("Divida: ", "Pago: ")[0], Somas("Divida: ", "Pago: ")[1]})}}},
                  {Texto("Quantidade: " + Quantidade())});
}

Json ContasPorPessoaReferencia() {
  const std::string referenciada =
      absl::StrCat("IIF(", kT, ".pessoaReferenciaNome == \"\", \"(NÃO REFERENCIADO)\", ", kT,
                   ".pessoaReferenciaNome)");
  return Agrupado(
      "contasPorPessoaReferencia", "Agrupado por pessoa Referenciada",
      {Titulo("RELATORIO DE CONTAS (" + kTituloDoRelatorio + ")"), Texto(kCriterio),
       Negrito("Agrupado por Pessoas Referenciadas")},
      {{"Pessoa", DoTitulo("pessoaNome")},
       {"Situação", DoTitulo("situacao")},
       {"Data Emissão", kEmissao},
       {"Data Venc.", kVenc},
       {"Parc.", DoTitulo("parcela")},
       {"Descrição", DoTitulo("descricao")},
       {"Nº DOC", DoTitulo("numDocumento")},
       {"Dívida", kDivida},
       {"Total Pago", kPago}},
      {{referenciada,
        {Linha({Negrito("{" + referenciada + "}"), Texto(DoTitulo("pessoaReferenciaCpfCnpj"))})},
        {Linha({Somas("Dívida: ", "Total pago: ")[0], Somas("Dívida: ", "Total pago: ")[1],
                Texto("Quantidade: " + Quantidade())},
               "Top")}}},
      {Texto("Dívida geral: " + Dinheiro(SomaDe("divida"))),
       Texto("Total geral pago: " + Dinheiro(SomaDe("totalPago"))),
       Texto("Quantidade: " + Quantidade())},
      true);
}

Json ContasPorMoeda() {
  return Agrupado("contasPorMoeda", "Agrupado por Moeda",
                  {Titulo(kTituloDoRelatorio + " - Agrupado por Moeda"), Texto(kCriterio)},
                  {{"Descrição", DoTitulo("descricao")},
                   {"Data Venc.", kVenc},
                   {"Divida", kDivida},
                   {"Total Pago", kPago},
                   {"Parc.", DoTitulo("parcela")},
                   {"Situação", DoTitulo("situacao")},
                   {"Pessoa", DoTitulo("pessoaNome")}},
                  {{kMoeda,
                    {Negrito("MOEDA: " + DoTitulo("tipoMoeda"))},
                    {Linha({Texto("Quantidade: " + Quantidade()), Somas("Divida: ", "Pago: ")[0],
                            Somas("Divida: ", "Pago: ")[1]},
                           "Top")}}},
                  {Texto("Quantidade: " + Quantidade())});
}

// Rows are payments: under each currency, each title's payments grouped by
// their method.
Json ContasPorMoedaPagamento() {
  const std::vector<Coluna> c = {{"Descrição", DoTitulo("descricao")},
                                 {"Data Venc.", kVenc},
                                 {"Valor Pag.", Dinheiro(absl::StrCat(kP, ".valor"))},
                                 {"Situação", DoTitulo("situacao")},
                                 {"Pessoa", DoTitulo("pessoaNome")},
                                 {"Data/Hora Pag.", DiaHora(absl::StrCat(kP, ".dataHora"))},
                                 {"Cpf/Cnpj", DoTitulo("pessoaCpfCnpj")}};
  const std::string pagos = absl::StrCat("{Count(", kP, ")}");
  const std::string soma_pagos = Dinheiro(absl::StrCat("Sum(", kP, ", ", kP, ".valor)"));
  std::vector<Json> dentro =
      Agrupados(kP,
                {{absl::StrCat(kP, ".formaPagamentoNome"),
                  {Negrito("FORMA PAGAMENTO NOME: " + Campo(kP, "formaPagamentoNome"))},
                  {Linha({Texto("Pagamentos: " + pagos), Texto("Total: " + soma_pagos)})}}},
                Dados({Valores(c)}));
  Json titulos = Dados(dentro);
  std::vector<Json> comps = {
      Banda("StiReportTitleBand", {Titulo(kTituloDoRelatorio), Texto(kCriterio)}), Cabecalhos(c)};
  Json cabecalho_moeda = Banda("StiGroupHeaderBand", {Negrito("MOEDA: " + DoTitulo("tipoMoeda"))});
  cabecalho_moeda["Condition"] = "{" + kMoeda + "}";
  comps.push_back(std::move(cabecalho_moeda));
  titulos["DataSourceName"] = kT;
  comps.push_back(std::move(titulos));
  // Each title counts its own payments; the currency and the report add them.
  const std::string registros = absl::StrCat("{Sum(", kT, ", ", kT, ".quantidadePagamentos)}");
  comps.push_back(
      Banda("StiGroupFooterBand", {Linha({Texto("Registros: " + registros),
                                          Texto("Total pago: " + Dinheiro(SomaDe("totalPago")))},
                                         "Top")}));
  comps.push_back(
      Banda("StiReportSummaryBand", {Texto("Quantidade total de registros: " + registros)}));
  comps.push_back(RodapeDaPagina());
  Json dicionario = DicionarioDoRelatorio();
  ColunaCalculada(dicionario, "quantidadePagamentos", absl::StrCat("Count(", kP, ")"));
  return Layout("contasPorMoedaPagamento", "Agrupado por Moeda e Forma de Pagamento", true, comps,
                std::move(dicionario));
}

Json ContasPorVencimento() {
  return Agrupado(
      "contasPorVencimento", "Agrupado por vencimento",
      {Titulo(kTituloDoRelatorio + " - Agrupado por Vencimento"), Texto(kCriterio)},
      {{"Descrição", DoTitulo("descricao")},
       {"Data/Hora Emissão", DiaHora(absl::StrCat(kT, ".createdAt"))},
       {"Divida", kDivida},
       {"Total Pago", kPago},
       {"Parc.", DoTitulo("parcela")},
       {"Situação", DoTitulo("situacao")},
       {"Pessoa", DoTitulo("pessoaNome")}},
      {{absl::StrCat("Format(\"{0:dd/MM/yyyy}\", ", kT, ".vencimento)"),
        {Negrito("VENCIMENTO: " + kVenc)},
        {Linha({Somas("Divida: ", "Pago: ")[0], Somas("Divida: ", "Pago: ")[1],
                Texto("Quantidade: " + Quantidade())},
               "Top")}}},
      {Somas("Total divida: ", "Total pago: ")[0], Somas("Total divida: ", "Total pago: ")[1],
       Texto("Quantidade: " + Quantidade())});
}

// The month's name of a time, as the designer and the renderer read it.
std::string NomeDoMes(const std::string& tempo) {
  static constexpr const char* kMeses[] = {"janeiro",  "fevereiro", "março",    "abril",
                                           "maio",     "junho",     "julho",    "agosto",
                                           "setembro", "outubro",   "novembro", "dezembro"};
  const std::string mm = absl::StrCat("Format(\"{0:MM}\", ", tempo, ")");
  std::string e = "\"\"";
  for (int i = 11; i >= 0; --i) {
    e = absl::StrCat("IIF(", mm, " == \"", i < 9 ? "0" : "", i + 1, "\", \"", kMeses[i], "\", ", e,
                     ")");
  }
  return e;
}

Json ContasPorAnoMes() {
  const std::string v = absl::StrCat(kT, ".vencimento");
  const std::string ano = absl::StrCat("Format(\"{0:yyyy}\", ", v, ")");
  const std::string mes = absl::StrCat("Format(\"{0:yyyy/MM}\", ", v, ")");
  const std::string nome_do_mes = "{" + NomeDoMes(v) + "}";
  auto totais = [](std::string rotulo) {
    return Linha({Negrito(std::move(rotulo)), Texto("Valor: " + Dinheiro(SomaDe("valor"))),
                  Somas("Divida: ", "Pago: ")[0], Somas("Divida: ", "Pago: ")[1]},
                 "Top");
  };
  return Agrupado(
      "contasPorAnoMes", "Agrupado por ano e mes de vencimento",
      {Titulo(kTituloDoRelatorio + " - Agrupado por Ano e Mês"), Texto(kCriterio)},
      {{"Data Venc.", kVenc},
       {"Situação", DoTitulo("situacao")},
       {"Pessoa", DoTitulo("pessoaNome")},
       {"Descrição", DoTitulo("descricao")},
       {"Valor", kValor},
       {"Divida", kDivida},
       {"Total Pago", kPago},
       {"Parc.", DoTitulo("parcela")}},
      {{ano, {Negrito("ANO: {" + ano + "}")}, {totais("TOTAIS DO ANO {" + ano + "}")}},
       {mes,
        {Negrito("MÊS: " + nome_do_mes)},
        {totais("TOTAIS DO MÊS " + nome_do_mes + "/{" + ano + "}")}}},
      {Somas("Total divida: ", "Total pago: ")[0], Somas("Total divida: ", "Total pago: ")[1],
       Texto("Total: " + Dinheiro(SomaDe("valor")))});
}

// Grouped by the chart-of-accounts item or the cost centre of the title.
Json PorCadastro(const std::string& nome, const std::string& alias, const std::string& rotulo,
                 const std::string& campo) {
  const std::string grupo =
      absl::StrCat("IIF(", kT, ".", campo, " == \"\", \"[NÂO INFORMADO]\", ", kT, ".", campo, ")");
  return Agrupado(
      nome, alias, {Titulo(kTituloDoRelatorio), Texto(kCriterio)},
      {{"Descrição", DoTitulo("descricao")},
       {"Vencimento", kVenc},
       {"Divida", kDivida},
       {"Total Pago", kPago},
       {"Situação", DoTitulo("situacao")},
       {"Pessoa", DoTitulo("pessoaNome")}},
      {{grupo,
        {Negrito(rotulo + "{" + grupo + "}")},
        {Linha({Texto("Quantidade: " + Quantidade()), Somas("Divida: ", "Pago: ")[0],
                Somas("Divida: ", "Pago: ")[1]},
               "Top")}}},
      {Somas("Total divida: ", "Total pago: ")[0], Somas("Total divida: ", "Total pago: ")[1],
       Texto("Quantidade: " + Quantidade())});
}

// ---- the dashboard ----------------------------------------------------------

// The titles with the values the panels compute per title: the kind as
// text, the due state against today, the due month and year.
Json DicionarioDoPainel() {
  Json d = DicionarioDoRelatorio();
  const std::string v = absl::StrCat(kT, ".vencimento");
  // Days as yyyyMMdd numbers compare in calendar order.
  const std::string dia = absl::StrCat("Format(\"{0:yyyyMMdd}\", ", v, ")");
  const std::string hoje = "Format(\"{0:yyyyMMdd}\", Now())";
  const std::vector<std::pair<std::string, std::string>> calculadas = {
      {"tipoTexto", absl::StrCat("IIF(", kT, ".tipo == \"pag\", \"A Pagar\", IIF(", kT,
                                 ".tipo == \"rec\", \"A Receber\", \"\"))")},
      {"estado", absl::StrCat("IIF(", dia, " < ", hoje, ", \"atrasada\", IIF(", dia, " == ", hoje,
                              ", \"vencendohoje\", \"avencer\"))")},
      {"mesAno", absl::StrCat(NomeDoMes(v), " + \"/\" + Format(\"{0:yyyy}\", ", v, ")")},
      {"ordemMes", absl::StrCat("Format(\"{0:yyyy/MM}\", ", v, ")")},
      {"ano", absl::StrCat("Format(\"{0:yyyy}\", ", v, ")")},
  };
  for (const auto& [nome, expressao] : calculadas) ColunaCalculada(d, nome, expressao);
  return d;
}

Json Quadro(const std::string& titulo, const std::string& tipo, const std::string& estado) {
  const std::string filtro = absl::StrCat(kT, ".situacao == \"PENDENTE\" && ", kT, ".tipo == \"",
                                          tipo, "\" && ", kT, ".estado == \"", estado, "\"");
  Json p = {{"Ident", "StiPanel"}, {"Border", "All"}};
  p["Components"] = Numerados(
      {Negrito(titulo),
       Texto(absl::StrCat("{Sum(", kT, ", IIF(", filtro, ", 1, 0))}"), "Arial;14;Bold", "Center"),
       Texto(absl::StrCat("{Format(\"{0:C}\", Sum(", kT, ", IIF(", filtro, ", ", kT,
                          ".divida, 0)))}"),
             "Arial;10", "Center")});
  return p;
}

Json Painel() {
  const std::string ativo = absl::StrCat(kT, ".situacao != \"CANCELADO\"");
  auto por_tipo = [&](const std::string& tipo, const std::string& rotulo) {
    const std::string deste = absl::StrCat(ativo, " && ", kT, ".tipo == \"", tipo, "\"");
    return Linha({Negrito(rotulo),
                  Texto(absl::StrCat("Pago: {Format(\"{0:C}\", Sum(", kT, ", IIF(", deste, ", ", kT,
                                     ".totalPago, 0)))}")),
                  Texto(absl::StrCat("Pendente: {Format(\"{0:C}\", Sum(", kT, ", IIF(", deste, ", ",
                                     kT, ".divida, 0)))}"))});
  };
  Json grafico = {
      {"Ident", "StiChart"},
      {"Name", "PagarXReceberPorPeriodo"},
      {"Title", "Pagar X Receber por período"},
      {"DataSourceName", kT},
      // The year-month key keeps the calendar order.
      {"Argument", absl::StrCat(kT, ".ordemMes")},
      {"SortDirection", "Ascending"},
      {"Series",
       Numerados(
           {Json{{"Title", "A Pagar"},
                 {"Value", absl::StrCat("IIF(", kT, ".tipo == \"pag\", ", kT, ".divida, 0)")}},
            Json{{"Title", "A Receber"},
                 {"Value", absl::StrCat("IIF(", kT, ".tipo == \"rec\", ", kT, ".divida, 0)")}}})}};
  Json mes = {{"Ident", "StiComboBox"},
              {"Name", "FiltroMes"},
              {"Caption", "Mês"},
              {"DataSourceName", kT},
              {"Key", absl::StrCat(kT, ".mesAno")}};
  Json ano = {{"Ident", "StiComboBox"},
              {"Name", "FiltroAno"},
              {"Caption", "Ano"},
              {"DataSourceName", kT},
              {"Key", absl::StrCat(kT, ".ano")}};
  return Layout(
      "resumoFinanceiro", "Contas Pagar X Receber", true,
      {Banda("StiReportTitleBand",
             {Titulo("RESUMO FINANCEIRO CONTAS PAGAR E RECEBER"), Texto("Visão Resumida")}),
       Linha({Quadro("A PAGAR ATRASADAS", kTipoPagar, "atrasada"),
              Quadro("A PAGAR HOJE", kTipoPagar, "vencendohoje"),
              Quadro("RECEBER HOJE", kTipoReceber, "vencendohoje"),
              Quadro("RECEBER ATRASADAS", kTipoReceber, "atrasada"),
              Quadro("PAGAR FUTURO", kTipoPagar, "avencer"),
              Quadro("RECEBER FUTURO", kTipoReceber, "avencer")}),
       Banda("StiHeaderBand", {Negrito("FILTRAGEM"), Linha({mes, ano})}), grafico,
       Banda(
           "StiChildBand",
           {Negrito("METAS"), Negrito("Progresso de Pagamentos"),
            Linha(
                {Texto(absl::StrCat("A Pagar: {Format(\"{0:C}\", Sum(", kT, ", IIF(", ativo, " && ",
                                    kT, ".tipo == \"pag\", ", kT,
                                    ".totalPago, 0)))} de {Format(\"{0:C}\", Sum(", kT, ", IIF(",
                                    ativo, " && ", kT, ".tipo == \"pag\", ", kT, ".divida, 0)))}")),
                 Texto(absl::StrCat(
                     "A Receber: {Format(\"{0:C}\", Sum(", kT, ", IIF(", ativo, " && ", kT,
                     ".tipo == \"rec\", ", kT, ".totalPago, 0)))} de {Format(\"{0:C}\", Sum(", kT,
                     ", IIF(", ativo, " && ", kT, ".tipo == \"rec\", ", kT, ".divida, 0)))}"))})}),
       Banda("StiReportSummaryBand", {Negrito("Pago X Valor"), por_tipo(kTipoPagar, "A Pagar"),
                                      por_tipo(kTipoReceber, "A Receber")})},
      DicionarioDoPainel());
}

// ---- the definitions --------------------------------------------------------

::report::Report Definicao(std::string nome, std::string descricao, std::string categoria,
                           int prioridade_categoria, int prioridade, std::string layout) {
  ::report::Report r;
  r.set_nome(std::move(nome));
  r.set_descricao(std::move(descricao));
  r.set_categoria(std::move(categoria));
  r.set_category_priority(prioridade_categoria);
  r.set_priority(prioridade);
  r.set_template_(std::move(layout));
  r.set_tipo(::report::REPORT);
  r.set_framework(::report::FRAMEWORK_TYPE_STIMULSOFT);
  return r;
}

}  // namespace
}  // namespace desenho

// The receipt layout, in the report designer's subset.
extern const char kLayoutRecibo[] = R"recibo({
  "ReportVersion": "2026.1.2",
  "ReportName": "contasRecibo",
  "ReportAlias": "Recibo de pagamento",
  "ReportUnit": "Millimeters",
  "Dictionary": {"DataSources": {"0": {"Ident": "StiDataTableSource", "Name": "root_recibos",
    "Alias": "recibos", "NameInSource": "root.recibos"}}},
  "Pages": {"0": {"Name": "Page1", "PageWidth": 210, "PageHeight": 297,
    "Margins": {"Left": 10, "Right": 10, "Top": 10, "Bottom": 10},
    "Components": {"0": {"Ident": "StiDataBand", "Name": "Recibos",
      "DataSourceName": "root_recibos", "Components": {
      "0": {"Ident": "StiText", "Text": "RECIBO", "Font": "Arial;14;Bold", "HorAlignment": "Center"},
      "1": {"Ident": "StiImage", "ImageData": "{root_recibos.orgLogoBase64}", "Width": 30, "Height": 15},
      "2": {"Ident": "StiText", "Text": "{root_recibos.orgName2}", "Font": "Arial;11;Bold"},
      "3": {"Ident": "StiText", "Text": "CNPJ : {root_recibos.orgCpfCnpj}", "Font": "Arial;9"},
      "4": {"Ident": "StiText", "Text": "{root_recibos.orgTelefone}  {root_recibos.orgEmail}", "Font": "Arial;9"},
      "5": {"Ident": "StiText", "Text": "{root_recibos.orgEndEndereco}, {root_recibos.orgEndNumero} - {root_recibos.orgEndBairro} CEP : {root_recibos.orgEndCep}", "Font": "Arial;9"},
      "6": {"Ident": "StiText", "Text": "{root_recibos.orgEndCidade}-{root_recibos.orgEndUf}", "Font": "Arial;9"},
      "7": {"Ident": "StiHorizontalLinePrimitive"},
      "8": {"Ident": "StiText", "Text": "Nome : {root_recibos.pessoaNome}", "Font": "Arial;10"},
      "9": {"Ident": "StiText", "Text": "CPF / CNPJ : {root_recibos.pessoaCpfCnpj}", "Font": "Arial;10"},
      "10": {"Ident": "StiText", "Text": "A quantia de : {root_recibos.valorPorExtenso}", "Font": "Arial;10"},
      "11": {"Ident": "StiText", "Text": "{Format(\"{0:C}\", root_recibos.valor)}", "Font": "Arial;12;Bold", "HorAlignment": "Right"},
      "12": {"Ident": "StiText", "Text": "Referente a : {root_recibos.referente}", "Font": "Arial;10"},
      "13": {"Ident": "StiText", "Text": "Tipo : {root_recibos.tipoDescricao}", "Font": "Arial;10"},
      "14": {"Ident": "StiText", "Text": "Data : {root_recibos.createdAt}", "Font": "Arial;10"},
      "15": {"Ident": "StiText", "Text": "{root_recibos.recebidoPor}", "Font": "Arial;10", "HorAlignment": "Center", "Border": "Top"}}}}}}
})recibo";

std::vector<GrupoDeRelatorios> RelatoriosDasContas() {
  using namespace desenho;
  const std::string grupo = "Contas Pagar/Receber";
  auto relatorio = [&](std::string nome, std::string descricao, int prioridade, const Json& l) {
    return Definicao(std::move(nome), std::move(descricao), grupo, 3, prioridade, Serializado(l));
  };
  return {
      {kModuloRelatorios,
       {relatorio("contasSimples", "Listagem simples", 1, ContasSimples()),
        relatorio("contasDetalhada", "Lista Detalhada", 2, ContasDetalhada()),
        relatorio("contasPorPessoa", "Agrupado por pessoa", 3, ContasPorPessoa()),
        relatorio("contasPorPessoaReferencia", "Agrupado por pessoa Referenciada", 4,
                  ContasPorPessoaReferencia()),
        relatorio("contasPorMoeda", "Agrupado por Moeda", 5, ContasPorMoeda()),
        relatorio("contasPorMoedaPagamento", "Agrupado por Moeda e Forma de Pagamento", 6,
                  ContasPorMoedaPagamento()),
        relatorio("contasPorVencimento", "Agrupado por vencimento", 7, ContasPorVencimento()),
        relatorio("contasPorAnoMes", "Agrupado por ano e mes de vencimento", 8, ContasPorAnoMes()),
        relatorio("contasPorPlanoContas", "Agrupado por plano de contas", 9,
                  PorCadastro("contasPorPlanoContas", "Agrupado por plano de contas",
                              "PLANO DE CONTAS: ", "planoContaNome")),
        relatorio("contasPorCentroCustos", "Agrupado por Centro de custos", 9,
                  PorCadastro("contasPorCentroCustos", "Agrupado por Centro de custos",
                              "CENTRO DE CUSTOS: ", "centroCustoNome"))}},
      {kModuloDuplicata, {Definicao("contasDuplicata", "Duplicata", "", 0, 1, kLayoutDuplicata)}},
      {kModuloRecibo,
       {Definicao("contasRecibo", "Recibo de pagamento", "Impressão Recibo", 3, 1, kLayoutRecibo)}},
  };
}

std::vector<GrupoDeRelatorios> PaineisDasContas() {
  using namespace desenho;
  ::report::Report r = Definicao("resumoFinanceiro", "Contas Pagar X Receber", "Financeiro", 4, 1,
                                 Serializado(Painel()));
  r.set_tipo(::report::DASHBOARD);
  r.set_analytic(true);
  ::condition* c = r.mutable_filter()->add_conditions();
  c->set_field_name("vencimento");
  c->set_label("Período (Vencimento)");
  c->set_field_type(::DATE);
  c->set_operator_(::BETWEEN);
  c->set_value("lastyear");
  ::datasource::DataSource* f = r.mutable_datasource();
  f->set_name("orvantel");
  f->set_type(::datasource::DATASOURCE_TYPE_REST);
  f->set_url(kRotaRelatorioContas);
  auto* rest = f->mutable_rest_config();
  rest->set_method(::datasource::HTTP_METHOD_POST);
  (*rest->mutable_headers())["content-type"] = "application/json";
  rest->set_body(R"({"listContasRequest":{"filter":${filter}}})");
  rest->set_response_field("response.data");
  return {{kModuloPainel, {std::move(r)}}};
}

void AddReports(report::ServicoDeLayouts* servico) {
  for (auto& g : RelatoriosDasContas()) report::AddDefaultReports(servico, g.modulo, g.relatorios);
}

void AddDashboards(report::ServicoDeLayouts* servico) {
  for (auto& g : PaineisDasContas()) report::AddDefaultReports(servico, g.modulo, g.relatorios);
}

}  // namespace dv::contas
