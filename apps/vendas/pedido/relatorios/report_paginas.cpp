/*
 * Turns sales documents into finished HTML report pages. PaginaDoRelatorio picks a page object by
 * report name; documents are then folded in one at a time through Adiciona, which keeps running
 * groups in the object. Finaliza calls Dados, which copies those groups, rounds, sorts and derives
 * percentages without touching the accumulated state, and passes the result to Renderiza, where a
 * shared fragment and the page's own template are joined and filled. The DescribeRecord overloads
 * tie the names used by templates to the C++ members, so a renamed field has to change in both
 * places. Billing takes another path: MontaFaturamento starts from ready-made monthly aggregates
 * instead of single documents.
 */
#include "apps/vendas/pedido/relatorios/report_paginas.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "apps/vendas/pedido/lista/filtros.h"
#include "apps/vendas/pedido/recompra.h"
#include "apps/vendas/pedido/relacionamento/acompanhamento.h"
#include "apps/vendas/pedido/relatorios/relatorio_garantia.h"
#include "date/date.h"
#include "file/embedded.h"
#include "file/files.h"
#include "number/number.h"
#include "timezone/timezone.h"
#include "tpl/value.h"
#include "types/time.h"

// Gives access to the embedded page files. Lookups use paths such as paginas/por_mes.html, and
// Find answers a null pointer for a path that is not there, which the functions below test before
// reading the data.
const dv::file::EmbeddedFS& PaginasDeVendas();

namespace dv::pedido::paginas {

// ---- Template forms of the page data ---------------------------------------------

void DescribeRecord(tpl::Record<DadosCabecalho>& r, const DadosCabecalho*) {
  // The quoted strings are the names a template sees, independent of the C++ identifiers. The
  // compiler checks the member pointers but not the strings, so a typing error in a string only
  // shows when a page is rendered.
  r.Name("dadosRelatorio")
      .Field("Criterio", &DadosCabecalho::Criterio)
      .Field("Titulo", &DadosCabecalho::Titulo);
}

namespace {

// Registers the header fields shared by the page data types. T has to derive from Cabecalho,
// because the casts turn pointers to Cabecalho members into pointers to members of T; a type
// without that base does not compile.
template <typename T>
void CamposDoCabecalho(tpl::Record<T>& r) {
  // The casts are spelled out because an expression such as &Cabecalho::Org has the type of a
  // Cabecalho member pointer even when it is used for a derived record.
  r.Field("DadosRelatorio", static_cast<DadosCabecalho T::*>(&Cabecalho::DadosRelatorio))
      .Field("Org", static_cast<org::Org T::*>(&Cabecalho::Org))
      .Field("LogoSrc", static_cast<std::string T::*>(&Cabecalho::LogoSrc))
      .Field("GeradoEm", static_cast<std::string T::*>(&Cabecalho::GeradoEm));
}

}  // namespace

void DescribeRecord(tpl::Record<AbcProdutoLinha>& r, const AbcProdutoLinha*) {
  using L = AbcProdutoLinha;
  r.Name("abcProdutoLinha")
      .Field("Codigo", &L::Codigo)
      .Field("Nome", &L::Nome)
      .Field("Quantidade", &L::Quantidade)
      .Field("Faturamento", &L::Faturamento)
      .Field("Custo", &L::Custo)
      .Field("Lucro", &L::Lucro)
      .Field("MargemPercentual", &L::MargemPercentual)
      .Field("IndividualPercentual", &L::IndividualPercentual)
      .Field("AcumuladoPercentual", &L::AcumuladoPercentual)
      .Field("Classificacao", &L::Classificacao)
      .Field("SemCusto", &L::SemCusto);
}
void DescribeRecord(tpl::Record<AbcProdutosDados>& r, const AbcProdutosDados*) {
  using D = AbcProdutosDados;
  r.Name("abcProdutosData");
  // Runs after Name and adds the heading, company, logo and generation time next to the page's own
  // fields. A page data type that leaves this call out gives its template none of the four.
  CamposDoCabecalho(r);
  r.Field("Produtos", &D::Produtos)
      .Field("MenosLucrativos", &D::MenosLucrativos)
      .Field("Faturamento", &D::Faturamento)
      .Field("Lucro", &D::Lucro)
      .Field("ItensSemCusto", &D::ItensSemCusto)
      .Field("CorteA", &D::CorteA)
      .Field("CorteB", &D::CorteB);
}
void DescribeRecord(tpl::Record<DiaSemanaLinha>& r, const DiaSemanaLinha*) {
  using L = DiaSemanaLinha;
  r.Name("diaSemanaLinha")
      .Field("Dia", &L::Dia)
      .Field("Pedidos", &L::Pedidos)
      .Field("Faturamento", &L::Faturamento)
      .Field("TicketMedio", &L::TicketMedio)
      .Field("Percentual", &L::Percentual)
      .Field("BarPct", &L::BarPct)
      .Field("Datas", &L::Datas)
      .Field("MediaPorDia", &L::MediaPorDia);
}
void DescribeRecord(tpl::Record<DiaSemanaDados>& r, const DiaSemanaDados*) {
  using D = DiaSemanaDados;
  r.Name("diaSemanaData");
  CamposDoCabecalho(r);
  r.Field("Dias", &D::Dias)
      .Field("Faturamento", &D::Faturamento)
      .Field("Pedidos", &D::Pedidos)
      .Field("MelhorDia", &D::MelhorDia);
}
void DescribeRecord(tpl::Record<ComparativoAnoLinha>& r, const ComparativoAnoLinha*) {
  using L = ComparativoAnoLinha;
  r.Name("comparativoAnoLinha")
      .Field("Ano", &L::Ano)
      .Field("Meses", &L::Meses)
      .Field("Total", &L::Total);
}
void DescribeRecord(tpl::Record<ComparativoMesVariacao>& r, const ComparativoMesVariacao*) {
  using L = ComparativoMesVariacao;
  r.Name("comparativoMesVariacao")
      .Field("Mes", &L::Mes)
      .Field("Variacao", &L::Variacao)
      .Field("TemBase", &L::TemBase);
}
void DescribeRecord(tpl::Record<ComparativoAnualDados>& r, const ComparativoAnualDados*) {
  using D = ComparativoAnualDados;
  r.Name("comparativoAnualData");
  CamposDoCabecalho(r);
  r.Field("NomesMeses", &D::NomesMeses).Field("Anos", &D::Anos).Field("Variacoes", &D::Variacoes);
}
void DescribeRecord(tpl::Record<PorMesTotal>& r, const PorMesTotal*) {
  using L = PorMesTotal;
  r.Name("porMesTotalizar")
      .Field("Qtde", &L::Qtde)
      .Field("Subtotal", &L::Subtotal)
      .Field("Desconto", &L::Desconto)
      .Field("Total", &L::Total);
}
void DescribeRecord(tpl::Record<PorMesPedido>& r, const PorMesPedido*) {
  using L = PorMesPedido;
  r.Name("porMesPedido")
      .Field("Numero", &L::Numero)
      .Field("Data", &L::Data)
      .Field("Cliente", &L::Cliente)
      .Field("Vendedor", &L::Vendedor)
      .Field("Situacao", &L::Situacao)
      .Field("Subtotal", &L::Subtotal)
      .Field("Desconto", &L::Desconto)
      .Field("Total", &L::Total);
}
void DescribeRecord(tpl::Record<PorMesGrupo>& r, const PorMesGrupo*) {
  using L = PorMesGrupo;
  r.Name("porMesGrupo")
      .Field("AnoMes", &L::AnoMes)
      .Field("Pedidos", &L::Pedidos)
      .Field("Total", &L::Total)
      .Field("BarPct", &L::BarPct);
}
void DescribeRecord(tpl::Record<PorMesDados>& r, const PorMesDados*) {
  r.Name("porMesReportData");
  CamposDoCabecalho(r);
  r.Field("Meses", &PorMesDados::Meses).Field("Total", &PorMesDados::Total);
}
void DescribeRecord(tpl::Record<RegiaoResumo>& r, const RegiaoResumo*) {
  using L = RegiaoResumo;
  r.Name("regiaoResumo")
      .Field("Estados", &L::Estados)
      .Field("Cidades", &L::Cidades)
      .Field("Bairros", &L::Bairros)
      .Field("Clientes", &L::Clientes)
      .Field("Documentos", &L::Documentos)
      .Field("ValorTotal", &L::ValorTotal)
      .Field("TicketMedio", &L::TicketMedio)
      .Field("LiderUf", &L::LiderUf)
      .Field("LiderPct", &L::LiderPct)
      .Field("SemEnderecoQtd", &L::SemEnderecoQtd);
}
void DescribeRecord(tpl::Record<RegiaoTile>& r, const RegiaoTile*) {
  using L = RegiaoTile;
  r.Name("regiaoTile")
      .Field("Uf", &L::Uf)
      .Field("Linha", &L::Linha)
      .Field("Coluna", &L::Coluna)
      .Field("Qtde", &L::Qtde)
      .Field("Valor", &L::Valor)
      .Field("Nivel", &L::Nivel);
}
void DescribeRecord(tpl::Record<RegiaoLinha>& r, const RegiaoLinha*) {
  using L = RegiaoLinha;
  r.Name("regiaoLinha")
      .Field("Titulo", &L::Titulo)
      .Field("Detalhe", &L::Detalhe)
      .Field("Qtde", &L::Qtde)
      .Field("Valor", &L::Valor)
      .Field("Pct", &L::Pct)
      .Field("PctLabel", &L::PctLabel);
}
void DescribeRecord(tpl::Record<RegiaoEstado>& r, const RegiaoEstado*) {
  using L = RegiaoEstado;
  r.Name("regiaoEstado")
      .Field("Uf", &L::Uf)
      .Field("Nome", &L::Nome)
      .Field("Regiao", &L::Regiao)
      .Field("Cidades", &L::Cidades)
      .Field("Clientes", &L::Clientes)
      .Field("Qtde", &L::Qtde)
      .Field("Valor", &L::Valor)
      .Field("Pct", &L::Pct)
      .Field("PctLabel", &L::PctLabel);
}
// This record and the grand total of the monthly page both carry a name ending in Totalizar, but
// they have different fields: here only a count and a value, for documents whose customer has no
// state.
void DescribeRecord(tpl::Record<RegiaoSemUf>& r, const RegiaoSemUf*) {
  r.Name("regiaoTotalizar").Field("Qtde", &RegiaoSemUf::Qtde).Field("Valor", &RegiaoSemUf::Valor);
}
void DescribeRecord(tpl::Record<RegiaoDados>& r, const RegiaoDados*) {
  using D = RegiaoDados;
  r.Name("regiaoReportData");
  CamposDoCabecalho(r);
  r.Field("Resumo", &D::Resumo)
      .Field("Mapa", &D::Mapa)
      .Field("Regioes", &D::Regioes)
      .Field("Cidades", &D::Cidades)
      .Field("Bairros", &D::Bairros)
      .Field("Estados", &D::Estados)
      .Field("SemUf", &D::SemUf);
}
void DescribeRecord(tpl::Record<LoteLinha>& r, const LoteLinha*) {
  using L = LoteLinha;
  r.Name("lotTraceabilityRow")
      .Field("Date", &L::Date)
      .Field("OrderNumber", &L::OrderNumber)
      .Field("Customer", &L::Customer)
      .Field("Document", &L::Document)
      .Field("Invoice", &L::Invoice)
      .Field("Quantity", &L::Quantity);
}
void DescribeRecord(tpl::Record<LoteRastreado>& r, const LoteRastreado*) {
  using L = LoteRastreado;
  r.Name("lotTraceabilityLot")
      .Field("Product", &L::Product)
      .Field("Code", &L::Code)
      .Field("Lot", &L::Lot)
      .Field("Manufactured", &L::Manufactured)
      .Field("Expires", &L::Expires)
      .Field("Rows", &L::Rows)
      .Field("Customers", &L::Customers)
      .Field("Quantity", &L::Quantity);
}
void DescribeRecord(tpl::Record<LotesDados>& r, const LotesDados*) {
  using D = LotesDados;
  r.Name("lotTraceabilityData");
  CamposDoCabecalho(r);
  r.Field("Lots", &D::Lots)
      .Field("Customers", &D::Customers)
      .Field("Sales", &D::Sales)
      .Field("Quantity", &D::Quantity);
}
void DescribeRecord(tpl::Record<ConversaoLinha>& r, const ConversaoLinha*) {
  using L = ConversaoLinha;
  r.Name("conversaoLinha")
      .Field("Vendedor", &L::Vendedor)
      .Field("Qtde", &L::Qtde)
      .Field("Valor", &L::Valor)
      .Field("ConvertidosQtd", &L::ConvertidosQtd)
      .Field("ConvertidosVal", &L::ConvertidosVal)
      .Field("AbertosQtd", &L::AbertosQtd)
      .Field("AbertosVal", &L::AbertosVal)
      .Field("VencidosQtd", &L::VencidosQtd)
      .Field("VencidosVal", &L::VencidosVal)
      .Field("PerdidosQtd", &L::PerdidosQtd)
      .Field("PerdidosVal", &L::PerdidosVal)
      .Field("NaoConvertidasQtd", &L::NaoConvertidasQtd)
      .Field("NaoConvertidasVal", &L::NaoConvertidasVal)
      .Field("TaxaQtd", &L::TaxaQtd)
      .Field("TaxaValor", &L::TaxaValor)
      .Field("BarPct", &L::BarPct);
}
void DescribeRecord(tpl::Record<ConversaoMotivo>& r, const ConversaoMotivo*) {
  r.Name("conversaoMotivo")
      .Field("Motivo", &ConversaoMotivo::Motivo)
      .Field("Qtde", &ConversaoMotivo::Qtde)
      .Field("Valor", &ConversaoMotivo::Valor);
}
// Vendedores and Total use the same row type, so the template can print the total line with the
// columns of a seller's line.
void DescribeRecord(tpl::Record<ConversaoDados>& r, const ConversaoDados*) {
  using D = ConversaoDados;
  r.Name("conversaoReportData");
  CamposDoCabecalho(r);
  r.Field("Vendedores", &D::Vendedores).Field("Total", &D::Total).Field("Motivos", &D::Motivos);
}
void DescribeRecord(tpl::Record<RecompraLinha>& r, const RecompraLinha*) {
  using L = RecompraLinha;
  r.Name("recompraReportRow")
      .Field("LembreteEm", &L::LembreteEm)
      .Field("Atrasado", &L::Atrasado)
      .Field("Cliente", &L::Cliente)
      .Field("Telefone", &L::Telefone)
      .Field("Item", &L::Item)
      .Field("Servico", &L::Servico)
      .Field("CompradoEm", &L::CompradoEm)
      .Field("Numero", &L::Numero)
      .Field("Dias", &L::Dias)
      .Field("Quantidade", &L::Quantidade)
      .Field("Valor", &L::Valor);
}
void DescribeRecord(tpl::Record<RecompraDados>& r, const RecompraDados*) {
  using D = RecompraDados;
  r.Name("recompraReportData");
  CamposDoCabecalho(r);
  r.Field("Itens", &D::Itens)
      .Field("Clientes", &D::Clientes)
      .Field("ProximosDias", &D::ProximosDias)
      .Field("Atrasados", &D::Atrasados)
      .Field("Valor", &D::Valor)
      .Field("JanelaDias", &D::JanelaDias);
}
void DescribeRecord(tpl::Record<RepasseLinha>& r, const RepasseLinha*) {
  using L = RepasseLinha;
  r.Name("repasseProfissionalLinha")
      .Field("Profissional", &L::Profissional)
      .Field("Documentos", &L::Documentos)
      .Field("Servicos", &L::Servicos)
      .Field("Valor", &L::Valor)
      .Field("Repasse", &L::Repasse)
      .Field("Lucro", &L::Lucro)
      .Field("Margem", &L::Margem);
}
void DescribeRecord(tpl::Record<RepasseDados>& r, const RepasseDados*) {
  r.Name("repasseProfissionalData");
  CamposDoCabecalho(r);
  r.Field("Profissionais", &RepasseDados::Profissionais).Field("Total", &RepasseDados::Total);
}
void DescribeRecord(tpl::Record<FaturamentoKpi>& r, const FaturamentoKpi*) {
  r.Name("dashboardVendasKpi")
      .Field("Label", &FaturamentoKpi::Label)
      .Field("Valor", &FaturamentoKpi::Valor)
      .Field("Nota", &FaturamentoKpi::Nota);
}
void DescribeRecord(tpl::Record<FaturamentoMes>& r, const FaturamentoMes*) {
  using L = FaturamentoMes;
  r.Name("dashboardVendasMes")
      .Field("AnoMes", &L::AnoMes)
      .Field("Qtde", &L::Qtde)
      .Field("Bruto", &L::Bruto)
      .Field("Desconto", &L::Desconto)
      .Field("Liquido", &L::Liquido)
      .Field("Ticket", &L::Ticket)
      .Field("Crescimento", &L::Crescimento)
      .Field("CrescClass", &L::CrescClass)
      .Field("BarPct", &L::BarPct);
}
void DescribeRecord(tpl::Record<FaturamentoTopo>& r, const FaturamentoTopo*) {
  r.Name("dashboardVendasTopo")
      .Field("Nome", &FaturamentoTopo::Nome)
      .Field("Qtde", &FaturamentoTopo::Qtde)
      .Field("Total", &FaturamentoTopo::Total)
      .Field("Participacao", &FaturamentoTopo::Participacao);
}
void DescribeRecord(tpl::Record<FaturamentoAbc>& r, const FaturamentoAbc*) {
  r.Name("dashboardVendasAbc")
      .Field("Classe", &FaturamentoAbc::Classe)
      .Field("Clientes", &FaturamentoAbc::Clientes)
      .Field("Total", &FaturamentoAbc::Total)
      .Field("Participacao", &FaturamentoAbc::Participacao);
}
// The billing data does not take the common header fields: it registers its own GeradoEm and
// Periodo, and has neither logo nor company here. Its template therefore cannot use
// DadosRelatorio, Org or LogoSrc.
void DescribeRecord(tpl::Record<FaturamentoDados>& r, const FaturamentoDados*) {
  using D = FaturamentoDados;
  r.Name("dashboardVendasReportData")
      .Field("Periodo", &D::Periodo)
      .Field("GeradoEm", &D::GeradoEm)
      .Field("Kpis", &D::Kpis)
      .Field("Meses", &D::Meses)
      .Field("TopVendedores", &D::TopVendedores)
      .Field("TopClientes", &D::TopClientes)
      .Field("CurvaAbc", &D::CurvaAbc)
      .Field("Insights", &D::Insights);
}

namespace {

// Sunday comes first, so the position matches the domingoZero index computed in
// PorDiaSemana::Adiciona. Changing the order here would put sales under the wrong day name.
constexpr const char* kDiasDaSemana[7] = {"Domingo",      "Segunda-feira", "Terça-feira",
                                          "Quarta-feira", "Quinta-feira",  "Sexta-feira",
                                          "Sábado"};
// Position 0 is January, matching the month minus one index of ComparativoAnoLinha::Meses.
constexpr const char* kMesesAbreviados[12] = {"Jan", "Fev", "Mar", "Abr", "Mai", "Jun",
                                              "Jul", "Ago", "Set", "Out", "Nov", "Dez"};

// Rounds to the given number of decimal places. Running totals below are rounded after each
// addition with it, so that binary fractions such as 0.1 + 0.2 do not pile up into a visible cent.
double R(double v, int casas) { return number::RoundFloat(v, casas); }
// Drops the fraction to give a whole number, 66.9 becoming 66, as the bar widths need. Infinity
// and NaN give 0, since converting them to an integer is undefined in C++.
int64_t Corta(double v) { return std::isfinite(v) ? static_cast<int64_t>(std::trunc(v)) : 0; }

// Counted: present and not merged into another document.
bool Conta(const ::pedido::Pedido& doc) { return doc.mesclagemid().empty(); }

// Trims ASCII white space at both ends only; inner spaces stay.
std::string Aparado(const std::string& s) { return std::string(absl::StripAsciiWhitespace(s)); }
// Gives the trimmed text, or a dash when nothing is left, so a table cell is not printed blank.
std::string OuTraco(const std::string& s) {
  std::string t = Aparado(s);
  return t.empty() ? "—" : t;
}

// Converts an optional protobuf timestamp into a time. An absent field, a timestamp outside the
// valid range and the exact Unix epoch all come back as no value, so a zero timestamp is treated
// as not filled in instead of printing a day in 1970.
std::optional<absl::Time> Instante(bool presente, const google::protobuf::Timestamp& ts) {
  if (!presente || !date::IsValidTimestamp(&ts)) return std::nullopt;
  // Seconds and nanoseconds are added separately, which keeps the fraction; the monthly page sorts
  // documents by this full precision.
  absl::Time t = absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos());
  if (t == absl::UnixEpoch() && ts.seconds() == 0 && ts.nanos() == 0) return std::nullopt;
  return t;
}

// Formats day, month and year in the given zone; a missing time gives an empty string. The zone
// matters near midnight: 01:00 UTC is still the previous day at UTC-3.
std::string Data(const std::optional<absl::Time>& t, const absl::TimeZone& z) {
  return t ? absl::FormatTime("%d/%m/%Y", *t, z) : std::string();
}

// Joins the common fragment and the page's template into one text, common part first, and renders
// it with the data. Both have to be found; if either is missing the answer is an internal error
// that names the page file, even when the common fragment is the one absent.
absl::StatusOr<std::string> Renderiza(const std::string& arquivo, const tpl::Value& dados) {
  const file::EmbeddedFile* comum = PaginasDeVendas().Find("paginas/_comum.html");
  const file::EmbeddedFile* f = PaginasDeVendas().Find(absl::StrCat("paginas/", arquivo));
  if (f == nullptr || comum == nullptr)
    return absl::InternalError(absl::StrCat("página sem modelo: ", arquivo));
  return report::HtmlReportRender(std::string(comum->data) + std::string(f->data), dados);
}

}  // namespace

// Makes the file-local Renderiza reachable from other source files, with the same lookup and the
// same errors.
absl::StatusOr<std::string> RenderizaPagina(const std::string& arquivo, const tpl::Value& dados) {
  return Renderiza(arquivo, dados);
}

// Returns the same joined template text that Renderiza would fill, but unrendered. A missing file
// gives an empty string here instead of an error, so callers have to test for empty.
std::string ModeloDaPagina(const std::string& arquivo) {
  const file::EmbeddedFile* comum = PaginasDeVendas().Find("paginas/_comum.html");
  const file::EmbeddedFile* f = PaginasDeVendas().Find(absl::StrCat("paginas/", arquivo));
  if (f == nullptr || comum == nullptr) return "";
  return std::string(comum->data) + std::string(f->data);
}

// ---- Shared ---------------------------------------------------------------------------

const absl::TimeZone& ZonaDaCompetencia() {
  // The zone is loaded once, on the first call, and the pointer is not freed, so the returned
  // reference stays valid until the process ends. Initialisation of a function-local static is
  // thread safe in C++.
  static const absl::TimeZone* z = [] {
    auto carregada = timezone::LoadZone(date::kSaoPaulo);
    // When the zone data cannot be loaded, a fixed offset of three hours behind UTC stands in, so
    // grouping by day and month still works, though without any daylight saving changes in past
    // years.
    return new absl::TimeZone(carregada ? *carregada : absl::FixedTimeZone(-3 * 3600));
  }();
  return *z;
}

Cabecalho MontaCabecalho(const report::RelatorioModel& m, std::string titulo, absl::Time agora,
                         const absl::TimeZone& zona) {
  // Builds the header that the Dados methods assign to the base part of their result. Criterion
  // and company come from the model, while the title is the caller's choice. Without a logo
  // LogoSrc keeps its initial value.
  Cabecalho c;
  c.DadosRelatorio.Criterio = m.dados_relatorio.criterio;
  c.DadosRelatorio.Titulo = std::move(titulo);
  c.Org = m.org;
  if (!m.org.logobase64().empty()) c.LogoSrc = file::Base64ToDataUri(m.org.logobase64());
  c.GeradoEm = absl::FormatTime("%d/%m/%Y %H:%M", agora, zona);
  return c;
}

std::optional<absl::Time> CompetenciaDoPedido(const ::pedido::Pedido& doc) {
  // The registration time wins and the creation time is the fallback. When neither is usable the
  // result is empty, and the weekday, yearly and monthly pages leave that document out altogether.
  if (auto t = Instante(doc.has_datahoraregistro(), doc.datahoraregistro())) return t;
  return Instante(doc.has_createdat(), doc.createdat());
}

// ---- Product ABC curve ------------------------------------------------------------------

void CurvaAbcProdutos::Adiciona(const ::pedido::Pedido& doc) {
  // Folds the product lines into one accumulator per product. Amounts are kept unrounded here;
  // Dados rounds them once at the end.
  if (!Conta(doc)) return;
  for (const auto& p : doc.produtos()) {
    // Lines are grouped by product id, or by name when there is no id. A line with neither is
    // skipped, so its revenue is missing from the page totals too.
    std::string chave = !p.produtoid().empty() ? p.produtoid() : p.nome();
    if (chave.empty()) continue;
    // try_emplace creates the row only for a new key, and novo tells whether it did. Code and name
    // therefore come from the first line seen of a product; later spellings do not change them.
    auto [it, novo] = produtos_.try_emplace(chave);
    AbcProdutoLinha& l = it->second;
    if (novo) {
      l.Codigo = p.codigo();
      l.Nome = OuTraco(p.nome());
    }
    l.Quantidade += p.quantidade();
    l.Faturamento += p.valortotal();
    // A unit cost of zero or less means the cost is unknown. One such line marks the whole product
    // as SemCusto, while semCusto_ counts lines: a product sold three times without cost adds 3,
    // not 1.
    if (p.custounitario() > 0) {
      l.Custo += p.custounitario() * p.quantidade();
    } else {
      l.SemCusto = true;
      ++semCusto_;
    }
  }
}

AbcProdutosDados CurvaAbcProdutos::Dados(const report::RelatorioModel& m, absl::Time agora) const {
  AbcProdutosDados d;
  // Assigning through the base reference fills only the header part of d and leaves the report's
  // own fields at their initial values. The other Dados methods that build a header do the same.
  static_cast<Cabecalho&>(d) =
      MontaCabecalho(m, "Curva ABC de produtos", agora, timezone::BusinessZone());
  d.ItensSemCusto = semCusto_;
  for (const auto& [chave, origem] : produtos_) {
    AbcProdutoLinha l = origem;
    // Rows are rounded before they are added up, so the printed total agrees with the sum of the
    // printed rows. Profit comes from the already rounded revenue and cost.
    l.Quantidade = R(l.Quantidade, 3);
    l.Faturamento = R(l.Faturamento, 2);
    l.Custo = R(l.Custo, 2);
    l.Lucro = R(l.Faturamento - l.Custo, 2);
    if (l.Faturamento > 0) l.MargemPercentual = R(l.Lucro / l.Faturamento * 100, 2);
    d.Faturamento += l.Faturamento;
    // Products marked SemCusto count in the revenue total but not in the profit total, because a
    // missing cost would make all their revenue look like profit.
    if (!l.SemCusto) d.Lucro += l.Lucro;
    d.Produtos.push_back(std::move(l));
  }
  d.Faturamento = R(d.Faturamento, 2);
  d.Lucro = R(d.Lucro, 2);
  // The descending order by revenue is what gives the accumulated percentage below its meaning, so
  // the sort has to come before that loop. Equal revenues are ordered by name to keep the output
  // stable.
  std::sort(d.Produtos.begin(), d.Produtos.end(), [](const auto& a, const auto& b) {
    if (a.Faturamento != b.Faturamento) return a.Faturamento > b.Faturamento;
    return a.Nome < b.Nome;
  });
  // Without positive revenue the percentages and classes are not computed, which avoids a division
  // by zero.
  if (d.Faturamento > 0) {
    double acumulado = 0;
    for (auto& l : d.Produtos) {
      l.IndividualPercentual = R(l.Faturamento / d.Faturamento * 100, 2);
      // The running sum adds amounts, not rounded percentages, so rounding errors do not
      // accumulate. With revenues of 700, 200 and 100 and cut-offs of 80 and 95, the accumulated
      // shares are 70, 90 and 100, giving classes A, B and C. A share equal to a cut-off stays in
      // the better class.
      acumulado += l.Faturamento;
      l.AcumuladoPercentual = R(acumulado / d.Faturamento * 100, 2);
      l.Classificacao = l.AcumuladoPercentual <= d.CorteA   ? "A"
                        : l.AcumuladoPercentual <= d.CorteB ? "B"
                                                            : "C";
    }
  }
  // Collects candidates for the least profitable list: known cost and some revenue. The copies are
  // taken after the loop above, so they carry their percentages and class with them.
  for (const auto& l : d.Produtos)
    if (!l.SemCusto && l.Faturamento > 0) d.MenosLucrativos.push_back(l);
  std::stable_sort(d.MenosLucrativos.begin(), d.MenosLucrativos.end(),
                   [](const auto& a, const auto& b) {
                     // Lowest profit first, losses included; for equal profit the product with
                     // more revenue comes first. The list is then cut to ten rows, so sorting has
                     // to precede the resize.
                     if (a.Lucro != b.Lucro) return a.Lucro < b.Lucro;
                     return a.Faturamento > b.Faturamento;
                   });
  if (d.MenosLucrativos.size() > 10) d.MenosLucrativos.resize(10);
  return d;
}

absl::StatusOr<std::string> CurvaAbcProdutos::Finaliza(const report::RelatorioModel& m,
                                                       absl::Time agora) const {
  const AbcProdutosDados d = Dados(m, agora);
  return Renderiza("curva_abc_produtos.html", tpl::ToValue(d));
}

// ---- Sales by weekday -----------------------------------------------------------------

void PorDiaSemana::Adiciona(const ::pedido::Pedido& doc) {
  // Adds the document to the weekday of its date in the competence zone. A sale late on a Saturday
  // evening in that zone stays on Saturday although it is already Sunday in UTC.
  if (!Conta(doc)) return;
  auto t = CompetenciaDoPedido(doc);
  if (!t) return;
  const absl::CivilDay dia = absl::ToCivilDay(*t, ZonaDaCompetencia());
  const int i = static_cast<int>(absl::GetWeekday(dia));  // Monday = 0
  // Turns the Monday-based index into a Sunday-based one: Sunday is 6, (6 + 1) % 7 = 0; Monday is
  // 0 and becomes 1.
  const int domingoZero = (i + 1) % 7;
  ++pedidos_[domingoZero];
  faturamento_[domingoZero] += doc.valortotal();
  // Stores the calendar day in a set, so several sales on one day count as one date. Dados uses
  // the set's size as the divisor of the average per day.
  datas_[domingoZero].insert(absl::FormatCivilTime(dia));
}

DiaSemanaDados PorDiaSemana::Dados(const report::RelatorioModel& m, absl::Time agora) const {
  DiaSemanaDados d;
  static_cast<Cabecalho&>(d) =
      MontaCabecalho(m, "Vendas por dia da semana", agora, timezone::BusinessZone());
  double maximo = 0;
  double total = 0;
  for (int i = 0; i < 7; ++i) {
    d.Pedidos += pedidos_[i];
    total += faturamento_[i];
    // The maximum is taken over rounded values because the loop below compares it for equality
    // with the rounded revenue of a row. An unrounded maximum could fail to match any day, leaving
    // MelhorDia unset.
    maximo = std::max(maximo, R(faturamento_[i], 2));
  }
  d.Faturamento = R(total, 2);
  for (int i = 0; i < 7; ++i) {
    DiaSemanaLinha l;
    l.Dia = kDiasDaSemana[i];
    l.Pedidos = pedidos_[i];
    l.Faturamento = R(faturamento_[i], 2);
    l.Datas = static_cast<int64_t>(datas_[i].size());
    // The two averages have different divisors. Six sales worth 600 in total on two different
    // Mondays give an average ticket of 100 and an average per day of 300. A day without sales
    // keeps the initial values.
    if (l.Pedidos > 0) l.TicketMedio = R(l.Faturamento / static_cast<double>(l.Pedidos), 2);
    if (l.Datas > 0) l.MediaPorDia = R(l.Faturamento / static_cast<double>(l.Datas), 2);
    if (d.Faturamento > 0) l.Percentual = R(l.Faturamento / d.Faturamento * 100, 2);
    if (maximo > 0) {
      l.BarPct = Corta(l.Faturamento / maximo * 100);
      // The loop goes on after a match, so when two weekdays tie for the maximum the later one,
      // counted from Sunday, is named.
      if (l.Faturamento == maximo) d.MelhorDia = l.Dia;
    }
    d.Dias.push_back(std::move(l));
  }
  return d;
}

absl::StatusOr<std::string> PorDiaSemana::Finaliza(const report::RelatorioModel& m,
                                                   absl::Time agora) const {
  const DiaSemanaDados d = Dados(m, agora);
  return Renderiza("dia_semana.html", tpl::ToValue(d));
}

// ---- January-to-December comparison -------------------------------------------------

void ComparativoAnual::Adiciona(const ::pedido::Pedido& doc) {
  // Adds the document's total to its year and month in the competence zone. The row is created on
  // the first document of a year, and months without sales stay at their initial amount.
  if (!Conta(doc)) return;
  auto t = CompetenciaDoPedido(doc);
  if (!t) return;
  const absl::CivilMonth mes = absl::ToCivilMonth(*t, ZonaDaCompetencia());
  ComparativoAnoLinha& l = anos_[static_cast<int32_t>(mes.year())];
  l.Ano = static_cast<int32_t>(mes.year());
  // Months run from 1 to 12 in the civil type, so one is subtracted: January goes to position 0
  // and December to 11.
  l.Meses[mes.month() - 1] += doc.valortotal();
  l.Total += doc.valortotal();
}

ComparativoAnualDados ComparativoAnual::Dados(const report::RelatorioModel& m,
                                              absl::Time agora) const {
  ComparativoAnualDados d;
  static_cast<Cabecalho&>(d) =
      MontaCabecalho(m, "Comparativo de janeiro a dezembro", agora, timezone::BusinessZone());
  d.NomesMeses.assign(std::begin(kMesesAbreviados), std::end(kMesesAbreviados));
  for (const auto& [ano, origem] : anos_) {
    ComparativoAnoLinha l = origem;
    // Iterates by reference, so the copied row is rounded in place. The year's total is rounded
    // from its own unrounded sum, not from the rounded months.
    for (double& v : l.Meses) v = R(v, 2);
    l.Total = R(l.Total, 2);
    d.Anos.push_back(std::move(l));
  }
  // Compares the last two years that have documents. The rows come out of an ordered map, so the
  // last row is the latest year; the one before it is not necessarily the preceding calendar year
  // if a year had no sales. With a single year there are no variations.
  if (d.Anos.size() >= 2) {
    const auto& ultimo = d.Anos.back();
    const auto& anterior = d.Anos[d.Anos.size() - 2];
    for (int i = 0; i < 12; ++i) {
      ComparativoMesVariacao v;
      v.Mes = kMesesAbreviados[i];
      // A month without positive revenue in the earlier year has no base to divide by, so TemBase
      // is false and Variacao is not computed. From 200 to 250 the variation is (250 - 200) / 200
      // * 100 = 25.
      v.TemBase = anterior.Meses[i] > 0;
      if (v.TemBase)
        v.Variacao = R((ultimo.Meses[i] - anterior.Meses[i]) / anterior.Meses[i] * 100, 2);
      d.Variacoes.push_back(std::move(v));
    }
  }
  return d;
}

absl::StatusOr<std::string> ComparativoAnual::Finaliza(const report::RelatorioModel& m,
                                                       absl::Time agora) const {
  const ComparativoAnualDados d = Dados(m, agora);
  return Renderiza("comparativo_anual.html", tpl::ToValue(d));
}

// ---- Documents by month ------------------------------------------------------------

namespace {

// Adds one document to a total, rounding to cents at each step. It serves both the month's group
// and the grand total, so the two are added up by the same rule.
void Soma(PorMesTotal& t, const PorMesPedido& p) {
  ++t.Qtde;
  t.Subtotal = R(t.Subtotal + p.Subtotal, 2);
  t.Desconto = R(t.Desconto + p.Desconto, 2);
  t.Total = R(t.Total + p.Total, 2);
}

}  // namespace

void PorMes::Adiciona(const ::pedido::Pedido& doc) {
  // Places the document in the group of its month and prepares its printed row. Rows are kept in
  // memory until the page is built, so this page grows with the number of documents and not just
  // with the number of months.
  if (!Conta(doc)) return;
  auto t = CompetenciaDoPedido(doc);
  if (!t) return;
  const absl::TimeZone& z = ZonaDaCompetencia();
  const absl::CivilMonth mes = absl::ToCivilMonth(*t, z);
  const std::string chave = absl::FormatTime("%Y-%m", *t, z);
  auto [it, novo] = meses_.try_emplace(chave);
  PorMesGrupo& g = it->second;
  if (novo) {
    // The first document of a month sets the group's start, midnight of the first day in the
    // competence zone, and the label, month name and year joined by a slash. Dados orders the
    // months by this start, not by the label, which would sort alphabetically.
    g.inicio = absl::FromCivil(absl::CivilSecond(mes), z);
    g.AnoMes = absl::StrCat(date::GetMonthName(types::Time(g.inicio, z), "pt-BR"), "/",
                            absl::FormatTime("%Y", *t, z));
  }
  PorMesPedido p;
  p.Numero = doc.numero();
  p.Data = absl::FormatTime("%d/%m/%Y", *t, z);
  p.Cliente = OuTraco(doc.pessoa().nome());
  p.Vendedor = OuTraco(doc.vendedor().nome());
  p.Situacao = doc.situacao();
  p.Subtotal = R(doc.valorsubtotal(), 2);
  p.Desconto = R(doc.descontovalor(), 2);
  p.Total = R(doc.valortotal(), 2);
  // The exact time is kept beside the formatted day so that documents of the same day can be
  // ordered by hour.
  p.competencia = *t;
  Soma(g.Total, p);
  g.Pedidos.push_back(std::move(p));
}

PorMesDados PorMes::Dados(const report::RelatorioModel& m, absl::Time agora) const {
  PorMesDados d;
  static_cast<Cabecalho&>(d) =
      MontaCabecalho(m, "Pedidos por mês", agora, timezone::BusinessZone());
  double maior = 0;
  for (const auto& [chave, origem] : meses_) {
    PorMesGrupo g = origem;
    // Documents may arrive in any order, so they are sorted here by time, then by number. The
    // group is a copy; the accumulated rows keep their arrival order.
    std::stable_sort(g.Pedidos.begin(), g.Pedidos.end(), [](const auto& a, const auto& b) {
      if (a.competencia != b.competencia) return a.competencia < b.competencia;
      return a.Numero < b.Numero;
    });
    for (const auto& p : g.Pedidos) Soma(d.Total, p);
    // The largest month has to be known before any bar can be sized, which is why the bars are
    // filled in a second pass after this loop.
    maior = std::max(maior, g.Total.Total);
    d.Meses.push_back(std::move(g));
  }
  std::stable_sort(d.Meses.begin(), d.Meses.end(),
                   [](const auto& a, const auto& b) { return a.inicio < b.inicio; });
  // Bars are relative to the best month, which gets 100; a month with half of its total gets 50.
  // The share is rounded to a whole number before the conversion, so 66.7 becomes 67 here and not
  // 66.
  if (maior > 0)
    for (auto& g : d.Meses) g.BarPct = Corta(R(g.Total.Total / maior * 100, 0));
  return d;
}

absl::StatusOr<std::string> PorMes::Finaliza(const report::RelatorioModel& m,
                                             absl::Time agora) const {
  const PorMesDados d = Dados(m, agora);
  return Renderiza("por_mes.html", tpl::ToValue(d));
}

// ---- Sales by region ------------------------------------------------------------------

namespace {

// What the region page knows of a state code: its name, its region and its cell in the tile map.
struct UfInfo {
  const char* nome;
  const char* regiao;
  // Row and column in the tile map, both starting at 1. Two states must not share a cell, since
  // the tiles are sorted and placed by this pair.
  int linha, coluna;
};

// The table is built on the first call and kept for the life of the process. Codes are upper case,
// so lookups need text already normalised by ChaveRegiao. A region name here has to match a name
// in RankDaRegiao letter for letter.
const std::map<std::string, UfInfo>& UfInfoPorSigla() {
  static const auto* t = new std::map<std::string, UfInfo>{
      {"RR", {"Roraima", "Norte", 1, 3}},
      {"AP", {"Amapá", "Norte", 1, 4}},
      {"AM", {"Amazonas", "Norte", 2, 2}},
      {"PA", {"Pará", "Norte", 2, 3}},
      {"MA", {"Maranhão", "Nordeste", 2, 4}},
      {"CE", {"Ceará", "Nordeste", 2, 5}},
      {"RN", {"Rio Grande do Norte", "Nordeste", 2, 6}},
      {"AC", {"Acre", "Norte", 3, 1}},
      {"RO", {"Rondônia", "Norte", 3, 2}},
      {"TO", {"Tocantins", "Norte", 3, 3}},
      {"PI", {"Piauí", "Nordeste", 3, 4}},
      {"PE", {"Pernambuco", "Nordeste", 3, 5}},
      {"PB", {"Paraíba", "Nordeste", 3, 6}},
      {"MT", {"Mato Grosso", "Centro-Oeste", 4, 2}},
      {"GO", {"Goiás", "Centro-Oeste", 4, 3}},
      {"DF", {"Distrito Federal", "Centro-Oeste", 4, 4}},
      {"BA", {"Bahia", "Nordeste", 4, 5}},
      {"SE", {"Sergipe", "Nordeste", 4, 6}},
      {"AL", {"Alagoas", "Nordeste", 4, 7}},
      {"MS", {"Mato Grosso do Sul", "Centro-Oeste", 5, 2}},
      {"MG", {"Minas Gerais", "Sudeste", 5, 3}},
      {"ES", {"Espírito Santo", "Sudeste", 5, 4}},
      {"PR", {"Paraná", "Sul", 6, 2}},
      {"SP", {"São Paulo", "Sudeste", 6, 3}},
      {"RJ", {"Rio de Janeiro", "Sudeste", 6, 4}},
      {"SC", {"Santa Catarina", "Sul", 7, 2}},
      {"RS", {"Rio Grande do Sul", "Sul", 8, 2}},
  };
  return *t;
}

// A code missing from the table falls under Outros, so a mistyped state still counts in the region
// list and the totals.
std::string RegiaoDaUf(const std::string& uf) {
  auto it = UfInfoPorSigla().find(uf);
  return it == UfInfoPorSigla().end() ? "Outros" : it->second.regiao;
}

// Gives the position of a region in the fixed order of the page, which does not depend on the
// amounts sold.
int RankDaRegiao(const std::string& r) {
  static const char* kOrdem[] = {"Norte", "Nordeste", "Centro-Oeste", "Sudeste", "Sul"};
  for (int i = 0; i < 5; ++i)
    if (r == kOrdem[i]) return i;
  return 0;
}

// Share of the total in percent with one decimal; a zero total gives 0 instead of a division by
// zero.
double Participacao(double valor, double total) {
  return total != 0 ? R(valor / total * 100, 1) : 0;
}

// The money formatter is used only to write the number in Brazilian style with one decimal and no
// currency sign; the percent sign is added afterwards.
std::string RotuloPct(double share) {
  return absl::StrCat(number::FormatMoney(share, "BRL_NOPREFIX", 1), "%");
}

// Builds a printed row for a region, city or district. The bar width is the share without its
// fraction, while the label keeps it: 50 of 150 gives a share of 33.3, a width of 33 and a label
// with 33.3.
RegiaoLinha MontaLinha(std::string titulo, std::string detalhe, int64_t qtde, double valor,
                       double total) {
  RegiaoLinha l;
  l.Titulo = std::move(titulo);
  l.Detalhe = std::move(detalhe);
  l.Qtde = qtde;
  l.Valor = number::FormatMoney(valor, "BRL", 2);
  const double share = Participacao(valor, total);
  l.Pct = Corta(share);
  l.PctLabel = RotuloPct(share);
  return l;
}

// Only exactly one takes the singular; zero takes the plural, as in "0 cidades".
std::string Plural(int64_t n, const char* singular, const char* plural) {
  return absl::StrFormat("%d %s", n, n == 1 ? singular : plural);
}

// Orders the accumulators by value, largest first and by title on ties, prints up to limite rows
// and folds the remainder into one closing row. With 32 cities and a limit of 30 the result has 31
// rows, the last titled "Demais (2)".
std::vector<RegiaoLinha> LinhasOrdenadas(const std::map<std::string, RegiaoAcc>& accs,
                                         size_t limite, double total) {
  // Sorts pointers into the map instead of copies, which avoids copying the sets of cities and
  // customers. They stay valid because the map is not changed here.
  std::vector<const RegiaoAcc*> ordem;
  for (const auto& [k, a] : accs) ordem.push_back(&a);
  std::stable_sort(ordem.begin(), ordem.end(), [](const RegiaoAcc* a, const RegiaoAcc* b) {
    if (a->valor != b->valor) return a->valor > b->valor;
    return a->titulo < b->titulo;
  });
  std::vector<RegiaoLinha> out;
  for (size_t i = 0; i < ordem.size() && i < limite; ++i)
    out.push_back(
        MontaLinha(ordem[i]->titulo, ordem[i]->detalhe, ordem[i]->qtde, ordem[i]->valor, total));
  if (ordem.size() > limite) {
    // The closing row sums count and value of the rows that were cut, so the list still adds up to
    // the whole of its map.
    int64_t qtde = 0;
    double valor = 0;
    for (size_t i = limite; i < ordem.size(); ++i) {
      qtde += ordem[i]->qtde;
      valor = R(valor + ordem[i]->valor, 2);
    }
    out.push_back(
        MontaLinha(absl::StrFormat("Demais (%d)", ordem.size() - limite), "", qtde, valor, total));
  }
  return out;
}

}  // namespace

// Adds one document to a group. Empty city or customer keys are not stored, so they do not count
// as one more distinct city or customer, while the document's count and value go in regardless.
void RegiaoAcc::Soma(const std::string& cidade, const std::string& cliente, double v) {
  ++qtde;
  valor = R(valor + v, 2);
  if (!cidade.empty()) cidades.insert(cidade);
  if (!cliente.empty()) clientes.insert(cliente);
}

std::string ChaveRegiao(std::string_view texto) {
  // Normalises a place name so that different spellings fall into one group: runs of white space
  // become one space, ends are trimmed and letters go to upper case. " são   paulo " and "São
  // Paulo" both give "SÃO PAULO".
  std::vector<std::string> palavras =
      absl::StrSplit(absl::string_view(texto.data(), texto.size()), absl::ByAnyChar(" \t\n\r\v\f"),
                     absl::SkipEmpty());
  std::string out = absl::StrJoin(palavras, " ");
  absl::AsciiStrToUpper(&out);
  // Accented letters in UTF-8 (two bytes, lead 0xC3): lower to upper.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i + 1]);
    // The upper-case form lies 0x20 below the lower-case one: ã is C3 A3 and Ã is C3 83. B7 is
    // left out because it is the division sign, which would turn into the multiplication sign, and
    // BF because the upper case of ÿ does not have the lead byte C3.
    if (static_cast<unsigned char>(out[i]) == 0xC3 && c >= 0xA0 && c <= 0xBE && c != 0xB7) {
      out[i + 1] = static_cast<char>(c - 0x20);
      // Skips the byte just converted, so the next turn starts at a new character.
      ++i;
    }
  }
  return out;
}

std::string ValorCurto(double x) {
  // Shortens an amount to fit a map tile: 2500000 is divided to 2.5 and gets "mi", 1500 is divided
  // to 1.5 and gets "mil", and smaller amounts are printed without a suffix. The larger limit has
  // to be tested first.
  if (x >= 1000000) return number::FormatMoney(x / 1000000, "BRL_NOPREFIX", 1) + " mi";
  if (x >= 1000) return number::FormatMoney(x / 1000, "BRL_NOPREFIX", 1) + " mil";
  return number::GetFormattedFloat(x);
}

void PorRegiao::Adiciona(const ::pedido::Pedido& doc) {
  // Adds the document to the overall totals and then to its state, region, city and district. The
  // place comes from the customer data in the document.
  if (!Conta(doc)) return;
  const double valor = R(doc.valortotal(), 2);
  ++documentos_;
  total_ = R(total_ + valor, 2);
  const auto& p = doc.pessoa();
  const std::string uf = ChaveRegiao(p.enduf());
  const std::string cidade = ChaveRegiao(p.endcidade());
  const std::string bairro = ChaveRegiao(p.endbairro());
  const std::string& cliente = p.id();
  if (!cliente.empty()) clientes_.insert(cliente);
  // A document without a state is already in documentos_, total_ and clientes_, but goes into
  // semUf_ and no place group. The shares are taken of total_, so the states' percentages can add
  // up to less than 100.
  if (uf.empty()) {
    ++semUf_.Qtde;
    semUf_.Valor = R(semUf_.Valor + valor, 2);
    return;
  }
  RegiaoAcc& e = estados_[uf];
  e.titulo = uf;
  e.Soma(cidade, cliente, valor);
  const std::string regiao = RegiaoDaUf(uf);
  RegiaoAcc& r = regioes_[regiao];
  r.titulo = regiao;
  // The city key carries the state, so cities of the same name in two states stay apart in the
  // region's set and in the city list. Within one state the bare name is enough, which is why the
  // state group above takes cidade itself.
  const std::string chaveCidade = cidade.empty() ? "" : absl::StrCat(uf, "|", cidade);
  r.Soma(chaveCidade, cliente, valor);
  if (!cidade.empty()) {
    RegiaoAcc& c = cidades_[chaveCidade];
    c.titulo = cidade;
    c.detalhe = uf;
    // Passes an empty city, because a city's own group has no use for a set of cities; customers
    // are still counted.
    c.Soma("", cliente, valor);
  }
  if (!bairro.empty()) {
    // State, city and district together form the key, so a "CENTRO" in each of two cities gives
    // two rows. The city part may be empty when only the district is filled in.
    RegiaoAcc& b = bairros_[absl::StrCat(uf, "|", cidade, "|", bairro)];
    b.titulo = bairro;
    b.detalhe = absl::StrCat(cidade, " · ", uf);
    b.Soma("", cliente, valor);
  }
}

RegiaoDados PorRegiao::Dados(const report::RelatorioModel& m, absl::Time agora) const {
  // The page title extends the model's title, unlike most pages here, which have a fixed one.
  RegiaoDados d;
  static_cast<Cabecalho&>(d) = MontaCabecalho(
      m, absl::StrCat(m.dados_relatorio.titulo, " - por região"), agora, timezone::BusinessZone());
  // States.
  for (const auto& [uf, a] : estados_) {
    RegiaoEstado e;
    e.Uf = uf;
    auto it = UfInfoPorSigla().find(uf);
    // A code that is not in the table is shown as its own name; it appears in the list of states
    // but has no tile on the map.
    e.Nome = it == UfInfoPorSigla().end() ? uf : it->second.nome;
    e.Regiao = RegiaoDaUf(uf);
    e.Cidades = static_cast<int64_t>(a.cidades.size());
    e.Clientes = static_cast<int64_t>(a.clientes.size());
    e.Qtde = a.qtde;
    e.Valor = number::FormatMoney(a.valor, "BRL", 2);
    const double share = Participacao(a.valor, total_);
    e.Pct = Corta(share);
    e.PctLabel = RotuloPct(share);
    d.Estados.push_back(std::move(e));
  }
  std::stable_sort(d.Estados.begin(), d.Estados.end(), [&](const auto& a, const auto& b) {
    // Valor in the row is already formatted text and would sort alphabetically, so the comparison
    // goes back to the numeric amounts. at() finds each code because the rows were built from the
    // same map.
    const double va = estados_.at(a.Uf).valor, vb = estados_.at(b.Uf).valor;
    if (va != vb) return va > vb;
    return a.Uf < b.Uf;
  });
  // Tile map.
  double maior = 0;
  for (const auto& [uf, a] : estados_) maior = std::max(maior, a.valor);
  // Goes through the table, not the accumulators, so each known state gets a tile even without
  // sales.
  for (const auto& [uf, info] : UfInfoPorSigla()) {
    RegiaoTile t;
    t.Uf = uf;
    t.Linha = info.linha;
    t.Coluna = info.coluna;
    if (auto it = estados_.find(uf); it != estados_.end()) {
      t.Qtde = it->second.qtde;
      t.Valor = ValorCurto(it->second.valor);
      // Colour level from 1 to 4, relative to the best state. A state at half of the maximum gives
      // 1.5, cut to 1, plus 1 = 2; one at 0.7 gives 2.1 and so 3; the best state gives 3 + 1 = 4.
      t.Nivel = maior > 0 ? std::min<int64_t>(Corta(it->second.valor / maior * 3) + 1, 4) : 1;
    }
    d.Mapa.push_back(std::move(t));
  }
  // Sorts the tiles row by row and left to right, since the table comes out in alphabetical order
  // of the codes.
  std::sort(d.Mapa.begin(), d.Mapa.end(), [](const auto& a, const auto& b) {
    if (a.Linha != b.Linha) return a.Linha < b.Linha;
    return a.Coluna < b.Coluna;
  });
  // Regions.
  std::map<std::string, int64_t> estadosDaRegiao;
  // Counts distinct states per region, as the region's accumulator holds cities and customers but
  // no states.
  for (const auto& [uf, a] : estados_) ++estadosDaRegiao[RegiaoDaUf(uf)];
  std::vector<const RegiaoAcc*> regioes;
  for (const auto& [nome, a] : regioes_) regioes.push_back(&a);
  std::stable_sort(regioes.begin(), regioes.end(), [](const RegiaoAcc* a, const RegiaoAcc* b) {
    return RankDaRegiao(a->titulo) < RankDaRegiao(b->titulo);
  });
  for (const RegiaoAcc* a : regioes)
    d.Regioes.push_back(MontaLinha(
        a->titulo,
        absl::StrCat(Plural(estadosDaRegiao[a->titulo], "estado", "estados"), " · ",
                     Plural(static_cast<int64_t>(a->cidades.size()), "cidade", "cidades")),
        a->qtde, a->valor, total_));
  // Cities and districts are capped at 30 rows each, with the remainder in a closing row; states
  // and regions are listed in full.
  d.Cidades = LinhasOrdenadas(cidades_, 30, total_);
  d.Bairros = LinhasOrdenadas(bairros_, 30, total_);
  d.SemUf = semUf_;
  // Summary.
  d.Resumo.Estados = static_cast<int64_t>(estados_.size());
  // These are counts of all groups, not of the printed rows, so they can exceed the 30 listed.
  d.Resumo.Cidades = static_cast<int64_t>(cidades_.size());
  d.Resumo.Bairros = static_cast<int64_t>(bairros_.size());
  d.Resumo.Clientes = static_cast<int64_t>(clientes_.size());
  d.Resumo.Documentos = documentos_;
  d.Resumo.ValorTotal = number::FormatMoney(total_, "BRL", 2);
  d.Resumo.TicketMedio = number::FormatMoney(
      documentos_ > 0 ? total_ / static_cast<double>(documentos_) : 0, "BRL", 2);
  d.Resumo.SemEnderecoQtd = semUf_.Qtde;
  // The leader is the first row, so this depends on the states having been sorted above. Without
  // any state the leader fields are left as they were.
  if (!d.Estados.empty()) {
    d.Resumo.LiderUf = d.Estados.front().Uf;
    d.Resumo.LiderPct = d.Estados.front().PctLabel;
  }
  return d;
}

absl::StatusOr<std::string> PorRegiao::Finaliza(const report::RelatorioModel& m,
                                                absl::Time agora) const {
  const RegiaoDados d = Dados(m, agora);
  return Renderiza("por_regiao.html", tpl::ToValue(d));
}

// ---- Batch traceability ------------------------------------------------------------

void KeepOnlyFilteredLots(std::string_view nome, const ::Filter& filtro, ::pedido::Pedido& doc) {
  // Trims the document's product lines to the batches named in the filter. A filter selects whole
  // documents, so a sale found through one batch also brings its other lines, which would show up
  // as batches nobody asked for. Other reports are left untouched.
  if (nome != "RastreabilidadeLotes") return;
  std::set<std::string> lotes;
  for (auto v : lista::CondicaoValores(&filtro, "produtos[*].batch.batchNumber")) {
    absl::AsciiStrToUpper(&v);
    lotes.insert(std::move(v));
  }
  // With no batch condition each line stays; going on with an empty set would remove them all.
  if (lotes.empty()) return;
  auto* linhas = doc.mutable_produtos();
  google::protobuf::RepeatedPtrField<::pedido::Produto> mantidas;
  for (auto& p : *linhas)
    if (lotes.count(absl::AsciiStrToUpper(p.batch().batch_number())))
      *mantidas.Add() = std::move(p);
  // The kept lines were moved out of the old list, so the swap puts them in place and the
  // leftover, moved-from entries are destroyed with mantidas.
  linhas->Swap(&mantidas);
}

std::string NotaDaVenda(const ::pedido::Pedido& doc) {
  // Lists the fiscal documents of a sale, separated by a comma. A number of zero or less means not
  // issued; a sale with neither gives an empty text.
  std::vector<std::string> notas;
  if (doc.nfenumero() > 0) notas.push_back(absl::StrFormat("NF-e %d", doc.nfenumero()));
  if (doc.nfcenumero() > 0) notas.push_back(absl::StrFormat("NFC-e %d", doc.nfcenumero()));
  return absl::StrJoin(notas, ", ");
}

void RastreabilidadeLotes::Adiciona(const ::pedido::Pedido& doc) {
  // Only closed sales count, as an open or cancelled one did not deliver the batch to a customer.
  if (!Conta(doc) || doc.situacao() != "FECHADO") return;
  const absl::TimeZone& z = timezone::BusinessZone();
  const std::string cliente = absl::StrCat(doc.pessoa().id(), "|", doc.pessoa().nome());
  for (const auto& p : doc.produtos()) {
    const std::string& numero = p.batch().batch_number();
    if (numero.empty()) continue;
    // Groups by product id, name and batch number, because two products can carry the same batch
    // number. Manufacturing and expiry days are taken from the first line seen of a group.
    auto [it, novo] = lotes_.try_emplace(absl::StrCat(p.produtoid(), "|", p.nome(), "|", numero));
    LoteRastreado& l = it->second;
    if (novo) {
      l.Product = p.nome();
      l.Code = p.codigo();
      l.Lot = numero;
      l.Manufactured =
          Data(Instante(p.batch().has_manufacturing_date(), p.batch().manufacturing_date()), z);
      l.Expires = Data(Instante(p.batch().has_expiration_date(), p.batch().expiration_date()), z);
    }
    // One row for each product line: a sale with the same batch on two lines gives two rows, but
    // only one entry in vendas_ and in the customer sets.
    LoteLinha r;
    r.Date = Data(Instante(doc.has_datahorafechamento(), doc.datahorafechamento()), z);
    r.OrderNumber = doc.numero();
    r.Customer = doc.pessoa().nome();
    r.Document = doc.pessoa().cpfcnpj();
    r.Invoice = NotaDaVenda(doc);
    r.Quantity = p.quantidade();
    l.Rows.push_back(std::move(r));
    // Quantities keep four decimals, where money keeps two, so fractional units such as weights
    // are not lost.
    l.Quantity = R(l.Quantity + p.quantidade(), 4);
    quantidade_ = R(quantidade_ + p.quantidade(), 4);
    l.clientes.insert(cliente);
    clientes_.insert(cliente);
    vendas_.insert(doc.id());
  }
}

LotesDados RastreabilidadeLotes::Dados(const report::RelatorioModel& m, absl::Time agora) const {
  LotesDados d;
  static_cast<Cabecalho&>(d) =
      MontaCabecalho(m, "Rastreabilidade de lotes", agora, timezone::BusinessZone());
  for (const auto& [k, l] : lotes_) {
    d.Lots.push_back(l);
    // The customer count is derived from the set only now, on the copy; the stored batch has no
    // count of its own.
    d.Lots.back().Customers = static_cast<int64_t>(l.clientes.size());
  }
  std::stable_sort(d.Lots.begin(), d.Lots.end(), [](const auto& a, const auto& b) {
    if (a.Product != b.Product) return a.Product < b.Product;
    return a.Lot < b.Lot;
  });
  // Distinct customers over all batches. Someone who bought from two batches counts in both rows
  // but once here, so this can be lower than the sum of the rows.
  d.Customers = static_cast<int64_t>(clientes_.size());
  d.Sales = static_cast<int64_t>(vendas_.size());
  d.Quantity = quantidade_;
  return d;
}

absl::StatusOr<std::string> RastreabilidadeLotes::Finaliza(const report::RelatorioModel& m,
                                                           absl::Time agora) const {
  const LotesDados d = Dados(m, agora);
  return Renderiza("rastreabilidade_lotes.html", tpl::ToValue(d));
}

// ---- Quote conversion --------------------------------------------------------------

void CalculaTaxaConversao(ConversaoLinha& l) {
  // Derives the fields that depend on the counted ones and can be run on a seller's row or on the
  // total. Quotes still open are not counted as unconverted, but they do weigh in the divisor: 10
  // quotes with 4 converted, 3 lost or expired and 3 open give a rate of 40.
  l.NaoConvertidasQtd = l.VencidosQtd + l.PerdidosQtd;
  l.NaoConvertidasVal = R(l.VencidosVal + l.PerdidosVal, 2);
  l.TaxaQtd = l.Qtde >= 1 ? R(static_cast<double>(l.ConvertidosQtd) / l.Qtde * 100, 2) : 0;
  l.TaxaValor = l.Valor > 0 ? R(l.ConvertidosVal / l.Valor * 100, 2) : 0;
}

std::string MotivoDaPerda(const ::pedido::Pedido& doc) {
  // A refused quote's reason is the option of the customer's refusal.
  if (doc.situacao() == "RECUSADO") {
    auto r = UltimaResposta(doc);
    // Only the latest answer is looked at, and only if it is a refusal. The cancellation reason is
    // not used as a substitute, so a refused quote without such an answer has an empty reason.
    return r && r->resposta() == ::pedido::RESPOSTA_CLIENTE_RECUSADO ? r->opcao() : "";
  }
  return doc.cancelamentomotivo();
}

void OrcamentoConversao::Adiciona(const ::pedido::Pedido& doc) {
  // Counts quotes only, and puts each one in exactly one of four groups: converted, lost, expired
  // or open.
  if (!Conta(doc) || doc.tipo() != "orc") return;
  std::string nome = doc.vendedor().nome();
  if (nome.empty()) nome = "Sem vendedor";
  ConversaoLinha& l = vendedores_[nome];
  l.Vendedor = nome;
  const double v = doc.valortotal();
  ++l.Qtde;
  l.Valor = R(l.Valor + v, 2);
  const std::string& s = doc.situacao();
  auto vencida = Instante(doc.has_validade(), doc.validade());
  // The order of the tests decides. A quote with linked orders counts as converted even if it was
  // cancelled or has expired since, and a cancelled one counts as lost even after its validity
  // date.
  if (s == "GEROU VENDA" || doc.pedidosvinculados_size() > 0) {
    ++l.ConvertidosQtd;
    l.ConvertidosVal = R(l.ConvertidosVal + v, 2);
  } else if (s == "CANCELADO" || s == "RECUSADO") {
    std::string motivo = MotivoDaPerda(doc);
    if (motivo.empty()) motivo = "Sem motivo informado";
    ConversaoMotivo& mo = motivos_[motivo];
    mo.Motivo = motivo;
    ++mo.Qtde;
    mo.Valor = R(mo.Valor + v, 2);
    ++l.PerdidosQtd;
    l.PerdidosVal = R(l.PerdidosVal + v, 2);
  } else if (vencida && *vencida < agora_) {
    ++l.VencidosQtd;
    l.VencidosVal = R(l.VencidosVal + v, 2);
  } else {
    ++l.AbertosQtd;
    l.AbertosVal = R(l.AbertosVal + v, 2);
  }
}

ConversaoDados OrcamentoConversao::Dados(const report::RelatorioModel& m, absl::Time agora) const {
  ConversaoDados d;
  static_cast<Cabecalho&>(d) =
      MontaCabecalho(m, m.dados_relatorio.titulo, agora, timezone::BusinessZone());
  double maiorTaxa = 0;
  for (const auto& [nome, origem] : vendedores_) {
    ConversaoLinha l = origem;
    // The rate is computed for each seller first, so the highest one is known when the bars are
    // sized below.
    CalculaTaxaConversao(l);
    maiorTaxa = std::max(maiorTaxa, l.TaxaQtd);
    ConversaoLinha& t = d.Total;
    t.Qtde += l.Qtde;
    t.ConvertidosQtd += l.ConvertidosQtd;
    t.AbertosQtd += l.AbertosQtd;
    t.VencidosQtd += l.VencidosQtd;
    t.PerdidosQtd += l.PerdidosQtd;
    t.Valor = R(t.Valor + l.Valor, 2);
    t.ConvertidosVal = R(t.ConvertidosVal + l.ConvertidosVal, 2);
    t.AbertosVal = R(t.AbertosVal + l.AbertosVal, 2);
    t.VencidosVal = R(t.VencidosVal + l.VencidosVal, 2);
    t.PerdidosVal = R(t.PerdidosVal + l.PerdidosVal, 2);
    d.Vendedores.push_back(std::move(l));
  }
  // The overall rate comes from the summed counts and is not an average of the sellers' rates. One
  // seller with 1 of 1 and another with 1 of 9 give 2 of 10, a rate of 20.
  CalculaTaxaConversao(d.Total);
  d.Total.Vendedor = "Total do período";
  if (maiorTaxa > 0)
    for (auto& l : d.Vendedores) l.BarPct = Corta(l.TaxaQtd / maiorTaxa * 100);
  std::stable_sort(d.Vendedores.begin(), d.Vendedores.end(), [](const auto& a, const auto& b) {
    // Sellers are ordered by the value they converted, not by their rate, so one quote converted
    // out of one does not lead the list by itself.
    if (a.ConvertidosVal != b.ConvertidosVal) return a.ConvertidosVal > b.ConvertidosVal;
    return a.Vendedor < b.Vendedor;
  });
  for (const auto& [k, mo] : motivos_) d.Motivos.push_back(mo);
  std::stable_sort(d.Motivos.begin(), d.Motivos.end(), [](const auto& a, const auto& b) {
    if (a.Qtde != b.Qtde) return a.Qtde > b.Qtde;
    return a.Motivo < b.Motivo;
  });
  return d;
}

absl::StatusOr<std::string> OrcamentoConversao::Finaliza(const report::RelatorioModel& m,
                                                         absl::Time agora) const {
  const ConversaoDados d = Dados(m, agora);
  return Renderiza("orcamento_conversao.html", tpl::ToValue(d));
}

// ---- Repurchase reminders ----------------------------------------------------------

void Recompra::Adiciona(const ::pedido::Pedido& doc) {
  // Lists the repurchase reminders of a document that are still pending. leitura holds the lines
  // already dealt with, and those are skipped by their line key.
  const LeituraDeRecompras leitura = LeRecompras(doc);
  const absl::TimeZone zona = timezone::BusinessZone();
  for (const ItemRecompra& item : ItensDeRecompra(doc)) {
    if (leitura.tratamentos.count(item.linha)) continue;
    Pendente p;
    p.em = item.em;
    // Customers are counted by id, or by name when there is no id. The name stored in the printed
    // row is left as it is.
    p.cliente = !doc.pessoa().id().empty() ? doc.pessoa().id() : doc.pessoa().nome();
    p.linha.LembreteEm = Data(item.em, zona);
    p.linha.Cliente = doc.pessoa().nome();
    p.linha.Telefone = doc.pessoa().telefone();
    p.linha.Item = item.nome;
    p.linha.Servico = item.servico;
    p.linha.CompradoEm =
        Data(Instante(doc.has_datahorafechamento(), doc.datahorafechamento()), zona);
    p.linha.Numero = doc.numero();
    p.linha.Dias = item.dias;
    p.linha.Quantidade = item.quantidade;
    p.linha.Valor = R(item.total, 2);
    pendentes_.push_back(std::move(p));
  }
}

RecompraDados Recompra::Dados(const report::RelatorioModel& m, absl::Time agora) const {
  RecompraDados d;
  static_cast<Cabecalho&>(d) =
      MontaCabecalho(m, "Lembretes de recompra", agora, timezone::BusinessZone());
  std::vector<const Pendente*> ordem;
  for (const auto& p : pendentes_) ordem.push_back(&p);
  // The earliest reminder comes first, so overdue ones lead the list.
  std::stable_sort(ordem.begin(), ordem.end(),
                   [](const Pendente* a, const Pendente* b) { return a->em < b->em; });
  std::set<std::string> clientes;
  double valor = 0;
  for (const Pendente* p : ordem) {
    RecompraLinha l = p->linha;
    // Three cases: before now is overdue; from now until JanelaDias days ahead counts as coming
    // up; anything later is in neither counter, though it is still listed and adds to the total
    // value. The window is counted in blocks of 24 hours from the current moment, not in calendar
    // days.
    l.Atrasado = p->em < agora;
    if (l.Atrasado) {
      ++d.Atrasados;
    } else if (p->em < agora + absl::Hours(24) * d.JanelaDias) {
      ++d.ProximosDias;
    }
    if (!p->cliente.empty()) clientes.insert(p->cliente);
    valor += l.Valor;
    d.Itens.push_back(std::move(l));
  }
  d.Clientes = static_cast<int64_t>(clientes.size());
  d.Valor = R(valor, 2);
  return d;
}

absl::StatusOr<std::string> Recompra::Finaliza(const report::RelatorioModel& m,
                                               absl::Time agora) const {
  const RecompraDados d = Dados(m, agora);
  return Renderiza("recompra.html", tpl::ToValue(d));
}

// ---- Pass-through per professional ---------------------------------------------------

void FechaLinhaDeRepasse(RepasseLinha& l) {
  // Rounds a row and derives profit and margin: a value of 200 with 80 passed on leaves a profit
  // of 120 and a margin of 60. A row without positive value has a margin of 0.
  l.Servicos = R(l.Servicos, 2);
  l.Valor = R(l.Valor, 2);
  l.Repasse = R(l.Repasse, 2);
  l.Lucro = R(l.Valor - l.Repasse, 2);
  l.Margem = l.Valor > 0 ? R(l.Lucro / l.Valor * 100, 2) : 0;
}

void RepassePorProfissional::Adiciona(const ::pedido::Pedido& doc) {
  // Folds the service lines, not the products, into one row per professional. Cancelled documents
  // are left out.
  if (!Conta(doc) || doc.situacao() == "CANCELADO") return;
  for (const auto& sv : doc.servicos()) {
    // The name on the service line wins, then the professional of the document's partnership, then
    // a fixed label. Trimming comes before the tests, so a name made of spaces counts as missing
    // and stray spaces do not split a professional in two.
    std::string nome = Aparado(sv.tecniconome());
    if (nome.empty()) nome = Aparado(doc.partnership().professional_name());
    if (nome.empty()) nome = "Sem profissional";
    RepasseLinha& l = linhas_[nome];
    l.Profissional = nome;
    // Sets of document ids keep a document with several services from counting more than once. One
    // shared by two professionals counts in both rows but once in documentos_.
    l.documentos.insert(doc.id());
    documentos_.insert(doc.id());
    l.Servicos += sv.quantidade();
    l.Valor += sv.total();
    l.Repasse += sv.comissaovalor();
  }
}

RepasseDados RepassePorProfissional::Dados(const report::RelatorioModel& m,
                                           absl::Time agora) const {
  RepasseDados d;
  static_cast<Cabecalho&>(d) =
      MontaCabecalho(m, "Repasse por profissional", agora, timezone::BusinessZone());
  for (const auto& [nome, origem] : linhas_) {
    RepasseLinha l = origem;
    l.Documentos = static_cast<int64_t>(l.documentos.size());
    FechaLinhaDeRepasse(l);
    // The total adds the rounded rows. Profit is not added up here, because FechaLinhaDeRepasse
    // derives it for the total from value and pass-through.
    d.Total.Servicos += l.Servicos;
    d.Total.Valor += l.Valor;
    d.Total.Repasse += l.Repasse;
    d.Profissionais.push_back(std::move(l));
  }
  d.Total.Documentos = static_cast<int64_t>(documentos_.size());
  FechaLinhaDeRepasse(d.Total);
  std::stable_sort(d.Profissionais.begin(), d.Profissionais.end(),
                   [](const auto& a, const auto& b) {
                     if (a.Valor != b.Valor) return a.Valor > b.Valor;
                     return a.Profissional < b.Profissional;
                   });
  return d;
}

absl::StatusOr<std::string> RepassePorProfissional::Finaliza(const report::RelatorioModel& m,
                                                             absl::Time agora) const {
  const RepasseDados d = Dados(m, agora);
  return Renderiza("repasse_profissional.html", tpl::ToValue(d));
}

// ---- Billing -----------------------------------------------------------------------

namespace {

std::string Dinheiro(double v) {
  return absl::StrCat("R$ ", number::FormatMoney(v, "BRL_NOPREFIX", 2));
}
// Two decimals with a point as the separator, as printf writes them, unlike the amounts from
// Dinheiro, which go through the money formatter.
std::string Pct(double v) { return absl::StrFormat("%.2f%%", v); }

// Turns a ranking into printed rows, keeping the order it was given. The share is of the net
// revenue of the whole period, so the rows of a shortened ranking do not add up to 100.
std::vector<FaturamentoTopo> MontaTopoRelatorio(const std::vector<TopoAgregado>& linhas,
                                                double liquido) {
  // Rows are filled by position and each value is text, so a change in the field order of
  // FaturamentoTopo would swap columns without a compiler error.
  std::vector<FaturamentoTopo> out;
  for (const auto& l : linhas)
    out.push_back({l.nome, absl::StrCat(l.qtde), Dinheiro(l.total),
                   Pct(liquido > 0 ? l.total / liquido * 100 : 0)});
  return out;
}

}  // namespace

std::string FormatDiaBr(std::string_view texto) {
  absl::CivilDay dia;
  // Only a text of ten characters that reads as year, month and day is rearranged into day, month
  // and year; anything else is returned unchanged.
  if (texto.size() != 10 ||
      !absl::ParseCivilTime(absl::string_view(texto.data(), texto.size()), &dia))
    return std::string(texto);
  return absl::StrFormat("%02d/%02d/%04d", dia.day(), dia.month(), dia.year());
}

FaturamentoDados MontaFaturamento(const Agregados& a, absl::Time inicio, absl::Time fim,
                                  absl::Time agora) {
  // Builds the billing page from monthly aggregates: a first pass finds totals and extremes, then
  // indicators, monthly rows, rankings and the closing sentences are derived from them. The
  // pointers below refer into a, which outlives them.
  const absl::TimeZone& z = timezone::BusinessZone();
  FaturamentoDados d;
  d.GeradoEm = absl::FormatTime("%d/%m/%Y %H:%M", agora, z);
  d.Periodo = absl::StrCat(absl::FormatTime("%d/%m/%Y", inicio, z), " a ",
                           absl::FormatTime("%d/%m/%Y", fim, z));
  // The period is cut at the current moment, so days still to come do not lower the daily average.
  const absl::Time ate = std::min(fim, agora);
  // Whole blocks of 24 hours plus one, so that both ends count. From midnight of the first day to
  // the last second of the tenth there are 239 whole hours; 239 / 24 = 9, plus 1 = 10 days. A
  // start well after now would give a negative number, hence the clamp to 0 below.
  int64_t dias = absl::ToInt64Hours(ate - inicio) / 24 + 1;
  if (dias < 0) dias = 0;

  int64_t qtde = 0;
  double liquido = 0, desconto = 0, bruto = 0, maiorMes = 0;
  int64_t mesesComVenda = 0;
  const MesAgregado *melhor = nullptr, *pior = nullptr;
  const MelhorDiaDoMes* melhorDia = nullptr;
  for (const auto& m : a.meses) {
    qtde += m.faturado.qtde;
    liquido += m.faturado.total;
    desconto += m.faturadoDesconto;
    bruto += m.faturadoBruto;
    maiorMes = std::max(maiorMes, m.faturado.total);
    // Months without revenue are left out of the monthly average and of the weakest month;
    // otherwise the weakest would simply be an empty one. On ties the earlier entry stays, because
    // the comparisons are strict.
    if (m.faturado.total > 0) {
      ++mesesComVenda;
      if (!melhor || m.faturado.total > melhor->faturado.total) melhor = &m;
      if (!pior || m.faturado.total < pior->faturado.total) pior = &m;
    }
    if (m.melhorDia && (!melhorDia || m.melhorDia->total > melhorDia->total))
      melhorDia = &*m.melhorDia;
  }
  const double ticket = qtde >= 1 ? liquido / static_cast<double>(qtde) : 0;
  const double mediaDiaria = dias > 0 ? liquido / static_cast<double>(dias) : 0;
  // Divides by the months that had revenue: 3000 over a period of 12 months with sales in only 3
  // of them gives 1000, not 250.
  const double mediaMensal = mesesComVenda > 0 ? liquido / static_cast<double>(mesesComVenda) : 0;
  d.Kpis = {
      {"Faturamento líquido", Dinheiro(liquido), "Vendas fechadas do período"},
      {"Vendas fechadas", absl::StrCat(qtde),
       absl::StrFormat("%d meses com faturamento", mesesComVenda)},
      {"Ticket médio", Dinheiro(ticket), "Líquido / vendas"},
      {"Descontos", Dinheiro(desconto),
       absl::StrCat(Pct(bruto > 0 ? desconto / bruto * 100 : 0), " sobre o bruto")},
      {"Faturamento bruto", Dinheiro(bruto), "Antes dos descontos"},
      {"Média diária", Dinheiro(mediaDiaria), absl::StrFormat("%d dias no período", dias)},
      {"Média mensal", Dinheiro(mediaMensal), absl::StrFormat("%d meses com venda", mesesComVenda)},
  };
  // The best day is added last and only if some month has one, so the number of indicators varies
  // and the template should not expect a fixed count.
  if (melhorDia)
    d.Kpis.push_back(
        {"Melhor dia", Dinheiro(melhorDia->total),
         absl::StrFormat("%s • %d vendas", FormatDiaBr(melhorDia->dia), melhorDia->qtde)});
  const MesAgregado* anterior = nullptr;
  for (const auto& m : a.meses) {
    FaturamentoMes l;
    l.AnoMes = m.anoMes;
    l.Qtde = absl::StrCat(m.faturado.qtde);
    l.Bruto = Dinheiro(m.faturadoBruto);
    l.Desconto = Dinheiro(m.faturadoDesconto);
    l.Liquido = Dinheiro(m.faturado.total);
    l.Ticket = Dinheiro(m.faturado.qtde >= 1 ? m.faturado.total / m.faturado.qtde : 0);
    // Growth is measured against the entry just before, so a.meses has to come in chronological
    // order. The first month, and one that follows a month without revenue, have no base and get
    // neither growth text nor class.
    if (anterior && anterior->faturado.total > 0) {
      const double c =
          (m.faturado.total - anterior->faturado.total) / anterior->faturado.total * 100;
      l.Crescimento = Pct(c);
      // The class names are for the page's styling; no change at all counts as positive.
      l.CrescClass = c >= 0 ? "pos" : "neg";
    }
    if (maiorMes > 0) l.BarPct = Corta(m.faturado.total / maiorMes * 100);
    d.Meses.push_back(std::move(l));
    // Points into a.meses and not at the local row, so it is still valid in the next turn.
    anterior = &m;
  }
  d.TopVendedores = MontaTopoRelatorio(a.vendedores, liquido);
  d.TopClientes = MontaTopoRelatorio(a.clientes, liquido);
  for (const auto& c : a.curvaAbc)
    d.CurvaAbc.push_back(
        {c.classe, absl::StrCat(c.clientes), Dinheiro(c.total), Pct(c.participacao)});
  // The sentences quote averages and extremes that mean nothing without sales, so an empty period
  // gets one fixed sentence instead.
  if (qtde > 0) {
    d.Insights.push_back(
        absl::StrFormat("O período consolidado tem %d vendas fechadas e faturamento líquido de %s.",
                        qtde, Dinheiro(liquido)));
    // With a single month of revenue both pointers refer to the same month, which is then named
    // twice.
    if (melhor && pior)
      d.Insights.push_back(absl::StrFormat(
          "O melhor mês foi %s, com %s. O mais fraco foi %s, com %s.", melhor->anoMes,
          Dinheiro(melhor->faturado.total), pior->anoMes, Dinheiro(pior->faturado.total)));
    d.Insights.push_back(absl::StrFormat(
        "O ticket médio geral ficou em %s, com média mensal de %s e média diária de %s.",
        Dinheiro(ticket), Dinheiro(mediaMensal), Dinheiro(mediaDiaria)));
    // Relies on class A being the first entry of the curve; when another class comes first the
    // sentence is left out.
    if (!a.curvaAbc.empty() && a.curvaAbc.front().classe == "A")
      d.Insights.push_back(
          absl::StrFormat("Na curva ABC, %d clientes classe A concentram %s do faturamento.",
                          a.curvaAbc.front().clientes, Pct(a.curvaAbc.front().participacao)));
  } else {
    d.Insights.push_back("Sem vendas fechadas no período dos últimos 12 meses.");
  }
  return d;
}

// Rendering is separate from MontaFaturamento, so the figures can be built and examined without a
// template.
absl::StatusOr<std::string> PaginaDeFaturamento(const FaturamentoDados& d) {
  return Renderiza("faturamento.html", tpl::ToValue(d));
}

// ---- Table -------------------------------------------------------------------------

std::unique_ptr<Pagina> PaginaDoRelatorio(std::string_view nome, absl::Time agora) {
  // Names have to match exactly, including case. Each call makes a new, empty page object, which
  // must serve a single report, because its totals are not reset. An unknown name gives a null
  // pointer, which the caller has to test before use.
  if (nome == "PedidosPorMes") return std::make_unique<PorMes>();
  if (nome == "CurvaABCProdutos") return std::make_unique<CurvaAbcProdutos>();
  if (nome == "VendasPorDiaSemana") return std::make_unique<PorDiaSemana>();
  if (nome == "VendasComparativoAnual") return std::make_unique<ComparativoAnual>();
  // This page gets the clock at construction because it sorts quotes into expired and open while
  // documents are being added, before Finaliza receives its own time.
  if (nome == "OrcamentoConversao") return std::make_unique<OrcamentoConversao>(agora);
  if (nome == "VendasRecompraHtml") return std::make_unique<Recompra>();
  if (nome == "RastreabilidadeLotes") return std::make_unique<RastreabilidadeLotes>();
  if (nome == "RepassePorProfissional") return std::make_unique<RepassePorProfissional>();
  if (nome == "DashboardPorRegiaoHtml") return std::make_unique<PorRegiao>();
  // Both warranty reports use the same class and differ only in the flag passed to the
  // constructor.
  if (nome == "VendasGarantiaHtml") return std::make_unique<RelatorioGarantia>(agora, true);
  if (nome == "VendasGarantia") return std::make_unique<RelatorioGarantia>(agora, false);
  return nullptr;
}

}  // namespace dv::pedido::paginas
