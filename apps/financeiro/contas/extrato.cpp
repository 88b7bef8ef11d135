/*
 * Builds one customer's account statement and registers it for sending. RegistraRelatorioCliente
 * puts the send type, with its default texts and preview sample, in the message catalogue, then
 * gives the report plans two callbacks: one finds the people with receivables in a period, the
 * other reads one person's titles and turns them into the record the templates render.
 * MontaRelatorioContas does the counting, summing and formatting from its arguments alone, with
 * the moment passed in. The names in DescribeRecord, the variables offered to the editor and the
 * template texts are tied together by text alone, so a rename has to be made in all of them.
 */
#include "apps/financeiro/contas/extrato.h"

#include <algorithm>
#include <any>
#include <tuple>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/branding/branding.h"
#include "apps/financeiro/contas/service.h"
#include "apps/financeiro/contas/valores.h"
#include "date/date.h"
#include "file/embedded.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/strings.h"
#include "timezone/timezone.h"

// Declared at global scope, which is why ModeloDoExtrato calls it with a leading "::"; inside
// dv::contas this line would declare a different function.
const dv::file::EmbeddedFS& ModelosDeMensagemDasContas();

namespace dv::contas {
namespace {

// The statement rows at the top of the short (WhatsApp) message.
constexpr size_t kLinhasDoResumo = 10;

std::string DinheiroDoExtrato(double v) { return number::FormatMoney(v, "BRL", 2); }

// An absent or invalid timestamp gives an empty text, which callers take as "no date": the row
// shows a blank due date, and a settled title loses its " em <date>" ending.
std::string DataDoExtrato(bool has, const google::protobuf::Timestamp& ts) {
  if (!has || !date::IsValidTimestamp(&ts)) return "";
  return absl::FormatTime("%d/%m/%Y", absl::FromUnixSeconds(ts.seconds()),
                          timezone::BusinessZone());
}

std::string ParcelaDoExtrato(const ::contas::Contas& t) {
  if (t.parcela().empty()) return "";
  // A label that already says "k/n" is shown as it is.
  if (t.parcelas() > 1 && t.parcela().find('/') == std::string::npos) {
    // Label "2" of 3 instalments becomes "2/3"; a label "1" of a single instalment stays "1".
    return absl::StrFormat("%s/%d", t.parcela(), t.parcelas());
  }
  return t.parcela();
}

}  // namespace

// The quoted names are what a template writes after the dot, as in c.Vencimento. The compiler
// checks the member pointers but not these texts against the templates.
void DescribeRecord(tpl::Record<ContaDoRelatorio>& r, const ContaDoRelatorio*) {
  using T = ContaDoRelatorio;
  r.Name("ContaDoRelatorio")
      .Field("Descricao", &T::Descricao)
      .Field("Documento", &T::Documento)
      .Field("Parcela", &T::Parcela)
      .Field("Vencimento", &T::Vencimento)
      .Field("Valor", &T::Valor)
      .Field("Pago", &T::Pago)
      .Field("Saldo", &T::Saldo)
      .Field("Situacao", &T::Situacao);
}

// Contas and Resumo are lists of ContaDoRelatorio, so their rows are read through the overload
// above.
void DescribeRecord(tpl::Record<RelatorioContasData>& r, const RelatorioContasData*) {
  using T = RelatorioContasData;
  r.Name("RelatorioContasData")
      .Field("EmpresaCnpj", &T::EmpresaCnpj)
      .Field("EmpresaTelefone", &T::EmpresaTelefone)
      .Field("EmpresaEmail", &T::EmpresaEmail)
      .Field("EmpresaEndereco", &T::EmpresaEndereco)
      .Field("Empresa", &T::Empresa)
      .Field("ClienteNome", &T::ClienteNome)
      .Field("Periodo", &T::Periodo)
      .Field("Total", &T::Total)
      .Field("Quitadas", &T::Quitadas)
      .Field("EmAberto", &T::EmAberto)
      .Field("Vencidas", &T::Vencidas)
      .Field("ValorTotal", &T::ValorTotal)
      .Field("ValorPago", &T::ValorPago)
      .Field("Saldo", &T::Saldo)
      .Field("Contas", &T::Contas)
      .Field("Resumo", &T::Resumo)
      .Field("Restantes", &T::Restantes);
}

// Makes a single pass over the titles, filling one row each while it counts and sums, then formats
// the totals. It doesn't filter: whatever isn't "QUITADO" counts as open, so the caller must leave
// cancelled titles out. The rows keep the order given, which decides which ones reach the short
// list.
RelatorioContasData MontaRelatorioContas(const std::string& empresa, const std::string& cliente,
                                         const std::string& periodo,
                                         const std::vector<::contas::Contas>& titulos,
                                         absl::Time agora) {
  RelatorioContasData d;
  d.Empresa = empresa;
  d.ClienteNome = cliente;
  d.Periodo = periodo;
  d.Total = static_cast<int64_t>(titulos.size());
  const absl::TimeZone& zona = timezone::BusinessZone();
  // Midnight of the current day at the shop. With agora at 15:00 on 10/09/2026, a title due at any
  // time on the 10th isn't overdue yet, while one due at 23:59:59 on the 9th is.
  const absl::Time hoje = absl::FromCivil(absl::ToCivilDay(agora, zona), zona);
  double total = 0, pago = 0;
  for (const auto& t : titulos) {
    ContaDoRelatorio r;
    r.Descricao = t.descricao();
    r.Documento = t.num_documento();
    r.Parcela = ParcelaDoExtrato(t);
    r.Vencimento = DataDoExtrato(t.has_vencimento(), t.vencimento());
    r.Valor = DinheiroDoExtrato(t.valor());
    r.Pago = DinheiroDoExtrato(t.total_pago());
    // An overpaid title owes nothing: 100.00 with 120.00 paid shows a balance of zero, not -20.00.
    r.Saldo = DinheiroDoExtrato(std::max(0.0, t.valor() - t.total_pago()));
    if (t.situacao() == "QUITADO") {
      ++d.Quitadas;
      r.Situacao = "Quitada";
      const std::string em = DataDoExtrato(t.has_data_hora_quitacao(), t.data_hora_quitacao());
      if (!em.empty()) r.Situacao += " em " + em;
    } else {
      ++d.EmAberto;
      // A title without a valid due date stays "Em aberto". Vencidas is counted inside EmAberto,
      // so Quitadas plus EmAberto gives Total and Vencidas must not be added to them.
      const bool vencida = t.has_vencimento() && date::IsValidTimestamp(&t.vencimento()) &&
                           absl::FromUnixSeconds(t.vencimento().seconds()) < hoje;
      if (vencida) ++d.Vencidas;
      r.Situacao = vencida ? "Vencida" : "Em aberto";
    }
    // The sums use the raw numbers, since the row fields already hold formatted text.
    total += t.valor();
    pago += t.total_pago();
    // The row is moved away here, so nothing may read r after this line.
    d.Contas.push_back(std::move(r));
  }
  d.ValorTotal = DinheiroDoExtrato(total);
  d.ValorPago = DinheiroDoExtrato(pago);
  // Taken from the two sums, with the same floor at zero as the rows.
  d.Saldo = DinheiroDoExtrato(std::max(0.0, total - pago));
  // With 12 titles, Resumo gets the first 10 and Restantes is 2; with 7, Resumo gets all of them
  // and Restantes is 0. The size is compared before subtracting because both numbers are unsigned
  // and 7 - 10 would wrap to a huge value.
  d.Resumo.assign(d.Contas.begin(), d.Contas.begin() + std::min(kLinhasDoResumo, d.Contas.size()));
  d.Restantes = d.Contas.size() > kLinhasDoResumo
                    ? static_cast<int64_t>(d.Contas.size() - kLinhasDoResumo)
                    : 0;
  return d;
}

// Written out by hand rather than through MontaRelatorioContas, so the preview doesn't change with
// the clock: "Vencida" stays so on any day. The figures have to be kept in agreement: 420 + 350 =
// 770 in total, 420 paid, 350 left, one title settled and one open.
RelatorioContasData ExemploRelatorioContas() {
  RelatorioContasData d;
  d.Empresa = "EMPRESA EXEMPLO";
  d.ClienteNome = "CLIENTE EXEMPLO LTDA";
  d.Periodo = "setembro de 2026";
  d.Total = 2;
  d.Quitadas = 1;
  d.EmAberto = 1;
  d.Vencidas = 1;
  d.ValorTotal = "R$ 770,00";
  d.ValorPago = "R$ 420,00";
  d.Saldo = "R$ 350,00";
  d.Contas = {
      {"MENSALIDADE SETEMBRO", "1024", "1/1", "10/09/2026", "R$ 420,00", "R$ 420,00", "R$ 0,00",
       "Quitada em 09/09/2026"},
      {"PEDIDO 1051", "1051", "2/3", "25/09/2026", "R$ 350,00", "R$ 0,00", "R$ 350,00", "Vencida"}};
  d.Resumo = d.Contas;
  d.Restantes = 0;
  return d;
}

namespace {

namespace tplpb = msgtemplate::tplpb;
using msgtemplate::Channel;

// A default text of the statement's messages, without its final line end.
absl::StatusOr<std::string> ModeloDoExtrato(const std::string& arquivo) {
  const file::EmbeddedFile* f = ::ModelosDeMensagemDasContas().Find("templates/" + arquivo);
  // The texts are built into the program, so a missing one is an internal error and stops the
  // registration of the send type.
  if (f == nullptr) return absl::InternalError("modelo de mensagem ausente: " + arquivo);
  std::string texto(f->data);
  // Removes one line end at most: a text ending in two keeps the first.
  if (!texto.empty() && texto.back() == '\n') texto.pop_back();
  return texto;
}

using msgtemplate::Variavel;

// The conditions of a period's receivables of the statement.
void DoPeriodo(::Filter* f, const report::plan::Periodo& p) {
  // Both ends are inclusive and cut to whole seconds, so an end at 23:59:59.9 is compared as
  // 23:59:59. The type and situations have to match those asked of PessoasComContas, or people
  // would be picked whose statement comes out empty.
  google::protobuf::Timestamp de, ate;
  de.set_seconds(absl::ToUnixSeconds(p.inicio));
  ate.set_seconds(absl::ToUnixSeconds(p.fim));
  filter::Builder(f)
      .Eq("tipo", "rec")
      .In("situacao", std::vector<filter::Val>{"PENDENTE", "QUITADO"})
      .Gte("vencimento", de)
      .Lte("vencimento", ate);
}

}  // namespace

// Gives either a complete type or an error: if one of the two default texts can't be found,
// nothing is returned for registration. The key is also the one the report plan names to choose
// what it sends.
absl::StatusOr<msgtemplate::EventType> TipoDeEnvioRelatorioContas() {
  msgtemplate::EventType t;
  t.Key = kEnvioRelatorioClienteContas;
  t.Name = "Relatório de contas do cliente";
  t.Category = "Financeiro";
  t.CategoryPriority = 7;
  // Each expression uses names from DescribeRecord; the list ones show a whole range block, since
  // their fields exist only on the loop variable.
  t.Variables = {
      Variavel("{{ .ClienteNome }}", "Nome do cliente"),
      Variavel("{{ .Empresa }}", "Nome da sua empresa"),
      Variavel("{{ .Periodo }}", "Período do relatório"),
      Variavel("{{ .Total }}", "Contas com vencimento no período"),
      Variavel("{{ .Quitadas }}", "Contas quitadas"),
      Variavel("{{ .EmAberto }}", "Contas em aberto"),
      Variavel("{{ .Vencidas }}", "Contas em aberto já vencidas"),
      Variavel("{{ .ValorTotal }}", "Valor total das contas"),
      Variavel("{{ .ValorPago }}", "Valor já pago"),
      Variavel("{{ .Saldo }}", "Valor que falta pagar"),
      Variavel("{{ range _, c := .Contas }}{{ c.Descricao }} {{ c.Documento }} {{ c.Parcela }} "
               "{{ c.Vencimento }} {{ c.Valor }} {{ c.Pago }} {{ c.Saldo }} {{ c.Situacao }}"
               "{{ end }}",
               "Lista das contas do período"),
      Variavel("{{ range _, c := .Resumo }}{{ c.Vencimento }} {{ c.Valor }}{{ end }}",
               "As 10 primeiras contas, para a mensagem curta"),
      Variavel("{{ .Restantes }}", "Contas que ficaram fora da lista curta"),
  };
  // One row per channel: channel, subject, text file. The WhatsApp row has an empty subject.
  for (const auto& [canal, assunto, arquivo] :
       {std::tuple{Channel::CHANNEL_EMAIL, "Suas contas em {{ .Periodo }} · {{ .Empresa }}",
                   "relatorio_cliente.email.jet"},
        std::tuple{Channel::CHANNEL_WHATSAPP, "", "relatorio_cliente.whatsapp.jet"}}) {
    auto texto = ModeloDoExtrato(arquivo);
    if (!texto.ok()) return texto.status();
    tplpb::MessageTemplate m;
    m.set_channel(canal);
    m.set_subject(assunto);
    m.set_content(*std::move(texto));
    t.Templates.emplace_back(std::move(m));
  }
  t.SampleData = [](const Context&) -> absl::StatusOr<tpl::Value> {
    // The record is passed together with the shared pointer that owns it, so the value can outlive
    // this call.
    auto dados = std::make_shared<const RelatorioContasData>(ExemploRelatorioContas());
    return tpl::ToValueOwned(*dados, dados);
  };
  return t;
}

absl::Status RegistraRelatorioCliente(msgtemplate::Catalogo* envios, report::plan::Catalogo& planos,
                                      std::shared_ptr<dao::Crud> store,
                                      std::shared_ptr<ConsultasDasContas> consultas) {
  // The send type goes first: if its texts fail to load, the function returns before the plan that
  // refers to it is registered.
  if (envios != nullptr) {
    auto tipo = TipoDeEnvioRelatorioContas();
    if (!tipo.ok()) return tipo.status();
    envios->Register(*std::move(tipo));
  }
  // Must come before the lambda below, which copies the pointer as it is at that moment. With
  // neither queries nor store it stays null, and the callback reports that when it runs.
  if (consultas == nullptr && store != nullptr) consultas = ConsultasDoStore(store);
  report::plan::Candidatos candidatos =
      [consultas](const Context& ctx,
                  const report::plan::Periodo& p) -> absl::StatusOr<std::vector<std::string>> {
    // A non-empty "org" value in the context wins over the organization's own record. With no id
    // from either, the search fails rather than running without an organization.
    const std::string* org = ctx.Value<std::string>("org");
    const std::string id =
        org != nullptr && !org->empty() ? *org : models::GetOrgFromContext(ctx).id();
    if (id.empty()) return absl::InternalError("org não encontrada no contexto");
    if (consultas == nullptr) return absl::FailedPreconditionError(kConsultasIndisponiveis);
    return consultas->PessoasComContas(ctx, id, kTipoReceber, {kPendente, kQuitado}, p.inicio,
                                       p.fim);
  };
  // Reads one person's titles with the period conditions, builds the statement and adds the
  // company's details. A failed read is returned as it is.
  report::plan::Dados dados = [store](const Context& ctx, const ::person::Person& cliente,
                                      const report::plan::Periodo& p) -> absl::StatusOr<std::any> {
    ::Filter f;
    DoPeriodo(&f, p);
    // Earliest due date first, so the short list shows the ten oldest and, past the limit below,
    // the latest ones are left out. Counts and sums cover the titles read.
    filter::Builder(&f).Eq("pessoaId", cliente.id()).OrderByAsc("vencimento");
    f.set_limit(500);
    auto lidos = store->List(ctx, f);
    if (!lidos.ok()) return lidos.status();
    // No titles gives an empty std::any instead of a statement full of zeros.
    if (lidos->empty()) return std::any();
    std::vector<::contas::Contas> titulos;
    // The cast isn't checked at run time: the store passed in must be the one that holds Contas.
    for (const auto& t : *lidos) titulos.push_back(static_cast<const ::contas::Contas&>(*t));
    const ::org::Org org = models::GetOrgFromContext(ctx);
    // The period is shown by its description, or by its key when it has none.
    RelatorioContasData r = MontaRelatorioContas(org.name(), cliente.name(),
                                                 p.descricao.empty() ? p.chave : p.descricao,
                                                 titulos, date::NowSaoPaulo().instant());
    r.EmpresaCnpj = str::FormatCpfCnpj(org.cpfcnpj());
    r.EmpresaTelefone = str::FormatPhoneBR(org.telefone());
    r.EmpresaEmail = org.email();
    // Taken by position, the fourth entry of Dados(), so it depends on the order of that list.
    r.EmpresaEndereco = branding::SenderFromOrg(org).Dados()[3];
    return std::any(std::move(r));
  };
  return planos.Register(
      kPlanoContasDoCliente, "Contas a receber do cliente",
      "As contas a receber do cliente com vencimento no período, fora as canceladas: quitadas, "
      "em aberto e vencidas, com documento, parcela, vencimento, valor, quanto pagou e quanto "
      "falta",
      kEnvioRelatorioClienteContas, std::move(candidatos), std::move(dados));
}

}  // namespace dv::contas
