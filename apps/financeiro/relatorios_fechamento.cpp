// The closing reports, the shortage voucher and the general summary of a
// period over every operator's register.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "api/member_handler.h"
#include "apps/financeiro/relatorios.h"
#include "apps/report/report.h"
#include "date/date.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "timezone/timezone.h"
#include "tpl/value.h"
#include "types/time.h"

namespace dv::financeiro {

using ::fechamentocaixa::FechamentoCaixa;
using ::fechamentocaixa::ResumoGeralResponse;
using ::fechamentocaixa::ResumoGeralTotal;
using ::movimentocaixa::MovimentoCaixa;

// The voucher as its layout reads it.
struct HoraDoVale {
  // Keeps its default value when the closing has no creation time, because ValeDiferenca assigns
  // it only after has_createdat().
  types::Time time;
};
// What the template reads under .Data. The creation time sits in a record of its own so that the
// path .Data.CreatedAt.Time resolves one level at a time.
struct DadosDoVale {
  HoraDoVale created_at;
  std::string usuario_caixa_nome;
  double diferenca = 0;
};
struct Vale {
  org::Org org;
  DadosDoVale data;
  std::string valor_descricao;
};

// The strings given here are the names the template uses, not the C++ members. Renaming one means
// changing the matching path in kLayoutVale as well.
void DescribeRecord(tpl::Record<HoraDoVale>& r, const HoraDoVale*) {
  r.Name("CreatedAt").Field("Time", &HoraDoVale::time);
}
void DescribeRecord(tpl::Record<DadosDoVale>& r, const DadosDoVale*) {
  r.Name("FechamentoCaixa")
      .Field("CreatedAt", &DadosDoVale::created_at)
      .Field("UsuarioCaixaNome", &DadosDoVale::usuario_caixa_nome)
      .Field("Diferenca", &DadosDoVale::diferenca);
}
// The root of the template's data: .Org, .Data and .ValorDescricao in kLayoutVale start from these
// three names.
void DescribeRecord(tpl::Record<Vale>& r, const Vale*) {
  r.Name("vale")
      .Field("Org", &Vale::org)
      .Field("Data", &Vale::data)
      .Field("ValorDescricao", &Vale::valor_descricao);
}

using namespace impressao;

namespace {

// Used in two places: ValeDiferenca renders it on the server, and LayoutsDeFechamentos hands out
// the same text as the voucher's layout, so an edit here changes both. The values taken from the
// data go through escapeHtml, since a name or an address may hold characters that HTML would read
// as markup.
constexpr char kLayoutVale[] = R"HTML(<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<title>RECIBO</title>
<style>
@page { size: 21cm 29.7cm; margin: 5px; }
body { margin: 5px; font-family: Arial, Helvetica, sans-serif; font-size: 13px; color: #000; }
.folha { width: 21cm; max-width: 100%; box-sizing: border-box; }
.quadro { border: 1px solid #000; padding: 10px; }
.empresa { border: 1px solid #000; padding: 8px; display: flex; gap: 12px; align-items: center; }
.logo { width: 208px; height: 102px; object-fit: contain; }
.nome { font-size: 20px; font-weight: bold; }
.titulo { font-weight: bold; text-align: center; margin: 16px 0; }
.dados { border: 1px solid #000; padding: 8px; }
.dados div { margin: 4px 0; }
.assinaturas { display: flex; flex-wrap: wrap; justify-content: space-around; }
.assinatura { width: 350px; margin-top: 60px; border-top: 1px solid #000; text-align: center; }
</style>
</head>
<body>
<div class="folha"><div class="quadro">
  <div class="empresa">
    {{- if .Org.LogoLink }}<img class="logo" src="{{ escapeHtml .Org.LogoLink }}" alt="">{{ end }}
    <div>
      <div class="nome">{{ escapeHtml .Org.Name }}</div>
      <div>CNPJ: {{ escapeHtml (formatCpfCnpj .Org.CpfCnpj) }}</div>
      <div>{{ escapeHtml .Org.EndEndereco }}, {{ escapeHtml .Org.EndNumero }} - {{ escapeHtml .Org.EndBairro }}, CEP:{{ escapeHtml .Org.EndCep }}</div>
      <div>{{ escapeHtml .Org.EndCidade }}-{{ escapeHtml .Org.EndUf }}</div>
      <div>{{ escapeHtml (formatTelefone .Org.Telefone) }}</div>
      <div>{{ escapeHtml .Org.Email }}</div>
    </div>
  </div>
  <div class="titulo">ADIANTAMENTO SALARIO / VALE</div>
  <div class="dados">
    <div><b>Data:</b> {{ escapeHtml (formatDataHoraPadrao .Data.CreatedAt.Time) }}</div>
    <div><b>Nome do Empregado:</b> {{ escapeHtml .Data.UsuarioCaixaNome }}</div>
    <div><b>Valor:</b> {{ escapeHtml (formatDinheiro .Data.Diferenca 2) }} ({{ escapeHtml .ValorDescricao }})</div>
  </div>
  <div class="assinaturas">
    <div class="assinatura">DATA DO VALE</div>
    <div class="assinatura">AUTORIZO O DESCONTO EM</div>
    <div class="assinatura">AUTORIZO DESCONTO EM FOLHA</div>
  </div>
</div></div>
</body>
</html>
)HTML";

constexpr char kSemModalidade[] = "SEM MODALIDADE";

// Turns an optional protobuf field into a pointer that is null when the field is absent. The
// getter of an unset field still returns a default timestamp, which is why the flag is passed
// apart. The pointer aims into the message itself, so it must not outlive that message.
const google::protobuf::Timestamp* Se(bool has, const google::protobuf::Timestamp& t) {
  return has ? &t : nullptr;
}

// A pair compares its first member and then its second, so timestamps order correctly down to the
// nanosecond: {10, 5} comes before {10, 7}, and both before {11, 0}.
std::pair<int64_t, int32_t> Instante(const google::protobuf::Timestamp& t) {
  return {t.seconds(), t.nanos()};
}

// The running count and sum of one payment type. The sum stays unrounded until Lista writes it
// out.
struct Total {
  int32_t quantidade = 0;
  double valor = 0;
};

// Writes the groups from the largest value to the smallest. The map already yields them by name
// and the sort is stable, so equal values stay in name order: A 10, B 30, C 10 comes out as B, A,
// C.
void Lista(const std::map<std::string, Total>& totais,
           google::protobuf::RepeatedPtrField<ResumoGeralTotal>* destino) {
  std::vector<ResumoGeralTotal> v;
  for (const auto& [modalidade, t] : totais) {
    ResumoGeralTotal x;
    x.set_modalidade(modalidade);
    x.set_quantidade(t.quantidade);
    // Rounded before the sort, so two groups that show the same amount also compare as equal.
    x.set_valor(number::R2(t.valor));
    v.push_back(std::move(x));
  }
  std::stable_sort(v.begin(), v.end(),
                   [](const auto& a, const auto& b) { return a.valor() > b.valor(); });
  for (auto& x : v) *destino->Add() = std::move(x);
}

// Gives movements without a payment type one shared label, so their amounts still show up in the
// lists instead of under a blank name.
std::string ModalidadeDoTotal(const MovimentoCaixa& m) {
  std::string s = Modalidade(m);
  return s.empty() ? kSemModalidade : s;
}

// Presence is checked first, because an absent bound would otherwise compare as zero seconds.
// Equal bounds are accepted: ResumoGeral includes both ends, so such a period is a single instant.
absl::Status ValidaPeriodoDoResumo(const ::fechamentocaixa::ResumoGeralRequest& r) {
  if (!date::IsValidTimestamp(Se(r.has_data_hora_inicial(), r.data_hora_inicial())) ||
      !date::IsValidTimestamp(Se(r.has_data_hora_final(), r.data_hora_final())))
    return absl::InvalidArgumentError("Informe o início e o fim do período");
  if (Instante(r.data_hora_final()) < Instante(r.data_hora_inicial()))
    return absl::InvalidArgumentError("O fim do período não pode ser antes do início");
  return absl::OkStatus();
}

// The label carries the sign and the amount is printed without it: -12.5 becomes FALTA followed by
// 12.5 as money.
std::string Diferenca(double d) {
  auto [rotulo, valor] = RotuloDiferenca(d);
  return absl::StrCat(rotulo, " ", Dinheiro(valor));
}

}  // namespace

::Filter FiltroRelatorioFechamentos() {
  ::Filter f;
  // Conditions keep the order in which they are added. The finished filter serves twice:
  // ReportFechamentos passes it to the period check, and LayoutsDeFechamentos attaches it to every
  // closing layout, so a field changed here affects both.
  auto add = [&f](::condition c) { *f.add_conditions() = std::move(c); };
  ::condition data = CondicaoDoFiltro("createdAt", "Data do fechamento", ::DATE, ::BETWEEN);
  // The default is a keyword and not a pair of dates, so this function needs no clock and returns
  // the same filter on any day.
  data.set_value("currentmonth");
  data.set_pin(true);
  add(std::move(data));
  ::condition situacao = CondicaoDoFiltro("situacao", "Situação", ::STRING, ::IN);
  // The upper-case text is the value and the other is only the label shown for it.
  for (const auto& [v, l] : {std::pair{"PENDENTE", "Pendente"}, std::pair{"ACEITO", "Aceito"},
                             std::pair{"REJEITADO", "Rejeitado"}}) {
    ::Values* x = situacao.add_values();
    x->set_value(v);
    x->set_label(l);
  }
  situacao.set_pin(true);
  add(std::move(situacao));
  add(CondicaoDoFiltro("usuarioCaixaId", "Operador do caixa", ::LOOKUP, ::EQUALS, "auth/User"));
  add(CondicaoDoFiltro("caixaId", "Caixa", ::LOOKUP, ::EQUALS, "financeiro/caixa/caixa/Caixa"));
  add(CondicaoDoFiltro("numero", "Número", ::INT, ::BETWEEN));
  add(CondicaoDoFiltro("dataHoraInicial", "Início do período", ::DATE, ::BETWEEN));
  add(CondicaoDoFiltro("dataHoraFinal", "Fim do período", ::DATE, ::BETWEEN));
  add(CondicaoDoFiltro("diferenca", "Diferença", ::FLOAT, ::BETWEEN));
  add(CondicaoDoFiltro("aprovadorId", "Aprovado por", ::LOOKUP, ::EQUALS, "auth/User"));
  add(CondicaoDoFiltro("dataHoraAprovacao", "Data da aprovação", ::DATE, ::BETWEEN));
  add(CondicaoDoFiltro("deviceId", "Caixa instalado (PDV)", ::LOOKUP, ::EQUALS,
                       "vendas/pdvterminal/Terminal"));
  add(CondicaoDoFiltro("obs", "Observação", ::STRING, ::CONTAINS));
  add(CondicaoDoFiltro("motivoRejeicao", "Motivo da rejeição", ::STRING, ::CONTAINS));
  return f;
}

// Reads a movement's kind from the start of its description and, separately, from its source. An
// opening of 100 in cash raises fundo_troco by 100, and a withdrawal stored as -50 raises sangrias
// by 50. An empty list gives totals of zero.
TotaisDoPeriodo ResumeMovimentos(const std::vector<MovimentoCaixa>& movimentos) {
  TotaisDoPeriodo t;
  for (const auto& m : movimentos) {
    const std::string d = Maiusculo(m.descricao());
    // Only cash openings count as change. An opening in another payment type fails this test and,
    // given its prefix, the next two as well, so it enters none of these three totals.
    if (absl::StartsWith(d, "ABERTURA") && absl::EqualsIgnoreCase(m.tipo_pagamento(), kDinheiro))
      t.fundo_troco += m.valor();
    else if (absl::StartsWith(d, "SANGRIA"))
      t.sangrias += std::fabs(m.valor());
    else if (absl::StartsWith(d, "SUPRIMENTO"))
      t.suprimentos += m.valor();
    // Not part of the chain above: sales are recognised by source alone, whatever the description
    // says. Reversals with a negative value lower the total.
    if (m.source() == kSourcePagamentoPedido) t.vendido += m.valor();
  }
  // Rounding waits until the sums are complete, so that small errors from each movement do not
  // pile up.
  t.fundo_troco = number::R2(t.fundo_troco);
  t.vendido = number::R2(t.vendido);
  t.suprimentos = number::R2(t.suprimentos);
  t.sangrias = number::R2(t.sangrias);
  return t;
}

// Returns the expected cash first and the counted cash second; FechamentoRow unpacks them in that
// order. Only the first cash line is used. A closing without one yields two zeros, which
// RotuloDiferenca then reports as CONFERIDO.
std::pair<double, double> DinheiroDaApuracao(const FechamentoCaixa& c) {
  for (const auto& l : c.valores())
    if (absl::EqualsIgnoreCase(l.tipopagamento(), kDinheiro))
      return {l.valorapurado(), l.valorinformado()};
  return {0, 0};
}

// Rounds before looking at the sign, so a tiny floating point residue is not reported as a surplus
// or a shortage. The amount returned is never negative: -30 gives FALTA and 30.
std::pair<std::string, double> RotuloDiferenca(double diferenca) {
  const double d = number::R2(diferenca);
  if (d > 0) return {"SOBRA", d};
  if (d < 0) return {"FALTA", -d};
  return {"CONFERIDO", 0};
}

// Three inputs give an empty text: a null pointer, zero seconds and the one negative constant
// tested here. Anything else is formatted in local time from its seconds, and the nanoseconds are
// ignored.
std::string FormataDataHora(const google::protobuf::Timestamp* t) {
  if (t == nullptr || t->seconds() == 0 || t->seconds() == -62135596800) return {};
  return HoraLocal(absl::FromUnixSeconds(t->seconds()));
}

// Builds the data of one closing as the report layouts read it, so the key names are a contract
// with them. ordered_json keeps the keys in the order they are set. The caller passes the time in,
// which gives all rows of one report the same print time.
nlohmann::ordered_json FechamentoRow(const FechamentoCaixa& c, const TotaisDoPeriodo& t,
                                     absl::Time agora) {
  using report::Numero;
  nlohmann::ordered_json valores = nlohmann::ordered_json::array();
  for (const auto& l : c.valores()) {
    valores.push_back({{"tipoPagamento", l.tipopagamento()},
                       {"valorInformado", Numero(l.valorinformado())},
                       {"entrada", Numero(l.entrada())},
                       {"saida", Numero(l.saida())},
                       {"valorApurado", Numero(l.valorapurado())},
                       {"diferenca", Numero(l.diferenca())}});
  }
  const auto [esperado, informado] = DinheiroDaApuracao(c);
  // Counted minus expected: with 200 expected and 180 counted the result is -20, shown as FALTA
  // 20. This covers cash only, while the key "diferenca" below copies the closing's own figure.
  const auto [rotulo, valor] = RotuloDiferenca(informado - esperado);
  nlohmann::ordered_json row;
  row["numero"] = c.numero();
  row["situacao"] = c.situacao();
  row["createdAt"] = FormataDataHora(Se(c.has_createdat(), c.createdat()));
  row["dataHoraInicial"] = FormataDataHora(Se(c.has_datahorainicial(), c.datahorainicial()));
  row["dataHoraFinal"] = FormataDataHora(Se(c.has_datahorafinal(), c.datahorafinal()));
  row["dataImpressao"] = HoraLocal(agora);
  row["caixaNome"] = c.caixanome();
  row["usuarioCaixaNome"] = c.usuariocaixanome();
  row["diferenca"] = Numero(c.diferenca());
  row["id"] = c.id();
  row["valores"] = std::move(valores);
  row["fundoTroco"] = Numero(t.fundo_troco);
  row["totalVendido"] = Numero(t.vendido);
  row["totalSuprimentos"] = Numero(t.suprimentos);
  row["totalSangrias"] = Numero(t.sangrias);
  row["dinheiroEsperado"] = Numero(number::R2(esperado));
  row["dinheiroInformado"] = Numero(number::R2(informado));
  row["sobraFalta"] = rotulo;
  row["sobraFaltaValor"] = Numero(valor);
  return row;
}

// Describes the request's filters in words for the report's header. The tests are independent, so
// a request with several bounds gets one phrase for each test it meets. Every phrase ends with a
// comma and a space, the last one included.
std::string CriterioFechamentos(const ::fechamentocaixa::ListFechamentoCaixaRequest& r) {
  std::string out;
  if (!r.caixaid().empty()) absl::StrAppend(&out, "Caixa: ", r.caixaid(), ", ");
  if (!r.usuariocaixaid().empty()) absl::StrAppend(&out, "Usuário: ", r.usuariocaixaid(), ", ");
  if (r.has_datahorainicialgte())
    absl::StrAppend(&out, "Data Movimento de ", DataDaLoja(r.datahorainicialgte()), ", ");
  if (r.has_datahorafinallte())
    absl::StrAppend(&out, "Data Movimento até ", DataDaLoja(r.datahorafinallte()), ", ");
  if (r.has_datahorainiciallte() && r.has_datahorafinalgte())
    absl::StrAppend(&out, "Data Movimento de ", DataDaLoja(r.datahorainiciallte()), " até ",
                    DataDaLoja(r.datahorafinalgte()), ", ");
  if (r.has_datahorainiciallte() && r.has_datahorafinallte())
    absl::StrAppend(&out, "Data Movimento de ", DataDaLoja(r.datahorainiciallte()), " até ",
                    DataDaLoja(r.datahorafinallte()), ", ");
  for (const auto& c : r.filter().conditions()) {
    // Of the generic filter only the creation date is put into words here, and just for its lower
    // and upper bounds. A value that cannot be read as a date is skipped without failing the
    // report.
    if (c.field_name() != "createdAt") continue;
    auto d = DataRfc3339(c.value());
    if (!d) continue;
    if (c.operator_() == ::GTE) absl::StrAppend(&out, "Data Movimento de ", *d, ", ");
    if (c.operator_() == ::LTE) absl::StrAppend(&out, "Data Movimento até ", *d, ", ");
  }
  // The generic description is used only when nothing above applied, so the two styles are never
  // mixed in one header.
  if (out.empty()) return report::BuildCriterioFromFilter(&r.filter());
  return out;
}

absl::StatusOr<::fechamentocaixa::ReportFechamentoCaixaResponse> ReportFechamentos(
    const FechamentoCaixaService& svc, const Context& ctx,
    const ::fechamentocaixa::ReportFechamentoCaixaRequest& req, absl::Time agora) {
  ::fechamentocaixa::ListFechamentoCaixaRequest lr = req.listfechamentocaixarequest();
  // lr is a copy, so the filter and the limit set on it leave the caller's request as it was sent.
  lr.mutable_filter();
  // The ids, the filter and the four explicit date bounds are judged together, and a refusal ends
  // the call before anything is listed.
  if (auto st = report::ValidaPeriodo({lr.ids().begin(), lr.ids().end()}, lr.filter(),
                                      FiltroRelatorioFechamentos(),
                                      {Se(lr.has_datahorainicialgte(), lr.datahorainicialgte()),
                                       Se(lr.has_datahorainiciallte(), lr.datahorainiciallte()),
                                       Se(lr.has_datahorafinalgte(), lr.datahorafinalgte()),
                                       Se(lr.has_datahorafinallte(), lr.datahorafinallte())});
      !st.ok())
    return st;
  // Taken before the limit is set, so a description built from the filter reflects what was asked
  // for and not the cap added on the next line.
  const std::string criterio = CriterioFechamentos(lr);
  // Replaces whatever limit the request carried, so the report does not stop at the size of a
  // screen page.
  lr.mutable_filter()->set_limit(10000);
  auto lista = svc.server().List(ctx, lr);
  if (!lista.ok()) return lista.status();
  // An empty result is an error here, so the user gets a message rather than a blank report.
  if (lista->fechamentocaixalist_size() == 0)
    return absl::NotFoundError("Fechamentos não encontrados");
  report::RelatorioModel model;
  model.dados_relatorio.criterio = criterio;
  model.org = OrgReduzida(models::GetOrgFromContext(ctx));
  model.data = nlohmann::ordered_json::array();
  for (const auto& c : lista->fechamentocaixalist()) {
    // One lookup per closing, so a report of 200 closings makes 200 of them after the listing. A
    // single failure ends the whole report, since a row without its movements would show totals of
    // zero.
    auto movs = svc.GetMovimentoCaixa(ctx, c);
    if (!movs.ok())
      return absl::InternalError(
          absl::StrCat("falha ao buscar movimentos do fechamento: ", movs.status().message()));
    model.data.push_back(FechamentoRow(c, ResumeMovimentos(*movs), agora));
  }
  ::fechamentocaixa::ReportFechamentoCaixaResponse out;
  out.mutable_response()->set_data(report::GetJson(model));
  return out;
}

// Issues the voucher an operator signs for a shortage. It loads the closing, refuses it unless
// cash is missing, fills a Vale and renders it to HTML, which travels in the response as plain
// data.
absl::StatusOr<::fechamentocaixa::FechamentoCaixaValeDiferencaResponse> ValeDiferenca(
    const FechamentoCaixaService& svc, const Context& ctx,
    const ::fechamentocaixa::FechamentoCaixaValeDiferencaRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError("ID do fechamento é obrigatório");
  ::fechamentocaixa::GetFechamentoCaixaRequest g;
  g.set_id(req.id());
  auto got = svc.server().Get(ctx, g);
  if (!got.ok()) return got.status();
  // A successful reply can still come without a closing, and reading on would then work with a
  // default one.
  if (!got->has_fechamentocaixa()) return absl::NotFoundError("Fechamento não encontrado");
  // A reference into got, which therefore has to stay alive and unmoved until the function ends.
  const FechamentoCaixa& c = got->fechamentocaixa();
  // Shortages are stored as negative differences. Zero and surpluses stop here, so everything
  // below can count on a value under zero.
  if (c.diferenca() >= 0)
    return absl::FailedPreconditionError(
        "o vale só pode ser gerado quando há diferença negativa (falta) no caixa");
  Vale vale;
  // The letterhead is the organisation of the current request, not something read from the
  // closing.
  vale.org = models::GetOrgFromContext(ctx);
  // The operator signs it: the time he reads is the shop's own.
  if (c.has_createdat())
    vale.data.created_at.time =
        types::Time(absl::FromUnixSeconds(c.createdat().seconds()), timezone::BusinessZone());
  vale.data.usuario_caixa_nome = c.usuariocaixanome();
  vale.data.diferenca = c.diferenca();
  // The amount in words is taken without the sign: a difference of -35.5 is spelled out as 35.5.
  vale.valor_descricao = number::GetValorMonetarioPorExtenso(std::fabs(c.diferenca()));
  // ToValue goes through the DescribeRecord overloads above to turn the struct into what the
  // template can read.
  auto html = report::HtmlReportRender(kLayoutVale, tpl::ToValue(vale));
  if (!html.ok())
    return absl::InternalError(absl::StrCat("erro ao gerar vale: ", html.status().message()));
  ::fechamentocaixa::FechamentoCaixaValeDiferencaResponse out;
  out.mutable_response()->set_data(*std::move(html));
  return out;
}

// Works only on the two lists it is given, so ResumoGeral can use it for a whole period and
// FormasFechamento for one closing. Each movement falls into exactly one branch, the first that
// matches, with the source tested ahead of the description. It does not set the period, which the
// caller has to add.
ResumoGeralResponse ResumeGeral(const std::vector<MovimentoCaixa>& movimentos,
                                const std::vector<FechamentoCaixa>& fechamentos) {
  ResumoGeralResponse s;
  double troco = 0, vendas = 0, recebimentos = 0, suprimentos = 0, outras_entradas = 0,
         pagamentos = 0, sangrias = 0, outras_saidas = 0;
  std::map<std::string, Total> por_forma, por_sangria;
  std::set<std::string> vendidos;
  for (const auto& m : movimentos) {
    const double v = m.valor();
    const std::string d = Maiusculo(m.descricao());
    if (m.source() == kSourcePagamentoPedido) {
      // Reversals are added with their sign: they lower the value of the payment type, yet still
      // raise its count by one.
      vendas += v;
      Total& t = por_forma[ModalidadeDoTotal(m)];
      t.quantidade++;
      t.valor += v;
      // Counts sales and not payments. The set keeps each document once, so document 15 paid as 60
      // and 40 adds 100 to the value but one to the number of sales. A reversal does not add a
      // sale, and movements with an empty number share a single entry.
      if (v > 0) vendidos.insert(m.doc_number());
    } else if (m.source() == "receivable") {
      recebimentos += v;
      // Receivables go into the same groups as sales, so the payment types together add up to
      // sales plus receipts.
      Total& t = por_forma[ModalidadeDoTotal(m)];
      t.quantidade++;
      t.valor += v;
    } else if (m.source() == "payable" || absl::StartsWith(d, "PAGAMENTO:")) {
      // Money paid out is negative, and subtracting it gives a positive total: -80 adds 80. A
      // positive entry of this kind lowers the total and is listed with a negative value.
      pagamentos -= v;
      auto* l = s.add_pagamentos_lista();
      std::string desc(absl::StripAsciiWhitespace(m.descricao()));
      // Drops the ten characters of the prefix from the original text, which keeps its own upper
      // and lower case: "Pagamento: Luz" is listed as "Luz". A payable without the prefix keeps
      // its whole description.
      if (absl::StartsWith(absl::AsciiStrToUpper(desc), "PAGAMENTO:")) desc = desc.substr(10);
      l->set_descricao(std::string(absl::StripAsciiWhitespace(desc)));
      l->set_categoria(m.plano_conta_nome());
      l->set_operador(m.user_name());
      l->set_modalidade(m.tipo_pagamento());
      l->set_valor(number::R2(-v));
      if (m.has_created_at()) *l->mutable_data_hora() = m.created_at();
    } else if (absl::StartsWith(d, "SANGRIA")) {
      // The absolute value makes a withdrawal count the same whether it was stored as 50 or -50.
      sangrias += std::fabs(v);
      Total& t = por_sangria[ModalidadeDoTotal(m)];
      t.quantidade++;
      t.valor += std::fabs(v);
    } else if (absl::StartsWith(d, "SUPRIMENTO")) {
      suprimentos += v;
    } else if (absl::StartsWith(d, "ABERTURA")) {
      // Openings count here in any payment type, unlike in ResumeMovimentos, which takes cash
      // only.
      troco += v;
    } else if (v >= 0) {
      // What matched no kind above is split by sign, so no movement is left out of the balance.
      // Zero falls on this side.
      outras_entradas += v;
    } else {
      outras_saidas += std::fabs(v);
    }
  }
  s.set_quantidade_vendas(static_cast<int32_t>(vendidos.size()));
  Lista(por_forma, s.mutable_formas_pagamento());
  Lista(por_sangria, s.mutable_sangrias_por_modalidade());
  s.set_troco_abertura(number::R2(troco));
  s.set_vendas(number::R2(vendas));
  s.set_recebimentos(number::R2(recebimentos));
  s.set_suprimentos(number::R2(suprimentos));
  s.set_outras_entradas(number::R2(outras_entradas));
  s.set_pagamentos(number::R2(pagamentos));
  s.set_sangrias(number::R2(sangrias));
  s.set_outras_saidas(number::R2(outras_saidas));
  // Adds the parts already rounded, so the total matches the lines a reader sums on paper. The
  // outer rounding removes what floating point addition leaves behind. The parts must therefore be
  // set first.
  s.set_total_entradas(number::R2(s.vendas() + s.troco_abertura() + s.recebimentos() +
                                  s.suprimentos() + s.outras_entradas()));
  s.set_total_saidas(number::R2(s.sangrias() + s.pagamentos() + s.outras_saidas()));
  // The opening change is part of the balance: 100 of change plus 500 in sales less 200 withdrawn
  // leaves 400.
  s.set_saldo(number::R2(s.total_entradas() - s.total_saidas()));
  double diferenca = 0;
  // One entry per closing and not per person, so an operator who closed twice in the period
  // appears twice.
  for (const auto& c : fechamentos) {
    auto* o = s.add_operadores();
    o->set_fechamento_id(c.id());
    o->set_numero(c.numero());
    o->set_operador(c.usuariocaixanome());
    o->set_situacao(c.situacao());
    if (c.has_datahorainicial()) *o->mutable_data_hora_inicial() = c.datahorainicial();
    if (c.has_datahorafinal()) *o->mutable_data_hora_final() = c.datahorafinal();
    // Both sums run over all payment types of the closing. The difference is copied from the
    // closing instead of being worked out again from them.
    double apurado = 0, informado = 0;
    for (const auto& l : c.valores()) {
      apurado += l.valorapurado();
      informado += l.valorinformado();
    }
    o->set_apurado(number::R2(apurado));
    o->set_informado(number::R2(informado));
    o->set_diferenca(c.diferenca());
    diferenca += c.diferenca();
  }
  s.set_diferenca(number::R2(diferenca));
  return s;
}

// The format stops at the minute, so a bound at 08:00:45 is shown as 08:00.
std::string PeriodoTexto(const google::protobuf::Timestamp& inicio,
                         const google::protobuf::Timestamp& fim) {
  return absl::StrCat(HoraLocal(absl::FromUnixSeconds(inicio.seconds()), "%d/%m/%Y %H:%M"), " a ",
                      HoraLocal(absl::FromUnixSeconds(fim.seconds()), "%d/%m/%Y %H:%M"));
}

// Lays out the summary as plain text for the notice. Empty strings in the list become blank lines
// between sections when it is joined. The period is read from the summary itself, so it must have
// been set before this is called.
std::string TextoResumoGeral(const ResumoGeralResponse& s) {
  std::vector<std::string> l;
  l.push_back(absl::StrCat("Período: ", PeriodoTexto(s.data_hora_inicial(), s.data_hora_final())));
  l.push_back("");
  l.push_back("ENTRADAS");
  l.push_back(absl::StrCat("Troco de abertura: ", Dinheiro(s.troco_abertura())));
  l.push_back(absl::StrFormat("Vendas (%d): %s", s.quantidade_vendas(), Dinheiro(s.vendas())));
  l.push_back(absl::StrCat("Recebimentos: ", Dinheiro(s.recebimentos())));
  l.push_back(absl::StrCat("Suprimentos: ", Dinheiro(s.suprimentos())));
  // The main lines are printed even at zero, so the reader sees they were considered. This
  // leftover line appears only when there is something in it.
  if (s.outras_entradas() != 0)
    l.push_back(absl::StrCat("Outras entradas: ", Dinheiro(s.outras_entradas())));
  l.push_back(absl::StrCat("Total das entradas: ", Dinheiro(s.total_entradas())));
  if (s.formas_pagamento_size() > 0) {
    l.push_back("");
    l.push_back("FORMAS DE PAGAMENTO");
    for (const auto& t : s.formas_pagamento())
      l.push_back(absl::StrCat(t.modalidade(), ": ", Dinheiro(t.valor())));
  }
  l.push_back("");
  l.push_back("SAÍDAS");
  l.push_back(absl::StrCat("Pagamentos: ", Dinheiro(s.pagamentos())));
  l.push_back(absl::StrCat("Sangrias: ", Dinheiro(s.sangrias())));
  if (s.outras_saidas() != 0)
    l.push_back(absl::StrCat("Outras saídas: ", Dinheiro(s.outras_saidas())));
  l.push_back(absl::StrCat("Total das saídas: ", Dinheiro(s.total_saidas())));
  // Sections built from lists are left out with their heading when the list is empty.
  if (s.sangrias_por_modalidade_size() > 0) {
    l.push_back("");
    l.push_back("SANGRIAS");
    for (const auto& t : s.sangrias_por_modalidade())
      l.push_back(
          absl::StrFormat("%s (%d): %s", t.modalidade(), t.quantidade(), Dinheiro(t.valor())));
  }
  if (s.pagamentos_lista_size() > 0) {
    l.push_back("");
    l.push_back("PAGAMENTOS");
    for (const auto& p : s.pagamentos_lista())
      l.push_back(absl::StrCat(p.descricao(), ": ", Dinheiro(p.valor())));
  }
  if (s.operadores_size() > 0) {
    l.push_back("");
    l.push_back("FECHAMENTOS DOS OPERADORES");
    for (const auto& o : s.operadores())
      l.push_back(
          absl::StrFormat("%s (nº %d): %s", o.operador(), o.numero(), Diferenca(o.diferenca())));
  }
  l.push_back("");
  l.push_back(absl::StrCat("Saldo nos caixas: ", Dinheiro(s.saldo())));
  l.push_back(absl::StrCat("Diferença dos fechamentos: ", Diferenca(s.diferenca())));
  return absl::StrJoin(l, "\n");
}

// The short text for a single closing: its operator and period, one line per payment type, and the
// difference last, with no line break after it.
std::string TextoFechamento(const FechamentoCaixa& c) {
  std::string out =
      absl::StrCat("Operador: ", c.usuariocaixanome(),
                   "\nPeríodo: ", PeriodoTexto(c.datahorainicial(), c.datahorafinal()), "\n");
  for (const auto& l : c.valores())
    absl::StrAppend(&out, l.tipopagamento(), ": apurado ", Dinheiro(l.valorapurado()),
                    ", informado ", Dinheiro(l.valorinformado()), "\n");
  return absl::StrCat(out, "Diferença: ", Diferenca(c.diferenca()));
}

// Gathers the period's movements and closings and lets ResumeGeral add them up. Both listings must
// succeed or come back empty, because a summary missing one of them would look complete.
absl::StatusOr<ResumoGeralResponse> ResumoGeral(const FechamentoCaixaService& svc,
                                                const Context& in,
                                                const ::fechamentocaixa::ResumoGeralRequest& req) {
  if (auto st = ValidaPeriodoDoResumo(req); !st.ok()) return st;
  // Both listings below run under this internal context, while the one received is left unchanged.
  const Context ctx = models::SetInternalRequest(in, svc.vizinhos().token_interno);
  const auto inicio = Instante(req.data_hora_inicial()), fim = Instante(req.data_hora_final());

  std::vector<MovimentoCaixa> movimentos;
  {
    ::movimentocaixa::ListMovimentoCaixaRequest lr;
    *lr.mutable_created_at_gte() = req.data_hora_inicial();
    *lr.mutable_created_at_lte() = req.data_hora_final();
    lr.set_limit(20000);
    auto lista = svc.movimentos().server().List(ctx, lr);
    // Not found means the period had no movements, which is a valid summary of zeros. Any other
    // failure ends the call.
    if (!lista.ok() && lista.status().code() != absl::StatusCode::kNotFound)
      return absl::InternalError(absl::StrCat(
          "falha ao consultar os movimentos de caixa do período: ", lista.status().message()));
    if (lista.ok()) {
      for (const auto& m : lista->movimento_caixa_list()) {
        // The bounds are applied again to the rows received, to the nanosecond and with both ends
        // included. Rows without a creation time cannot be placed in the period and are dropped.
        if (!m.has_created_at() || Instante(m.created_at()) < inicio ||
            Instante(m.created_at()) > fim)
          continue;
        // The sales register and each operator's own: never CENTRAL or the
        // personal one.
        if (m.caixa() != kCaixaVendas && m.caixa() != m.user_id()) continue;
        movimentos.push_back(m);
      }
    }
  }
  std::vector<FechamentoCaixa> fechamentos;
  {
    ::fechamentocaixa::ListFechamentoCaixaRequest lr;
    lr.mutable_filter()->set_limit(500);
    // Rejected closings are left out, so their differences do not reach the total. The order by
    // end time is the order in which operators appear in the summary. A closing belongs to the
    // period by its end, even when it began earlier.
    filter::Builder(lr.mutable_filter())
        .Ne("situacao", kFechamentoRejeitado)
        .OrderByAsc("dataHoraFinal");
    *lr.mutable_datahorafinalgte() = req.data_hora_inicial();
    *lr.mutable_datahorafinallte() = req.data_hora_final();
    auto lista = svc.server().List(ctx, lr);
    if (!lista.ok() && lista.status().code() != absl::StatusCode::kNotFound)
      return absl::InternalError(
          absl::StrCat("falha ao consultar os fechamentos do período: ", lista.status().message()));
    if (lista.ok())
      fechamentos.assign(lista->fechamentocaixalist().begin(), lista->fechamentocaixalist().end());
  }
  ResumoGeralResponse s = ResumeGeral(movimentos, fechamentos);
  *s.mutable_data_hora_inicial() = req.data_hora_inicial();
  *s.mutable_data_hora_final() = req.data_hora_final();
  return s;
}

// Wraps a finished summary as a notification. It needs the period that ResumoGeral fills in, since
// the title, the body and the source id all read it.
notification::Input AvisoDoResumoGeral(const ResumoGeralResponse& s) {
  notification::Input in;
  in.EventType = kAvisoFechamentoGeral;
  in.Title = absl::StrCat("Fechamento geral de caixa: ",
                          PeriodoTexto(s.data_hora_inicial(), s.data_hora_final()));
  in.Body = TextoResumoGeral(s);
  in.SourceModule = "financeiro.fechamentocaixa";
  // Derived from the two bounds in seconds, so the same period gives the same id on each sending,
  // for example geral:1000:2000.
  in.SourceId = absl::StrFormat("geral:%d:%d", s.data_hora_inicial().seconds(),
                                s.data_hora_final().seconds());
  in.ActionUrl = "/fechamento-geral";
  in.ActionLabel = "Abrir o fechamento geral";
  return in;
}

// Computes the summary, sends it as a notice and returns the very one that was sent. Nothing is
// sent when an earlier step fails.
absl::StatusOr<ResumoGeralResponse> EnviaResumoGeral(
    const FechamentoCaixaService& svc, const Context& ctx,
    const ::fechamentocaixa::ResumoGeralRequest& req) {
  // ResumoGeral repeats this check. Doing it here first means a wrong period is reported as such
  // even where notices are unavailable.
  if (auto st = ValidaPeriodoDoResumo(req); !st.ok()) return st;
  // Where no notification service delivers the notice, say so rather than
  // answer a summary as if it had been sent.
  if (!svc.vizinhos().avisos_entregues)
    return absl::FailedPreconditionError(kEnvioGeralIndisponivel);
  auto s = ResumoGeral(svc, ctx, req);
  if (!s.ok()) return s.status();
  svc.vizinhos().Notifica(ctx, AvisoDoResumoGeral(*s));
  return s;
}

// Gives the payment types and withdrawals of one closing, grouped by the same rules as the general
// summary.
absl::StatusOr<::fechamentocaixa::FormasFechamentoResponse> FormasFechamento(
    const FechamentoCaixaService& svc, const Context& ctx,
    const ::fechamentocaixa::FormasFechamentoRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError("ID do fechamento é obrigatório");
  ::fechamentocaixa::GetFechamentoCaixaRequest g;
  g.set_id(req.id());
  auto got = svc.server().Get(ctx, g);
  if (!got.ok()) return got.status();
  auto movs = svc.GetMovimentoCaixa(ctx, got->fechamentocaixa());
  if (!movs.ok())
    return absl::InternalError(
        absl::StrCat("falha ao consultar os movimentos do fechamento: ", movs.status().message()));
  // With no closings passed, the operators stay empty. Only two lists are moved out of the result
  // and the rest is discarded.
  ResumoGeralResponse s = ResumeGeral(*movs, {});
  ::fechamentocaixa::FormasFechamentoResponse out;
  *out.mutable_formas_pagamento() = std::move(*s.mutable_formas_pagamento());
  *out.mutable_sangrias_por_modalidade() = std::move(*s.mutable_sangrias_por_modalidade());
  return out;
}

std::vector<GrupoDeLayouts> LayoutsDeFechamentos() {
  // The second text names the field of the report request that ReportFechamentos reads its filters
  // from.
  const ::datasource::DataSource fonte =
      FonteRelatorio("/api/fechamento-caixa/report", "listFechamentoCaixaRequest");
  const ::Filter filtro = FiltroRelatorioFechamentos();
  // Gives every layout the same data source and filter. It captures both by reference, so it must
  // not be used outside this function.
  auto layout = [&](std::string nome, std::string descricao, int prioridade,
                    ::report::FrameworkType framework, std::string texto) {
    ::report::Report r = Layout(std::move(nome), std::move(descricao), framework, std::move(texto));
    r.set_priority(prioridade);
    *r.mutable_datasource() = fonte;
    *r.mutable_filter() = filtro;
    return r;
  };
  return {
      {"fechamento_caixa_impressao",
       {layout("FechamentoCaixa", "A4", 1, ::report::FRAMEWORK_TYPE_STIMULSOFT, ""),
        layout("fechamentoCaixaBobina", "Cupom", 2, ::report::FRAMEWORK_TYPE_STIMULSOFT, "")}},
      {"fechamento_caixa_vale",
       {layout("FechamentoCaixaVale", "Impressão de vale para diferença de caixa", 0,
               ::report::FRAMEWORK_TYPE_HTML, kLayoutVale)}},
  };
}

// Registers the methods one after another and returns the first failure without trying the rest.
// Each handler holds its own share of the service, which keeps it alive for as long as a handler
// exists.
absl::Status RegistraRelatoriosDeFechamentos(api::MethodTable& table,
                                             std::shared_ptr<FechamentoCaixaService> svc) {
  using namespace ::fechamentocaixa;
  const std::string kServico = "/fechamentocaixa.FechamentoCaixaService/";
  if (auto st = table.Handle<ReportFechamentoCaixaRequest, ReportFechamentoCaixaResponse>(
          kServico + "Report",
          [svc](Context& ctx, const ReportFechamentoCaixaRequest& r) {
            // The clock is read on each call and not at registration, so every report carries its
            // own time.
            return ReportFechamentos(*svc, ctx, r, absl::Now());
          });
      !st.ok())
    return st;
  if (auto st =
          table.Handle<FechamentoCaixaValeDiferencaRequest, FechamentoCaixaValeDiferencaResponse>(
              kServico + "FechamentoCaixaValeDiferenca",
              [svc](Context& ctx, const FechamentoCaixaValeDiferencaRequest& r) {
                return ValeDiferenca(*svc, ctx, r);
              });
      !st.ok())
    return st;
  if (auto st = table.Handle<ResumoGeralRequest, ResumoGeralResponse>(
          kServico + "ResumoGeral",
          [svc](Context& ctx, const ResumoGeralRequest& r) { return ResumoGeral(*svc, ctx, r); });
      !st.ok())
    return st;
  // Shares its request and response types with the method above; only the name decides whether a
  // notice goes out.
  if (auto st = table.Handle<ResumoGeralRequest, ResumoGeralResponse>(
          kServico + "EnviaResumoGeral",
          [svc](Context& ctx, const ResumoGeralRequest& r) {
            return EnviaResumoGeral(*svc, ctx, r);
          });
      !st.ok())
    return st;
  return table.Handle<FormasFechamentoRequest, FormasFechamentoResponse>(
      kServico + "FormasFechamento", [svc](Context& ctx, const FormasFechamentoRequest& r) {
        return FormasFechamento(*svc, ctx, r);
      });
}

}  // namespace dv::financeiro
