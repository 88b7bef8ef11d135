// The HTTP face of realtime subscriptions, the service "Realtime": a screen
// names the topics it wants and gets the WebSocket address, a signed token
// and the channels it grants.
//
//   GET /api/realtime/connect?topic=…&topic=…&<param>=…   (the session's organisation)
//   GET /api/realtime/connect/public?topic=…&org=…          (public topics only)
#pragma once

#include <functional>
#include <memory>

#include "apps/app/app.h"
#include "realtime/realtime.h"

namespace dv::realtime {

class Gateway : public app::Services {
 public:
  // feeds: the program's topics; settings: the address and key handed out;
  // hide: whether internal failure texts are kept from clients.
  Gateway(std::shared_ptr<const Feeds> feeds, Settings settings, std::function<bool()> hide);
  app::App GetApp() override;

  // The route handlers (also served by GetApp).
  void HandleConnect(api::ResponseWriter& w, api::HttpRequest& r);
  void HandlePublicConnect(api::ResponseWriter& w, api::HttpRequest& r);

 private:
  void Answer(api::ResponseWriter& w, api::HttpRequest& r, const std::string& org_id,
              const std::string& user_id, bool is_public);
  const std::shared_ptr<const Feeds> feeds_;
  const Settings settings_;
  const std::function<bool()> hide_;
};

}  // namespace dv::realtime
