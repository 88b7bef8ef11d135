// Payments of titles on the test host over HTTP, on the suite's PostgreSQL:
// each payment posts its movement into the host's cash register and its
// removal posts the reversal once; parallel full payments of one title keep
// one payment and one posting; another organisation cannot pay the title.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {
// Its own names: the e2e files share one unity build.
namespace pagamentos_e2e {

using json = nlohmann::json;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using pdv::testing::Reply;

// Base route of the receivables. It is a char array, so joining it with a literal needs a
// std::string first, or absl::StrCat; the plus operator on two character arrays does not compile.
constexpr char kReceber[] = "/api/contas-receber";

// Builds the smallest title body the tests send. The due date lies 20 days ahead in UTC, so a
// title never falls due while a test runs. The person is fixed; callers add or replace fields such
// as numDocumento, parcelas or pessoaId on the returned object.
json Titulo(const std::string& descricao, double valor) {
  return json{
      {"descricao", descricao},
      {"valor", valor},
      {"pessoaId", "2pessoa0000000000000000001"},
      {"pessoaNome", "maria da silva"},
      {"vencimento", absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", absl::Now() + absl::Hours(24 * 20),
                                      absl::UTCTimeZone())}};
}

// The movements of one payment, oldest first.
std::vector<json> Movimentos(const Host& h, const std::string& org, const std::string& pagamento) {
  // The request does not filter by payment: it lists the organisation's movements and the loop
  // below picks those whose sourceId matches. The limit of 100 must stay above what one test
  // posts, or movements would be missing from the result; the largest listing expected here is 24.
  Reply r = h.Como(org, "POST", "/api/movimento-caixa/list", json{{"filter", {{"limit", 100}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  std::vector<json> out;
  // The parsed body is kept in a named object because the loop walks a reference into it;
  // iterating straight over Corpo(r)["movimentoCaixaList"] would leave that reference to a
  // destroyed temporary.
  const json corpo = Corpo(r);
  for (const auto& m : corpo["movimentoCaixaList"]) {
    if (m.value("sourceId", "") == pagamento) out.push_back(m);
  }
  // The code stands for the posting order, so index 0 is the payment and index 1 its reversal in
  // the tests that index the result. A movement without a code sorts as 0, to the front.
  std::sort(out.begin(), out.end(),
            [](const json& a, const json& b) { return a.value("code", 0) < b.value("code", 0); });
  return out;
}

// Adds the signed amounts: a debit carries a negative valor, so a payment of 40 and its reversal
// of -40 give 0. An empty list also gives 0, which is why callers check the number of movements as
// well.
double Liquido(const std::vector<json>& movimentos) {
  double soma = 0;
  for (const auto& m : movimentos) soma += m.value("valor", 0.0);
  return soma;
}

// The method's name is the same whatever id is passed, so tests with PIX or store-credit methods
// send it too. Store-credit callers add cartaCreditoId to the result.
json Pagamento(const std::string& forma, double valor) {
  return json{
      {"formaPagamentoId", forma}, {"formaPagamentoNome", "DINHEIRO LOJA"}, {"valor", valor}};
}

// A payment method of orgA; its id ("" with a test failure when refused).
std::string NovaForma(const Host& h, const std::string& nome, const std::string& tipo) {
  Reply r = h.Como("orgA", "POST", "/api/payment-method",
                   json{{"paymentMethod", {{"nome", nome}, {"tipoPagamento", tipo}}}});
  // A function that returns a value cannot use ASSERT, which returns void, so the failure is
  // recorded here and the empty id lets the caller stop with its own ASSERT_FALSE.
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["paymentMethod"]["id"].get<std::string>() : "";
}

// Runs two titles through the host. The first, of 100, is paid 40 and that payment is removed,
// which must leave two movements that cancel out. The second, of 50, gets six full payments at
// once, of which one may win; a later payment of 1 must then be refused because the title is
// settled.
TEST_F(CloudhostNuvemTest, PaymentsPostIntoTheRegisterOnceOnPostgres) {
  host_ = Inicia("pagamentos.log");
  // A fatal failure inside Inicia only returns from Inicia, so the test has to ask for it and
  // leave before host_ is dereferenced.
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const std::string id_forma = NovaForma(h, "DINHEIRO LOJA", "DINHEIRO");
  ASSERT_FALSE(id_forma.empty());

  json t = Titulo("aluguel", 100);
  // The document number and the three instalments come back in the movement's description, checked
  // below as "15 PARC. 1/3".
  t["numDocumento"] = "15";
  t["parcelas"] = 3;
  Reply criada = h.Como("orgA", "POST", kReceber, json{{"contas", t}});
  ASSERT_EQ(criada.status, 200) << criada.body;
  const std::string id = Corpo(criada)["contas"]["id"];

  Reply paga = h.Como("orgA", "POST", std::string(kReceber) + "/add-pagamento",
                      json{{"id", id}, {"pagamento", Pagamento(id_forma, 40)}});
  ASSERT_EQ(paga.status, 200) << paga.body;
  const std::string pid = Corpo(paga)["pagamento"]["id"];
  // The payment sent names no register; the answer shows the one the host chose for this cash
  // method.
  EXPECT_EQ(Corpo(paga)["pagamento"]["caixaId"], "VENDAS");
  // What is still owed: 100 - 40 = 60.
  EXPECT_DOUBLE_EQ(Corpo(paga)["contas"]["divida"].get<double>(), 60);
  auto movs = Movimentos(h, "orgA", pid);
  // Fatal, because the next lines index movs[0].
  ASSERT_EQ(movs.size(), 1u);
  EXPECT_EQ(movs[0]["operacao"], "c");
  EXPECT_DOUBLE_EQ(movs[0]["valor"].get<double>(), 40);
  EXPECT_EQ(movs[0]["source"], "receivable");
  const std::string descricao = movs[0]["descricao"];
  // The two pieces are searched separately, so the characters between the "N" and the "15" are
  // left open.
  EXPECT_NE(descricao.find("CONTA RECEBER N"), std::string::npos) << descricao;
  EXPECT_NE(descricao.find("15 PARC. 1/3"), std::string::npos) << descricao;

  // Organisation B neither pays nor removes A's payments.
  EXPECT_EQ(h.Como("orgB", "POST", std::string(kReceber) + "/add-pagamento",
                   json{{"id", id}, {"pagamento", Pagamento(id_forma, 1)}})
                .status,
            404);
  // The refused removal must leave the payment standing, since organisation A removes the same
  // payment next and expects 200.
  EXPECT_EQ(
      h.Como("orgB", "DELETE", absl::StrCat(kReceber, "/delete-pagamento/", id, "/", pid)).status,
      404);

  // Removal posts the reversal once: the register's net for it is 0.
  Reply removida =
      h.Como("orgA", "DELETE", absl::StrCat(kReceber, "/delete-pagamento/", id, "/", pid));
  ASSERT_EQ(removida.status, 200) << removida.body;
  // With its only payment gone the title is open again.
  EXPECT_EQ(Corpo(removida)["contas"]["situacao"], "PENDENTE");
  // The reversal keeps the payment's id as its sourceId, so the same lookup now finds both
  // movements.
  movs = Movimentos(h, "orgA", pid);
  ASSERT_EQ(movs.size(), 2u);
  EXPECT_EQ(movs[1]["operacao"], "d");
  // The reversal has its own description, without the instalment part that the payment's carries.
  EXPECT_EQ(movs[1]["descricao"].get<std::string>().find("PARC."), std::string::npos);
  EXPECT_DOUBLE_EQ(Liquido(movs), 0);
  // The register's own balance, not just the net of this payment: nothing else was posted in this
  // test, so 40 - 40 leaves 0.
  EXPECT_DOUBLE_EQ(movs[1]["saldo"].get<double>(), 0);

  // A payment on a settled title gets the rule's text.
  Reply outra = h.Como("orgA", "POST", kReceber, json{{"contas", Titulo("luz", 50)}});
  ASSERT_EQ(outra.status, 200) << outra.body;
  const std::string id_outra = Corpo(outra)["contas"]["id"];
  // Raised from six threads, hence atomic. An answer that is neither 200 nor 400 raises neither
  // counter, so the totals of 1 and 5 also rule out a server error among the six.
  std::atomic<int> pagas{0}, recusadas{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) {
    // Capturing by reference is sound only because the threads are joined before id_outra,
    // id_forma and the counters go out of scope; nothing between here and the join may return
    // early.
    ts.emplace_back([&] {
      Reply r = h.Como("orgA", "POST", std::string(kReceber) + "/add-pagamento",
                       json{{"id", id_outra}, {"pagamento", Pagamento(id_forma, 50)}});
      if (r.status == 200) ++pagas;
      if (r.status == 400) ++recusadas;
    });
  }
  for (auto& th : ts) th.join();
  // Each request pays the whole 50. The first one accepted settles the title and the other five
  // must see it settled, even though they started together.
  EXPECT_EQ(pagas, 1);
  EXPECT_EQ(recusadas, 5);
  Reply lida = h.Como("orgA", "GET", std::string(kReceber) + "/" + id_outra);
  ASSERT_EQ(lida.status, 200) << lida.body;
  ASSERT_EQ(Corpo(lida)["contas"]["pagamentos"].size(), 1u);
  EXPECT_EQ(Corpo(lida)["contas"]["situacao"], "QUITADO");
  // Counts the postings of the one payment that was kept: a second movement would mean a repeated
  // posting or a reversal.
  EXPECT_EQ(Movimentos(h, "orgA", Corpo(lida)["contas"]["pagamentos"][0]["id"]).size(), 1u);
  Reply quitada = h.Como("orgA", "POST", std::string(kReceber) + "/add-pagamento",
                         json{{"id", id_outra}, {"pagamento", Pagamento(id_forma, 1)}});
  EXPECT_EQ(quitada.status, 400) << quitada.body;
  // The line break and the tabs are part of the message the host returns, so they must be matched
  // exactly.
  EXPECT_NE(Corpo(quitada)["message"].get<std::string>().find(
                "Só pode ser adicionado pagamento se a conta estiver pendente,\n\t\t\tessa conta "
                "está 'QUITADO'"),
            std::string::npos)
      << quitada.body;
}

// Parallel postings into one register over HTTP each chain the balance the
// one before them left; a deleted title's standing posting is reversed once
// by the cash handler, a payment removed before is not reversed again.
TEST_F(CloudhostNuvemTest, RegisterPostingsChainAndADeletedTitleIsReversedOnce) {
  host_ = Inicia("pagamentos-caixa.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  std::vector<std::thread> ts;
  std::atomic<int> falhas{0};
  for (int i = 0; i < 6; ++i) {
    // The loop variable i is copied, since it changes and ends while the threads run; the rest is
    // shared by reference until the join.
    ts.emplace_back([&, i] {
      for (int j = 0; j < 3; ++j) {
        // The amount depends on the thread, 1 to 6, so the balances depend on the order in which
        // the host took the postings. The test does not presume an order; it rebuilds it from the
        // codes.
        Reply r = h.Como("orgA", "POST", "/api/movimento-caixa",
                         json{{"movimentoCaixa",
                               {{"caixa", "VENDAS"},
                                {"caixaNome", "VENDAS"},
                                {"operacao", "c"},
                                {"valor", 1 + i},
                                {"descricao", "SUPRIMENTO"}}}});
        // Recorded without stopping, so the thread goes on with its remaining postings and each
        // refused answer is printed.
        if (r.status != 200) {
          ++falhas;
          ADD_FAILURE() << r.body;
        }
      }
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(falhas, 0);
  Reply lista =
      h.Como("orgA", "POST", "/api/movimento-caixa/list", json{{"filter", {{"limit", 100}}}});
  ASSERT_EQ(lista.status, 200) << lista.body;
  std::vector<json> movs = Corpo(lista)["movimentoCaixaList"];
  // Six threads with three postings each. The exact count also shows that the register's list held
  // nothing before them.
  ASSERT_EQ(movs.size(), 18u);
  std::sort(movs.begin(), movs.end(),
            [](const json& a, const json& b) { return a.value("code", 0) < b.value("code", 0); });
  std::set<int> codigos;
  // Serves twice: as the running sum in the loop, and at the end of the test as the balance the
  // register must still have. Here it ends at 3 * (1 + 2 + 3 + 4 + 5 + 6) = 63.
  double saldo = 0;
  for (const auto& m : movs) {
    // The second member of the insert result is false when the code was already in the set, which
    // makes a repeated code fail here.
    EXPECT_TRUE(codigos.insert(m.value("code", 0)).second) << m.dump();
    saldo += m.value("valor", 0.0);
    // Each movement must store the sum of the amounts up to itself. If the first two are 4 and 2,
    // their balances are 4 and 6; two postings that had read the same earlier balance would break
    // the chain.
    EXPECT_DOUBLE_EQ(m.value("saldo", 0.0), saldo) << m.dump();
  }

  const std::string id_forma = NovaForma(h, "DINHEIRO LOJA", "DINHEIRO");
  ASSERT_FALSE(id_forma.empty());
  Reply criada = h.Como("orgA", "POST", kReceber, json{{"contas", Titulo("agua", 100)}});
  ASSERT_EQ(criada.status, 200) << criada.body;
  const std::string id = Corpo(criada)["contas"]["id"];
  // The first payment is removed (its removal reverses it), the second
  // stands when the title is deleted.
  std::vector<std::string> pagamentos;
  // The payments add up to less than the title's 100, so neither settles it and the second is
  // accepted. The removal sits inside the loop so that the first is already undone when the second
  // is posted.
  for (double valor : {30.0, 20.0}) {
    Reply paga = h.Como("orgA", "POST", std::string(kReceber) + "/add-pagamento",
                        json{{"id", id}, {"pagamento", Pagamento(id_forma, valor)}});
    ASSERT_EQ(paga.status, 200) << paga.body;
    pagamentos.push_back(Corpo(paga)["pagamento"]["id"]);
    if (pagamentos.size() == 1) {
      Reply removido = h.Como("orgA", "DELETE",
                              absl::StrCat(kReceber, "/delete-pagamento/", id, "/", pagamentos[0]));
      ASSERT_EQ(removido.status, 200) << removido.body;
    }
  }
  Reply apagada = h.Como("orgA", "DELETE", absl::StrCat(kReceber, "/", id));
  ASSERT_EQ(apagada.status, 200) << apagada.body;
  // The handler runs after the answer: wait for the reversal to land.
  const absl::Time limite = absl::Now() + absl::Seconds(20);
  // Polls every 50 ms until the payment has its two movements or 20 seconds have passed. Running
  // out of time is no failure by itself; the size check after the loop reports it.
  while (Movimentos(h, "orgA", pagamentos[1]).size() < 2 && absl::Now() < limite) {
    absl::SleepFor(absl::Milliseconds(50));
  }
  auto segundo = Movimentos(h, "orgA", pagamentos[1]);
  ASSERT_EQ(segundo.size(), 2u);
  EXPECT_EQ(segundo[1]["operacao"], "d");
  EXPECT_DOUBLE_EQ(Liquido(segundo), 0);
  auto primeiro = Movimentos(h, "orgA", pagamentos[0]);
  // 30 and the -30 from its removal. A third movement would mean that deleting the title reversed
  // this payment again.
  EXPECT_EQ(primeiro.size(), 2u);
  EXPECT_DOUBLE_EQ(Liquido(primeiro), 0);
  Reply saldo_final = h.Como("orgA", "GET", "/api/movimento-caixa/saldo?caixaId=VENDAS");
  ASSERT_EQ(saldo_final.status, 200) << saldo_final.body;
  // Both payments net to zero, so the register is back at the 63 left by the parallel postings.
  EXPECT_DOUBLE_EQ(Corpo(saldo_final).value("saldo", 0.0), saldo) << saldo_final.body;
}

// Registers posting at once take their codes from the organisation's
// sequence: no two movements share one, each register's balance chains on its
// own, and organisation B numbers from 1 apart.
TEST_F(CloudhostNuvemTest, RegistersPostingAtOnceNeverShareACodeOnPostgres) {
  host_ = Inicia("pagamentos-codigos.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const std::vector<std::string> caixas = {"CENTRAL", "PESSOAL", "VENDAS", "BANCO"};
  // Must stay even: two threads per register each post half of it, and with an odd value the
  // integer division would post one fewer than the checks below expect.
  constexpr int kPorCaixa = 6;
  std::atomic<int> falhas{0};
  std::vector<std::thread> ts;
  for (size_t c = 0; c < caixas.size(); ++c) {
    for (int f = 0; f < 2; ++f) {
      // Only c is copied, because the lambda picks its register by it; caixas and the counters
      // outlive the threads.
      ts.emplace_back([&, c] {
        for (int j = 0; j < kPorCaixa / 2; ++j) {
          Reply r = h.Como("orgA", "POST", "/api/movimento-caixa",
                           json{{"movimentoCaixa",
                                 {{"caixa", caixas[c]},
                                  {"caixaNome", caixas[c]},
                                  {"operacao", "c"},
                                  {"valor", 2},
                                  {"descricao", "SUPRIMENTO"}}}});
          if (r.status != 200) {
            ++falhas;
            ADD_FAILURE() << r.body;
          }
        }
      });
    }
  }
  // Sent from the main thread while organisation A's threads may still be posting, so a sequence
  // shared between organisations would give it a code other than 1.
  Reply b = h.Como("orgB", "POST", "/api/movimento-caixa",
                   json{{"movimentoCaixa",
                         {{"caixa", "CENTRAL"},
                          {"caixaNome", "CENTRAL"},
                          {"operacao", "c"},
                          {"valor", 5},
                          {"descricao", "ABERTURA"}}}});
  // The join comes before the ASSERT on b: a fatal check returns from the test, and destroying a
  // thread that was not joined ends the whole process.
  for (auto& th : ts) th.join();
  EXPECT_EQ(falhas, 0);
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(Corpo(b)["movimentoCaixa"].value("code", 0), 1) << b.body;
  Reply lista =
      h.Como("orgA", "POST", "/api/movimento-caixa/list", json{{"filter", {{"limit", 100}}}});
  ASSERT_EQ(lista.status, 200) << lista.body;
  std::vector<json> movs = Corpo(lista)["movimentoCaixaList"];
  // Four registers with six postings each: 24.
  ASSERT_EQ(movs.size(), caixas.size() * kPorCaixa);
  std::set<int> codigos;
  std::map<std::string, std::vector<double>> saldos;
  std::sort(movs.begin(), movs.end(),
            [](const json& a, const json& b) { return a.value("code", 0) < b.value("code", 0); });
  for (const auto& m : movs) {
    EXPECT_TRUE(codigos.insert(m.value("code", 0)).second) << "código repetido: " << m.dump();
    // The movements are already sorted by code, so each register's balances are collected in
    // posting order; the last loop relies on that.
    saldos[m["caixa"]].push_back(m.value("saldo", 0.0));
  }
  EXPECT_EQ(*codigos.begin(), 1);
  // Together with the lowest code of 1 and no repeats, a highest code equal to the count proves
  // that the codes run from 1 to 24 without a gap.
  EXPECT_EQ(*codigos.rbegin(), static_cast<int>(movs.size()));
  for (const auto& [caixa, s] : saldos) {
    SCOPED_TRACE(caixa);
    ASSERT_EQ(s.size(), static_cast<size_t>(kPorCaixa));
    // Each posting adds 2, so a register's balances must read 2, 4, 6, 8, 10, 12, whatever was
    // posted to the other registers in between.
    for (size_t i = 0; i < s.size(); ++i) EXPECT_DOUBLE_EQ(s[i], 2.0 * (i + 1));
  }
}

// Sales paid in cash at the same moment each post their payment into the
// sales register, the balances chained in code order as if one after the
// other; a cancelled sale posts its reversal there.
TEST_F(CloudhostNuvemTest, SalesPaidAtOncePostIntoTheSalesRegisterInChain) {
  host_ = Inicia("pagamentos-vendas.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  // Created here and not through NovaForma because this method must also carry disponivelVenda,
  // which the helper does not send.
  Reply forma = h.Como(
      "orgA", "POST", "/api/payment-method",
      json{{"paymentMethod",
            {{"nome", "DINHEIRO"}, {"tipoPagamento", "DINHEIRO"}, {"disponivelVenda", true}}}});
  ASSERT_EQ(forma.status, 200) << forma.body;
  const std::string id_forma = Corpo(forma)["paymentMethod"]["id"];
  std::vector<std::string> vendas;
  // The sales are created one after the other; only the payments race. Their totals are 10, 20,
  // 30, 40, 50 and 60, so vendas[5] is the one of 60.
  for (int i = 0; i < 6; ++i) {
    Reply r = h.Como("orgA", "POST", "/api/pedidos",
                     json{{"pedido",
                           {{"tipo", "ped"},
                            {"produtos", json::array({{{"nome", "Cabo"},
                                                       {"un", "UN"},
                                                       {"quantidade", 1},
                                                       {"valorUnitario", 10 * (i + 1)}}})}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    vendas.push_back(Corpo(r)["pedido"]["id"]);
  }
  std::vector<std::thread> ts;
  // Sized before the threads start and never resized while they run: each thread writes only its
  // own element, so no lock is needed.
  std::vector<Reply> pagos(vendas.size());
  for (size_t i = 0; i < vendas.size(); ++i) {
    ts.emplace_back([&, i] {
      // Pays exactly the sale's total, 10 * (i + 1), which is what lets the sale close below.
      pagos[i] = h.Como("orgA", "POST", "/api/pedidos/" + vendas[i] + "/payments",
                        json{{"payments",
                              {{{"formaPagamentoId", id_forma},
                                {"valorPago", 10.0 * static_cast<double>(i + 1)},
                                {"tipoPagamento", "DINHEIRO"}}}}});
    });
  }
  for (auto& t : ts) t.join();
  for (const Reply& r : pagos) {
    // Checked after the join, on the main thread. The host's own output is added to the message,
    // as the answer alone may not tell why a payment was refused.
    ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
    EXPECT_EQ(Corpo(r)["pedido"]["situacao"], "FECHADO");
  }
  // Selects by source instead of by payment, so one call returns the movements of all six sales
  // and, later, the reversal too.
  auto daVenda = [&] {
    Reply lista =
        h.Como("orgA", "POST", "/api/movimento-caixa/list", json{{"filter", {{"limit", 100}}}});
    EXPECT_EQ(lista.status, 200) << lista.body;
    std::vector<json> movs;
    for (const json& m : Corpo(lista).value("movimentoCaixaList", json::array())) {
      if (m.value("source", "") == "PAGAMENTO PEDIDO") movs.push_back(m);
    }
    std::sort(movs.begin(), movs.end(),
              [](const json& a, const json& b) { return a.value("code", 0) < b.value("code", 0); });
    return movs;
  };
  // Expects the movements in code order. It checks the register, the uniqueness of the codes and
  // the running balance of each movement, and returns the final sum; it is used before and after
  // the cancellation.
  auto encadeados = [](const std::vector<json>& movs) {
    std::set<int> codigos;
    double saldo = 0;
    for (const auto& m : movs) {
      EXPECT_EQ(m["caixa"], "VENDAS") << m.dump();
      EXPECT_TRUE(codigos.insert(m.value("code", 0)).second) << m.dump();
      saldo += m.value("valor", 0.0);
      EXPECT_DOUBLE_EQ(m.value("saldo", 0.0), saldo) << m.dump();
    }
    return saldo;
  };
  std::vector<json> movs = daVenda();
  ASSERT_EQ(movs.size(), vendas.size());
  // 10 + 20 + 30 + 40 + 50 + 60 = 210.
  EXPECT_DOUBLE_EQ(encadeados(movs), 210.0);

  Reply cancelada = h.Como("orgA", "POST", "/api/pedidos/cancel",
                           json{{"id", vendas[5]}, {"reason", "cliente desistiu da compra"}});
  ASSERT_EQ(cancelada.status, 200) << cancelada.body;
  // Read without waiting: the reversal must already be posted when the cancellation answers,
  // unlike the one that follows a deleted title.
  movs = daVenda();
  ASSERT_EQ(movs.size(), vendas.size() + 1);
  EXPECT_EQ(movs.back()["operacao"], "d");
  // The cancelled sale was worth 60, so the chain goes on from 210 to 150. The earlier movements
  // are checked again and must not have changed.
  EXPECT_DOUBLE_EQ(encadeados(movs), 150.0);
}

// Store-credit notes over HTTP: the refusals' texts, parallel title payments
// with one note never spend beyond its balance, and another organisation
// can neither spend nor see the note.
TEST_F(CloudhostNuvemTest, StoreCreditNotesPayTitlesWithoutOverspending) {
  host_ = Inicia("pagamentos-carta.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  Reply criada = h.Como("orgA", "POST", "/api/cartacredito",
                        json{{"cartaCredito", {{"valor", 100}, {"obs", "devolucao da venda"}}}});
  ASSERT_EQ(criada.status, 200) << criada.body;
  const json carta = Corpo(criada)["cartaCredito"];
  const std::string codigo = carta["codigo"];
  ASSERT_EQ(codigo.size(), 7u) << criada.body;
  // Kept to try spending by number alone, which the first refusal below forbids.
  const int numero = carta["numero"];

  // One refused use of the note: who asks, the body sent, and the HTTP status and piece of text
  // expected back.
  struct Recusa {
    std::string org;
    json pedido;
    int status;
    std::string texto;
  };
  // No row may spend anything, as the payments further down count on the full 100. The 100.5 lies
  // just above that balance, and the last row sends a valid code from the wrong organisation.
  const std::vector<Recusa> recusas = {
      {"orgA", {{"numero", numero}, {"valor", 5}}, 400, "O número da carta não serve"},
      {"orgA", {{"codigo", codigo}, {"valor", 0}}, 400, "deve ser diferente de zero"},
      {"orgA", {{"codigo", codigo}, {"valor", -5}}, 403, "feita pelo estorno do pagamento"},
      {"orgA", {{"codigo", codigo}, {"valor", 100.5}}, 400, "maior que o saldo disponível"},
      {"orgB", {{"codigo", codigo}, {"valor", 5}}, 404, "Carta de Crédito não encontrada"},
  };
  for (const auto& r : recusas) {
    Reply resposta = h.Como(r.org, "POST", "/api/cartacredito/registra-utilizacao", r.pedido);
    EXPECT_EQ(resposta.status, r.status) << r.pedido.dump() << " " << resposta.body;
    // Searches the raw body, not a parsed field, so the accented text has to arrive as plain UTF-8
    // and not as escapes.
    EXPECT_NE(resposta.body.find(r.texto), std::string::npos) << resposta.body;
  }

  const std::string id_forma = NovaForma(h, "CARTA DE CREDITO", "CARTA CREDITO");
  ASSERT_FALSE(id_forma.empty());
  std::vector<std::string> titulos;
  // Four titles of 40 ask for 160 in total, more than the note's 100, so some of the payments have
  // to be refused.
  for (int i = 0; i < 4; ++i) {
    Reply t = h.Como("orgA", "POST", kReceber, json{{"contas", Titulo("mensalidade", 40)}});
    ASSERT_EQ(t.status, 200) << t.body;
    titulos.push_back(Corpo(t)["contas"]["id"]);
  }
  std::atomic<int> pagas{0};
  std::vector<std::thread> ts;
  for (const auto& id : titulos) {
    ts.emplace_back([&, id] {
      json p = Pagamento(id_forma, 40);
      // The payment refers to the note by its codigo, although the field's name speaks of an id.
      p["cartaCreditoId"] = codigo;
      Reply r = h.Como("orgA", "POST", std::string(kReceber) + "/add-pagamento",
                       json{{"id", id}, {"pagamento", p}});
      if (r.status == 200) ++pagas;
    });
  }
  for (auto& th : ts) th.join();
  // Two payments take 80 and leave 20, too little for another 40. A third success would mean that
  // two requests had spent the same balance.
  EXPECT_EQ(pagas, 2);
  Reply lida = h.Como("orgA", "GET", "/api/cartacredito/" + carta["id"].get<std::string>());
  ASSERT_EQ(lida.status, 200) << lida.body;
  EXPECT_DOUBLE_EQ(Corpo(lida)["cartaCredito"]["valorDisponivel"].get<double>(), 20);
  EXPECT_EQ(h.Como("orgB", "GET", "/api/cartacredito/" + carta["id"].get<std::string>()).status,
            404);
}

// A title undone whole gives back the store credit its payments spent, as
// its cash comes back: cancelled (once, however often it is asked) or
// deleted; a cancelled title deleted later gives nothing again.
TEST_F(CloudhostNuvemTest, UndoneTitlesGiveTheirStoreCreditBackOnce) {
  host_ = Inicia("pagamentos-carta-desfeita.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  Reply criada =
      h.Como("orgA", "POST", "/api/cartacredito", json{{"cartaCredito", {{"valor", 100}}}});
  ASSERT_EQ(criada.status, 200) << criada.body;
  const json carta = Corpo(criada)["cartaCredito"];
  const std::string rota_carta = "/api/cartacredito/" + carta["id"].get<std::string>();
  // Reads the note afresh on each call. The default of -1 keeps a missing field from passing as a
  // balance.
  auto saldo = [&] {
    Reply r = h.Como("orgA", "GET", rota_carta);
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["cartaCredito"].value("valorDisponivel", -1.0);
  };
  const std::string forma = NovaForma(h, "CARTA DE CREDITO", "CARTA CREDITO");
  const std::string dinheiro = NovaForma(h, "DINHEIRO LOJA", "DINHEIRO");
  ASSERT_FALSE(forma.empty());
  // Attaches the note only when the method given is the store-credit one, so the same helper also
  // makes cash payments. A refusal is recorded but does not stop the test; the balance check after
  // the calls would show it too.
  auto paga = [&](const std::string& id, const std::string& f, double valor) {
    json p = Pagamento(f, valor);
    if (f == forma) p["cartaCreditoId"] = carta["codigo"];
    Reply r = h.Como("orgA", "POST", std::string(kReceber) + "/add-pagamento",
                     json{{"id", id}, {"pagamento", p}});
    EXPECT_EQ(r.status, 200) << r.body;
  };
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    Reply t = h.Como("orgA", "POST", kReceber, json{{"contas", Titulo("mensalidade", 100)}});
    ASSERT_EQ(t.status, 200) << t.body;
    ids.push_back(Corpo(t)["contas"]["id"]);
  }
  paga(ids[0], forma, 30);
  paga(ids[0], dinheiro, 10);
  paga(ids[1], forma, 20);
  paga(ids[2], forma, 15);
  // 100 - 30 - 20 - 15 = 35. The 10 paid in cash does not touch the note.
  EXPECT_DOUBLE_EQ(saldo(), 35);

  const json cancela = {{"id", ids[0]}, {"motivo", "venda desfeita pelo cliente"}};
  ASSERT_EQ(h.Como("orgA", "POST", std::string(kReceber) + "/cancelar", cancela).status, 200);
  // Only the 30 spent from the note returns, 35 + 30 = 65; the cash payment of 10 on the same
  // title must not turn into credit.
  EXPECT_DOUBLE_EQ(saldo(), 65);
  // The repeated request is accepted as well, so the unchanged balance is what shows that nothing
  // was given back twice.
  EXPECT_EQ(h.Como("orgA", "POST", std::string(kReceber) + "/cancelar", cancela).status, 200);
  EXPECT_DOUBLE_EQ(saldo(), 65) << "cancelled once";
  EXPECT_EQ(h.Como("orgB", "DELETE", absl::StrCat(kReceber, "/", ids[1])).status, 404);
  ASSERT_EQ(h.Como("orgA", "DELETE", absl::StrCat(kReceber, "/", ids[1])).status, 200);
  // The title deleted had spent 20: 65 + 20 = 85. The refused attempt by organisation B just
  // before must not have added anything.
  EXPECT_DOUBLE_EQ(saldo(), 85);
  ASSERT_EQ(h.Como("orgA", "DELETE", absl::StrCat(kReceber, "/", ids[0])).status, 200);
  EXPECT_DOUBLE_EQ(saldo(), 85) << "a cancelled title gave its credit back already";
  Reply lida = h.Como("orgA", "GET", absl::StrCat(kReceber, "/", ids[2]));
  ASSERT_EQ(lida.status, 200) << lida.body;
  // The title left alone keeps its payment of 15, which is the part of the original 100 still
  // missing from the balance of 85.
  EXPECT_DOUBLE_EQ(Corpo(lida)["contas"].value("totalPago", 0.0), 15);
}

// A payment's proof lands in the host's file records, linked to the payment;
// removing the payment removes its file, and organisation B touches neither.
TEST_F(CloudhostNuvemTest, PaymentProofsLiveInTheFileRecords) {
  host_ = Inicia("pagamentos-comprovante.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const std::string id_forma = NovaForma(h, "PIX LOJA", "PIX");
  ASSERT_FALSE(id_forma.empty());
  Reply criada = h.Como("orgA", "POST", kReceber, json{{"contas", Titulo("servico", 80)}});
  ASSERT_EQ(criada.status, 200) << criada.body;
  const std::string id = Corpo(criada)["contas"]["id"];
  Reply paga = h.Como("orgA", "POST", std::string(kReceber) + "/add-pagamento",
                      json{{"id", id}, {"pagamento", Pagamento(id_forma, 80)}});
  ASSERT_EQ(paga.status, 200) << paga.body;
  const std::string pid = Corpo(paga)["pagamento"]["id"];
  // Lists an organisation's file records. A body without fileList counts as an empty list, so the
  // checks for no files work in either form.
  auto arquivos = [&](const std::string& org) {
    Reply r = h.Como(org, "POST", "/api/filemanager/list", json::object());
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r).value("fileList", json::array());
  };
  // Both organisations send this same body, so the 404 and the 200 below differ only by who asks.
  const json pedido = {{"id", id}, {"pagamento_id", pid}, {"base64", "UkVDSUJPIERPIFBJWA=="}};
  EXPECT_EQ(h.Como("orgB", "POST", std::string(kReceber) + "/atualiza-comprovante", pedido).status,
            404);
  Reply anexado = h.Como("orgA", "POST", std::string(kReceber) + "/atualiza-comprovante", pedido);
  ASSERT_EQ(anexado.status, 200) << anexado.body;
  // The request gives no file name; this one is set by the host.
  EXPECT_EQ(Corpo(anexado)["contas"]["pagamentos"][0]["comprovante"]["nomeArquivo"], "COMPROVANTE");
  json lista = arquivos("orgA");
  ASSERT_EQ(lista.size(), 1u);
  // The file record carries the payment's id, which is the link between the two.
  EXPECT_EQ(lista[0]["fileId"], pid);
  EXPECT_TRUE(arquivos("orgB").empty());

  Reply removido =
      h.Como("orgA", "DELETE", absl::StrCat(kReceber, "/delete-pagamento/", id, "/", pid));
  ASSERT_EQ(removido.status, 200) << removido.body;
  // Checked right after the answer, with no wait: the file must be gone by the time the removal
  // replies.
  EXPECT_TRUE(arquivos("orgA").empty());
}

// One receipt for titles of one person over HTTP, with its consolidated
// reference; a title of another organisation is not found.
TEST_F(CloudhostNuvemTest, AConsolidatedReceiptNamesEachTitle) {
  host_ = Inicia("pagamentos-recibo.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const std::string id_forma = NovaForma(h, "DINHEIRO LOJA", "DINHEIRO");
  ASSERT_FALSE(id_forma.empty());
  std::vector<std::string> ids;
  // The first two plans differ only in letter case and the third has no document number, to cover
  // the grouping and the blank number in the receipt's reference.
  for (const auto& [plano, documento] : std::vector<std::pair<std::string, std::string>>{
           {"Aluguel", "10"}, {"ALUGUEL", "11"}, {"ENERGIA", ""}}) {
    json t = Titulo("conta", 50);
    t["planoContaNome"] = plano;
    t["numDocumento"] = documento;
    Reply criada = h.Como("orgA", "POST", kReceber, json{{"contas", t}});
    ASSERT_EQ(criada.status, 200) << criada.body;
    ids.push_back(Corpo(criada)["contas"]["id"]);
    // Pays 10 of each title's 50, so a receipt over the amounts paid can be told from one over the
    // titles' values.
    Reply paga = h.Como("orgA", "POST", std::string(kReceber) + "/add-pagamento",
                        json{{"id", ids.back()}, {"pagamento", Pagamento(id_forma, 10)}});
    ASSERT_EQ(paga.status, 200) << paga.body;
  }
  Reply recibo =
      h.Como("orgA", "POST", std::string(kReceber) + "/imprimir-recibo", json{{"ids", ids}});
  ASSERT_EQ(recibo.status, 200) << recibo.body;
  // The data field is a string that itself holds JSON, so it is parsed a second time.
  const json doc = json::parse(Corpo(recibo)["response"]["data"].get<std::string>());
  // Aluguel and ALUGUEL are merged under the first spelling with both numbers listed, and the
  // title without a number appears as S/N.
  EXPECT_EQ(doc["recibos"][0]["referente"], "Aluguel Nº 10, 11, ENERGIA Nº S/N") << doc.dump();
  // Three payments of 10 make 30; the full values of the titles would give 150.
  EXPECT_DOUBLE_EQ(doc["recibos"][0]["valor"].get<double>(), 30);
  EXPECT_EQ(
      h.Como("orgB", "POST", std::string(kReceber) + "/imprimir-recibo", json{{"ids", ids}}).status,
      404);

  // A report needs its period; by ids it lists only the organisation's own.
  Reply sem_periodo = h.Como("orgA", "POST", std::string(kReceber) + "/report",
                             json{{"tipoRelatorio", "contasSimples"}});
  EXPECT_EQ(sem_periodo.status, 400) << sem_periodo.body;
  EXPECT_NE(
      sem_periodo.body.find("Informe o período (data inicial e final) para gerar o relatório."),
      std::string::npos)
      << sem_periodo.body;
  // Unlike the receipt, the report does not refuse ids of another organisation: it answers 200 and
  // leaves them out, so B gets 0 rows.
  for (const auto& [org, n] :
       std::vector<std::pair<std::string, size_t>>{{"orgA", 3}, {"orgB", 0}}) {
    Reply r =
        h.Como(org, "POST", std::string(kReceber) + "/report",
               json{{"tipoRelatorio", "contasSimples"}, {"listContasRequest", {{"ids", ids}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string dados = Corpo(r)["response"].value("data", "");
    // An empty data string means no rows and must not reach json::parse, which throws on empty
    // input.
    const size_t vistos = dados.empty() ? 0 : json::parse(dados)["data"].size();
    EXPECT_EQ(vistos, n) << org << " " << dados;
  }

  // The duplicatas of the titles, and their payment links: the test host
  // sets no front-end address, so no title has a link to send.
  Reply duplicata =
      h.Como("orgA", "POST", std::string(kReceber) + "/duplicata", json{{"ids", ids}});
  ASSERT_EQ(duplicata.status, 200) << duplicata.body;
  // One duplicata for each of the three titles.
  EXPECT_EQ(
      json::parse(Corpo(duplicata)["response"]["data"].get<std::string>())["duplicatas"].size(),
      3u);
  Reply links = h.Como("orgA", "POST", std::string(kReceber) + "/send-payment-link",
                       json{{"ids", ids}, {"channel", "email"}});
  EXPECT_EQ(links.status, 400) << links.body;
  EXPECT_EQ(Corpo(links).value("code", 0), 9) << links.body;
  EXPECT_EQ(Corpo(links).value("message", ""),
            "Nenhuma conta pendente com link de pagamento para enviar");
}

// Bank slips over HTTP: a payable is refused with its text, a receivable
// gets the stand-in's link stored through the company's bank-slip method.
TEST_F(CloudhostNuvemTest, BankSlipsOnlyForPendingReceivables) {
  host_ = Inicia("pagamentos-boleto.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  // Created as a payable, but its slip is then asked for through the receivables route, so the
  // refusal has to come from the title itself and not from the path.
  Reply pagar = h.Como("orgA", "POST", "/api/contas-pagar", json{{"contas", Titulo("luz", 30)}});
  ASSERT_EQ(pagar.status, 200) << pagar.body;
  const std::string id_pagar = Corpo(pagar)["contas"]["id"];
  Reply recusado = h.Como("orgA", "POST", absl::StrCat(kReceber, "/", id_pagar, "/boleto"),
                          json{{"id", id_pagar}});
  EXPECT_EQ(recusado.status, 400) << recusado.body;
  EXPECT_EQ(Corpo(recusado).value("code", 0), 9) << recusado.body;
  EXPECT_EQ(Corpo(recusado).value("message", ""),
            "Só é possível gerar boleto de conta a receber pendente");

  Reply pessoa = h.Como("orgA", "POST", "/api/pessoas",
                        json{{"person", {{"name", "Maria da Silva"}, {"cpfCnpj", "12345678909"}}}});
  ASSERT_EQ(pessoa.status, 200) << pessoa.body;
  json t = Titulo("mensalidade", 90);
  // Replaces the fixed person that Titulo fills in with the record just created, which has a
  // document number.
  t["pessoaId"] = Corpo(pessoa)["person"]["id"];
  Reply receber = h.Como("orgA", "POST", kReceber, json{{"contas", t}});
  ASSERT_EQ(receber.status, 200) << receber.body;
  const std::string id = Corpo(receber)["contas"]["id"];
  const std::string rota = absl::StrCat(kReceber, "/", id, "/boleto");
  // Must run before the bank-slip method is created below; the same request succeeds once that
  // method exists.
  Reply sem_forma = h.Como("orgA", "POST", rota, json{{"id", id}});
  EXPECT_EQ(sem_forma.status, 400) << sem_forma.body;
  EXPECT_NE(sem_forma.body.find("Cadastre uma forma de pagamento do tipo boleto"),
            std::string::npos)
      << sem_forma.body;
  // The monthly interest of 2 in the integration is expected on the title itself once the slip has
  // been issued.
  Reply forma = h.Como("orgA", "POST", "/api/payment-method",
                       json{{"paymentMethod",
                             {{"nome", "BOLETO BANCO"},
                              {"tipoPagamento", "BOLETO"},
                              {"integration", {{"id", "banco-1"}, {"jurosMesPercentual", 2}}}}}});
  ASSERT_EQ(forma.status, 200) << forma.body;
  Reply gerado = h.Como("orgA", "POST", rota, json{{"id", id}});
  ASSERT_EQ(gerado.status, 200) << gerado.body;
  EXPECT_EQ(Corpo(gerado)["contas"]["boletoUrl"], "https://boletos.exemplo.com.br/" + id);
  // Reads the title again, to show that the link and the interest were stored and not only
  // returned in the answer.
  Reply lida = h.Como("orgA", "GET", absl::StrCat(kReceber, "/", id));
  ASSERT_EQ(lida.status, 200) << lida.body;
  EXPECT_EQ(Corpo(lida)["contas"]["boletoUrl"], "https://boletos.exemplo.com.br/" + id);
  EXPECT_DOUBLE_EQ(Corpo(lida)["contas"].value("jurosMesPercentual", 0.0), 2);
  // The slip already exists for organisation A, yet B still gets a 404 for the same title.
  EXPECT_EQ(h.Como("orgB", "POST", rota, json{{"id", id}}).status, 404);
}

}  // namespace pagamentos_e2e
}  // namespace
}  // namespace dv::testing
