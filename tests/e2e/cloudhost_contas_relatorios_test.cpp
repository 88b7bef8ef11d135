// Title reports on the test host over the suite's PostgreSQL: the combined
// route of both kinds the dashboard reads, its kind word from the filter,
// the filter text naming a cost centre as its registry calls it, each
// organisation seeing only its own titles; the customer statement's send
// type in the message templates, previewed over its sample; the titles'
// layouts in the report service after start, a receipt and a duplicata
// rendered by the report generator from them, and the three finance jobs
// offered to the job runner and run by name.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "file/files.h"
#include "requests/testing/test_server.h"
#include "str/ids.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {
// Its own names: the e2e files share one unity build.
namespace contas_relatorios_e2e {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using pdv::testing::Reply;

// The trailing Z is literal text, so the time must be formatted in UTC: in another zone the digits
// would name a different instant. Fractions of a second are dropped.
std::string Rfc3339(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

// The titles' document of a report answer; null when it found none.
json Documento(const Reply& r) {
  // The document travels as JSON text inside the JSON answer, hence the second parse. Empty text
  // would make json::parse throw, so it becomes null instead. Callers check for status 200 first.
  const std::string dados = Corpo(r)["response"].value("data", "");
  return dados.empty() ? json() : json::parse(dados);
}

// One receivable and two payables of orgA fall due on the same instant and share a cost centre.
// The combined route must count 3 of them, 1 when filtered to receivables and none for orgB; the
// payables' own route then counts 2.
TEST_F(CloudhostNuvemTest, BothKindsReportTogetherForTheDashboard) {
  host_ = Inicia("contas-relatorios.log");
  // A fatal failure inside a helper leaves only that helper, so the test has to stop here itself
  // before it dereferences host_.
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  // Read from the clock once, so the titles and the period asked for later are built around the
  // same instant.
  const absl::Time vencimento = absl::Now() + absl::Hours(24 * 10);

  Reply centro =
      h.Como("orgA", "POST", "/api/centrocusto", json{{"centroCusto", {{"nome", "LOJA CENTRO"}}}});
  ASSERT_EQ(centro.status, 200) << centro.body;
  const std::string centro_id = Corpo(centro)["centroCusto"]["id"];
  // The stored centroCustoNome differs on purpose from the registered LOJA CENTRO: only with two
  // different names can the last check tell which one the filter text took.
  auto titulo = [&](const std::string& rota, const std::string& descricao) {
    json t = {{"descricao", descricao},
              {"valor", 100},
              {"pessoaId", "2pessoa0000000000000000001"},
              {"pessoaNome", "maria da silva"},
              {"centroCustoId", centro_id},
              {"centroCustoNome", "NOME ANTIGO"},
              {"vencimento", Rfc3339(vencimento)}};
    Reply r = h.Como("orgA", "POST", rota, json{{"contas", t}});
    EXPECT_EQ(r.status, 200) << r.body;
  };
  titulo("/api/contas-receber", "mensalidade");
  titulo("/api/contas-pagar", "energia");
  titulo("/api/contas-pagar", "agua");

  // The dashboard's body: its filter closes the period on the due date.
  auto pedido = [&](std::vector<json> extra) {
    // Two conditions on the due date make a closed window of 24 hours on each side: with titles
    // due in 10 days it runs from day 9 to day 11.
    json condicoes = json::array({json{{"fieldName", "vencimento"},
                                       {"fieldType", "DATE"},
                                       {"operator", "GTE"},
                                       {"value", Rfc3339(vencimento - absl::Hours(24))}},
                                  json{{"fieldName", "vencimento"},
                                       {"fieldType", "DATE"},
                                       {"operator", "LTE"},
                                       {"value", Rfc3339(vencimento + absl::Hours(24))}}});
    // The vector came in by value, so moving its items out leaves the caller's case untouched.
    for (auto& c : extra) condicoes.push_back(std::move(c));
    return json{{"tipoRelatorio", "contasSimples"},
                {"listContasRequest", {{"filter", {{"conditions", condicoes}}}}}};
  };
  // A case with titulos at 0 expects no document at all, so its titulo is left empty and never
  // compared.
  struct Caso {
    std::string org;
    std::vector<json> extra;
    size_t titulos;
    std::string titulo;
  };
  // Added to the period conditions, this one narrows the three titles to the one receivable and
  // turns the kind word of the heading from Pagar to Receber.
  const json so_receber = {{"fieldName", "tipo"}, {"operator", "EQUALS"}, {"value", "rec"}};
  for (const auto& c :
       std::vector<Caso>{{"orgA", {}, 3, "Relatorio de Contas (Pagar) Lista Simples"},
                         {"orgA", {so_receber}, 1, "Relatorio de Contas (Receber) Lista Simples"},
                         {"orgB", {}, 0, ""}}) {
    Reply r = h.Como(c.org, "POST", "/api/contas/report", pedido(c.extra));
    ASSERT_EQ(r.status, 200) << r.body;
    const json doc = Documento(r);
    // Finding nothing is still a 200, only without data. The null document has no rows or heading
    // to look into, so the case ends here.
    if (c.titulos == 0) {
      EXPECT_TRUE(doc.is_null()) << doc.dump();
      continue;
    }
    EXPECT_EQ(doc["data"].size(), c.titulos) << doc.dump();
    // With no kind in the filter the heading says Pagar, although the rows include the receivable.
    EXPECT_EQ(doc["dadosRelatorio"]["titulo"], c.titulo);
  }
  Reply sem_periodo =
      h.Como("orgA", "POST", "/api/contas/report", json{{"tipoRelatorio", "contasSimples"}});
  // The request carries no listContasRequest, hence no due-date conditions, and the route refuses
  // it instead of reporting on every title.
  EXPECT_EQ(sem_periodo.status, 400) << sem_periodo.body;
  EXPECT_NE(
      sem_periodo.body.find("Informe o período (data inicial e final) para gerar o relatório."),
      std::string::npos);
  // The combined service answers reports only.
  EXPECT_EQ(h.Como("orgA", "POST", "/api/contas", json{{"contas", {{"descricao", "x"}}}}).status,
            404);

  // The filter text names the cost centre as its registry calls it, not
  // as the titles stored it.
  json por_centro = pedido({});
  // The cost centre goes beside the filter, not among its conditions, so the period still applies.
  por_centro["listContasRequest"]["centroCustoId"] = centro_id;
  Reply r = h.Como("orgA", "POST", "/api/contas-pagar/report", por_centro);
  ASSERT_EQ(r.status, 200) << r.body;
  const json doc = Documento(r);
  // All three titles have this cost centre; the payables' route leaves out the receivable.
  EXPECT_EQ(doc["data"].size(), 2u);
  // rfind from position 0 can match only at the start, so a result of 0 means the text begins with
  // this centre; whatever follows it is not checked.
  EXPECT_EQ(
      doc["dadosRelatorio"]["criterio"].get<std::string>().rfind("Centro Custo: LOJA CENTRO", 0),
      0u)
      << doc["dadosRelatorio"];
}

// Both organisations must list the same two built-in templates for the event. The WhatsApp one is
// then rendered without any title being created, so the values in the text can come only from the
// sample.
TEST_F(CloudhostNuvemTest, CustomerStatementSendTypePreviewedFromItsSample) {
  host_ = Inicia("contas-extrato.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const std::string chave = "financeiro.relatorio_cliente_contas";
  for (const std::string org : {"orgA", "orgB"}) {
    Reply lista = h.Como(org, "POST", "/api/message/templates/list", json{{"eventType", chave}});
    ASSERT_EQ(lista.status, 200) << lista.body;
    const json modelos = Corpo(lista).value("messageTemplateList", json::array());
    ASSERT_EQ(modelos.size(), 2u) << modelos;
    for (const auto& m : modelos) {
      EXPECT_TRUE(m.value("systemDefault", false)) << m;
      if (m["channel"] == "CHANNEL_EMAIL") {
        // The list returns the template's source, placeholders unfilled. The WhatsApp preview
        // below shows the same heading filled in, with "setembro de 2026" and "EMPRESA EXEMPLO".
        EXPECT_EQ(m["subject"], "Suas contas em {{ .Periodo }} · {{ .Empresa }}");
      }
    }
  }
  Reply previa = h.Como("orgA", "POST", "/api/message/templates/preview",
                        json{{"id", str::UuidFrom(chave + "/CHANNEL_WHATSAPP/Padrão do sistema")}});
  // The id was computed from the event key, the channel and the template's name, not read from the
  // list, so a change to any of those three parts makes this lookup miss.
  ASSERT_EQ(previa.status, 200) << previa.body;
  const std::string texto = Corpo(previa).value("text", "");
  // Dates and amounts are literals, so the sample must not follow the clock. Each line is searched
  // for on its own: text around them may change freely.
  for (const char* esperado :
       {"*Suas contas em setembro de 2026 · EMPRESA EXEMPLO*", "CLIENTE EXEMPLO LTDA",
        "10/09/2026 · MENSALIDADE SETEMBRO · R$ 420,00 (Quitada em 09/09/2026)",
        "Em aberto: 1 (1 vencidas)", "Falta pagar: R$ 350,00"}) {
    EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
  }
}

// The report generator's stand-in: each layout name and data it was asked
// to render, each answered with a PDF.
class GeradorDeTeste {
 public:
  // The handler captures this, so the object has to stay where it was built; its mutex already
  // rules out copying and moving.
  GeradorDeTeste()
      : servidor_([this](const requests::testing::SeenRequest& r) {
          if (r.method != "POST" || r.target != "/api/reports/generate")
            return requests::testing::Answer{404, {}, ""};
          const json pedido = json::parse(r.body, nullptr, false);
          {
            // The lock covers only the append; the answer is built from the local pedido, outside
            // it.
            std::lock_guard l(mu_);
            pedidos_.push_back(pedido);
          }
          // The fake PDF carries the layout's name, so a caller can tell which request it answers:
          // contasRecibo comes back as the Base64 of "%PDF-1.4 contasRecibo".
          return requests::testing::Answer{
              200,
              {{"Content-Type", "application/json"}},
              json{{"format", "pdf"},
                   {"result", file::EncodeBase64("%PDF-1.4 " + pedido.value("reportName", ""))}}
                  .dump()};
        }) {}
  std::map<std::string, std::string> Ambiente() const {
    return {{"REPORT_GENERATOR_URL", servidor_.Url("")}, {"REQUESTS_PERMITE_LOOPBACK", "true"}};
  }
  // Returns a copy made under the lock, so the caller can read it while further requests are being
  // recorded.
  std::vector<json> Pedidos() const {
    std::lock_guard l(mu_);
    return pedidos_;
  }

 private:
  // Order matters: the server is declared last, so the mutex and the list exist before its handler
  // can run, and the server is destroyed before them.
  mutable std::mutex mu_;
  std::vector<json> pedidos_;
  requests::testing::TestServer servidor_;
};

// Noon `dias` days from now, as the titles' dates are written.
std::string Dia(int dias) { return Rfc3339(absl::Now() + absl::Hours(24 * dias)); }

TEST_F(CloudhostNuvemTest, TitlesLayoutsRenderTheirPrintsAndTheFinanceJobsRunByName) {
  // Built before the host, because its address goes into the environment the host is started with.
  GeradorDeTeste gerador;
  host_ = Inicia("contas-layouts.log", {}, gerador.Ambiente());
  if (HasFatalFailure()) return;
  const Host& h = *host_;

  // Every organisation lists the built-in layouts, each under its module.
  auto lista = [&](const std::string& org, const std::string& modulo) {
    Reply r = h.Como(org, "POST", "/api/reports/list", json{{"modulo", modulo}});
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<json> out;
    // value() returns its own copy of the list, so the loop does not depend on the temporary body
    // it was taken from.
    for (const auto& x : Corpo(r).value("reportList", json::array())) out.push_back(x);
    return out;
  };
  struct Modulo {
    std::string modulo, categoria;
    std::vector<std::string> nomes;
  };
  const std::vector<Modulo> modulos = {
      {"contas_relatorio",
       "Contas Pagar/Receber",
       {"contasSimples", "contasDetalhada", "contasPorPessoa", "contasPorPessoaReferencia",
        "contasPorMoeda", "contasPorMoedaPagamento", "contasPorVencimento", "contasPorAnoMes",
        "contasPorCentroCustos", "contasPorPlanoContas"}},
      {"contas_impressao_duplicata", "", {"contasDuplicata"}},
      {"contas_recibo", "Impressão Recibo", {"contasRecibo"}},
      {"contas_dashboard", "Financeiro", {"resumoFinanceiro"}},
  };
  for (const std::string org : {"orgA", "orgB"}) {
    for (const auto& m : modulos) {
      SCOPED_TRACE(org + " " + m.modulo);
      std::vector<std::string> nomes;
      for (const auto& x : lista(org, m.modulo)) {
        nomes.push_back(x.value("nome", ""));
        EXPECT_EQ(x.value("modulo", ""), m.modulo);
        EXPECT_EQ(x.value("categoria", ""), m.categoria);
        EXPECT_TRUE(x.value("padraoSistema", false));
        EXPECT_FALSE(x.value("template", "").empty());
      }
      // Whole vectors are compared, so a layout missing, added or listed in another order fails; a
      // new built-in layout needs its name put in the right place above.
      EXPECT_EQ(nomes, m.nomes);
    }
  }
  const std::vector<json> painel = lista("orgA", "contas_dashboard");
  ASSERT_EQ(painel.size(), 1u);
  EXPECT_EQ(painel[0].value("tipo", ""), "DASHBOARD");
  EXPECT_TRUE(painel[0].value("analytic", false));
  // The dashboard layout reads its data from the combined route of both kinds.
  EXPECT_EQ(painel[0]["datasource"].value("url", ""), "/api/contas/report") << painel[0];

  // A receivable paid twice, its receipt and its duplicata.
  Reply forma =
      h.Como("orgA", "POST", "/api/payment-method",
             json{{"paymentMethod", {{"nome", "DINHEIRO"}, {"tipoPagamento", "DINHEIRO"}}}});
  ASSERT_EQ(forma.status, 200) << forma.body;
  const std::string formaId = Corpo(forma)["paymentMethod"]["id"];
  Reply criada = h.Como("orgA", "POST", "/api/contas-receber",
                        json{{"contas",
                              {{"descricao", "mensalidade"},
                               {"valor", 150.25},
                               {"numDocumento", "42"},
                               {"pessoaId", "2pessoa0000000000000000001"},
                               {"pessoaNome", "maria da silva"},
                               {"vencimento", Dia(10)}}}});
  ASSERT_EQ(criada.status, 200) << criada.body;
  const std::string id = Corpo(criada)["contas"]["id"];
  // Two part payments, 100 + 50.25, cover the 150.25 exactly. The receipt must then show one entry
  // with the sum, not one per payment.
  for (double valor : {100.0, 50.25}) {
    Reply paga = h.Como("orgA", "POST", "/api/contas-receber/add-pagamento",
                        json{{"id", id},
                             {"pagamento",
                              {{"formaPagamentoId", formaId},
                               {"formaPagamentoNome", "DINHEIRO"},
                               {"valor", valor}}}});
    ASSERT_EQ(paga.status, 200) << paga.body;
  }
  Reply recibo = h.Como("orgA", "POST", "/api/contas-receber/imprimir-recibo", json{{"ids", {id}}});
  ASSERT_EQ(recibo.status, 200) << recibo.body;
  // The text is kept as received, because the generator must later be given exactly this string.
  const std::string dadosDoRecibo = Corpo(recibo)["response"].value("data", "");
  const json doRecibo = json::parse(dadosDoRecibo, nullptr, false);
  ASSERT_EQ(doRecibo["recibos"].size(), 1u) << dadosDoRecibo;
  EXPECT_DOUBLE_EQ(doRecibo["recibos"][0].value("valor", 0.0), 150.25);
  // Joins the description, stored in upper case, with the title's numDocumento.
  EXPECT_EQ(doRecibo["recibos"][0].value("referente", ""), "MENSALIDADE Nº 42");
  Reply duplicata = h.Como("orgA", "POST", "/api/contas-receber/duplicata", json{{"ids", {id}}});
  ASSERT_EQ(duplicata.status, 200) << duplicata.body;
  const json daDuplicata = Corpo(duplicata)["response"];
  // Its layout is the registered one.
  Reply registrada = h.Como("orgA", "GET", "/api/reports/x?reportName=contasDuplicata");
  ASSERT_EQ(registrada.status, 200) << registrada.body;
  // Two absent templates would also compare equal here; the listing check above covers that by
  // requiring each built-in template to be non-empty.
  EXPECT_EQ(daDuplicata.value("template", ""), Corpo(registrada)["report"].value("template", ""));
  EXPECT_EQ(json::parse(daDuplicata.value("data", ""), nullptr, false)["duplicatas"][0].value(
                "num_duplicata", ""),
            "42");
  // Both rendered by the generator from the registered layouts.
  for (const auto& [nome, dados] : std::vector<std::pair<std::string, std::string>>{
           {"contasRecibo", dadosDoRecibo}, {"contasDuplicata", daDuplicata.value("data", "")}}) {
    SCOPED_TRACE(nome);
    Reply r = h.Como("orgA", "POST", "/api/reports/generate",
                     json{{"reportName", nome}, {"data", dados}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(file::DecodeBase64(Corpo(r).value("result", "")), "%PDF-1.4 " + nome);
    // Requests are made one at a time here, so the last one recorded is the one just sent.
    const std::vector<json> pedidos = gerador.Pedidos();
    ASSERT_FALSE(pedidos.empty());
    EXPECT_EQ(pedidos.back().value("reportName", ""), nome);
    // The data must arrive as the same text: parsing and writing it again on the way could change
    // spacing or number format and fail this.
    EXPECT_EQ(pedidos.back().value("data", ""), dados);
    Reply layout = h.Como("orgB", "GET", "/api/reports/x?reportName=" + nome);
    ASSERT_EQ(layout.status, 200) << layout.body;
    EXPECT_FALSE(Corpo(layout)["report"].value("template", "").empty());
  }

  // The jobs: offered by their names, each run by the platform; a title of
  // each active organisation with automatic settlement fell due and is
  // settled, an open-ended payable gets its next title.
  Reply b =
      h.Como("orgB", "POST", "/api/orgs",
             json{{"org", {{"id", "orgB"}, {"name", "EMPRESA B"}, {"status", "STATUS_ACTIVE"}}}});
  ASSERT_EQ(b.status, 200) << b.body;
  // Title ids by organisation, kept so that the effects of the jobs can be looked up after they
  // have run.
  std::map<std::string, std::string> devidas, fixas;
  for (const std::string org : {"orgA", "orgB"}) {
    json t = {{"descricao", "mensalidade " + org},
              {"valor", 40},
              {"pessoaId", "2pessoa0000000000000000001"},
              {"pessoaNome", "maria da silva"},
              {"vencimento", Dia(-1)},
              {"baixaAutomatica", true}};
    Reply r = h.Como(org, "POST", "/api/contas-receber", json{{"contas", t}});
    ASSERT_EQ(r.status, 200) << r.body;
    devidas[org] = Corpo(r)["contas"]["id"];
    // Starts as a copy of the overdue title but loses baixaAutomatica, so it does not ask for
    // settlement. Due 20 days ago and monthly, its next date is 8 to 11 days ahead, and a single
    // following title is expected.
    json fixa = t;
    fixa.erase("baixaAutomatica");
    fixa["descricao"] = "aluguel " + org;
    fixa["vencimento"] = Dia(-20);
    fixa["periodicidade"] = "PERIODICIDADE_MENSAL";
    fixa["periodicidadeIndeterminada"] = true;
    Reply f = h.Como(org, "POST", "/api/contas-pagar", json{{"contas", fixa}});
    ASSERT_EQ(f.status, 200) << f.body;
    fixas[org] = Corpo(f)["contas"]["id"];
  }
  const std::map<std::string, std::string> kJobs = {
      {"financeiro_auto_baixa_contas", "Processa baixa automática de contas a pagar e receber"},
      {"financeiro_aviso_vencimento", "Envia avisos de contas vencendo"},
      {"financeiro_contas_periodicidade",
       "Gera próxima conta fixa com prazo indeterminado após o vencimento"}};
  Reply jobs = h.ComoPlataforma("orgA", "POST", "/api/job-runner/list", json::object());
  ASSERT_EQ(jobs.status, 200) << jobs.body;
  std::map<std::string, std::string> oferecidos;
  for (const auto& j : Corpo(jobs).value("jobList", json::array())) {
    const std::string nome = j.value("name", "");
    // Other jobs the host offers are skipped, so adding one does not break the comparison; a
    // missing job or a changed description does.
    if (kJobs.count(nome)) oferecidos[nome] = j.value("description", "");
  }
  EXPECT_EQ(oferecidos, kJobs);
  // The map runs them in name order: settlement, due notices, recurrence. Each is started once,
  // from orgA, yet the checks below expect its effect in orgB too.
  for (const auto& [nome, descricao] : kJobs) {
    SCOPED_TRACE(nome);
    Reply r = h.ComoPlataforma("orgA", "POST", "/api/job-runner/run", json{{"name", nome}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The answer carries its own ok flag besides the status, so both are checked.
    EXPECT_TRUE(Corpo(r).value("ok", false)) << r.body;
  }
  // The same call by an ordinary user of the organisation is refused: running jobs is for the
  // platform.
  EXPECT_EQ(
      h.Como("orgA", "POST", "/api/job-runner/run", json{{"name", "financeiro_auto_baixa_contas"}})
          .status,
      403);
  for (const std::string org : {"orgA", "orgB"}) {
    SCOPED_TRACE(org);
    Reply lida = h.Como(org, "GET", "/api/contas-receber/" + devidas[org]);
    ASSERT_EQ(lida.status, 200) << lida.body;
    EXPECT_EQ(Corpo(lida)["contas"]["situacao"], "QUITADO") << lida.body;
    // The generated title points back to the one it continues through origemId, which is how it is
    // found here. Exactly one must exist, since the job ran once.
    Reply seguintes =
        h.Como(org, "POST", "/api/contas-pagar/list", json{{"origemId", {fixas[org]}}});
    ASSERT_EQ(seguintes.status, 200) << seguintes.body;
    const json lista_seguintes = Corpo(seguintes).value("contasList", json::array());
    ASSERT_EQ(lista_seguintes.size(), 1u) << seguintes.body;
    EXPECT_EQ(lista_seguintes[0]["origem"], "periodicidade");
  }
}

}  // namespace contas_relatorios_e2e
}  // namespace
}  // namespace dv::testing
