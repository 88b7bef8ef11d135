// The realtime topics of notices: "notification" carries each new inbox
// copy to its user's open screens, "job-export" the outcome of a user's
// background export to that user. Registered at start whether or not the
// notification service is built.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "absl/status/status.h"
#include "apps/notification/notification.pb.h"
#include "base/context.h"
#include "realtime/realtime.h"

namespace dv::notification {

inline constexpr char kTopicoNotificacao[] = "notification";
inline constexpr char kTopicoExportacao[] = "job-export";

// Registers both topics (once per feeds object).
void RegistraTopicos(realtime::Feeds& feeds);

// "notification-<org>-<user>" and "export_<user>".
std::string CanalDeNotificacao(std::string_view org_id, std::string_view user_id);
std::string CanalDeExportacao(std::string_view user_id);

// A user's export results are that user's alone: a subscription naming
// another user in "userId" is refused. The organisation is not consulted.
absl::Status AutorizaExportacao(const Context& ctx, const realtime::SubscribeRequest& req);

// The event a "notification" channel carries for one inbox copy: "type"
// always, every other key only when set, "createdAt" in Unix seconds.
nlohmann::ordered_json EventoDaCopia(const ::apps::notification::NotificationInbox& copia);

// Publishes a stored copy on its user's channel in the context's
// organisation; nothing without an organisation or a user. Never fails: an
// event the channel cannot deliver is lost, the copy stays stored.
void NotifyRealtime(realtime::Feeds& feeds, const Context& ctx, std::string_view user_id,
                    const ::apps::notification::NotificationInbox& copia);

}  // namespace dv::notification
