/*
 * Builds the warranty report out of the sales documents handed to it one by one. Adiciona keeps
 * the product and service lines whose warranty ends after the report's instant, and Finaliza turns
 * what was gathered into the result, so the documents have to be added first. The mode chosen at
 * construction decides what is gathered: items, totals and months for the HTML page, or documents
 * with their lines nested for the JSON. Both outputs are built from const state.
 */
#include "apps/vendas/pedido/relatorios/relatorio_garantia.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "absl/time/civil_time.h"
#include "apps/vendas/pedido/garantia.h"
#include "date/date.h"
#include "number/number.h"
#include "timezone/timezone.h"
#include "tpl/value.h"
#include "types/time.h"
#include "types/timestamp.h"

namespace dv::pedido::paginas {

void DescribeRecord(tpl::Record<GarantiaResumo>& r, const GarantiaResumo*) {
  using R = GarantiaResumo;
  r.Name("warrantyReportSummary")
      .Field("TotalItens", &R::TotalItens)
      .Field("QtdeProdutos", &R::QtdeProdutos)
      .Field("QtdeServicos", &R::QtdeServicos)
      .Field("QtdePedidos", &R::QtdePedidos)
      .Field("ValorTotal", &R::ValorTotal)
      .Field("QtdeVigentes", &R::QtdeVigentes)
      .Field("QtdeAVencer", &R::QtdeAVencer);
}
// The item's fim is left out on purpose of this list's use: the template gets the end as the text
// in DataFim, while Dados sorts by the instant itself.
void DescribeRecord(tpl::Record<GarantiaItem>& r, const GarantiaItem*) {
  using I = GarantiaItem;
  r.Name("warrantyReportItem")
      .Field("Numero", &I::Numero)
      .Field("ClienteNome", &I::ClienteNome)
      .Field("ClienteDoc", &I::ClienteDoc)
      .Field("Vendedor", &I::Vendedor)
      .Field("ItemNome", &I::ItemNome)
      .Field("Tipo", &I::Tipo)
      .Field("TipoClass", &I::TipoClass)
      .Field("Fechamento", &I::Fechamento)
      .Field("DataFim", &I::DataFim)
      .Field("DiasRestantes", &I::DiasRestantes)
      .Field("Status", &I::Status)
      .Field("StatusClass", &I::StatusClass)
      .Field("Valor", &I::Valor);
}
void DescribeRecord(tpl::Record<GarantiaMes>& r, const GarantiaMes*) {
  using M = GarantiaMes;
  r.Name("warrantyReportMonth")
      .Field("Label", &M::Label)
      .Field("Produtos", &M::Produtos)
      .Field("Servicos", &M::Servicos)
      .Field("Total", &M::Total)
      .Field("Valor", &M::Valor)
      .Field("ProdutosPct", &M::ProdutosPct)
      .Field("ServicosPct", &M::ServicosPct);
}
void DescribeRecord(tpl::Record<GarantiaDados>& r, const GarantiaDados*) {
  using D = GarantiaDados;
  // The header members are inherited, so their addresses have the type of a Cabecalho member; the
  // casts make them members of GarantiaDados, the class this record describes.
  r.Name("warrantyReportData")
      .Field("DadosRelatorio", static_cast<DadosCabecalho D::*>(&Cabecalho::DadosRelatorio))
      .Field("Org", static_cast<org::Org D::*>(&Cabecalho::Org))
      .Field("LogoSrc", static_cast<std::string D::*>(&Cabecalho::LogoSrc))
      .Field("GeradoEm", static_cast<std::string D::*>(&Cabecalho::GeradoEm))
      .Field("Resumo", &D::Resumo)
      .Field("Itens", &D::Itens)
      .Field("PorMes", &D::PorMes)
      .Field("MaxMes", &D::MaxMes)
      .Field("ValorCobertoReais", &D::ValorCobertoReais)
      .Field("ValorCobertoCents", &D::ValorCobertoCents);
}

namespace {

using Json = nlohmann::ordered_json;

// Day texts, month keys and month labels share this zone, so an end close to midnight falls on the
// same day and month in all of them.
const absl::TimeZone& SaoPaulo() { return ZonaDaCompetencia(); }

bool Definida(bool presente, const google::protobuf::Timestamp& ts) {
  return GarantiaDataDefinida(presente, ts);
}

std::string Dia(absl::Time t) { return absl::FormatTime("%d/%m/%Y", t, SaoPaulo()); }

std::string NomeDoItem(const std::string& nome) {
  std::string t(absl::StripAsciiWhitespace(nome));
  return t.empty() ? "—" : t;
}

}  // namespace

// Cuts the formatted text at the comma: "1.234,50" gives "1.234" and "50". A text without a comma
// is returned whole, with "00" as cents.
std::pair<std::string, std::string> SplitValorBRL(double valor) {
  const std::string texto = number::FormatMoney(valor, "BRL_NOPREFIX", 2);
  const size_t virgula = texto.find(',');
  if (virgula == std::string::npos) return {texto, "00"};
  return {texto.substr(0, virgula), texto.substr(virgula + 1)};
}

std::string FormatTimestampBR(bool presente, const google::protobuf::Timestamp& ts) {
  if (!Definida(presente, ts)) return "";
  return Dia(types::Instante(ts));
}

// The limit is 720 elapsed hours after the instant, not a calendar month. Keeping the instant here
// judges every document against the same moment.
RelatorioGarantia::RelatorioGarantia(absl::Time agora, bool html)
    : agora_(agora), limite_(agora + absl::Hours(24 * 30)), html_(html) {}

// Each line is judged by itself, so a document may enter with only some of its lines, and one
// without a running warranty adds nothing.
void RelatorioGarantia::Adiciona(const ::pedido::Pedido& doc) {
  if (doc.situacao() == "CANCELADO") return;
  // A warranty of the whole document replaces its lines' ends.
  const bool doDocumento =
      doc.diasgarantia() > 0 && Definida(doc.has_datafimgarantia(), doc.datafimgarantia());
  // Gives products and services one shape so that a single loop can check both. The pointers refer
  // to fields of doc and hold only during this call.
  struct Candidato {
    bool produto;
    const std::string* nome;
    double valor;
    bool temFim;
    const google::protobuf::Timestamp* fim;
  };
  // When the document's own warranty applies, its end is used even for a line that has no end or a
  // later one.
  std::vector<Candidato> candidatos;
  for (const auto& p : doc.produtos())
    candidatos.push_back({true, &p.nome(), p.valortotal(),
                          doDocumento ? true : p.has_datafimgarantia(),
                          doDocumento ? &doc.datafimgarantia() : &p.datafimgarantia()});
  for (const auto& s : doc.servicos())
    candidatos.push_back({false, &s.serviconome(), s.total(),
                          doDocumento ? true : s.has_datafimgarantia(),
                          doDocumento ? &doc.datafimgarantia() : &s.datafimgarantia()});
  Json produtos = Json::array(), servicos = Json::array();
  for (const Candidato& c : candidatos) {
    if (!Definida(c.temFim, *c.fim)) continue;
    const absl::Time fim = types::Instante(*c.fim);
    // The comparison is strict: a warranty ending exactly at the report's instant is already out.
    if (!(fim > agora_)) continue;
    // Also strict, so an end exactly 30 days ahead still counts as "A VENCER".
    const bool vigente = fim > limite_;
    GarantiaItem item;
    item.Numero = doc.numero();
    item.ClienteNome = doc.pessoa().nome();
    item.ClienteDoc = doc.pessoa().cpfcnpj();
    item.Vendedor = doc.vendedor().nome();
    item.ItemNome = NomeDoItem(*c.nome);
    item.Tipo = c.produto ? "Produto" : "Serviço";
    item.TipoClass = c.produto ? "prod" : "serv";
    item.Fechamento = FormatTimestampBR(doc.has_datahorafechamento(), doc.datahorafechamento());
    item.DataFim = Dia(fim);
    // Whole days, rounded down: 36 hours left give 1, and a line ending in under 24 hours shows 0
    // although it is still listed.
    item.DiasRestantes = absl::ToInt64Hours(fim - agora_) / 24;
    item.Status = vigente ? "VIGENTE" : "A VENCER";
    item.StatusClass = vigente ? "vig" : "venc";
    // Rounded before it is summed, so the totals add up the same values the lines show.
    item.Valor = number::R2(c.valor);
    item.fim = fim;
    if (!html_) {
      (c.produto ? produtos : servicos)
          .push_back(Json{{"nome", item.ItemNome},
                          {"garantiaAte", item.DataFim},
                          {"garantiaDias", item.DiasRestantes},
                          {"garantiaStatus", item.Status},
                          {"valor", report::Numero(item.Valor)}});
      // The counters, months and items below feed only Dados, which the JSON output does not use.
      continue;
    }
    (c.produto ? resumo_.QtdeProdutos : resumo_.QtdeServicos) += 1;
    (vigente ? resumo_.QtdeVigentes : resumo_.QtdeAVencer) += 1;
    resumo_.ValorTotal += item.Valor;
    // Several lines of one document count as one order, since they insert the same number.
    numeros_.insert(doc.numero());
    // Year before month keeps the same month of different years apart, as in "2025-01" and
    // "2026-01".
    auto [it, novo] = meses_.try_emplace(absl::FormatTime("%Y-%m", fim, SaoPaulo()));
    GarantiaMes& m = it->second;
    // The first end seen stands for the month. Any instant within it would do, as it serves only
    // for the label and for ordering the months.
    if (novo) m.referencia = fim;
    (c.produto ? m.Produtos : m.Servicos) += 1;
    m.Valor += item.Valor;
    // The item is moved away here, so its value has to be added to the totals and the month before
    // this.
    itens_.push_back(std::move(item));
  }
  // A document with only products in warranty still carries "servicos", as an empty list.
  if (!html_ && (!produtos.empty() || !servicos.empty())) {
    pedidos_.push_back(
        Json{{"numero", doc.numero()},
             {"pessoa", {{"nome", doc.pessoa().nome()}, {"cpfCnpj", doc.pessoa().cpfcnpj()}}},
             {"dataHoraFechamento",
              FormatTimestampBR(doc.has_datahorafechamento(), doc.datahorafechamento())},
             {"produtos", std::move(produtos)},
             {"servicos", std::move(servicos)}});
  }
}

// Works on copies of the gathered state, so the rounding and sorting here leave the running sums
// untouched.
GarantiaDados RelatorioGarantia::Dados(const report::RelatorioModel& m) const {
  GarantiaDados d;
  static_cast<Cabecalho&>(d) = MontaCabecalho(m, kTituloGarantia, agora_, SaoPaulo());
  d.Resumo = resumo_;
  d.Resumo.TotalItens = static_cast<int64_t>(itens_.size());
  d.Resumo.QtdePedidos = static_cast<int64_t>(numeros_.size());
  // Adding rounded values can still leave a binary residue in the sum, so the total is rounded
  // once more before it is split into its two parts.
  d.Resumo.ValorTotal = number::R2(resumo_.ValorTotal);
  std::tie(d.ValorCobertoReais, d.ValorCobertoCents) = SplitValorBRL(d.Resumo.ValorTotal);
  d.Itens = itens_;
  // Soonest end first; lines with the same end keep the order in which they were added.
  std::stable_sort(d.Itens.begin(), d.Itens.end(),
                   [](const GarantiaItem& a, const GarantiaItem& b) { return a.fim < b.fim; });
  for (const auto& [chave, origem] : meses_) {
    GarantiaMes mes = origem;
    mes.Label = absl::StrCat(date::GetMonthName(types::Time(mes.referencia, SaoPaulo()), "pt-BR"),
                             "/", absl::FormatTime("%y", mes.referencia, SaoPaulo()));
    mes.Total = mes.Produtos + mes.Servicos;
    mes.Valor = number::R2(mes.Valor);
    d.MaxMes = std::max(d.MaxMes, mes.Total);
    d.PorMes.push_back(std::move(mes));
  }
  std::stable_sort(
      d.PorMes.begin(), d.PorMes.end(),
      [](const GarantiaMes& a, const GarantiaMes& b) { return a.referencia < b.referencia; });
  // The bars are scaled to the fullest month, not to each month's own total: with a maximum of 8,
  // a month of 3 products and 1 service gets 37.5 and 12.5. Without months there is nothing to
  // divide by.
  if (d.MaxMes > 0) {
    for (auto& mes : d.PorMes) {
      mes.ProdutosPct = number::R2(100.0 * static_cast<double>(mes.Produtos) / d.MaxMes);
      mes.ServicosPct = number::R2(100.0 * static_cast<double>(mes.Servicos) / d.MaxMes);
    }
  }
  return d;
}

std::string RelatorioGarantia::PedidosJson(const report::RelatorioModel& m) const {
  Json out{
      {"dadosRelatorio", {{"criterio", m.dados_relatorio.criterio}, {"titulo", kTituloGarantia}}}};
  // An organization with no field set serializes to zero bytes and goes out as null.
  out["org"] = m.org.ByteSizeLong() > 0 ? report::OrgPorCampos(m.org) : Json(nullptr);
  // With no document gathered, "data" is null and not an empty list.
  out["data"] = pedidos_.empty() ? Json(nullptr) : pedidos_;
  // Invalid UTF-8 in a name is replaced in the dump; the default handling would throw and lose the
  // whole report.
  return timezone::ConvertTimestamps(out.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The time argument is ignored: the report keeps the instant given at construction, by which the
// lines were already chosen.
absl::StatusOr<std::string> RelatorioGarantia::Finaliza(const report::RelatorioModel& m,
                                                        absl::Time) const {
  if (!html_) return PedidosJson(m);
  return RenderizaPagina("garantia.html", tpl::ToValue(Dados(m)));
}

}  // namespace dv::pedido::paginas
