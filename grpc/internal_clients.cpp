/*
 * Picks the gRPC channel for calls to other services and converts contexts and statuses between
 * the program's types and gRPC's. The settings, the serving channel and the per-host cache belong
 * to the whole process and share one mutex. They are read at each lookup, so a channel fetched
 * earlier does not follow a later change. A configured host wins over the in-process channel,
 * which in turn wins over the local port.
 */
#include "grpc/internal_clients.h"

#include <map>
#include <mutex>

#include "absl/strings/cord.h"
#include "absl/time/clock.h"
#include "base/errors.h"
#include "base/strings.h"
#include "grpc/status_errors.h"

namespace dv::grpcutil {

namespace {
std::mutex g_mu;
InternalClientSettings g_settings;
std::shared_ptr<grpc::Channel> g_serving;
std::map<std::string, std::shared_ptr<grpc::Channel>> g_shared;

// 100 MiB (100 * 1024 * 1024 bytes), used as the limit in both directions.
constexpr int kMaxMessage = 104857600;

grpc::ChannelArguments StandardArgs(int connect_timeout_seconds) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxMessage);
  args.SetMaxSendMessageSize(kMaxMessage);
  // The argument is in milliseconds, so 5 seconds become 5000; zero or less leaves gRPC's own
  // default in place.
  if (connect_timeout_seconds > 0) args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, connect_timeout_seconds * 1000);
  return args;
}
}  // namespace

namespace internal {
void SetServingChannel(std::shared_ptr<grpc::Channel> ch) {
  std::lock_guard lock(g_mu);
  g_serving = std::move(ch);
}
}  // namespace internal

void SetInternalClientSettings(InternalClientSettings s) {
  std::lock_guard lock(g_mu);
  g_settings = std::move(s);
}

std::shared_ptr<grpc::Channel> ServerInProcessChannel() {
  std::lock_guard lock(g_mu);
  return g_serving;
}

std::shared_ptr<grpc::Channel> GetInternalChannel(bool shared) {
  std::lock_guard lock(g_mu);
  if (!g_settings.grpc_host.empty()) {
    const std::string& target = g_settings.grpc_host;
    if (shared) {
      if (auto it = g_shared.find(target); it != g_shared.end()) return it->second;
    }
    auto ch = grpc::CreateCustomChannel(target, grpc::SslCredentials(grpc::SslCredentialsOptions()),
                                        StandardArgs(g_settings.connect_timeout_seconds));
    // The cache key is the host alone, so a connect timeout changed later does not reach a channel
    // already stored here.
    if (shared) g_shared[target] = ch;
    return ch;
  }
  // Inside the process once the server serves; before that, the local port.
  if (g_serving) return g_serving;
  std::string port = g_settings.grpc_port.empty() ? "8080" : g_settings.grpc_port;
  return grpc::CreateCustomChannel("localhost:" + port, grpc::InsecureChannelCredentials(),
                                   StandardArgs(g_settings.connect_timeout_seconds));
}

std::pair<std::shared_ptr<grpc::Channel>, Context> GetGrpcClient(const Context& ctx) {
  Context out = ctx;
  std::string tenant = ctx.Text("tenant");
  if (!tenant.empty()) out = out.AppendOutgoing("tenant", tenant);
  out = out.AppendOutgoing("app-id", "orvantel-internal");
  return {GetInternalChannel(false), out};
}

std::unique_ptr<grpc::ClientContext> NewClientContext(const Context& ctx, bool with_tenant) {
  auto c = std::make_unique<grpc::ClientContext>();
  for (const auto& [k, values] : ctx.outgoing().entries()) {
    // A key may hold several values, and each goes out as a metadata entry of its own.
    for (const auto& v : values) c->AddMetadata(k, v);
  }
  if (with_tenant) {
    std::string tenant = ctx.Text("tenant");
    if (!tenant.empty()) c->AddMetadata("tenant", tenant);
  }
  c->AddMetadata("app-id", "orvantel-internal");
  // The deadline is a point in time, not a duration, so it is passed on as it is; without one the
  // call has no time limit.
  if (ctx.deadline()) c->set_deadline(absl::ToChronoTime(*ctx.deadline()));
  return c;
}

grpc::Status ToGrpcStatus(const absl::Status& st) {
  if (st.ok()) return grpc::Status::OK;
  // absl and gRPC number their status codes alike (NOT_FOUND is 5 in both), so a cast is enough
  // here and in FromGrpcStatus. Plain errors go out as UNKNOWN whatever code they hold.
  int code = static_cast<int>(st.code());
  if (IsPlain(st)) code = static_cast<int>(grpc::StatusCode::UNKNOWN);
  std::string details;
  if (auto p = st.GetPayload(ToAbsl(kDetailsPayload))) details = std::string(*p);
  return grpc::Status(static_cast<grpc::StatusCode>(code), std::string(st.message()), details);
}

absl::Status FromGrpcStatus(const grpc::Status& st) {
  if (st.ok()) return absl::OkStatus();
  absl::Status out(static_cast<absl::StatusCode>(st.error_code()), st.error_message());
  if (!st.error_details().empty()) out.SetPayload(ToAbsl(kDetailsPayload), absl::Cord(st.error_details()));
  return out;
}

}  // namespace dv::grpcutil
