// The notification service over real SQLite stores, with user groups and
// organisations as the audience reads them: the audience resolution and its
// preference layers, publication and fan-out (inbox copies, live events,
// the queued fan-out above 200 recipients), and the caller checks of the
// inbox and settings operations.
#include "apps/notification/servico.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "apps/notification/topicos.h"
#include "base/testing/log_capture.h"
#include "crypt/jwt.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "dao/typed.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "requests/client.h"
#include "requests/testing/test_server.h"
#include "tests/support/navegador_push.h"

namespace dv::notification {
namespace {

using ::dv::testing::Decifra;
using ::dv::testing::NovoPar;
using ::dv::testing::Par;
using ::dv::testing::Vapid;
using ::user_group::UserGroup;

UserGroup Grupo(const std::string& id, const std::string& nome, std::vector<std::string> perms,
                std::vector<std::string> usuarios) {
  UserGroup g;
  g.set_id(id);
  g.set_name(nome);
  // Indexing the map is enough to insert the key with a default value. An empty list leaves the
  // group without permissions, which is what the ADMIN group of the fixture needs.
  for (const auto& p : perms) (*g.mutable_permissions())[p];
  for (const auto& u : usuarios) {
    auto* m = g.add_users();
    m->set_id(u);
    m->set_name("Nome " + u);
    m->set_email(u + "@loja.com.br");
  }
  return g;
}

// One event's preference as a settings layer stores it. With no channels given the list stays
// empty, and the audience cases show that an empty list narrows nothing.
pb::EventSetting Preferencia(pb::Toggle t, std::vector<pb::Channel> canais = {}) {
  pb::EventSetting e;
  e.set_enabled(t);
  for (auto c : canais) e.add_channels(c);
  return e;
}

// Each test gets its own fixture and so its own database, maps and service. The service calls back
// into the fixture through lambdas that capture this, which is why s_ is the last member: it is
// released first, while the stores, the mutex and the maps those lambdas read still exist.
class ServicoDeNotificacoes : public ::testing::Test {
 protected:
  // The typed stores open on the database of banco_, so banco_ must stay declared before them. The
  // device store is declared earlier than banco_ and for that reason is assigned in the body, when
  // the database already exists.
  ServicoDeNotificacoes()
      : banco_("servico_notificacoes"),
        notificacoes_(
            dao::sqlitejson::NewSQLDataBaseOf<pb::Notification>(banco_.db(), "notification")),
        caixa_(dao::sqlitejson::NewSQLDataBaseOf<pb::NotificationInbox>(banco_.db(),
                                                                        "notification_inbox")),
        preferencias_(dao::sqlitejson::NewSQLDataBaseOf<pb::NotificationSetting>(
            banco_.db(), "notification_setting")),
        catalogo_(std::make_shared<Catalogo>()) {
    // o1: an ADMIN group without permissions, a group whose name differs
    // from it only by case, a sales group and a fiscal group.
    grupos_["o1"] = {Grupo("g-admin", "ADMIN", {}, {"a", "b"}),
                     Grupo("g-vendas", "Vendas", {"vendas.pedido.relatorio"}, {"c"}),
                     Grupo("g-minusc", "admin", {}, {"d"}),
                     Grupo("g-fiscal", "Fiscal", {"dfe.nfe.consulta"}, {"e", "a"})};
    grupos_["o2"] = {Grupo("g2", "ADMIN", {}, {"x"})};
    dispositivos_ = dao::sqlitejson::NewSQLDataBase(banco_.db(), "notification_device",
                                                    pb::NotificationDevice::default_instance());
    // Has to be the last step, because the dependencies copy the store pointers set up above.
    Monta(CanaisDoTeste());
  }

  // The service over the fixture's stores and neighbours, with these
  // outside channels (a service built before is stopped first).
  void Monta(Canais canais) {
    s_.reset();
    Dependencias d;
    d.notificacoes = notificacoes_.shared();
    d.caixa = caixa_.shared();
    d.dispositivos = dispositivos_;
    d.canais = std::move(canais);
    // Answers one user per requested id, in the order asked. The phone is set only when telefones_
    // has one, so an unlisted user comes back with an empty phone instead of being left out. The
    // call counter lets a test prove that phones are fetched in one batch.
    d.vizinhos.usuarios =
        [this](const Context&,
               const ::user::ListUserRequest& r) -> absl::StatusOr<std::vector<::user::User>> {
      std::lock_guard lock(mu_);
      ++consultas_de_usuarios_;
      if (usuarios_fora_) return absl::UnavailableError("usuarios fora do ar");
      std::vector<::user::User> out;
      for (const auto& id : r.ids()) {
        auto& u = out.emplace_back();
        u.set_id(id);
        if (auto it = telefones_.find(id); it != telefones_.end()) u.set_phone(it->second);
      }
      return out;
    };
    d.preferencias = preferencias_.shared();
    d.catalogo = catalogo_;
    // Must be built from the same text as the token the e-mail channel compares against in
    // CanaisDoTeste; a different one would make the internal request check there fail on every
    // mail.
    d.token = models::TokenInterno("segredo");
    // The organisation whose session may publish to the whole platform; the scope cases log in
    // with this id to get SCOPE_PLATFORM accepted.
    d.tavimore_id = "plataforma";
    // Live events are reduced to their channel name, and the payload is dropped. Repeated names
    // are kept so that a test can count how many events one user got.
    d.feeds = std::make_shared<realtime::Feeds>([this](std::string_view canal, std::string_view) {
      std::lock_guard lock(mu_);
      canais_.emplace_back(canal);
    });
    // The organisation comes from the context and not from the request, so the service has to put
    // the right "org" in the context for each company it resolves. A company in falhando_ answers
    // with an error before its groups are looked at.
    d.vizinhos.grupos = [this](const Context& ctx, const ::user_group::ListUserGroupRequest& r)
        -> absl::StatusOr<std::vector<UserGroup>> {
      // Runs on every group lookup in all the tests, so any path that asks for groups without the
      // agreed limit fails here, whatever the test was about.
      EXPECT_EQ(r.filter().limit(), kLimiteDeGrupos);
      const std::string org = ctx.Text("org");
      if (falhando_.contains(org)) return absl::UnavailableError("grupos fora do ar");
      std::lock_guard lock(mu_);
      // Indexing a company that has no entry creates an empty list, so a company such as o3
      // answers with no groups and no error, unlike one in falhando_.
      return grupos_[org];
    };
    // Applies two filters together. An empty id list means no restriction by id, and of the
    // conditions only "revendaId" is looked at. Asking for reseller r1 returns o1 and o2, while o3
    // has an empty reseller and is left out.
    d.vizinhos.orgs =
        [this](const Context&,
               const ::org::ListOrgRequest& r) -> absl::StatusOr<std::vector<::org::Org>> {
      std::vector<::org::Org> out;
      for (const auto& [id, revenda] : orgs_) {
        if (!r.ids().empty() && std::find(r.ids().begin(), r.ids().end(), id) == r.ids().end())
          continue;
        bool da_revenda = true;
        for (const auto& c : r.filter().conditions())
          if (c.field_name() == "revendaId") da_revenda = c.value() == revenda;
        if (!da_revenda) continue;
        auto& o = out.emplace_back();
        o.set_id(id);
        // The two names matter to push, where the company heads the title: with an entry in nomes_
        // the second name is shown, otherwise "RAZAO o1" is what the tests expect.
        o.set_name("RAZAO " + id);
        if (auto it = nomes_.find(id); it != nomes_.end()) o.set_name2(it->second);
      }
      return out;
    };
    // The answer ignores the context, so a permission granted in permissoes_ holds for every
    // caller until the test changes the set.
    d.vizinhos.tem_permissao = [this](const Context&, std::string_view p) {
      return permissoes_.contains(std::string(p));
    };
    // New reports a bad set of dependencies through its status. In that case s_ stays null, as the
    // reset above left it, and the status is printed with the failure.
    auto s = Service::New(std::move(d));
    EXPECT_TRUE(s.ok()) << s.status();
    if (s.ok()) s_ = *s;
  }

  // The context of a logged-in user: organisation plus user. Tests that need a request without a
  // session build a context with "org" alone.
  static Context Sessao(const std::string& org, const std::string& usuario) {
    ::user::User u;
    u.set_id(usuario);
    u.set_name("Nome " + usuario);
    return Context().WithValue<std::string>("org", org).WithValue<::user::User>("user", u);
  }

  // Turns recipients into "org/user" keys such as "o1/a" for comparison without regard to order. A
  // set hides duplicates, so a test that cares about them must also check the size of the vector.
  std::set<std::string> Ids(const std::vector<Destinatario>& ds) {
    std::set<std::string> out;
    for (const auto& d : ds) out.insert(d.OrgID + "/" + d.UserID);
    return out;
  }

  // Stores one settings record holding one event. The id is made of owner type and owner id, so
  // two calls for the same owner in one organisation would use the same id; the audience table
  // gives each owner at most one preference per case.
  void GuardaPreferencia(const std::string& org, const std::string& tipo, const std::string& dono,
                         const std::string& evento, const pb::EventSetting& e) {
    pb::NotificationSetting s;
    s.set_id(tipo + "-" + dono);
    s.set_owner_type(tipo);
    s.set_owner_id(dono);
    (*s.mutable_events())[evento] = e;
    ASSERT_TRUE(preferencias_.Create(Context().WithValue<std::string>("org", org), s).ok());
  }

  // Reads a user's inbox copies straight from the store, past the session checks of the service,
  // so a test can look at someone else's copies. A failed read is reported and gives an empty
  // list, which the size checks of the callers then catch.
  std::vector<std::unique_ptr<pb::NotificationInbox>> Copias(const std::string& org,
                                                             const std::string& usuario) {
    ::Filter f;
    filter::Builder(&f).Eq("userId", usuario);
    auto l = caixa_.List(Context().WithValue<std::string>("org", org), f);
    EXPECT_TRUE(l.ok()) << l.status();
    return l.ok() ? std::move(*l) : std::vector<std::unique_ptr<pb::NotificationInbox>>{};
  }

  // The outside channels as the service reaches them: the message service
  // records what it is asked (refusing the addresses in recusados_), the
  // push services and FCM are one loopback server answering by resposta_.
  Canais CanaisDoTeste() {
    Canais c;
    c.email = [this](const Context& ctx, const ::apps::message::SendMailRequest& r) {
      std::lock_guard lock(mu_);
      // The message service is called on behalf of the platform, so the context must carry the
      // internal token. Losing it on the way to the channel would show up here.
      EXPECT_TRUE(models::IsInternalRequest(ctx, models::TokenInterno("segredo")));
      // Recorded before the refusal is decided, so a refused address still counts among the mails
      // sent: the e-mail test expects four entries although one of them fails.
      emails_.push_back(r);
      return recusados_.contains(r.to(0)) ? absl::FailedPreconditionError("conta recusou")
                                          : absl::OkStatus();
    };
    c.whatsapp = [this](const Context&, const ::apps::message::SendWhatsAppRequest& r) {
      std::lock_guard lock(mu_);
      // As with e-mail, the request is kept even when it is refused. Here recusados_ is matched
      // against the normalised number and not against the phone as the user typed it.
      whatsapps_.push_back(r);
      return recusados_.contains(r.to(0)) ? absl::UnavailableError("sem conta de WhatsApp")
                                          : absl::OkStatus();
    };
    // Endpoints keep their push service's host; the request goes to the
    // stand-in with the same path.
    c.web_push = [this](const Context& ctx, const requests::ClientRequest& r) {
      requests::ClientRequest local = r;
      const size_t caminho = r.url.find('/', r.url.find("://") + 3);
      local.url = push_.Url(caminho == std::string::npos ? "/" : r.url.substr(caminho));
      return http_.Do(ctx, local);
    };
    // No rewriting is needed here, because the base address set below already points to the
    // loopback server.
    c.fcm = [this](const Context& ctx, const requests::ClientRequest& r) {
      return http_.Do(ctx, r);
    };
    c.token_fcm = [this](const Context&) -> absl::StatusOr<std::string> {
      std::lock_guard lock(mu_);
      // The missing credential is a failure before any request is made, which lets the FCM test
      // check that no request goes out and the device is not blamed.
      if (fcm_sem_credencial_) return absl::UnauthenticatedError("sem credencial");
      return std::string("token-do-fcm");
    };
    c.push.fcm_base = push_.Url("");
    // The service appends a path that begins with a slash, so a trailing one is dropped here;
    // otherwise the target would start with two and differ from
    // /v1/projects/projeto-loja/messages:send.
    if (c.push.fcm_base.ends_with("/")) c.push.fcm_base.pop_back();
    // A variable that is not set reads as an empty string. Values are looked up when the service
    // asks for them, so tests may fill ambiente_ after the service was built.
    c.ambiente = [this](std::string_view nome) {
      std::lock_guard lock(mu_);
      auto it = ambiente_.find(std::string(nome));
      return it == ambiente_.end() ? std::string() : it->second;
    };
    return c;
  }

  // The answer function runs with mu_ held, so a test's resposta_ must not lock mu_ itself.
  // Without one the server answers 201 with an empty body, which the push channel takes as
  // success.
  requests::testing::Answer RespondePush(const requests::testing::SeenRequest& r) {
    std::lock_guard lock(mu_);
    return resposta_ ? resposta_(r) : requests::testing::Answer{201, {}, ""};
  }

  // Guards what the lambdas share with the test body, since they may run on the service's queue or
  // on the server's thread. Tests take it in short blocks and let go before calling the service:
  // holding it during Publica would make the same thread lock it twice.
  std::mutex mu_;
  // One server plays the browser push services and FCM alike, told apart by path. It keeps all
  // requests since the start of the test, and rebuilding the service does not clear them.
  requests::testing::TestServer push_{
      [this](const requests::testing::SeenRequest& r) { return RespondePush(r); }};
  // The options are filled by a lambda called on the spot, because the client takes them at
  // construction. The timeout bounds how long a stuck request can hold a test.
  requests::Client http_{[] {
    requests::ClientOptions o;
    o.timeout = absl::Seconds(20);
    return o;
  }()};
  std::function<requests::testing::Answer(const requests::testing::SeenRequest&)> resposta_;
  std::map<std::string, std::string> ambiente_;
  std::vector<::apps::message::SendMailRequest> emails_;
  std::vector<::apps::message::SendWhatsAppRequest> whatsapps_;
  // Holds e-mail addresses or phone numbers, whichever channel the test wants to see refused.
  std::set<std::string> recusados_;
  // Phones as a user record would hold them, formatted or not; turning them into a dialable number
  // is the service's work.
  std::map<std::string, std::string> telefones_;
  std::map<std::string, std::string> nomes_;
  int consultas_de_usuarios_ = 0;
  bool usuarios_fora_ = false;
  bool fcm_sem_credencial_ = false;
  // Untyped, unlike the other stores, because the service takes it in this form; readers copy the
  // record into a NotificationDevice.
  std::shared_ptr<dao::Crud> dispositivos_;

  dao::testing::BancoTemporario banco_;
  dao::CrudOf<pb::Notification> notificacoes_;
  dao::CrudOf<pb::NotificationInbox> caixa_;
  dao::CrudOf<pb::NotificationSetting> preferencias_;
  std::shared_ptr<Catalogo> catalogo_;
  // Groups by organisation. In o1 there are six memberships but five people, since a is in both
  // ADMIN and Fiscal. The recipient count of 5 expected in several tests therefore also proves
  // that a person in two groups is counted once.
  std::map<std::string, std::vector<UserGroup>> grupos_;
  // Organisation id to reseller id; o3 belongs to no reseller. The reseller r1 has no entry of its
  // own, so publishing to its clients reaches o1 and o2 and nobody of r1.
  std::map<std::string, std::string> orgs_ = {{"o1", "r1"}, {"o2", "r1"}, {"o3", ""}};
  std::set<std::string> falhando_;
  std::set<std::string> permissoes_;
  std::vector<std::string> canais_;
  std::shared_ptr<Service> s_;
};

// Table of audience rules for one company. Each case starts from an empty set of preferences,
// stores its own, resolves the recipients and compares them with the expected set. The channel
// list is compared only for a, and only where the case gives one.
TEST_F(ServicoDeNotificacoes, Audiencia) {
  struct Preferencia_ {
    std::string tipo, dono, evento;
    pb::EventSetting e;
  };
  struct Caso {
    const char* nome;
    pb::Scope escopo;
    std::string evento;
    std::vector<pb::Channel> canais;
    pb::Audience publico;
    std::vector<Preferencia_> preferencias;
    std::set<std::string> esperados;
    // Channels expected for o1/a, when a is reached.
    std::vector<pb::Channel> canais_de_a = {};
  };
  pb::Audience vazio;
  pb::Audience grupos_e_usuarios;
  grupos_e_usuarios.add_group_ids("g-vendas");
  grupos_e_usuarios.add_user_ids("a");
  pb::Audience tudo_e_grupo;
  // Both ways of naming an audience at once, to pin down which one wins: the case expects the
  // group's single member d and not the whole company.
  tudo_e_grupo.set_all_org(true);
  tudo_e_grupo.add_group_ids("g-minusc");
  pb::Audience usuarios;
  usuarios.add_user_ids("a");
  usuarios.add_user_ids("d");
  // Leaves the toggle unset on purpose, so the only effect of this organisation setting is its
  // default group.
  pb::EventSetting padrao_da_org = Preferencia(pb::TOGGLE_UNSET);
  padrao_da_org.add_group_ids("g-vendas");

  // The guarded event shows the rules together: a and b pass through ADMIN, which needs no
  // permission; e passes through the fiscal one; c has another permission; d is in "admin", which
  // is not ADMIN. In the narrowing case the company lists WhatsApp and e-mail, the event does not
  // use WhatsApp, and e-mail alone remains.
  const std::vector<Caso> casos = {
      {"permission guarded: ADMIN passes, admin and the unpermitted group do not",
       pb::SCOPE_ORG,
       "fiscal.nfe.rejeitada",
       {},
       vazio,
       {},
       {"o1/a", "o1/b", "o1/e"},
       {pb::CHANNEL_IN_APP, pb::CHANNEL_WEB_PUSH, pb::CHANNEL_PUSH}},
      {"off by default reaches nobody", pb::SCOPE_ORG, "vendas.pedido.fechado", {}, vazio, {}, {}},
      {"off by default, switched on by the organisation",
       pb::SCOPE_ORG,
       "vendas.pedido.fechado",
       {},
       vazio,
       {{kDonoOrg, "o1", "vendas.pedido.fechado", Preferencia(pb::TOGGLE_ON)}},
       {"o1/a", "o1/b", "o1/c"},
       {pb::CHANNEL_IN_APP}},
      {"the organisation narrows, never widens",
       pb::SCOPE_ORG,
       "financeiro.conta.vencida",
       {},
       vazio,
       {{kDonoOrg, "o1", "financeiro.conta.vencida",
         Preferencia(pb::TOGGLE_UNSET, {pb::CHANNEL_WHATSAPP, pb::CHANNEL_EMAIL})}},
       {"o1/a", "o1/b"},
       {pb::CHANNEL_EMAIL}},
      {"a channel the event lacks reaches nobody",
       pb::SCOPE_ORG,
       "fiscal.nfe.rejeitada",
       {pb::CHANNEL_WHATSAPP},
       vazio,
       {},
       {}},
      {"no catalogue entry nor channels: in-app to every member",
       pb::SCOPE_ORG,
       "avulso",
       {},
       vazio,
       {},
       {"o1/a", "o1/b", "o1/c", "o1/d", "o1/e"},
       {pb::CHANNEL_IN_APP}},
      {"groups given: users are not consulted",
       pb::SCOPE_ORG,
       "avulso",
       {},
       grupos_e_usuarios,
       {},
       {"o1/c"}},
      {"all_org with groups: the listed groups only",
       pb::SCOPE_ORG,
       "avulso",
       {},
       tudo_e_grupo,
       {},
       {"o1/d"}},
      {"users named",
       pb::SCOPE_ORG,
       "avulso",
       {},
       usuarios,
       {},
       {"o1/a", "o1/d"},
       {pb::CHANNEL_IN_APP}},
      {"the organisation's default groups when the audience names none",
       pb::SCOPE_ORG,
       "avulso",
       {},
       vazio,
       {{kDonoOrg, "o1", "avulso", padrao_da_org}},
       {"o1/c"}},
      {"a user who switched the event off",
       pb::SCOPE_ORG,
       "fiscal.nfe.rejeitada",
       {},
       vazio,
       {{kDonoUsuario, "b", "fiscal.nfe.rejeitada", Preferencia(pb::TOGGLE_OFF)}},
       {"o1/a", "o1/e"}},
      {"a user narrowed to a channel the event does not use",
       pb::SCOPE_ORG,
       "fiscal.nfe.rejeitada",
       {},
       vazio,
       {{kDonoUsuario, "b", "fiscal.nfe.rejeitada",
         Preferencia(pb::TOGGLE_ON, {pb::CHANNEL_EMAIL})}},
       {"o1/a", "o1/e"}},
      {"a user's on does not override the organisation's off",
       pb::SCOPE_ORG,
       "vendas.pedido.fechado",
       {},
       vazio,
       {{kDonoUsuario, "a", "vendas.pedido.fechado", Preferencia(pb::TOGGLE_ON)}},
       {}},
      {"platform without organisations nor all_platform",
       pb::SCOPE_PLATFORM,
       "avulso",
       {},
       vazio,
       {},
       {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The empty filter removes all settings of o1. Without this a preference from an earlier case,
    // such as b switching the fiscal event off, would change the result of the next ones.
    ASSERT_TRUE(
        preferencias_.DeleteWhere(Context().WithValue<std::string>("org", "o1"), ::Filter()).ok());
    for (const auto& p : c.preferencias) GuardaPreferencia("o1", p.tipo, p.dono, p.evento, p.e);
    pb::Notification n;
    n.set_scope(c.escopo);
    n.set_event_type(c.evento);
    n.set_origin_org_id("o1");
    for (auto ch : c.canais) n.add_channels(ch);
    *n.mutable_audience() = c.publico;
    // The session user u belongs to no group, so the expected sets also show that publishing does
    // not make the publisher a recipient.
    auto r = s_->ResolveRecipients(Sessao("o1", "u"), n);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(Ids(*r), c.esperados);
    for (const auto& d : *r) {
      // A person left without channels must be dropped from the list and not returned with an
      // empty one; this is how a user narrowed to an unused channel disappears.
      EXPECT_FALSE(d.Channels.empty());
      if (d.UserID == "a" && !c.canais_de_a.empty()) {
        // Compared as vectors, so the order of the channels counts as well as their presence.
        EXPECT_EQ(d.Channels, c.canais_de_a);
      }
    }
  }
}

// Walks one notification through the wider scopes, changing a few fields at a time. The steps
// depend on each other: organisation r1 and the failing o2 stay set for the ones that follow.
TEST_F(ServicoDeNotificacoes, AudienciaAlemDaEmpresa) {
  pb::Notification n;
  n.set_event_type("avulso");
  // Without an organisation anywhere: nobody, no error.
  n.set_scope(pb::SCOPE_ORG);
  auto r = s_->ResolveRecipients(Context(), n);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_TRUE(r->empty());

  // A reseller without reseller id: the publisher's clients.
  n.set_scope(pb::SCOPE_RESELLER);
  n.set_origin_org_id("r1");
  // The context names no organisation, so the reseller can only come from the notification's
  // origin. The result is the five people of o1 plus x of o2.
  r = s_->ResolveRecipients(Context(), n);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(Ids(*r), (std::set<std::string>{"o1/a", "o1/b", "o1/c", "o1/d", "o1/e", "o2/x"}));

  // One organisation failing among others: only logged.
  falhando_ = {"o2"};
  n.set_scope(pb::SCOPE_PLATFORM);
  n.mutable_audience()->add_org_ids("o1");
  n.mutable_audience()->add_org_ids("o2");
  r = s_->ResolveRecipients(Context(), n);
  ASSERT_TRUE(r.ok()) << r.status();
  // The vector's size is checked instead of the key set, so a repeated person would be noticed.
  // All five come from o1; the failure of o2 costs its own members and nobody else's.
  EXPECT_EQ(r->size(), 5u);

  // Every organisation failing with no recipient at all: the error.
  n.mutable_audience()->clear_org_ids();
  n.mutable_audience()->add_org_ids("o2");
  r = s_->ResolveRecipients(Context(), n);
  // With nobody resolved, an empty success would look like an audience without members, so the
  // failure has to reach the caller. The message carries the number of companies that failed, here
  // 1.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "não foi possível resolver os destinatários em 1 empresa(s)");
}

// Five recipients are below the queue's threshold, so the copies and live events exist when
// Publica returns and the test can read them without waiting.
TEST_F(ServicoDeNotificacoes, Publicacao) {
  auto p = s_->Publica(
      Sessao("o1", "u"),
      [] {
        pb::Notification n;
        n.set_event_type("avulso");
        n.set_title("Conta vencida");
        n.set_body("Vence hoje");
        return n;
      }(),
      std::nullopt);
  ASSERT_TRUE(p.ok()) << p.status();
  EXPECT_EQ(p->recipient_count, 5);
  EXPECT_FALSE(p->queued);
  const auto& n = p->notification;
  // The draft sets neither category nor priority, so these values are defaults filled in by the
  // service. The origin comes from the session.
  EXPECT_EQ(n.category(), pb::CATEGORY_INFO);
  EXPECT_EQ(n.priority(), pb::PRIORITY_NORMAL);
  EXPECT_EQ(n.origin_org_id(), "o1");
  // Checks the difference and not the dates, so the test does not depend on the clock: 90 days are
  // 7,776,000 seconds.
  EXPECT_EQ(n.expires_at().seconds() - n.published_at().seconds(), 90 * 24 * 3600);

  auto guardada = notificacoes_.Get(Context().WithValue<std::string>("org", "o1"), n.id());
  ASSERT_TRUE(guardada.ok() && *guardada != nullptr);
  // The stored record must carry the count too, not just the value returned to the publisher.
  EXPECT_EQ((*guardada)->recipient_count(), 5);

  for (const std::string u : {"a", "b", "c", "d", "e"}) {
    SCOPED_TRACE(u);
    auto copias = Copias("o1", u);
    ASSERT_EQ(copias.size(), 1u);
    EXPECT_EQ(copias[0]->notification_id(), n.id());
    EXPECT_EQ(copias[0]->title(), "Conta vencida");
    EXPECT_EQ(copias[0]->delivery().at("inApp"), "sent");
    // One entry in the map means no other channel was tried: an event outside the catalogue with
    // no channels named goes in-app and nowhere else.
    EXPECT_EQ(copias[0]->delivery().size(), 1u);
    std::lock_guard lock(mu_);
    // Exactly one live event per person, including a, who is in two groups.
    EXPECT_EQ(std::count(canais_.begin(), canais_.end(), CanalDeNotificacao("o1", u)), 1);
  }

  // A transient event leaves nothing stored.
  catalogo_->Register({[] {
    // The service shares this catalogue, so an entry registered after it was built takes effect.
    // The event uses e-mail alone, so it has no inbox copy to keep.
    Item i;
    i.set_event_type("so.email");
    i.add_default_channels(pb::CHANNEL_EMAIL);
    i.set_default_enabled(true);
    return i;
  }()});
  pb::Notification t;
  t.set_event_type("so.email");
  t.set_title("Só e-mail");
  auto pt = s_->Publica(Sessao("o1", "u"), t, std::nullopt);
  ASSERT_TRUE(pt.ok()) << pt.status();
  EXPECT_EQ(pt->recipient_count, 5);
  auto todas = notificacoes_.Count(Context().WithValue<std::string>("org", "o1"), ::Filter());
  ASSERT_TRUE(todas.ok());
  // The one record is the first publication. The e-mail notice reached five people and still added
  // nothing to the store.
  EXPECT_EQ(*todas, 1);
}

// Covers both sides of the limit: 200 recipients are handled within the call and 201 go to the
// queue. The 450 case checks a larger queued fan-out, where a lost portion would show in the
// count.
TEST_F(ServicoDeNotificacoes, PublicacaoGrandeSaiDoFluxoEChegaATodos) {
  struct Caso {
    int membros;
    bool enfileirada;
  };
  for (const Caso& c : {Caso{200, false}, Caso{201, true}, Caso{450, true}}) {
    SCOPED_TRACE(c.membros);
    // A separate company per case keeps the copies apart, so each count can be compared directly
    // with the number of members.
    const std::string org = "grande" + std::to_string(c.membros);
    std::vector<std::string> membros;
    for (int i = 0; i < c.membros; ++i) membros.push_back("m" + std::to_string(i));
    {
      std::lock_guard lock(mu_);
      grupos_[org] = {Grupo("g", "ADMIN", {}, membros)};
    }
    pb::Notification n;
    n.set_event_type("avulso");
    n.set_title("Comunicado");
    auto p = s_->Publica(Sessao(org, "u"), n, std::nullopt);
    ASSERT_TRUE(p.ok()) << p.status();
    EXPECT_EQ(p->recipient_count, c.membros);
    EXPECT_EQ(p->queued, c.enfileirada);
    // A queued publication returns before its copies are written. Counting without this wait would
    // race with the queue; for the case of 200 the call has nothing to wait for.
    s_->AguardaFila();
    const Context na_org = Context().WithValue<std::string>("org", org);
    auto copias = caixa_.Count(na_org, ::Filter());
    ASSERT_TRUE(copias.ok());
    EXPECT_EQ(*copias, c.membros);
    // The last member is looked up by name, because a fan-out that stops early would lose the tail
    // first.
    EXPECT_EQ(Copias(org, membros.back()).size(), 1u);
    auto guardada = notificacoes_.Get(na_org, p->notification.id());
    ASSERT_TRUE(guardada.ok() && *guardada != nullptr);
    EXPECT_EQ((*guardada)->recipient_count(), c.membros);
    // The stored record keeps the queued mark after the queue has finished, so it tells how the
    // notice was sent and not whether work is pending.
    EXPECT_EQ((*guardada)->queued(), c.enfileirada);
  }
}

// One publication gives a and b a copy each, and everything after it is done as a. The copies are
// read from the store first, because their ids are needed to name a copy that belongs to someone
// else.
TEST_F(ServicoDeNotificacoes, CaixaDeEntradaSoDoChamador) {
  pb::Notification n;
  n.set_event_type("avulso");
  n.set_title("Aviso");
  ASSERT_TRUE(s_->Publica(Sessao("o1", "u"), n, std::nullopt).ok());
  const auto de_a = Copias("o1", "a");
  const auto de_b = Copias("o1", "b");
  ASSERT_EQ(de_a.size(), 1u);
  ASSERT_EQ(de_b.size(), 1u);

  const Context a = Sessao("o1", "a");
  auto lista = s_->ListInbox(a, {});
  ASSERT_TRUE(lista.ok()) << lista.status();
  ASSERT_EQ(lista->inbox_list_size(), 1);
  EXPECT_EQ(lista->inbox_list(0).id(), de_a[0]->id());
  EXPECT_EQ(lista->unread_count(), 1);

  // a names b's copy: nothing of b's changes.
  struct Caso {
    const char* nome;
    std::function<absl::StatusOr<int32_t>(const std::vector<std::string>&)> chama;
  };
  // Both operations run through the same checks, in this order, on the same two copies. Reading
  // first does not stop a's copy from being archived afterwards, so each case expects a count of
  // 1.
  const std::vector<Caso> casos = {
      {"read",
       [&](const std::vector<std::string>& ids) -> absl::StatusOr<int32_t> {
         pb::MarkAsReadRequest r;
         for (const auto& id : ids) r.add_ids(id);
         auto out = s_->MarkAsRead(a, r);
         if (!out.ok()) return out.status();
         return out->count();
       }},
      {"archive",
       [&](const std::vector<std::string>& ids) -> absl::StatusOr<int32_t> {
         pb::ArchiveRequest r;
         for (const auto& id : ids) r.add_ids(id);
         auto out = s_->Archive(a, r);
         if (!out.ok()) return out.status();
         return out->count();
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto outro = c.chama({de_b[0]->id()});
    ASSERT_TRUE(outro.ok()) << outro.status();
    // An id that belongs to another user is passed over without an error and counts as zero, the
    // same answer whether or not the caller guessed a real id.
    EXPECT_EQ(*outro, 0);
    auto proprio = c.chama({de_a[0]->id(), de_b[0]->id()});
    ASSERT_TRUE(proprio.ok()) << proprio.status();
    // In a mixed list the caller's own copy is still changed, and the count tells how many copies
    // were really affected.
    EXPECT_EQ(*proprio, 1);
    // An empty list of ids is refused, so it cannot be taken to mean the whole inbox.
    EXPECT_FALSE(c.chama({}).ok());
  }
  const auto b_depois = Copias("o1", "b");
  ASSERT_EQ(b_depois.size(), 1u);
  EXPECT_FALSE(b_depois[0]->read());
  EXPECT_FALSE(b_depois[0]->archived());
  auto n_b = s_->CountUnread(Sessao("o1", "b"), {});
  ASSERT_TRUE(n_b.ok());
  EXPECT_EQ(n_b->count(), 1);
  // The map is keyed by the name of the enum value, not by its number. The category is the default
  // given at publication.
  EXPECT_EQ(n_b->by_category().at("CATEGORY_INFO"), 1);
  // Archived copies leave the default listing.
  lista = s_->ListInbox(a, {});
  ASSERT_TRUE(lista.ok());
  EXPECT_EQ(lista->inbox_list_size(), 0);

  // Without a session nothing is listed.
  EXPECT_EQ(s_->ListInbox(Context().WithValue<std::string>("org", "o1"), {}).status().code(),
            absl::StatusCode::kUnauthenticated);
}

// Permissions are granted as the test goes, so the order of the blocks matters: each refusal is
// checked before the permission that lifts it is added.
TEST_F(ServicoDeNotificacoes, PublicarEConfigurarConfereOChamador) {
  const Context u = Sessao("o1", "u");
  pb::PublishRequest pedido;
  pedido.mutable_notification()->set_event_type("avulso");
  pedido.mutable_notification()->set_title("Aviso");

  // Without "notificacao.publica" nothing is offered.
  EXPECT_EQ(s_->PublishRpc(u, pedido).status().code(), absl::StatusCode::kPermissionDenied);
  // Assignment replaces the whole set, so at this point the caller can publish but not configure.
  permissoes_ = {kPermissaoPublica};
  auto scopes = s_->GetPublishScopes(u, {});
  ASSERT_TRUE(scopes.ok());
  // Repeated enum fields iterate as plain integers, hence the conversion before comparing. An
  // ordinary company is offered its own scope and nothing wider.
  EXPECT_EQ(std::vector<int>(scopes->scopes().begin(), scopes->scopes().end()),
            std::vector<int>{pb::SCOPE_ORG});
  auto p = s_->PublishRpc(u, pedido);
  ASSERT_TRUE(p.ok()) << p.status();
  EXPECT_EQ(p->recipient_count(), 5);
  EXPECT_EQ(p->notification().created_by(), "u");

  // A reseller publishes to its clients; an ordinary company cannot reach
  // the platform, nor another organisation's audience.
  struct Caso {
    std::string org;
    pb::Scope escopo;
    bool permitido;
  };
  for (const Caso& c :
       {Caso{"r1", pb::SCOPE_RESELLER, true}, Caso{"o1", pb::SCOPE_RESELLER, false},
        Caso{"o1", pb::SCOPE_PLATFORM, false}, Caso{"plataforma", pb::SCOPE_PLATFORM, true}}) {
    // All four cases hold the publish permission, and they send the same audience fields. A
    // refusal therefore comes from the combination of the session's organisation and the scope
    // asked for.
    SCOPED_TRACE(c.org + " " + pb::Scope_Name(c.escopo));
    pb::PublishRequest r = pedido;
    r.mutable_notification()->set_scope(c.escopo);
    r.mutable_notification()->mutable_audience()->add_org_ids("o1");
    r.mutable_notification()->mutable_audience()->set_reseller_id("outra");
    auto out = s_->PublishRpc(Sessao(c.org, "u"), r);
    if (c.permitido) {
      EXPECT_TRUE(out.ok()) << out.status();
    } else {
      EXPECT_EQ(out.status().code(), absl::StatusCode::kPermissionDenied);
    }
  }

  // The organisation's setting needs "notificacao.configura"; a user's
  // setting is always the caller's own.
  pb::SaveOrgSettingsRequest org;
  (*org.mutable_events())["vendas.pedido.fechado"] = Preferencia(pb::TOGGLE_ON);
  EXPECT_EQ(s_->SaveOrgSettings(u, org).status().code(), absl::StatusCode::kPermissionDenied);
  auto ajustes = s_->GetSettings(u, {});
  ASSERT_TRUE(ajustes.ok());
  EXPECT_FALSE(ajustes->can_edit_org());
  // Separates a company that saved no setting from one that saved an empty one; the flag is false
  // until SaveOrgSettings has succeeded.
  EXPECT_FALSE(ajustes->has_org_setting());
  permissoes_.insert(kPermissaoConfigura);
  ASSERT_TRUE(s_->SaveOrgSettings(u, org).ok());
  ASSERT_TRUE(s_->SaveOrgSettings(u, org).ok());  // saved over, not doubled
  pb::SaveUserSettingsRequest meu;
  (*meu.mutable_events())["vendas.pedido.fechado"] = Preferencia(pb::TOGGLE_OFF);
  auto salvo = s_->SaveUserSettings(Sessao("o1", "a"), meu);
  ASSERT_TRUE(salvo.ok());
  EXPECT_EQ(salvo->setting().owner_id(), "a");
  EXPECT_EQ(salvo->setting().owner_type(), kDonoUsuario);
  ajustes = s_->GetSettings(u, {});
  ASSERT_TRUE(ajustes.ok());
  EXPECT_TRUE(ajustes->can_edit_org());
  EXPECT_EQ(ajustes->org_setting().owner_id(), "o1");
  // The settings are read as u again, and the record just saved by a must not appear as u's own.
  EXPECT_FALSE(ajustes->has_user_setting());
  auto contadas = preferencias_.Count(Context().WithValue<std::string>("org", "o1"), ::Filter());
  ASSERT_TRUE(contadas.ok());
  // One record for the company and one for a. Three would mean that the second save of the
  // company's setting had created another record.
  EXPECT_EQ(*contadas, 2);

  // The event switched on reaches everyone of its permission but a.
  pb::Notification n;
  n.set_event_type("vendas.pedido.fechado");
  // The three layers meet here: the event is off by default, the company's setting turns it on,
  // and a's own setting turns it off for a. That leaves b through ADMIN and c through the sales
  // permission.
  auto r = s_->ResolveRecipients(u, n);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Ids(*r), (std::set<std::string>{"o1/b", "o1/c"}));
}

// A device is identified by its endpoint within the organisation and belongs to whoever registered
// it last. The test follows one browser from a to c and then checks who may remove it.
TEST_F(ServicoDeNotificacoes, DispositivosSaoDaSessao) {
  pb::RegisterDeviceRequest web;
  web.mutable_device()->set_kind(pb::CHANNEL_WEB_PUSH);
  web.mutable_device()->set_endpoint("https://push.loja.test/abc");
  web.mutable_device()->set_p256dh("chave");
  web.mutable_device()->set_auth("segredo");
  web.mutable_device()->set_user_id("b");  // never trusted
  auto d = s_->RegisterDevice(Sessao("o1", "a"), web);
  ASSERT_TRUE(d.ok()) << d.status();
  EXPECT_EQ(d->device().user_id(), "a");
  const std::string id = d->device().id();

  // Disabled by the push channel, registered again by whoever uses the
  // browser now: the same record, enabled.
  dao::CrudOf<pb::NotificationDevice> dispositivos(dao::sqlitejson::NewSQLDataBase(
      banco_.db(), "notification_device", pb::NotificationDevice::default_instance()));
  const Context o1 = Context().WithValue<std::string>("org", "o1");
  // Edits the record through a second handle on the same table, which stands for a subscription
  // the push channel had given up on. All three health fields are set so that the next
  // registration has something to reset.
  pb::NotificationDevice desligado = d->device();
  desligado.mutable_disabled_at()->set_seconds(1700000000);
  desligado.set_disabled_reason("inscricao expirada no navegador");
  desligado.set_failure_count(5);
  ASSERT_TRUE(dispositivos.Update(o1, desligado).ok());
  d = s_->RegisterDevice(Sessao("o1", "c"), web);
  ASSERT_TRUE(d.ok()) << d.status();
  // Keeping the id is what shows that the record was taken over and not replaced; the count of 1
  // below confirms that no second one appeared.
  EXPECT_EQ(d->device().id(), id);
  EXPECT_EQ(d->device().user_id(), "c");
  EXPECT_FALSE(d->device().has_disabled_at());
  EXPECT_EQ(d->device().failure_count(), 0);
  auto todos = dispositivos.Count(o1, ::Filter());
  ASSERT_TRUE(todos.ok());
  EXPECT_EQ(*todos, 1);

  // What a registration must carry.
  for (auto ajusta : std::vector<std::function<void(pb::NotificationDevice&)>>{
           [](pb::NotificationDevice& x) { x.set_kind(pb::CHANNEL_EMAIL); },
           [](pb::NotificationDevice& x) { x.clear_p256dh(); },
           [](pb::NotificationDevice& x) { x.set_endpoint(std::string(4096, 'x')); },
           [](pb::NotificationDevice& x) {
             x.set_kind(pb::CHANNEL_PUSH);
             x.clear_token();
           },
       }) {
    // Starts each time from the valid request and breaks one thing in it, so the refusal can be
    // traced to that change. In the last case the endpoint is still filled in, but an app device
    // needs a token.
    pb::RegisterDeviceRequest r = web;
    ajusta(*r.mutable_device());
    EXPECT_EQ(s_->RegisterDevice(Sessao("o1", "a"), r).status().code(),
              absl::StatusCode::kInvalidArgument);
  }

  // Only its owner removes it.
  pb::UnregisterDeviceRequest fora;
  fora.set_endpoint("https://push.loja.test/abc");
  // The endpoint passed to c when c registered it, so a, the earlier owner, is told it does not
  // exist and does not learn that someone else holds it.
  EXPECT_EQ(s_->UnregisterDevice(Sessao("o1", "a"), fora).status().code(),
            absl::StatusCode::kNotFound);
  auto removido = s_->UnregisterDevice(Sessao("o1", "c"), fora);
  ASSERT_TRUE(removido.ok()) << removido.status();
  EXPECT_EQ(removido->id(), id);
  // A request that names no device is an invalid argument, distinct from one that names a device
  // the caller does not own.
  EXPECT_EQ(s_->UnregisterDevice(Sessao("o1", "c"), {}).status().code(),
            absl::StatusCode::kInvalidArgument);
}

// ---- the outside channels ---------------------------------------------------

pb::Notification Aviso(const std::string& titulo, const std::string& corpo, const std::string& acao,
                       const std::string& rotulo = "") {
  // A notification for calling the formatting functions directly, without publishing. The event
  // type doubles as the push tag when no other is given, and an unset category shows up as
  // CATEGORY_UNSPECIFIED in the payloads below.
  pb::Notification n;
  n.set_id("n1");
  n.set_event_type("financeiro.conta.vencida");
  n.set_title(titulo);
  n.set_body(corpo);
  n.set_action_url(acao);
  n.set_action_label(rotulo);
  return n;
}

// An environment that knows the base address alone; any other variable reads as empty. The text is
// captured by value, so the reader may outlive the caller's string.
LeAmbiente Base(std::string base) {
  return [base](std::string_view nome) { return nome == kVariavelUrlBase ? base : std::string(); };
}

// A recipient built by hand for calling a channel directly, past the audience rules. The person
// need not be in any group, which lets tests use ids such as "z" and "g".
Destinatario Pessoa(const std::string& id, std::vector<pb::Channel> canais,
                    const std::string& email = "", const std::string& nome = "") {
  Destinatario d;
  d.UserID = id;
  d.UserName = nome;
  d.Email = email;
  d.OrgID = "o1";
  d.Channels = std::move(canais);
  return d;
}

// A publication to o1's five members on the channels given (an event
// outside the catalogue takes the notification's own), its queue drained.
pb::Notification PublicaEm(Service& s, std::vector<pb::Channel> canais,
                           const std::optional<PushOptions>& push = std::nullopt) {
  pb::Notification n;
  n.set_event_type("avulso");
  n.set_title("Conta vencida");
  n.set_body("Vence hoje");
  n.set_action_url("financeiro/contas/7");
  for (auto c : canais) n.add_channels(c);
  ::user::User u;
  u.set_id("u");
  // The session user is in no group, so the recipients are the five members of o1. Waiting for the
  // queue afterwards keeps the helper right for any audience size.
  auto p = s.Publica(
      Context().WithValue<std::string>("org", "o1").WithValue<::user::User>("user", u), n, push);
  EXPECT_TRUE(p.ok()) << p.status();
  s.AguardaFila();
  // The published notification has the fields the service filled in. If publishing failed, the
  // draft is returned so that the caller can go on and report its own checks.
  return p.ok() ? p->notification : n;
}

TEST_F(ServicoDeNotificacoes, CanalEmailDeAviso) {
  constexpr char kRodape[] =
      "<p style=\"margin:24px 0 0;font-size:12px;color:#6b7280\">Voce recebeu este aviso porque "
      "ele esta ligado nas suas preferencias de notificacao. Para deixar de receber, ajuste em "
      "Configuracoes &gt; Notificacoes.</p></div>";
  constexpr char kAbre[] =
      "<div style=\"font-family:Arial,Helvetica,sans-serif;font-size:14px;color:#1f2937;"
      "line-height:1.6\">";
  constexpr char kBotao[] =
      "\" style=\"display:inline-block;padding:10px 18px;background:#2563eb;color:#ffffff;"
      "text-decoration:none;border-radius:6px\">";
  struct Caso {
    const char* nome_do_caso;
    pb::Notification n;
    std::string pessoa;
    std::string base;
    std::string esperado;  // between the opening div and the footer
  };
  const std::string titulo = "<p style=\"margin:0 0 8px;font-size:16px;font-weight:600\">";
  const Caso casos[] = {
      {"saudacao pelo primeiro nome, corpo em linhas, botao sob a base",
       Aviso("Conta vencida", "Vence hoje\nValor R$ 10", "pedidos/123"), "Davur da Silva",
       "https://app.exemplo.com.br",
       "<p style=\"margin:0 0 12px\">Ola, Davur.</p>" + titulo +
           "Conta vencida</p><p style=\"margin:0 0 16px\">Vence hoje<br>Valor R$ 10</p>"
           "<p style=\"margin:0 0 16px\"><a href=\"https://app.exemplo.com.br/pedidos/123" +
           kBotao + "Abrir no sistema</a></p>"},
      {"sem nome nao saudacao; caminho com barra e base com barra dao o mesmo link",
       Aviso("T", "", "/pedidos/123", "Ver pedido"), "", "https://app.exemplo.com.br/",
       titulo +
           "T</p><p style=\"margin:0 0 16px\"><a href=\"https://app.exemplo.com.br/pedidos/"
           "123" +
           kBotao + "Ver pedido</a></p>"},
      {"texto escapado em todo lugar",
       Aviso("A<b> & \"c\" 'd'", "x<y", "https://l.com/?a=1&b=<2>", "<r>"), "  ", "",
       "<p style=\"margin:0 0 12px\">Ola,   .</p>" + titulo +
           "A&lt;b&gt; &amp; &#34;c&#34; &#39;d&#39;</p><p style=\"margin:0 0 16px\">x&lt;y</p>"
           "<p style=\"margin:0 0 16px\"><a href=\"https://l.com/?a=1&amp;b=&lt;2&gt;" +
           kBotao + "&lt;r&gt;</a></p>"},
      {"sem base, caminho relativo nao tem botao", Aviso("T", "", "pedidos/1"), "", "",
       titulo + "T</p>"},
      {"esquema em maiusculas vira caminho sob a base", Aviso("T", "", "HTTPS://x.com/a"), "",
       "https://app.exemplo.com.br",
       titulo +
           "T</p><p style=\"margin:0 0 16px\"><a href=\"https://app.exemplo.com.br/HTTPS://"
           "x.com/a" +
           kBotao + "Abrir no sistema</a></p>"},
      {"outro esquema sem base cai", Aviso("T", "", "ftp://x.com/a"), "", "", titulo + "T</p>"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome_do_caso);
    EXPECT_EQ(EmailBody(c.n, c.pessoa, Base(c.base)), kAbre + c.esperado + kRodape);
  }

  // The service: one send per recipient with an address, the outcome on
  // the copy; without an address "skipped"; a refusal "failed".
  {
    std::lock_guard lock(mu_);
    ambiente_[kVariavelUrlBase] = "https://app.exemplo.com.br/";
    // Refusing c after its request is recorded gives the "failed" outcome, while b below is left
    // without an address for the "skipped" one.
    recusados_ = {"c@loja.com.br"};
    // Index 0 is the ADMIN group and index 1 in it is b, so this line depends on the order in
    // which the constructor fills o1.
    grupos_["o1"][0].mutable_users(1)->clear_email();  // b
  }
  const auto n = PublicaEm(*s_, {pb::CHANNEL_IN_APP, pb::CHANNEL_EMAIL});
  {
    std::lock_guard lock(mu_);
    // Five members less b. The refused c is counted, because the request was made.
    ASSERT_EQ(emails_.size(), 4u);
    std::set<std::string> para;
    for (const auto& e : emails_) {
      para.insert(e.to(0));
      // One address per message, so recipients do not see each other's.
      EXPECT_EQ(e.to_size(), 1);
      EXPECT_EQ(e.subject(), "Conta vencida");
      EXPECT_EQ(e.type(), ::apps::message::MESSAGE_TYPE_NOTIFICATION);
      EXPECT_TRUE(e.integration_id().empty());
      EXPECT_NE(e.content().find("href=\"https://app.exemplo.com.br/financeiro/contas/7\""),
                std::string::npos);
    }
    EXPECT_EQ(para, (std::set<std::string>{"a@loja.com.br", "c@loja.com.br", "d@loja.com.br",
                                           "e@loja.com.br"}));
  }
  for (const auto& [u, situacao] : std::vector<std::pair<std::string, std::string>>{
           {"a", "sent"}, {"b", "skipped"}, {"c", "failed"}, {"d", "sent"}}) {
    SCOPED_TRACE(u);
    auto copias = Copias("o1", u);
    ASSERT_EQ(copias.size(), 1u);
    // A failure for c must leave d, who comes later, unaffected, and must not touch the in-app
    // outcome either.
    EXPECT_EQ(copias[0]->delivery().at("email"), situacao);
    EXPECT_EQ(copias[0]->delivery().at("inApp"), "sent");
  }
  // Without an inbox copy the e-mail still goes and nothing is recorded.
  s_->SendEmail(Context().WithValue<std::string>("org", "o1"), n, nullptr,
                Pessoa("z", {pb::CHANNEL_EMAIL}, "z@loja.com.br", "Zed"));
  std::lock_guard lock(mu_);
  // z is in no group, so the last recorded mail can only come from the direct call. The lock is
  // taken after SendEmail returns, since the channel locks the same mutex.
  EXPECT_EQ(emails_.back().to(0), "z@loja.com.br");
  EXPECT_EQ(emails_.back().to_name(0), "Zed");
}

TEST_F(ServicoDeNotificacoes, CanalWhatsAppDeAviso) {
  struct Caso {
    const char* nome_do_caso;
    pb::Notification n;
    std::string base;
    std::string esperado;
  };
  // Title, body and link are trimmed and joined by a blank line, and a part that ends up empty
  // takes its separator with it. A relative path without a base cannot become a link and is
  // dropped; an absolute address needs no base.
  const Caso casos[] = {
      {"titulo, corpo e link", Aviso("  Conta vencida ", " Vence hoje\nR$ 10 ", "pedidos/1"),
       "https://app.exemplo.com.br/",
       "*Conta vencida*\n\nVence hoje\nR$ 10\n\nhttps://app.exemplo.com.br/pedidos/1"},
      {"so o titulo", Aviso("Aviso", "  ", ""), "https://app.exemplo.com.br", "*Aviso*"},
      {"sem base o caminho cai", Aviso("Aviso", "x", "/pedidos/1"), "", "*Aviso*\n\nx"},
      {"link absoluto fica", Aviso("Aviso", "", "https://l.com/a"), "",
       "*Aviso*\n\nhttps://l.com/a"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome_do_caso);
    EXPECT_EQ(WhatsAppBody(c.n, Base(c.base)), c.esperado);
  }

  {
    std::lock_guard lock(mu_);
    // Three kinds of phone. The formatted one has 11 digits and gets the country code, giving
    // 5511987654321; the 13 digits that already start with 55 stay as they are; "abc" has no
    // digits and is skipped, like the missing phones of b and e.
    telefones_ = {{"a", "(11) 98765-4321"}, {"c", "5521987654321"}, {"d", "abc"}};
    recusados_ = {"5521987654321"};
  }
  PublicaEm(*s_, {pb::CHANNEL_IN_APP, pb::CHANNEL_EMAIL, pb::CHANNEL_WHATSAPP});
  {
    std::lock_guard lock(mu_);
    // One lookup of the phones for the whole fan-out.
    EXPECT_EQ(consultas_de_usuarios_, 1);
    // a and c were asked for, c being recorded although refused. The base address is not set in
    // this test, so the path of the notice is dropped from the text.
    ASSERT_EQ(whatsapps_.size(), 2u);
    EXPECT_EQ(whatsapps_[0].to(0), "5511987654321");
    EXPECT_EQ(whatsapps_[0].content(), "*Conta vencida*\n\nVence hoje");
    EXPECT_EQ(whatsapps_[0].type(), ::apps::message::MESSAGE_TYPE_NOTIFICATION);
  }
  for (const auto& [u, situacao] : std::vector<std::pair<std::string, std::string>>{
           {"a", "sent"}, {"b", "skipped"}, {"c", "failed"}, {"d", "skipped"}}) {
    SCOPED_TRACE(u);
    auto copias = Copias("o1", u);
    ASSERT_EQ(copias.size(), 1u);
    EXPECT_EQ(copias[0]->delivery().at("whatsapp"), situacao);
  }

  // The lookup fails: no WhatsApp in that fan-out, e-mail all the same.
  {
    std::lock_guard lock(mu_);
    // Clearing the records along with setting the flag makes the checks below speak of the second
    // publication alone.
    usuarios_fora_ = true;
    whatsapps_.clear();
    emails_.clear();
  }
  PublicaEm(*s_, {pb::CHANNEL_EMAIL, pb::CHANNEL_WHATSAPP});
  std::lock_guard lock(mu_);
  EXPECT_TRUE(whatsapps_.empty());
  // All five members have an address here, so the failed phone lookup must not cost any of them
  // the e-mail.
  EXPECT_EQ(emails_.size(), 5u);
}

// ---- push: a browser's subscription, decrypted and verified here -----------

class CanaisDePush : public ServicoDeNotificacoes {
 protected:
  // Registers through the service, so the same rules apply as for a real client. Keys and token
  // are filled for either kind. The empty id returned on failure makes the later device checks
  // fail instead of stopping the test here.
  std::string Registra(const std::string& usuario, pb::Channel tipo, const std::string& endpoint,
                       const std::string& token = "") {
    pb::RegisterDeviceRequest r;
    auto* d = r.mutable_device();
    d->set_kind(tipo);
    d->set_endpoint(endpoint);
    d->set_p256dh(crypt::Base64UrlEncode(navegador_.ponto));
    d->set_auth(crypt::Base64UrlEncode(auth_));
    d->set_token(token);
    auto feito = s_->RegisterDevice(Sessao("o1", usuario), r);
    EXPECT_TRUE(feito.ok()) << feito.status();
    return feito.ok() ? feito->device().id() : "";
  }
  // Reads the device afresh, so a caller sees what the push channel wrote and not an earlier copy.
  // When the record cannot be read the result is a default device.
  pb::NotificationDevice Dispositivo(const std::string& id) {
    auto lido = dispositivos_->Get(Context().WithValue<std::string>("org", "o1"), id);
    pb::NotificationDevice d;
    if (lido.ok() && *lido != nullptr) d.CopyFrom(**lido);
    return d;
  }
  // Push options and keys: VAPID pair of the server, the browser's own.
  void LigaVapid() {
    // The keys are part of the channels handed over at construction, so turning them on means
    // building the service again. Stores and registered devices belong to the fixture and survive
    // that.
    const Par vapid = NovoPar();
    vapid_publica_ = crypt::Base64UrlEncode(vapid.ponto);
    Canais c = CanaisDoTeste();
    c.push.vapid_publica = vapid_publica_;
    c.push.vapid_privada = crypt::Base64UrlEncode(vapid.escalar) + "=";  // padding is optional
    // Given without a scheme on purpose: the claims checked in CanalPush must show it with
    // "mailto:" in front.
    c.push.vapid_assunto = "alertas@loja.com.br";
    Monta(std::move(c));
  }
  // Everything received since the test began, in order of arrival. Tests compare sizes before and
  // after a send instead of expecting an empty list.
  std::vector<requests::testing::SeenRequest> Recebidos() { return push_.requests(); }

  // Plays the browser: its public point goes into the registration and its private part decrypts
  // what the server received, which proves the encryption from the receiving side.
  Par navegador_ = NovoPar();
  // Web Push uses a 16-byte authentication secret, and this text has that length.
  std::string auth_ = std::string("0123456789abcdef");
  std::string vapid_publica_;
};

TEST_F(CanaisDePush, CanalPush) {
  // The payload: the company name in the title, cut at 30 code points.
  struct CasoNome {
    std::string empresa, titulo, corpo;
  };
  const std::string trinta = "Padaria Pao Quente do Bairro 1";  // 30
  ASSERT_EQ(trinta.size(), 30u);
  // Exactly 30 fits. With one more, 29 code points are kept and the ellipsis is the thirtieth. The
  // accented name has 32 code points: 6 of its start and 23 of the following letters remain, where
  // counting bytes would have cut sooner. Without a company the notice's own title is used and the
  // body stands alone.
  for (const auto& c : std::vector<CasoNome>{
           {"", "Conta vencida", "Vence hoje"},
           {trinta, trinta, "Conta vencida\nVence hoje"},
           {trinta + "X", "Padaria Pao Quente do Bairro \u2026", "Conta vencida\nVence hoje"},
           {"Açaí Ç" + std::string(25, 'a') + "é", "Açaí Ç" + std::string(23, 'a') + "\u2026",
            "Conta vencida\nVence hoje"}}) {
    SCOPED_TRACE(c.empresa);
    const auto p =
        NewPushPayload(Aviso("Conta vencida", "Vence hoje", ""), nullptr, std::nullopt, c.empresa);
    EXPECT_EQ(p.title, c.titulo);
    EXPECT_EQ(p.body, c.corpo);
  }
  // With an empty body the notice's title is the whole text, without a trailing line break.
  EXPECT_EQ(NewPushPayload(Aviso("Conta vencida", "", ""), nullptr, std::nullopt, "Loja").body,
            "Conta vencida");

  // Within a limit: the body shortened first, then the title; none when
  // what cannot be shortened passes it.
  struct CasoLimite {
    std::string titulo, corpo;
    size_t limite;
    std::optional<std::pair<std::string, std::string>> esperado;  // title, body
  };
  // With title "T" and an empty body the JSON takes 90 bytes. A limit of 113 leaves 23: 20 letters
  // and the 3-byte ellipsis. The accented case has a 5-byte title, so 94 are taken, and 9 are left
  // for three 2-byte letters and the ellipsis. At 102 the body is gone and the title keeps 10
  // letters.
  for (const auto& c : std::vector<CasoLimite>{
           {"T", "corpo", 1000, std::pair<std::string, std::string>{"T", "corpo"}},
           {"T", std::string(100, 'c'), 113,
            std::pair<std::string, std::string>{"T", std::string(20, 'c') + "\u2026"}},
           {"ção", "çççççççççç", 103, std::pair<std::string, std::string>{"ção", "ççç\u2026"}},
           {std::string(100, 't'), std::string(100, 'c'), 102,
            std::pair<std::string, std::string>{std::string(10, 't') + "\u2026", ""}},
           {"T", "c", 10, std::nullopt}}) {
    SCOPED_TRACE(c.corpo);
    const auto p = NewPushPayload(Aviso(c.titulo, c.corpo, ""), nullptr, std::nullopt, "");
    const auto j = p.JsonAte(c.limite);
    ASSERT_EQ(j.has_value(), c.esperado.has_value()) << j.value_or("");
    if (!j) continue;
    EXPECT_LE(j->size(), c.limite);
    // Parsing proves that the shortening never cuts a character or an escape in half, since the
    // result must still be valid JSON.
    const auto lido = nlohmann::json::parse(*j);
    EXPECT_EQ(lido["title"], c.esperado->first) << *j;
    EXPECT_EQ(lido["body"], c.esperado->second) << *j;
  }
  PushOptions o;
  // Sets nearly every option so that the comparison below fixes the names and the order of the
  // keys the browser's code reads. The second action has no address, and its "url" is left out
  // instead of being sent empty.
  o.Tag = "lote-7";
  o.Actions = {{"abrir", "Abrir", "/a"}, {"ignorar", "Ignorar", ""}};
  o.Data = {{"k", "v"}};
  o.Urgent = true;
  o.RequireInteraction = true;
  o.ExpiresAt = absl::FromUnixMillis(1767225600123);
  pb::NotificationInbox copia;
  copia.set_id("cx1");
  auto n = Aviso("T", "B", "/p/1");
  n.set_category(pb::CATEGORY_FISCAL);
  EXPECT_EQ(
      NewPushPayload(n, &copia, o, "").Json(),
      R"({"title":"T","body":"B","actionUrl":"/p/1","inboxId":"cx1","category":"CATEGORY_FISCAL","tag":"lote-7","actions":[{"action":"abrir","title":"Abrir","url":"/a"},{"action":"ignorar","title":"Ignorar"}],"data":{"k":"v"},"requireInteraction":true,"urgent":true,"expiresAt":1767225600123})");
  // The smallest payload: optional fields are absent, but an empty body is still written, and the
  // tag falls back to the event type.
  EXPECT_EQ(
      NewPushPayload(Aviso("T", "", ""), nullptr, std::nullopt, "").Json(),
      R"({"title":"T","body":"","category":"CATEGORY_UNSPECIFIED","tag":"financeiro.conta.vencida"})");

  // The topic: 32 characters, the same for the same tag.
  EXPECT_EQ(PushTopic(""), "");
  EXPECT_EQ(PushTopic("lote-7").size(), 32u);
  EXPECT_EQ(PushTopic("lote-7"), PushTopic("lote-7"));
  EXPECT_NE(PushTopic("lote-7"), PushTopic("lote-8"));

  // The endpoint rule.
  const ServicosDePush servicos;
  // The whole host must match: letter case and port 443 make no difference, but an allowed name
  // inside a longer host or in the path does not count. The Windows service needs a name in front
  // of notify.windows.com, and the scheme has to be written in lower case.
  for (const auto& [endpoint, aceito] : std::vector<std::pair<std::string, bool>>{
           {"https://fcm.googleapis.com/fcm/send/abc", true},
           {"https://FCM.GoogleApis.com:443/fcm/send/abc", true},
           {"https://updates.push.services.mozilla.com/wpush/v2/x", true},
           {"https://web.push.apple.com/Q", true},
           {"https://wns2-par02p.notify.windows.com/w/?token=1", true},
           {"https://notify.windows.com/w", false},
           {"http://fcm.googleapis.com/fcm/send/abc", false},
           {"HTTPS://fcm.googleapis.com/x", false},
           {"https://fcm.googleapis.com.evil.com/x", false},
           {"https://evil.com/fcm.googleapis.com", false},
           {"https://127.0.0.1/x", false},
           {"nada", false}}) {
    SCOPED_TRACE(endpoint);
    EXPECT_EQ(WebPushEndpointAllowed(endpoint, servicos), aceito);
  }

  // A browser push to the stand-in, as the browser would read it.
  LigaVapid();
  // A fatal failure in a helper ends the helper and not the test, so it has to be checked here
  // before s_ is used.
  if (HasFatalFailure()) return;
  {
    std::lock_guard lock(mu_);
    nomes_["o1"] = "Loja do Centro";
  }
  const std::string id =
      Registra("a", pb::CHANNEL_WEB_PUSH, "https://fcm.googleapis.com/fcm/send/abc");
  PushOptions opcoes;
  opcoes.Tag = "conta-7";
  opcoes.Urgent = true;
  opcoes.TTL = absl::Minutes(90);
  // Taken before the send, this is the lower bound for the token's expiry; the upper bound is read
  // after the answer. The two together check the 12 hours without a fixed clock.
  const absl::Time antes = absl::Now();
  PublicaEm(*s_, {pb::CHANNEL_IN_APP, pb::CHANNEL_WEB_PUSH}, opcoes);
  auto recebidos = Recebidos();
  // The notice goes to five people, but a alone has a device, so one request is expected.
  ASSERT_EQ(recebidos.size(), 1u);
  const auto& r = recebidos[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/fcm/send/abc");
  EXPECT_EQ(r.Header("Content-Encoding"), "aes128gcm");
  // The header is in whole seconds: 90 minutes are 5400.
  EXPECT_EQ(r.Header("TTL"), "5400");
  EXPECT_EQ(r.Header("Topic"), PushTopic("conta-7"));
  EXPECT_EQ(r.Header("Urgency"), "high");
  const auto copias = Copias("o1", "a");
  ASSERT_EQ(copias.size(), 1u);
  // Parsing with exceptions off turns unreadable text into a discarded value, which fails the
  // comparison and prints the decrypted body instead of aborting the test.
  const auto conteudo = nlohmann::json::parse(Decifra(navegador_, auth_, r.body), nullptr, false);
  EXPECT_EQ(conteudo, nlohmann::json({{"title", "Loja do Centro"},
                                      {"body", "Conta vencida\nVence hoje"},
                                      {"actionUrl", "financeiro/contas/7"},
                                      {"inboxId", copias[0]->id()},
                                      {"category", "CATEGORY_INFO"},
                                      {"tag", "conta-7"},
                                      {"urgent", true}}))
      << Decifra(navegador_, auth_, r.body);
  const auto [claims, chave] = Vapid(r.Header("Authorization"));
  ASSERT_TRUE(claims.is_object()) << r.Header("Authorization");
  EXPECT_EQ(chave, vapid_publica_);
  // The audience of the token is the origin of the endpoint, without its path, as VAPID requires.
  EXPECT_EQ(claims["aud"], "https://fcm.googleapis.com");
  EXPECT_EQ(claims["sub"], "mailto:alertas@loja.com.br");
  const int64_t exp = claims["exp"];
  EXPECT_GE(exp, absl::ToUnixSeconds(antes + absl::Hours(12)));
  EXPECT_LE(exp, absl::ToUnixSeconds(absl::Now() + absl::Hours(12)));
  // Browser and app pushes share the "push" entry of the copy; there is no separate outcome for
  // each kind of device.
  EXPECT_EQ(copias[0]->delivery().at("push"), "sent");
  EXPECT_TRUE(Dispositivo(id).has_last_seen_at());

  // Without options: one day, no urgency, the event type's topic; a TTL
  // below one second is zero.
  opcoes = PushOptions();
  opcoes.TTL = absl::Milliseconds(500);
  PublicaEm(*s_, {pb::CHANNEL_WEB_PUSH}, opcoes);
  PublicaEm(*s_, {pb::CHANNEL_WEB_PUSH});
  recebidos = Recebidos();
  // One request from the first part and one from each of the two publications, so indexes 1 and 2
  // are the short lifetime and the one without options.
  ASSERT_EQ(recebidos.size(), 3u);
  EXPECT_EQ(recebidos[1].Header("TTL"), "0");
  EXPECT_EQ(recebidos[2].Header("TTL"), "86400");
  EXPECT_EQ(recebidos[2].Header("Topic"), PushTopic("avulso"));
  EXPECT_EQ(recebidos[2].Header("Urgency"), "");
}

// Follows the health of devices: what disables one at once, what merely counts against it, and
// what is not its fault. SendPush is called directly, so each step concerns one user and one
// outcome.
TEST_F(CanaisDePush, CanalPushCuidaDosDispositivos) {
  LigaVapid();
  if (HasFatalFailure()) return;
  const Context o1 = Context().WithValue<std::string>("org", "o1");
  int copias = 0;
  // Stores a fresh copy, sends, and returns the outcome SendPush wrote into it. The counter keeps
  // ids unique, since a user is sent to several times and the copy must exist for the outcome to
  // be recorded.
  auto envia = [&](const std::string& usuario, std::vector<pb::Channel> canais) {
    auto n = Aviso("Conta vencida", "Vence hoje", "");
    pb::NotificationInbox copia;
    copia.set_id("cx-" + usuario + std::to_string(++copias));
    copia.set_user_id(usuario);
    EXPECT_TRUE(caixa_.Create(o1, copia).ok());
    Destinatario d = Pessoa(usuario, std::move(canais));
    s_->SendPush(o1, n, &copia, std::nullopt, d);
    return copia.delivery().at("push");
  };
  // Stays in force for all later requests until it is called again, so each block sets the status
  // it needs.
  auto responde = [&](int status) {
    std::lock_guard lock(mu_);
    resposta_ = [status](const requests::testing::SeenRequest&) {
      return requests::testing::Answer{status, {}, "x"};
    };
  };

  // No device: skipped. Only a browser channel with only an app device:
  // nothing sent, failed.
  EXPECT_EQ(envia("b", {pb::CHANNEL_WEB_PUSH}), "skipped");
  Registra("c", pb::CHANNEL_PUSH, "", "token-c");
  // The difference between the two outcomes: b has nothing registered and is skipped, while c has
  // a device that the chosen channel cannot use and therefore fails.
  EXPECT_EQ(envia("c", {pb::CHANNEL_WEB_PUSH}), "failed");
  EXPECT_TRUE(Recebidos().empty());

  // 410: disabled at once. Outside the allow-list: disabled, nothing sent.
  struct Caso {
    std::string endpoint;
    int status;
    std::string motivo;
  };
  for (const auto& c :
       {Caso{"https://fcm.googleapis.com/x/410", 410, "inscricao expirada no navegador"},
        Caso{"https://fcm.googleapis.com/x/404", 404, "inscricao expirada no navegador"},
        Caso{"http://fcm.googleapis.com/x/http", 201,
             "assinatura fora dos servicos de push dos navegadores"},
        Caso{"https://push.exemplo.com/x", 201,
             "assinatura fora dos servicos de push dos navegadores"}}) {
    SCOPED_TRACE(c.endpoint);
    // Builds a user per case from the status and the last three characters of the endpoint, for
    // example "d410410", so that one case's disabled device cannot affect another.
    const std::string usuario =
        "d" + std::to_string(c.status) + c.endpoint.substr(c.endpoint.size() - 3);
    const std::string id = Registra(usuario, pb::CHANNEL_WEB_PUSH, c.endpoint);
    // For the endpoints outside the list the server would answer 201. A "failed" outcome there
    // shows that the request was held back, because sending it would have succeeded.
    responde(c.status);
    EXPECT_EQ(envia(usuario, {pb::CHANNEL_WEB_PUSH}), "failed");
    const auto d = Dispositivo(id);
    EXPECT_TRUE(d.has_disabled_at());
    EXPECT_EQ(d.disabled_reason(), c.motivo);
    EXPECT_EQ(d.failure_count(), 1);
    // Disabled devices are not listed again.
    EXPECT_EQ(envia(usuario, {pb::CHANNEL_WEB_PUSH}), "skipped");
  }

  // 500 four times: active with four failures; a success resets; the
  // fifth failure in a row disables with the status line.
  const std::string id = Registra("e", pb::CHANNEL_WEB_PUSH, "https://web.push.apple.com/e");
  responde(500);
  // One short of the limit, to show that four failures leave the device active. The success that
  // follows must set the count to zero, otherwise the next failure would already disable it.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(envia("e", {pb::CHANNEL_WEB_PUSH}), "failed");
  EXPECT_EQ(Dispositivo(id).failure_count(), 4);
  EXPECT_FALSE(Dispositivo(id).has_disabled_at());
  responde(201);
  EXPECT_EQ(envia("e", {pb::CHANNEL_WEB_PUSH}), "sent");
  EXPECT_EQ(Dispositivo(id).failure_count(), 0);
  EXPECT_TRUE(Dispositivo(id).has_last_seen_at());
  responde(500);
  // The limit counts failures in a row: nine have happened in total, but the reason is recorded
  // after these five.
  for (int i = 0; i < 5; ++i) envia("e", {pb::CHANNEL_WEB_PUSH});
  EXPECT_EQ(Dispositivo(id).failure_count(), 5);
  EXPECT_EQ(Dispositivo(id).disabled_reason(), "resposta 500 Internal Server Error");

  // A push service takes 4096 octets of body: a longer notice goes with its
  // body (then its title) shortened, and what cannot be shortened enough is
  // ours to fix, not the device's: skipped, its health kept.
  const std::string grande = Registra("g", pb::CHANNEL_WEB_PUSH, "https://web.push.apple.com/g");
  responde(201);
  auto envia_grande = [&](const pb::Notification& n, const std::optional<PushOptions>& o) {
    pb::NotificationInbox copia;
    copia.set_id("cx-grande-" + std::to_string(++copias));
    EXPECT_TRUE(caixa_.Create(o1, copia).ok());
    s_->SendPush(o1, n, &copia, o, Pessoa("g", {pb::CHANNEL_WEB_PUSH}));
    return copia.delivery().at("push");
  };
  // A payload of 4,040 bytes, as the notice's JSON would be whole (the
  // company's name heads it, the notice's title opens the body).
  const std::string empresa = "RAZAO o1";
  const std::string titulo = "Relatório do caixa";
  // Measures the JSON without an inbox copy, so the payload really sent, which also carries the
  // copy's id, is somewhat longer.
  auto tamanho = [&](const std::string& corpo) {
    return NewPushPayload(Aviso(titulo, corpo, "caixa/3"), nullptr, std::nullopt, empresa)
        .Json()
        .size();
  };
  std::string corpo_longo;
  while (tamanho(corpo_longo) < 4040) corpo_longo += "Venda do dia. ";
  // The text is plain ASCII at one byte per character, so cutting off the excess lands exactly on
  // 4040. The loop adds 14 bytes at a time and overshoots by at most 13.
  corpo_longo.resize(corpo_longo.size() - (tamanho(corpo_longo) - 4040));
  ASSERT_EQ(tamanho(corpo_longo), 4040u);
  struct CasoGrande {
    std::string nome;
    pb::Notification aviso;
    std::optional<PushOptions> opcoes;
    std::string situacao;
  };
  PushOptions dados_demais;
  // Data is passed on whole and cannot be shortened, so 5000 bytes of it leave no way to fit,
  // however short the title and the body are.
  dados_demais.Data["anexo"] = std::string(5000, 'd');
  std::vector<CasoGrande> casos = {
      {"4040 bytes", Aviso(titulo, corpo_longo, "caixa/3"), std::nullopt, "sent"},
      {"corpo de 20 mil", Aviso(titulo, std::string(20000, 'x'), ""), std::nullopt, "sent"},
      {"corpo acentuado",
       Aviso(
           titulo,
           [] {
             std::string s;
             for (int i = 0; i < 2000; ++i) s += "ção ";
             return s;
           }(),
           ""),
       std::nullopt, "sent"},
      {"dados que não encurtam", Aviso(titulo, "curto", ""), dados_demais, "failed"}};
  ::dv::testing::LogCapture log;
  for (const CasoGrande& c : casos) {
    SCOPED_TRACE(c.nome);
    // The count is read per case because the server's list keeps growing; the case that must not
    // send is proved by an unchanged size.
    const size_t antes = Recebidos().size();
    EXPECT_EQ(envia_grande(c.aviso, c.opcoes), c.situacao);
    EXPECT_EQ(Dispositivo(grande).failure_count(), 0);
    EXPECT_FALSE(Dispositivo(grande).has_disabled_at());
    if (c.situacao != "sent") {
      EXPECT_EQ(Recebidos().size(), antes);
      continue;
    }
    ASSERT_EQ(Recebidos().size(), antes + 1);
    const std::string body = Recebidos().back().body;
    EXPECT_LE(body.size(), 4096u);
    const std::string claro = Decifra(navegador_, auth_, body);
    // The encryption adds 103 bytes: a header of 86 (salt 16, record size 4, key length 1, key
    // 65), one padding delimiter and a 16-byte tag. That leaves 4096 - 103 = 3993 for the JSON.
    EXPECT_LE(claro.size(), 3993u);
    const auto j = nlohmann::json::parse(claro, nullptr, false);
    ASSERT_TRUE(j.is_object()) << claro;
    EXPECT_EQ(j["title"], empresa);
    const std::string corpo = j["body"];
    const std::string original = c.aviso.title() + "\n" + c.aviso.body();
    ASSERT_TRUE(absl::EndsWith(corpo, "\u2026")) << corpo;
    // The ellipsis takes 3 bytes in UTF-8. What stands before it must be an untouched beginning of
    // the full text, which would fail if a letter had been cut in half.
    EXPECT_TRUE(absl::StartsWith(original, corpo.substr(0, corpo.size() - 3)));
    // As much as fits: a few bytes more would not.
    EXPECT_GT(claro.size() + 12, 3993u) << claro.size();
  }
  EXPECT_TRUE(absl::StrContains(log.Text(), "conteudo do push nao cabe nos 4096 bytes de um push"))
      << log.Text();

  // Without VAPID keys a browser device is not touched.
  Monta(CanaisDoTeste());
  if (HasFatalFailure()) return;
  const std::string sem_chaves =
      Registra("f", pb::CHANNEL_WEB_PUSH, "https://web.push.apple.com/f");
  const size_t antes = Recebidos().size();
  EXPECT_EQ(envia("f", {pb::CHANNEL_WEB_PUSH}), "failed");
  EXPECT_EQ(Recebidos().size(), antes);
  // Missing keys are a matter of configuration, so the failure must not count towards disabling
  // the device.
  EXPECT_EQ(Dispositivo(sem_chaves).failure_count(), 0);
}

// Goes through the FCM channel in the order in which its requirements are met: no project, no
// credential, then a working setup. The same service is used throughout, since project and token
// are read when sending.
TEST_F(CanaisDePush, CanalPushFcm) {
  const Context o1 = Context().WithValue<std::string>("org", "o1");
  const std::string id = Registra("a", pb::CHANNEL_PUSH, "", "token-do-celular");
  int copias = 0;
  // Numbers the copies, and failed sends use up numbers too: after two failures the first
  // successful one is "cx-a3", the id expected in the message below.
  auto envia = [&](const std::optional<PushOptions>& push = std::nullopt) {
    pb::NotificationInbox copia;
    copia.set_id("cx-a" + std::to_string(++copias));
    copia.set_user_id("a");
    EXPECT_TRUE(caixa_.Create(o1, copia).ok());
    auto n = Aviso("Conta vencida", "Vence hoje", "/contas/7");
    n.set_category(pb::CATEGORY_FINANCIAL);
    s_->SendPush(o1, n, &copia, push, Pessoa("a", {pb::CHANNEL_PUSH}));
    return copia.delivery().at("push");
  };
  // Without a project nothing is sent and the device stays as it was.
  EXPECT_EQ(envia(), "failed");
  EXPECT_TRUE(Recebidos().empty());
  {
    std::lock_guard lock(mu_);
    ambiente_[kVariavelProjetoFcm] = "projeto-loja";
    fcm_sem_credencial_ = true;
  }
  EXPECT_EQ(envia(), "failed");
  EXPECT_TRUE(Recebidos().empty());
  EXPECT_EQ(Dispositivo(id).failure_count(), 0);
  {
    std::lock_guard lock(mu_);
    fcm_sem_credencial_ = false;
    // A success is a 200 whose body carries no error. The body matters, as the next answer shows.
    resposta_ = [](const requests::testing::SeenRequest&) {
      return requests::testing::Answer{200, {}, R"({"name":"projects/p/messages/1"})"};
    };
  }
  PushOptions urgente;
  urgente.Urgent = true;
  urgente.Tag = "conta-7";
  urgente.Actions = {{"abrir", "Abrir", ""}};
  EXPECT_EQ(envia(urgente), "sent");
  EXPECT_EQ(envia(), "sent");
  auto recebidos = Recebidos();
  ASSERT_EQ(recebidos.size(), 2u);
  EXPECT_EQ(recebidos[0].target, "/v1/projects/projeto-loja/messages:send");
  EXPECT_EQ(recebidos[0].Header("Authorization"), "Bearer token-do-fcm");
  EXPECT_EQ(recebidos[0].Header("Content-Type"), "application/json");
  // The notice's tag travels in two places, as the Android tag and as "eventType" in the data. The
  // action buttons set in the options are not part of an FCM message. The title is "RAZAO o1"
  // because this test gives the company no second name.
  EXPECT_EQ(nlohmann::json::parse(recebidos[0].body),
            nlohmann::json::parse(R"({"message":{"token":"token-do-celular",
              "notification":{"title":"RAZAO o1","body":"Conta vencida\nVence hoje"},
              "data":{"actionUrl":"/contas/7","inboxId":"cx-a3","category":"CATEGORY_FINANCIAL",
                      "eventType":"conta-7"},
              "android":{"notification":{"tag":"conta-7"},"priority":"HIGH"}}})"));
  // Without the urgent option the key is left out altogether instead of being sent with a normal
  // value.
  EXPECT_FALSE(nlohmann::json::parse(recebidos[1].body)["message"]["android"].contains("priority"));

  // "UNREGISTERED" disables, even under 200.
  {
    std::lock_guard lock(mu_);
    resposta_ = [](const requests::testing::SeenRequest&) {
      return requests::testing::Answer{200, {}, R"({"error":{"status":"UNREGISTERED"}})"};
    };
  }
  EXPECT_EQ(envia(), "failed");
  EXPECT_EQ(Dispositivo(id).disabled_reason(), "token nao registrado no FCM");

  // Other refusals count, with the status and the body read.
  const std::string outro = Registra("a", pb::CHANNEL_PUSH, "", "outro-token");
  {
    std::lock_guard lock(mu_);
    resposta_ = [](const requests::testing::SeenRequest&) {
      return requests::testing::Answer{400, {}, std::string(5000, 'x')};
    };
  }
  EXPECT_EQ(envia(), "failed");
  const auto d = Dispositivo(outro);
  // One ordinary refusal is counted and nothing more; unlike an unregistered token it leaves the
  // device in use.
  EXPECT_EQ(d.failure_count(), 1);
  EXPECT_FALSE(d.has_disabled_at());
}

// The client learns from this call which push setups it can register for. The project comes from
// the environment, while the public key is empty because the fixture's default channels have no
// VAPID keys.
TEST_F(ServicoDeNotificacoes, GetPushConfigDizOQueOClientePrecisa) {
  EXPECT_EQ(s_->GetPushConfig(Context(), {}).status().code(), absl::StatusCode::kUnauthenticated);
  {
    std::lock_guard lock(mu_);
    ambiente_[kVariavelProjetoFcm] = "projeto-loja";
  }
  auto r = s_->GetPushConfig(Sessao("o1", "a"), {});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->fcm_project_id(), "projeto-loja");
  EXPECT_EQ(r->vapid_public_key(), "");
}

}  // namespace
}  // namespace dv::notification
