// The terminal's one door to the cloud: every sync route and the cloud login
// routes go through CloudClient::Post, which sends a message as JSON and maps
// the cloud's refusals to fixed errors.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/auth/v1/auth.pb.h"
#include "apps/sync/device/http.h"
#include "apps/sync/sync.pb.h"
#include "base/context.h"
#include "base/errors.h"

namespace google::protobuf {
class Message;
}

namespace dv::sync {

// Wire messages, named once here so callers need not spell the proto package.
using DeviceInfo = ::pedido::DeviceInfo;
using SyncPushRequest = ::dorvesta::sync::SyncPushRequest;
using SyncPushResponse = ::dorvesta::sync::SyncPushResponse;
using SyncPullRequest = ::dorvesta::sync::SyncPullRequest;
using SyncPullResponse = ::dorvesta::sync::SyncPullResponse;
using SyncMasterDataRequest = ::dorvesta::sync::SyncMasterDataRequest;
using SyncMasterDataResponse = ::dorvesta::sync::SyncMasterDataResponse;
using SyncUsersRequest = ::dorvesta::sync::SyncUsersRequest;
using SyncUsersResponse = ::dorvesta::sync::SyncUsersResponse;
using CheckDeviceRequest = ::dorvesta::sync::CheckDeviceRequest;
using CheckDeviceResponse = ::dorvesta::sync::CheckDeviceResponse;
using SetOwnNfceSeriesRequest = ::dorvesta::sync::SetOwnNfceSeriesRequest;
using SetOwnNfceSeriesResponse = ::dorvesta::sync::SetOwnNfceSeriesResponse;
using RegisterDeviceRequest = ::dorvesta::sync::RegisterDeviceRequest;
using RegisterDeviceResponse = ::dorvesta::sync::RegisterDeviceResponse;
using CancelOwnAuthorizationRequest = ::dorvesta::sync::CancelOwnAuthorizationRequest;
using CancelOwnAuthorizationResponse = ::dorvesta::sync::CancelOwnAuthorizationResponse;

inline constexpr std::string_view kRouteLogin = "/api/users/login";
inline constexpr std::string_view kRouteConfirmDevice = "/api/users/2fa/confirm";
inline constexpr std::string_view kRouteResendDeviceCode = "/api/users/2fa/resend";
inline constexpr std::string_view kRouteRegisterDevice = "/api/sync/register-device";
inline constexpr std::string_view kRoutePush = "/api/sync/push";
inline constexpr std::string_view kRoutePull = "/api/sync/pull";
inline constexpr std::string_view kRouteMasterData = "/api/sync/master-data";
inline constexpr std::string_view kRouteUsers = "/api/sync/users";
inline constexpr std::string_view kRouteCheckDevice = "/api/sync/check-device";
inline constexpr std::string_view kRouteOwnNfceSeries = "/api/sync/own-nfce-series";
inline constexpr std::string_view kRouteCancelAuthorization = "/api/sync/cancel-authorization";

// Login, registration and the two-factor routes go without the terminal
// credential; every other route needs it.
bool IsPublicRoute(std::string_view route);

inline constexpr Sentinel ErrRegistroRecusado{
    "sync/registro-recusado", "a nuvem não aceitou o registro do terminal com este usuário"};
inline constexpr Sentinel ErrTerminalRecusado{"sync/terminal-recusado",
                                              "terminal recusado na nuvem"};
inline constexpr Sentinel ErrTerminalAguardandoAutorizacao{
    "sync/terminal-aguardando", "terminal aguardando autorização na nuvem"};
inline constexpr Sentinel ErrTerminalDesativado{"sync/terminal-desativado",
                                                "terminal desativado na nuvem"};
inline constexpr Sentinel ErrTipoNaoSuportado{"sync/tipo-nao-suportado",
                                              "tipo de cadastro ainda não suportado pela nuvem"};

// The cloud refused a registration: "<ErrRegistroRecusado>: <message>"; it
// counts as ErrRegistroRecusado, and RegistrationRefusedMessage gives the
// cloud's reason back.
absl::Status RegistrationRefused(std::string_view message);
std::optional<std::string> RegistrationRefusedMessage(const absl::Status& err);

// The reason in a refusal body: its JSON "message" when present and not
// empty, else the whole body trimmed.
std::string RefusalMessage(std::string_view body);

class CloudClient {
 public:
  // cloud_url loses one trailing "/". Without a transport the client uses
  // libcurl with a 60 s timeout and no redirects.
  explicit CloudClient(std::string_view cloud_url,
                       std::shared_ptr<HttpTransport> transport = nullptr);

  CloudClient(const CloudClient&) = delete;
  CloudClient& operator=(const CloudClient&) = delete;

  // Organisation ("Org" header when not empty) and terminal credential.
  void SetTerminal(std::string org_id, std::string segredo);
  void SetTransport(std::shared_ptr<HttpTransport> transport);

  const std::string& base_url() const { return base_url_; }
  std::string org_id() const;

  // Posts request as JSON to base URL + route and reads a 2xx answer into
  // response (unknown keys ignored). token goes only to the registration
  // route, as "Token". Refusals become the fixed errors of this file.
  absl::Status Post(const Context& ctx, std::string_view route, std::string_view token,
                    const google::protobuf::Message& request, google::protobuf::Message* response);

  // Cloud login of an operator; Login enters the client's own organisation.
  // Only username, password, device id and organisation are filled.
  absl::StatusOr<::LoginResponse> Login(const Context& ctx, std::string_view username,
                                        std::string_view password, std::string_view device_id);
  absl::StatusOr<::LoginResponse> LoginInOrg(const Context& ctx, std::string_view username,
                                             std::string_view password, std::string_view device_id,
                                             std::string_view org_id);
  // Completes a login refused with a two-factor code; the answer is dropped.
  absl::Status ConfirmDevice(const Context& ctx, std::string_view username, std::string_view code,
                             std::string_view device_id, std::string_view org_id);
  absl::StatusOr<::ResendDeviceCodeResponse> ResendDeviceCode(const Context& ctx,
                                                              std::string_view username,
                                                              std::string_view device_id);

  absl::StatusOr<RegisterDeviceResponse> RegisterDevice(const Context& ctx,
                                                        std::string_view login_token,
                                                        const RegisterDeviceRequest& request);
  absl::Status CancelAuthorization(const Context& ctx,
                                   const CancelOwnAuthorizationRequest& request);
  absl::StatusOr<SyncPushResponse> Push(const Context& ctx, const SyncPushRequest& request);
  absl::StatusOr<SyncPullResponse> Pull(const Context& ctx, const SyncPullRequest& request);
  absl::StatusOr<SyncMasterDataResponse> MasterData(const Context& ctx,
                                                    const SyncMasterDataRequest& request);
  absl::StatusOr<SyncUsersResponse> Users(const Context& ctx, const SyncUsersRequest& request);
  absl::StatusOr<CheckDeviceResponse> CheckDevice(const Context& ctx,
                                                  const CheckDeviceRequest& request);
  absl::StatusOr<SetOwnNfceSeriesResponse> SetOwnNfceSeries(const Context& ctx,
                                                            const SetOwnNfceSeriesRequest& request);

 private:
  const std::string base_url_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<HttpTransport> transport_;
  std::string org_id_;
  std::string segredo_;
};

}  // namespace dv::sync
