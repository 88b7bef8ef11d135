/*
 * Keeps RPC handlers in a map keyed by full method name and runs calls through a chain of
 * interceptors that ends at the handler. Registration resolves the descriptor and both message
 * prototypes from the generated protobuf code, so a stored entry has what a call needs. Calls by
 * name and calls between services look the entry up and end in the same Invoke; the latter first
 * get a fresh context built from the caller's. No lock is taken here, so registration and chain
 * setup must be finished before concurrent calls start.
 */
#include "api/method_table.h"

#include "absl/strings/str_cat.h"
#include "base/strings.h"
#include "db/sqlite.h"
#include "google/protobuf/descriptor.pb.h"

namespace dv::api {

using google::protobuf::DescriptorPool;
using google::protobuf::MessageFactory;
using google::protobuf::MethodDescriptor;

std::string FullMethodName(const MethodDescriptor* m) {
  return "/" + m->service()->full_name() + "/" + m->name();
}

const MethodDescriptor* FindMethod(std::string_view full_method) {
  // The shortest name that can pass is four characters, as in "/S/M". The pool separates service
  // and method with a dot, so "/pedido.PedidoService/Create" is looked up as
  // "pedido.PedidoService.Create".
  if (full_method.size() < 4 || full_method[0] != '/') return nullptr;
  std::string_view rest = full_method.substr(1);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return nullptr;
  std::string name = std::string(rest.substr(0, slash)) + "." + std::string(rest.substr(slash + 1));
  return DescriptorPool::generated_pool()->FindMethodByName(name);
}

absl::Status MethodTable::Register(std::string_view full_method, MethodHandler handler,
                                   Transports transports) {
  const MethodDescriptor* d = FindMethod(full_method);
  if (!d) {
    return absl::NotFoundError(absl::StrCat("método desconhecido: ", ToAbsl(full_method)));
  }
  Method m;
  m.info.full_method = std::string(full_method);
  m.info.descriptor = d;
  // The generated factory owns the prototypes for the life of the process, so the entry keeps
  // plain pointers and never frees them.
  m.request_prototype = MessageFactory::generated_factory()->GetPrototype(d->input_type());
  m.response_prototype = MessageFactory::generated_factory()->GetPrototype(d->output_type());
  if (!m.request_prototype || !m.response_prototype) {
    return absl::InternalError(
        absl::StrCat("mensagens do método sem código gerado: ", ToAbsl(full_method)));
  }
  m.handler = std::move(handler);
  m.transports = transports;
  // Assigning over an existing key changes the entry in place, so a pointer obtained earlier from
  // Find stays valid and sees the new handler.
  methods_[std::string(full_method)] = std::move(m);
  return absl::OkStatus();
}

const MethodTable::Method* MethodTable::Find(std::string_view full_method) const {
  auto it = methods_.find(full_method);
  return it == methods_.end() ? nullptr : &it->second;
}

const MethodTable::Method* MethodTable::FindRpc(std::string_view full_method) const {
  const Method* m = Find(full_method);
  return m && m->transports == Transports::kAll ? m : nullptr;
}

std::vector<const MethodTable::Method*> MethodTable::MethodsOf(std::string_view service) const {
  std::vector<const Method*> out;
  for (const auto& [name, m] : methods_) {
    if (m.info.descriptor->service()->full_name() == service) out.push_back(&m);
  }
  return out;
}

std::vector<std::string> MethodTable::ServiceNames() const {
  std::vector<std::string> out;
  for (const auto& [name, m] : methods_) {
    const std::string& s = m.info.descriptor->service()->full_name();
    // Comparing with the last name alone is enough to avoid duplicates: the map is sorted, and
    // keys that share the prefix "/pkg.Service/" stand next to each other.
    if (out.empty() || out.back() != s) out.push_back(s);
  }
  return out;
}

absl::StatusOr<MessagePtr> MethodTable::Invoke(Context ctx, const Method& method,
                                               const Message& request) const {
  // Set before the chain starts, so interceptors can read the method name from the context as well
  // as the handler.
  ctx = ctx.WithValue(std::string(kMethodKey), method.info.full_method);
  // Build the chain from the inside out: next(i) runs interceptor i.
  std::function<absl::StatusOr<MessagePtr>(size_t, Context&, const Message&)> step;
  // With two interceptors, step(0) runs the first, its next calls step(1), and that one's next
  // calls step(2), which is the handler. The closures refer to locals of this call, so an
  // interceptor must not keep next after it returns.
  step = [&](size_t i, Context& c, const Message& req) -> absl::StatusOr<MessagePtr> {
    if (i == chain_.size()) {
      auto r = method.handler(c, req);
      // A handler may answer OK with a null pointer; it becomes an empty response of the method's
      // type, so the interceptors around it get a message.
      if (r.ok() && !*r) return MessagePtr(method.response_prototype->New());
      return r;
    }
    UnaryNext next = [&step, i](Context& c2, const Message& r2) { return step(i + 1, c2, r2); };
    return chain_[i](c, req, method.info, next);
  };
  return step(0, ctx, request);
}

absl::StatusOr<MessagePtr> MethodTable::Invoke(Context ctx, std::string_view full_method,
                                               const Message& request) const {
  const Method* m = Find(full_method);
  if (!m) return absl::UnimplementedError(absl::StrCat("unknown method ", ToAbsl(full_method)));
  return Invoke(std::move(ctx), *m, request);
}

absl::Status RegisterUnimplemented(MethodTable& table, std::string_view service_full_name) {
  const auto* svc =
      DescriptorPool::generated_pool()->FindServiceByName(std::string(service_full_name));
  if (!svc)
    return absl::NotFoundError(absl::StrCat("serviço desconhecido: ", ToAbsl(service_full_name)));
  for (int i = 0; i < svc->method_count(); ++i) {
    const MethodDescriptor* m = svc->method(i);
    const std::string full = FullMethodName(m);
    // Find is used rather than FindRpc so that a gateway-only method also keeps its handler.
    if (table.Find(full)) continue;
    std::string text = absl::StrCat("method ", m->name(), " not implemented");
    auto st = table.Register(full, [text](Context&, const Message&) -> absl::StatusOr<MessagePtr> {
      return absl::UnimplementedError(text);
    });
    if (!st.ok()) return st;
  }
  return absl::OkStatus();
}

Context InProcessCalleeContext(const Context& caller) {
  // Starting from Background() instead of the caller means that only what is copied below crosses
  // over; a new value the callee should see must be added here.
  Context callee = Background();
  if (caller.deadline()) callee = callee.WithDeadline(*caller.deadline());
  // The caller's store transaction goes along: the one connection is held by
  // it, so a callee that started without it would wait for its own caller.
  if (auto tx = db::TransactionFromContext(caller))
    callee = db::ContextWithTransaction(callee, std::move(tx));
  return callee.WithIncoming(caller.outgoing()).WithPeer(PeerKind::kInProcess, "inproc");
}

absl::StatusOr<MessagePtr> MethodTable::CallInternal(const Context& caller,
                                                     std::string_view full_method,
                                                     const Message& request) const {
  const Method* m = FindRpc(full_method);
  if (!m) return absl::UnimplementedError(absl::StrCat("unknown method ", ToAbsl(full_method)));
  // Typed handlers cast the request to their own type without a check, so a message of another
  // type must be stopped before Invoke.
  if (request.GetDescriptor() != m->request_prototype->GetDescriptor()) {
    return absl::InternalError(absl::StrCat(
        "grpc: error while marshaling: tipo de requisição errado para ", ToAbsl(full_method)));
  }
  if (caller.done()) {
    return caller.cancelled() ? absl::CancelledError("context canceled")
                              : absl::DeadlineExceededError("context deadline exceeded");
  }
  // The callee gets a token of its own that follows the caller's cancellation
  // while the call lasts.
  auto [callee, token] = InProcessCalleeContext(caller).WithCancel();
  uint64_t hook = 0;
  const auto& parent = caller.cancel_token();
  if (parent) {
    // The callback holds the token weakly, so it does not keep it alive. It is removed after the
    // call, or a long-lived caller would gather one callback per call made.
    std::weak_ptr<CancelToken> weak = token;
    hook = parent->OnCancel([weak] {
      if (auto t = weak.lock()) t->Cancel();
    });
  }
  auto r = Invoke(callee, *m, request);
  if (parent) parent->RemoveCallback(hook);
  return r;
}

bool ChamadaInterna(const Context& ctx) { return ctx.peer_kind() == PeerKind::kInProcess; }

}  // namespace dv::api
