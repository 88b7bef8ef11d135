// The cash register on the test host over the suite's PostgreSQL, two
// organisations: closings created, accepted with their withdrawal and
// shortage, rejected, decided once by acceptances at once, each
// organisation's own; the closings' catalogue behind the guard, their
// filter, layouts and general summary sent as a notice; the movements'
// summary, dashboard and report with the terminal's figures for the same
// movements, the registers' filter and trash.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "apps/financeiro/caixa.h"
#include "apps/financeiro/relatorios.h"
#include "apps/financeiro/resumo.h"
#include "apps/user/user.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "google/protobuf/util/json_util.h"
#include "google/protobuf/util/time_util.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace cloudhost_caixa_e2e {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using cloudhost_e2e::Listagem;
using cloudhost_e2e::PelaGuarda;
using google::protobuf::util::TimeUtil;
using pdv::testing::Reply;

// An operator as the X-Test-User header carries one: the id, a space, then the name. The id u1 is
// the same one that the closings name in usuarioCaixaId and that the registered person is linked
// to by usuarioId.
constexpr char kOperador[] = "u1 Ana Lima";

// A user of org holding perms.
Reply Como(const Host& h, const std::string& org, const std::string& usuario,
           const std::string& perms, const std::string& verbo, const std::string& alvo,
           const json& corpo = nullptr) {
  // Unlike the host's own Como, this one names the user too, so a test can act as u2 or u7 or hold
  // a narrow set of permissions. All three headers go out with the request.
  return h.Chama(verbo, alvo, corpo,
                 {"X-Test-User: " + usuario, "X-Test-Org: " + org, "X-Test-Perms: " + perms});
}

// The amount is passed positive whatever the direction: operacao "c" adds to the register and "d"
// takes from it. A 2 posted with "d" counts as -2 in the balances checked further down.
json Movimento(const std::string& descricao, double valor, const std::string& tipo = "DINHEIRO",
               const std::string& operacao = "c") {
  return {{"movimentoCaixa",
           {{"caixa", "VENDAS"},
            {"caixaNome", "VENDAS"},
            {"operacao", operacao},
            {"valor", valor},
            {"descricao", descricao},
            {"tipoPagamento", tipo}}}};
}

// The assertion returns from this helper alone, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop the test as well.
void Lanca(const Host& h, const std::string& org, const json& movimento) {
  Reply r = h.Como(org, "POST", "/api/movimento-caixa", movimento);
  ASSERT_EQ(r.status, 200) << r.body;
}

// A closing covers the whole seconds before it.
void ProximoSegundo() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

// Ana's closing of her takings so far, with what she counted of each kind.
json Fecha(const Host& h, const std::string& org, const std::map<std::string, double>& contado) {
  // The map holds one counted amount per payment kind, so a kind can't be sent twice in the same
  // closing.
  json valores = json::array();
  for (const auto& [tipo, valor] : contado)
    valores.push_back({{"tipoPagamento", tipo}, {"valorInformado", valor}});
  Reply r = h.Como(org, "POST", "/api/fechamento-caixa",
                   json{{"fechamentoCaixa",
                         {{"usuarioCaixaId", "u1"},
                          {"usuarioCaixaNome", "Ana Lima"},
                          {"caixaId", "VENDAS"},
                          {"caixaNome", "VENDAS"},
                          {"valores", valores}}}});
  // A function that returns a value can't use ASSERT, so a refused closing is recorded here and
  // the caller still gets an answer. Without the field that answer is null, which is why callers
  // that go on to read the closing check is_object() first.
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r)["fechamentoCaixa"];
}

// Every record the organisation's list of `rota` answers under `campo`.
json Todos(const Host& h, const std::string& org, const std::string& rota,
           const std::string& campo) {
  // The limit of 500 is far above what these tests post, so one request brings the whole list and
  // the sizes and sums taken from it are complete.
  Reply r = h.Como(org, "POST", rota, json{{"filter", {{"limit", 500}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  // An answer that leaves the field out reads as an empty list, so callers can count or filter it
  // without a special case.
  return Corpo(r).value(campo, json::array());
}

// Keeps the records whose text field equals valor, in the list's order and as copies. A record
// without the field reads as "" and so doesn't match any non-empty valor.
std::vector<json> Com(const json& lista, const std::string& campo, const std::string& valor) {
  std::vector<json> out;
  for (const auto& x : lista)
    if (x.value(campo, "") == valor) out.push_back(x);
  return out;
}

// A closing made, accepted once by eight acceptances at once with its
// withdrawal and shortage, another rejected; each organisation decides
// only its own; the catalogue the guard reads, the consultation's holder
// refused the decision; the filter and layouts registered; the general
// summary delivered to who holds its permission.
TEST_F(CloudhostNuvemTest, ClosingsAreDecidedOnceAndTheirShortageIsTheOperatorsReceivable) {
  // A fatal failure inside a helper doesn't end the test by itself, so the test returns on its own
  // before it touches host_.
  host_ = Inicia("caixa.log");
  if (HasFatalFailure()) return;
  // The person's id in each organisation, kept to check later that the shortage is owed by the
  // person linked to the operator.
  std::map<std::string, std::string> pessoa;
  for (const std::string org : {"orgA", "orgB"}) {
    // The link through usuarioId is what lets a shortage in u1's closing become a receivable with
    // a debtor: its pessoaId is compared with this person's id below.
    Reply p = host_->Como(org, "POST", "/api/pessoas",
                          json{{"person", {{"name", "Ana Lima"}, {"usuarioId", "u1"}}}});
    ASSERT_EQ(p.status, 200) << p.body;
    pessoa[org] = Corpo(p)["person"]["id"];
    // Cash comes to 50 + 300 = 350 and PIX to 40. Both organisations get the same postings, so a
    // closing that mixed them would show doubled figures.
    ASSERT_NO_FATAL_FAILURE(Lanca(*host_, org, Movimento("ABERTURA DO CAIXA", 50)));
    ASSERT_NO_FATAL_FAILURE(Lanca(*host_, org, Movimento("VENDA", 300)));
    ASSERT_NO_FATAL_FAILURE(Lanca(*host_, org, Movimento("VENDA", 40, "PIX")));
  }
  // Another operator of orgB, who closes at the same moment as Ana.
  Reply do_bruno = Como(*host_, "orgB", "u2 Bruno", "admin", "POST", "/api/movimento-caixa",
                        Movimento("VENDA", 10));
  ASSERT_EQ(do_bruno.status, 200) << do_bruno.body;
  // Without this wait the latest postings could fall in the same second as the closing and stay
  // out of its tally, and the expected difference would no longer hold.
  ProximoSegundo();
  // 350 in cash tallied, 337.50 counted: a shortage of 12.50. Of closings
  // asked for at once, one tallies the takings.
  std::vector<json> criados(8);
  std::vector<std::thread> ts;
  // The count must equal the number of threads started below: the eighth arrival releases them
  // together, and one thread fewer would leave the rest waiting forever.
  std::latch largada(static_cast<std::ptrdiff_t>(criados.size()));
  for (auto& c : criados) {
    // Since c is itself a reference, the capture reaches the vector's element and not a loop
    // variable that is about to go. Each thread writes its own element and the vector isn't
    // resized, so no lock is needed.
    ts.emplace_back([&] {
      largada.arrive_and_wait();
      Reply r = host_->Como("orgA", "POST", "/api/fechamento-caixa",
                            json{{"fechamentoCaixa",
                                  {{"usuarioCaixaId", "u1"},
                                   {"usuarioCaixaNome", "Ana Lima"},
                                   {"caixaId", "VENDAS"},
                                   {"caixaNome", "VENDAS"},
                                   {"valores",
                                    {{{"tipoPagamento", "DINHEIRO"}, {"valorInformado", 337.5}},
                                     {{"tipoPagamento", "PIX"}, {"valorInformado", 40}}}}}}});
      // A refused closing leaves its element null, and the is_object() filter below drops it.
      if (r.status == 200) c = Corpo(r)["fechamentoCaixa"];
    });
  }
  // The joins must come before criados is read. The emptied vector is used again for the
  // acceptances.
  for (auto& t : ts) t.join();
  ts.clear();
  std::vector<json> feitos;
  for (const auto& c : criados)
    if (c.is_object()) feitos.push_back(c);
  // Exactly one closing: two would have tallied the same takings twice, and none would mean the
  // requests blocked each other.
  ASSERT_EQ(feitos.size(), 1u);
  const json a = feitos[0];
  // Two operators' closings at once never share a number.
  json b, de_bruno;
  {
    // The latch counts two because this test's own thread is the second party: it arrives below
    // and then makes u1's closing itself.
    std::latch juntos(2);
    std::thread bruno([&] {
      juntos.arrive_and_wait();
      Reply r =
          Como(*host_, "orgB", "u2 Bruno", "admin", "POST", "/api/fechamento-caixa",
               json{{"fechamentoCaixa",
                     {{"usuarioCaixaId", "u2"},
                      {"usuarioCaixaNome", "Bruno"},
                      {"valores", {{{"tipoPagamento", "DINHEIRO"}, {"valorInformado", 10}}}}}}});
      // Expectations inside a thread don't stop the test; de_bruno is read after the join, where
      // the is_object() check catches a failed request.
      EXPECT_EQ(r.status, 200) << r.body;
      de_bruno = Corpo(r)["fechamentoCaixa"];
    });
    juntos.arrive_and_wait();
    // The count matches orgB's takings exactly, 350 in cash and 40 in PIX, so this closing has no
    // shortage to post when it is accepted later.
    b = Fecha(*host_, "orgB", {{"DINHEIRO", 350}, {"PIX", 40}});
    bruno.join();
  }
  ASSERT_TRUE(a.is_object() && b.is_object() && de_bruno.is_object());
  // A shared number would leave the set with one element. Which of the two got 1 is left open, as
  // either may win. orgA's earlier closing doesn't push these numbers up: each organisation counts
  // from 1.
  EXPECT_EQ((std::set<int>{b["numero"], de_bruno["numero"]}), (std::set<int>{1, 2}));
  EXPECT_EQ(a["situacao"], "PENDENTE");
  // Counted minus tallied: 337.5 - 350 = -12.5 in cash and 40 - 40 = 0 in PIX. A shortage is
  // negative here, while the receivable made from it further down is positive.
  EXPECT_EQ(a["diferenca"], -12.5);
  const std::string id = a["id"];

  // Another organisation's closing is none of orgB's.
  EXPECT_EQ(host_->Como("orgB", "GET", "/api/fechamento-caixa/" + id).status, 404);
  // A decision on a foreign closing answers 404 just as reading it does, so orgB can't tell that
  // the id exists elsewhere.
  EXPECT_EQ(host_->Como("orgB", "POST", "/api/fechamento-caixa/aceita", json{{"id", id}}).status,
            404);
  // Who only consults lists the closings and decides none.
  const std::string consulta = "financeiro.fechamentocaixa.consulta";
  Reply lista = Como(*host_, "orgA", kOperador, consulta, "POST", "/api/fechamento-caixa/list",
                     json::object());
  ASSERT_EQ(lista.status, 200) << lista.body;
  EXPECT_EQ(Corpo(lista)["fechamentoCaixaList"].size(), 1u) << lista.body;
  Reply recusada = Como(*host_, "orgA", kOperador, consulta, "POST", "/api/fechamento-caixa/aceita",
                        json{{"id", id}});
  // The refusal has to come from the guard, before the service runs. The closing must stay pending
  // here, since the steps below still accept it.
  EXPECT_TRUE(PelaGuarda(recusada)) << recusada.body;
  EXPECT_EQ(Corpo(recusada)["code"], 7) << recusada.body;

  // A withdrawal refused after the shortage was posted takes the shortage
  // back with it: the acceptance commits whole or not at all.
  Reply meia = host_->Como("orgA", "POST", "/api/fechamento-caixa/aceita",
                           json{{"id", id},
                                {"realizarSangria", true},
                                {"lancaFalta", true},
                                {"caixaDestinoId", "vendas"}},
                           "financeiro.fechamentocaixa.altera");
  // The destination "vendas" differs from the closing's VENDAS in letter case alone and still
  // counts as the same register, which makes the withdrawal fail.
  EXPECT_EQ(Corpo(meia)["message"], "não é possível transferir para o mesmo caixa de origem")
      << meia.body;
  // With lancaFalta set, a receivable left here would mean that the shortage was committed
  // although the acceptance failed. It would also spoil the count of exactly one receivable made
  // after the eight acceptances.
  EXPECT_TRUE(Com(Todos(*host_, "orgA", "/api/contas-receber/list", "contasList"), "origem",
                  "FECHAMENTO CAIXA")
                  .empty());
  // Eight acceptances at once: one withdraws the cash and posts the
  // shortage, the others find it accepted.
  const json aceite = {{"id", id}, {"realizarSangria", true}, {"lancaFalta", true}};
  // The threads add to both counters, hence the atomics. Together they must account for all eight
  // requests: a reply with another status or message is in neither, so the sums 1 and 7 would not
  // be met.
  std::atomic<int> aceitas{0}, ja{0};
  std::latch juntas(8);
  for (int i = 0; i < 8; ++i) {
    // The threads share aceite without a lock because it is const and they just read it.
    ts.emplace_back([&] {
      juntas.arrive_and_wait();
      Reply r = host_->Como("orgA", "POST", "/api/fechamento-caixa/aceita", aceite,
                            "financeiro.fechamentocaixa.altera");
      if (r.status == 200) ++aceitas;
      // The message is compared as well as the status, so a 400 given for another reason isn't
      // taken for a lost race.
      if (r.status == 400 && Corpo(r).value("message", "") == "Fechamento já foi aceito") ++ja;
    });
  }
  // The counters are final once the threads are joined; checked earlier they could still be
  // growing.
  for (auto& t : ts) t.join();
  EXPECT_EQ(aceitas.load(), 1);
  EXPECT_EQ(ja.load(), 7);
  Reply lido = host_->Como("orgA", "GET", "/api/fechamento-caixa/" + id);
  ASSERT_EQ(lido.status, 200) << lido.body;
  EXPECT_EQ(Corpo(lido)["fechamentoCaixa"]["situacao"], "ACEITO");
  EXPECT_EQ(Corpo(lido)["fechamentoCaixa"]["aprovadorId"], "u1");
  const auto faltas = Com(Todos(*host_, "orgA", "/api/contas-receber/list", "contasList"), "origem",
                          "FECHAMENTO CAIXA");
  // One receivable after nine attempts in all: the failed one above and the seven that lost the
  // race left nothing behind.
  ASSERT_EQ(faltas.size(), 1u);
  EXPECT_EQ(faltas[0]["origemId"], id);
  EXPECT_EQ(faltas[0]["pessoaId"], pessoa["orgA"]);
  // The closing's difference of -12.5 with its sign turned: 350 tallied minus 337.5 counted.
  EXPECT_EQ(faltas[0]["valor"], 12.5);
  EXPECT_EQ(faltas[0]["descricao"],
            absl::StrCat("FALTA DE CAIXA NO FECHAMENTO Nº ", a["numero"].get<int>()));
  const auto sangrias =
      Com(Todos(*host_, "orgA", "/api/movimento-caixa/list", "movimentoCaixaList"), "source",
          "Sangria fechamento de caixa");
  ASSERT_EQ(sangrias.size(), 1u);
  // The withdrawal takes the tallied cash, 50 + 300 = 350, and not the 337.5 counted. The 40 in
  // PIX isn't part of it. As money leaving the register it is stored negative.
  EXPECT_EQ(sangrias[0]["valor"], -350);
  EXPECT_EQ(sangrias[0]["sourceId"], id);
  // orgB's balanced closing: its acceptance posts no receivable; rejected
  // again after acceptance it is refused.
  Reply aceita_b = host_->Como("orgB", "POST", "/api/fechamento-caixa/aceita",
                               json{{"id", b["id"]}, {"lancaFalta", true}});
  ASSERT_EQ(aceita_b.status, 200) << aceita_b.body;
  // lancaFalta was asked for, but with a difference of zero there is nothing to receive, so no
  // record of zero is made either.
  EXPECT_TRUE(Com(Todos(*host_, "orgB", "/api/contas-receber/list", "contasList"), "origem",
                  "FECHAMENTO CAIXA")
                  .empty());
  // This acceptance didn't send realizarSangria, so the cash stays in the register: a withdrawal
  // happens on request and not with every acceptance.
  EXPECT_TRUE(Com(Todos(*host_, "orgB", "/api/movimento-caixa/list", "movimentoCaixaList"),
                  "source", "Sangria fechamento de caixa")
                  .empty());

  // A rejected closing frees its period.
  ASSERT_NO_FATAL_FAILURE(Lanca(*host_, "orgA", Movimento("VENDA", 25)));
  // The same wait as before the first closing, now so that the new sale of 25 falls within the
  // closing that follows.
  ProximoSegundo();
  const json c = Fecha(*host_, "orgA", {{"DINHEIRO", 25}});
  ASSERT_TRUE(c.is_object());
  Reply rej = host_->Como("orgA", "POST", "/api/fechamento-caixa/rejeita",
                          json{{"id", c["id"]}, {"motivo", "contagem errada"}});
  ASSERT_EQ(rej.status, 200) << rej.body;
  EXPECT_EQ(Corpo(rej)["fechamentoCaixa"]["situacao"], "REJEITADO");
  Reply de_novo = host_->Como("orgA", "POST", "/api/fechamento-caixa/rejeita",
                              json{{"id", c["id"]}, {"motivo", "contagem errada"}});
  // A decision is final in this direction too: the second rejection is refused with its own
  // message, even with the same reason given.
  EXPECT_EQ(Corpo(de_novo)["message"], "Fechamento já foi rejeitado") << de_novo.body;
  // The same takings are closed once more. While a closing holds them a repeat is refused, as
  // seven of the eight closings at once were; here the new one is created and waits for its own
  // decision.
  EXPECT_EQ(Fecha(*host_, "orgA", {{"DINHEIRO", 25}})["situacao"], "PENDENTE");

  // The closings' ten records as the guard read them.
  const json listagem = Listagem(*host_);
  std::vector<std::string> registros;
  for (const auto& r : listagem["permissoes"]["registros"]) {
    if (r["linha"] == "Fechamentos de caixa") {
      registros.push_back(r["codigo"].get<std::string>() + " " + r["recurso"].get<std::string>());
      EXPECT_EQ(r["metodos"].size(), 1u) << r;
    }
  }
  const std::string f = "/fechamentocaixa.FechamentoCaixaService/";
  EXPECT_EQ(registros, (std::vector<std::string>{
                           "financeiro.fechamentocaixa.cria " + f + "Create",
                           "financeiro.fechamentocaixa.altera " + f + "Update",
                           "financeiro.fechamentocaixa.exclui " + f + "Delete",
                           "financeiro.fechamentocaixa.consulta " + f + "List",
                           "financeiro.fechamentocaixa.relatorio " + f + "Report",
                           "financeiro.fechamentocaixa.consulta " + f + "FormasFechamento",
                           "financeiro.fechamentocaixa.todos_usuarios " + f + "List",
                           "financeiro.fechamentocaixa.geral " + f + "ResumoGeral",
                           "financeiro.fechamentocaixa.geral " + f + "EnviaResumoGeral",
                           "financeiro.fechamentocaixa.altera_aceito " + f + "Update"}));

  // The closings' approval type and the cashiers' default grants, in the
  // registries the host lists.
  const json& doInicio = listagem["registros"];
  // Stays null when the code isn't in the registry, and the is_object() assertion then fails with
  // the whole registry printed.
  json tipo;
  for (const auto& t : doInicio["tiposDeLiberacao"]) {
    if (t["codigo"] == "financeiro.fechamentocaixa.obs_aceito") tipo = t;
  }
  ASSERT_TRUE(tipo.is_object()) << doInicio;
  EXPECT_EQ(tipo["permissao"], "financeiro.fechamentocaixa.altera_aceito");
  EXPECT_EQ(
      doInicio["permissoesPadrao"]["OPERADOR DE CAIXA"],
      json::array({"financeiro.fechamentocaixa.consulta", "financeiro.fechamentocaixa.relatorio"}));

  // The closings' and the registers' saved filters; the layouts of closings
  // and movements.
  for (const auto& [modulo, rotulo] : std::vector<std::pair<std::string, std::string>>{
           {"fechamentocaixa", "Consulta por operador ou caixa"}, {"caixa", "Consulta por nome"}}) {
    // A module is expected to have exactly one saved filter before the test has saved any, so what
    // is read here was registered by the host.
    Reply r = host_->Como("orgA", "POST", "/api/filters/list", json{{"module", modulo}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json filtros = Corpo(r).value("filterDataList", json::array());
    ASSERT_EQ(filtros.size(), 1u) << r.body;
    EXPECT_EQ(filtros[0]["mainLabel"], rotulo);
  }
  // The expected names are the complete set for each module: an extra layout fails the comparison
  // just as a missing one does. Their order in the answer doesn't matter.
  for (const auto& [modulo, nomes] : std::vector<std::pair<std::string, std::set<std::string>>>{
           {"fechamento_caixa_impressao", {"FechamentoCaixa", "fechamentoCaixaBobina"}},
           {"fechamento_caixa_vale", {"FechamentoCaixaVale"}},
           {"mov_caixa_relatorio",
            {"movimentoCaixaBasicoPorUsuario", "fluxoCaixa", "movimentoCaixaPorPlanoConta",
             "movimentoCaixaPorCentroCusto", "movimentoCaixaPorFormaPagamento"}},
           {"mov_caixa_impressao", {"movimentoCaixaBobina"}},
           {"mov_caixa_comprovante", {"movimentoCaixaComprovante"}},
           {"mov_caixa_dashboard", {"movimentoCaixa", "movimentoCaixaPorPessoa"}}}) {
    // Adds the module's name to a failure message, as the assertions are the same for every module
    // in the loop.
    SCOPED_TRACE(modulo);
    Reply r = host_->Como("orgB", "POST", "/api/reports/list", json{{"modulo", modulo}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json layouts = Corpo(r).value("reportList", json::array());
    std::set<std::string> vistos;
    for (const auto& x : layouts) vistos.insert(x["nome"]);
    EXPECT_EQ(vistos, nomes);
  }

  // The general summary sent: the organisation turns its notice on, and a
  // group holding its permission receives it.
  Reply ajuste = host_->Como(
      "orgA", "POST", "/api/notifications/settings/org",
      json{{"events", {{"financeiro.caixa.fechamento_geral", {{"enabled", "TOGGLE_ON"}}}}}},
      "notificacao.configura");
  // The notice has to be on before the summary is sent, since the delivery checked below depends
  // on it.
  ASSERT_EQ(ajuste.status, 200) << ajuste.body;
  // The receiver u7 gets the permission through this group. Further down u7 reads the inbox with
  // "nenhuma" as permissions, so the delivery can't come from the headers of that request.
  Reply grupo = host_->Como(
      "orgA", "POST", "/api/user-groups/create",
      json{{"UserGroup",
            {{"id", "gerentes"},
             {"name", "GERENTES"},
             {"permissions", {{"financeiro.fechamentocaixa.geral", json::object()}}},
             {"users", {{{"id", "u7"}, {"name", "Bruno"}, {"email", "bruno@loja.com.br"}}}}}}});
  ASSERT_EQ(grupo.status, 200) << grupo.body;
  // Two hours back and one ahead, in whole seconds: wide enough to hold the closings made moments
  // ago without depending on the exact second of each.
  const std::string inicio = TimeUtil::ToString(TimeUtil::SecondsToTimestamp(
                        absl::ToUnixSeconds(absl::Now() - absl::Hours(2)))),
                    fim = TimeUtil::ToString(TimeUtil::SecondsToTimestamp(
                        absl::ToUnixSeconds(absl::Now() + absl::Hours(1))));
  const json periodo = {{"dataHoraInicial", inicio}, {"dataHoraFinal", fim}};
  Reply sem =
      host_->Como("orgA", "POST", "/api/fechamento-caixa/resumo-geral/envia", periodo, consulta);
  // Being allowed to consult closings doesn't extend to sending their summary, which the guard
  // ties to financeiro.fechamentocaixa.geral.
  EXPECT_TRUE(PelaGuarda(sem)) << sem.body;
  Reply enviado = host_->Como("orgA", "POST", "/api/fechamento-caixa/resumo-geral/envia", periodo,
                              "financeiro.fechamentocaixa.geral");
  ASSERT_EQ(enviado.status, 200) << enviado.body;
  // The summary shows withdrawals as a positive amount: the movement stored as -350 appears as
  // 350.
  EXPECT_EQ(Corpo(enviado)["sangrias"], 350) << enviado.body;
  json caixa;
  // The notice may reach the inbox after the send has answered, so the inbox is polled for up to
  // 20 seconds. The lambda keeps its last answer in caixa, and the checks after it read that same
  // inbox.
  ASSERT_TRUE(Eventually(
      [&] {
        Reply r = Como(*host_, "orgA", "u7 Bruno", "nenhuma", "POST", "/api/notifications/inbox",
                       json::object());
        caixa = Corpo(r).value("inboxList", json::array());
        return !caixa.empty();
      },
      std::chrono::seconds(20)));
  // Exactly one notice: the single send must not reach the user twice, and the send refused above
  // must not have left one.
  ASSERT_EQ(caixa.size(), 1u) << caixa.dump();
  EXPECT_EQ(caixa[0]["eventType"], "financeiro.caixa.fechamento_geral");
  // Searching backwards from position 0 can match at the very start alone, so this tests a prefix.
  // The rest of the title is left unchecked.
  EXPECT_EQ(caixa[0]["title"].get<std::string>().rfind("Fechamento geral de caixa: ", 0), 0u)
      << caixa[0];
  EXPECT_NE(caixa[0]["body"].get<std::string>().find("Sangrias: R$ 350,00"), std::string::npos)
      << caixa[0];
  // The same user id in orgB finds nothing, so an inbox belongs to the organisation as well as to
  // the user. Read with [], the list must be present as an empty array; a missing field would be
  // null and fail.
  Reply em_b = Como(*host_, "orgB", "u7 Bruno", "nenhuma", "POST", "/api/notifications/inbox",
                    json::object());
  EXPECT_EQ(Corpo(em_b)["inboxList"], json::array()) << em_b.body;
}

// ---- the terminal's figures -------------------------------------------------

// A message from the host's JSON answer.
template <typename M>
M De(const json& j) {
  // M can't be deduced from the argument, so callers name it. JSON fields the message doesn't know
  // are dropped instead of failing the parse. Any other parse error is recorded as a failure, and
  // the message comes back as far as it was filled.
  M m;
  google::protobuf::util::JsonParseOptions o;
  o.ignore_unknown_fields = true;
  const auto st = google::protobuf::util::JsonStringToMessage(j.dump(), &m, o);
  EXPECT_TRUE(st.ok()) << st.ToString() << "\n" << j.dump();
  return m;
}

// An answer as figures: absent and null fields alike, lists in one order.
json Figuras(json j) {
  // Normalises recursively so that two answers can be compared with ==. Null fields and empty
  // lists are dropped, while zeros, false, empty texts and empty objects stay, so a zero on one
  // side and an absent field on the other still count as different.
  if (j.is_object()) {
    json out = json::object();
    for (auto& [k, v] : j.items()) {
      if (v.is_null() || (v.is_array() && v.empty())) continue;
      out[k] = Figuras(v);
    }
    return out;
  }
  if (j.is_array()) {
    // Elements are normalised before sorting, so their own inner differences can't change their
    // place. The order is that of their text, where 10 comes before 9; it needs to be the same on
    // both sides, not numeric. Equality after this says nothing about the order in which a list
    // was answered.
    std::vector<json> itens;
    for (auto& v : j) itens.push_back(Figuras(v));
    std::sort(itens.begin(), itens.end(),
              [](const json& x, const json& y) { return x.dump() < y.dump(); });
    return json(itens);
  }
  return j;
}

json EmJson(const google::protobuf::Message& m) {
  std::string s;
  google::protobuf::util::JsonPrintOptions o;
  // Without this option protobuf leaves out fields that hold their default, and a figure of zero
  // would be missing from the terminal's side. Figuras doesn't make up for that, as it drops nulls
  // and empty lists only.
  o.always_print_primitive_fields = true;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(m, &s, o).ok());
  return json::parse(s);
}

// The same movements of one organisation, as the cloud stored them, summed,
// charted and reported by the cloud and by the terminal's own service over
// its SQLite file: the figures agree, and the other organisation's
// movements are in neither. The registers' trash holds each organisation's
// deleted register.
TEST_F(CloudhostNuvemTest, MovementFiguresInTheCloudAreTheTerminals) {
  host_ = Inicia("caixa-movimentos.log");
  if (HasFatalFailure()) return;
  auto venda = [](const char* doc, double valor, const char* tipo, const char* forma) {
    // A sale's payment as the figures recognise it, by its source. The sourceId joins the order's
    // number and the kind, so the two payments of order 7 get different ones: pg-7DINHEIRO and
    // pg-7CARTAO CREDITO.
    json m = Movimento("PEDIDO Nº" + std::string(doc), valor, tipo);
    m["movimentoCaixa"]["source"] = "PAGAMENTO PEDIDO";
    m["movimentoCaixa"]["sourceId"] = std::string("pg-") + doc + tipo;
    m["movimentoCaixa"]["docNumber"] = doc;
    m["movimentoCaixa"]["formaPagamentoNome"] = forma;
    return m;
  };
  // A deposit on another register and with an account name, so the figures are compared over more
  // than one register and more than sales.
  json central = Movimento("DEPOSITO", 70);
  central["movimentoCaixa"]["caixa"] = "CENTRAL";
  central["movimentoCaixa"]["caixaNome"] = "CENTRAL";
  central["movimentoCaixa"]["planoContaNome"] = "RECEITAS";
  // Eight movements: three payments of two orders, and five that aren't sales. Credits and debits
  // are mixed, with cents in some amounts, so that wrong signs or rounding would show in the
  // comparison.
  for (const json& m :
       {Movimento("ABERTURA", 100), venda("7", 80, "DINHEIRO", "Dinheiro"),
        venda("7", 45.5, "CARTAO CREDITO", "Visa"), venda("8", 30.25, "PIX", "Pix"),
        Movimento("SANGRIA PARA O BANCO", 60, "DINHEIRO", "d"), Movimento("SUPRIMENTO", 15.1),
        Movimento("PAGAMENTO: LUZ", 22.3, "DINHEIRO", "d"), central}) {
    ASSERT_NO_FATAL_FAILURE(Lanca(*host_, "orgA", m));
  }
  // An amount no movement of orgA has, which the report's data is searched for at the end of the
  // comparison.
  ASSERT_NO_FATAL_FAILURE(Lanca(*host_, "orgB", venda("9", 999, "DINHEIRO", "Dinheiro")));

  // The terminal's service over the movements orgA stored.
  TempDir dir;
  // The directory is declared before the database, so it is destroyed after it and the file isn't
  // removed while still open through banco.
  auto banco = db::Sqlite::Open(dir.path() + "/dorvesta.db");
  ASSERT_TRUE(banco.ok()) << banco.status();
  // The service below is built on this same store, so records saved straight into it are the ones
  // its figures are made from.
  auto store =
      dao::sqlitejson::NewSQLDataBase(*banco, financeiro::kColecaoMovimentoCaixa,
                                      ::movimentocaixa::MovimentoCaixa::default_instance());
  auto caixas = financeiro::CaixaService::New(dao::sqlitejson::NewSQLDataBase(
      *banco, financeiro::kColecaoCaixa, ::caixa::Caixa::default_instance()));
  ASSERT_TRUE(caixas.ok()) << caixas.status();
  financeiro::Vizinhos v;
  // Grants every permission on the terminal's side, so a difference in the figures can't come from
  // what the user may see there.
  v.tem_permissao = [](const Context&, std::string_view) { return true; };
  auto terminal = financeiro::MovimentoCaixaService::New(
      store, *caixas, std::make_shared<financeiro::CaixaClienteInterno>(*caixas), v);
  ASSERT_TRUE(terminal.ok()) << terminal.status();
  ::user::User ana;
  ana.set_id("u1");
  ana.set_name("Ana Lima");
  // The terminal has no request headers to read: the organisation, under both names, and the user
  // reach its services through this context.
  const Context ctx = Background()
                          .WithValue(std::string("org"), std::string("orgA"))
                          .WithValue(std::string("tenant"), std::string("orgA"))
                          .WithValue<::user::User>("user", ana);
  const json guardados = Todos(*host_, "orgA", "/api/movimento-caixa/list", "movimentoCaixaList");
  // Exactly the eight posted above. A ninth would be orgB's sale, and it would then be copied into
  // the terminal's store as well.
  ASSERT_EQ(guardados.size(), 8u);
  std::vector<::movimentocaixa::MovimentoCaixa> movimentos;
  for (const auto& m : guardados) movimentos.push_back(De<::movimentocaixa::MovimentoCaixa>(m));
  std::vector<const google::protobuf::Message*> lote;
  // Pointers are taken in a second loop, once movimentos has its final size: growing the vector
  // moves its elements, and pointers taken while filling it would dangle.
  for (const auto& m : movimentos) lote.push_back(&m);
  // Saved to the store as the cloud answered them, not posted again through the terminal's
  // service, so both sides compute from the same records.
  ASSERT_TRUE(store->Save(ctx, true, lote).ok());

  // One instant serves the period and the terminal's dashboard and report below, so those two
  // don't each read the clock. Thirty hours on either side hold the movements just posted.
  const absl::Time agora = absl::Now();
  const std::string inicio = TimeUtil::ToString(
                        TimeUtil::SecondsToTimestamp(absl::ToUnixSeconds(agora - absl::Hours(30)))),
                    fim = TimeUtil::ToString(
                        TimeUtil::SecondsToTimestamp(absl::ToUnixSeconds(agora + absl::Hours(30))));
  const json periodo = {{"createdAtGte", inicio}, {"createdAtLte", fim}};
  const json resumo_pedido = {{"list", periodo}};
  Reply resumo = host_->Como("orgA", "POST", "/api/movimento-caixa/resumo", resumo_pedido);
  ASSERT_EQ(resumo.status, 200) << resumo.body;
  // The same JSON that went to the host as a body is parsed into the terminal's request, so the
  // two sides can't be asked for different periods.
  auto do_terminal = financeiro::ResumoMovimentos(
      **terminal, ctx, De<::movimentocaixa::ResumoMovimentoCaixaRequest>(resumo_pedido));
  ASSERT_TRUE(do_terminal.ok()) << do_terminal.status();
  EXPECT_EQ(Figuras(Corpo(resumo)), Figuras(EmJson(*do_terminal))) << resumo.body;
  // A fixed figure besides the comparison, as two empty summaries would also agree. Revenue counts
  // the sales' payments alone: 80 + 45.5 + 30.25 = 155.75, without the opening, the supply or the
  // deposit.
  EXPECT_EQ(Corpo(resumo)["faturamento"], 155.75) << resumo.body;

  const json painel_pedido = {{"dataInicial", inicio}, {"dataFinal", fim}};
  Reply painel = host_->Como("orgA", "POST", "/api/movimento-caixa/dashboard", painel_pedido);
  ASSERT_EQ(painel.status, 200) << painel.body;
  auto painel_terminal = financeiro::DashboardMovimentos(
      **terminal, v, ctx, De<::movimentocaixa::DashboardMovimentoCaixaRequest>(painel_pedido),
      agora);
  ASSERT_TRUE(painel_terminal.ok()) << painel_terminal.status();
  json nuvem = Figuras(Corpo(painel)), local = Figuras(EmJson(*painel_terminal));
  for (const char* t : {"dataInicial", "dataFinal"}) {
    EXPECT_EQ(
        TimeUtil::ToString(
            De<::movimentocaixa::DashboardMovimentoCaixaResponse>(Corpo(painel)).data_inicial()),
        TimeUtil::ToString(painel_terminal->data_inicial()));
    nuvem.erase(t);
    local.erase(t);
  }
  EXPECT_EQ(nuvem, local) << painel.body;

  // The same period as the summary's, nested under listMovimentoCaixaRequest, with the layout
  // chosen by its name.
  const json relatorio_pedido = {{"tipoRelatorio", "movimentoCaixaPorFormaPagamento"},
                                 {"listMovimentoCaixaRequest", periodo}};
  Reply relatorio = host_->Como("orgA", "POST", "/api/movimento-caixa/report", relatorio_pedido);
  ASSERT_EQ(relatorio.status, 200) << relatorio.body;
  auto relatorio_terminal = financeiro::ReportMovimentos(
      **terminal, ctx, De<::movimentocaixa::ReportMovimentoCaixaRequest>(relatorio_pedido), agora);
  ASSERT_TRUE(relatorio_terminal.ok()) << relatorio_terminal.status();
  // The report's data travels as JSON text inside the JSON answer, so it is parsed a second time
  // before comparing.
  const json dados = json::parse(Corpo(relatorio)["response"]["data"].get<std::string>());
  const json dados_terminal = json::parse(relatorio_terminal->response().data());
  // Compared without Figuras: here the rows must also come in the same order and with the same
  // fields.
  EXPECT_EQ(dados["data"], dados_terminal["data"]) << dados.dump();
  EXPECT_EQ(dados["dadosRelatorio"], dados_terminal["dadosRelatorio"]);
  EXPECT_EQ(dados["data"].dump().find("999"), std::string::npos) << dados.dump();

  // The registers' trash: each organisation's deleted register, its own.
  std::map<std::string, std::string> id;
  // Both organisations delete a register before either trash is listed, so a list that mixed them
  // would show two ids instead of one.
  for (const std::string org : {"orgA", "orgB"}) {
    Reply criado = host_->Como(org, "POST", "/api/caixas/create",
                               json{{"caixa", {{"nome", "Gaveta " + org}}}});
    ASSERT_EQ(criado.status, 200) << criado.body;
    id[org] = Corpo(criado)["caixa"]["id"];
    ASSERT_EQ(host_->Como(org, "DELETE", "/api/caixas/" + id[org]).status, 200);
  }
  for (const std::string org : {"orgA", "orgB"}) {
    Reply l = host_->Como(org, "POST", "/api/trash/list", json{{"module", "financeiro.caixa"}});
    ASSERT_EQ(l.status, 200) << l.body;
    const json itens = Corpo(l)["items"];
    std::vector<std::string> ids;
    for (const auto& i : itens) ids.push_back(i["id"]);
    // Compares the whole list, so the trash must hold the deleted register and nothing else.
    EXPECT_EQ(ids, std::vector<std::string>{id[org]}) << org << ": " << l.body;
  }
  Reply restaurado = host_->Como("orgA", "POST", "/api/trash/restore",
                                 json{{"module", "financeiro.caixa"}, {"id", id["orgA"]}});
  ASSERT_EQ(restaurado.status, 200) << restaurado.body;
  // Restoring brings the register back under the id it had, so records that refer to it by id
  // still find it.
  EXPECT_EQ(host_->Como("orgA", "GET", "/api/caixas/" + id["orgA"]).status, 200);
}

// A register's movements in code order, the order their balances were
// taken in: each one's balance is the previous one's plus its amount (the
// first starts from nothing); answers the last balance.
double Encadeados(std::vector<json> movimentos) {
  // The list is taken by value because it is sorted here. Amounts 100, 3 and -2 in code order must
  // carry the balances 100, 103 and 101. Two postings that read the same previous balance would
  // break the chain at the second one.
  std::sort(movimentos.begin(), movimentos.end(),
            [](const json& x, const json& y) { return x.value("code", 0) < y.value("code", 0); });
  double saldo = 0;
  for (const auto& m : movimentos) {
    // Rounded to cents at each step, so binary errors don't build up: 0.1 + 0.2 gives
    // 0.30000000000000004, which becomes 0.3.
    const double esperado = std::round((saldo + m.value("valor", 0.0)) * 100) / 100;
    EXPECT_DOUBLE_EQ(m.value("saldo", 0.0), esperado) << m.dump();
    // Goes on from the stored balance and not from the expected one, so a single broken link is
    // reported once instead of failing every movement after it.
    saldo = m.value("saldo", 0.0);
  }
  // With no movements this is 0. Callers compare it with a sum worked out separately, since a
  // chain can be consistent and still miss a movement.
  return saldo;
}

// The amounts carry their sign as stored, so debits subtract. It is rounded once at the end, to
// the same cents as the balances, and doesn't depend on the list's order.
double Soma(const std::vector<json>& movimentos) {
  double soma = 0;
  for (const auto& m : movimentos) soma += m.value("valor", 0.0);
  return std::round(soma * 100) / 100;
}

// Runs every task at once; answers their statuses in order.
std::vector<Reply> AoMesmoTempo(const std::vector<std::function<Reply()>>& tarefas) {
  // Sized before the threads start, so each writes its own slot without a lock and the replies
  // keep the tasks' order whichever finishes first.
  std::vector<Reply> out(tarefas.size());
  // One arrival per task: the last thread to be ready releases the rest. With no tasks the count
  // is zero, no thread starts and the answer is empty.
  std::latch largada(static_cast<std::ptrdiff_t>(tarefas.size()));
  std::vector<std::thread> ts;
  for (size_t i = 0; i < tarefas.size(); ++i) {
    // The index is captured by value, as it changes while the threads start. The references stay
    // valid because the joins come before the return.
    ts.emplace_back([&, i] {
      largada.arrive_and_wait();
      out[i] = tarefas[i]();
    });
  }
  for (auto& t : ts) t.join();
  return out;
}

// One register per operator: with the company's setting on, what each
// operator posts on VENDAS lands in her own register. Routed postings, direct
// ones on her register, transfers out of VENDAS, sales' payments and a
// closing's withdrawal, all at once, chain her register's balance one
// movement on the previous, the last balance their sum; another operator's
// land in his register, another organisation's in its own.
TEST_F(CloudhostNuvemTest, EachOperatorsOwnRegisterChainsItsBalance) {
  host_ = Inicia("caixa-por-usuario.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  for (const std::string org : {"orgA", "orgB"}) {
    // Set in both organisations before anything is posted, because it decides in which register a
    // posting on VENDAS is stored.
    Reply c = h.Como(
        org, "POST", "/api/config",
        json{{"config", {{"nome", "EMPRESA " + org}, {"vendas", {{"caixaPorUsuario", true}}}}}});
    ASSERT_EQ(c.status, 200) << c.body;
  }
  Reply forma = h.Como(
      "orgA", "POST", "/api/payment-method",
      json{{"paymentMethod",
            {{"nome", "DINHEIRO"}, {"tipoPagamento", "DINHEIRO"}, {"disponivelVenda", true}}}});
  ASSERT_EQ(forma.status, 200) << forma.body;
  const std::string id_forma = Corpo(forma)["paymentMethod"]["id"];
  // Two orders of 1 x 30 each, which the first round pays in full. Their payments post to the
  // register as well, through the orders and not through a direct posting.
  std::vector<std::string> vendas;
  for (int i = 0; i < 2; ++i) {
    Reply r = h.Como("orgA", "POST", "/api/pedidos",
                     json{{"pedido",
                           {{"tipo", "ped"},
                            {"produtos", json::array({{{"nome", "Cabo"},
                                                       {"un", "UN"},
                                                       {"quantidade", 1},
                                                       {"valorUnitario", 30}}})}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    vendas.push_back(Corpo(r)["pedido"]["id"]);
  }
  // The first list brings the default registers; Ana's opening goes to her
  // own, which it creates.
  ASSERT_EQ(Todos(h, "orgA", "/api/caixas/list", "caixaList").size(), 3u);
  ASSERT_NO_FATAL_FAILURE(Lanca(h, "orgA", Movimento("ABERTURA DO CAIXA", 100)));
  // An operator's own register has the user's id as its id, which is why u1 works as a register in
  // the postings and filters below.
  Reply dela = h.Como("orgA", "GET", "/api/caixas/u1");
  ASSERT_EQ(dela.status, 200) << dela.body;
  EXPECT_EQ(Corpo(dela)["caixa"]["nome"], "Ana Lima");
  // Out of VENDAS into her own register is out of hers into hers.
  Reply mesmo = h.Como("orgA", "POST", "/api/movimento-caixa/transferencia",
                       json{{"caixaOrigemId", "VENDAS"}, {"caixaDestinoId", "u1"}, {"valor", 5}});
  EXPECT_EQ(Corpo(mesmo)["message"], "O caixa de origem e o de destino não podem ser o mesmo")
      << mesmo.body;

  // Posted with u1 as the register, so it needs no routing. It must still join the same chain as
  // the routed postings, which is what the rounds put under load.
  json direto = Movimento("SUPRIMENTO", 3);
  direto["movimentoCaixa"]["caixa"] = "u1";
  direto["movimentoCaixa"]["caixaNome"] = "ANA LIMA";
  json retirada = Movimento("SANGRIA", 2, "DINHEIRO", "d");
  retirada["movimentoCaixa"]["caixa"] = "u1";
  retirada["movimentoCaixa"]["caixaNome"] = "ANA LIMA";
  // Three rounds of: her 8 postings on VENDAS and 8 on her register, with
  // Bruno's and orgB's Ana's alongside; the two sales paid in the first.
  constexpr int kRodadas = 3;
  for (int rodada = 0; rodada < kRodadas; ++rodada) {
    // The tasks run after these loops have ended, so they capture loop values by copy. The first
    // round has 28 at once, 16 + 2 + 2 + 8, and the later ones 24.
    std::vector<std::function<Reply()>> tarefas;
    for (int i = 0; i < 8; ++i) {
      tarefas.push_back([&h, i] {
        // Amounts 10 to 17, which add up to 108 per round.
        return h.Como("orgA", "POST", "/api/movimento-caixa", Movimento("VENDA", 10 + i));
      });
      // i = 3 and i = 7 withdraw 2 and the other six supply 3, so the direct postings add 6 * 3 -
      // 2 * 2 = 14 per round.
      const json m = i % 4 == 3 ? retirada : direto;
      tarefas.push_back([&h, m] { return h.Como("orgA", "POST", "/api/movimento-caixa", m); });
    }
    if (rodada == 0) {
      // Each transfer of 5 leaves two movements: one out of u1's register, to which VENDAS leads,
      // and one into CENTRAL.
      for (int i = 0; i < 2; ++i)
        tarefas.push_back([&h] {
          return h.Como(
              "orgA", "POST", "/api/movimento-caixa/transferencia",
              json{{"caixaOrigemId", "VENDAS"}, {"caixaDestinoId", "CENTRAL"}, {"valor", 5}});
        });
      for (const std::string& venda : vendas)
        tarefas.push_back([&h, venda, id_forma] {
          return h.Como("orgA", "POST", "/api/pedidos/" + venda + "/payments",
                        json{{"payments",
                              {{{"formaPagamentoId", id_forma},
                                {"valorPago", 30},
                                {"tipoPagamento", "DINHEIRO"}}}}});
        });
    }
    // Per round this gives u2's register 4 * 7 = 28 and orgB 4 * 20 = 80. They run among u1's
    // postings, so a balance shared between registers or organisations would break a chain.
    for (int i = 0; i < 4; ++i) {
      tarefas.push_back([&h] {
        return Como(h, "orgA", "u2 Bruno", "admin", "POST", "/api/movimento-caixa",
                    Movimento("VENDA", 7));
      });
      tarefas.push_back(
          [&h] { return h.Como("orgB", "POST", "/api/movimento-caixa", Movimento("VENDA", 20)); });
    }
    // A round has ended completely before the next begins. The assertion runs on the test's own
    // thread and so can stop the test, which it couldn't do inside a task.
    for (const Reply& r : AoMesmoTempo(tarefas)) ASSERT_EQ(r.status, 200) << r.body;
  }

  const json de_a = Todos(h, "orgA", "/api/movimento-caixa/list", "movimentoCaixaList");
  // A posting left on VENDAS would have escaped the routing, and its amount would be missing from
  // the operator's chain.
  EXPECT_TRUE(Com(de_a, "caixa", "VENDAS").empty()) << de_a.dump();
  const auto da_ana = Com(de_a, "caixa", "u1");
  // The opening, each round's 16, 2 transfers and 2 sales' payments.
  ASSERT_EQ(da_ana.size(), 1u + kRodadas * 16 + 2 + 2);
  // Worked out: 100 + 3 * (108 + 14) - 10 + 60 = 516, with the opening first, then the rounds, the
  // transfers and the two orders paid.
  EXPECT_EQ(Encadeados(da_ana), 100 + kRodadas * (108 + 6 * 3 - 2 * 2) - 2 * 5 + 60);
  EXPECT_EQ(Encadeados(da_ana), Soma(da_ana));
  EXPECT_EQ(Com(da_ana, "source", "PAGAMENTO PEDIDO").size(), 2u);
  EXPECT_EQ(Com(da_ana, "source", "Transferência para CENTRAL").size(), 2u);
  // The two transfers arriving, 5 each, chained in the register that receives them.
  EXPECT_EQ(Encadeados(Com(de_a, "caixa", "CENTRAL")), 10);
  const auto do_bruno = Com(de_a, "caixa", "u2");
  ASSERT_EQ(do_bruno.size(), kRodadas * 4u);
  EXPECT_EQ(Encadeados(do_bruno), kRodadas * 28);
  const json de_b = Todos(h, "orgB", "/api/movimento-caixa/list", "movimentoCaixaList");
  ASSERT_EQ(de_b.size(), kRodadas * 4u) << de_b.dump();
  // The user id, and so the register's id, is u1 in both organisations; the movements and the
  // balance are still kept apart, 12 of them here adding up to 240.
  EXPECT_EQ(Com(de_b, "caixa", "u1").size(), kRodadas * 4u);
  EXPECT_EQ(Encadeados(Com(de_b, "caixa", "u1")), kRodadas * 80);

  // Her closing accepted with its withdrawal while she goes on posting: the
  // withdrawal leaves her register in the same chain.
  ProximoSegundo();
  // Counts what the register holds, 516, all of it in cash: the postings and the orders' payments
  // above were made as DINHEIRO.
  const json fechamento = Fecha(h, "orgA", {{"DINHEIRO", Soma(da_ana)}});
  ASSERT_TRUE(fechamento.is_object());
  std::vector<std::function<Reply()>> depois;
  // The id is copied into the task, so the acceptance needs nothing from the closing's JSON once
  // it runs.
  depois.push_back([&h, id = fechamento["id"].get<std::string>()] {
    return h.Como("orgA", "POST", "/api/fechamento-caixa/aceita",
                  json{{"id", id}, {"realizarSangria", true}});
  });
  for (int i = 0; i < 4; ++i) {
    depois.push_back(
        [&h] { return h.Como("orgA", "POST", "/api/movimento-caixa", Movimento("VENDA", 1)); });
    depois.push_back(
        [&h, direto] { return h.Como("orgA", "POST", "/api/movimento-caixa", direto); });
  }
  for (const Reply& r : AoMesmoTempo(depois)) ASSERT_EQ(r.status, 200) << r.body;
  const auto no_fim =
      Com(Todos(h, "orgA", "/api/movimento-caixa/list", "movimentoCaixaList"), "caixa", "u1");
  // The 53 movements from before, the withdrawal and the eight postings made alongside it, 62 in
  // all. None may be lost to the acceptance running at the same time.
  ASSERT_EQ(no_fim.size(), da_ana.size() + 1 + 8);
  const auto sangria = Com(no_fim, "source", "Sangria fechamento de caixa");
  ASSERT_EQ(sangria.size(), 1u);
  // Just the sign is checked here; the amount is covered by the chain and the sum that follow.
  EXPECT_LT(sangria[0].value("valor", 0.0), 0);
  // Where the withdrawal falls among the eight postings varies from run to run. The chain must
  // hold in any of those orders, and the last balance must equal the sum of the signed amounts.
  EXPECT_EQ(Encadeados(no_fim), Soma(no_fim));
}

}  // namespace cloudhost_caixa_e2e
}  // namespace dv::testing
