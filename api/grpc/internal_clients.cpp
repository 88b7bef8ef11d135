/*
 * Turns settings into a small connection record, and that record into channels, call contexts and
 * statuses for calls between services. The route is chosen in a fixed order: a configured host
 * over TLS, then the in-process channel, then the loopback port in plain text. GetInternalChannel
 * can reuse channels through a map guarded by a mutex, while GetGrpcClient dials anew whenever it
 * has to dial and returns a context holding the metadata to send. NewClientContext copies such
 * metadata onto one call, and the two status functions carry error details across the RPC
 * boundary.
 */
#include "api/grpc/internal_clients.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/app/config/config.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "file/atomic.h"
#include "grpc/status_errors.h"

namespace dv::grpcutil {

namespace {
std::mutex g_mu;
// Entries are never removed, and the key holds neither timeout nor limits, so a target keeps the
// options of the first caller that dialled it.
std::map<std::string, std::shared_ptr<grpc::Channel>> g_shared;

constexpr int kMaxMessage = 104857600;

grpc::ChannelArguments ConnectArgs(const ConexaoInterna& conexao) {
  grpc::ChannelArguments args;
  const int64_t seconds = conexao.timeout_segundos;
  // gRPC takes milliseconds: a timeout of 2 becomes 2000. Zero or a negative value sets nothing
  // and leaves gRPC's default.
  if (seconds > 0) args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, static_cast<int>(seconds * 1000));
  return args;
}
}  // namespace

TLSConfig GetTLSConfig(const config::ConfigModel& cfg) {
  TLSConfig c;
  // While TLS is off the configured paths are not read at all, so the result keeps the default
  // file names even if the settings name others.
  if (!cfg.Bool("api.grpc.tls.enabled")) return c;
  c.Enabled = true;
  if (auto v = cfg.Text("api.grpc.tls.cert_file"); !v.empty()) c.CertFile = v;
  if (auto v = cfg.Text("api.grpc.tls.key_file"); !v.empty()) c.KeyFile = v;
  if (auto v = cfg.Text("api.grpc.tls.ca_file"); !v.empty()) c.CAFile = v;
  return c;
}

ConexaoInterna ConexaoInternaDe(const config::ConfigModel& cfg) {
  ConexaoInterna c;
  c.host = cfg.Text("api.grpc.host");
  if (auto porta = cfg.Text("api.grpc.port"); !porta.empty()) c.porta = porta;
  c.timeout_segundos = cfg.Int("api.grpc.timeout");
  c.tls = GetTLSConfig(cfg);
  return c;
}

std::string TLSConfigJson(const TLSConfig& c) {
  // ordered_json keeps the keys in the order written here; the library's default object type would
  // sort them.
  return nlohmann::ordered_json{{"enabled", c.Enabled},
                                {"certFile", c.CertFile},
                                {"keyFile", c.KeyFile},
                                {"caFile", c.CAFile}}
      .dump();
}

std::shared_ptr<grpc::ChannelCredentials> GetClientTLSCredentials(const TLSConfig& c) {
  if (!c.Enabled) return grpc::InsecureChannelCredentials();
  if (!c.CAFile.empty()) {
    auto pem = file::ReadFile(c.CAFile);
    absl::Status st = pem.status();
    // A readable file without a certificate is turned into an error, so that it takes the same
    // warning and fallback as a missing file.
    if (st.ok() && pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      st = Error("nenhum certificado PEM no arquivo");
    }
    if (st.ok()) {
      grpc::SslCredentialsOptions opts;
      opts.pem_root_certs = *pem;
      return grpc::SslCredentials(opts);
    }
    log::Warn(absl::StrFormat("Falha ao carregar CA %s, usando TLS do sistema: %s", c.CAFile,
                              st.message()));
  }
  // Options without root certificates make gRPC use its default roots.
  return grpc::SslCredentials(grpc::SslCredentialsOptions());
}

std::map<std::string, std::string> GetTLSInfo(const TLSConfig& c) {
  return {{"enabled", c.Enabled ? "true" : "false"},
          {"cert_file", c.CertFile},
          {"key_file", c.KeyFile},
          {"ca_file", c.CAFile}};
}

grpc::ChannelArguments GetGrpcOptions(const ConexaoInterna& conexao) {
  // The text is built only when it will be logged. GetTLSInfo returns a sorted map, so ca_file
  // comes first.
  if (log::Enabled(log::Level::kDebug)) {
    std::string text = "map[";
    bool first = true;
    for (const auto& [k, v] : GetTLSInfo(conexao.tls)) {
      absl::StrAppend(&text, first ? "" : " ", k, ":", v);
      first = false;
    }
    log::Debug(absl::StrCat("gRPC Client TLS Status: ", text, "]"));
  }
  grpc::ChannelArguments args = ConnectArgs(conexao);
  args.SetMaxReceiveMessageSize(kMaxMessage);
  args.SetMaxSendMessageSize(kMaxMessage);
  return args;
}

std::shared_ptr<grpc::Channel> GetInternalChannel(const ConexaoInterna& conexao,
                                                  std::shared_ptr<grpc::Channel> em_processo,
                                                  bool shared) {
  const std::string& host = conexao.host;
  // Inside the process once the server serves.
  if (host.empty() && em_processo) return em_processo;
  // Held until the channel is stored, so two callers asking for the same new target cannot each
  // create a shared one.
  std::lock_guard lock(g_mu);
  const std::string target = host.empty() ? "127.0.0.1:" + conexao.porta : host;
  // Keyed by target and security: the same address may be asked for plain
  // (the local port) and over TLS (as the configured host).
  const std::string key = (host.empty() ? "plain:" : "tls:") + target;
  if (shared) {
    if (auto it = g_shared.find(key); it != g_shared.end()) return it->second;
  }
  // A host is verified against the default roots; the CA file of the settings plays no part here.
  auto credentials = host.empty() ? grpc::InsecureChannelCredentials()
                                  : grpc::SslCredentials(grpc::SslCredentialsOptions());
  auto ch = grpc::CreateCustomChannel(target, credentials, GetGrpcOptions(conexao));
  // An unshared channel is neither looked up nor stored, so it leaves the shared one of the same
  // target in place.
  if (shared) g_shared[key] = ch;
  return ch;
}

std::pair<std::shared_ptr<grpc::Channel>, Context> GetGrpcClient(
    const Context& ctx, const ConexaoInterna& conexao, std::shared_ptr<grpc::Channel> em_processo) {
  // The additions go to a copy, and the caller's context stays as it was.
  Context out = ctx;
  std::string tenant = ctx.Text("tenant");
  if (!tenant.empty()) out = out.AppendOutgoing("tenant", tenant);
  out = out.AppendOutgoing("app-id", "orvantel-internal");
  // A connection of its own: no interceptor or message limits here.
  const std::string& host = conexao.host;
  if (host.empty()) {
    if (em_processo) return {std::move(em_processo), out};
    return {grpc::CreateCustomChannel("127.0.0.1:" + conexao.porta,
                                      grpc::InsecureChannelCredentials(), ConnectArgs(conexao)),
            out};
  }
  return {grpc::CreateCustomChannel(host, grpc::SslCredentials(grpc::SslCredentialsOptions()),
                                    ConnectArgs(conexao)),
          out};
}

std::unique_ptr<grpc::ClientContext> NewClientContext(const Context& ctx, bool with_tenant) {
  auto c = std::make_unique<grpc::ClientContext>();
  for (const auto& [k, values] : ctx.outgoing().entries()) {
    for (const auto& v : values) c->AddMetadata(k, v);
  }
  // AddMetadata adds and does not replace. A context from GetGrpcClient already has the tenant
  // among its outgoing entries, so asking for it here too would send it twice.
  if (with_tenant) {
    std::string tenant = ctx.Text("tenant");
    if (!tenant.empty()) c->AddMetadata("tenant", tenant);
  }
  c->AddMetadata("app-id", "orvantel-internal");
  if (ctx.deadline()) c->set_deadline(absl::ToChronoTime(*ctx.deadline()));
  return c;
}

grpc::Status ToGrpcStatus(const absl::Status& st) {
  if (st.ok()) return grpc::Status::OK;
  // Both libraries number the canonical codes alike, so a cast is enough in either direction.
  int code = static_cast<int>(st.code());
  // An error without a code of its own goes out as UNKNOWN.
  if (IsPlain(st)) code = static_cast<int>(grpc::StatusCode::UNKNOWN);
  std::string details;
  if (auto p = st.GetPayload(ToAbsl(kDetailsPayload))) details = std::string(*p);
  return grpc::Status(static_cast<grpc::StatusCode>(code), std::string(st.message()), details);
}

absl::Status FromGrpcStatus(const grpc::Status& st) {
  if (st.ok()) return absl::OkStatus();
  absl::Status out(static_cast<absl::StatusCode>(st.error_code()), st.error_message());
  // The payload is set only when details came along, so its presence means that there is something
  // to read.
  if (!st.error_details().empty())
    out.SetPayload(ToAbsl(kDetailsPayload), absl::Cord(st.error_details()));
  return out;
}

}  // namespace dv::grpcutil
