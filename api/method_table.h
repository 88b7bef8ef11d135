// One table of RPC methods, registered once by full method name
// ("/pedido.PedidoService/Create"), served by every transport: gRPC over TCP,
// in-process calls and the HTTP/JSON gateway.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/context.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"

namespace dv::api {

using Message = google::protobuf::Message;
using MessagePtr = std::unique_ptr<Message>;

// Context keys set by the transports.
inline constexpr std::string_view kMethodKey = "dv.api.method";  // full method name (std::string)

using MethodHandler = std::function<absl::StatusOr<MessagePtr>(Context&, const Message&)>;

struct CallInfo {
  std::string full_method;  // "/pkg.Service/Method"
  const google::protobuf::MethodDescriptor* descriptor = nullptr;
};

using UnaryNext = std::function<absl::StatusOr<MessagePtr>(Context&, const Message&)>;
// An interceptor may refuse a call (return an error without calling next),
// enrich the context, or look at the answer.
using UnaryInterceptor = std::function<absl::StatusOr<MessagePtr>(
    Context&, const Message&, const CallInfo&, const UnaryNext&)>;

// "/pkg.Service/Method" for a method descriptor.
std::string FullMethodName(const google::protobuf::MethodDescriptor* m);
// The descriptor of "/pkg.Service/Method" in the generated pool, or nullptr.
const google::protobuf::MethodDescriptor* FindMethod(std::string_view full_method);

// Which transports serve a method. Gateway only: the HTTP/JSON routes answer,
// while gRPC and in-process calls see an unknown method (services the
// terminal answers over local adapters, with no RPC server behind them).
enum class Transports { kAll, kGatewayOnly };

class MethodTable {
 public:
  struct Method {
    CallInfo info;
    const Message* request_prototype = nullptr;
    const Message* response_prototype = nullptr;
    MethodHandler handler;
    Transports transports = Transports::kAll;
  };

  // Registers a handler over messages. The method must exist in the generated
  // descriptor pool; registering a name again replaces the handler.
  absl::Status Register(std::string_view full_method, MethodHandler handler,
                        Transports transports = Transports::kAll);

  // Typed registration: fn(Context&, const Req&) -> absl::StatusOr<Resp>.
  template <typename Req, typename Resp, typename F>
  absl::Status Handle(std::string_view full_method, F fn,
                      Transports transports = Transports::kAll) {
    return Register(
        full_method,
        [fn = std::move(fn)](Context& ctx, const Message& m) -> absl::StatusOr<MessagePtr> {
          absl::StatusOr<Resp> r = fn(ctx, static_cast<const Req&>(m));
          if (!r.ok()) return r.status();
          return MessagePtr(new Resp(std::move(*r)));
        },
        transports);
  }

  const Method* Find(std::string_view full_method) const;
  // The method as gRPC and in-process calls see it: nullptr when unknown or
  // gateway only.
  const Method* FindRpc(std::string_view full_method) const;
  // Full names of the registered methods of a service ("pkg.Service").
  std::vector<const Method*> MethodsOf(std::string_view service_full_name) const;
  std::vector<std::string> ServiceNames() const;
  size_t size() const { return methods_.size(); }

  // The unary chain that Invoke runs (set before serving).
  void SetChain(std::vector<UnaryInterceptor> chain) { chain_ = std::move(chain); }

  // Runs the chain and the handler. The request must be of the method's type.
  absl::StatusOr<MessagePtr> Invoke(Context ctx, const Method& method,
                                    const Message& request) const;
  absl::StatusOr<MessagePtr> Invoke(Context ctx, std::string_view full_method,
                                    const Message& request) const;

  // A call between services of this process: the callee sees the caller's
  // outgoing metadata as incoming, the in-process peer, the caller's deadline
  // and cancellation, and the same chain as a call from outside.
  absl::StatusOr<MessagePtr> CallInternal(const Context& caller, std::string_view full_method,
                                          const Message& request) const;
  template <typename Resp>
  absl::StatusOr<Resp> Call(const Context& caller, std::string_view full_method,
                            const Message& request) const {
    auto r = CallInternal(caller, full_method, request);
    if (!r.ok()) return r.status();
    Resp out;
    if ((*r)->GetDescriptor() == out.GetDescriptor()) {
      out.Swap(static_cast<Resp*>(r->get()));
    } else {
      out.CopyFrom(**r);
    }
    return out;
  }

 private:
  std::map<std::string, Method, std::less<>> methods_;
  std::vector<UnaryInterceptor> chain_;
};

// The schema's default answer for the methods of a service that no handler
// serves: registers, for each method of the service not in the table yet,
// UNIMPLEMENTED "method <Name> not implemented" (gRPC's own default carries
// no text).
absl::Status RegisterUnimplemented(MethodTable& table, std::string_view service_full_name);

// The context a callee sees for an in-process call from caller.
Context InProcessCalleeContext(const Context& caller);

// True when the call arrived through the in-process listener.
bool ChamadaInterna(const Context& ctx);

}  // namespace dv::api
