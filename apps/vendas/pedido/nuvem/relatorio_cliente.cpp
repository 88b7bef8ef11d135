/*
 * Declares, for one kind of sales service, a periodic customer report and the message type that
 * carries it. RegistraRelatorioCliente picks the Tipo, hands over the templates with their
 * example, then registers two callbacks: one finds the customers with documents in a period, the
 * other lists one customer's documents and builds the record through MontaRelatorioDocumentos.
 * Both callbacks filter by the same document code and the same situations, and must stay in step.
 * The record's values are already formatted as text, so the templates only place them.
 */
#include "apps/vendas/pedido/nuvem/relatorio_cliente.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "apps/vendas/pedido/lista/filtros.h"
#include "apps/vendas/pedido/relatorios/report.h"
#include "date/date.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::pedido::relatorio_cliente {
namespace {

// The prefix is written here, so the formatter is asked for the form without one: 240 gives "R$
// 240,00".
std::string Dinheiro(double v) {
  return absl::StrCat("R$ ", number::FormatMoney(v, "BRL_NOPREFIX", 2));
}

// A timestamp that is present but zero counts as missing; otherwise it would print as a date
// around 1 January 1970.
bool Valida(bool presente, const google::protobuf::Timestamp& ts) {
  return presente && date::IsValidTimestamp(&ts) && (ts.seconds() != 0 || ts.nanos() != 0);
}

// The day is the business zone's, not UTC's, so a document created late in the evening keeps its
// local date.
std::string DataBR(const google::protobuf::Timestamp& ts) {
  return absl::FormatTime("%d/%m/%Y", types::Instante(ts), timezone::BusinessZone());
}

// Used by both the customer query and the document list. CANCELADO is absent, which is what keeps
// cancelled documents out of the report.
const std::vector<std::string>& Situacoes() {
  static const std::vector<std::string> kSituacoes = {"PENDENTE", "FECHADO", "GEROU VENDA"};
  return kSituacoes;
}

std::string EnderecoDaEmpresa(const ::org::Org& o) {
  return str::JoinNonEmpty(
      " - ", {str::JoinNonEmpty(", ", {o.endendereco(), o.endnumero()}), o.endbairro(),
              str::JoinNonEmpty("/", {o.endcidade(), o.enduf()})});
}

constexpr char kDuvida[] =
    "Qualquer dúvida, responda esta mensagem informando o número do documento.";

// The names after each dot are the members of RelatorioDocumentosData and DocumentoDoRelatorio, so
// renaming a member means changing the templates too. Inside a range the dot is the current row,
// hence $.Contrato to reach the report's own flag. Heading and row test the same flag, which keeps
// the table's columns aligned.
std::vector<ModeloPadrao> Modelos() {
  const std::string assunto = "{{ .Titulo }} em {{ .Periodo }} · {{ .Empresa }}";
  const std::string email = absl::StrCat(
      R"(<div style="font-family:Arial,sans-serif;font-size:14px;max-width:680px">)",
      R"(<p>Olá, {{ .ClienteNome }}.</p>)",
      R"(<p>Este é o resumo dos seus {{ .Rotulo }} com {{ .Empresa }} em {{ .Periodo }}.</p>)",
      R"(<table cellpadding="4"><tr><td>Documentos no período</td><td>{{ .Total }}</td></tr>)",
      R"(<tr><td>Valor total</td><td>{{ .ValorTotal }}</td></tr>)",
      R"(<tr><td>Já pago</td><td>{{ .ValorPago }}</td></tr>)",
      R"(<tr><td>Falta pagar</td><td>{{ .Saldo }}{{ if gt .EmAberto 0 }} ({{ .EmAberto }} em aberto){{ end }}</td></tr></table>)",
      R"(<h3>{{ .Titulo }}</h3><table cellpadding="4" border="1" style="border-collapse:collapse">)",
      R"(<tr><th>Número</th><th>Data</th>{{ if .Contrato }}<th>Cobertura</th><th>Vencimento</th>{{ end }})",
      R"(<th>Situação</th><th>Itens</th><th>Valor</th><th>Pago</th><th>Pagamento</th></tr>)",
      R"({{ range .Documentos }}<tr><td>{{ .Numero }}</td><td>{{ .Data }}</td>)",
      R"({{ if $.Contrato }}<td>{{ .Cobertura }}</td><td>{{ .Vencimento }}</td>{{ end }})",
      R"(<td>{{ .Situacao }}</td><td>{{ .Itens }}</td><td>{{ .Valor }}</td><td>{{ .Pago }}</td>)",
      R"(<td>{{ .Pagamento }}</td></tr>{{ end }}</table>)", "<p>", kDuvida, "</p>",
      R"(<p style="color:#888;font-size:12px">{{ .Empresa }}</p></div>)");
  // The subject becomes the bold first line, because this channel's model is returned with an
  // empty subject. It walks Resumo instead of Documentos to stay short, and mentions Restantes
  // only when some were left out.
  const std::string whatsapp = absl::StrCat(
      "*", assunto,
      "*\n\nOlá, {{ .ClienteNome }}.\n\nDocumentos: {{ .Total }}\nValor total: {{ "
      ".ValorTotal }}\nJá pago: {{ .ValorPago }}\nFalta pagar: {{ .Saldo }}{{ if gt .EmAberto 0 "
      "}} ({{ .EmAberto }} em aberto){{ end }}\n\n{{ range .Resumo }}- Nº {{ .Numero }} · {{ "
      ".Data }} · {{ .Valor }} ({{ .Pagamento }})\n{{ end }}{{ if gt .Restantes 0 }}... e mais "
      "{{ .Restantes }} documentos.\n{{ end }}\n",
      kDuvida);
  return {{"CHANNEL_EMAIL", assunto, email}, {"CHANNEL_WHATSAPP", "", whatsapp}};
}

// The row fields are offered inside their whole range expression, since they have no meaning
// outside the loop.
std::vector<VariavelDeEnvio> Variaveis() {
  return {
      {"{{ .ClienteNome }}", "Nome do cliente"},
      {"{{ .Empresa }}", "Nome da sua empresa"},
      {"{{ .Periodo }}", "Período do relatório"},
      {"{{ .Titulo }}", "Título do relatório (ex.: Seus pedidos)"},
      {"{{ .Rotulo }}", "Nome dos documentos (ex.: pedidos)"},
      {"{{ .Total }}", "Documentos no período"},
      {"{{ .Pagos }}", "Documentos pagos"},
      {"{{ .EmAberto }}", "Documentos com valor a pagar"},
      {"{{ .ValorTotal }}", "Valor total dos documentos"},
      {"{{ .ValorPago }}", "Valor já pago"},
      {"{{ .Saldo }}", "Valor que falta pagar"},
      {"{{ range .Documentos }}{{ .Numero }} {{ .Data }} {{ .Situacao }} {{ .Itens }} {{ .Valor }} "
       "{{ .Pago }} {{ .Saldo }} {{ .Pagamento }} {{ .Cobertura }} {{ .Vencimento }}{{ end }}",
       "Lista dos documentos do período"},
      {"{{ range .Resumo }}{{ .Numero }} {{ .Valor }}{{ end }}",
       "Os 10 primeiros documentos, para a mensagem curta"},
      {"{{ .Restantes }}", "Documentos que ficaram fora da lista curta"},
  };
}

}  // namespace

// The seven texts fill Tipo by position: chave, nome, evento, titulo, rotulo, descricao, codigo.
// All are strings, so a swapped pair or a reordered struct would still compile. The codigo must be
// the document type as stored, because both the SQL and the list filter compare with it.
std::optional<Tipo> TipoDoServico(int tipoDoServico) {
  switch (tipoDoServico) {
    case kTipoPedido:
      return Tipo{"pedidos_do_cliente",
                  "Pedidos do cliente",
                  "vendas.relatorio_cliente_pedidos",
                  "Seus pedidos",
                  "pedidos",
                  "Os pedidos do cliente criados no período, fora os cancelados: número, data, "
                  "situação, itens, valor, quanto já pagou e quanto falta",
                  "ped"};
    case kTipoOs:
      return Tipo{"os_do_cliente",
                  "Ordens de serviço do cliente",
                  "vendas.relatorio_cliente_os",
                  "Suas ordens de serviço",
                  "ordens de serviço",
                  "As ordens de serviço do cliente criadas no período, fora as canceladas: número, "
                  "data, situação, itens, valor, quanto já pagou e quanto falta",
                  "os"};
    case kTipoContract:
      return Tipo{"contratos_do_cliente",
                  "Contratos do cliente",
                  "vendas.relatorio_cliente_contratos",
                  "Seus contratos",
                  "contratos",
                  "As parcelas de contrato do cliente geradas no período: número, cobertura, "
                  "vencimento, situação do contrato, valor, quanto já pagou e quanto falta",
                  "TIPO_CONTRACT"};
    default:
      return std::nullopt;
  }
}

// A contract document shows the status of its contract, not its own situation: one stored as
// PENDENTE with a suspended contract reads "Suspenso". An unset or unlisted contract status reads
// "Ativo", and an unknown situation on other documents reads "Pendente".
std::string SituacaoDoDocumento(const ::pedido::Pedido& doc) {
  if (doc.tipo() == "TIPO_CONTRACT" && doc.has_contract()) {
    switch (doc.contract().status()) {
      case ::pedido::CONTRACT_STATUS_INACTIVE:
        return "Inativo";
      case ::pedido::CONTRACT_STATUS_CANCELED:
        return "Cancelado";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      case ::pedido::CONTRACT_STATUS_BLOCKED:  // retired, still on contracts stored before
#pragma GCC diagnostic pop
        return "Bloqueado";
      case ::pedido::CONTRACT_STATUS_TRIAL:
        return "Em avaliação";
      case ::pedido::CONTRACT_STATUS_SUSPENDED:
        return "Suspenso";
      case ::pedido::CONTRACT_STATUS_TRIAL_EXPIRED:
        return "Avaliação encerrada";
      default:
        return "Ativo";
    }
  }
  if (doc.situacao() == "FECHADO") return "Fechado";
  if (doc.situacao() == "CANCELADO") return "Cancelado";
  if (doc.situacao() == "GEROU VENDA") return "Gerou venda";
  return "Pendente";
}

// Products come before services, whatever their order on the document. Products A to E and service
// S give "A, B, C e mais 3"; a document without lines gives an empty text.
std::string ItensDoDocumento(const ::pedido::Pedido& doc) {
  std::vector<std::string> nomes;
  for (const auto& p : doc.produtos()) nomes.push_back(p.nome());
  for (const auto& s : doc.servicos()) nomes.push_back(s.serviconome());
  if (nomes.empty()) return "";
  // Capped by the list's size so that the end iterator below never passes the last name.
  const size_t mostrados = std::min<size_t>(3, nomes.size());
  std::string out = absl::StrJoin(nomes.begin(), nomes.begin() + mostrados, ", ");
  if (nomes.size() > 3) absl::StrAppend(&out, " e mais ", nomes.size() - 3);
  return out;
}

// The period runs from the previous due date to the recurrence's. The first date goes without its
// year, as in "10/08 a 10/09/2026"; with no previous date it is "até 10/10/2026", and with no
// recurrence date it is empty.
std::string CoberturaDoContrato(const ::pedido::Contract& c) {
  if (!Valida(c.has_recurrence_due_date(), c.recurrence_due_date())) return "";
  if (!Valida(c.has_previous_due_date(), c.previous_due_date()))
    return absl::StrCat("até ", DataBR(c.recurrence_due_date()));
  return absl::StrCat(
      absl::FormatTime("%d/%m", types::Instante(c.previous_due_date()), timezone::BusinessZone()),
      " a ", DataBR(c.recurrence_due_date()));
}

// Keeps the order of docs, so the caller's sorting decides which ones reach the short list. The
// company's document number, phone, e-mail and address stay empty here for the caller to fill.
RelatorioDocumentosData MontaRelatorioDocumentos(const std::string& empresa,
                                                 const std::string& cliente,
                                                 const std::string& periodo,
                                                 const std::vector<::pedido::Pedido>& docs,
                                                 const Tipo& tipo) {
  RelatorioDocumentosData d;
  d.Empresa = empresa;
  d.ClienteNome = cliente;
  d.Periodo = periodo;
  d.Titulo = tipo.titulo;
  d.Rotulo = tipo.rotulo;
  // Compares with the event text written in TipoDoServico; changing it there alone would drop the
  // contract columns.
  d.Contrato = tipo.evento == "vendas.relatorio_cliente_contratos";
  double total = 0, pago = 0;
  for (const auto& doc : docs) {
    const double valor = doc.valortotal(), pagoDoc = doc.valortotalpago();
    // Paid beyond the value counts as nothing owed: 10 with 25 paid gives 0, not -15. The same
    // figure decides between EmAberto and Pagos below, so the two counters add up to Total.
    const double saldo = std::max(0.0, valor - pagoDoc);
    DocumentoDoRelatorio linha;
    linha.Numero = absl::StrCat(doc.numero());
    linha.Data = doc.has_createdat() ? DataBR(doc.createdat()) : "";
    linha.Situacao = SituacaoDoDocumento(doc);
    linha.Itens = ItensDoDocumento(doc);
    linha.Valor = Dinheiro(valor);
    linha.Pago = Dinheiro(pagoDoc);
    linha.Saldo = Dinheiro(saldo);
    // A document of value 0 is "Pago" even with no payment. 100 with 40 paid is "Parcial", and 50
    // with nothing paid is "Em aberto".
    linha.Pagamento = valor <= 0 || valor <= pagoDoc ? "Pago"
                      : pagoDoc > 0                  ? "Parcial"
                                                     : "Em aberto";
    if (d.Contrato) {
      // A document without a contract reads as an empty one, the protobuf default, so both texts
      // stay empty.
      linha.Cobertura = CoberturaDoContrato(doc.contract());
      if (Valida(doc.contract().has_due_date(), doc.contract().due_date()))
        linha.Vencimento = DataBR(doc.contract().due_date());
    }
    (saldo > 0 ? d.EmAberto : d.Pagos) += 1;
    total += valor;
    pago += pagoDoc;
    d.Documentos.push_back(std::move(linha));
  }
  d.Total = static_cast<int64_t>(d.Documentos.size());
  d.ValorTotal = Dinheiro(total);
  d.ValorPago = Dinheiro(pago);
  // Taken from the two totals, not from the rows' balances, so an overpaid document offsets
  // another's debt. Rows of 100 with 40 paid and 10 with 25 paid give 110 - 65 = 45, while the
  // first row alone shows 60.
  d.Saldo = Dinheiro(std::max(0.0, total - pago));
  // Twelve documents give ten here and 2 in Restantes; ten or fewer are copied whole and leave 0.
  d.Resumo.assign(d.Documentos.begin(),
                  d.Documentos.begin() + std::min<size_t>(10, d.Documentos.size()));
  d.Restantes = d.Total > 10 ? d.Total - 10 : 0;
  return d;
}

// The totals are typed in, not computed, and agree with the two rows: 500 + 270 = 770, 500 + 20 =
// 520, and 250 left. Changing a row means changing them as well.
RelatorioDocumentosData ExemploRelatorioDocumentos(const Tipo& tipo) {
  RelatorioDocumentosData d;
  d.EmpresaCnpj = "11.222.333/0001-81";
  d.EmpresaTelefone = "(85) 99999-0000";
  d.EmpresaEmail = "contato@empresa-exemplo.com.br";
  d.EmpresaEndereco = "Rua Exemplo, 100 - Centro - Fortaleza/CE";
  d.Empresa = "Empresa Exemplo";
  d.ClienteNome = "Cliente Exemplo";
  d.Periodo = "setembro de 2026";
  d.Titulo = tipo.titulo;
  d.Rotulo = tipo.rotulo;
  d.Contrato = tipo.evento == "vendas.relatorio_cliente_contratos";
  d.Documentos = {{"1001", "05/09/2026", "Fechado", "Produto A, Produto B, Serviço C e mais 1",
                   "R$ 500,00", "R$ 500,00", "R$ 0,00", "Pago", "01/09 a 30/09/2026", "10/09/2026"},
                  {"1002", "20/09/2026", "Pendente", "Serviço D", "R$ 270,00", "R$ 20,00",
                   "R$ 250,00", "Parcial", "01/09 a 30/09/2026", "25/09/2026"}};
  d.Resumo = d.Documentos;
  d.Total = 2;
  d.Pagos = 1;
  d.EmAberto = 1;
  d.ValorTotal = "R$ 770,00";
  d.ValorPago = "R$ 520,00";
  d.Saldo = "R$ 250,00";
  return d;
}

// Either dependency may be unset, and its half is then skipped. The send type goes first, and its
// failure returns before the plan is registered.
absl::Status RegistraRelatorioCliente(int tipoDoServico, const DependenciasDoRelatorio& d) {
  const std::optional<Tipo> tipo = TipoDoServico(tipoDoServico);
  if (!tipo) return absl::OkStatus();
  if (d.tiposDeEnvio) {
    TipoDeEnvio envio;
    envio.evento = tipo->evento;
    envio.nome = absl::StrCat("Relatório de ", tipo->rotulo, " do cliente");
    envio.categoria = "Vendas";
    envio.prioridadeDaCategoria = 7;
    envio.variaveis = Variaveis();
    envio.modelos = Modelos();
    // Captures a copy of the Tipo, as the local one is gone when the editor asks for the example.
    // Receivers must cast to exactly RelatorioDocumentosData.
    envio.exemplo = [t = *tipo] { return std::any(ExemploRelatorioDocumentos(t)); };
    if (auto st = d.tiposDeEnvio(std::move(envio)); !st.ok()) return st;
  }
  if (d.planos == nullptr) return absl::OkStatus();
  // Owns copies of the Tipo and the query function, so it can run long after d is gone. A missing
  // query function is reported when the plan runs, not at registration.
  report::plan::Candidatos candidatos =
      [t = *tipo, consulta = d.consulta](
          const Context& ctx,
          const report::plan::Periodo& p) -> absl::StatusOr<std::vector<std::string>> {
    const ::org::Org org = models::GetOrgFromContext(ctx);
    if (org.id().empty()) return absl::InternalError("org não encontrada no contexto");
    if (!consulta) return absl::FailedPreconditionError(relatorio::kPainelSoNaNuvem);
    painel::Consulta q;
    q.sql = lista::PessoasComDocumentosSql(Situacoes().size());
    // The order is fixed by the statement: organisation, code, start, end, then the situations, as
    // many as it was built for. With three situations that makes seven arguments.
    q.args = {org.id(), t.codigo,
              absl::FormatTime(absl::RFC3339_sec, p.inicio, absl::UTCTimeZone()),
              absl::FormatTime(absl::RFC3339_sec, p.fim, absl::UTCTimeZone())};
    for (const auto& s : Situacoes()) q.args.push_back(s);
    auto linhas = consulta(ctx, q);
    if (!linhas.ok()) return linhas.status();
    std::vector<std::string> out;
    for (const auto& l : *linhas)
      if (const dao::Value* v = l.Get("person_id"))
        if (const auto* s = std::get_if<std::string>(v)) out.push_back(*s);
    return out;
  };
  // Holds the service weakly, so the plan catalogue does not keep it alive; it is locked for the
  // length of one call.
  report::plan::Dados dados = [t = *tipo, servico = d.servico](
                                  const Context& ctx, const ::person::Person& cliente,
                                  const report::plan::Periodo& p) -> absl::StatusOr<std::any> {
    auto s = servico.lock();
    if (!s) return absl::UnavailableError("serviço de pedido encerrado");
    ::pedido::ListPedidoRequest req;
    req.add_types(t.codigo);
    google::protobuf::Timestamp de, ate;
    // Whole seconds, like the text bounds given to the customer query, so both callbacks see the
    // same period.
    de.set_seconds(absl::ToUnixSeconds(p.inicio));
    ate.set_seconds(absl::ToUnixSeconds(p.fim));
    std::vector<filter::Val> situacoes(Situacoes().begin(), Situacoes().end());
    // Repeats the customer query's conditions for one person. Oldest first, so the short list
    // holds the earliest documents of the period.
    filter::Builder(req.mutable_filter())
        .Eq("tipo", t.codigo)
        .Eq("pessoa.id", cliente.id())
        .In("situacao", situacoes)
        .Gte("createdAt", de)
        .Lte("createdAt", ate)
        .OrderByAsc("createdAt");
    // Totals and counts are made from the documents listed, hence from 500 at most.
    req.mutable_filter()->set_limit(500);
    auto listados = s->PedidoServer->List(ctx, req);
    if (!listados.ok()) return listados.status();
    const auto& docs = static_cast<const ::pedido::ListPedidoResponse&>(**listados).pedidolist();
    // An empty value rather than an error tells the plan that this customer has nothing to report.
    if (docs.empty()) return std::any();
    const ::org::Org org = models::GetOrgFromContext(ctx);
    RelatorioDocumentosData r = MontaRelatorioDocumentos(
        org.name(), cliente.name(), p.descricao.empty() ? p.chave : p.descricao,
        {docs.begin(), docs.end()}, t);
    r.EmpresaCnpj = str::FormatCpfCnpj(org.cpfcnpj());
    r.EmpresaTelefone = str::FormatPhoneBR(org.telefone());
    r.EmpresaEmail = org.email();
    r.EmpresaEndereco = EnderecoDaEmpresa(org);
    return std::any(std::move(r));
  };
  return d.planos->Register(tipo->chave, tipo->nome, tipo->descricao, tipo->evento,
                            std::move(candidatos), std::move(dados));
}

}  // namespace dv::pedido::relatorio_cliente
