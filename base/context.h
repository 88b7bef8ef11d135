// Request context: an immutable bag of what a call carries with it.
//
// A Context holds named values (shared, never copied), the incoming and
// outgoing RPC metadata, the kind of peer the call came from, a deadline and a
// cancellation token. Every setter returns a new Context; the one it was given
// is never changed, so contexts are shared freely between threads.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"

namespace dv {

// RPC metadata: lower-case keys, each with its values in the order received.
class Metadata {
 public:
  using Values = std::vector<std::string>;

  // Values of a key (lower-cased before lookup); empty when absent.
  const Values& Get(std::string_view key) const;
  // First value of a key, or empty text.
  std::string First(std::string_view key) const;
  bool Has(std::string_view key) const;

  void Append(std::string_view key, std::string value);
  // Replaces every value of the key with the one given.
  void Set(std::string_view key, std::string value);
  void Erase(std::string_view key);

  const std::map<std::string, Values>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::map<std::string, Values> entries_;
};

// Cancellation shared by a context and every context derived from it. A child
// token is cancelled with its parent; cancelling a child leaves the parent.
class CancelToken {
 public:
  CancelToken() = default;
  ~CancelToken();
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  static std::shared_ptr<CancelToken> ChildOf(const std::shared_ptr<CancelToken>& parent);

  void Cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Runs fn once when the token is cancelled (at once if it already is).
  // Returns an id for RemoveCallback.
  uint64_t OnCancel(std::function<void()> fn);
  void RemoveCallback(uint64_t id);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::function<void()>> callbacks_;
  // Link to the parent, dropped when this token dies.
  std::weak_ptr<CancelToken> parent_;
  uint64_t parent_callback_ = 0;
};

// Where a call came from.
enum class PeerKind { kNone, kTcp, kInProcess, kHttp };

class Context {
 public:
  // A background context: no values, no metadata, never cancelled.
  Context();

  // ---- values -------------------------------------------------------------
  // Stores value under key. Readers of another type see nothing.
  template <typename T>
  Context WithValue(std::string key, T value) const {
    return WithShared(std::move(key), std::type_index(typeid(T)),
                      std::make_shared<const T>(std::move(value)));
  }
  // Stores an already shared value; readers share it too.
  template <typename T>
  Context WithSharedValue(std::string key, std::shared_ptr<const T> value) const {
    return WithShared(std::move(key), std::type_index(typeid(T)), std::move(value));
  }
  Context WithoutValue(const std::string& key) const;

  // The value under key when it holds a T; nullptr otherwise.
  template <typename T>
  const T* Value(std::string_view key) const {
    auto slot = Find(key);
    if (!slot || slot->type != std::type_index(typeid(T))) return nullptr;
    return static_cast<const T*>(slot->value.get());
  }
  template <typename T>
  std::shared_ptr<const T> SharedValue(std::string_view key) const {
    auto slot = Find(key);
    if (!slot || slot->type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<const T>(slot->value);
  }
  // The value under key when it is text; empty otherwise.
  std::string Text(std::string_view key) const;

  // ---- metadata -----------------------------------------------------------
  const Metadata& incoming() const { return state_->incoming; }
  const Metadata& outgoing() const { return state_->outgoing; }
  Context WithIncoming(Metadata md) const;
  Context WithOutgoing(Metadata md) const;
  // Appends key/value to a copy of the outgoing metadata.
  Context AppendOutgoing(std::string_view key, std::string value) const;

  // ---- peer ---------------------------------------------------------------
  PeerKind peer_kind() const { return state_->peer_kind; }
  const std::string& peer_address() const { return state_->peer_address; }
  Context WithPeer(PeerKind kind, std::string address) const;

  // ---- cancellation and deadline -------------------------------------------
  // A child context with its own cancellation; cancel() of the returned token
  // cancels it and everything derived from it, never the parent.
  std::pair<Context, std::shared_ptr<CancelToken>> WithCancel() const;
  // A child context that also ends at the deadline (the earlier one wins).
  Context WithDeadline(absl::Time deadline) const;
  Context WithTimeout(absl::Duration timeout) const;
  // The same values, metadata and peer, but neither the caller's cancellation
  // nor its deadline: work that must not stop half-way when the client leaves.
  Context WithoutCancel() const;

  bool cancelled() const;
  // True when cancelled or past the deadline.
  bool done() const;
  std::optional<absl::Time> deadline() const { return state_->deadline; }
  const std::shared_ptr<CancelToken>& cancel_token() const { return state_->cancel; }

 private:
  struct Slot {
    std::type_index type{typeid(void)};
    std::shared_ptr<const void> value;
  };
  struct State {
    std::map<std::string, Slot, std::less<>> values;
    Metadata incoming;
    Metadata outgoing;
    PeerKind peer_kind = PeerKind::kNone;
    std::string peer_address;
    std::optional<absl::Time> deadline;
    std::shared_ptr<CancelToken> cancel;
  };

  explicit Context(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  Context WithShared(std::string key, std::type_index type, std::shared_ptr<const void> v) const;
  const Slot* Find(std::string_view key) const;
  std::shared_ptr<State> Copy() const;

  std::shared_ptr<const State> state_;
};

// A fresh background context (the counterpart of an empty context).
inline Context Background() { return Context(); }

}  // namespace dv
