// Realtime feeds: topics a screen may follow, the signed token that grants
// their channels, and Publish, which hands an event to whoever delivers it
// (the terminal's own WebSocket channel through a publish hook, or the
// outside realtime server's queues).
//
// A `Feeds` object holds the topics and the publication road of one program:
// it is built where the program starts, handed to the services that register
// topics or publish, and its topics are registered before any request is
// served. Two objects in one process share nothing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/context.h"
#include "base/errors.h"

namespace dv::realtime {

inline constexpr Sentinel ErrNotConfigured{"realtime.not_configured",
                                           "servico de tempo real nao configurado"};
inline constexpr Sentinel ErrNotAuthorized{"realtime.not_authorized", "assinatura nao autorizada"};
inline constexpr Sentinel ErrTopicNotRegistered{"realtime.topic_not_registered",
                                                "topico nao registrado"};

// The realtime settings of the process (realtime.* of the configuration).
struct Settings {
  std::string url;           // the WebSocket address handed to screens
  std::string token_secret;  // signs the connection tokens
  std::string api_url;       // the outside realtime server (cloud edition)
  std::string api_key;
};

struct SubscribeRequest {
  std::string OrgID;
  std::string UserID;
  std::map<std::string, std::string> Params;
};

// Presence modes: 0 none; 1 presence and join/leave with the member's
// identity; 2 forced join/leave pushes; 3 all of them.
struct Topic {
  std::string Name;
  bool Public = false;  // served only by the public connect route when set
  std::function<absl::StatusOr<std::string>(const SubscribeRequest&)> Channel;
  std::function<absl::Status(const Context&, const SubscribeRequest&)> Authorize;
  int Presence = 0;
  std::function<std::string(const SubscribeRequest&)> PresenceUser = nullptr;
};

struct Subscription {
  std::string Topic;
  std::string Channel;
  int Presence = 0;
  std::string User;
};

// The answer of Connect: {"url", "token", "channels": {channel: topic}}.
struct Connection {
  std::string url;
  std::string token;
  std::vector<std::pair<std::string, std::string>> channels;  // in order granted
  nlohmann::ordered_json Json() const;
};

// Ready-made Authorize values.
absl::Status AuthorizeSession(const Context& ctx, const SubscribeRequest& req);
absl::Status AuthorizeOrg(const Context& ctx, const SubscribeRequest& req);

// Receives every publication (channel, the event's JSON text) in place of
// the outside server's queues.
using PublishHook = std::function<void(std::string_view channel, std::string_view data)>;

class OutsidePublisher;

class Feeds {
 public:
  // Publications go to hook (an empty one: as Feeds(Settings{})).
  explicit Feeds(PublishHook hook);
  // Publications go to the outside server of outside.api_url and api_key
  // (cloud edition); its queues start with the first publication, and
  // without an address the deliveries fail as not configured.
  explicit Feeds(Settings outside);
  ~Feeds();
  Feeds(const Feeds&) = delete;
  Feeds& operator=(const Feeds&) = delete;

  // Checks and stores a topic; the error says why it was refused.
  absl::Status AddTopic(Topic topic);
  // AddTopic for start-up code: a refused topic ends the process
  // ("realtime: topico invalido").
  void RegisterTopic(Topic topic);
  // RegisterTopic unless a topic of that name is already here: for the
  // services that register their own and may be built more than once.
  void RegisterTopicOnce(Topic topic);

  absl::StatusOr<std::vector<Subscription>> ResolveSubscriptions(
      const Context& ctx, const std::vector<std::string>& names, bool is_public,
      const std::string& org_id, const std::string& user_id,
      const std::map<std::string, std::string>& params) const;

  // Resolves the topics and signs a token (HS256, "sub", "exp" one hour and
  // up to ten minutes ahead, "subs") with settings.token_secret.
  absl::StatusOr<Connection> Connect(const Context& ctx, const Settings& settings,
                                     const std::vector<std::string>& names, bool is_public,
                                     const std::string& org_id, const std::string& user_id,
                                     const std::map<std::string, std::string>& params) const;

  // Encodes the event once and hands it on; never waits for delivery and
  // never fails (an event that cannot be encoded is logged and dropped).
  void Publish(std::string_view channel, const nlohmann::json& event);
  // The same for an event whose members keep the order they were written in.
  void Publish(std::string_view channel, const nlohmann::ordered_json& event);

 private:
  absl::Status Add(Topic topic, bool once);
  template <class Json>
  void Encode(std::string_view channel, const Json& event);
  void Deliver(std::string_view channel, std::string data);

  const PublishHook hook_;
  const Settings outside_;
  mutable std::shared_mutex mu_;  // guards topics_
  std::map<std::string, Topic, std::less<>> topics_;
  std::once_flag started_;
  std::unique_ptr<OutsidePublisher> publisher_;
};

}  // namespace dv::realtime
