/*
 * Implements the context that travels with a call, its metadata and its cancellation tokens. Each
 * With... method copies the current State, changes the copy and wraps it in a new Context, so
 * readers of the old one need no lock. Tokens are the exception: they are shared and mutable,
 * guard their callbacks with a mutex, and pass a cancellation down from parent to child through a
 * registered callback. Deadlines are only stored and compared with the clock when asked.
 */
#include "base/context.h"

#include "base/strings.h"

namespace dv {

namespace {
// Get returns a reference, so an absent key needs an object that outlives the call.
const Metadata::Values kNoValues;
}  // namespace

const Metadata::Values& Metadata::Get(std::string_view key) const {
  auto it = entries_.find(AsciiLower(key));
  return it == entries_.end() ? kNoValues : it->second;
}

std::string Metadata::First(std::string_view key) const {
  const auto& values = Get(key);
  return values.empty() ? std::string() : values.front();
}

bool Metadata::Has(std::string_view key) const { return !Get(key).empty(); }

void Metadata::Append(std::string_view key, std::string value) {
  // Keys are lower-cased on every access, so "X-Id" and "x-id" share one entry; a path that
  // skipped this would store values that Get cannot find.
  entries_[AsciiLower(key)].push_back(std::move(value));
}

void Metadata::Set(std::string_view key, std::string value) {
  entries_[AsciiLower(key)] = Values{std::move(value)};
}

void Metadata::Erase(std::string_view key) { entries_.erase(AsciiLower(key)); }

std::shared_ptr<CancelToken> CancelToken::ChildOf(const std::shared_ptr<CancelToken>& parent) {
  auto child = std::make_shared<CancelToken>();
  if (parent) {
    // The parent's callback holds the child weakly; a strong pointer would keep every child alive
    // until the parent was cancelled or destroyed.
    std::weak_ptr<CancelToken> weak = child;
    child->parent_ = parent;
    // With a parent already cancelled, the callback runs inside this call: the child comes back
    // cancelled and the id is 0, which tells the destructor there is nothing to remove.
    child->parent_callback_ = parent->OnCancel([weak] {
      if (auto c = weak.lock()) c->Cancel();
    });
  }
  return child;
}

CancelToken::~CancelToken() {
  if (parent_callback_ == 0) return;
  if (auto parent = parent_.lock()) parent->RemoveCallback(parent_callback_);
}

void CancelToken::Cancel() {
  std::map<uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    // Taken out under the lock, run after it is released: a callback may call OnCancel or
    // RemoveCallback on this token, which would deadlock on mu_ otherwise. They run in order of
    // registration, on the cancelling thread.
    callbacks.swap(callbacks_);
  }
  for (auto& [id, fn] : callbacks) fn();
}

uint64_t CancelToken::OnCancel(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    // Checked under the same mutex that Cancel holds while setting the flag and taking the list,
    // so a callback is either stored in time to be taken or run right here, never lost.
    if (!cancelled_.load(std::memory_order_acquire)) {
      uint64_t id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void CancelToken::RemoveCallback(uint64_t id) {
  std::lock_guard lock(mu_);
  // Unknown ids, 0 included, are ignored. A callback that Cancel has already taken out is no
  // longer in this map and still runs.
  callbacks_.erase(id);
}

Context::Context() : state_(std::make_shared<State>()) {}

// The values map is copied, but its slots point to the same stored objects; metadata is copied in
// full.
std::shared_ptr<Context::State> Context::Copy() const { return std::make_shared<State>(*state_); }

Context Context::WithShared(std::string key, std::type_index type,
                            std::shared_ptr<const void> v) const {
  auto s = Copy();
  // Replaces value and type together. Value<T> compares that type before casting from void, so the
  // two must always match.
  s->values[std::move(key)] = Slot{type, std::move(v)};
  return Context(std::move(s));
}

Context Context::WithoutValue(const std::string& key) const {
  auto s = Copy();
  s->values.erase(key);
  return Context(std::move(s));
}

// The pointer leads into the shared State and is valid only while some Context still holds that
// State.
const Context::Slot* Context::Find(std::string_view key) const {
  auto it = state_->values.find(key);
  return it == state_->values.end() ? nullptr : &it->second;
}

std::string Context::Text(std::string_view key) const {
  // Only a std::string matches: a literal given to WithValue is stored as const char* and reads
  // back here as empty text.
  const auto* v = Value<std::string>(key);
  return v ? *v : std::string();
}

Context Context::WithIncoming(Metadata md) const {
  auto s = Copy();
  s->incoming = std::move(md);
  return Context(std::move(s));
}

Context Context::WithOutgoing(Metadata md) const {
  auto s = Copy();
  s->outgoing = std::move(md);
  return Context(std::move(s));
}

Context Context::AppendOutgoing(std::string_view key, std::string value) const {
  auto s = Copy();
  s->outgoing.Append(key, std::move(value));
  return Context(std::move(s));
}

Context Context::WithPeer(PeerKind kind, std::string address) const {
  auto s = Copy();
  s->peer_kind = kind;
  s->peer_address = std::move(address);
  return Context(std::move(s));
}

std::pair<Context, std::shared_ptr<CancelToken>> Context::WithCancel() const {
  auto s = Copy();
  s->cancel = CancelToken::ChildOf(state_->cancel);
  auto token = s->cancel;
  return {Context(std::move(s)), std::move(token)};
}

Context Context::WithDeadline(absl::Time deadline) const {
  auto s = Copy();
  // A later deadline never extends an earlier one: with 5 seconds left, WithTimeout of 30 seconds
  // still ends after 5.
  if (!s->deadline || deadline < *s->deadline) s->deadline = deadline;
  return Context(std::move(s));
}

Context Context::WithoutCancel() const {
  auto s = Copy();
  // With no token left, a later WithCancel starts a new root, unconnected to the caller's.
  s->cancel.reset();
  s->deadline.reset();
  return Context(std::move(s));
}

Context Context::WithTimeout(absl::Duration timeout) const {
  return WithDeadline(absl::Now() + timeout);
}

bool Context::cancelled() const { return state_->cancel && state_->cancel->cancelled(); }

bool Context::done() const {
  // Passing the deadline sets no flag and runs no OnCancel callback; long work has to ask done()
  // from time to time.
  return cancelled() || (state_->deadline && absl::Now() >= *state_->deadline);
}

}  // namespace dv
