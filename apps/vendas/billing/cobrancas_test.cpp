// Charges: the public page and the claim of payment over a real SQLite file
// (status moves, history, the client's address), the dashboard's refusals,
// and the dashboard built from a store's summary lines.
#include <gtest/gtest.h>

#include "apps/vendas/billing/service.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "google/protobuf/util/time_util.h"

namespace dv::billing {
namespace {

using ::billing::Billing;
using ::billing::BillingStatus;

class CobrancaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(banco_.db());
    Dependencias d;
    d.store = dao::sqlitejson::NewSQLDataBase(banco_.db(), "billing", Billing::default_instance());
    d.org = [](const Context&, const std::string& id) -> absl::StatusOr<::org::Org> {
      if (id != "org1") return absl::NotFoundError("sem empresa");
      ::org::Org o;
      o.set_id(id);
      o.set_name("Mercado Dois Irmãos");
      return o;
    };
    d.linkDePagamento = [](const Context&,
                           const std::string& pedido) -> absl::StatusOr<std::string> {
      if (pedido != "p1") return absl::NotFoundError("sem pedido");
      return std::string("https://pague.exemplo/p1");
    };
    d.tokenInterno = models::TokenInterno("segredo-do-teste");
    d.agora = [] { return absl::FromUnixSeconds(1'765'000'000); };
    auto s = Service::New(std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    servico_ = *s;
  }
  Context Org() const { return Context().WithValue(std::string("org"), std::string("org1")); }
  std::string Guarda(BillingStatus status, const std::string& origem = "p1") {
    ::billing::CreateRequest req;
    auto* b = req.mutable_billing();
    b->set_status(status);
    b->set_number(7);
    b->set_value(49.9);
    b->set_origin_id(origem);
    b->mutable_contact()->set_name("Bia Souza");
    *b->mutable_created_at() = google::protobuf::util::TimeUtil::SecondsToTimestamp(1'764'000'000);
    auto r = servico_->server().Create(Org(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->billing().id() : "";
  }
  Billing Guardada(const std::string& id) {
    ::billing::GetRequest get;
    get.set_id(id);
    auto r = servico_->server().Get(Org(), get);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->billing() : Billing();
  }
  absl::StatusOr<::billing::GetPublicResponse> Pagina(const std::string& id,
                                                      const std::string& org = "org1") {
    ::billing::GetPublicRequest req;
    req.set_org_id(org);
    req.set_id(id);
    return servico_->GetPublic(Context(), req);
  }
  absl::StatusOr<::billing::ClaimPaymentResponse> Alega(const std::string& id,
                                                        const Context& ctx = Context()) {
    ::billing::ClaimPaymentRequest req;
    req.set_org_id("org1");
    req.set_id(id);
    return servico_->ClaimPayment(ctx, req);
  }

  dao::testing::BancoTemporario banco_{"cobranca"};
  std::shared_ptr<Service> servico_;
};

TEST_F(CobrancaTest, ThePublicPageMarksASentChargeReadOnce) {
  using namespace ::billing;
  struct Caso {
    BillingStatus antes, depois;
    int historico;
  };
  const std::vector<Caso> casos = {
      {BILLING_STATUS_SENT, BILLING_STATUS_READ, 1},
      {BILLING_STATUS_DELIVERED, BILLING_STATUS_READ, 1},
      {BILLING_STATUS_PENDING, BILLING_STATUS_READ, 1},
      {BILLING_STATUS_READ, BILLING_STATUS_READ, 0},
      {BILLING_STATUS_FAILED, BILLING_STATUS_FAILED, 0},
      {BILLING_STATUS_CANCELLED, BILLING_STATUS_CANCELLED, 0},
      {BILLING_STATUS_PAYMENT_CLAIMED, BILLING_STATUS_PAYMENT_CLAIMED, 0},
      {BILLING_STATUS_UNSPECIFIED, BILLING_STATUS_UNSPECIFIED, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(BillingStatus_Name(c.antes));
    const std::string id = Guarda(c.antes);
    for (int vez = 0; vez < 2; ++vez) {
      auto p = Pagina(id);
      ASSERT_TRUE(p.ok()) << p.status();
      EXPECT_EQ(p->status(), c.depois);
      const Billing b = Guardada(id);
      EXPECT_EQ(b.status(), c.depois);
      ASSERT_EQ(b.history_size(), c.historico);
      if (c.historico) {
        EXPECT_EQ(b.history(0).status(), BILLING_STATUS_READ);
        EXPECT_EQ(b.history(0).description(), "Pagina publica acessada pelo destinatario");
        EXPECT_EQ(b.history(0).date_time().seconds(), 1'765'000'000);
        EXPECT_EQ(b.history(0).id(), "");
      }
    }
  }

  auto p = Pagina(Guarda(BILLING_STATUS_SENT));
  ASSERT_TRUE(p.ok()) << p.status();
  EXPECT_EQ(p->number(), 7);
  EXPECT_EQ(p->value(), 49.9);
  EXPECT_EQ(p->contact_name(), "Bia Souza");
  EXPECT_EQ(p->org_name(), "Mercado Dois Irmãos");
  EXPECT_EQ(p->checkout_url(), "https://pague.exemplo/p1");
  EXPECT_EQ(p->created_at().seconds(), 1'764'000'000);
  // Neither the company nor the document can be read: the page still answers.
  auto semOrigem = Pagina(Guarda(BILLING_STATUS_SENT, "outro"));
  ASSERT_TRUE(semOrigem.ok()) << semOrigem.status();
  EXPECT_EQ(semOrigem->checkout_url(), "");

  EXPECT_EQ(Pagina("").status().message(), "orgId e id sao obrigatorios");
  EXPECT_EQ(Pagina("x", "").status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(Pagina("nao-existe").status().code(), absl::StatusCode::kNotFound);
}

TEST_F(CobrancaTest, AClaimRecordsTheFirstAddressAndStands) {
  using namespace ::billing;
  auto comCabecalhos = [](std::vector<std::pair<std::string, std::string>> hs) {
    Metadata md;
    for (auto& [k, v] : hs) md.Append(k, v);
    return Context().WithIncoming(std::move(md));
  };
  struct Caso {
    const char* what;
    Context ctx;
    std::string ip, agente;
  };
  const std::vector<Caso> casos = {
      {"forwarded for two",
       comCabecalhos({{"x-forwarded-for", " 203.0.113.9 , 10.0.0.1"},
                      {"x-real-ip", "10.9.9.9"},
                      {"user-agent", "Navegador/1"}}),
       "203.0.113.9", "Navegador/1"},
      {"real ip only",
       comCabecalhos({{"x-real-ip", "198.51.100.4"},
                      {"grpcgateway-user-agent", "Portal/2"},
                      {"user-agent", "Outro"}}),
       "198.51.100.4", "Portal/2"},
      {"nothing", Context(), "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.what);
    const std::string id = Guarda(BILLING_STATUS_CANCELLED);
    auto r = Alega(id, c.ctx);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->status(), BILLING_STATUS_PAYMENT_CLAIMED);
    EXPECT_EQ(r->payment_claim().ip(), c.ip);
    EXPECT_EQ(r->payment_claim().user_agent(), c.agente);
    EXPECT_EQ(r->payment_claim().claimed_at().seconds(), 1'765'000'000);
    const Billing b = Guardada(id);
    ASSERT_EQ(b.history_size(), 1);
    EXPECT_EQ(b.history(0).status(), BILLING_STATUS_PAYMENT_CLAIMED);
    EXPECT_EQ(b.history(0).description(),
              "Cliente alegou ter efetuado o pagamento via pagina publica");

    // Again, from elsewhere: the first claim stands and nothing is written.
    auto deNovo = Alega(id, comCabecalhos({{"x-real-ip", "192.0.2.1"}}));
    ASSERT_TRUE(deNovo.ok()) << deNovo.status();
    EXPECT_EQ(deNovo->payment_claim().ip(), c.ip);
    EXPECT_EQ(Guardada(id).history_size(), 1);
  }
  EXPECT_EQ(Alega("").status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(Alega("nao-existe").status().code(), absl::StatusCode::kNotFound);
}

TEST_F(CobrancaTest, TheDashboardNeedsAPeriodAnOrgAndAStoreThatSumsUp) {
  ::billing::DashboardRequest req;
  auto semFim = servico_->Dashboard(Org(), req);
  EXPECT_EQ(semFim.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(semFim.status().message(), "Informe o período do dashboard");
  req.mutable_from()->set_seconds(1'764'000'000);
  EXPECT_EQ(servico_->Dashboard(Org(), req).status().message(), "Informe o período do dashboard");
  req.mutable_to()->set_seconds(1'765'000'000);
  auto semOrg = servico_->Dashboard(Context(), req);
  EXPECT_EQ(semOrg.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(semOrg.status().message(), "org não encontrada no contexto");
  ::org::Org org;
  org.set_id("org1");
  auto sqlite = servico_->Dashboard(Org().WithValue<::org::Org>("Org", org), req);
  EXPECT_EQ(sqlite.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(sqlite.status().message(), "o banco das cobranças não resume o dashboard");
}

TEST(CobrancaDashboard, GroupsLabelledAndOrdered) {
  auto linha = [](std::string bloco, std::string chave, int envios, std::string rotulo = "",
                  double valor = 0) {
    LinhaDashboard l;
    l.Bloco = std::move(bloco);
    l.Chave = std::move(chave);
    l.Rotulo = std::move(rotulo);
    l.Envios = envios;
    l.Valor = valor;
    return l;
  };
  LinhaDashboard total = linha("total", "", 10, "", 1234.567);
  total.Documentos = 4;
  total.Automaticas = 3;
  total.Clientes = 2;
  const std::vector<LinhaDashboard> linhas = {
      linha("canal", "BILLING_CHANNEL_SMS", 5),
      linha("canal", "BILLING_CHANNEL_WHATSAPP", 9, "", 10.006),
      linha("canal", "BILLING_CHANNEL_FAX", 9),
      linha("status", "BILLING_STATUS_READ", 2),
      linha("status", "", 1),
      linha("plano", "", 3, "ignorado"),
      linha("plano", "bp1", 3, "Mensal"),
      linha("origem", "BILLING_ORIGIN_TYPE_CONTA_RECEBER", 1),
      linha("origem", "XYZ", 1),
      linha("cliente", "c1", 1, ""),
      linha("cliente", "c2", 4, "Ana"),
      linha("dia", "2026-12-02", 2),
      linha("dia", "2026-12-01", 1, "", 3.333),
      linha("outra coisa", "?", 99),
      total,
  };
  const auto d = MontaDashboard(linhas);
  EXPECT_EQ(d.totals().envios(), 10);
  EXPECT_EQ(d.totals().manuais(), 7);
  EXPECT_EQ(d.totals().media_envios_documento(), 2.5);
  EXPECT_EQ(d.totals().valor_cobrado(), 1234.57);
  EXPECT_EQ(d.totals().clientes(), 2);

  auto grupos = [](const auto& lista) {
    std::vector<std::string> out;
    for (const auto& g : lista) out.push_back(std::to_string(g.envios()) + " " + g.label());
    return out;
  };
  using V = std::vector<std::string>;
  // 5, 9, 9 come out 9, 9, 5, the nines by label.
  EXPECT_EQ(grupos(d.canais()), (V{"9 Sem canal", "9 WhatsApp", "5 SMS"}));
  EXPECT_EQ(d.canais(1).valor(), 10.01);
  EXPECT_EQ(grupos(d.status()), (V{"2 Lida", "1 Sem status"}));
  EXPECT_EQ(grupos(d.planos()), (V{"3 Envio manual", "3 Mensal"}));
  EXPECT_EQ(grupos(d.documentos()), (V{"1 Conta a receber", "1 Outro"}));
  EXPECT_EQ(grupos(d.clientes()), (V{"4 Ana", "1 Sem nome"}));
  ASSERT_EQ(d.dias_size(), 2);
  EXPECT_EQ(d.dias(0).day(), "2026-12-01");
  EXPECT_EQ(d.dias(0).valor(), 3.33);

  // No documents: no average.
  LinhaDashboard semDocumentos = linha("total", "", 3);
  EXPECT_EQ(MontaDashboard({semDocumentos}).totals().media_envios_documento(), 0);
  EXPECT_TRUE(MontaDashboard({}).has_totals());
}

}  // namespace
}  // namespace dv::billing
