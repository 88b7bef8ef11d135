// Charges: the public page and the claim of payment over a real SQLite file
// (status moves, history, the client's address, the organisation a public
// route may name), the times and the merge of the CRUD hooks, the dashboard's
// refusals, the dashboard built from a store's summary lines, and over the
// suite's PostgreSQL views racing claims and the period's summary.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <tuple>

#include "absl/time/civil_time.h"
#include "apps/vendas/billing/service.h"
#include "dao/postgres/banco.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/pool.h"
#include "dao/postgres/testing/servidor.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "google/protobuf/util/time_util.h"
#include "models/context_helpers.h"
#include "timezone/timezone.h"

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
    d.agora = [this] { return agora_; };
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
  absl::Time agora_ = absl::FromUnixSeconds(1'765'000'000);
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

// The one wiring of the charges: each neighbour the public page reads is
// given or left out with its reason; one neither stops the service, named.
TEST_F(CobrancaTest, TheWiringNamesWhatTheDeploymentLeftOut) {
  auto completas = [&] {
    Dependencias d;
    d.store = dao::sqlitejson::NewSQLDataBase(banco_.db(), "billing", Billing::default_instance());
    d.org = [](const Context&, const std::string&) -> absl::StatusOr<::org::Org> {
      return ::org::Org();
    };
    d.linkDePagamento = [](const Context&, const std::string&) -> absl::StatusOr<std::string> {
      return std::string();
    };
    d.tokenInterno = models::TokenInterno("segredo-do-teste");
    return d;
  };
  struct Caso {
    const char* nome;
    std::function<void(Dependencias&)> tira;
  } casos[] = {
      {"store", [](Dependencias& d) { d.store = nullptr; }},
      {"org", [](Dependencias& d) { d.org = nullptr; }},
      {"linkDePagamento", [](Dependencias& d) { d.linkDePagamento = nullptr; }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Dependencias d = completas();
    c.tira(d);
    auto s = Liga(std::move(d), {});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.status().code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(s.status().message(),
              std::string("ligação de Cobranças: sem valor e sem motivo de ausência: ") + c.nome);
  }
  ASSERT_TRUE(Liga(completas(), {}).ok());
  // A page without a link builder, left out on purpose, shows no link.
  Dependencias semLink = completas();
  semLink.linkDePagamento = nullptr;
  auto s = Liga(std::move(semLink), {{"linkDePagamento", "sem vendas nesta implantação"}});
  ASSERT_TRUE(s.ok()) << s.status();
  ::billing::CreateRequest req;
  req.mutable_billing()->set_status(::billing::BILLING_STATUS_SENT);
  req.mutable_billing()->set_origin_id("p1");
  auto criada = (*s)->server().Create(Org(), req);
  ASSERT_TRUE(criada.ok()) << criada.status();
  ::billing::GetPublicRequest pagina;
  pagina.set_org_id("org1");
  pagina.set_id(criada->billing().id());
  auto r = (*s)->GetPublic(Context(), pagina);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->checkout_url(), "");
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

TEST_F(CobrancaTest, APublicRouteNamesOnlyAnOrganisationTheStoreCanName) {
  const std::string id = Guarda(::billing::BILLING_STATUS_SENT);
  for (const std::string& org :
       std::vector<std::string>{"org1'", "org1; DROP TABLE billing", "../org1", "org 1", "órg1",
                                "org1.x", "org1\n", "*", std::string(28, 'o')}) {
    SCOPED_TRACE(org);
    auto p = Pagina(id, org);
    EXPECT_EQ(p.status().code(), absl::StatusCode::kNotFound);
    EXPECT_EQ(p.status().message(), "Registro não encontrado");
    ::billing::ClaimPaymentRequest req;
    req.set_org_id(org);
    req.set_id(id);
    EXPECT_EQ(servico_->ClaimPayment(Context(), req).status().message(), "Registro não encontrado");
  }
  EXPECT_EQ(Guardada(id).status(), ::billing::BILLING_STATUS_SENT);
  EXPECT_TRUE(models::IdDeOrganizacaoValido("Org_1-b"));
  EXPECT_TRUE(models::IdDeOrganizacaoValido(std::string(27, 'o')));
  // Another organisation's charge is not found either.
  EXPECT_EQ(Pagina(id, "org2").status().code(), absl::StatusCode::kNotFound);

  // Whoever calls, only the path's organisation is read: a caller of org1
  // finds nothing of its own under org2's path, and a caller of org2 finds
  // org1's charge under org1's path.
  auto doCaller = [](const std::string& org) {
    return Context().WithValue<std::string>("org", org).WithValue<std::string>("tenant", org);
  };
  for (const auto& [quem, caminho, achada] :
       {std::tuple<std::string, std::string, bool>{"org1", "org2", false},
        {"org2", "org1", true}}) {
    SCOPED_TRACE(quem + " em " + caminho);
    ::billing::GetPublicRequest req;
    req.set_org_id(caminho);
    req.set_id(id);
    EXPECT_EQ(servico_->GetPublic(doCaller(quem), req).ok(), achada);
  }
  EXPECT_EQ(Guardada(id).status(), ::billing::BILLING_STATUS_READ);
}

TEST_F(CobrancaTest, CreateFillsTheTimesAndUpdateMergesTheMaskOrTheWhole) {
  ::billing::CreateRequest criar;
  criar.mutable_billing()->set_value(10);
  criar.mutable_billing()->mutable_contact()->set_name("Bia Souza");
  auto criada = servico_->server().Create(Org(), criar);
  ASSERT_TRUE(criada.ok()) << criada.status();
  const std::string id = criada->billing().id();
  Billing b = Guardada(id);
  EXPECT_EQ(b.created_at().seconds(), 1'765'000'000);
  EXPECT_EQ(b.updated_at().seconds(), 1'765'000'000);
  // A given creation time stands.
  EXPECT_EQ(Guardada(Guarda(::billing::BILLING_STATUS_SENT)).created_at().seconds(), 1'764'000'000);
  agora_ += absl::Seconds(100);

  struct Caso {
    const char* what;
    std::vector<std::string> mascara;
    double valor;
    std::string nome, documento, descricao;
    int64_t atualizada;
  };
  const std::vector<Caso> casos = {
      {"one path by its JSON name", {"value"}, 12.5, "Bia Souza", "", "", 1'765'000'000},
      {"a nested path and a field name",
       {"contact.documentNumber", "origin_description"},
       12.5,
       "Bia Souza",
       "12345678909",
       "Pedido",
       1'765'000'000},
      {"no mask: the whole record", {}, 99, "", "12345678909", "Pedido", 1'765'000'100},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.what);
    ::billing::UpdateRequest up;
    up.set_id(id);
    up.mutable_billing()->set_value(c.mascara.empty() ? 99 : 12.5);
    up.mutable_billing()->mutable_contact()->set_document_number("12345678909");
    up.mutable_billing()->set_origin_description("Pedido");
    for (const auto& m : c.mascara) up.mutable_update_mask()->add_paths(m);
    auto r = servico_->server().Update(Org(), up);
    ASSERT_TRUE(r.ok()) << r.status();
    b = Guardada(id);
    EXPECT_EQ(b.value(), c.valor);
    EXPECT_EQ(b.contact().name(), c.nome);
    EXPECT_EQ(b.contact().document_number(), c.documento);
    EXPECT_EQ(b.origin_description(), c.descricao);
    EXPECT_EQ(b.id(), id);
    // The creation time survives a whole record that brings none.
    EXPECT_EQ(b.created_at().seconds(), 1'765'000'000);
    EXPECT_EQ(b.updated_at().seconds(), c.atualizada);
  }
  ::billing::UpdateRequest ruim;
  ruim.set_id(id);
  ruim.mutable_billing()->set_value(1);
  ruim.mutable_update_mask()->add_paths("naoExiste");
  auto r = servico_->server().Update(Org(), ruim);
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(r.status().message(), "campo inválido na alteração: naoExiste");
  ruim.mutable_update_mask()->set_paths(0, "value.x");
  EXPECT_EQ(servico_->server().Update(Org(), ruim).status().code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(Guardada(id).value(), 99);
}

// ---- over the suite's PostgreSQL ----------------------------------------------------------

class CobrancaNoPostgres : public dao::postgres::testing::ComBancoNovo {
 protected:
  void SetUp() override {
    ComBancoNovo::SetUp();
    if (Encerrado()) return;
    banco_ = std::make_shared<dao::postgres::Banco>(dao::postgres::Pool::Novo(srv_->Dsn(nome_)));
    Dependencias d;
    d.store = dao::postgres::NewPgDatabase(banco_, "billing", Billing::default_instance());
    d.tokenInterno = models::TokenInterno("segredo-do-teste");
    auto s = Service::New(std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    servico_ = *s;
  }
  static Context Da(const std::string& org) {
    ::org::Org o;
    o.set_id(org);
    return Context().WithValue(std::string("org"), org).WithValue<::org::Org>("Org", o);
  }
  std::string Guarda(const std::string& org, Billing b) {
    ::billing::CreateRequest req;
    *req.mutable_billing() = std::move(b);
    auto r = servico_->server().Create(Da(org), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->billing().id() : "";
  }

  std::shared_ptr<dao::postgres::Banco> banco_;
  std::shared_ptr<Service> servico_;
};

TEST_F(CobrancaNoPostgres, ViewsRacingAClaimEndClaimedWithEachEntryOnce) {
  if (Encerrado()) return;
  for (int rodada = 0; rodada < 4; ++rodada) {
    SCOPED_TRACE(rodada);
    Billing b;
    b.set_status(::billing::BILLING_STATUS_SENT);
    const std::string id = Guarda("org1", b);
    std::vector<std::thread> ts;
    std::atomic<int> falhas{0};
    for (int i = 0; i < 8; ++i) {
      ts.emplace_back([&, i] {
        if (i % 4 == 1) {
          ::billing::ClaimPaymentRequest req;
          req.set_org_id("org1");
          req.set_id(id);
          if (!servico_->ClaimPayment(Context(), req).ok()) ++falhas;
        } else {
          ::billing::GetPublicRequest req;
          req.set_org_id("org1");
          req.set_id(id);
          if (!servico_->GetPublic(Context(), req).ok()) ++falhas;
        }
      });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(falhas, 0);
    ::billing::GetRequest get;
    get.set_id(id);
    auto lida = servico_->server().Get(Da("org1"), get);
    ASSERT_TRUE(lida.ok()) << lida.status();
    const Billing& fim = lida->billing();
    EXPECT_EQ(fim.status(), ::billing::BILLING_STATUS_PAYMENT_CLAIMED);
    EXPECT_TRUE(fim.has_payment_claim());
    int lidas = 0, alegacoes = 0;
    for (const auto& h : fim.history()) {
      lidas += h.status() == ::billing::BILLING_STATUS_READ;
      alegacoes += h.status() == ::billing::BILLING_STATUS_PAYMENT_CLAIMED;
    }
    EXPECT_LE(lidas, 1);
    EXPECT_EQ(alegacoes, 1);
    EXPECT_EQ(fim.history_size(), lidas + alegacoes);
  }
}

TEST_F(CobrancaNoPostgres, TheDashboardSumsThePeriodOfTheOrganisation) {
  if (Encerrado()) return;
  const absl::TimeZone sp = timezone::LoadZone("America/Sao_Paulo").value();
  auto em = [&](int mes, int dia, int hora) {
    return google::protobuf::util::TimeUtil::SecondsToTimestamp(
        absl::ToUnixSeconds(absl::FromCivil(absl::CivilSecond(2026, mes, dia, hora, 0, 0), sp)));
  };
  ::billing::DashboardRequest req;
  *req.mutable_from() = em(3, 1, 0);
  *req.mutable_to() = em(3, 31, 23);
  // Nothing written yet: no table, no sendings.
  auto vazio = servico_->Dashboard(Da("org1"), req);
  ASSERT_TRUE(vazio.ok()) << vazio.status();
  EXPECT_EQ(vazio->totals().envios(), 0);

  using namespace ::billing;
  auto cobranca = [&](BillingChannel canal, BillingStatus status, const std::string& plano,
                      BillingOriginType origem, const std::string& doc, const std::string& cliente,
                      double valor, google::protobuf::Timestamp quando) {
    Billing b;
    b.set_channel(canal);
    b.set_status(status);
    if (!plano.empty()) {
      b.set_billing_plan_id(plano);
      b.set_billing_plan_name("Mensal");
    }
    b.set_trigger(plano.empty() ? BILLING_TRIGGER_MANUAL : BILLING_TRIGGER_AUTOMATIC);
    b.set_origin_type(origem);
    b.set_origin_id(doc);
    b.mutable_contact()->set_id(cliente);
    b.mutable_contact()->set_name(cliente == "c1" ? "Ana" : "Bia");
    b.set_value(valor);
    *b.mutable_created_at() = quando;
    return b;
  };
  Guarda("org1", cobranca(BILLING_CHANNEL_EMAIL, BILLING_STATUS_SENT, "bp1",
                          BILLING_ORIGIN_TYPE_PEDIDO, "p1", "c1", 10.5, em(3, 1, 9)));
  // 23:00 in São Paulo is the next day in UTC: it counts on the 1st.
  Guarda("org1", cobranca(BILLING_CHANNEL_WHATSAPP, BILLING_STATUS_FAILED, "bp1",
                          BILLING_ORIGIN_TYPE_PEDIDO, "p1", "c1", 20, em(3, 1, 23)));
  Guarda("org1", cobranca(BILLING_CHANNEL_EMAIL, BILLING_STATUS_READ, "",
                          BILLING_ORIGIN_TYPE_CONTA_RECEBER, "r1", "c2", 30.25, em(3, 2, 12)));
  Guarda("org1", cobranca(BILLING_CHANNEL_SMS, BILLING_STATUS_PAYMENT_CLAIMED, "",
                          BILLING_ORIGIN_TYPE_PEDIDO, "p2", "c2", 5, em(3, 3, 12)));
  // Outside: before the period, another organisation's, one deleted.
  Guarda("org1", cobranca(BILLING_CHANNEL_SMS, BILLING_STATUS_SENT, "", BILLING_ORIGIN_TYPE_PEDIDO,
                          "p9", "c9", 1000, em(2, 28, 23)));
  Guarda("org2", cobranca(BILLING_CHANNEL_SMS, BILLING_STATUS_SENT, "", BILLING_ORIGIN_TYPE_PEDIDO,
                          "p9", "c9", 1000, em(3, 5, 12)));
  ::billing::DeleteRequest apaga;
  apaga.set_id(
      Guarda("org1", cobranca(BILLING_CHANNEL_SMS, BILLING_STATUS_SENT, "",
                              BILLING_ORIGIN_TYPE_PEDIDO, "p9", "c9", 1000, em(3, 5, 12))));
  ASSERT_TRUE(servico_->server().Delete(Da("org1"), apaga).ok());

  auto d = servico_->Dashboard(Da("org1"), req);
  ASSERT_TRUE(d.ok()) << d.status();
  const auto& t = d->totals();
  EXPECT_EQ(t.envios(), 4);
  EXPECT_EQ(t.documentos(), 3);
  EXPECT_EQ(t.clientes(), 2);
  EXPECT_EQ(t.valor_cobrado(), 65.75);
  EXPECT_EQ(t.falhas(), 1);
  EXPECT_EQ(t.lidas(), 1);
  EXPECT_EQ(t.alegou_pagamento(), 1);
  EXPECT_EQ(t.automaticas(), 2);
  EXPECT_EQ(t.manuais(), 2);
  EXPECT_EQ(t.media_envios_documento(), 1.33);

  auto grupos = [](const auto& lista) {
    std::vector<std::string> out;
    for (const auto& g : lista)
      out.push_back(absl::StrCat(g.key(), " ", g.label(), " ", g.envios(), "/", g.documentos(), " ",
                                 g.valor(), " f", g.falhas(), " l", g.lidas()));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(grupos(d->canais()), (V{"BILLING_CHANNEL_EMAIL E-mail 2/2 40.75 f0 l1",
                                    "BILLING_CHANNEL_SMS SMS 1/1 5 f0 l0",
                                    "BILLING_CHANNEL_WHATSAPP WhatsApp 1/1 20 f1 l0"}));
  EXPECT_EQ(grupos(d->planos()), (V{" Envio manual 2/2 35.25 f0 l1", "bp1 Mensal 2/1 30.5 f1 l0"}));
  EXPECT_EQ(grupos(d->documentos()), (V{"BILLING_ORIGIN_TYPE_PEDIDO Pedido 3/2 35.5 f1 l0",
                                        "BILLING_ORIGIN_TYPE_CONTA_RECEBER Conta a receber 1/1 "
                                        "30.25 f0 l1"}));
  EXPECT_EQ(grupos(d->clientes()), (V{"c1 Ana 2/1 30.5 f1 l0", "c2 Bia 2/2 35.25 f0 l1"}));
  EXPECT_EQ(d->status_size(), 4);
  ASSERT_EQ(d->dias_size(), 3);
  EXPECT_EQ(d->dias(0).day(), "2026-03-01");
  EXPECT_EQ(d->dias(0).envios(), 2);
  EXPECT_EQ(d->dias(0).falhas(), 1);
  EXPECT_EQ(d->dias(0).valor(), 30.5);
  EXPECT_EQ(d->dias(2).day(), "2026-03-03");

  // One plan only.
  req.set_billing_plan_id("bp1");
  auto plano = servico_->Dashboard(Da("org1"), req);
  ASSERT_TRUE(plano.ok()) << plano.status();
  EXPECT_EQ(plano->totals().envios(), 2);
  EXPECT_EQ(plano->totals().automaticas(), 2);
}

}  // namespace
}  // namespace dv::billing
