/*
 * Connects two realtime topics to their channel names and publishes inbox copies to them.
 * Registration gives the feeds, for each topic, one function that turns a subscription into a
 * channel name and one that authorises it. NotifyRealtime names its channel through the same
 * function the subscription uses, so publisher and subscriber meet on one string.
 */
#include "apps/notification/topicos.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "base/errors.h"
#include "base/strings.h"
#include "models/context_helpers.h"

namespace dv::notification {
namespace {

namespace pb = ::apps::notification;

// Zero gives empty text, so that Poe leaves the key out. A number the descriptor does not know
// still reaches the event as its digits: an unlisted 99 becomes "99".
template <class Enum>
std::string NomeDoValor(const google::protobuf::EnumDescriptor* tipo, Enum valor) {
  if (valor == 0) return "";
  const auto* v = tipo->FindValueByNumber(static_cast<int>(valor));
  return v ? v->name() : std::to_string(static_cast<int>(valor));
}

void Poe(nlohmann::ordered_json& j, const char* chave, const std::string& valor) {
  if (!valor.empty()) j[chave] = valor;
}

}  // namespace

std::string CanalDeNotificacao(std::string_view org_id, std::string_view user_id) {
  return absl::StrCat("notification-", ToAbsl(org_id), "-", ToAbsl(user_id));
}

std::string CanalDeExportacao(std::string_view user_id) {
  return absl::StrCat("export_", ToAbsl(user_id));
}

absl::Status AutorizaExportacao(const Context&, const realtime::SubscribeRequest& req) {
  if (req.UserID.empty()) return Error("sessao nao identificada");
  // A missing or empty "userId" passes, because the channel is built from req.UserID alone: the
  // parameter can cause a refusal but cannot select another channel.
  if (auto it = req.Params.find("userId");
      it != req.Params.end() && !it->second.empty() && it->second != req.UserID)
    return Error("o canal de exportacao e do proprio usuario");
  return absl::OkStatus();
}

void RegistraTopicos(realtime::Feeds& feeds) {
  feeds.RegisterTopicOnce(
      {kTopicoNotificacao, false,
       [](const realtime::SubscribeRequest& req) -> absl::StatusOr<std::string> {
         return CanalDeNotificacao(req.OrgID, req.UserID);
       },
       realtime::AuthorizeSession});
  feeds.RegisterTopicOnce(
      {kTopicoExportacao, false,
       [](const realtime::SubscribeRequest& req) -> absl::StatusOr<std::string> {
         return CanalDeExportacao(req.UserID);
       },
       AutorizaExportacao});
}

nlohmann::ordered_json EventoDaCopia(const pb::NotificationInbox& copia) {
  nlohmann::ordered_json j;
  j["type"] = "notification";
  Poe(j, "inboxId", copia.id());
  Poe(j, "title", copia.title());
  Poe(j, "body", copia.body());
  Poe(j, "category", NomeDoValor(pb::Category_descriptor(), copia.category()));
  Poe(j, "priority", NomeDoValor(pb::Priority_descriptor(), copia.priority()));
  Poe(j, "eventType", copia.event_type());
  Poe(j, "actionUrl", copia.action_url());
  // A timestamp that is present but zero counts as unset; otherwise the event would be dated 1
  // January 1970.
  if (copia.has_created_at() && copia.created_at().seconds() != 0)
    j["createdAt"] = copia.created_at().seconds();
  return j;
}

void NotifyRealtime(realtime::Feeds& feeds, const Context& ctx, std::string_view user_id,
                    const pb::NotificationInbox& copia) {
  const std::string org_id = models::GetOrgFromContext(ctx).id();
  // An empty part would still give a well-formed name, such as "notification--u1", shared by all
  // events that lack an organisation.
  if (org_id.empty() || user_id.empty()) return;
  feeds.Publish(CanalDeNotificacao(org_id, user_id), EventoDaCopia(copia));
}

}  // namespace dv::notification
