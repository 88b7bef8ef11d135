// The titles' due-date notice and online settlement on the test host over
// HTTP, on the suite's PostgreSQL: the administrator's run of the notice
// mails each company that asked for it (through the recording sender) and
// leaves its inbox notices, each about its own titles; anyone else is
// refused and nothing goes out; an authorised online payment above the
// debt, confirmed twice at once, settles the title with the debt once.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "requests/testing/test_server.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {
// Its own names: the e2e files share one unity build.
namespace avisos_e2e {

using json = nlohmann::json;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using pdv::testing::Reply;

constexpr char kAssunto[] = "Aviso de contas vencendo no financeiro.";
constexpr char kRotaDoAviso[] = "/api/financeiro/contas/aviso_vencimento";

std::string Rfc3339(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

json Cria(const Host& h, const std::string& org, const std::string& rota, double valor,
          absl::Duration desde_o_vencimento) {
  const json t = {{"descricao", "mensalidade"},
                  {"valor", valor},
                  {"pessoaId", "2pessoa0000000000000000001"},
                  {"pessoaNome", "maria da silva"},
                  {"vencimento", Rfc3339(absl::Now() - desde_o_vencimento)}};
  Reply r = h.Como(org, "POST", rota, json{{"contas", t}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["contas"] : json::object();
}

// The e-mails of the notice the recording sender got, by recipient.
class Correio {
 public:
  Correio()
      : servidor_([this](const requests::testing::SeenRequest& r) {
          const json corpo = json::parse(r.body, nullptr, false);
          std::lock_guard l(mu_);
          if (corpo.is_object() && corpo["message"].is_object() &&
              corpo["message"].value("title", "") == kAssunto) {
            for (const auto& para : corpo["message"]["participantIds"]) {
              avisos_.emplace_back(para.get<std::string>(), corpo["message"].value("content", ""));
            }
          }
          return requests::testing::Answer{
              200, {{"Content-Type", "application/json"}}, json{{"id", "<aviso@correio>"}}.dump()};
        }) {}
  std::string Url() const { return servidor_.Url("/envios"); }
  std::vector<std::pair<std::string, std::string>> Avisos() {
    std::lock_guard l(mu_);
    return avisos_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> avisos_;
  requests::testing::TestServer servidor_;
};

// The due-date notices in the inbox of a member of the organisation, as
// "<event>|<title>|<body>".
std::vector<std::string> AvisosDaCaixa(const Host& h, const std::string& org) {
  Reply r = h.Chama("POST", "/api/notifications/inbox", json::object(),
                    {"X-Test-User: u7 Bia Souza", "X-Test-Org: " + org, "X-Test-Perms: nenhuma"});
  EXPECT_EQ(r.status, 200) << r.body;
  const json corpo = Corpo(r);
  std::vector<std::string> out;
  for (const auto& n : corpo["inboxList"]) {
    const std::string evento = n.value("eventType", "");
    if (!absl::StartsWith(evento, "financeiro.conta.venc")) continue;
    out.push_back(absl::StrCat(evento, "|", n.value("title", ""), "|", n.value("body", "")));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(CloudhostNuvemTest, DueDateNoticeMailsEachCompanyAboutItsOwnTitles) {
  Correio correio;
  host_ = Inicia("contas-avisos.log", {"--recording-sender", correio.Url()},
                 {{"MAILER_SMTP_HOST", "smtp.exemplo"},
                  {"MAILER_SMTP_USER", "plataforma"},
                  {"MAILER_SMTP_PASSWORD", "senha"}});
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  // B is an active organisation of its own; both companies asked for the
  // notice.
  Reply b =
      h.Como("orgB", "POST", "/api/orgs",
             json{{"org", {{"id", "orgB"}, {"name", "EMPRESA B"}, {"status", "STATUS_ACTIVE"}}}});
  ASSERT_EQ(b.status, 200) << b.body;
  for (const std::string org : {"orgA", "orgB"}) {
    Reply c = h.Como(org, "POST", "/api/config",
                     json{{"config",
                           {{"nome", org == "orgA" ? "EMPRESA A" : "EMPRESA B"},
                            {"email", org == "orgA" ? "financeiro@empresa-a.com.br"
                                                    : "financeiro@empresa-b.com.br"},
                            {"financeiro", {{"avisoVencimentoEmail", true}}}}}});
    ASSERT_EQ(c.status, 200) << c.body;
  }
  // Each organisation's finance team, whose inbox gets the copies.
  for (const std::string org : {"orgA", "orgB"}) {
    Reply g = h.Como(
        org, "POST", "/api/user-groups/create",
        json{{"UserGroup",
              {{"id", "financeiro-" + org},
               {"name", "ADMIN"},
               {"users",
                {{{"id", "u7"}, {"name", "Bia Souza"}, {"email", "bia@" + org + ".com.br"}}}}}}});
    ASSERT_EQ(g.status, 200) << g.body;
  }
  const absl::Duration dia = absl::Hours(24);
  ASSERT_TRUE(Cria(h, "orgA", "/api/contas-receber", 100, 2 * dia).contains("id"));
  ASSERT_TRUE(Cria(h, "orgA", "/api/contas-pagar", 80, -dia).contains("id"));
  ASSERT_TRUE(Cria(h, "orgB", "/api/contas-receber", 50, dia).contains("id"));

  // Not the platform's administrator: refused, nothing sent.
  Reply recusa = h.Como("orgA", "POST", kRotaDoAviso, json::object(),
                        "financeiro.contas_receber.admin,financeiro.contas_pagar.admin");
  EXPECT_EQ(recusa.status, 403) << recusa.body;
  EXPECT_EQ(Corpo(recusa)["code"], 7) << recusa.body;
  EXPECT_TRUE(correio.Avisos().empty());
  EXPECT_TRUE(AvisosDaCaixa(h, "orgA").empty());

  Reply r = h.Como("orgA", "POST", kRotaDoAviso, json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r),
            "Processo de aviso de vencimento iniciado. Confira o log para mais informacoes!");
  ASSERT_TRUE(Eventually([&] { return correio.Avisos().size() == 2; }, std::chrono::seconds(10)))
      << correio.Avisos().size() << host_->processo().Output();
  for (const auto& [para, pagina] : correio.Avisos()) {
    SCOPED_TRACE(para);
    if (para == "financeiro@empresa-a.com.br") {
      EXPECT_TRUE(absl::StrContains(pagina, "Aviso de contas vencendo - EMPRESA A")) << pagina;
      EXPECT_TRUE(absl::StrContains(pagina, "Contas a receber vencidas: 1")) << pagina;
      EXPECT_TRUE(absl::StrContains(pagina, "Contas a pagar a vencer: 1")) << pagina;
    } else {
      EXPECT_EQ(para, "financeiro@empresa-b.com.br");
      EXPECT_TRUE(absl::StrContains(pagina, "Aviso de contas vencendo - EMPRESA B")) << pagina;
      EXPECT_TRUE(absl::StrContains(pagina, "Contas a receber vencidas: 1")) << pagina;
      EXPECT_FALSE(absl::StrContains(pagina, "Contas a pagar")) << pagina;
    }
  }
  // The inbox copies, each organisation's own (delivered after the run).
  const std::vector<std::string> de_a = {"financeiro.conta.vencendo|1 conta a vencer|1 a pagar",
                                         "financeiro.conta.vencida|1 conta vencida|1 a receber"};
  const std::vector<std::string> de_b = {"financeiro.conta.vencida|1 conta vencida|1 a receber"};
  EXPECT_TRUE(
      Eventually([&] { return AvisosDaCaixa(h, "orgA") == de_a; }, std::chrono::seconds(10)))
      << absl::StrJoin(AvisosDaCaixa(h, "orgA"), "\n");
  EXPECT_TRUE(
      Eventually([&] { return AvisosDaCaixa(h, "orgB") == de_b; }, std::chrono::seconds(10)))
      << absl::StrJoin(AvisosDaCaixa(h, "orgB"), "\n");
}

TEST_F(CloudhostNuvemTest, AnOnlinePaymentConfirmedTwiceAtOnceSettlesItsTitleOnce) {
  host_ = Inicia("contas-transacao.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const json titulo = Cria(h, "orgA", "/api/contas-receber", 100, absl::Hours(-24 * 5));
  ASSERT_TRUE(titulo.contains("id")) << titulo.dump();
  Reply forma = h.Como("orgA", "POST", "/api/payment-method",
                       json{{"paymentMethod", {{"nome", "PIX ONLINE"}, {"tipoPagamento", "PIX"}}}});
  ASSERT_EQ(forma.status, 200) << forma.body;
  Reply criada = h.ComoPlataforma("orgA", "POST", "/api/transactions",
                                  json{{"transaction",
                                        {{"originId", titulo["id"]},
                                         {"value", 150},
                                         {"transactionId", "gw-901"},
                                         {"paymentMethodId", Corpo(forma)["paymentMethod"]["id"]},
                                         {"paymentMethodName", "PIX"}}}});
  ASSERT_EQ(criada.status, 200) << criada.body;
  const std::string transacao = Corpo(criada)["transaction"]["id"];
  ASSERT_FALSE(transacao.empty()) << criada.body;

  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i) {
    ts.emplace_back([&] {
      Reply r = h.ComoPlataforma(
          "orgA", "POST", "/api/transactions/" + transacao + "/simulate-payment", json::object());
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(Corpo(r)["transaction"]["status"], "TRANSACTION_STATUS_AUTHORIZED") << r.body;
    });
  }
  for (auto& t : ts) t.join();
  auto lida = [&] {
    Reply r = h.Como("orgA", "GET", "/api/contas-receber/" + titulo["id"].get<std::string>());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? Corpo(r)["contas"] : json::object();
  };
  ASSERT_TRUE(Eventually([&] { return lida().value("situacao", "") == "QUITADO"; },
                         std::chrono::seconds(10)))
      << lida().dump() << host_->processo().Output();
  const json paga = lida();
  ASSERT_EQ(paga["pagamentos"].size(), 1u) << paga.dump();
  EXPECT_DOUBLE_EQ(paga["pagamentos"][0]["valor"].get<double>(), 100);
  EXPECT_EQ(paga["pagamentos"][0]["identificacaoTransacao"], "gw-901");

  // A transaction of no one's is not found.
  Reply alheia = h.ComoPlataforma(
      "orgB", "POST", "/api/transactions/" + transacao + "/simulate-payment", json::object());
  EXPECT_EQ(alheia.status, 404) << alheia.body;
}

}  // namespace avisos_e2e
}  // namespace
}  // namespace dv::testing
