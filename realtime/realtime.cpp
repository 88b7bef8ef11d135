/*
 * Keeps a registry of topics, turns requested names into a signed token granting their channels,
 * and sends published events on their way. Connect relies on ResolveSubscriptions, which
 * authorizes a topic before asking for its channel; one refused topic refuses the whole
 * connection. Publishing does not consult the registry: Encode makes the text and Deliver passes
 * it to the hook or to a queue publisher created on first use. The registry lock covers lookups
 * and inserts, not the topics' own functions.
 */
#include "realtime/realtime.h"

#include <openssl/rand.h>

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "base/log.h"
#include "crypt/jwt.h"
#include "realtime/outside.h"

namespace dv::realtime {

namespace {

constexpr std::string_view kPresenceNamespace = "presenca";
constexpr std::string_view kPresencePrefix = "presenca:";

// The subscription options a presence mode writes into the token.
nlohmann::json PresenceOptions(int mode) {
  // Mode 1 sets presence and join_leave, mode 2 only the forced push, mode 3 all three; the false
  // values are written out as well.
  const bool presence = mode == 1 || mode == 3;
  const bool force = mode == 2 || mode == 3;
  return {{"override",
           {{"presence", {{"value", presence}}},
            {"join_leave", {{"value", presence}}},
            {"force_push_join_leave", {{"value", force}}}}}};
}

// A random span in [0 s, 600 s), so tokens of one moment do not all end together.
// A name in double quotes with escapes, as error texts print names.
std::string Quoted(std::string_view name) {
  // The replace handler substitutes invalid UTF-8 where the default one would throw, so a bad name
  // cannot break the error text about it.
  return nlohmann::json(std::string(name))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int64_t ExpiryJitterSeconds() {
  uint32_t r = 0;
  // Without random bytes the token simply gets no extra time; otherwise the result is 0 to 599.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) return 0;
  return static_cast<int64_t>(r % 600);
}

}  // namespace

nlohmann::ordered_json Connection::Json() const {
  nlohmann::ordered_json out;
  out["url"] = url;
  out["token"] = token;
  // Set explicitly so that a connection without channels shows {} and not null.
  out["channels"] = nlohmann::ordered_json::object();
  for (const auto& [channel, topic] : channels) out["channels"][channel] = topic;
  return out;
}

Feeds::Feeds(PublishHook hook) : hook_(std::move(hook)) {}

Feeds::Feeds(Settings outside) : outside_(std::move(outside)) {}

// Defined here, where OutsidePublisher is a complete type, as the unique_ptr needs to delete it.
Feeds::~Feeds() = default;

absl::Status Feeds::AddTopic(Topic topic) { return Add(std::move(topic), false); }

// The field checks need no lock and come before the lookup, so once forgives a repeated name but
// not an invalid topic.
absl::Status Feeds::Add(Topic topic, bool once) {
  if (topic.Name.empty()) return Error("topico sem nome");
  if (!topic.Channel) return Errorf("topico %s sem Channel", Quoted(topic.Name));
  if (!topic.Authorize) return Errorf("topico %s sem Authorize", Quoted(topic.Name));
  if (topic.Presence < 0 || topic.Presence > 3)
    return Errorf("topico %s com modo de presenca %d", Quoted(topic.Name), topic.Presence);
  // The public route has no user id, so a mode 1 topic there gets its member from PresenceUser or
  // not at all.
  if (topic.Presence == 1 && topic.Public && !topic.PresenceUser)
    return Errorf("topico %s publico com presenca sem PresenceUser", Quoted(topic.Name));
  std::unique_lock lock(mu_);
  if (topics_.contains(topic.Name)) {
    if (once) return absl::OkStatus();
    return Errorf("topico %s registrado duas vezes", Quoted(topic.Name));
  }
  // The key is a separate copy because the topic itself is moved into the map.
  std::string name = topic.Name;
  topics_.emplace(std::move(name), std::move(topic));
  return absl::OkStatus();
}

void Feeds::RegisterTopic(Topic topic) {
  if (auto st = Add(std::move(topic), false); !st.ok())
    log::Fatal("realtime: topico invalido", {log::Err(st)});
}

void Feeds::RegisterTopicOnce(Topic topic) {
  if (auto st = Add(std::move(topic), true); !st.ok())
    log::Fatal("realtime: topico invalido", {log::Err(st)});
}

absl::Status AuthorizeSession(const Context&, const SubscribeRequest& req) {
  if (req.OrgID.empty() || req.UserID.empty()) return Error("sessao nao identificada");
  return absl::OkStatus();
}

absl::Status AuthorizeOrg(const Context&, const SubscribeRequest& req) {
  if (req.OrgID.empty()) return Error("organizacao nao identificada");
  return absl::OkStatus();
}

// Works through the names in order and returns at the first failure, so a caller gets every
// subscription or none. Repeated names are kept; Connect merges them by channel.
absl::StatusOr<std::vector<Subscription>> Feeds::ResolveSubscriptions(
    const Context& ctx, const std::vector<std::string>& names, bool is_public,
    const std::string& org_id, const std::string& user_id,
    const std::map<std::string, std::string>& params) const {
  if (names.empty()) return Error("nenhum topico informado");
  const SubscribeRequest req{org_id, user_id, params};
  std::vector<Subscription> out;
  for (const auto& name : names) {
    Topic topic;
    {
      std::shared_lock lock(mu_);
      auto it = topics_.find(name);
      if (it == topics_.end()) return ErrTopicNotRegistered.Err(name);
      topic = it->second;  // its functions run without the lock
    }
    // Tested before Authorize, so a topic's own code does not run for the wrong route.
    if (topic.Public != is_public) {
      return ErrTopicNotRegistered.Err(absl::StrFormat("%s so atende no endpoint %s", name,
                                                       topic.Public ? "publico" : "autenticado"));
    }
    if (auto st = topic.Authorize(ctx, req); !st.ok())
      return ErrNotAuthorized.Err(absl::StrCat(name, ": ", st.message()));
    auto channel = topic.Channel(req);
    if (!channel.ok()) return Wrapf(channel.status(), "topico %s", name);
    if (channel->empty()) return Errorf("topico %s: canal vazio", name);
    // The prefix and a non-zero mode must come together: "presenca:sala" with mode 0 fails, and so
    // does "sala-sem-prefixo" with mode 2.
    if (channel->starts_with(kPresencePrefix) != (topic.Presence != 0))
      return Errorf("topico %s: so canal com presenca fica no namespace %s", name,
                    kPresenceNamespace);
    std::string user;
    // Without PresenceUser the name stays empty and Connect keeps the session's user as the
    // token's subject.
    if (topic.Presence == 1 && topic.PresenceUser) {
      user = topic.PresenceUser(req);
      if (user.empty()) return Errorf("topico %s: membro da presenca nao identificado", name);
    }
    out.push_back({name, *std::move(channel), topic.Presence, std::move(user)});
  }
  return out;
}

absl::StatusOr<Connection> Feeds::Connect(const Context& ctx, const Settings& settings,
                                          const std::vector<std::string>& names, bool is_public,
                                          const std::string& org_id, const std::string& user_id,
                                          const std::map<std::string, std::string>& params) const {
  if (settings.url.empty() || settings.token_secret.empty()) return ErrNotConfigured.Err();
  auto subs = ResolveSubscriptions(ctx, names, is_public, org_id, user_id, params);
  if (!subs.ok()) return subs.status();
  // A token has one subject. It starts as the session's user, or empty on the public route, where
  // the first named member fills it; a later member with a different name is refused.
  std::string subject = user_id;
  Connection conn;
  conn.url = settings.url;
  nlohmann::json granted = nlohmann::json::object();
  for (const auto& s : *subs) {
    // Two topics may lead to one channel. It keeps its first position but takes the later topic's
    // name, and its grant below is overwritten too.
    auto same = std::find_if(conn.channels.begin(), conn.channels.end(),
                             [&](const auto& c) { return c.first == s.Channel; });
    if (same != conn.channels.end()) {
      same->second = s.Topic;  // the later topic wins
    } else {
      conn.channels.emplace_back(s.Channel, s.Topic);
    }
    if (s.Presence == 0) {
      granted[s.Channel] = nlohmann::json::object();
      continue;
    }
    granted[s.Channel] = PresenceOptions(s.Presence);
    if (s.User.empty()) continue;
    if (!subject.empty() && subject != s.User)
      return Errorf("topico %s: a conexao ja e de %s", s.Topic, subject);
    subject = s.User;
  }
  const int64_t now = absl::ToUnixSeconds(absl::Now());
  // With 0 to 599 s of jitter a token lasts between 3600 and 4199 s.
  nlohmann::json claims = {
      {"sub", subject}, {"exp", now + 3600 + ExpiryJitterSeconds()}, {"subs", granted}};
  auto token = crypt::SignHS256(claims, settings.token_secret);
  if (!token.ok()) return token.status();
  conn.token = *std::move(token);
  return conn;
}

// The road of one encoded event: the hook, or the outside server's queues.
void Feeds::Deliver(std::string_view channel, std::string data) {
  if (hook_) {
    hook_(channel, data);
    return;
  }
  // Several threads may publish first at the same moment; call_once lets one of them start the
  // threads while the others wait for publisher_ to be set.
  std::call_once(started_, [this] {
    OutsidePublisher::Options options;
    options.settings = outside_;
    publisher_ = std::make_unique<OutsidePublisher>(std::move(options));
  });
  // The result is not needed: the publisher counts a full queue as a loss itself.
  publisher_->Offer(channel, std::move(data));
}

// A template so that an ordered_json is dumped as it is; converting it to json first would sort
// its members.
template <class Json>
void Feeds::Encode(std::string_view channel, const Json& event) {
  std::string data;
  try {
    data = event.dump();
  } catch (const nlohmann::json::exception& e) {
    log::Error("realtime: erro ao serializar evento",
               {log::Err(e.what()), {"channel", std::string(channel)}});
    return;
  }
  Deliver(channel, std::move(data));
}

void Feeds::Publish(std::string_view channel, const nlohmann::json& event) {
  Encode(channel, event);
}

void Feeds::Publish(std::string_view channel, const nlohmann::ordered_json& event) {
  Encode(channel, event);
}

}  // namespace dv::realtime
