// Customers who stopped buying, on a fixed clock over real SQLite stores
// (sales, rules, notices, templates): who a rule catches, one notice per case
// across runs, the staff notice's texts and audience, the customer message
// and what it leaves on the notice, the run's refusals, and the simulation.
#include "apps/vendas/pedido/relacionamento/nuvem/clientes_inativos.h"

#include <gtest/gtest.h>

#include <set>

#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/nuvem/empresas.h"
#include "apps/vendas/pedido/relacionamento/nuvem/lembretes.h"
#include "apps/vendas/pedido/relacionamento/recompra_acoes.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "apps/vendas/pedido/testing/mensagens.h"
#include "apps/vendas/pedido/testing/modelos.h"
#include "apps/vendas/pedido/testing/todas_as_lojas.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::pedido::inativos {
namespace {

using ::inactivityrule::InactivityNotice;
using ::inactivityrule::InactivityRule;

// Reads the civil time in the shop's zone, so tests state shop hours and get an absolute instant
// back. 10:00 becomes 13:00 UTC, the shop being three hours behind.
absl::Time NaLoja(int ano, int mes, int dia, int hora, int minuto = 0) {
  return absl::FromCivil(absl::CivilSecond(ano, mes, dia, hora, minuto, 0),
                         timezone::BusinessZone());
}

// Monday 28/12/2026 10:00 in the shop.
const absl::Time kAgora = NaLoja(2026, 12, 28, 10);

// Writes UTC with whole seconds, so a fraction of a second would be lost. The tests' clock and
// their offsets of days and half days are whole seconds, which lets them compare the instants read
// back for exact equality.
std::string Rfc3339(absl::Time t) {
  return absl::FormatTime(absl::RFC3339_sec, t, absl::UTCTimeZone());
}

// The people registry as the rules query it: the ids asked for, then the
// filter's status condition, when it has one.
class PessoasDoTeste final : public PersonClient {
 public:
  // A request without ids finds nobody. Of the filter only the AND conditions on "status" are
  // applied, the last one winning and its operator ignored; a test that relies on another people
  // criterion needs this method extended first.
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest& req) override {
    // Recorded before the failure is returned, so refused calls are counted too; the rule failure
    // test counts its two requests this way.
    pedidos.push_back(req);
    if (!falha.ok()) return falha;
    std::string situacao;
    for (const auto& c : req.filter().conditions()) {
      if (c.field_name() == "status") situacao = c.value();
    }
    const std::set<std::string> ids(req.ids().begin(), req.ids().end());
    ::person::ListResponse out;
    for (const auto& p : pessoas) {
      if (!ids.count(p.id())) continue;
      // The condition carries the enum's name, such as "PERSON_STATUS_ACTIVE", not its number.
      // Without a status condition inactive people are returned as well.
      if (!situacao.empty() && ::person::PersonStatus_Name(p.status()) != situacao) continue;
      *out.add_person_list() = p;
    }
    return out;
  }
  absl::StatusOr<::person::GetResponse> Get(const Context&, const ::person::GetRequest&) override {
    return absl::UnimplementedError("Get");
  }
  // Registers customers and sellers alike. vendedor is the id of another registered person, and
  // usuario is the user id of the person being registered: a staff notice reaches a seller's user
  // by going from the customer's vendedor to that person's usuario. Repeating an id adds a second
  // entry instead of replacing the first.
  void Cadastra(const std::string& id, const std::string& nome, const std::string& vendedor = "",
                const std::string& usuario = "",
                ::person::PersonStatus situacao = ::person::PERSON_STATUS_ACTIVE) {
    ::person::Person p;
    p.set_id(id);
    p.set_name(nome);
    p.set_status(situacao);
    p.mutable_cliente()->set_vendedor_id(vendedor);
    p.set_usuario_id(usuario);
    pessoas.push_back(std::move(p));
  }
  std::vector<::person::Person> pessoas;
  std::vector<::person::ListRequest> pedidos;
  absl::Status falha;
};

// An active rule that tells the default audience and sends the customer nothing. The tests
// override what they need, and the id matters because it is part of each notice's key: two rules
// with equal days give separate notices for one sale.
InactivityRule Regra(const std::string& id, int dias) {
  InactivityRule r;
  r.set_id(id);
  r.set_name("CLIENTES SUMIDOS");
  r.set_dias(dias);
  r.set_situacao(::inactivityrule::SITUACAO_ATIVO);
  r.set_destinatario(::inactivityrule::DESTINATARIO_TODOS);
  types::SetTimestamp(NaLoja(2026, 1, 1, 8), r.mutable_created_at());
  return r;
}

class ClientesSemComprarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = NewPedidoServer(banco_.store);
    ASSERT_TRUE(server.ok()) << server.status();
    // The fixture keeps the owning pointer for the whole test, because ClientesSemComprar holds
    // the service only weakly.
    servico_ = Service::New({.PedidoServer = server->shared(),
                             .personClient = pessoas_,
                             .tokenInterno = testing::Token()});
    // The wrapper supplies the metadata that tells which company owns a rule. The bare store under
    // it is refused with kRegrasSemMetadata, which the refusals test checks through store().
    regras_ = std::make_shared<testing::TodasAsLojas>(dao::sqlitejson::NewSQLDataBase(
        banco_.db, "inactivity_rule", InactivityRule::default_instance()));
    avisos_ = dao::sqlitejson::NewSQLDataBase(banco_.db, "inactivity_notice",
                                              InactivityNotice::default_instance());
    auto modelos = testing::ModelosDoSistema(banco_.db);
    ASSERT_TRUE(modelos.ok()) << modelos.status();
    d_.regras = regras_;
    d_.avisos = avisos_;
    // Answers only with companies in orgs_ativas_, whatever status was asked for; the requests are
    // kept so that a test can check the status and the ids separately.
    d_.orgs = [this](const Context&, const ::org::ListOrgRequest& req) {
      orgs_pedidas_.push_back(req);
      std::vector<::org::Org> out;
      for (const auto& id : req.ids()) {
        if (!orgs_ativas_.count(id)) continue;
        ::org::Org o;
        o.set_id(id);
        o.set_status(::org::STATUS_ACTIVE);
        out.push_back(o);
      }
      return absl::StatusOr<std::vector<::org::Org>>(out);
    };
    d_.avisa = [this](const Context&, const AvisoDaEquipe& a) { avisados_.push_back(a); };
    d_.modelos = *modelos;
    d_.mensagens = mensagens_;
    // This and the clock read the fixture's members at each call, so a test can close the window
    // or move the day between two runs of the same object. Replacing a field of d_ is different:
    // it affects only objects made by Novo() afterwards.
    d_.envioPermitidoAgora = [this] { return janela_; };
    d_.agora = [this] { return agora_; };
    // The same fields are offered for whichever catalogue is asked for. "doc.x" is among them on
    // purpose for the simulation test: its refusal there cannot come from being absent from the
    // catalogue.
    d_.catalogo = [](std::string_view) {
      std::vector<::condition> todos;
      for (const char* campo : {"status", "cidade", "vendedor.id", "tipo", "doc.x"}) {
        todos.emplace_back().set_field_name(campo);
      }
      return todos;
    };
  }

  // The object receives a copy of d_ as it stands now, and is bound to the service before use
  // because the sales are read through it.
  std::shared_ptr<ClientesSemComprar> Novo() {
    auto c = std::make_shared<ClientesSemComprar>(d_);
    c->Liga(servico_);
    return c;
  }
  // A sale of customer pessoa created dias days before the clock.
  void Venda(const std::string& id, const std::string& pessoa, double dias,
             const std::string& situacao = "FECHADO", const std::string& tipo = "ped",
             const std::string& contato = "") {
    // Static, so numbers keep growing across the tests of one process and no two sales made here
    // share one.
    static int numero = 100;
    // contato is raw JSON spliced in after the customer's name, so it must open with a comma, as
    // in ,"email":"x". The creation date is fixed from agora_ at the time of the call: moving the
    // clock later makes the sale older. dias may be fractional, 31.5 giving 756 hours.
    const std::string json = absl::StrCat(
        R"({"id":")", id, R"(","tipo":")", tipo, R"(","numero":)", ++numero, R"(,"situacao":")",
        situacao, R"(","createdAt":")", Rfc3339(agora_ - absl::Hours(24) * dias), R"(",)",
        R"("pessoa":{"id":")", pessoa, R"(","nome":"Cliente )", pessoa, R"(")", contato, "}}");
    auto st = banco_.store->Create(testing::Ctx(), testing::Doc(json));
    // A fatal assertion in a helper leaves only the helper: the test is marked as failed but goes
    // on without the sale.
    ASSERT_TRUE(st.ok()) << st << json;
  }
  void Grava(const InactivityRule& r) {
    auto st = regras_->Create(testing::Ctx(), r);
    ASSERT_TRUE(st.ok()) << st;
  }
  std::vector<InactivityNotice> Avisos() {
    std::vector<InactivityNotice> out;
    ::Filter f;
    f.set_limit(1000);
    auto r = avisos_->List(testing::Ctx(), f);
    EXPECT_TRUE(r.ok()) << r.status();
    if (!r.ok()) return out;
    // The cast holds because the store was built on InactivityNotice's default instance.
    for (const auto& m : *r) out.push_back(static_cast<const InactivityNotice&>(*m));
    // Sorted by customer so that tests can index the result: avisos[0] is c1 whatever order the
    // store lists. This differs from avisados_, which keeps the order of sending, oldest sale
    // first.
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.pessoa_id() < b.pessoa_id(); });
    return out;
  }
  absl::StatusOr<::pedido::SimulaClienteSemComprarResponse> Simula(const InactivityRule& r) {
    ::pedido::SimulaClienteSemComprarRequest req;
    *req.mutable_inactivity_rule() = r;
    ::org::Org org;
    // The simulation works on the company in the context and refuses a context without one, unlike
    // the daily run, which the tests start from a bare Background().
    org.set_id("1");
    return Novo()->SimulaClienteSemComprar(models::SetOrgInContext(testing::Ctx(), &org), req);
  }

  // Declared first so that it is destroyed last, after the service and the stores that use its
  // database.
  testing::BancoDePedidos banco_{"clientes_inativos"};
  std::shared_ptr<PessoasDoTeste> pessoas_ = std::make_shared<PessoasDoTeste>();
  std::shared_ptr<testing::MensagensGravadas> mensagens_ =
      std::make_shared<testing::MensagensGravadas>();
  std::shared_ptr<Service> servico_;
  std::shared_ptr<testing::TodasAsLojas> regras_;
  std::shared_ptr<dao::Crud> avisos_;
  DependenciasDosClientesSemComprar d_;
  std::set<std::string> orgs_ativas_ = {"1"};
  std::vector<::org::ListOrgRequest> orgs_pedidas_;
  std::vector<AvisoDaEquipe> avisados_;
  bool janela_ = true;
  // Both the run's clock and the age of the sales made by Venda come from here.
  absl::Time agora_ = kAgora;
};

// Builds the texts directly, with no store or clock. The 30 in the title can only be the rule's
// days, since no current time is passed in, and the name can only come from the person, since the
// sale names no customer.
TEST(ClientesSemComprarTextos, NoticeTextsAudienceAndKey) {
  const InactivityRule regra = Regra("r1", 30);
  struct Caso {
    const char* nome;
    std::string tipo;
    std::string criado;  // RFC 3339, UTC
    std::string usuario;
    std::string data;
    std::string url;
  };
  const Caso casos[] = {
      {"venda, dia da loja", "ped", "2026-11-27T15:00:00Z", "", "27/11/2026", "/pedidos?id=v1"},
      // 01:30 UTC is still the day before in the shop (three hours behind).
      {"ordem de serviço de madrugada", "os", "2026-11-28T01:30:00Z", "u9", "27/11/2026",
       "/ordemservico?id=v1"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ClienteSemComprar caso;
    caso.pessoa.set_id("c1");
    caso.pessoa.set_name("DAVUR DE ZADEZ");
    caso.venda = testing::Doc(absl::StrCat(R"({"id":"v1","numero":512,"tipo":")", c.tipo,
                                           R"(","createdAt":")", c.criado, R"("})"));
    const std::string id = IdDoAviso("r1", "c1", "v1");
    const AvisoDaEquipe a = AvisoDoCaso(regra, "orgA", caso, id, c.usuario);
    EXPECT_EQ(a.tipoDeEvento, "vendas.cliente.sem_comprar");
    EXPECT_EQ(a.titulo, "Cliente sem comprar há 30 dias: DAVUR DE ZADEZ");
    EXPECT_EQ(a.corpo,
              absl::StrCat("Última venda: nº 512, de ", c.data, ". Regra: CLIENTES SUMIDOS"));
    EXPECT_EQ(a.modulo, "vendas.inactivityrule");
    EXPECT_EQ(a.origemId, id);
    EXPECT_EQ(a.acaoUrl, c.url);
    EXPECT_EQ(a.acaoRotulo, "Ver última venda");
    EXPECT_EQ(a.orgId, "orgA");
    EXPECT_EQ(a.usuarioId, c.usuario);
  }

  // The same case gives the same id on every run; each part counts.
  const std::string id = IdDoAviso("r1", "c1", "v1");
  EXPECT_EQ(id, IdDoAviso("r1", "c1", "v1"));
  // 32 hexadecimal digits and four hyphens. Index 14 opens the third group (8 + 1 + 4 + 1
  // characters come before it) and holds the UUID's version.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '5');  // a name-derived UUID
  for (const auto& outro :
       {IdDoAviso("r2", "c1", "v1"), IdDoAviso("r1", "c2", "v1"), IdDoAviso("r1", "c1", "v2"),
        // The separator keeps the parts apart.
        IdDoAviso("r1|c1", "", "v1")}) {
    EXPECT_NE(outro, id);
  }
}

// The day count rounds down to whole 24-hour periods: one second short of 31 days is still 30, and
// 31 days and 23 hours is 31. Calendar dates play no part.
TEST(ClientesSemComprarTextos, DaysWithoutBuyingAndPeopleFilter) {
  const ::pedido::Pedido venda = testing::Doc(R"({"createdAt":"2026-11-27T13:00:00Z"})");
  const absl::Time criado = types::Instante(venda.createdat());
  struct Dias {
    absl::Duration depois;
    int32_t esperado;
  };
  for (const auto& c :
       {Dias{absl::Hours(24) * 31 - absl::Seconds(1), 30}, Dias{absl::Hours(24) * 31, 31},
        Dias{absl::Hours(24) * 31 + absl::Hours(23), 31}, Dias{absl::ZeroDuration(), 0}}) {
    EXPECT_EQ(DiasSemComprar(venda, criado + c.depois), c.esperado) << c.depois;
  }

  InactivityRule sem_filtro = Regra("r", 30);
  const ::Filter f = FiltroDoCliente(sem_filtro);
  EXPECT_EQ(f.limit(), 500);
  ASSERT_EQ(f.conditions_size(), 1);
  EXPECT_EQ(f.conditions(0).field_name(), "status");
  EXPECT_EQ(f.conditions(0).value(), "PERSON_STATUS_ACTIVE");

  // The rule's own status condition stands alone; its other parts
  // (ordering, raw text) are not copied.
  InactivityRule com_situacao = Regra("r", 30);
  auto* proprio = com_situacao.mutable_filtro_cliente();
  proprio->add_conditions()->set_field_name("cidade");
  proprio->add_conditions()->set_field_name("status");
  proprio->add_or_conditions()->set_field_name("vendedor.id");
  proprio->add_where("1=1");
  // The rule's own limit gives way to the fixed 500.
  proprio->set_limit(5);
  const ::Filter g = FiltroDoCliente(com_situacao);
  EXPECT_EQ(g.limit(), 500);
  EXPECT_EQ(g.conditions_size(), 2);
  EXPECT_EQ(g.or_conditions_size(), 1);
  EXPECT_EQ(g.where_size(), 0);

  // A status condition among the OR ones does not count.
  InactivityRule so_ou = Regra("r", 30);
  so_ou.mutable_filtro_cliente()->add_or_conditions()->set_field_name("status");
  // The one condition is the added active status: an OR condition on status does not replace it,
  // so the people found must still be active.
  EXPECT_EQ(FiltroDoCliente(so_ou).conditions_size(), 1);
}

// The done-when case and its neighbours: a rule of 30 days catches the
// customers whose last closed sale is 30 to 33 days old, once.
TEST_F(ClientesSemComprarTest, OneNoticePerCaseAcrossRuns) {
  pessoas_->Cadastra("c1", "ANA");
  pessoas_->Cadastra("c2", "BRUNO");
  pessoas_->Cadastra("c3", "CAIO");
  pessoas_->Cadastra("c4", "DORA");
  pessoas_->Cadastra("c5", "EDU", "", "", ::person::PERSON_STATUS_INACTIVE);
  Venda("v1", "c1", 31);
  // Later quotes and open orders are no purchases.
  Venda("v2", "c2", 32);
  // Were this quote or the open order below taken as a purchase, c2's last one would be 3 or 2
  // days old and v2 would yield no notice.
  Venda("v2-orc", "c2", 3, "PENDENTE", "orc");
  Venda("v2-aberta", "c2", 2, "PENDENTE");
  // A later closed service order is.
  Venda("v3", "c3", 31);
  Venda("v3-os", "c3", 5, "FECHADO", "os");
  // Beyond the run's three days.
  Venda("v4", "c4", 34);
  // An inactive customer, a sale without customer, a cancelled sale.
  Venda("v5", "c5", 31);
  // Created directly because Venda always writes a customer into the sale.
  ASSERT_TRUE(banco_.store
                  ->Create(testing::Ctx(),
                           testing::Doc(absl::StrCat(
                               R"({"id":"v6","tipo":"ped","situacao":"FECHADO","createdAt":")",
                               Rfc3339(agora_ - absl::Hours(24 * 31)), R"("})")))
                  .ok());
  Venda("v7", "c6", 31, "CANCELADO");
  pessoas_->Cadastra("c6", "FABIO");
  Grava(Regra("r1", 30));
  // Same days as r1, so it would catch the same two customers under other ids, four notices in
  // all, if inactive rules were run.
  InactivityRule inativa = Regra("r2", 30);
  inativa.set_situacao(::inactivityrule::SITUACAO_INATIVO);
  Grava(inativa);

  auto inativos = Novo();
  // The context names no company; the "1" seen in the staff notices comes from the rule's owner.
  ASSERT_TRUE(inativos->AvisaClientesSemComprar(Background()).ok());
  const auto avisos = Avisos();
  ASSERT_EQ(avisos.size(), 2u);
  EXPECT_EQ(avisos[0].id(), IdDoAviso("r1", "c1", "v1"));
  EXPECT_EQ(avisos[0].rule_id(), "r1");
  EXPECT_EQ(avisos[0].rule_name(), "CLIENTES SUMIDOS");
  EXPECT_EQ(avisos[0].pessoa_id(), "c1");
  EXPECT_EQ(avisos[0].pessoa_nome(), "ANA");
  EXPECT_EQ(avisos[0].pedido_id(), "v1");
  EXPECT_EQ(avisos[0].pedido_tipo(), "ped");
  EXPECT_GT(avisos[0].pedido_numero(), 0);
  // The notice keeps the rule's days, not the 31 elapsed; those follow from ultima_venda and
  // created_at.
  EXPECT_EQ(avisos[0].dias(), 30);
  EXPECT_EQ(types::Instante(avisos[0].ultima_venda()), agora_ - absl::Hours(24 * 31));
  EXPECT_EQ(types::Instante(avisos[0].created_at()), agora_);
  EXPECT_TRUE(avisos[0].canal_cliente().empty());
  EXPECT_EQ(avisos[1].pedido_id(), "v2");
  // The staff is told of each, oldest sale first, to the default audience.
  ASSERT_EQ(avisados_.size(), 2u);
  // BRUNO comes first, his sale being 32 days old against ANA's 31, although his notice is second
  // in the list sorted by customer.
  EXPECT_EQ(avisados_[0].titulo, "Cliente sem comprar há 30 dias: BRUNO");
  EXPECT_EQ(avisados_[1].origemId, IdDoAviso("r1", "c1", "v1"));
  EXPECT_EQ(avisados_[1].orgId, "1");
  EXPECT_EQ(avisados_[1].usuarioId, "");
  EXPECT_TRUE(mensagens_->emails.empty());
  // One call for the companies of the rules.
  ASSERT_EQ(orgs_pedidas_.size(), 1u);
  EXPECT_EQ(orgs_pedidas_[0].ids_size(), 1);
  EXPECT_EQ(orgs_pedidas_[0].status(), ::org::STATUS_ACTIVE);

  // The next day the same cases are already noticed: nothing new, no one told.
  agora_ += absl::Hours(24);
  ASSERT_TRUE(inativos->AvisaClientesSemComprar(Background()).ok());
  EXPECT_EQ(Avisos().size(), 2u);
  EXPECT_EQ(avisados_.size(), 2u);

  // A company no longer active is skipped.
  orgs_ativas_.clear();
  agora_ -= absl::Hours(24);
  // With the clock set back and its notice deleted, v1 is a new case again. That the count stays
  // at one, BRUNO's, therefore shows the company being skipped and not a repeat being refused.
  ASSERT_TRUE(avisos_->DeleteHard(testing::Ctx(), avisos[0].id()).ok());
  ASSERT_TRUE(inativos->AvisaClientesSemComprar(Background()).ok());
  EXPECT_EQ(Avisos().size(), 1u);
  EXPECT_EQ(avisados_.size(), 2u);
}

// One customer per outcome: c1 has a seller with a user and an e-mail, c2 a seller without a user
// and a phone that is too short, c3 no seller and a usable phone.
TEST_F(ClientesSemComprarTest, SellerAudienceAndCustomerMessage) {
  pessoas_->Cadastra("c1", "ANA", "s1");
  pessoas_->Cadastra("c2", "BRUNO", "s2");
  pessoas_->Cadastra("c3", "CAIO");
  pessoas_->Cadastra("s1", "VENDEDORA", "", "u9");
  pessoas_->Cadastra("s2", "VENDEDOR SEM USUÁRIO");
  Venda("v1", "c1", 31, "FECHADO", "ped", R"(,"email":" ana@cliente.com.br ")");
  Venda("v2", "c2", 31.5, "FECHADO", "os", R"(,"telefone":"987654321")");
  Venda("v3", "c3", 32, "FECHADO", "ped", R"(,"telefone":"(85) 98765-4321")");
  InactivityRule regra = Regra("r1", 30);
  regra.set_destinatario(::inactivityrule::DESTINATARIO_VENDEDOR);
  regra.set_avisa_cliente(true);
  Grava(regra);

  // Outside the send window a rule that messages customers waits: no
  // notice at all in that run.
  janela_ = false;
  auto inativos = Novo();
  ASSERT_TRUE(inativos->AvisaClientesSemComprar(Background()).ok());
  // Nothing may be recorded while the window is closed: the notice's id would be taken, the next
  // run would treat the case as a repeat and the customer would never be invited. Left unrecorded,
  // the case is still found on the next run.
  EXPECT_TRUE(Avisos().empty());
  EXPECT_TRUE(avisados_.empty());

  janela_ = true;
  ASSERT_TRUE(inativos->AvisaClientesSemComprar(Background()).ok());
  const auto avisos = Avisos();
  ASSERT_EQ(avisos.size(), 3u);
  // E-mail to the trimmed address, with the system's default template.
  EXPECT_EQ(avisos[0].canal_cliente(), "email");
  EXPECT_EQ(avisos[0].falha_cliente(), "");
  ASSERT_EQ(mensagens_->emails.size(), 1u);
  EXPECT_EQ(mensagens_->emails[0].para, "ana@cliente.com.br");
  // The message greets the customer by the name written on the sale, "Cliente c1", while the staff
  // notice uses the registry's "ANA".
  EXPECT_EQ(mensagens_->emails[0].assunto, "Faz tempo que você não aparece, Cliente c1");
  // A phone of nine digits and no e-mail: nothing reaches the customer.
  EXPECT_EQ(avisos[1].canal_cliente(), "");
  EXPECT_EQ(avisos[1].falha_cliente(), kSemContato);
  // WhatsApp to the phone in its international form.
  EXPECT_EQ(avisos[2].canal_cliente(), "whatsapp");
  ASSERT_EQ(mensagens_->whatsapps.size(), 1u);
  // The formatting is stripped, leaving the 11 digits 85987654321, and the country code 55 goes in
  // front. The phone of c2, 987654321, has nine digits and falls short of the minimum of ten.
  EXPECT_EQ(mensagens_->whatsapps[0].para, "5585987654321");
  EXPECT_NE(mensagens_->whatsapps[0].conteudo.find("Cliente c3"), std::string::npos)
      << mensagens_->whatsapps[0].conteudo;
  // The seller's user when known; else the default audience.
  ASSERT_EQ(avisados_.size(), 3u);
  std::map<std::string, std::string> audiencia;
  for (const auto& a : avisados_) audiencia[a.titulo] = a.usuarioId;
  EXPECT_EQ(audiencia["Cliente sem comprar há 30 dias: ANA"], "u9");
  EXPECT_EQ(audiencia["Cliente sem comprar há 30 dias: BRUNO"], "");
  EXPECT_EQ(audiencia["Cliente sem comprar há 30 dias: CAIO"], "");
  // Sales are handled oldest first, v3 (32 days), v2 (31.5), v1 (31), so index 1 is the service
  // order, whose link opens a different page from a sale's.
  EXPECT_EQ(avisados_[1].acaoUrl, "/ordemservico?id=v2");
}

// A refusal's own text goes onto the notice, since it tells staff what to act on, while an
// internal error is replaced by a general phrase, keeping "smtp caiu" off the record. In both
// cases the run succeeds and the notice remains.
TEST_F(ClientesSemComprarTest, FailedCustomerMessagesAreNotedAndTheNoticeStands) {
  pessoas_->Cadastra("c1", "ANA");
  Venda("v1", "c1", 31, "FECHADO", "ped", R"(,"email":"ana@cliente.com.br")");
  InactivityRule regra = Regra("r1", 30);
  regra.set_avisa_cliente(true);
  Grava(regra);
  struct Caso {
    const char* nome;
    absl::Status falha;
    std::string anotado;
  };
  const Caso casos[] = {
      {"recusa do serviço", absl::FailedPreconditionError("conta de e-mail desconectada"),
       "conta de e-mail desconectada"},
      {"falha interna", absl::InternalError("smtp caiu"), kFalhaInternaNoEnvio},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    mensagens_->falha_do_email = c.falha;
    ASSERT_TRUE(Novo()->AvisaClientesSemComprar(Background()).ok());
    const auto avisos = Avisos();
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0].falha_cliente(), c.anotado);
    EXPECT_EQ(avisos[0].canal_cliente(), "");
    // Frees the case's id; otherwise the next run would see a repeat and send no message at all.
    ASSERT_TRUE(avisos_->DeleteHard(testing::Ctx(), avisos[0].id()).ok());
  }
  // One per case run: the staff are told even when the customer's message fails.
  EXPECT_EQ(avisados_.size(), 2u);

  // Without a messaging service the refusal is noted the same way.
  d_.mensagens = nullptr;
  ASSERT_TRUE(Novo()->AvisaClientesSemComprar(Background()).ok());
  ASSERT_EQ(Avisos().size(), 1u);
  EXPECT_EQ(Avisos()[0].falha_cliente(), kMensagensNaoIniciadas);
}

TEST_F(ClientesSemComprarTest, RunRefusalsAndRuleFailures) {
  // No rule at all: done, without asking for the companies.
  ASSERT_TRUE(Novo()->AvisaClientesSemComprar(Background()).ok());
  EXPECT_TRUE(orgs_pedidas_.empty());

  // Needed before the cases below: a run without rules ends successfully before it reaches the
  // companies, so the last two refusals would not appear.
  Grava(Regra("r1", 30));
  struct Caso {
    const char* nome;
    std::function<void(DependenciasDosClientesSemComprar&)> muda;
    absl::StatusCode codigo;
    std::string texto;
  };
  const Caso casos[] = {
      {"sem loja de regras", [](auto& d) { d.regras = nullptr; },
       absl::StatusCode::kFailedPrecondition, kSemDaos},
      {"sem loja de avisos", [](auto& d) { d.avisos = nullptr; },
       absl::StatusCode::kFailedPrecondition, kSemDaos},
      {"regras sem metadados", [this](auto& d) { d.regras = regras_->store(); },
       absl::StatusCode::kFailedPrecondition, kRegrasSemMetadata},
      {"sem organizações", [](auto& d) { d.orgs = nullptr; }, absl::StatusCode::kFailedPrecondition,
       kSemServicoDeOrganizacoes},
      {"organizações falham",
       [](auto& d) {
         d.orgs = [](const Context&, const ::org::ListOrgRequest&) {
           return absl::StatusOr<std::vector<::org::Org>>(absl::UnavailableError("fora do ar"));
         };
       },
       absl::StatusCode::kUnavailable,
       "erro ao buscar as organizações das regras de cliente sem comprar: fora do ar"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const DependenciasDosClientesSemComprar antes = d_;
    c.muda(d_);
    const absl::Status st = Novo()->AvisaClientesSemComprar(Background());
    // Restored before the checks, so each case changes one dependency of an otherwise complete
    // set.
    d_ = antes;
    EXPECT_EQ(st.code(), c.codigo) << st;
    EXPECT_EQ(st.message(), c.texto);
  }

  // A rule whose people cannot be read fails alone: the run succeeds and
  // the next rule still runs.
  pessoas_->Cadastra("c1", "ANA");
  Venda("v1", "c1", 31);
  InactivityRule segunda = Regra("r2", 30);
  types::SetTimestamp(NaLoja(2026, 2, 1, 8), segunda.mutable_created_at());
  Grava(segunda);
  pessoas_->falha = absl::UnavailableError("cadastro fora do ar");
  ASSERT_TRUE(Novo()->AvisaClientesSemComprar(Background()).ok());
  // The runs above ended before reading any people, so the count starts from zero here. The second
  // request shows that the first rule's failure did not stop the run.
  EXPECT_EQ(pessoas_->pedidos.size(), 2u);  // one per rule
  EXPECT_TRUE(Avisos().empty());
  EXPECT_TRUE(avisados_.empty());
}

TEST_F(ClientesSemComprarTest, SimulationListsWhoTheRuleWouldCatch) {
  // 45 customers with their last sale 31 to 55 days ago, plus one who bought
  // again and one beyond the 30 days the simulation looks back.
  for (int i = 0; i < 45; ++i) {
    const std::string c = absl::StrCat("c", 100 + i);
    pessoas_->Cadastra(c, absl::StrCat("CLIENTE ", i));
    // Sales half a day apart, from 55.5 days old for c100 down to 33.5 for c144. All fall between
    // 30 and 60 days, the rule's cutoff plus the simulation's 30 days of look-back; the sale of
    // "longe", at 61, does not.
    Venda("v" + c, c, 55.5 - i * 0.5);
  }
  pessoas_->Cadastra("denovo", "COMPROU DE NOVO");
  Venda("v-denovo-1", "denovo", 40);
  Venda("v-denovo-2", "denovo", 10);
  pessoas_->Cadastra("longe", "LONGE");
  Venda("v-longe", "longe", 61);

  InactivityRule regra;  // as the editor holds it: not saved, no defaults
  regra.set_name("clientes sumidos");
  regra.set_dias(30);
  auto r = Simula(regra);
  ASSERT_TRUE(r.ok()) << r.status();
  // The total counts everyone caught, while the list stops at 30.
  EXPECT_EQ(r->total(), 45);
  ASSERT_EQ(r->clientes_size(), 30);
  EXPECT_EQ(r->clientes(0).pessoa_id(), "c100");
  EXPECT_EQ(r->clientes(0).nome(), "CLIENTE 0");
  EXPECT_EQ(r->clientes(0).pedido_id(), "vc100");
  EXPECT_EQ(r->clientes(0).tipo(), "ped");
  EXPECT_EQ(r->clientes(0).dias_sem_comprar(), 55);
  EXPECT_EQ(types::Instante(r->clientes(0).ultima_venda()), agora_ - absl::Hours(24) * 55.5);
  // Oldest first, index 29 is the sale made 55.5 - 14.5 = 41 days ago. Index 0, at 55.5 days,
  // shows 55 because half days are dropped.
  EXPECT_EQ(r->clientes(29).dias_sem_comprar(), 41);
  // Nothing recorded, no one told.
  EXPECT_TRUE(Avisos().empty());
  EXPECT_TRUE(avisados_.empty());

  // The rule's sales criteria narrow what counts as a purchase: with service
  // orders alone, none of these sales does.
  InactivityRule so_os = regra;
  ::condition* c = so_os.mutable_filtro_venda()->add_conditions();
  c->set_field_name("tipo");
  c->set_operator_(::EQUALS);
  c->set_value("os");
  auto nenhum = Simula(so_os);
  ASSERT_TRUE(nenhum.ok()) << nenhum.status();
  EXPECT_EQ(nenhum->total(), 0);
  // c still points into so_os, so this changes the same criterion in place. With "ped" the 45 come
  // back, and "denovo" stays out because the sale of 10 days ago is also of that type.
  c->set_value("ped");
  auto pedidos = Simula(so_os);
  ASSERT_TRUE(pedidos.ok()) << pedidos.status();
  EXPECT_EQ(pedidos->total(), 45);

  struct Caso {
    const char* nome;
    std::function<absl::StatusOr<::pedido::SimulaClienteSemComprarResponse>()> chama;
    absl::StatusCode codigo;
    std::string texto;
  };
  InactivityRule sem_dias = regra;
  sem_dias.set_dias(0);
  InactivityRule criterio_ruim = regra;
  criterio_ruim.mutable_filtro_venda()->add_conditions()->set_field_name("doc.x");
  // Each case breaks one thing: the first has a company but no rule, the second a rule but no
  // company. The lambdas hold the rules by reference, so those must outlive the loop.
  const Caso casos[] = {
      {"sem regra",
       [&] {
         ::org::Org org;
         org.set_id("1");
         return Novo()->SimulaClienteSemComprar(models::SetOrgInContext(testing::Ctx(), &org), {});
       },
       absl::StatusCode::kInvalidArgument, kSemRegraASimular},
      {"sem organização",
       [&] {
         ::pedido::SimulaClienteSemComprarRequest req;
         *req.mutable_inactivity_rule() = regra;
         return Novo()->SimulaClienteSemComprar(Background(), req);
       },
       absl::StatusCode::kInternal, kSimulacaoSemOrg},
      {"regra inválida", [&] { return Simula(sem_dias); }, absl::StatusCode::kInvalidArgument,
       "Dias sem comprar precisa ser entre 1 e 730, valor atual 0"},
      {"critério da venda fora dos campos", [&] { return Simula(criterio_ruim); },
       absl::StatusCode::kInvalidArgument,
       "Critério da venda inválido: campo de filtro inválido: \"doc.x\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto st = c.chama();
    EXPECT_EQ(st.status().code(), c.codigo) << st.status();
    EXPECT_EQ(std::string(st.status().message()), c.texto);
  }
}

}  // namespace
}  // namespace dv::pedido::inativos
