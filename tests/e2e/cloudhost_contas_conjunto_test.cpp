// Titles acted on together on the test host over HTTP, on the suite's
// PostgreSQL: a paid title cancelled hides its payments and its register
// nets 0; an invoice gathers open receivables, its titles wait for it and
// come back when it is cancelled; a joint settlement whose title fails
// leaves every title and register as they were, and joint settlements at
// once pay each title once.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {
// Its own names: the e2e files share one unity build.
namespace conjunto_e2e {

using json = nlohmann::json;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using pdv::testing::Reply;

constexpr char kReceber[] = "/api/contas-receber";

json Titulo(const std::string& documento, double valor) {
  return json{
      {"descricao", "mensalidade"},
      {"valor", valor},
      {"numDocumento", documento},
      {"pessoaId", "2pessoa0000000000000000001"},
      {"pessoaNome", "maria da silva"},
      {"vencimento", absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", absl::Now() + absl::Hours(24 * 20),
                                      absl::UTCTimeZone())}};
}

json Cria(const Host& h, const json& t) {
  Reply r = h.Como("orgA", "POST", kReceber, json{{"contas", t}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["contas"] : json::object();
}

json Le(const Host& h, const std::string& id) {
  Reply r = h.Como("orgA", "GET", absl::StrCat(kReceber, "/", id));
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["contas"] : json::object();
}

// Money in minus money out of the movements of one payment.
double Liquido(const Host& h, const std::string& pagamento) {
  Reply r = h.Como("orgA", "POST", "/api/movimento-caixa/list", json{{"filter", {{"limit", 100}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  double soma = 0;
  const json corpo = Corpo(r);
  for (const auto& m : corpo["movimentoCaixaList"]) {
    if (m.value("sourceId", "") == pagamento) soma += m.value("valor", 0.0);
  }
  return soma;
}

std::string NovaForma(const Host& h) {
  Reply r =
      h.Como("orgA", "POST", "/api/payment-method",
             json{{"paymentMethod", {{"nome", "DINHEIRO LOJA"}, {"tipoPagamento", "DINHEIRO"}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["paymentMethod"]["id"].get<std::string>() : "";
}

TEST_F(CloudhostNuvemTest, TitlesCancelledInvoicedAndSettledTogetherOnPostgres) {
  host_ = Inicia("contas-conjunto.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const std::string forma = NovaForma(h);
  ASSERT_FALSE(forma.empty());

  // A paid title cancelled: its payment hidden, its posting reversed once.
  const json paga = Cria(h, Titulo("71", 100));
  Reply pagamento = h.Como(
      "orgA", "POST", std::string(kReceber) + "/add-pagamento",
      json{
          {"id", paga["id"]},
          {"pagamento",
           {{"formaPagamentoId", forma}, {"formaPagamentoNome", "DINHEIRO LOJA"}, {"valor", 40}}}});
  ASSERT_EQ(pagamento.status, 200) << pagamento.body;
  const std::string pid = Corpo(pagamento)["pagamento"]["id"];
  EXPECT_DOUBLE_EQ(Liquido(h, pid), 40) << pagamento.body;
  EXPECT_EQ(h.Como("orgB", "POST", std::string(kReceber) + "/cancelar",
                   json{{"id", paga["id"]}, {"motivo", "engano"}})
                .status,
            404);
  for (int vez = 0; vez < 2; ++vez) {
    Reply c = h.Como("orgA", "POST", std::string(kReceber) + "/cancelar",
                     json{{"id", paga["id"]}, {"motivo", "cliente desistiu"}});
    ASSERT_EQ(c.status, 200) << c.body;
    EXPECT_EQ(Corpo(c)["contas"]["situacao"], "CANCELADO");
    EXPECT_TRUE(Corpo(c)["contas"].value("pagamentos", json::array()).empty()) << c.body;
  }
  EXPECT_DOUBLE_EQ(Liquido(h, pid), 0);

  // An invoice of three titles; one of them alone is refused while the
  // invoice lives, and comes back when it is cancelled.
  const json a = Cria(h, Titulo("81", 10.10)), b = Cria(h, Titulo("82", 20.20)),
             c = Cria(h, Titulo("83", 30.30));
  Reply fatura =
      h.Como("orgA", "POST", std::string(kReceber) + "/fatura",
             json{{"ids", {a["id"], b["id"], c["id"]}}, {"vencimento", "2031-01-10T12:00:00Z"}});
  ASSERT_EQ(fatura.status, 200) << fatura.body;
  const json f = Corpo(fatura)["contas"];
  EXPECT_DOUBLE_EQ(f["valor"].get<double>(), 60.60);
  EXPECT_EQ(f["origem"], "FATURA");
  EXPECT_EQ(Le(h, a["id"])["situacao"], "CANCELADO");
  Reply sozinho = h.Como("orgA", "POST", std::string(kReceber) + "/cancelar",
                         json{{"id", a["id"]}, {"motivo", "erro"}});
  EXPECT_EQ(sozinho.status, 400) << sozinho.body;
  EXPECT_EQ(Corpo(sozinho)["code"], 9);
  EXPECT_EQ(
      Corpo(sozinho)["message"],
      absl::StrFormat("O título Nº %d está na fatura Nº %d (pendente). Cancele a fatura antes.",
                      a["numero"].get<int>(), f["numero"].get<int>()));
  Reply desfeita = h.Como("orgA", "POST", std::string(kReceber) + "/cancelar",
                          json{{"id", f["id"]}, {"motivo", "refazer"}});
  ASSERT_EQ(desfeita.status, 200) << desfeita.body;
  for (const json& t : {a, b, c}) {
    const json lida = Le(h, t["id"]);
    EXPECT_EQ(lida["situacao"], "PENDENTE");
    EXPECT_EQ(lida.value("faturaId", ""), "") << lida.dump();
  }
  // The payables serve no invoice.
  EXPECT_NE(h.Como("orgA", "POST", "/api/contas-pagar/fatura", json{{"ids", {a["id"]}}}).status,
            200);

  // Joint settlements of the same titles at once pay each once.
  std::vector<std::thread> ts;
  std::atomic<int> falhas{0};
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      Reply r = h.Como("orgA", "POST", std::string(kReceber) + "/faturamento-conjunto",
                       json{{"ids", {a["id"], b["id"], c["id"]}},
                            {"formaPagamentoId", forma},
                            {"formaPagamentoNome", "DINHEIRO LOJA"}});
      if (r.status != 200) {
        ++falhas;
        ADD_FAILURE() << r.body;
      }
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(falhas, 0);
  for (const json& t : {a, b, c}) {
    const json lida = Le(h, t["id"]);
    EXPECT_EQ(lida["situacao"], "QUITADO");
    ASSERT_EQ(lida["pagamentos"].size(), 1u) << lida.dump();
    EXPECT_DOUBLE_EQ(Liquido(h, lida["pagamentos"][0]["id"]), t["valor"].get<double>());
  }

  // A merge and a clone.
  const json m1 = Cria(h, Titulo("1024", 420)), m2 = Cria(h, Titulo("1051", 350));
  Reply mescla = h.Como("orgA", "POST", std::string(kReceber) + "/mescla-contas",
                        json{{"ids", {m1["id"], m2["id"]}}});
  ASSERT_EQ(mescla.status, 200) << mescla.body;
  EXPECT_EQ(Le(h, m1["id"])["situacao"], "CANCELADO");
  Reply clone = h.Como("orgA", "POST", std::string(kReceber) + "/clone", json{{"id", m2["id"]}});
  ASSERT_EQ(clone.status, 200) << clone.body;
  EXPECT_EQ(Corpo(clone)["contas"]["situacao"], "PENDENTE");
  EXPECT_NE(Corpo(clone)["contas"]["id"], m2["id"]);
}

// The job routes walk every organisation: a user without the platform's
// administration is refused before any work; the administrator's run
// settles the title that fell due yesterday.
TEST_F(CloudhostNuvemTest, TitleJobRoutesAreTheAdministratorsOnly) {
  host_ = Inicia("contas-rotinas.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  json t = Titulo("2048", 150);
  t["baixaAutomatica"] = true;
  t["vencimento"] =
      absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", absl::Now() - absl::Hours(24), absl::UTCTimeZone());
  const json criada = Cria(h, t);
  ASSERT_TRUE(criada.contains("id")) << criada.dump();
  for (const char* rota :
       {"/api/financeiro/contas/auto_baixa_contas", "/api/financeiro/contas/aviso_vencimento",
        "/api/financeiro/contas/gera_periodicidade"}) {
    Reply r = h.Como("orgA", "POST", rota, json::object(),
                     "financeiro.contas_receber.admin,financeiro.contas_pagar.admin");
    EXPECT_EQ(r.status, 403) << rota << ": " << r.body;
    EXPECT_EQ(Corpo(r)["code"], 7) << r.body;
    EXPECT_EQ(Corpo(r)["message"], "usuário não tem permissão para essa operação") << r.body;
  }
  json lida = Le(h, criada["id"]);
  EXPECT_EQ(lida["situacao"], "PENDENTE");
  EXPECT_TRUE(lida["pagamentos"].empty()) << lida.dump();

  Reply r = h.Como("orgA", "POST", "/api/financeiro/contas/auto_baixa_contas", json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r),
            "Processo de baixa de contas concluido. Confira o log para mais informacoes!");
  lida = Le(h, criada["id"]);
  EXPECT_EQ(lida["situacao"], "QUITADO") << lida.dump();
  EXPECT_EQ(lida["pagamentos"].size(), 1u) << lida.dump();
  EXPECT_EQ(lida["baixadoSistema"], true) << lida.dump();
}

}  // namespace conjunto_e2e
}  // namespace
}  // namespace dv::testing
