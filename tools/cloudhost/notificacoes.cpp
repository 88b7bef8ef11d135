#include "tools/cloudhost/notificacoes.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "api/member_handler.h"
#include "api/method_table.h"
#include "apps/grupousuario/permissao.h"
#include "apps/notification/servico.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "pb/apps/notification/notification_server.h"
#include "pb/apps/org/org_server.h"

namespace dv::cloudhost {
namespace {

namespace notifpb = ::apps::notification;
constexpr char kColecaoDeGrupos[] = "usergroup";

// The active organisations a request names: by ids, by reseller (the
// filter's revendaId), or all; across organisations, as the audience of a
// reseller or of the platform reaches beyond the caller's.
absl::StatusOr<std::vector<::org::Org>> OrgsDoHost(orgservice::OrgServer& orgs, const Context& ctx,
                                                   const ::org::ListOrgRequest& r) {
  ::Filter f = r.filter();
  if (!r.ids().empty()) filter::Builder(&f).InStrings("id", {r.ids().begin(), r.ids().end()});
  auto lista = orgs.generic().dao().List(models::TodasAsOrganizacoes(ctx), f);
  if (!lista.ok()) return lista.status();
  std::vector<::org::Org> out;
  for (const auto& m : *lista) {
    const auto& o = static_cast<const ::org::Org&>(*m);
    if (r.status() != ::org::Status{} && o.status() != ::org::Status{} && o.status() != r.status())
      continue;
    out.push_back(o);
  }
  return out;
}

}  // namespace

absl::StatusOr<std::unique_ptr<app::Services>> NotificacoesDoHost(Ambiente& a) {
  auto crud = notificationsrv::NewNotificationServer(
      a.store(notificationsrv::kColecaoNotificacoes, notifpb::Notification::default_instance()));
  if (!crud.ok()) return crud.status();
  notification::Dependencias d;
  d.notificacoes = crud->generic().shared_dao();
  d.caixa = a.store("notification_inbox", notifpb::NotificationInbox::default_instance());
  d.dispositivos = a.store("notification_device", notifpb::NotificationDevice::default_instance());
  d.preferencias =
      a.store("notification_setting", notifpb::NotificationSetting::default_instance());
  d.catalogo = std::make_shared<const notification::Catalogo>();
  d.token = a.token_interno;
  d.tavimore_id = a.cfg->Text("apps.app.tavimore_id");
  auto grupos = a.store(kColecaoDeGrupos, ::user_group::UserGroup::default_instance());
  d.vizinhos.grupos = [grupos](const Context& ctx, const ::user_group::ListUserGroupRequest& r)
      -> absl::StatusOr<std::vector<::user_group::UserGroup>> {
    auto lista = grupos->List(ctx, r.filter());
    if (!lista.ok()) return lista.status();
    std::vector<::user_group::UserGroup> out;
    for (const auto& m : *lista) out.push_back(static_cast<const ::user_group::UserGroup&>(*m));
    return out;
  };
  d.vizinhos.orgs = [orgs = a.orgs](const Context& ctx, const ::org::ListOrgRequest& r) {
    return OrgsDoHost(*orgs, ctx, r);
  };
  d.vizinhos.tem_permissao = [p = a.permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::CheckPermissao(p.get(), ctx, chave).ok();
  };
  auto s = notification::Service::New(std::move(d));
  if (!s.ok()) return s.status();
  return ServicoRegistrado(
      "Notificações",
      [server = crud->shared(), s = *s](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = server->Register(t); !st.ok()) return st;
        const std::string base = absl::StrCat("/", notificationsrv::kNotificationService, "/");
        using S = notification::Service;
        for (auto st : {
                 api::HandleMember(t, base + "Publish", s, &S::PublishRpc),
                 api::HandleMember(t, base + "GetPublishScopes", s, &S::GetPublishScopes),
                 api::HandleMember(t, base + "PreviewAudience", s, &S::PreviewAudience),
                 api::HandleMember(t, base + "ListInbox", s, &S::ListInbox),
                 api::HandleMember(t, base + "CountUnread", s, &S::CountUnread),
                 api::HandleMember(t, base + "MarkAsRead", s, &S::MarkAsRead),
                 api::HandleMember(t, base + "MarkAllAsRead", s, &S::MarkAllAsRead),
                 api::HandleMember(t, base + "Archive", s, &S::Archive),
                 api::HandleMember(t, base + "GetSettings", s, &S::GetSettings),
                 api::HandleMember(t, base + "SaveOrgSettings", s, &S::SaveOrgSettings),
                 api::HandleMember(t, base + "SaveUserSettings", s, &S::SaveUserSettings),
                 api::HandleMember(t, base + "RegisterDevice", s, &S::RegisterDevice),
                 api::HandleMember(t, base + "UnregisterDevice", s, &S::UnregisterDevice),
             }) {
          if (!st.ok()) return st;
        }
        if (auto st = t.Handle<notifpb::GetCatalogRequest, notifpb::GetCatalogResponse>(
                base + "GetCatalog",
                [s](Context&, const notifpb::GetCatalogRequest&)
                    -> absl::StatusOr<notifpb::GetCatalogResponse> {
                  notifpb::GetCatalogResponse r;
                  for (auto& i : s->Eventos().Items()) *r.add_items() = std::move(i);
                  return r;
                });
            !st.ok())
          return st;
        if (auto st = api::RegisterUnimplemented(t, notificationsrv::kNotificationService);
            !st.ok())
          return st;
        return mux.RegisterService(t, notificationsrv::kNotificationService);
      });
}

}  // namespace dv::cloudhost
