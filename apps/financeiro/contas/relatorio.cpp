// The titles of a report request as one JSON document for the report
// layouts: the company, a title and the text that tells the filter, and the
// titles in their JSON form. The layouts render elsewhere.
#include <nlohmann/json.hpp>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "absl/strings/strip.h"
#include "absl/time/time.h"
#include "apps/financeiro/contas/service.h"
#include "apps/report/report.h"
#include "date/date.h"
#include "google/protobuf/util/json_util.h"
#include "models/context_helpers.h"
#include "number/number.h"

namespace dv::contas {
namespace {

using ::contas::Contas;

// Whatever a report asks, it covers at most this many titles.
constexpr int kLimiteDoRelatorio = 10000;

// The date fields a report's filter may close its period on.
::Filter FiltroDoRelatorio() {
  ::Filter f;
  // Of these date fields, the due date alone carries a starting value, the current month; the
  // others are listed with an empty value.
  for (const char* campo :
       {"vencimento", "createdAt", "dataHoraQuitacao", "cancelamentoDataHora", "previsaoPagamento",
        "dateCompetence", "pagamentos[*].dataHora", "importadoEm"}) {
    ::condition* c = f.add_conditions();
    c->set_field_name(campo);
    c->set_field_type(::DATE);
    c->set_operator_(::BETWEEN);
    // The view makes this a comparison of text; comparing the two character pointers would not be.
    if (std::string_view(campo) == "vencimento") c->set_value("currentmonth");
  }
  return f;
}

// Turns protobuf's "has" flag into a null pointer, since the getter of an unset field returns a
// zero date that looks like a real one. The pointer refers into the request, which must outlive
// it.
const google::protobuf::Timestamp* Se(bool has, const google::protobuf::Timestamp& ts) {
  return has ? &ts : nullptr;
}

// Does not check the timestamp: an unset one would print as 01/01/1970, so callers test the "has"
// flag first. UTC keeps the day independent of the server's time zone.
std::string Dia(const google::protobuf::Timestamp& ts) {
  return absl::FormatTime("%d/%m/%Y", absl::FromUnixSeconds(ts.seconds()), absl::UTCTimeZone());
}

std::string Dinheiro(double v) { return number::FormatMoney(v, "BRL", 2); }

// The name a title carries for an id it refers to, when no registry is
// asked: the titles listed name their person, referenced person, account
// and cost centre.
std::string NomeNosTitulos(const std::vector<Contas>& titulos, const std::string& id,
                           const std::string& (Contas::*campo_id)() const,
                           const std::string& (Contas::*campo_nome)() const) {
  // The first title with the id decides, as the titles listed repeat the same reference. When none
  // has it, the id itself is shown in place of the name.
  for (const auto& t : titulos) {
    if ((t.*campo_id)() == id) return (t.*campo_nome)();
  }
  return id;
}

// The kind word of the combined instance: its filter's first condition on
// "tipo" says "rec" for receivables; anything else reads as payables.
std::string PalavraDoFiltro(const ::Filter& f) {
  for (const auto& c : f.conditions()) {
    if (c.field_name() == "tipo") return c.value() == kTipoReceber ? "Receber" : "Pagar";
  }
  return "Pagar";
}

}  // namespace

// Each piece ends with a comma and a space, so pieces can be added without knowing which comes
// last; the final separator is cut at the end. A person named Ana with a due date from 1 March
// 2024 gives "Pessoa: Ana, Vencimento de 01/03/2024".
std::string CriterioDoRelatorio(const ::contas::ListContasRequest& r, const NomesDoFiltro& nomes) {
  std::string s;
  // The request's id decides whether the piece appears, while the text shows the name resolved by
  // NomesDoRelatorio.
  if (!r.pessoa_id().empty()) absl::StrAppendFormat(&s, "Pessoa: %s, ", nomes.pessoa);
  if (!r.pessoa_referencia_id().empty()) {
    absl::StrAppendFormat(&s, " Pessoa Referenciada: %s, ", nomes.pessoaReferencia);
  }
  if (r.situacao_size() > 0) {
    s += "Situações:";
    for (const auto& x : r.situacao()) absl::StrAppendFormat(&s, " %s, ", x);
  }
  if (!r.plano_conta_id().empty()) absl::StrAppendFormat(&s, "Plano Conta: %s, ", nomes.planoConta);
  if (!r.centro_custo_id().empty()) {
    absl::StrAppendFormat(&s, "Centro Custo: %s, ", nomes.centroCusto);
  }
  // The two ends of a period are independent pieces, so a filter open on one side prints just the
  // side it has.
  if (r.has_emissao_gte()) absl::StrAppendFormat(&s, "Data Emissão de %s, ", Dia(r.emissao_gte()));
  if (r.has_emissao_lte()) absl::StrAppendFormat(&s, "Data Emissão até %s, ", Dia(r.emissao_lte()));
  if (r.has_vencimento_gte())
    absl::StrAppendFormat(&s, "Vencimento de %s, ", Dia(r.vencimento_gte()));
  if (r.has_vencimento_lte())
    absl::StrAppendFormat(&s, "Vencimento até %s, ", Dia(r.vencimento_lte()));
  if (r.has_quitacao_gte()) absl::StrAppendFormat(&s, "Quitação de %s, ", Dia(r.quitacao_gte()));
  if (r.has_quitacao_lte()) absl::StrAppendFormat(&s, "Quitação até %s, ", Dia(r.quitacao_lte()));
  // Zero means no limit for both totals, as these fields are tested by value and not by presence.
  if (r.total_gte() > 0) absl::StrAppendFormat(&s, "Total maior que %s, ", Dinheiro(r.total_gte()));
  if (r.total_lte() > 0) absl::StrAppendFormat(&s, "Total menor que %s, ", Dinheiro(r.total_lte()));
  for (const auto& m : r.tipo_moeda()) {
    // Only USD is told apart; another value is shown as BRL.
    absl::StrAppendFormat(&s, "Moeda igual a %s, ", m == "USD" ? "USD" : "BRL");
  }
  if (s.empty()) s = "Nenhum filtro definido";
  for (const auto& o : r.order_by()) {
    std::string rotulo;
    for (const auto& [chave, texto] :
         std::vector<std::pair<std::string, std::string>>{{"vencimento", "Vencimento"},
                                                          {"dataHoraEmissao", "Data de emissão"},
                                                          {"situacao", "Situação"},
                                                          {"valor", "Valor da conta"},
                                                          {"pessoaId", "Pessoa"}}) {
      // Matches by part of the name, so a qualified field such as "x.valor" still finds its label.
      // The first key in the list that matches wins, so the order of the list matters.
      if (absl::StrContains(o.field_name(), chave)) {
        rotulo = texto;
        break;
      }
    }
    absl::StrAppendFormat(&s, "Ordenado por %s%s, ", rotulo,
                          o.direction() == ::DESC ? "(Decrescente)" : "(Crescente)");
  }
  // Removes the separator left by the last piece; a text without one, such as that of an empty
  // filter with no ordering, stays whole.
  if (absl::EndsWith(s, ", ")) s.resize(s.size() - 2);
  return s;
}

// `palavra` is "Receber" or "Pagar", so "contasSimples" for receivables gives "Relatorio de Contas
// (Receber) Lista Simples".
std::string TituloDoRelatorio(const std::string& tipo_relatorio, const std::string& palavra) {
  const std::string base = absl::StrFormat("Relatorio de Contas (%s) ", palavra);
  if (tipo_relatorio == "contasSimples") return base + "Lista Simples";
  if (tipo_relatorio == "contasDetalhada") return base + "Lista Detalhada";
  if (tipo_relatorio == "contasPorMoeda") return base + "Agrupado por Moeda";
  if (tipo_relatorio == "contasPorAnoMes") return base + "Por Ano e Mês de Vencimento";
  if (tipo_relatorio == "contasPorPessoa") return base + "Agrupado por Pessoa";
  if (tipo_relatorio == "contasPorVencimento") return base + "Por Vencimento";
  if (tipo_relatorio == "contasPorPlanoContas" || tipo_relatorio == "contasPorCentroCustos") {
    // Reuses the end of the type as the title: "contasPorPlanoContas" without "contasPor" leaves
    // "PlanoContas".
    return base + "Agrupado por " + tipo_relatorio.substr(std::string("contasPor").size());
  }
  if (tipo_relatorio == "contasPorMoedaPagamento") return base + "Por Moeda e Forma de Pagamento";
  if (tipo_relatorio == "contasPorPessoaReferencia")
    return base + "Agrupado por Pessoa Referenciada";
  // A type not listed above still gets a title, a general one with the kind alone.
  return absl::StrFormat("Relatório de Contas a %s ", palavra);
}

// Finds the names behind the filter's ids. A configured registry is asked; without one, the name
// is taken from the titles already listed, which is why they are passed in.
absl::StatusOr<NomesDoFiltro> ServicoContas::NomesDoRelatorio(
    const Context& ctx, const ::contas::ListContasRequest& r,
    const std::vector<Contas>& titulos) const {
  NomesDoFiltro n;
  auto pessoa = [&](const std::string& id, const std::string& (Contas::*campo_id)() const,
                    const std::string& (Contas::*campo_nome)() const,
                    std::string* nome) -> absl::Status {
    // No id, no read: the name stays empty, and CriterioDoRelatorio skips the piece on the same
    // condition.
    if (id.empty()) return absl::OkStatus();
    if (!d_.pessoa) {
      *nome = NomeNosTitulos(titulos, id, campo_id, campo_nome);
      return absl::OkStatus();
    }
    auto p = d_.pessoa(ctx, id);
    // An error from the registry fails the whole report; it does not fall back to the names in the
    // titles.
    if (!p.ok()) return p.status();
    *nome = p->name();
    return absl::OkStatus();
  };
  // The same steps as `pessoa`, for registries whose reader returns the name itself instead of a
  // record.
  auto cadastro =
      [&](const std::string& id,
          const std::function<absl::StatusOr<std::string>(const Context&, const std::string&)>&
              leitura,
          const std::string& (Contas::*campo_id)() const,
          const std::string& (Contas::*campo_nome)() const, std::string* nome) -> absl::Status {
    // Tested before the reader, so an unused filter costs no read even with a registry configured.
    if (id.empty()) return absl::OkStatus();
    if (!leitura) {
      *nome = NomeNosTitulos(titulos, id, campo_id, campo_nome);
      return absl::OkStatus();
    }
    auto lido = leitura(ctx, id);
    if (!lido.ok()) return lido.status();
    *nome = *std::move(lido);
    return absl::OkStatus();
  };
  // One read per name, in the text's order; the first failure ends it.
  if (auto st = pessoa(r.pessoa_id(), &Contas::pessoa_id, &Contas::pessoa_nome, &n.pessoa);
      !st.ok()) {
    return st;
  }
  if (auto st = pessoa(r.pessoa_referencia_id(), &Contas::pessoa_referencia_id,
                       &Contas::pessoa_referencia_nome, &n.pessoaReferencia);
      !st.ok()) {
    return st;
  }
  // The account plan and the cost centre differ only in the reader and in the pair of title fields
  // used as fallback.
  if (auto st = cadastro(r.plano_conta_id(), d_.nomeDoPlanoDeContas, &Contas::plano_conta_id,
                         &Contas::plano_conta_nome, &n.planoConta);
      !st.ok()) {
    return st;
  }
  if (auto st = cadastro(r.centro_custo_id(), d_.nomeDoCentroDeCusto, &Contas::centro_custo_id,
                         &Contas::centro_custo_nome, &n.centroCusto);
      !st.ok()) {
    return st;
  }
  return n;
}

// Checks the period, lists the titles, resolves the names for the filter text and packs it into
// one document. The order matters: a refused period costs no listing, and an empty list costs no
// name lookup.
absl::StatusOr<::contas::ReportResponse> ServicoContas::Report(
    const Context& ctx, const ::contas::ReportRequest& pedido) const {
  ::contas::ListContasRequest lr = pedido.list_contas_request();
  // Called for its effect: it makes the filter present even when the request came without one.
  lr.mutable_filter();
  if (auto st = report::ValidaPeriodo(
          {lr.ids().begin(), lr.ids().end()}, lr.filter(), FiltroDoRelatorio(),
          {Se(lr.has_vencimento_gte(), lr.vencimento_gte()),
           Se(lr.has_vencimento_lte(), lr.vencimento_lte()),
           Se(lr.has_emissao_gte(), lr.emissao_gte()), Se(lr.has_emissao_lte(), lr.emissao_lte()),
           Se(lr.has_quitacao_gte(), lr.quitacao_gte()),
           Se(lr.has_quitacao_lte(), lr.quitacao_lte())});
      !st.ok()) {
    return st;
  }
  // Keeps the request as it was before the report's limit goes in; the names, the filter text and
  // the kind word are taken from this copy.
  const ::contas::ListContasRequest original = lr;
  // Replaces whatever limit the caller sent, higher or lower.
  lr.mutable_filter()->set_limit(kLimiteDoRelatorio);
  auto lista = server_.List(ctx, lr);
  if (!lista.ok()) return lista.status();
  ::contas::ReportResponse out;
  // No titles is not an error: the response is present but carries no document.
  if (lista->contas_list_size() == 0) {
    out.mutable_response();
    return out;
  }
  // A copy of its own, because placeholder payments may be added to it below.
  std::vector<Contas> titulos(lista->contas_list().begin(), lista->contas_list().end());
  // Without the company's record in the context the block goes empty.
  const org::Org do_contexto = models::GetOrgFromContext(ctx);
  report::RelatorioModel m;
  m.org.set_name(do_contexto.name());
  m.org.set_cpfcnpj(do_contexto.cpfcnpj());
  m.org.set_endendereco(do_contexto.endendereco());
  m.org.set_endnumero(do_contexto.endnumero());
  m.org.set_endbairro(do_contexto.endbairro());
  m.org.set_endcidade(do_contexto.endcidade());
  m.org.set_endcep(do_contexto.endcep());
  m.org.set_enduf(do_contexto.enduf());
  m.org.set_telefone(do_contexto.telefone());
  m.org.set_logolink(do_contexto.logolink());
  m.org.set_logobase64(do_contexto.logobase64());
  // An embedded logo wins over the link. A failed fetch is ignored, so the report goes out without
  // the picture.
  if (m.org.logobase64().empty() && !m.org.logolink().empty() && d_.logo) {
    auto logo = d_.logo(ctx, m.org.logolink());
    if (logo.ok()) m.org.set_logobase64(*logo);
  }
  auto nomes = NomesDoRelatorio(ctx, original, titulos);
  if (!nomes.ok()) return nomes.status();
  m.dados_relatorio.criterio = CriterioDoRelatorio(original, *nomes);
  // The combined instance has no kind of its own and reads the word from the filter; the other two
  // know theirs.
  const std::string palavra = tipo_.empty()           ? PalavraDoFiltro(original.filter())
                              : tipo_ == kTipoReceber ? "Receber"
                                                      : "Pagar";
  m.dados_relatorio.titulo = TituloDoRelatorio(pedido.tipo_relatorio(), palavra);
  // These two layouts print a title only with a payment row under it.
  const bool com_marcador =
      pedido.tipo_relatorio() == "contasSimples" || pedido.tipo_relatorio() == "contasDetalhada";
  m.data = nlohmann::ordered_json::array();
  for (auto& t : titulos) {
    // The placeholder's id "ignorar" marks a row that is no real payment. It goes into the local
    // copy, so the stored title is unchanged.
    if (com_marcador && t.pagamentos_size() == 0) t.add_pagamentos()->set_id("ignorar");
    std::string json;
    // Default options: names come out in lowerCamelCase, and plain fields at their default value,
    // such as an empty string, are left out of the JSON.
    google::protobuf::util::JsonPrintOptions o;
    auto st = google::protobuf::util::MessageToJsonString(t, &json, o);
    // One title that cannot be converted ends the report, rather than leaving a list that silently
    // lacks it.
    if (!st.ok()) return absl::InternalError(st.ToString());
    // Parsed back so that the title enters the document as an object; adding the text itself would
    // store one escaped string.
    m.data.push_back(nlohmann::ordered_json::parse(json));
  }
  out.mutable_response()->set_data(report::GetJson(m));
  return out;
}

}  // namespace dv::contas
