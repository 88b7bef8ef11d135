// Notices: the event catalogue (every kind of notice the system raises, with
// its default category, priority, channels, audience permission and scope)
// and the notifier through which modules announce facts ("nota rejeitada",
// "fechamento de caixa").
//
// The catalogue is filled at start: its 31 built-in entries when it is
// built, then each module's through Register, in registration order. A
// notifier is handed to the modules at construction; it publishes through
// the notification service it was given, and without one (the terminal
// builds none) it logs each notice as dropped and returns. Neither Notify
// nor NotifyOnce ever fails towards its caller.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "apps/notification/notification.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "models/token_interno.h"

namespace dv::notification {

using Item = ::apps::notification::EventCatalogItem;

class Catalogo {
 public:
  // With the 31 built-in entries.
  Catalogo();
  Catalogo(const Catalogo&) = delete;
  Catalogo& operator=(const Catalogo&) = delete;

  // Stores each entry under its event type, all under one write lock; an
  // entry without an event type is skipped, and one whose key is present
  // replaces the earlier one in its place.
  void Register(const std::vector<Item>& items);
  // The entry of a key, or nullptr. Entries are never changed once stored.
  std::shared_ptr<const Item> GetCatalogItem(std::string_view event_type) const;
  // Whether the key has an entry whose default channels lack the in-app
  // inbox: nothing of such a notice is stored.
  bool TransientEvent(std::string_view event_type) const;
  // Every entry, in registration order.
  std::vector<Item> Items() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::shared_ptr<const Item>> itens_;
  std::map<std::string, size_t, std::less<>> posicao_;
};

// The built-in entries, in their order.
std::vector<Item> ItensPadrao();

struct PushAction {
  std::string Action;
  std::string Title;
  std::string Url;
};

// Extra settings of the push channels; publication passes them through.
struct PushOptions {
  std::vector<PushAction> Actions;
  std::map<std::string, std::string> Data;
  bool RequireInteraction = false;
  std::string Tag;
  absl::Duration TTL = absl::ZeroDuration();
  bool Urgent = false;
  std::optional<absl::Time> ExpiresAt;
};

// One notice.
struct Input {
  std::string EventType;  // the catalogue key; required
  std::string Title;      // required
  std::string Body;
  std::string SourceModule;
  // The record the notice is about; with the event type, the repeat key of
  // NotifyOnce.
  std::string SourceId;
  std::string ActionUrl;
  std::string ActionLabel;
  // Absent: the default audience of the scope.
  std::optional<::apps::notification::Audience> Audience;
  // The publishing organisation; empty: the caller's.
  std::string OrgID;
  // 0 takes the catalogue's default.
  ::apps::notification::Category Category = ::apps::notification::CATEGORY_UNSPECIFIED;
  ::apps::notification::Priority Priority = ::apps::notification::PRIORITY_UNSPECIFIED;
  ::apps::notification::Scope Scope = ::apps::notification::SCOPE_UNSPECIFIED;
  // Narrows the channels the settings allow; empty: no narrowing.
  std::vector<::apps::notification::Channel> Channels;
  std::optional<PushOptions> Push;
};

// The notification service as the notifier reaches it.
class Servico {
 public:
  virtual ~Servico() = default;
  // Stores and delivers one notification (its fan-out and channels).
  virtual absl::Status Publish(const Context& ctx, ::apps::notification::Notification n,
                               const std::optional<PushOptions>& push) = 0;
  // The store of the published notifications, in the context's organisation.
  virtual dao::Crud& Notificacoes() = 0;
};

// Takes every notice in place of publication, when given.
using NotifyHook = std::function<void(const Context&, const Input&)>;

class Notificador {
 public:
  // Without a service: every notice is logged as dropped.
  Notificador() = default;
  // catalogo decides which events are transient; servico (may be null)
  // publishes, its calls marked internal with token; a hook, when set,
  // takes every notice instead.
  Notificador(std::shared_ptr<const Catalogo> catalogo, std::shared_ptr<Servico> servico,
              models::TokenInterno token, NotifyHook hook = nullptr);

  // Publishes the notice.
  void Notify(const Context& ctx, Input in) const;
  // Publishes unless the organisation already holds a notification of the
  // same event type and source id with the same title and body.
  void NotifyOnce(const Context& ctx, Input in) const;

 private:
  void Publica(const Context& ctx, const Input& in) const;
  bool JaAvisado(const Context& ctx, const Input& in) const;

  std::shared_ptr<const Catalogo> catalogo_;
  std::shared_ptr<Servico> servico_;
  models::TokenInterno token_;
  NotifyHook hook_;
};

}  // namespace dv::notification
