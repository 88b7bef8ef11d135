// The titles' dashboard and a person's outstanding balance on the test host
// over HTTP, on the suite's PostgreSQL under row-level security: each
// organisation sees the sums of its own titles only, as of today where the
// shop is, and both kinds' routes answer the same dashboard.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "absl/strings/str_cat.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {
// Its own names: the e2e files share one unity build.
namespace dashboard_e2e {

using json = nlohmann::json;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using pdv::testing::Reply;

constexpr char kMaria[] = "2pessoa0000000000000000007";

const absl::TimeZone& Fortaleza() {
  static const absl::TimeZone z = [] {
    absl::TimeZone t;
    return absl::LoadTimeZone("America/Fortaleza", &t) ? t : absl::FixedTimeZone(-3 * 3600);
  }();
  return z;
}

// Noon of the day `dias` from today where the shop is, as an instant.
std::string DiaDaLoja(int dias) {
  const absl::CivilDay hoje = absl::ToCivilDay(absl::Now(), Fortaleza());
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ",
                          absl::FromCivil(absl::CivilHour(hoje + dias) + 12, Fortaleza()),
                          absl::UTCTimeZone());
}

void Cria(const Host& h, const std::string& org, const std::string& rota, json t) {
  t["pessoaId"] = kMaria;
  t["pessoaNome"] = "maria da silva";
  Reply r = h.Como(org, "POST", rota, json{{"contas", t}});
  EXPECT_EQ(r.status, 200) << r.body;
}

double Total(const json& resumo) { return resumo.value("total", 0.0); }
int Qtde(const json& resumo) { return resumo.value("qtde", 0); }

TEST_F(CloudhostNuvemTest, TheDashboardAndTheBalanceOfEachOrganisationOnPostgres) {
  host_ = Inicia("contas-dashboard.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  // Organisation A: a receivable due today with a 10% fee, one overdue
  // since yesterday, a payable due today; B: one receivable due today.
  Cria(h, "orgA", "/api/contas-receber",
       {{"descricao", "mensalidade"},
        {"valor", 100},
        {"taxaAdm", 10},
        {"vencimento", DiaDaLoja(0)}});
  Cria(h, "orgA", "/api/contas-receber",
       {{"descricao", "parcela atrasada"}, {"valor", 50}, {"vencimento", DiaDaLoja(-1)}});
  Cria(h, "orgA", "/api/contas-pagar",
       {{"descricao", "aluguel"}, {"valor", 200}, {"vencimento", DiaDaLoja(0)}});
  Cria(h, "orgB", "/api/contas-receber",
       {{"descricao", "servico"}, {"valor", 999}, {"vencimento", DiaDaLoja(0)}});
  if (HasFailure()) return;

  for (const auto& [metodo, rota] :
       {std::pair<std::string, std::string>{"GET", "/api/contas-receber/dashboard"},
        {"POST", "/api/contas-pagar/dashboard"}}) {
    SCOPED_TRACE(rota);
    Reply r = h.Como("orgA", metodo, rota, metodo == "POST" ? json::object() : json());
    ASSERT_EQ(r.status, 200) << r.body;
    const json d = Corpo(r);
    EXPECT_EQ(Qtde(d["receber"]["hoje"]), 1) << r.body;
    EXPECT_DOUBLE_EQ(Total(d["receber"]["hoje"]), 90);
    EXPECT_DOUBLE_EQ(Total(d["receber"]["atrasada"]), 50);
    EXPECT_DOUBLE_EQ(Total(d["pagar"]["hoje"]), 200);
    ASSERT_EQ(d["receber"]["hoje"]["pessoas"].size(), 1u);
    EXPECT_EQ(d["receber"]["hoje"]["pessoas"][0]["pessoaNome"], "MARIA DA SILVA");
    ASSERT_EQ(d["proximosDias"].size(), 30u);
    EXPECT_DOUBLE_EQ(d["proximosDias"][0].value("receber", 0.0), 90);
    EXPECT_DOUBLE_EQ(d["proximosDias"][0].value("pagar", 0.0), 200);
    ASSERT_EQ(d["maioresAtrasos"].size(), 1u);
    EXPECT_EQ(d["maioresAtrasos"][0].value("diasAtraso", 0), 1);
    EXPECT_DOUBLE_EQ(d["maioresAtrasos"][0].value("valor", 0.0), 50);
  }
  // B sees none of A's titles.
  Reply b = h.Como("orgB", "GET", "/api/contas-receber/dashboard");
  ASSERT_EQ(b.status, 200) << b.body;
  const json db = Corpo(b);
  EXPECT_DOUBLE_EQ(Total(db["receber"]["hoje"]), 999);
  EXPECT_EQ(Qtde(db["receber"]["atrasada"]), 0);
  EXPECT_EQ(Qtde(db["pagar"]["hoje"]), 0);
  EXPECT_TRUE(db.value("maioresAtrasos", json::array()).empty());

  // The balance: values less payments of the person's pending titles of
  // the route's kind, in the organisation of the request.
  struct Saldo {
    const char* org;
    const char* rota;
    double saldo;
  } saldos[] = {
      {"orgA", "/api/contas-receber/get-outstanding-balance", 150},
      {"orgA", "/api/contas-pagar/get-outstanding-balance", 200},
      {"orgB", "/api/contas-receber/get-outstanding-balance", 999},
  };
  for (const auto& s : saldos) {
    Reply r = h.Como(s.org, "GET", absl::StrCat(s.rota, "?pessoaId=", kMaria));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_DOUBLE_EQ(Corpo(r).value("saldo", 0.0), s.saldo) << s.org << " " << s.rota;
  }
}

}  // namespace dashboard_e2e
}  // namespace
}  // namespace dv::testing
