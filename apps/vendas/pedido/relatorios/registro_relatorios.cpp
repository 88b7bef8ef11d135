/*
 * Builds the default reports of the sales module and hands them to the layout service. Small
 * helpers assemble designer JSON from nested objects, and two functions above them turn a short
 * description into a whole layout: LayoutDeFormulario for one-document prints and LayoutDeLista
 * for column reports. Tables of rows then say which reports exist, and RelatoriosDosPedidos and
 * PaineisDosPedidos turn them into modules. AddReports and AddDashboards are the entry points that
 * register those modules. All of it is rebuilt on each call, with no shared state.
 */
#include "apps/vendas/pedido/relatorios/registro_relatorios.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/lista/definicoes.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/relatorios/report_paginas.h"
#include "nlohmann/json.hpp"

namespace dv::pedido::registro {
namespace {

using Json = nlohmann::ordered_json;

// ---- The designer subset ------------------------------------------------------------

Json Texto(std::string texto, double largura = 0, std::string fonte = "",
           std::string alinhamento = "") {
  // Width, font and alignment are written only when given, so a zero width or a blank name leaves
  // the key out and the designer's own default applies.
  Json t{{"Ident", "StiText"}, {"Text", std::move(texto)}};
  if (largura > 0) t["Width"] = largura;
  if (!fonte.empty()) t["Font"] = std::move(fonte);
  if (!alinhamento.empty()) t["HorAlignment"] = std::move(alinhamento);
  return t;
}

// Children are stored as an object with the keys "0", "1", "2", not as an array. The ordered JSON
// type matters here: a map sorted by key would put "10" before "2" and shuffle any band with more
// than ten children.
Json Componentes(std::vector<Json> itens) {
  Json out = Json::object();
  for (size_t i = 0; i < itens.size(); ++i) out[std::to_string(i)] = std::move(itens[i]);
  return out;
}

// With linha set the children stand side by side, which is how table rows are made. Without it no
// direction is written.
Json Painel(std::vector<Json> itens, bool linha) {
  Json p{{"Ident", "StiPanel"}};
  if (linha) p["Direction"] = "Row";
  p["Components"] = Componentes(std::move(itens));
  return p;
}

// The extra keys go between the identifier and the children. They carry what links bands together,
// such as Name, DataSourceName and MasterComponent.
Json Banda(std::string ident, std::vector<Json> itens, Json extra = Json::object()) {
  Json b{{"Ident", std::move(ident)}};
  for (auto& [k, v] : extra.items()) b[k] = v;
  b["Components"] = Componentes(std::move(itens));
  return b;
}

// Declares one data source. The first name is what expressions use, such as root_Data, and origem
// is the path in the data, such as root.Data; the two have to be given in step. Columns are all
// declared as strings, whatever they hold.
Json Fonte(const std::string& nome, const std::string& origem,
           const std::vector<std::string>& colunas) {
  Json cols = Json::object();
  for (size_t i = 0; i < colunas.size(); ++i)
    cols[std::to_string(i)] = Json{{"Name", colunas[i]},
                                   {"NameInSource", colunas[i]},
                                   {"Alias", colunas[i]},
                                   {"Type", "System.String"}};
  return Json{{"Ident", "StiDataTableSource"},
              {"Name", nome},
              {"Alias", nome},
              {"NameInSource", origem},
              {"Columns", std::move(cols)}};
}

// Wraps the bands in a report of a single page. Landscape only swaps the A4 sides, 297 by 210
// millimetres instead of 210 by 297, with 5 millimetre margins either way. The bands appear in the
// order of the vector.
Json Relatorio(const std::string& nome, const std::string& titulo, Json fontes, bool paisagem,
               std::vector<Json> bandas) {
  return Json{{"ReportVersion", "2026.1.2"},
              {"ReportName", nome},
              {"ReportAlias", titulo},
              {"EngineVersion", "EngineV2"},
              {"ReportUnit", "Millimeters"},
              {"ScriptLanguage", "CSharp"},
              {"CalculationMode", "Interpretation"},
              {"Dictionary", {{"DataSources", std::move(fontes)}}},
              {"Pages",
               {{"0",
                 {{"Name", "Page1"},
                  {"PageWidth", paisagem ? 297 : 210},
                  {"PageHeight", paisagem ? 210 : 297},
                  {"Margins", {{"Left", 5}, {"Right", 5}, {"Top", 5}, {"Bottom", 5}}},
                  {"Components", Componentes(std::move(bandas))}}}}}};
}

// The braces are expressions for the report engine, so date and page numbers are worked out at
// print time and not when the layout is built. Both layout builders end with this band.
Json RodapeDaPagina() {
  return Banda("StiPageFooterBand",
               {Painel({Texto("Gerado por Orvantel", 0, "Arial;7"),
                        Texto("{Format(\"{0:dd/MM/yyyy HH:mm}\", Now())}   Pág. "
                              "{PageNumber}/{TotalPageCount}",
                              0, "Arial;7", "Right")},
                       true)});
}

// Gives the part before the first dot: "pessoa.nome" becomes "pessoa", and "numero" stays whole.
// Data sources declare this root, while the cell expressions use the full path.
std::string Raiz(const std::string& campo) {
  const size_t ponto = campo.find('.');
  return ponto == std::string::npos ? campo : campo.substr(0, ponto);
}

// ---- Forms: the service-order, warranty and optical prints ---------------------------

struct Formulario {
  // Having a constructor means the struct cannot be filled field by field in braces. Each print
  // passes name and title here and assigns the rest afterwards.
  Formulario(std::string n, std::string t) : nome(std::move(n)), titulo(std::move(t)) {}
  std::string nome, titulo;
  std::vector<std::pair<std::string, std::string>> campos;  // label, expression
  // Paragraphs printed after the line table and before the signatures. They may hold expressions
  // in braces.
  std::vector<std::string> textos;
  std::vector<std::string> assinaturas;
  // Left empty, the form has no line table: neither its bands nor its data source are written.
  std::string linhas;  // a list of the document's lines: "produtos", "servicos"
  std::vector<ColunaDaLista> colunasDasLinhas;
  bool qrcode = false;
};

// Assembles a form from top to bottom: company and title with the labelled fields, the optional
// line table, then texts, signatures and QR code, and last the page footer. The expressions in the
// description are copied as they are, so a mistyped field is not noticed here.
std::string LayoutDeFormulario(const Formulario& f) {
  std::vector<Json> cabecalho = {
      Painel({Texto("{root_Org.name}", 0, "Arial;12;Bold"),
              Texto("CNPJ : {root_Org.cpfCnpj}   {root_Org.telefone}"),
              Texto("{root_Org.endEndereco}, {root_Org.endNumero} - {root_Org.endBairro} - "
                    "{root_Org.endCidade}/{root_Org.endUf}")},
             false),
      Texto(f.titulo, 0, "Arial;13;Bold", "Center")};
  for (const auto& [rotulo, expr] : f.campos)
    cabecalho.push_back(Texto(absl::StrCat(rotulo, ": ", expr)));
  // The name "Documento" is what the line band and the footer refer to as their master. Renaming
  // it here alone would cut both loose from the document. NewPageBefore is set so that documents
  // printed together do not share a page.
  std::vector<Json> bandas = {
      Banda("StiDataBand", std::move(cabecalho),
            {{"Name", "Documento"}, {"DataSourceName", "root_Data"}, {"NewPageBefore", true}})};
  if (!f.linhas.empty()) {
    std::vector<Json> titulos, valores;
    // Titles and values come from the same loop with the same widths, which keeps each heading
    // over its column.
    for (const auto& c : f.colunasDasLinhas) {
      titulos.push_back(Texto(c.titulo, c.largura, "Arial;8;Bold"));
      valores.push_back(Texto(absl::StrCat("{root_Data_", f.linhas, ".", c.campo, "}"), c.largura));
    }
    bandas.push_back(Banda("StiHeaderBand", {Painel(std::move(titulos), true)}));
    // MasterComponent ties these rows to the current document, so a batch prints each document's
    // own lines. The source name is built the same way as the one declared further down, for
    // example root_Data_produtos.
    bandas.push_back(Banda("StiDataBand", {Painel(std::move(valores), true)},
                           {{"Name", "Linhas"},
                            {"DataSourceName", absl::StrCat("root_Data_", f.linhas)},
                            {"MasterComponent", "Documento"}}));
  }
  std::vector<Json> fim;
  for (const auto& t : f.textos) fim.push_back(Texto(t, 0, "Arial;8"));
  std::vector<Json> assinaturas;
  // The rule is typed as underscores, with the name on the line below it.
  for (const auto& a : f.assinaturas)
    assinaturas.push_back(
        Texto(absl::StrCat("______________________________\n", a), 0, "Arial;8", "Center"));
  // Signatures share one row. Skipping the panel when there are none avoids an empty one in the
  // footer.
  if (!assinaturas.empty()) fim.push_back(Painel(std::move(assinaturas), true));
  if (f.qrcode) {
    // The condition tests for a filled link, because not every document has one. The two captions
    // after it carry no such condition.
    fim.push_back(Json{{"Ident", "StiBarCode"},
                       {"BarCodeType", "QRCode"},
                       {"Code", "{root_Data.linkDocumento}"},
                       {"Conditions", "root_Data.linkDocumento != \"\""}});
    fim.push_back(Texto("Abra este documento pelo QR code", 0, "Arial;7", "Center"));
    fim.push_back(Texto("{root_Data.linkDocumentoValidade}", 0, "Arial;7", "Center"));
  }
  // Tied to the document band, so texts and signatures close each document and not just the last
  // one.
  bandas.push_back(Banda("StiFooterBand", std::move(fim), {{"MasterComponent", "Documento"}}));
  bandas.push_back(RodapeDaPagina());
  // These names are capitalised, root_Data and root_Org, while LayoutDeLista declares root_data
  // and root_org. An expression copied from one kind of layout to the other has to be adapted.
  Json fontes{{"0", Fonte("root", "root", {"Data", "Org", "MostraComposicao", "MostraMedidas"})},
              {"1", Fonte("root_Org", "root.Org",
                          {"name", "cpfCnpj", "telefone", "endEndereco", "endNumero", "endBairro",
                           "endCidade", "endUf", "logoBase64"})},
              {"2", Fonte("root_Data", "root.Data", {"numero", "pessoa", "os", "linkDocumento"})}};
  // The extra source takes the next key, "3", after the three fixed ones. Its path follows the
  // list name, so "servicos" would read root.Data.servicos.
  if (!f.linhas.empty()) {
    std::vector<std::string> cols;
    // A nested field of a line is declared through its root only.
    for (const auto& c : f.colunasDasLinhas) cols.push_back(Raiz(c.campo));
    fontes["3"] =
        Fonte(absl::StrCat("root_Data_", f.linhas), absl::StrCat("root.Data.", f.linhas), cols);
  }
  // Forms are always portrait. The result is indented JSON text, which is what the report's
  // template field stores.
  return Relatorio(f.nome, f.titulo, std::move(fontes), false, std::move(bandas)).dump(2);
}

// ---- Sample data -----------------------------------------------------------------------

std::string ExemploOficina() {
  // The depth of the braces decides the JSON type. A list made only of name and value pairs
  // becomes an object, and one more pair of braces around it makes an array, so "data", "produtos"
  // and "servicos" are arrays with one object each. The total of 270 is the part at 150 plus the
  // labour at 120; keep them in step when editing.
  return Json{{"org",
               {{"name", "OFICINA EXEMPLO LTDA"},
                {"cpfCnpj", "11222333000181"},
                {"endEndereco", "Rua das Oficinas"},
                {"endNumero", "100"},
                {"endBairro", "Centro"},
                {"endCidade", "Fortaleza"},
                {"endUf", "CE"},
                {"telefone", "85999990000"}}},
              {"mostraComposicao", false},
              {"mostraMedidas", false},
              {"infoAdicional", ""},
              {"data",
               {{{"numero", 1024},
                 {"tipo", "os"},
                 {"situacaoStr", "PENDENTE"},
                 {"pessoa", {{"nome", "CLIENTE EXEMPLO"}, {"cpfCnpj", "52998224725"}}},
                 {"os",
                  {{"equipamento", "Notebook"},
                   {"marca", "Marca Exemplo"},
                   {"modelo", "X1"},
                   {"numeroSerie", "SN123"},
                   {"defeito", "Não liga"}}},
                 {"produtos",
                  {{{"codigo", "P1"},
                    {"nome", "Fonte 65W"},
                    {"quantidade", 1},
                    {"valorUnitario", 150},
                    {"valorTotal", 150}}}},
                 {"servicos",
                  {{{"servicoNome", "Mão de obra"},
                    {"quantidade", 1},
                    {"valorUnitario", 120},
                    {"total", 120}}}},
                 {"valorTotal", 270},
                 {"linkDocumento", "https://exemplo.invalid/d/abc"},
                 {"linkDocumentoValidade", "Link válido até 30/09/2026"}}}}}
      .dump();
}

std::string ExemploOtica() {
  // One sheet for one pair, inside an array under "oticaOs". The powers are ready-made texts with
  // sign and comma, as the sheet builder delivers them, and not numbers.
  return Json{{"org", {{"name", "ÓTICA EXEMPLO"}, {"cpfCnpj", "11222333000181"}}},
              {"oticaOs",
               {{{"parTitulo", "Par 1 de 1"},
                 {"cliente", "CLIENTE EXEMPLO"},
                 {"uso", "Longe"},
                 {"odEsferico", "-1,25"},
                 {"oeEsferico", "-1,00"},
                 {"lente", "Monofocal 1.67"},
                 {"armacao", "Armação exemplo"},
                 {"laboratorio", "Laboratório exemplo"}}}}}
      .dump();
}

// ---- The tables ---------------------------------------------------------------------------

::report::Report Definicao(std::string nome, std::string descricao) {
  ::report::Report r;
  // Sets only what every report has. Category, priority, template and the rest are left to the
  // caller, since prints, lists and dashboards differ in them.
  r.set_nome(std::move(nome));
  r.set_descricao(std::move(descricao));
  return r;
}

// Describes five prints and returns each as a module of its own holding one default layout. The
// descriptions are built first and rendered at the end, when impressao calls LayoutDeFormulario.
std::vector<ModuloDeRelatorios> ImpressoesDeOs() {
  // Shared settings of the prints: first in their category, marked as the default layout and
  // described as "A4". The template is rendered at once, so changing the form after this call has
  // no effect on the report.
  auto impressao = [](std::string chave, std::string nome, std::string categoria,
                      std::string exemplo, const Formulario& f) {
    ::report::Report r = Definicao(std::move(nome), "A4");
    r.set_categoria(std::move(categoria));
    r.set_category_priority(1);
    r.set_padrao(true);
    r.set_priority(1);
    r.set_dadosexemplo(std::move(exemplo));
    r.set_template_(LayoutDeFormulario(f));
    return ModuloDeRelatorios{std::move(chave), {std::move(r)}};
  };
  // The customer block that com reuses. Editing it changes the receipt, the quotation and the
  // warranty term together, but not the parts request, which writes its own fields.
  const std::vector<std::pair<std::string, std::string>> cliente = {
      {"Cliente", "{root_Data.pessoa.nome}"},
      {"CPF/CNPJ", "{root_Data.pessoa.cpfCnpj}"},
      {"Endereço", "{root_Data.pessoa.endEndereco}, {root_Data.pessoa.endNumero}"},
      {"Fone", "{root_Data.pessoa.telefone}"},
      {"E-mail", "{root_Data.pessoa.email}"}};
  // Returns a copy of the customer block with the given fields in front of it, so the document
  // number leads the form and the shared block stays as it was.
  auto com = [&](std::vector<std::pair<std::string, std::string>> mais) {
    auto out = cliente;
    out.insert(out.begin(), mais.begin(), mais.end());
    return out;
  };
  const std::vector<std::pair<std::string, std::string>> equipamento = {
      {"Equipamento", "{root_Data.os.equipamento}"},
      {"Marca", "{root_Data.os.marca}"},
      {"Modelo", "{root_Data.os.modelo}"},
      {"Nº de série / placa", "{root_Data.os.numeroSerie}"}};
  // Appends the second list to the first. The first is taken by value, so passing a shared list
  // does not alter it.
  auto junta = [](std::vector<std::pair<std::string, std::string>> a,
                  const std::vector<std::pair<std::string, std::string>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  Formulario recebimento{"OrdemServicoRecebimento", "COMPROVANTE DE RECEBIMENTO"};
  // Reads from the inside out: number and dates, then the customer, then the equipment, and last
  // the reported defect and notes. That is also the printing order.
  recebimento.campos = junta(junta(com({{"OS Nº", "{root_Data.numero}"},
                                        {"Entrada", "{root_Data.createdAt}"},
                                        {"Previsão", "{root_Data.dataEntrega}"},
                                        {"Etapa", "{root_Data.etapa}"}}),
                                   equipamento),
                             {{"Defeito relatado", "{root_Data.os.defeito}"},
                              {"Acessórios", "{root_Data.os.acessorios}"},
                              {"Técnico", "{root_Data.os.tecnicoNome}"},
                              {"Observações", "{root_Data.obs}"}});
  recebimento.textos = {
      "Declaro que entreguei o equipamento acima nas condições descritas e que estou ciente de "
      "que o orçamento será apresentado antes da execução do serviço.",
      "Acompanhe pelo número da OS: {root_Data.numero}"};
  recebimento.assinaturas = {"Assinatura do cliente", "Recebido por"};
  // Turns on the code and its two captions. Of the forms below, only the lab order does the same.
  recebimento.qrcode = true;

  Formulario pecas{"OrdemServicoRequisicaoPecas", "REQUISIÇÃO DE PEÇAS"};
  // Written out in full because the stockroom needs only the customer's name. It also prints the
  // internal note, obsInterna, where the receipt prints obs.
  pecas.campos = {{"OS Nº", "{root_Data.numero}"},
                  {"Técnico", "{root_Data.os.tecnicoNome}"},
                  {"Cliente", "{root_Data.pessoa.nome}"},
                  {"Abertura", "{root_Data.createdAt}"},
                  {"Equipamento", "{root_Data.os.equipamento}"},
                  {"Nº de série", "{root_Data.os.numeroSerie}"},
                  {"Observações internas", "{root_Data.obsInterna}"}};
  // Must be the name of a list in the document, because both the source name and the data path are
  // built from it.
  pecas.linhas = "produtos";
  pecas.colunasDasLinhas = {{"Código", "codigo", 25},
                            {"Peça", "nome", 90},
                            {"Un", "un", 15},
                            {"Qtde", "quantidade", 20},
                            {"SEPARADO", "separado", 25}};
  pecas.assinaturas = {"Separado por (estoque)", "Recebido por (técnico)"};

  Formulario orcamento{"OrdemServicoOrcamento", "ORÇAMENTO DA ORDEM DE SERVIÇO"};
  // Costs are printed as one total per kind, next to the discount and the final total. The table
  // below lists only the products, so services show up just in these totals.
  orcamento.campos = junta(junta(com({{"OS Nº", "{root_Data.numero}"}}), equipamento),
                           {{"Defeito", "{root_Data.os.defeito}"},
                            {"Acessórios", "{root_Data.os.acessorios}"},
                            {"Peças", "{root_Data.valorTotalProduto}"},
                            {"Mão de obra", "{root_Data.totalMaoDeObra}"},
                            {"Deslocamento", "{root_Data.totalDeslocamento}"},
                            {"Serviços de terceiros", "{root_Data.totalTerceiros}"},
                            {"Outros custos", "{root_Data.totalOutros}"},
                            {"Desconto", "{root_Data.descontoValor}"},
                            {"Total", "{root_Data.valorTotal}"},
                            {"Horas", "{root_Data.totalHoras}"},
                            {"Garantia", "{root_Data.garantiaResumo}"}});
  orcamento.linhas = "produtos";
  orcamento.colunasDasLinhas = {{"Código", "codigo", 25},
                                {"Descrição", "nome", 85},
                                {"Qtde", "quantidade", 20},
                                {"Unitário", "valorUnitario", 25},
                                {"Total", "valorTotal", 25, true}};
  // The ten days are fixed wording. Nothing is calculated from the date of the quotation.
  orcamento.textos = {
      "Este orçamento é válido por 10 dias. A execução do serviço só começa após a aprovação do "
      "cliente."};
  orcamento.assinaturas = {"Aprovação do cliente", "Responsável pelo orçamento"};

  Formulario termo{"TermoGarantia", "TERMO DE GARANTIA"};
  // Carries the dates of the whole document. The table that follows gives days and end date for
  // each item, so an item may differ from the heading.
  termo.campos = junta(com({{"Documento Nº", "{root_Data.numero}"},
                            {"Fechamento", "{root_Data.dataHoraFechamento}"},
                            {"Garantia até", "{root_Data.dataFimGarantia}"},
                            {"Dias de garantia", "{root_Data.diasGarantia}"}}),
                       equipamento);
  termo.linhas = "produtos";
  termo.colunasDasLinhas = {{"Item coberto", "nome", 100},
                            {"Dias", "diasGarantia", 25},
                            {"Garantia até", "dataFimGarantia", 40}};
  // Plain text without expressions, the same for every document. The period it mentions is the one
  // printed in the fields above.
  termo.textos = {
      "A garantia cobre o reparo e as peças pelo período indicado, contado da data de "
      "fechamento. Perde a validade em caso de mau uso, queda, contato com líquidos, descarga "
      "elétrica, lacre rompido, serviço feito por terceiros ou peças não fornecidas por nós. "
      "Apresente este termo junto com o equipamento."};
  termo.assinaturas = {"Assinatura do cliente", "Responsável"};

  Formulario otica{"OticaOsLaboratorio", "ORDEM DE SERVIÇO · LABORATÓRIO"};
  // These expressions read root_oticaOs, the lab sheets, instead of root_Data like the other
  // forms. Each eye goes on one line, with the DNP labelled at its end because the bare values
  // would be hard to tell apart.
  otica.campos = {{"Cliente", "{root_oticaOs.cliente}   Fone: {root_oticaOs.telefone}"},
                  {"Uso", "{root_oticaOs.uso}"},
                  {"Médico", "{root_oticaOs.medico}"},
                  {"Data da receita", "{root_oticaOs.dataReceita}"},
                  {"Origem", "{root_oticaOs.origem}"},
                  {"Laboratório", "{root_oticaOs.laboratorio}"},
                  {"Envio / previsão", "{root_oticaOs.enviadoEm} / {root_oticaOs.previsao}"},
                  {"OD",
                   "{root_oticaOs.odEsferico} {root_oticaOs.odCilindro} "
                   "{root_oticaOs.odEixo} {root_oticaOs.odAdicao} {root_oticaOs.odAltura} "
                   "{root_oticaOs.odPrisma} DNP {root_oticaOs.odDnp}"},
                  {"OE",
                   "{root_oticaOs.oeEsferico} {root_oticaOs.oeCilindro} "
                   "{root_oticaOs.oeEixo} {root_oticaOs.oeAdicao} {root_oticaOs.oeAltura} "
                   "{root_oticaOs.oePrisma} DNP {root_oticaOs.oeDnp}"},
                  {"Lente", "{root_oticaOs.lente}"},
                  {"Tratamentos", "{root_oticaOs.tratamentos}"},
                  {"Armação", "{root_oticaOs.armacao}"},
                  {"Montagem", "{root_oticaOs.montagem}"},
                  {"Medidas (mm)", "{root_oticaOs.medidas}"},
                  {"Observações", "{root_oticaOs.obs}"}};
  otica.assinaturas = {"Ótico responsável", "Conferido por"};
  otica.qrcode = true;

  // The first text of each call is the module key under which the layout is registered, the second
  // the report name. The names repeat the ones given to the forms above and should change
  // together.
  std::vector<ModuloDeRelatorios> out;
  out.push_back(impressao("os_recebimento", "OrdemServicoRecebimento", "Nota de Recebimento",
                          ExemploOficina(), recebimento));
  out.push_back(impressao("os_requisicao_pecas", "OrdemServicoRequisicaoPecas",
                          "Requisição de Peças", ExemploOficina(), pecas));
  out.push_back(impressao("os_orcamento", "OrdemServicoOrcamento", "Orçamento da OS",
                          ExemploOficina(), orcamento));
  out.push_back(impressao("pedido_termo_garantia", "TermoGarantia", "Termo de Garantia",
                          ExemploOficina(), termo));
  // Kept in a variable so that its description can be replaced before it joins the list.
  ModuloDeRelatorios lab = impressao("pedido_otica_os", "OticaOsLaboratorio",
                                     "OS de laboratório (ótica)", ExemploOtica(), otica);
  // Overrides the "A4" that impressao gives to every print, to say that each pair gets its own
  // sheet.
  lab.relatorios[0].set_descricao("A4 · uma folha por par");
  out.push_back(std::move(lab));
  return out;
}

// The column sets the list reports print.
std::vector<ColunaDaLista> ColunasResumidas() {
  // The order matters beyond the looks: Tabela inserts extra columns into a copy of this list by
  // position. A final true asks for a sum in the group and report totals.
  return {{"Número", "numero", 15},
          {"Cliente", "pessoa.nome", 60},
          {"Pagamentos", "formasPagamento", 35},
          {"Emissão", "createdAt", 22},
          {"Subtotal", "valorTotalProduto", 22, true},
          {"Desconto", "descontoValor", 20, true},
          {"Total", "valorTotal", 22, true},
          {"Pago", "valorTotalPago", 22, true},
          {"Vendedor", "vendedor.nome", 35},
          {"Situação", "situacao", 22}};
}
// Has no salesperson column, because the layout using it groups by salesperson and shows the name
// in the group heading.
std::vector<ColunaDaLista> ColunasDeComissao() {
  return {{"Número", "numero", 15},
          {"Emissão", "createdAt", 22},
          {"Cliente", "pessoa.nome", 60},
          {"CPF/CNPJ", "pessoa.cpfCnpj", 30},
          {"Subtotal", "valorTotalProduto", 22, true},
          {"Desconto", "descontoValor", 20, true},
          {"Total", "valorTotal", 22, true},
          {"Pago", "valorTotalPago", 22, true},
          {"Situação", "situacao", 22},
          {"Comissão", "vendedor.comissaoValor", 22, true}};
}
// All fields lie under "produtos", so LayoutDeLista declares a single column for them. Several
// reports share the set and differ only in how they group it.
std::vector<ColunaDaLista> ColunasDeProdutos() {
  return {{"Produto", "produtos.nome", 90},
          {"Código", "produtos.codigo", 25},
          {"Quantidade", "produtos.quantidade", 25, true},
          {"Bruto", "produtos.valorTotalBruto", 25, true},
          {"Desconto", "produtos.descontoValor", 25, true},
          {"Líquido", "produtos.valorTotal", 25, true}};
}
// The service lines name their amounts subtotal and total, unlike the product lines with
// valorTotalBruto and valorTotal, so the two sets cannot be swapped by changing the prefix alone.
std::vector<ColunaDaLista> ColunasDeServicos() {
  return {{"Serviço", "servicos.servicoNome", 90},
          {"Quantidade", "servicos.quantidade", 25, true},
          {"Subtotal", "servicos.subtotal", 25, true},
          {"Desconto", "servicos.descontoValor", 25, true},
          {"Total", "servicos.total", 25, true}};
}
// Mixes levels: the net amount belongs to the payment, while subtotal, discount and total belong
// to the order.
std::vector<ColunaDaLista> ColunasDePagamentos() {
  return {{"Número", "numero", 15},
          {"Emissão", "createdAt", 22},
          {"Subtotal", "valorTotalProduto", 22, true},
          {"Líquido", "pagamentos.valorLiquido", 22, true},
          {"Situação", "situacao", 22},
          {"Cliente", "pessoa.nome", 55},
          {"CPF/CNPJ", "pessoa.cpfCnpj", 30},
          {"Vendedor", "vendedor.nome", 35},
          {"Valor", "valorTotal", 22, true},
          {"Desconto", "descontoValor", 20, true}};
}
// One set for both the summary and the detailed report by acquirer; the flag adds the instalment
// amount. The fee percentage has no sum, since adding percentages would say nothing.
std::vector<ColunaDaLista> ColunasDeAdquirentes(bool parcelas) {
  std::vector<ColunaDaLista> c = {{"Cliente", "pessoa.nome", 50},
                                  {"Venda", "numero", 15},
                                  {"Data", "pagamentos.createdAt", 22},
                                  {"Parcelas", "pagamentos.parcelas", 15},
                                  {"Taxa %", "pagamentos.taxaAdm", 15},
                                  {"Taxa fixa", "pagamentos.taxaValorFixo", 18, true},
                                  {"Taxa total", "pagamentos.taxaTotal", 18, true},
                                  {"A receber", "pagamentos.valorReceber", 22, true}};
  // Position 4 puts the amount right after the number of instalments. Moving a column in front of
  // that one means changing the index.
  if (parcelas) c.insert(c.begin() + 4, {"Valor da parcela", "pagamentos.valorParcela", 22, true});
  return c;
}

// One row of the report table. The fields with defaults come last, so a list row can stop after
// its layout, and a page row goes on only as far as it has something to change.
struct Linha {
  const char* nome;
  const char* descricao;
  const char* subtitulo;
  char layout;  // J, X (designer) or H (HTML page)
  int prioridade;
  // Left empty by the H rows, whose content comes from the page named below.
  Lista lista;              // J and X
  const char* pagina = "";  // H
  const char* categoria = "Pedidos";
  int prioridadeDaCategoria = 1;
  // Picks the filter with only a period instead of the full set of report filters.
  bool soPeriodo = false;
};

// Takes the arguments in the order most rows need them. Lista itself has the orientation after the
// two group fields, so the reordering happens in this one place.
Lista L(const char* nome, const char* titulo, std::vector<ColunaDaLista> colunas,
        bool paisagem = false, const char* grupoRotulo = "", const char* grupoCampo = "",
        const char* nota = "") {
  return Lista{nome, titulo, std::move(colunas), grupoRotulo, grupoCampo, paisagem, nota};
}

// Lists every sales report in registration order. Priority is a separate value: it does not follow
// the row order, and several rows share the same number.
std::vector<Linha> Tabela() {
  // Two rows of the table use this layout, the commission report and the one by salesperson, so a
  // change here reaches both. The group label is an expression and turns into "MÉDICO:" when the
  // document is of the authorization type.
  const Lista porVendedor =
      L("PedidosPorVendedor", "Relatório de Vendas - Agrupado por Vendedor", ColunasDeComissao(),
        true, "{IIF(root_data.tipo == \"TIPO_AUTHORIZATION\", \"MÉDICO:\", \"VENDEDOR:\")}",
        "vendedor.nome");
  // Printed under the heading of two item reports, the commission by salesperson and technician
  // and the best sellers.
  const char* fechadoOuPendente =
      "OBS: Só Serão exibidos dados de Vendas em situação FECHADO ou PENDENTE";
  std::vector<ColunaDaLista> detalhada = ColunasResumidas();
  // Inserting from the back keeps the second index valid. Position 4 puts the closing date after
  // the issue date, then position 2 puts the tax number after the customer. The other way round,
  // the closing date would land before the issue date.
  detalhada.insert(detalhada.begin() + 4, {"Fechamento", "dataHoraFechamento", 22});
  detalhada.insert(detalhada.begin() + 2, {"CPF/CNPJ", "pessoa.cpfCnpj", 30});
  // One row per service. The technician is missing here because the report groups by
  // servicos.tecnicoNome.
  std::vector<ColunaDaLista> porTecnico = {{"Data", "createdAt", 22},
                                           {"Número", "numero", 15},
                                           {"Serviço", "servicos.servicoNome", 60},
                                           {"Qtde", "servicos.quantidade", 15, true},
                                           {"Unitário", "servicos.valorUnitario", 22},
                                           {"Total", "servicos.total", 22, true},
                                           {"Situação", "situacao", 22},
                                           {"Cliente", "pessoa.nome", 50}};
  // One row per sold item, with the item's own percentage and commission. The percentage is not
  // summed, the amounts are.
  std::vector<ColunaDaLista> comissaoItens = {
      {"Cliente", "pessoa.nome", 45},
      {"Venda", "numero", 15},
      {"Item", "produtos.nome", 50},
      {"Criado em", "createdAt", 22},
      {"Total do item", "produtos.valorTotal", 22, true},
      {"%", "produtos.comissaoPercentual", 12},
      {"Comissão", "produtos.comissaoValor", 22, true},
      {"Situação", "situacao", 20},
      {"Desconto rateado", "produtos.descontoRateado", 22, true}};
  std::vector<ColunaDaLista> maisVendidos = {
      {"Nome", "produtos.nome", 70},
      {"Código", "produtos.codigo", 25},
      {"Quantidade", "produtos.quantidade", 22, true},
      {"Total", "produtos.valorTotalBruto", 22, true},
      {"Desconto rateado", "produtos.descontoRateado", 22, true},
      {"Líquido", "produtos.valorTotal", 22, true},
      {"Peso (kg)", "produtos.pesoTotal", 20, true}};
  // Net value, cost and profit stand side by side and are all summed. The note in the report's row
  // tells the reader how a missing cost is treated.
  std::vector<ColunaDaLista> lucrativos = {{"Produto", "produtos.nome", 80},
                                           {"Quantidade", "produtos.quantidade", 22, true},
                                           {"Líquido", "produtos.valorTotal", 25, true},
                                           {"Custo", "produtos.custoTotal", 25, true},
                                           {"Lucro", "produtos.lucro", 25, true}};
  // The product name is not repeated on each line, since it is the group heading of this report.
  std::vector<ColunaDaLista> detalhePorProduto = {{"Número", "numero", 15},
                                                  {"Data", "createdAt", 22},
                                                  {"Quantidade", "produtos.quantidade", 22, true},
                                                  {"Bruto", "produtos.valorTotalBruto", 25, true},
                                                  {"Desconto", "produtos.descontoValor", 22, true},
                                                  {"Líquido", "produtos.valorTotal", 25, true}};
  std::vector<ColunaDaLista> diferenca = {{"Número", "numero", 15},
                                          {"Cliente", "pessoa.nome", 60},
                                          {"Produto", "produtos.nome", 60},
                                          {"Total", "produtos.valorTotal", 25, true},
                                          {"Desconto", "produtos.descontoValor", 22, true},
                                          {"Variação", "produtos.variacaoValorUnitario", 22, true}};
  // These fields have English names and no dots: they belong to rows already summarised per
  // customer, not to sales documents. The percentages and the class are left without a sum.
  std::vector<ColunaDaLista> abc = {{"Posição", "posicao", 15},
                                    {"Cliente", "personName", 60},
                                    {"CPF/CNPJ", "personCpfCnpj", 30},
                                    {"Qtde", "orderCount", 15, true},
                                    {"Total", "totalAmount", 25, true},
                                    {"% individual", "individualPercentage", 20},
                                    {"% acumulado", "accumulatedPercentage", 20},
                                    {"Classe", "classification", 15}};
  // Starts from the columns without the instalment amount and puts the payment method in front,
  // because the group heading shows only the payment type.
  std::vector<ColunaDaLista> formaDetalhada = ColunasDeAdquirentes(false);
  formaDetalhada.insert(formaDetalhada.begin(), {"Forma", "pagamentos.formaPagamentoNome", 35});

  // Rows marked J and X give a list layout; rows marked H give empty braces for it and then the
  // page's name. Category and category priority change only for the quotation report and the
  // prescription book. The final true, for the filter by period alone, appears on the billing
  // summary and on the prescription book.
  return {
      {"VendasResumido", "Resumido de pedidos", "Resumido de pedidos", 'J', 1,
       L("VendasResumido", "Resumido de pedidos", ColunasResumidas(), true)},
      {"VendasDetalhado", "Lista detalhada", "Veja detalhes de cada pedido", 'J', 2,
       L("VendasDetalhado", "Lista detalhada", detalhada, true)},
      {"VendasGarantiaHtml",
       "Produtos e serviços em garantia (HTML)",
       "Versão HTML do relatório de garantia",
       'H',
       23,
       {},
       "garantia.html"},
      {"RastreabilidadeLotes",
       "Rastreabilidade de lotes",
       "Para quem saiu cada lote: cliente, venda, nota fiscal e quantidade",
       'H',
       31,
       {},
       "rastreabilidade_lotes.html"},
      {"VendasRecompraHtml",
       "Lembretes de recompra",
       "Itens vendidos com lembrete de recompra a enviar, para vender de novo",
       'H',
       30,
       {},
       "recompra.html"},
      {"VendasFaturamento",
       "Faturamento",
       "Resumo gerencial do faturamento por período, pronto para impressão",
       'H',
       24,
       {},
       "faturamento.html",
       "Pedidos",
       1,
       true},
      {"OrcamentoConversao",
       "Conversão de orçamentos",
       "Quanto foi proposto, quanto virou venda e por que o resto se perdeu",
       'H',
       26,
       {},
       "orcamento_conversao.html",
       "Orçamentos",
       2},
      {"PedidosPorMes",
       "Agrupado por mês",
       "Pedidos do período somados mês a mês, com o detalhe de cada mês",
       'H',
       25,
       {},
       "por_mes.html"},
      {"RepassePorProfissional",
       "Repasse por profissional",
       "Valor dos serviços de cada profissional, o repasse dele e o lucro da empresa",
       'H',
       3,
       {},
       "repasse_profissional.html"},
      {"ComissaoPorVendedor", "Comissao agrupado por vendedor",
       "Mostra a comissão de cada vendedor", 'J', 3, porVendedor},
      {"PedidosPorVendedor", "Por vendedor", "Ver o que cada vendedor vendeu", 'J', 4, porVendedor},
      {"PedidosPorServicoTecnico", "Serviços por responsavel tecnico",
       "Ver os serviços de cada responsável técnico", 'J', 5,
       L("PedidosPorServicoTecnico", "Serviços por responsável técnico", porTecnico, false,
         "TÉCNICO:", "servicos.tecnicoNome")},
      {"VendasComissaoPorVendedorTecnico", "Vendas - Comissao Por vendedor e Tecnico",
       "Ver a comissão de cada vendedor e técnico", 'X', 6,
       L("VendasComissaoPorVendedorTecnico",
         "Relatório de Comissão de Vendas - Agrupado por Vendedor e Tecnico", comissaoItens, false,
         "VENDEDOR:", "vendedor.nome", fechadoOuPendente)},
      {"PedidosPorFormaPagamento", "Por forma de pagamento resumido", "", 'J', 7,
       L("PedidosPorFormaPagamento", "Por forma de pagamento resumido", ColunasDePagamentos(), true,
         "FORMA DE PAGAMENTO:", "pagamentos.formaPagamentoNome")},
      {"PedidosPorFormaPagamentoDetalhado", "Por forma de pagamento detalhado", "", 'J', 8,
       L("PedidosPorFormaPagamentoDetalhado", "Por forma de pagamento detalhado", formaDetalhada,
         true, "MOEDA:", "pagamentos.tipoPagamento")},
      {"PedidosPorCliente", "Por cliente", "", 'J', 8,
       L("PedidosPorCliente", "Por cliente", ColunasResumidas(), false, "CLIENTE:", "pessoa.nome")},
      {"PedidosPorTipoPessoa", "Por tipo de pessoa",
       "Ver o que cada tipo de pessoa comprou (funcionário, vendedor, fornecedor...)", 'J', 8,
       L("PedidosPorTipoPessoa", "Por tipo de pessoa", ColunasResumidas(), false,
         "TIPO DE PESSOA:", "pessoaTipo")},
      {"PedidosPorSituacao", "Por situação", "", 'J', 19,
       L("PedidosPorSituacao", "Por situação", ColunasResumidas(), false, "SITUAÇÃO:", "situacao")},
      {"PedidosPorCidade", "Por cidade", "", 'J', 20,
       L("PedidosPorCidade", "Por cidade", ColunasResumidas(), true,
         "CIDADE:", "pessoa.endCidade")},
      {"PedidosProdServMaisVendidos", "Produtos e Serviços mais vendidos", "", 'X', 9,
       L("PedidosProdServMaisVendidos", "Relatório de Produtos e Serviços Mais Vendidos",
         maisVendidos, false, "", "", fechadoOuPendente)},
      {"PedidosProdMaisLucrativos", "Produtos mais lucrativos", "", 'X', 10,
       L("PedidosProdMaisLucrativos", "Relatório de Produtos Mais Lucrativos", lucrativos, false,
         "", "",
         "OBS: Caso o produto não possua preço de custos no momento da venda, será considerado o "
         "total liquido como lucro")},
      {"pagamentosPorAdquirentesResumido", "Pagamentos por adquirentes resumido", "", 'X', 11,
       L("pagamentosPorAdquirentesResumido", "Pagamentos por adquirentes resumido",
         ColunasDeAdquirentes(false), false, "MOEDA:", "pagamentos.tipoPagamento")},
      {"pagamentosPorAdquirentesDetalhado", "Pagamentos por adquirentes detalhado", "", 'X', 12,
       L("pagamentosPorAdquirentesDetalhado", "Pagamentos por adquirentes detalhado",
         ColunasDeAdquirentes(true), false, "GATEWAY:", "pagamentos.adquirenteNome")},
      {"PedidosPorData", "Vendas por data", "", 'J', 13,
       L("PedidosPorData", "Vendas por data", ColunasResumidas(), true, "DATA:", "createdAt")},
      {"PedidosPorFechamento", "Vendas por fechamento", "", 'J', 13,
       L("PedidosPorFechamento", "Vendas por fechamento", ColunasResumidas(), true,
         "FECHAMENTO:", "dataHoraFechamento")},
      {"VendasPorProduto", "Por produtos", "", 'J', 14,
       L("VendasPorProduto", "Por produtos", ColunasDeProdutos())},
      {"VendasPorProdutoDetalhado", "Por produtos detalhado",
       "Cada produto com os pedidos em que foi vendido", 'J', 14,
       L("VendasPorProdutoDetalhado", "Por produtos detalhado", detalhePorProduto, false,
         "PRODUTO:", "produtos.nome")},
      {"VendasPorClienteEProduto", "Resumido por clientes e Produtos", "", 'J', 16,
       L("VendasPorClienteEProduto", "Relatório de Vendas - Agrupado por Cliente e Produtos",
         ColunasDeProdutos(), false, "CLIENTE:", "pessoa.nome")},
      {"VendasPorServico", "Resumido por serviços", "", 'J', 15,
       L("VendasPorServico", "Resumido por serviços", ColunasDeServicos())},
      {"VendasPorClienteEServico", "Resumido por Clientes e Serviços", "", 'J', 16,
       L("VendasPorClienteEServico", "Relatório de Vendas - Agrupado por Cliente e Serviços",
         ColunasDeServicos(), false, "CLIENTE:", "pessoa.nome")},
      {"VendasPorCategoria", "Resumido por produtos", "", 'J', 16,
       L("VendasPorCategoria", "Resumido por categoria", ColunasDeProdutos(), false,
         "CATEGORIA:", "produtos.categoryName")},
      {"VendasPorFabricante", "Resumido por fabricante", "", 'J', 17,
       L("VendasPorFabricante", "Resumido por fabricante", ColunasDeProdutos(), false,
         "FABRICANTE:", "produtos.brandName")},
      {"VendasParaEntrega", "Pendentes de entrega", "", 'J', 17,
       L("VendasParaEntrega", "Pendentes de entrega", ColunasResumidas(), false, "",
         "{IIF(root_data.dataEntrega < Today, \"Atrasados\", IIF(root_data.dataEntrega == Today, "
         "\"Para HOJE\", \"Dentro do prazo\"))}")},
      {"VendasPorVendedorDiferencaValorUnitario", "Diferenca valor unitario", "", 'J', 18,
       L("VendasPorVendedorDiferencaValorUnitario",
         "Variação de Valor Unitário do Produto Agrupado por Vendedor", diferenca, true,
         "VENDEDOR:", "vendedor.nome")},
      {"CurvaABCClientes", "CURVA ABC DE CLIENTES", "Classificacao ABC de clientes por faturamento",
       'J', 21,
       L("CurvaABCClientes", "CURVA ABC DE CLIENTES", abc, false, "", "",
         "A Curva ABC considera apenas vendas com cliente identificado. Os cortes A e B sao "
         "definidos nos filtros do relatório.")},
      {"CurvaABCProdutos",
       "Curva ABC de produtos",
       "Quais produtos sustentam o faturamento e quais dao menos lucro",
       'H',
       26,
       {},
       "curva_abc_produtos.html"},
      {"VendasPorDiaSemana",
       "Vendas por dia da semana",
       "Em que dia da semana se vende mais, com media por dia do periodo",
       'H',
       27,
       {},
       "dia_semana.html"},
      {"VendasComparativoAnual",
       "Comparativo de janeiro a dezembro",
       "Um ano por linha e os doze meses em colunas, com a variacao sobre o ano anterior",
       'H',
       28,
       {},
       "comparativo_anual.html"},
      {"LivroRegistroReceitas",
       "Livro de registro de receitas",
       "Receitas aviadas no período, dia a dia, com os termos de abertura e de encerramento",
       'H',
       29,
       {},
       "livro_receitas.html",
       "Ótica",
       3,
       true},
  };
}

}  // namespace

// The list reads the report data: the documents under "data", the header
// under "dadosRelatorio", the company under "org".
std::string LayoutDeLista(const Lista& l) {
  // Builds a column report in one pass over the columns: heading, column titles, optional group,
  // data rows, totals and footer. The band order in the vector is the order on the page, so the
  // group heading has to come before the data band and the group footer after it.
  std::vector<Json> cabecalho = {
      Painel({Texto("EMPRESA : {root_org.name}", 0, "Arial;9;Bold"),
              Texto("CNPJ : {root_org.cpfCnpj}", 0, "Arial;9", "Right")},
             true),
      Texto("{root_dadosRelatorio.titulo}", 0, "Arial;12;Bold", "Center"),
      Texto("{root_dadosRelatorio.criterio}", 0, "Arial;8")};
  if (!l.nota.empty()) cabecalho.push_back(Texto(l.nota, 0, "Arial;7;Italic"));
  // Four rows filled in step, one cell per column each, so titles, values and both kinds of total
  // line up by width.
  std::vector<Json> titulos, valores, somasDoGrupo, somas;
  std::vector<std::string> colunas;
  for (const auto& c : l.colunas) {
    titulos.push_back(Texto(c.titulo, c.largura, "Arial;8;Bold"));
    valores.push_back(Texto(absl::StrCat("{root_data.", c.campo, "}"), c.largura, "Arial;8"));
    // A column without a sum still gets an empty cell. Leaving it out would shift every later
    // total to the left.
    const std::string soma = c.soma ? absl::StrCat("{Sum(root_data.", c.campo, ")}") : "";
    // The expression is the same for group and report; the band that holds it sets the range it
    // adds up.
    somasDoGrupo.push_back(Texto(soma, c.largura, "Arial;8;Bold"));
    somas.push_back(Texto(soma, c.largura, "Arial;8;Bold"));
    const std::string raiz = Raiz(c.campo);
    // Several columns often share a root: the product reports would otherwise declare "produtos"
    // once for each column. The first appearance sets the order.
    if (std::find(colunas.begin(), colunas.end(), raiz) == colunas.end()) colunas.push_back(raiz);
  }
  std::vector<Json> bandas = {Banda("StiPageHeaderBand", std::move(cabecalho)),
                              Banda("StiHeaderBand", {Painel(std::move(titulos), true)})};
  const bool agrupa = !l.grupoCampo.empty();
  if (agrupa) {
    // A group can be a field path or a complete expression. "vendedor.nome" is wrapped into
    // "{root_data.vendedor.nome}", while a text that starts with a brace is used untouched.
    const std::string condicao =
        l.grupoCampo.front() == '{' ? l.grupoCampo : absl::StrCat("{root_data.", l.grupoCampo, "}");
    // The same expression decides when a new group starts and is printed after the label. With no
    // label the separating space is left out too.
    bandas.push_back(
        Banda("StiGroupHeaderBand",
              {Texto(absl::StrCat(l.grupoRotulo, l.grupoRotulo.empty() ? "" : " ", condicao), 0,
                     "Arial;9;Bold")},
              {{"Condition", condicao}}));
    // Only a plain path can be cut down to its root. Grouping by "vendedor.nome" declares
    // "vendedor" here when no column has done so, which is the case for the commission columns.
    if (l.grupoCampo.front() != '{') {
      const std::string raiz = Raiz(l.grupoCampo);
      if (std::find(colunas.begin(), colunas.end(), raiz) == colunas.end()) colunas.push_back(raiz);
    }
  }
  // The name "Documentos" is what the count in the summary refers to, so the two must change
  // together.
  bandas.push_back(Banda("StiDataBand", {Painel(std::move(valores), true)},
                         {{"Name", "Documentos"}, {"DataSourceName", "root_data"}}));
  if (agrupa)
    bandas.push_back(Banda("StiGroupFooterBand", {Painel(std::move(somasDoGrupo), true)}));
  // Closes the report with the number of rows and the overall sums, whether or not there are
  // groups.
  bandas.push_back(
      Banda("StiReportSummaryBand", {Texto("Quantidade: {Count(Documentos)}", 0, "Arial;8;Bold"),
                                     Painel(std::move(somas), true)}));
  bandas.push_back(RodapeDaPagina());
  // The first three sources are fixed. The last one depends on the report and has just the roots
  // collected above.
  Json fontes{{"0", Fonte("root", "root", {"dadosRelatorio", "org", "data", "abcCurveData"})},
              {"1", Fonte("root_dadosRelatorio", "root.dadosRelatorio", {"titulo", "criterio"})},
              {"2", Fonte("root_org", "root.org", {"name", "cpfCnpj"})},
              {"3", Fonte("root_data", "root.data", colunas)}};
  return Relatorio(l.nome, l.titulo, std::move(fontes), l.paisagem, std::move(bandas)).dump(2);
}

::datasource::DataSource FonteDosPedidos() {
  ::datasource::DataSource f;
  f.set_name("orvantel");
  f.set_type(::datasource::DATASOURCE_TYPE_REST);
  // A relative address, so the host is left to whoever runs the request.
  f.set_url("/api/pedidos/report");
  auto* rest = f.mutable_rest_config();
  rest->set_method(::datasource::HTTP_METHOD_POST);
  // The two placeholders stand without quotes, so whatever replaces them must already be valid
  // JSON: a quoted text or a number for the type, an object for the filter.
  rest->set_body(R"({"tipoRelatorio": ${tipoRelatorio}, "listRequest": {"filter" : ${filter}}})");
  rest->set_response_field("response.data");
  return f;
}

// Joins three groups in this order: the prints received from the caller, the service-order forms,
// and the receipts and list reports built here. The caller's map is only read and its layouts are
// copied.
std::vector<ModuloDeRelatorios> RelatoriosDosPedidos(
    const std::map<std::string, std::vector<::report::Report>>& impressoes) {
  std::vector<ModuloDeRelatorios> out;
  // The map is walked in key order, so these modules come out sorted by key however they were
  // added.
  for (const auto& [chave, layouts] : impressoes) out.push_back({chave, layouts});
  for (auto& m : ImpressoesDeOs()) out.push_back(std::move(m));

  // Two layouts that share the same small sample text and get neither category nor data source,
  // unlike the list reports below.
  ModuloDeRelatorios comprovantes{"pedido_comprovantes", {}};
  const std::string exemplo = R"({"comprovante": "ddd"})";
  // Built directly from the helpers because it fits neither builder: it has no columns and no
  // document fields. The receipt is printed in a fixed-width font, which keeps text aligned with
  // spaces in place.
  Json tef =
      Relatorio("TefAdministrativo", "TEF - Administrativo",
                Json{{"0", Fonte("root", "root", {"comprovante"})}}, false,
                {Banda("StiDataBand",
                       {Texto("COMPROVANTE TEF ADMINISTRATIVO", 0, "Arial;10;Bold", "Center"),
                        Texto("{root.comprovante}", 0, "Courier New;8")},
                       {{"DataSourceName", "root"}})});
  ::report::Report r = Definicao("TefAdministrativo", "TEF - Administrativo");
  r.set_priority(2);
  r.set_dadosexemplo(exemplo);
  r.set_template_(tef.dump(2));
  comprovantes.relatorios.push_back(std::move(r));
  ::report::Report anoMes = Definicao("PedidosAnoMes", "TEF - Administrativo");
  anoMes.set_priority(3);
  anoMes.set_dadosexemplo(exemplo);
  // Groups by an expression that formats the registration time as year and month, so sales of
  // January 2026 fall under "2026 / 01". The field is also a column, which is what gets it
  // declared in the data source.
  anoMes.set_template_(LayoutDeLista(
      L("PedidosAnoMes", "AGRUPADOS EM ANO/MES",
        {{"Registro", "dataHoraRegistro", 35},
         {"Valor", "valorTotal", 25, true},
         {"Cliente", "pessoa.nome", 80},
         {"Número", "numero", 20}},
        false, "ANO: / MÊS:", "{Format(\"{0:yyyy / MM}\", root_data.dataHoraRegistro)}",
        "TOTAIS DO ANO")));
  comprovantes.relatorios.push_back(std::move(anoMes));
  out.push_back(std::move(comprovantes));

  ModuloDeRelatorios relatorios{"pedido_relatorios", {}};
  // Built once and copied into every report of the loop, so all of them call the same address and
  // differ only in the type and filter sent.
  const ::datasource::DataSource fonte = FonteDosPedidos();
  // Turns each table row into a report. The common settings come first, then the layout letter
  // decides where the template comes from.
  for (const Linha& l : Tabela()) {
    ::report::Report r = Definicao(l.nome, l.descricao);
    r.set_subtitle(l.subtitulo);
    r.set_categoria(l.categoria);
    r.set_category_priority(l.prioridadeDaCategoria);
    r.set_priority(l.prioridade);
    r.set_analytic(true);
    *r.mutable_datasource() = fonte;
    *r.mutable_filter() =
        l.soPeriodo ? lista::FiltroPeriodoRelatorio() : lista::FiltroDosRelatorios();
    // Only page reports set the framework; the others keep the field's default. J and X take the
    // same path here, so the difference between the two letters has no effect on the template.
    if (l.layout == 'H') {
      r.set_framework(::report::FRAMEWORK_TYPE_HTML);
      r.set_template_(paginas::ModeloDaPagina(l.pagina));
    } else {
      r.set_template_(LayoutDeLista(l.lista));
    }
    relatorios.relatorios.push_back(std::move(r));
  }
  out.push_back(std::move(relatorios));
  return out;
}

// Returns a single module with four designer dashboards and one HTML map. Order in the table
// matters, because the priorities are counted from it.
std::vector<ModuloDeRelatorios> PaineisDosPedidos() {
  // This local type hides the helper function of the same name for the rest of the body, so no
  // panel can be built with that helper here.
  struct Painel {
    ::pedido::ReportType tipo;
    const char* nome;
    const char* descricao;
    const char* titulo;
    std::vector<std::string> campos;
  };
  const std::vector<Painel> designer = {
      {::pedido::REPORT_TYPE_DASHBOARD_SALES_SUMMARY,
       "",
       "Visão resumida",
       "RESUMO DE PEDIDOS MENSAL",
       {"situacao", "valorTotal", "descontoValor", "createdAt", "vendedor.nome"}},
      {::pedido::REPORT_TYPE_DASHBOARD_SALES_TOP5,
       "",
       "TOP5",
       "PEDIDOS - TOP 5",
       {"pagamentos.formaPagamentoNome", "pagamentos.tipoPagamento", "vendedor.nome", "pessoa.nome",
        "produtos.nome", "valorTotal"}},
      {::pedido::REPORT_TYPE_DASHBOARD_SALES_BY_REGION,
       "",
       "Pedidos por região",
       "RESUMO DE PEDIDOS POR REGIÃO",
       {"pessoa.endUf", "pessoa.endCidade", "pessoa.endBairro", "vendedor.nome", "valorTotal"}},
      {::pedido::REPORT_TYPE_DASHBOARD_SALES_KPI,
       "",
       "Vendas KPI",
       "Vendas KPI",
       {"pessoa.id", "valorTotal", "createdAt", "tipo", "situacao"}},
  };
  ModuloDeRelatorios out{"pedido_dashboard", {}};
  const ::datasource::DataSource fonte = FonteDosPedidos();
  // Settings that all dashboards share, the HTML one included. They get the full report filters,
  // never the one with the period alone.
  auto comum = [&](::report::Report& r, int prioridade) {
    r.set_categoria("Pedidos");
    r.set_category_priority(1);
    r.set_tipo(::report::DASHBOARD);
    r.set_analytic(true);
    r.set_priority(prioridade);
    *r.mutable_datasource() = fonte;
    *r.mutable_filter() = lista::FiltroDosRelatorios();
  };
  // Incremented before each use: the four designer rows take 1 to 4 and the map takes 5. A new row
  // in the table pushes the map back by itself.
  int prioridade = 0;
  for (const auto& p : designer) {
    ::report::Report r = Definicao(::pedido::ReportType_Name(p.tipo), p.descricao);
    comum(r, ++prioridade);
    Json campos = Json::array();
    // The table gives paths inside a document. The prefix places them in the response, so
    // "valorTotal" becomes "data.valorTotal".
    for (const auto& c : p.campos) campos.push_back(absl::StrCat("data.", c));
    // A short description with title, source and field list, not the page and band structure that
    // Relatorio makes. It reads the name back from the report, so both always agree.
    r.set_template_(Json{{"ReportVersion", "2026.1.2"},
                         {"ReportName", r.nome()},
                         {"Dashboard", p.titulo},
                         {"DataSource", "root"},
                         {"Fields", std::move(campos)}}
                        .dump(2));
    out.relatorios.push_back(std::move(r));
  }
  ::report::Report regiao = Definicao("DashboardPorRegiaoHtml", "Pedidos por região (mapa)");
  // Must run before the report is moved into the list below. It does not touch the framework,
  // which is set apart because only this dashboard is an HTML page.
  comum(regiao, ++prioridade);
  regiao.set_subtitle("Mapa do Brasil, estados, cidades e bairros com contagem distinta");
  regiao.set_framework(::report::FRAMEWORK_TYPE_HTML);
  regiao.set_template_(paginas::ModeloDaPagina("por_regiao.html"));
  out.relatorios.push_back(std::move(regiao));
  return {std::move(out)};
}

// Registers one module at a time, in the order RelatoriosDosPedidos returns them. The service is
// not checked for null and remains the caller's.
void AddReports(report::ServicoDeLayouts* servico,
                const std::map<std::string, std::vector<::report::Report>>& impressoes) {
  for (auto& m : RelatoriosDosPedidos(impressoes))
    report::AddDefaultReports(servico, m.modulo, m.relatorios);
}

// Kept apart from AddReports, so registering the reports does not bring in the dashboards: a
// caller that wants both has to call both.
void AddDashboards(report::ServicoDeLayouts* servico) {
  for (auto& m : PaineisDosPedidos()) report::AddDefaultReports(servico, m.modulo, m.relatorios);
}

}  // namespace dv::pedido::registro
