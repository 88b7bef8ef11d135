// The movement reports: the receipt the counter prints on its roll, and the
// data the designer layouts read.
#include "apps/financeiro/relatorios.h"

#include <algorithm>
#include <cmath>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "apps/report/report.h"
#include "date/date.h"
#include "file/embedded.h"
#include "filter/builders.h"
#include "google/protobuf/util/json_util.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "tpl/value.h"
#include "types/time.h"

// The designer layouts, built from the folder layouts/ (one file per name).
const dv::file::EmbeddedFS& LayoutsDoCaixa();

namespace dv::financeiro {

using ::movimentocaixa::MovimentoCaixa;

// The receipt as its layout reads it.
struct ItemComprovante {
  // Both texts are ready to print: the amount is already formatted as money when the item is
  // built, and the template only escapes it.
  std::string descricao;
  std::string valor;
};

struct Comprovante {
  // The template prints one ticket for each entry, so the default is one copy without a caption.
  // An empty vector would print no ticket at all, whereas an empty string only hides the caption
  // line.
  std::vector<std::string> vias = {""};
  std::string titulo, empresa, cpf_cnpj, endereco, modalidade, valor, descricao;
  std::vector<ItemComprovante> itens;
  // Caption placed before the person's name; MontaComprovante changes it to "Favorecido" for
  // payments and "Cliente" for receipts of money.
  std::string pessoa_rotulo = "Pessoa";
  // Empty values hide their lines for person, category, cost centre, register and signature.
  // Operator, time and print time are printed even when empty.
  std::string pessoa, categoria, centro_custo, caixa, operador, data_hora, assinatura,
      data_impressao;
};

// Binds the names used in the template to the members. The template looks them up as text, so
// renaming one here also means changing kLayoutComprovante.
void DescribeRecord(tpl::Record<ItemComprovante>& r, const ItemComprovante*) {
  r.Name("itemComprovante")
      .Field("Descricao", &ItemComprovante::descricao)
      .Field("Valor", &ItemComprovante::valor);
}

// "Vias" and "Itens" are lists the template ranges over, and the items are described by the
// overload above. A new member stays out of the template's reach until it gets a Field here.
void DescribeRecord(tpl::Record<Comprovante>& r, const Comprovante*) {
  r.Name("comprovanteCaixa")
      .Field("Vias", &Comprovante::vias)
      .Field("Titulo", &Comprovante::titulo)
      .Field("Empresa", &Comprovante::empresa)
      .Field("CpfCnpj", &Comprovante::cpf_cnpj)
      .Field("Endereco", &Comprovante::endereco)
      .Field("Modalidade", &Comprovante::modalidade)
      .Field("Valor", &Comprovante::valor)
      .Field("Descricao", &Comprovante::descricao)
      .Field("Itens", &Comprovante::itens)
      .Field("PessoaRotulo", &Comprovante::pessoa_rotulo)
      .Field("Pessoa", &Comprovante::pessoa)
      .Field("Categoria", &Comprovante::categoria)
      .Field("CentroCusto", &Comprovante::centro_custo)
      .Field("Caixa", &Comprovante::caixa)
      .Field("Operador", &Comprovante::operador)
      .Field("DataHora", &Comprovante::data_hora)
      .Field("Assinatura", &Comprovante::assinatura)
      .Field("DataImpressao", &Comprovante::data_impressao);
}

using namespace impressao;

namespace {

// Every value goes through escapeHtml: names and descriptions come from the
// cloud and from whoever typed them, and the page opens in the window that
// holds the session.
constexpr char kLayoutComprovante[] = R"HTML(<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<title>{{escapeHtml .Titulo}}</title>
<style>
body { margin: 0; background: #fff; color: #000; font-family: "Courier New", Courier, monospace; font-size: 12px; }
.via { width: 72mm; padding: 3mm; box-sizing: border-box; }
.centro { text-align: center; }
.negrito { font-weight: bold; }
.titulo { font-weight: bold; text-transform: uppercase; text-align: center; }
.pequeno { font-size: 10px; }
.tracejado { border-top: 1px dashed #000; margin: 4px 0; }
.linha { display: flex; justify-content: space-between; gap: 4px; }
.assinatura { border-top: 1px solid #000; margin: 28px 8px 2px; }
.quebra { page-break-after: always; break-after: page; }
@media print { @page { size: 80mm auto; margin: 0; } body { margin: 0; } }
</style>
</head>
<body>
{{- $c := . }}
{{- range $i, $via := .Vias }}
<div class="via{{ if not (isLast $i $c.Vias) }} quebra{{ end }}">
  <div class="centro negrito">{{ escapeHtml $c.Empresa }}</div>
  {{- if $c.CpfCnpj }}<div class="centro">CNPJ/CPF {{ escapeHtml $c.CpfCnpj }}</div>{{ end }}
  {{- if $c.Endereco }}<div class="centro">{{ escapeHtml $c.Endereco }}</div>{{ end }}
  {{- if $via }}<div class="centro pequeno">{{ escapeHtml $via }}</div>{{ end }}
  <div class="tracejado"></div>
  <div class="titulo">{{ escapeHtml $c.Titulo }}</div>
  <div class="tracejado"></div>
  {{- if $c.Modalidade }}<div>Modalidade: {{ escapeHtml $c.Modalidade }}</div>{{ end }}
  <div>Valor da operação: <span class="negrito">{{ escapeHtml $c.Valor }}</span></div>
  {{- if $c.Descricao }}<div>Descrição: <span class="negrito">{{ escapeHtml $c.Descricao }}</span></div>{{ end }}
  {{- range $c.Itens }}
  <div class="linha"><span>{{ escapeHtml .Descricao }}</span><span>{{ escapeHtml .Valor }}</span></div>
  {{- end }}
  {{- if or $c.Pessoa $c.Categoria $c.CentroCusto }}<div class="tracejado"></div>{{ end }}
  {{- if $c.Pessoa }}<div>{{ escapeHtml $c.PessoaRotulo }}: {{ escapeHtml $c.Pessoa }}</div>{{ end }}
  {{- if $c.Categoria }}<div>Categoria: {{ escapeHtml $c.Categoria }}</div>{{ end }}
  {{- if $c.CentroCusto }}<div>Centro de custo: {{ escapeHtml $c.CentroCusto }}</div>{{ end }}
  <div class="tracejado"></div>
  <div class="linha"><span>Operador: {{ escapeHtml $c.Operador }}</span><span>{{ escapeHtml $c.DataHora }}</span></div>
  {{- if $c.Caixa }}<div class="pequeno">Caixa: {{ escapeHtml $c.Caixa }}</div>{{ end }}
  <div class="centro">* NÃO É DOCUMENTO FISCAL *</div>
  {{- if $c.Assinatura }}<div class="assinatura"></div><div class="centro">{{ escapeHtml $c.Assinatura }}</div>{{ end }}
  <div class="centro pequeno">Impresso em {{ escapeHtml $c.DataImpressao }}</div>
</div>
{{- end }}
</body>
</html>
)HTML";

// Builds one receipt from one or more movements. The first supplies everything in the header
// (nature, payment mode, person, category, register, operator, time), while the amounts and item
// lines come from all of them. The caller must pass at least one movement, which RenderComprovante
// checks.
Comprovante MontaComprovante(const org::Org& org, const std::vector<MovimentoCaixa>& movs,
                             absl::Time agora) {
  const MovimentoCaixa& p = movs.front();
  Comprovante c;
  c.titulo = NaturezaMovimento(p);
  c.empresa = org.name();
  c.cpf_cnpj = str::FormatCpfCnpj(org.cpfcnpj());
  c.endereco = EnderecoOrg(org);
  c.modalidade = Modalidade(p);
  c.pessoa = p.pessoa_nome();
  c.categoria = p.plano_conta_nome();
  c.centro_custo = p.centro_custo_nome();
  c.caixa = p.caixa_nome();
  c.operador = p.user_name();
  // A missing or invalid creation time leaves data_hora empty, where converting it anyway would
  // print a time in 1970.
  if (p.has_created_at() && date::IsValidTimestamp(&p.created_at()))
    c.data_hora = HoraLocal(absl::FromUnixSeconds(p.created_at().seconds()));
  c.data_impressao = HoraLocal(agora);
  // Outgoing movements carry a negative value, but a receipt states the amount handled, so signs
  // are dropped both in the lines and in the sum: a single movement of -50 prints as 50, and two
  // of -30 and -20 also total 50.
  double total = 0;
  for (const auto& m : movs) {
    total += std::fabs(m.valor());
    c.itens.push_back({DescricaoItem(m), Dinheiro(std::fabs(m.valor()))});
  }
  // Rounding removes the binary residue of adding doubles: 0.1 + 0.2 gives 0.30000000000000004 and
  // becomes 0.30 before it is formatted.
  c.valor = Dinheiro(number::RoundFloat(total, 2));
  // With one movement the item line would repeat the total just above it, so its text moves to the
  // description line and the list is emptied. With two or more the description stays empty and the
  // list is printed.
  if (c.itens.size() == 1) {
    c.descricao = c.itens.front().descricao;
    c.itens.clear();
  }
  // These texts must match what NaturezaMovimento returns, letter for letter. "ABERTURA DE CAIXA"
  // and "MOVIMENTO DE CAIXA" match no branch and keep the defaults: one copy, the caption "Pessoa"
  // and no signature line.
  if (c.titulo == "SANGRIA" || c.titulo == "SUPRIMENTO") {
    c.assinatura = "Responsável";
  } else if (c.titulo == "PAGAMENTO") {
    c.pessoa_rotulo = "Favorecido";
    c.assinatura = "Recebedor";
  } else if (c.titulo == "RECEBIMENTO") {
    // Two entries make the template print two tickets, with a page break after the first one only.
    c.vias = {"1ª via: cliente", "2ª via: operador"};
    c.pessoa_rotulo = "Cliente";
    c.assinatura = "Operador";
  }
  return c;
}

// Goes through protobuf's JSON text and parses it back into an ordered document, which keeps the
// keys in the order they were written. Parsing is told not to throw, so text that cannot be parsed
// would give a discarded value and not an exception.
absl::StatusOr<nlohmann::ordered_json> ComoJson(const google::protobuf::Message& m) {
  std::string json;
  if (auto st = google::protobuf::util::MessageToJsonString(m, &json); !st.ok())
    return absl::InternalError(st.message().ToString());
  return nlohmann::ordered_json::parse(json, nullptr, false);
}

}  // namespace

namespace impressao {

std::string Dinheiro(double v) { return number::FormatMoney(v, "BRL", 2); }

// Trims and upper-cases ASCII letters only, so " Sangria " becomes "SANGRIA" while accented
// letters keep their case. Prefixes compared with the result should therefore be plain ASCII.
std::string Maiusculo(std::string_view s) {
  return absl::AsciiStrToUpper(absl::StripAsciiWhitespace(absl::string_view(s.data(), s.size())));
}

// The day is taken in the shop's zone, not in UTC: where the zone is three hours behind, 01:00 UTC
// on the 2nd prints as the 1st.
std::string DataDaLoja(const google::protobuf::Timestamp& t) {
  return HoraLocal(absl::FromUnixSeconds(t.seconds()), "%d/%m/%Y");
}

// Accepts only a full RFC 3339 time with its offset. A keyword such as "today" or a bare date
// gives nullopt, which callers use to leave the date out of the text, not to fail the report.
std::optional<std::string> DataRfc3339(const std::string& v) {
  absl::Time t;
  std::string err;
  if (!absl::ParseTime(absl::RFC3339_full, v, &t, &err)) return std::nullopt;
  return HoraLocal(t, "%d/%m/%Y");
}

// The dates and times printed by these reports are formatted here, so receipts, criteria and
// listings agree on the shop's zone whatever the machine's own zone is.
std::string HoraLocal(absl::Time t, const char* formato) {
  return absl::FormatTime(formato, t, timezone::BusinessZone());
}

::condition CondicaoDoFiltro(std::string campo, std::string rotulo, ::FieldType tipo, ::Operator op,
                             std::string lookup) {
  ::condition c;
  c.set_field_name(std::move(campo));
  c.set_label(std::move(rotulo));
  c.set_field_type(tipo);
  // The generated setter ends in an underscore because "operator" is a C++ keyword; set_template_
  // further down has the same reason.
  c.set_operator_(op);
  c.set_lookup_url(std::move(lookup));
  return c;
}

::datasource::DataSource FonteRelatorio(const std::string& url, const std::string& chave) {
  ::datasource::DataSource f;
  f.set_name("orvantel");
  f.set_type(::datasource::DATASOURCE_TYPE_REST);
  f.set_url(url);
  auto* rest = f.mutable_rest_config();
  rest->set_method(::datasource::HTTP_METHOD_POST);
  (*rest->mutable_headers())["content-type"] = "application/json";
  // With chave "listMovimentoCaixaRequest" the body is
  // {"listMovimentoCaixaRequest":{"filter":${filter}}}. The ${filter} mark stays as text for
  // whoever runs the source to fill in, and has no quotes because a JSON object takes its place.
  // chave is inserted without escaping, so it must be a plain field name.
  rest->set_body(absl::StrCat(R"({")", chave, R"(":{"filter":${filter}}})"));
  // Path of the report text inside the answer: ReportMovimentos writes it to the data field of
  // response.
  rest->set_response_field("response.data");
  return f;
}

// Turns "movimentoCaixaBobina" into "layouts/movimentoCaixaBobina.json" and returns a copy of the
// embedded text. A name without a file gives an empty string and no error, so a misspelt layout
// name shows up as an empty template.
std::string LayoutDoDesigner(std::string_view nome) {
  const auto* f = LayoutsDoCaixa().Find(std::string("layouts/").append(nome).append(".json"));
  return f ? std::string(f->data) : std::string();
}

::report::Report Layout(std::string nome, std::string descricao, ::report::FrameworkType framework,
                        std::string layout) {
  // The embedded file is looked up only for a designer layout that came without its text; an HTML
  // layout keeps what it was given. This has to run before nome is moved into the report below.
  if (framework == ::report::FRAMEWORK_TYPE_STIMULSOFT && layout.empty())
    layout = LayoutDoDesigner(nome);
  ::report::Report r;
  r.set_nome(std::move(nome));
  r.set_descricao(std::move(descricao));
  r.set_framework(framework);
  r.set_template_(std::move(layout));
  return r;
}

}  // namespace impressao

::Filter FiltroRelatorioMovimentos() {
  ::Filter f;
  // Appends in call order, so the calls below also set the order of the conditions in the filter.
  auto add = [&f](::condition c) { *f.add_conditions() = std::move(c); };
  ::condition periodo = CondicaoDoFiltro("createdAt", "Período", ::DATE, ::BETWEEN);
  // A keyword, so the default period follows the day on which the report is opened.
  // ReportMovimentos also hands this filter to the period check, so a change here affects that
  // check as well as the screen.
  periodo.set_value("today");
  periodo.set_pin(true);
  add(std::move(periodo));
  add(CondicaoDoFiltro("competence", "Competência", ::DATE, ::BETWEEN));
  add(CondicaoDoFiltro("caixa", "Caixa", ::LOOKUP, ::EQUALS, "financeiro/caixa/caixa/Caixa"));
  add(CondicaoDoFiltro("planoContaId", "Plano de contas", ::LOOKUP, ::IN,
                       "financeiro/PlanoConta/PlanoConta"));
  add(CondicaoDoFiltro("centroCustoId", "Centro de custo", ::LOOKUP, ::IN,
                       "financeiro/CentroCusto/CentroCusto"));
  add(CondicaoDoFiltro("userId", "Usuário", ::LOOKUP, ::IN, "auth/User"));
  add(CondicaoDoFiltro("pessoaId", "Pessoa", ::LOOKUP, ::IN, "person/Person"));
  add(CondicaoDoFiltro("formaPagamentoId", "Forma de Pagamento", ::LOOKUP, ::IN,
                       "vendas/formapagamento/FormaPagamento"));
  add(CondicaoDoFiltro("tipoPagamento", "Tipo de Pagamento", ::STRING, ::IN));
  ::condition operacao = CondicaoDoFiltro("operacao", "Operação", ::STRING, ::IN);
  // The stored operation is a single letter, "c" or "d"; the label is only what the user sees.
  for (const auto& [v, l] : {std::pair{"c", "Crédito"}, std::pair{"d", "Débito"}}) {
    ::Values* x = operacao.add_values();
    x->set_value(v);
    x->set_label(l);
  }
  add(std::move(operacao));
  add(CondicaoDoFiltro("valor", "Valor", ::FLOAT, ::BETWEEN));
  add(CondicaoDoFiltro("descricao", "Descrição", ::STRING, ::CONTAINS));
  add(CondicaoDoFiltro("docNumber", "Nº do documento", ::STRING, ::EQUALS));
  return f;
}

// The source is tested before the text, so a receivable is a "RECEBIMENTO" even when its
// description starts with "Sangria". The payment prefix needs its colon: "Pagamento: luz" is a
// payment, while "Pagamento de luz" counts as one only when the source is "payable". Whatever
// matches nothing gets the general title.
std::string NaturezaMovimento(const MovimentoCaixa& m) {
  const std::string d = Maiusculo(m.descricao());
  if (m.source() == "receivable") return "RECEBIMENTO";
  if (m.source() == "payable" || absl::StartsWith(d, "PAGAMENTO:")) return "PAGAMENTO";
  if (absl::StartsWith(d, "SANGRIA")) return "SANGRIA";
  if (absl::StartsWith(d, "SUPRIMENTO")) return "SUPRIMENTO";
  if (absl::StartsWith(d, "ABERTURA")) return "ABERTURA DE CAIXA";
  return "MOVIMENTO DE CAIXA";
}

// Cleans the description for a receipt line: "Pagamento: Luz" with document 123 becomes "Luz (doc.
// 123)". A text that already contains the number is left as it is, so the number is not printed
// twice.
std::string DescricaoItem(const MovimentoCaixa& m) {
  std::string t(absl::StripAsciiWhitespace(m.descricao()));
  // The test runs on an upper-case copy and the cut on the original, which keeps the user's own
  // capitals. ASCII upper-casing does not change the length, so position 10, right after
  // "PAGAMENTO:", is the same in both.
  if (absl::StartsWith(absl::AsciiStrToUpper(t), "PAGAMENTO:"))
    t = std::string(absl::StripAsciiWhitespace(t.substr(10)));
  if (!m.doc_number().empty() && !absl::StrContains(t, m.doc_number()))
    t = absl::StrCat(t, " (doc. ", m.doc_number(), ")");
  return t;
}

// Joins payment type and payment form without repeating itself: "PIX" and "pix" give "PIX",
// "Cartão" and "Loja" give "Cartão · Loja". If only one is filled in, that one is returned; if
// neither is, the result is empty and the receipt drops the line.
std::string Modalidade(const MovimentoCaixa& m) {
  const std::string t(absl::StripAsciiWhitespace(m.tipo_pagamento()));
  const std::string f(absl::StripAsciiWhitespace(m.forma_pagamento_nome()));
  if (f.empty() || absl::EqualsIgnoreCase(f, t)) return t;
  if (!t.empty()) return absl::StrCat(t, " · ", f);
  return f;
}

// Blank parts are left out, so no stray separators appear: "Rua A", "10", "Centro", "Recife" and
// "PE" give "Rua A, 10, Centro · Recife/PE", and without a street just "Recife/PE". The state is
// printed only beside a city.
std::string EnderecoOrg(const org::Org& org) {
  std::vector<std::string> partes;
  // The getters return references to strings held by the message, so these pointers stay valid
  // throughout the loop.
  for (const std::string* p : {&org.endendereco(), &org.endnumero(), &org.endbairro()}) {
    std::string s(absl::StripAsciiWhitespace(*p));
    if (!s.empty()) partes.push_back(std::move(s));
  }
  const std::string rua = absl::StrJoin(partes, ", ");
  if (org.endcidade().empty()) return rua;
  std::string cidade = org.endcidade();
  if (!org.enduf().empty()) absl::StrAppend(&cidade, "/", org.enduf());
  return rua.empty() ? cidade : absl::StrCat(rua, " · ", cidade);
}

// Copies a fixed list of fields into a new message, so whatever else the organisation holds, its
// users included, stays out of the report's JSON. A layout that needs another field must have it
// added here.
org::Org OrgReduzida(const org::Org& org) {
  org::Org r;
  r.set_name(org.name());
  r.set_cpfcnpj(org.cpfcnpj());
  r.set_endcep(org.endcep());
  r.set_endendereco(org.endendereco());
  r.set_endnumero(org.endnumero());
  r.set_endbairro(org.endbairro());
  r.set_endcidade(org.endcidade());
  r.set_enduf(org.enduf());
  r.set_telefone(org.telefone());
  return r;
}

absl::StatusOr<std::string> RenderComprovante(const org::Org& org,
                                              const std::vector<MovimentoCaixa>& movimentos,
                                              absl::Time agora) {
  // MontaComprovante reads the first movement without checking, so an empty list has to stop here.
  if (movimentos.empty()) return absl::InvalidArgumentError("nenhum movimento para o comprovante");
  const Comprovante c = MontaComprovante(org, movimentos, agora);
  return report::HtmlReportRender(kLayoutComprovante, tpl::ToValue(c));
}

// The match is exact and case-sensitive. A type not in the table still gets a report, under the
// general title returned at the end.
std::string TituloRelatorioMovimentos(std::string_view tipo) {
  static const std::pair<std::string_view, std::string_view> kTitulos[] = {
      {"movimentoCaixaBobina", "Relatório de Movimento de Caixa (Bobina)"},
      {"movimentoCaixaPorAnoMes", "Relatório de Movimento de Caixa por Ano e Mês"},
      {"movimentoCaixaListaSimples", "Relatório de Movimento de Caixa (Lista Simples)"},
      {"movimentoCaixaPorPlanoConta",
       "Relatório de Movimento de Caixa Agrupado por Plano de Contas"},
      {"movimentoCaixaPorCentroCusto",
       "Relatório de Movimento de Caixa Agrupado por Centro de Custo"},
      {"movimentoCaixaBasicoPorUsuario", "Relatório de Movimento de Caixa Básico por Usuário"},
      {"movimentoCaixaPorTipoPagamento",
       "Relatório de Movimento de Caixa Agrupado por Tipo de Pagamento"},
      {"movimentoCaixaPorAnoMesResumidoFormaPagamento",
       "Relatório de Movimento de Caixa por Ano e Mês Resumido por Forma de Pagamento"},
  };
  for (const auto& [k, t] : kTitulos)
    if (k == tipo) return std::string(t);
  return "Relatório de Movimento de Caixa";
}

// Writes the line that tells the reader which selection the report covers. Each part ends in ", ",
// and the last separator is cut at the end: register "Loja 1" and user "Ana" give "Caixa Loja 1,
// Usuário Ana". Only when no part was written is the text built from the filter's conditions.
std::string CriterioMovimentos(const ::movimentocaixa::ListMovimentoCaixaRequest& r) {
  std::string out;
  for (const auto& c : r.filter().conditions()) {
    if (c.field_name() != "createdAt") continue;
    auto d = DataRfc3339(c.value());
    // Values that are not full times, such as period keywords, are skipped here and do not stop
    // the other parts from being written.
    if (!d) continue;
    if (c.operator_() == ::GTE) absl::StrAppend(&out, "Data Movimento de ", *d, ", ");
    if (c.operator_() == ::LTE) absl::StrAppend(&out, "Data Movimento até ", *d, ", ");
  }
  if (!r.caixa_nome().empty()) absl::StrAppend(&out, "Caixa ", r.caixa_nome(), ", ");
  if (!r.usuario_caixa_nome().empty())
    absl::StrAppend(&out, "Usuário ", r.usuario_caixa_nome(), ", ");
  // An unset field goes in as null, because its getter would return a default message with zero
  // seconds, which is a real moment in 1970.
  if (date::IsValidTimestamp(r.has_created_at_lte() ? &r.created_at_lte() : nullptr))
    absl::StrAppend(&out, "Data Movimento até ", DataDaLoja(r.created_at_lte()), ", ");
  if (date::IsValidTimestamp(r.has_created_at_gte() ? &r.created_at_gte() : nullptr))
    absl::StrAppend(&out, "Data Movimento de ", DataDaLoja(r.created_at_gte()), ", ");
  if (date::IsValidTimestamp(r.has_competence_gte() ? &r.competence_gte() : nullptr))
    absl::StrAppend(&out, "Data Competência de ", DataDaLoja(r.competence_gte()), ", ");
  if (date::IsValidTimestamp(r.has_competence_lte() ? &r.competence_lte() : nullptr))
    absl::StrAppend(&out, "Data Competência até ", DataDaLoja(r.competence_lte()), ", ");
  if (!r.tipo_pagamento().empty())
    absl::StrAppend(&out, "Tipo de Pagamento ", r.tipo_pagamento(), ", ");
  if (!r.plano_conta_nome().empty())
    absl::StrAppend(&out, "Plano de Contas ", r.plano_conta_nome(), ", ");
  if (!r.centro_custo_nome().empty())
    absl::StrAppend(&out, "Centro de Custo ", r.centro_custo_nome(), ", ");
  if (absl::EndsWith(out, ", ")) out.resize(out.size() - 2);
  if (out.empty()) return report::BuildCriterioFromFilter(&r.filter());
  return out;
}

absl::StatusOr<::movimentocaixa::ReportMovimentoCaixaResponse> ReportMovimentos(
    const MovimentoCaixaService& svc, const Context& ctx,
    const ::movimentocaixa::ReportMovimentoCaixaRequest& req, absl::Time agora) {
  ::movimentocaixa::ListMovimentoCaixaRequest lr = req.list_movimento_caixa_request();
  // Creates the filter when the request has none, so the copy kept in pedido carries one as well.
  lr.mutable_filter();
  // The receipt skips the period check: it prints chosen movements, not a span of time.
  const bool comprovante = req.tipo_relatorio() == kComprovante;
  if (!comprovante) {
    // Gives null for a field that was not sent. The pointers lead into lr, which must not change
    // until the check has returned.
    auto ts = [](bool has, const google::protobuf::Timestamp& t) { return has ? &t : nullptr; };
    if (auto st = report::ValidaPeriodo({lr.ids().begin(), lr.ids().end()}, lr.filter(),
                                        FiltroRelatorioMovimentos(),
                                        {ts(lr.has_created_at_gte(), lr.created_at_gte()),
                                         ts(lr.has_created_at_lte(), lr.created_at_lte()),
                                         ts(lr.has_competence_gte(), lr.competence_gte()),
                                         ts(lr.has_competence_lte(), lr.competence_lte()),
                                         ts(lr.has_dia_movimento(), lr.dia_movimento()),
                                         ts(lr.has_dia_movimento(), lr.dia_movimento())});
        !st.ok())
      return st;
  }
  // Copied before the limit and the ordering are added, so the printed criterion is built from
  // what the caller asked for and not from what the report added to the query.
  const ::movimentocaixa::ListMovimentoCaixaRequest pedido = lr;
  // Replaces any limit sent by the caller, so a small page size from a screen does not cut the
  // report short; 10000 movements is the most it asks for.
  lr.mutable_filter()->set_limit(10000);
  // Movements of one second in the order they were posted: the same print
  // from every store.
  filter::Builder(lr.mutable_filter()).OrderByAsc("createdAt").OrderByAsc("code");
  auto lista = svc.server().List(ctx, lr);
  if (!lista.ok()) return lista.status();
  // An empty selection is an error here, unlike in ReportBasico. It also ensures that the receipt
  // below gets at least one movement.
  if (lista->movimento_caixa_list_size() == 0)
    return absl::NotFoundError("Movimentos não encontrados");
  const org::Org org = models::GetOrgFromContext(ctx);
  ::movimentocaixa::ReportMovimentoCaixaResponse out;
  // The receipt answers with finished HTML in the same data field where the other types put JSON
  // for a designer layout, and it leaves before the report model is built.
  if (comprovante) {
    std::vector<MovimentoCaixa> movs(lista->movimento_caixa_list().begin(),
                                     lista->movimento_caixa_list().end());
    auto html = RenderComprovante(org, movs, agora);
    // The failure is reported as internal whatever its own code was; only its message is kept.
    if (!html.ok())
      return absl::InternalError(
          absl::StrCat("falha ao montar o comprovante: ", html.status().message()));
    out.mutable_response()->set_data(*std::move(html));
    return out;
  }
  report::RelatorioModel model;
  model.dados_relatorio.criterio = CriterioMovimentos(pedido);
  model.dados_relatorio.titulo = TituloRelatorioMovimentos(req.tipo_relatorio());
  model.org = OrgReduzida(org);
  model.data = nlohmann::ordered_json::array();
  for (const auto& m : lista->movimento_caixa_list()) {
    auto j = ComoJson(m);
    // One movement that cannot be converted ends the whole report, so a listing never goes out
    // with a row silently dropped.
    if (!j.ok()) return j.status();
    model.data.push_back(*std::move(j));
  }
  out.mutable_response()->set_data(report::GetJson(model));
  return out;
}

namespace {

// The company in its JSON form, without its members.
absl::StatusOr<nlohmann::ordered_json> OrgJson(const Context& ctx) {
  // The organisation is a local copy, so clearing its users does not touch the one in the context.
  org::Org org = models::GetOrgFromContext(ctx);
  org.clear_users();
  return ComoJson(org);
}

// Last step of the reports that build their own document: writes it as text and converts its
// timestamps. Writing throws on text that is not valid UTF-8, and the catch turns this into a
// status, as callers expect.
absl::StatusOr<std::string> Texto(const nlohmann::ordered_json& doc) {
  try {
    return timezone::ConvertTimestamps(doc.dump());
  } catch (const std::exception& e) {
    return absl::InternalError(e.what());
  }
}

// Total of one payment type within a year or a month. In the year's list mes stays 0.
struct TipoPagamentoTotal {
  int ano = 0, mes = 0;
  std::string nome;
  double total = 0;
};

// Entries are matched by payment type alone, so each list must belong to one year or one month;
// ano and mes are used only when a type appears for the first time. The sum is signed and rounded
// at each addition: 100 and then -30 of the same type give 70. The order is that of first
// appearance.
void SomaTipo(std::vector<TipoPagamentoTotal>& tipos, int ano, int mes, const MovimentoCaixa& m) {
  for (auto& t : tipos) {
    if (t.nome == m.tipo_pagamento()) {
      t.total = number::RoundFloat(t.total + m.valor(), 2);
      return;
    }
  }
  tipos.push_back({ano, mes, m.tipo_pagamento(), m.valor()});
}

nlohmann::ordered_json TiposJson(const std::vector<TipoPagamentoTotal>& tipos) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& t : tipos)
    out.push_back(
        {{"ano", t.ano}, {"mes", t.mes}, {"nome", t.nome}, {"total", report::Numero(t.total)}});
  return out;
}

}  // namespace

// Groups movements by year and then by month, with totals per payment type at both levels. PIX
// +100 and PIX -30 in March and cash +50 in April give a year of 120 (PIX 70, cash 50), March with
// 70 and April with 50. An empty list still gives a document, with an empty "anoMes".
absl::StatusOr<std::string> ReportPorAnoMes(const Context& ctx,
                                            const std::vector<MovimentoCaixa>& movimentos,
                                            const std::string& filtro) {
  // Filled by position further down, so the order of the fields matters here and in Ano.
  struct Mes {
    int ano = 0, mes = 0;
    double total = 0;
    nlohmann::ordered_json registros = nlohmann::ordered_json::array();
    std::vector<TipoPagamentoTotal> tipos;
  };
  struct Ano {
    int ano = 0;
    double total = 0;
    std::vector<Mes> meses;
    std::vector<TipoPagamentoTotal> tipos;
  };
  // Years and months keep the order in which the movements first mention them and are not sorted
  // here, so the caller's order decides that of the report.
  std::vector<Ano> anos;
  for (const auto& m : movimentos) {
    // A movement without a creation time belongs to no year or month, so it is left out of the
    // rows and of the totals.
    if (!m.has_created_at()) continue;
    // The shop's calendar: an evening movement belongs to its own day.
    const absl::CivilSecond c = absl::ToCivilSecond(absl::FromUnixSeconds(m.created_at().seconds()),
                                                    timezone::BusinessZone());
    const int ano = static_cast<int>(c.year()), mes = c.month();
    auto a = std::find_if(anos.begin(), anos.end(), [&](const Ano& x) { return x.ano == ano; });
    if (a == anos.end()) {
      // The new year starts with this movement already in its total and in its type list, which is
      // why only the other branch adds. Doing both would count the first movement twice.
      anos.push_back({ano, m.valor(), {}, {{ano, 0, m.tipo_pagamento(), m.valor()}}});
      // Adding to the vector may move its elements and invalidates the end iterator found above,
      // so the position is taken again.
      a = anos.end() - 1;
    } else {
      a->total += m.valor();
      SomaTipo(a->tipos, ano, 0, m);
    }
    auto x =
        std::find_if(a->meses.begin(), a->meses.end(), [&](const Mes& y) { return y.mes == mes; });
    // Converted before the month is touched, because both branches below store it. A failure
    // returns at once and the half-built groups are discarded.
    auto j = ComoJson(m);
    if (!j.ok()) return j.status();
    if (x == a->meses.end()) {
      // As with the year, the month begins with its first movement's value, and its one record and
      // one payment type are added just below.
      Mes novo{ano, mes, m.valor(), nlohmann::ordered_json::array(), {}};
      novo.registros.push_back(*std::move(j));
      novo.tipos.push_back({ano, mes, m.tipo_pagamento(), m.valor()});
      a->meses.push_back(std::move(novo));
    } else {
      x->registros.push_back(*std::move(j));
      // Year and month totals are summed without rounding; they pass through report::Numero when
      // the document is written.
      x->total += m.valor();
      SomaTipo(x->tipos, ano, mes, m);
    }
  }
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const auto& a : anos) {
    nlohmann::ordered_json meses = nlohmann::ordered_json::array();
    for (const auto& x : a.meses) {
      // The date serves only to look up the month's name, and the first day exists in every month.
      const types::Time dia(absl::FromCivil(absl::CivilDay(x.ano, x.mes, 1), absl::UTCTimeZone()));
      meses.push_back({{"mesDescricao", date::GetMonthName(dia, "pt-BR")},
                       {"ano", x.ano},
                       {"mes", x.mes},
                       {"total", report::Numero(x.total)},
                       {"registros", x.registros},
                       {"tiposPagamento", TiposJson(x.tipos)}});
    }
    lista.push_back({{"ano", a.ano},
                     {"total", report::Numero(a.total)},
                     {"meses", std::move(meses)},
                     {"tiposPagamento", TiposJson(a.tipos)}});
  }
  auto org = OrgJson(ctx);
  if (!org.ok()) return org.status();
  nlohmann::ordered_json doc;
  doc["relatorio"] = {{"titulo", "Relatório de Movimento de Caixa agrupado em Ano/Mês"},
                      {"filtro", filtro}};
  doc["Org"] = *std::move(org);
  doc["anoMes"] = std::move(lista);
  return Texto(doc);
}

// Prints one movement as a document with the company under "Org" and the movement under "Data",
// the keys its layout reads.
absl::StatusOr<std::string> ReportRegistro(const MovimentoCaixaService& svc, const Context& ctx,
                                           const std::string& id) {
  if (id.empty()) return absl::InvalidArgumentError("ID não foi informado");
  ::movimentocaixa::GetMovimentoCaixaRequest g;
  g.set_id(id);
  auto got = svc.server().Get(ctx, g);
  if (!got.ok()) return got.status();
  // A successful answer may still carry no movement, and that is reported as not found.
  if (!got->has_movimento_caixa()) return absl::NotFoundError("Registro não encontrado");
  // A copy, because the sign is changed for printing: a withdrawal of -80 is shown as 80, while
  // the movement in the store keeps its sign.
  MovimentoCaixa m = got->movimento_caixa();
  if (m.valor() < 0) m.set_valor(-m.valor());
  auto org = OrgJson(ctx);
  if (!org.ok()) return org.status();
  auto dados = ComoJson(m);
  if (!dados.ok()) return dados.status();
  nlohmann::ordered_json doc;
  doc["Org"] = *std::move(org);
  doc["Data"] = *std::move(dados);
  return Texto(doc);
}

absl::StatusOr<::report::Response> ReportBasico(
    const MovimentoCaixaService& svc, const Context& ctx,
    const ::movimentocaixa::ListMovimentoCaixaRequest* req, absl::Time agora) {
  // Tested before anything else because the next line copies through the pointer.
  if (req == nullptr) return absl::InvalidArgumentError("Request não pode ser nulo");
  ::movimentocaixa::ListMovimentoCaixaRequest lr = *req;
  ::Filter* f = lr.mutable_filter();
  // Each flag turns true once any condition names the field. The register is compulsory; a missing
  // date is filled in below with the current day.
  bool tem_caixa = false, tem_data = false;
  for (const auto& c : f->conditions()) {
    tem_caixa |= c.field_name() == "caixa";
    tem_data |= c.field_name() == "createdAt";
  }
  if (!tem_caixa) return absl::InvalidArgumentError("O caixa precisa ser informado");
  if (!tem_data) {
    // Today in the shop's zone, not the machine's (UTC on the terminal).
    // The bounds are written in UTC like the stored times: the store may
    // compare them as text, and "…T00:15Z" of the next UTC day would sort
    // after an end of day written with "-03:00" (the evening's movements
    // were left out of the day's report).
    const absl::TimeZone& z = timezone::BusinessZone();
    // The current moment comes in as an argument, so the day chosen depends on the caller's clock
    // reading and on the shop's zone.
    const absl::CivilDay hoje = absl::ToCivilDay(agora, z);
    // Adds one bound of the day to the filter. In a zone three hours behind UTC the day runs from
    // 03:00:00 UTC to 02:59:59 UTC of the next day.
    auto limite = [&](::Operator op, absl::CivilSecond s) {
      ::condition* c = f->add_conditions();
      c->set_field_name("createdAt");
      c->set_operator_(op);
      c->set_value(absl::FormatTime(absl::RFC3339_sec, absl::FromCivil(s, z), absl::UTCTimeZone()));
    };
    limite(::GTE, absl::CivilSecond(hoje));
    // 24 * 3600 - 1 is 86399 seconds, which takes 00:00:00 to 23:59:59. The sum is done on the
    // civil time, so it lands on 23:59:59 even on a day the clocks change.
    limite(::LTE, absl::CivilSecond(hoje) + (24 * 3600 - 1));
  }
  f->set_limit(10000);
  auto lista = svc.server().List(ctx, lr);
  if (!lista.ok()) return lista.status();
  // No movements is a successful, empty answer here, so callers must look at the data and not only
  // at the status.
  if (lista->movimento_caixa_list_size() == 0) return ::report::Response();
  const auto& movs = lista->movimento_caixa_list();
  // The register is named from the first movement, with its id when the name is empty. The list is
  // known to have at least one entry by now.
  std::string filtro = absl::StrCat(
      "Caixa: ", movs[0].caixa_nome().empty() ? movs[0].caixa() : movs[0].caixa_nome());
  std::string de, ate;
  // Reads the bounds back from the filter, so those sent by the caller and those added above are
  // described the same way. If a bound is repeated, the last one counts.
  for (const auto& c : f->conditions()) {
    if (c.field_name() != "createdAt") continue;
    if (c.operator_() == ::GTE) de = c.value();
    if (c.operator_() == ::LTE) ate = c.value();
  }
  auto d1 = DataRfc3339(de), d2 = DataRfc3339(ate);
  // The period is written only when both ends can be read as dates; otherwise the line names just
  // the register.
  if (d1 && d2) {
    // The comparison is between days as printed in the shop's zone, so a span from 00:00:00 to
    // 23:59:59 reads as a single day.
    if (*d1 == *d2) {
      filtro = absl::StrCat(filtro, ", Relatório com dados do dia ", *d1);
    } else {
      filtro = absl::StrCat(filtro, ", Relatório com dados a partir de ", *d1, " até ", *d2);
    }
  }
  // The latest cash movement's running balance closes the listing.
  const MovimentoCaixa* ultimo = nullptr;
  // Other payment types and movements without a time are passed over. Seconds are compared first
  // and nanoseconds next, and the comparison is strict, so of two with the same time the one
  // listed first is kept.
  for (const auto& m : movs) {
    if (m.tipo_pagamento() != kDinheiro || !m.has_created_at()) continue;
    if (!ultimo || std::pair(m.created_at().seconds(), m.created_at().nanos()) >
                       std::pair(ultimo->created_at().seconds(), ultimo->created_at().nanos()))
      ultimo = &m;
  }
  nlohmann::ordered_json registros = nlohmann::ordered_json::array();
  // Goes by index because the last row is treated differently. A movement of -25 gives entrada 0,
  // saida 25 and saldo -25. saldo_atual is 0 on each row but the last, which carries the running
  // balance found above, or 0 when no cash movement was found.
  for (int i = 0; i < movs.size(); ++i) {
    const MovimentoCaixa& m = movs[i];
    const absl::Time t = absl::FromUnixSeconds(m.created_at().seconds());
    registros.push_back(
        {{"id", m.id()},
         {"historico", m.descricao()},
         {"usuario_caixa_id", m.user_id()},
         {"usuario_caixa__first_name", m.user_name()},
         {"tipo_pagamento__nome", m.tipo_pagamento()},
         {"tipo_pagamento_id", ""},
         {"data_hora_movimento", HoraLocal(t, "%d/%m/%Y %H:%M:%S")},
         {"data_referencia", HoraLocal(t, "%d/%m/%Y")},
         {"entrada", report::Numero(m.valor() >= 0 ? m.valor() : 0)},
         {"saida", report::Numero(m.valor() < 0 ? -m.valor() : 0)},
         {"saldo", report::Numero(m.valor())},
         {"saldo_atual", report::Numero(i + 1 == movs.size() && ultimo ? ultimo->saldo() : 0)},
         {"pessoa", m.pessoa_nome()}});
  }
  const org::Org org = models::GetOrgFromContext(ctx);
  nlohmann::ordered_json doc;
  doc["relatorio"] = {{"titulo", "RELATÓRIO DE MOVIMENTO DE CAIXA AGRUPADO POR USUÁRIO - BÁSICO"},
                      {"filtro", filtro}};
  doc["empresa"] = {{"razao_social", org.name()}, {"cnpj", org.cpfcnpj()}};
  doc["registros"] = std::move(registros);
  auto texto = Texto(doc);
  if (!texto.ok()) return texto.status();
  ::report::Response out;
  out.set_data(*std::move(texto));
  return out;
}

std::vector<GrupoDeLayouts> LayoutsDeMovimentos() {
  // The key is the request's field for the list, so the filter chosen on screen arrives as the
  // filter that ReportMovimentos reads.
  const ::datasource::DataSource fonte =
      FonteRelatorio("/api/movimento-caixa/report", "listMovimentoCaixaRequest");
  const ::Filter filtro = FiltroRelatorioMovimentos();
  // Gives each layout its own copy of the data source and filter. For a designer layout nome is
  // also the name of its embedded file, so renaming one means renaming the other.
  auto layout = [&](std::string nome, std::string descricao, std::string categoria,
                    int prioridade_categoria, bool analitico,
                    ::report::FrameworkType framework = ::report::FRAMEWORK_TYPE_STIMULSOFT,
                    std::string texto = "") {
    ::report::Report r = Layout(std::move(nome), std::move(descricao), framework, std::move(texto));
    r.set_categoria(std::move(categoria));
    r.set_category_priority(prioridade_categoria);
    r.set_analytic(analitico);
    *r.mutable_datasource() = fonte;
    *r.mutable_filter() = filtro;
    return r;
  };
  // A dashboard is an analytic layout of category "Financeiro" with its own priority and the
  // dashboard type.
  auto painel = [&](std::string nome, std::string descricao, int prioridade) {
    ::report::Report r = layout(std::move(nome), std::move(descricao), "Financeiro", 4, true);
    r.set_priority(prioridade);
    r.set_tipo(::report::DASHBOARD);
    return r;
  };
  const std::string caixas = "Caixas/Bancos", impressoes = "Impressões de Movimentação";
  // The receipt is the only layout here that brings its own text, the HTML above. The others leave
  // it empty and so take their embedded designer file.
  return {
      {"mov_caixa_relatorio",
       {layout("movimentoCaixaBasicoPorUsuario", "Mov. Caixa Basico Por Usuário", caixas, 8, true),
        layout("fluxoCaixa", "Fluxo de Caixa", caixas, 8, true),
        layout("movimentoCaixaPorPlanoConta", "Mov. Caixa Agrupado por Plano de Contas", caixas, 8,
               true),
        layout("movimentoCaixaPorCentroCusto", "Mov. Caixa Agrupado por Centro de Custo", caixas, 8,
               true),
        layout("movimentoCaixaPorFormaPagamento", "Mov. Caixa Agrupado por Forma de Pagamento",
               caixas, 8, true)}},
      {"mov_caixa_impressao",
       {layout("movimentoCaixaBobina", "Mov. Caixa Bobina", impressoes, 8, false)}},
      {"mov_caixa_comprovante",
       {layout(kComprovante, "Comprovante", impressoes, 8, false, ::report::FRAMEWORK_TYPE_HTML,
               kLayoutComprovante)}},
      {"mov_caixa_dashboard",
       {painel("movimentoCaixa", "Caixas e Bancos", 1),
        painel("movimentoCaixaPorPessoa", "Movimento de Caixa por Pessoas", 2)}},
  };
}

// Registers the groups one by one, each under its module name and in the order of the list. The
// closings' registration uses it too, with its own groups.
void AddReports(report::ServicoDeLayouts* servico, std::vector<GrupoDeLayouts> grupos) {
  for (auto& g : grupos) report::AddDefaultReports(servico, g.modulo, g.layouts);
}

// The handler holds a shared pointer to the service, which keeps it alive for as long as the table
// keeps the handler.
absl::Status RegistraRelatoriosDeMovimentos(api::MethodTable& table,
                                            std::shared_ptr<MovimentoCaixaService> svc) {
  using namespace ::movimentocaixa;
  return table.Handle<ReportMovimentoCaixaRequest, ReportMovimentoCaixaResponse>(
      "/movimentocaixa.MovimentoCaixaService/Report",
      [svc](Context& ctx, const ReportMovimentoCaixaRequest& r) {
        // The clock is read at each call, so the printed time is that of the request and not of
        // the registration.
        return ReportMovimentos(*svc, ctx, r, absl::Now());
      });
}

}  // namespace dv::financeiro
