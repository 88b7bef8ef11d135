/*
 * Serves two connect routes: the query of a GET becomes topic names and parameters, the topic
 * registry resolves and signs them, and the answer is JSON on success or one line of plain text on
 * failure. Both handlers end in Answer and differ only in the ids and the public flag they pass.
 * The route closures keep this object's address, so it must outlive the app that GetApp returns.
 */
#include "realtime/gateway.h"

#include <set>

#include "absl/strings/str_cat.h"
#include "api/internal_errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "models/context_helpers.h"
#include "router/router.h"

namespace dv::realtime {

namespace {

void PlainText(api::ResponseWriter& w, int status, std::string_view text) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(status);
  w.Write(absl::StrCat(ToAbsl(text), "\n"));
}

// Only two sentinels have a status of their own; an unknown topic, one asked for on the wrong
// route or a missing parameter falls to 400.
int StatusFor(const absl::Status& err) {
  if (Is(err, ErrNotConfigured)) return 503;
  if (Is(err, ErrNotAuthorized)) return 403;
  return 400;
}

}  // namespace

Gateway::Gateway(std::shared_ptr<const Feeds> feeds, Settings settings, std::function<bool()> hide)
    : feeds_(std::move(feeds)), settings_(std::move(settings)), hide_(std::move(hide)) {}

app::App Gateway::GetApp() {
  router::AddPublicRouter("GET", "/api/realtime/connect/public");
  app::App a;
  a.Name = "Realtime";
  a.Routers.push_back({"GET", "/api/realtime/connect",
                       [this](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams&) {
                         HandleConnect(w, r);
                       },
                       false});
  a.Routers.push_back({"GET", "/api/realtime/connect/public",
                       [this](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams&) {
                         HandlePublicConnect(w, r);
                       },
                       true});
  return a;
}

void Gateway::HandleConnect(api::ResponseWriter& w, api::HttpRequest& r) {
  const std::string org_id = models::GetOrgFromContext(r.ctx).id();
  const std::string user_id = models::GetUserFromContext(r.ctx).id();
  if (org_id.empty() || user_id.empty()) {
    PlainText(w, 401, "sessao nao autenticada");
    return;
  }
  Answer(w, r, org_id, user_id, false);
}

void Gateway::HandlePublicConnect(api::ResponseWriter& w, api::HttpRequest& r) {
  // With both ids empty AuthorizeOrg and AuthorizeSession refuse, so a public topic brings its own
  // Authorize and reads what it needs from the query.
  Answer(w, r, "", "", true);
}

void Gateway::Answer(api::ResponseWriter& w, api::HttpRequest& r, const std::string& org_id,
                     const std::string& user_id, bool is_public) {
  std::vector<std::string> topics;
  std::map<std::string, std::string> params;
  // Holds names whose value was empty too, which params cannot show: "pedidoId=&pedidoId=P2"
  // leaves pedidoId out instead of taking P2.
  std::set<std::string> seen;
  for (auto& [name, value] : r.QueryParams()) {
    if (name == "topic") {
      topics.push_back(value);
      continue;
    }
    // The organisation of the authenticated route is the session's.
    if (name == "org" && !is_public) continue;
    // The first value counts; a name given without a value is left out.
    if (!seen.insert(name).second || value.empty()) continue;
    params.emplace(name, value);
  }
  auto conn = feeds_->Connect(r.ctx, settings_, topics, is_public, org_id, user_id, params);
  if (!conn.ok()) {
    PlainText(w, StatusFor(conn.status()), ToStd(conn.status().message()));
    return;
  }
  // Encoded before any header is set, because dump throws on text that is not UTF-8 and the answer
  // must still be able to become a 500.
  std::string body;
  try {
    body = conn->Json().dump();
  } catch (const nlohmann::json::exception& e) {
    PlainText(w, 500, api::InternalErrorResponse(r.ctx, log::Level::kError, e.what(), hide_));
    return;
  }
  w.SetHeader("Content-Type", "application/json");
  // The body carries a token that expires, so a cached copy must not be served again.
  w.SetHeader("Cache-Control", "no-store");
  w.WriteHeader(200);
  w.Write(body + "\n");
}

}  // namespace dv::realtime
