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
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "dao/typed.h"
#include "filter/builders.h"
#include "models/context_helpers.h"

namespace dv::notification {
namespace {

using ::user_group::UserGroup;

UserGroup Grupo(const std::string& id, const std::string& nome, std::vector<std::string> perms,
                std::vector<std::string> usuarios) {
  UserGroup g;
  g.set_id(id);
  g.set_name(nome);
  for (const auto& p : perms) (*g.mutable_permissions())[p];
  for (const auto& u : usuarios) {
    auto* m = g.add_users();
    m->set_id(u);
    m->set_name("Nome " + u);
    m->set_email(u + "@loja.com.br");
  }
  return g;
}

pb::EventSetting Preferencia(pb::Toggle t, std::vector<pb::Channel> canais = {}) {
  pb::EventSetting e;
  e.set_enabled(t);
  for (auto c : canais) e.add_channels(c);
  return e;
}

class ServicoDeNotificacoes : public ::testing::Test {
 protected:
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
    Dependencias d;
    d.notificacoes = notificacoes_.shared();
    d.caixa = caixa_.shared();
    d.dispositivos = dao::sqlitejson::NewSQLDataBase(banco_.db(), "notification_device",
                                                     pb::NotificationDevice::default_instance());
    d.preferencias = preferencias_.shared();
    d.catalogo = catalogo_;
    d.token = models::TokenInterno("segredo");
    d.tavimore_id = "plataforma";
    d.feeds = std::make_shared<realtime::Feeds>([this](std::string_view canal, std::string_view) {
      std::lock_guard lock(mu_);
      canais_.emplace_back(canal);
    });
    d.vizinhos.grupos = [this](const Context& ctx, const ::user_group::ListUserGroupRequest& r)
        -> absl::StatusOr<std::vector<UserGroup>> {
      EXPECT_EQ(r.filter().limit(), kLimiteDeGrupos);
      const std::string org = ctx.Text("org");
      if (falhando_.contains(org)) return absl::UnavailableError("grupos fora do ar");
      std::lock_guard lock(mu_);
      return grupos_[org];
    };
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
        out.emplace_back().set_id(id);
      }
      return out;
    };
    d.vizinhos.tem_permissao = [this](const Context&, std::string_view p) {
      return permissoes_.contains(std::string(p));
    };
    auto s = Service::New(std::move(d));
    EXPECT_TRUE(s.ok()) << s.status();
    if (s.ok()) s_ = *s;
  }

  static Context Sessao(const std::string& org, const std::string& usuario) {
    ::user::User u;
    u.set_id(usuario);
    u.set_name("Nome " + usuario);
    return Context().WithValue<std::string>("org", org).WithValue<::user::User>("user", u);
  }

  std::set<std::string> Ids(const std::vector<Destinatario>& ds) {
    std::set<std::string> out;
    for (const auto& d : ds) out.insert(d.OrgID + "/" + d.UserID);
    return out;
  }

  void GuardaPreferencia(const std::string& org, const std::string& tipo, const std::string& dono,
                         const std::string& evento, const pb::EventSetting& e) {
    pb::NotificationSetting s;
    s.set_id(tipo + "-" + dono);
    s.set_owner_type(tipo);
    s.set_owner_id(dono);
    (*s.mutable_events())[evento] = e;
    ASSERT_TRUE(preferencias_.Create(Context().WithValue<std::string>("org", org), s).ok());
  }

  std::vector<std::unique_ptr<pb::NotificationInbox>> Copias(const std::string& org,
                                                             const std::string& usuario) {
    ::Filter f;
    filter::Builder(&f).Eq("userId", usuario);
    auto l = caixa_.List(Context().WithValue<std::string>("org", org), f);
    EXPECT_TRUE(l.ok()) << l.status();
    return l.ok() ? std::move(*l) : std::vector<std::unique_ptr<pb::NotificationInbox>>{};
  }

  dao::testing::BancoTemporario banco_;
  dao::CrudOf<pb::Notification> notificacoes_;
  dao::CrudOf<pb::NotificationInbox> caixa_;
  dao::CrudOf<pb::NotificationSetting> preferencias_;
  std::shared_ptr<Catalogo> catalogo_;
  std::mutex mu_;
  std::map<std::string, std::vector<UserGroup>> grupos_;
  std::map<std::string, std::string> orgs_ = {{"o1", "r1"}, {"o2", "r1"}, {"o3", ""}};
  std::set<std::string> falhando_;
  std::set<std::string> permissoes_;
  std::vector<std::string> canais_;
  std::shared_ptr<Service> s_;
};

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
  tudo_e_grupo.set_all_org(true);
  tudo_e_grupo.add_group_ids("g-minusc");
  pb::Audience usuarios;
  usuarios.add_user_ids("a");
  usuarios.add_user_ids("d");
  pb::EventSetting padrao_da_org = Preferencia(pb::TOGGLE_UNSET);
  padrao_da_org.add_group_ids("g-vendas");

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
    ASSERT_TRUE(
        preferencias_.DeleteWhere(Context().WithValue<std::string>("org", "o1"), ::Filter()).ok());
    for (const auto& p : c.preferencias) GuardaPreferencia("o1", p.tipo, p.dono, p.evento, p.e);
    pb::Notification n;
    n.set_scope(c.escopo);
    n.set_event_type(c.evento);
    n.set_origin_org_id("o1");
    for (auto ch : c.canais) n.add_channels(ch);
    *n.mutable_audience() = c.publico;
    auto r = s_->ResolveRecipients(Sessao("o1", "u"), n);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(Ids(*r), c.esperados);
    for (const auto& d : *r) {
      EXPECT_FALSE(d.Channels.empty());
      if (d.UserID == "a" && !c.canais_de_a.empty()) {
        EXPECT_EQ(d.Channels, c.canais_de_a);
      }
    }
  }
}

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
  EXPECT_EQ(r->size(), 5u);

  // Every organisation failing with no recipient at all: the error.
  n.mutable_audience()->clear_org_ids();
  n.mutable_audience()->add_org_ids("o2");
  r = s_->ResolveRecipients(Context(), n);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "não foi possível resolver os destinatários em 1 empresa(s)");
}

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
  EXPECT_EQ(n.category(), pb::CATEGORY_INFO);
  EXPECT_EQ(n.priority(), pb::PRIORITY_NORMAL);
  EXPECT_EQ(n.origin_org_id(), "o1");
  EXPECT_EQ(n.expires_at().seconds() - n.published_at().seconds(), 90 * 24 * 3600);

  auto guardada = notificacoes_.Get(Context().WithValue<std::string>("org", "o1"), n.id());
  ASSERT_TRUE(guardada.ok() && *guardada != nullptr);
  EXPECT_EQ((*guardada)->recipient_count(), 5);

  for (const std::string u : {"a", "b", "c", "d", "e"}) {
    SCOPED_TRACE(u);
    auto copias = Copias("o1", u);
    ASSERT_EQ(copias.size(), 1u);
    EXPECT_EQ(copias[0]->notification_id(), n.id());
    EXPECT_EQ(copias[0]->title(), "Conta vencida");
    EXPECT_EQ(copias[0]->delivery().at("inApp"), "sent");
    EXPECT_EQ(copias[0]->delivery().size(), 1u);
    std::lock_guard lock(mu_);
    EXPECT_EQ(std::count(canais_.begin(), canais_.end(), CanalDeNotificacao("o1", u)), 1);
  }

  // A transient event leaves nothing stored.
  catalogo_->Register({[] {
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
  EXPECT_EQ(*todas, 1);
}

TEST_F(ServicoDeNotificacoes, PublicacaoGrandeSaiDoFluxoEChegaATodos) {
  struct Caso {
    int membros;
    bool enfileirada;
  };
  for (const Caso c : {Caso{200, false}, Caso{201, true}, Caso{450, true}}) {
    SCOPED_TRACE(c.membros);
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
    s_->AguardaFila();
    const Context na_org = Context().WithValue<std::string>("org", org);
    auto copias = caixa_.Count(na_org, ::Filter());
    ASSERT_TRUE(copias.ok());
    EXPECT_EQ(*copias, c.membros);
    EXPECT_EQ(Copias(org, membros.back()).size(), 1u);
    auto guardada = notificacoes_.Get(na_org, p->notification.id());
    ASSERT_TRUE(guardada.ok() && *guardada != nullptr);
    EXPECT_EQ((*guardada)->recipient_count(), c.membros);
    EXPECT_EQ((*guardada)->queued(), c.enfileirada);
  }
}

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
    EXPECT_EQ(*outro, 0);
    auto proprio = c.chama({de_a[0]->id(), de_b[0]->id()});
    ASSERT_TRUE(proprio.ok()) << proprio.status();
    EXPECT_EQ(*proprio, 1);
    EXPECT_FALSE(c.chama({}).ok());
  }
  const auto b_depois = Copias("o1", "b");
  ASSERT_EQ(b_depois.size(), 1u);
  EXPECT_FALSE(b_depois[0]->read());
  EXPECT_FALSE(b_depois[0]->archived());
  auto n_b = s_->CountUnread(Sessao("o1", "b"), {});
  ASSERT_TRUE(n_b.ok());
  EXPECT_EQ(n_b->count(), 1);
  EXPECT_EQ(n_b->by_category().at("CATEGORY_INFO"), 1);
  // Archived copies leave the default listing.
  lista = s_->ListInbox(a, {});
  ASSERT_TRUE(lista.ok());
  EXPECT_EQ(lista->inbox_list_size(), 0);

  // Without a session nothing is listed.
  EXPECT_EQ(s_->ListInbox(Context().WithValue<std::string>("org", "o1"), {}).status().code(),
            absl::StatusCode::kUnauthenticated);
}

TEST_F(ServicoDeNotificacoes, PublicarEConfigurarConfereOChamador) {
  const Context u = Sessao("o1", "u");
  pb::PublishRequest pedido;
  pedido.mutable_notification()->set_event_type("avulso");
  pedido.mutable_notification()->set_title("Aviso");

  // Without "notificacao.publica" nothing is offered.
  EXPECT_EQ(s_->PublishRpc(u, pedido).status().code(), absl::StatusCode::kPermissionDenied);
  permissoes_ = {kPermissaoPublica};
  auto scopes = s_->GetPublishScopes(u, {});
  ASSERT_TRUE(scopes.ok());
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
  for (const Caso c :
       {Caso{"r1", pb::SCOPE_RESELLER, true}, Caso{"o1", pb::SCOPE_RESELLER, false},
        Caso{"o1", pb::SCOPE_PLATFORM, false}, Caso{"plataforma", pb::SCOPE_PLATFORM, true}}) {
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
  EXPECT_FALSE(ajustes->has_user_setting());
  auto contadas = preferencias_.Count(Context().WithValue<std::string>("org", "o1"), ::Filter());
  ASSERT_TRUE(contadas.ok());
  EXPECT_EQ(*contadas, 2);

  // The event switched on reaches everyone of its permission but a.
  pb::Notification n;
  n.set_event_type("vendas.pedido.fechado");
  auto r = s_->ResolveRecipients(u, n);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Ids(*r), (std::set<std::string>{"o1/b", "o1/c"}));
}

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
  pb::NotificationDevice desligado = d->device();
  desligado.mutable_disabled_at()->set_seconds(1700000000);
  desligado.set_disabled_reason("inscricao expirada no navegador");
  desligado.set_failure_count(5);
  ASSERT_TRUE(dispositivos.Update(o1, desligado).ok());
  d = s_->RegisterDevice(Sessao("o1", "c"), web);
  ASSERT_TRUE(d.ok()) << d.status();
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
    pb::RegisterDeviceRequest r = web;
    ajusta(*r.mutable_device());
    EXPECT_EQ(s_->RegisterDevice(Sessao("o1", "a"), r).status().code(),
              absl::StatusCode::kInvalidArgument);
  }

  // Only its owner removes it.
  pb::UnregisterDeviceRequest fora;
  fora.set_endpoint("https://push.loja.test/abc");
  EXPECT_EQ(s_->UnregisterDevice(Sessao("o1", "a"), fora).status().code(),
            absl::StatusCode::kNotFound);
  auto removido = s_->UnregisterDevice(Sessao("o1", "c"), fora);
  ASSERT_TRUE(removido.ok()) << removido.status();
  EXPECT_EQ(removido->id(), id);
  EXPECT_EQ(s_->UnregisterDevice(Sessao("o1", "c"), {}).status().code(),
            absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace dv::notification
