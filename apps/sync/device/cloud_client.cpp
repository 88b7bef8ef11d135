/*
 * Turns each cloud operation into one JSON POST and its answer into either a decoded message or a
 * fixed error. The public methods fill or forward a request and end in Post, mostly through the
 * Call template. Post copies the organisation, credential and transport under the lock, sends
 * without holding it, then passes the answer through MapAnswer and, only on success, Decode.
 * Routes that are not public fail before any network use until SetTerminal has supplied a
 * credential.
 */
#include "apps/sync/device/cloud_client.h"

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/cord.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/strings.h"
#include "dao/sqlite/json/doc_codec.h"

namespace dv::sync {
namespace {

// Key under which the cloud's own message travels inside the status, apart from the error text.
constexpr std::string_view kReasonPayload = "dorvesta/registro-recusado/motivo";

std::string Trim(std::string_view s) { return std::string(absl::StripAsciiWhitespace(ToAbsl(s))); }

bool Contains(std::string_view body, std::string_view needle) {
  return body.find(needle) != std::string_view::npos;
}

// The ordered refusal table: the first matching line decides.
absl::Status MapAnswer(std::string_view route, int status, const std::string& body) {
  const std::string trimmed = Trim(body);
  const bool is_public = IsPublicRoute(route);
  // These two rows come before the registration row, so a registration answered 403 with one of
  // these texts gets its specific error and not the general registration refusal.
  if (status == 403 && Contains(body, "Terminal recusado")) return ErrTerminalRecusado.Err(trimmed);
  if (status == 403 && Contains(body, "Terminal aguardando autorização")) {
    return ErrTerminalAguardandoAutorizacao.Err(trimmed);
  }
  // Any other 400 or 403 on registration carries the cloud's reason. A 500 on the same route falls
  // to the last line as a plain error.
  if (route == kRouteRegisterDevice && (status == 403 || status == 400)) {
    return RegistrationRefused(RefusalMessage(body));
  }
  // Counts only on routes that send the credential. The same text in a login answer becomes the
  // general error, so a login cannot report this terminal as deactivated.
  if (status == 403 && !is_public && Contains(body, "Terminal desativado")) {
    return ErrTerminalDesativado.Err(trimmed);
  }
  // The master-data load depends on this error to skip one type and continue; any other 400 on the
  // route stops the load.
  if (status == 400 && route == kRouteMasterData &&
      Contains(body, "Tipo de cadastro não suportado")) {
    return ErrTipoNaoSuportado.Err(trimmed);
  }
  // Only 2xx is success. A redirect status that reaches this point, such as 302, is reported as a
  // refusal.
  if (status >= 200 && status <= 299) return absl::OkStatus();
  return Errorf("a nuvem recusou %s (%d): %s", route, status, trimmed);
}

absl::Status Decode(std::string_view route, const std::string& body,
                    google::protobuf::Message* response) {
  // Only a JSON object is an answer; the JSON reader alone would also take
  // an empty body or a bare literal for some messages.
  std::string_view text = ToStd(absl::StripLeadingAsciiWhitespace(ToAbsl(body)));
  // Leading blanks are accepted, so "  {}" passes while an empty body, "null" or "[]" fails. This
  // check applies even when the caller wants no response.
  if (text.empty() || text.front() != '{') {
    return Errorf("resposta inesperada de %s: o corpo não é um objeto JSON", route);
  }
  if (response == nullptr) return absl::OkStatus();
  auto st = dao::sqlitejson::DecodeJson(body, response);
  if (!st.ok()) return Errorf("resposta inesperada de %s: %s", route, std::string(st.message()));
  return absl::OkStatus();
}

}  // namespace

// This list decides three things: whether Post demands a credential, whether it sends
// Authorization, and whether MapAnswer may report a deactivated terminal. Adding a route here
// changes all three.
bool IsPublicRoute(std::string_view route) {
  return route == kRouteLogin || route == kRouteRegisterDevice || route == kRouteConfirmDevice ||
         route == kRouteResendDeviceCode;
}

absl::Status RegistrationRefused(std::string_view message) {
  absl::Status err = ErrRegistroRecusado.Err(message);
  // The message is stored whole, so RegistrationRefusedMessage can return it without cutting it
  // out of the longer error text.
  err.SetPayload(ToAbsl(kReasonPayload), absl::Cord(ToAbsl(message)));
  return err;
}

// Gives nullopt for errors without the payload, such as a connection failure. A refusal with an
// empty message still gives an empty string, so test for presence and not for text.
std::optional<std::string> RegistrationRefusedMessage(const absl::Status& err) {
  auto payload = err.GetPayload(ToAbsl(kReasonPayload));
  if (!payload.has_value()) return std::nullopt;
  return std::string(*payload);
}

// {"message":"x"} gives x. An empty or non-string message, a JSON value that is not an object, or
// plain text gives the whole body without its outer blanks.
std::string RefusalMessage(std::string_view body) {
  auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (json.is_object()) {
    auto it = json.find("message");
    if (it != json.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return Trim(body);
}

// Routes begin with "/", so one trailing slash is dropped to avoid a double one: "host/" becomes
// "host", but "host//" keeps one. base_url_ is const, which is why Post reads it without the lock.
CloudClient::CloudClient(std::string_view cloud_url, std::shared_ptr<HttpTransport> transport)
    : base_url_(absl::EndsWith(ToAbsl(cloud_url), "/") ? cloud_url.substr(0, cloud_url.size() - 1)
                                                       : cloud_url),
      transport_(transport ? std::move(transport) : NewHttpTransport()) {}

// Both values change under one exclusive lock, so Post cannot pair a new organisation with an old
// credential.
void CloudClient::SetTerminal(std::string org_id, std::string segredo) {
  std::unique_lock lock(mu_);
  org_id_ = std::move(org_id);
  segredo_ = std::move(segredo);
}

// Calls already under way finish on the old transport, kept alive by the shared_ptr copy that Post
// made.
void CloudClient::SetTransport(std::shared_ptr<HttpTransport> transport) {
  std::unique_lock lock(mu_);
  transport_ = std::move(transport);
}

// Returns a copy because a reference would be read after the lock is released.
std::string CloudClient::org_id() const {
  std::shared_lock lock(mu_);
  return org_id_;
}

absl::Status CloudClient::Post(const Context& ctx, std::string_view route, std::string_view token,
                               const google::protobuf::Message& request,
                               google::protobuf::Message* response) {
  std::string org_id, segredo;
  std::shared_ptr<HttpTransport> http;
  {
    // Copied so the lock is not held during the network call; otherwise a slow cloud would block
    // SetTerminal and SetTransport. A change made now takes effect from the next call.
    std::shared_lock lock(mu_);
    org_id = org_id_;
    segredo = segredo_;
    http = transport_;
  }
  const bool is_public = IsPublicRoute(route);
  if (!is_public && segredo.empty()) {
    return Errorf("terminal sem credencial para %s: ainda não foi registrado na nuvem", route);
  }

  HttpRequest req;
  req.method = "POST";
  req.url = absl::StrCat(base_url_, ToAbsl(route));
  auto st = google::protobuf::util::MessageToJsonString(request, &req.body);
  if (!st.ok())
    return Errorf("erro ao serializar a chamada %s: %s", route, std::string(st.message()));

  req.headers.emplace_back("Content-Type", "application/json");
  // A token passed for any other route is ignored, which is why the other methods pass an empty
  // one.
  if (route == kRouteRegisterDevice) {
    req.headers.emplace_back("Token", std::string(token));
    req.headers.emplace_back("Origin", base_url_);
  }
  if (!is_public) req.headers.emplace_back("Authorization", absl::StrCat("Terminal ", segredo));
  // Sent on public routes too. In LoginInOrg the body carries the organisation given by the
  // caller, while this header still carries the client's own.
  if (!org_id.empty()) req.headers.emplace_back("Org", org_id);

  auto answer = http->Do(ctx, req);
  // Reached when the transport itself returns an error. An HTTP refusal arrives as a normal answer
  // with its status and is handled by MapAnswer.
  if (!answer.ok()) return Wrapf(answer.status(), "erro de conexão com a nuvem em %s", route);

  absl::Status mapped = MapAnswer(route, answer->status, answer->body);
  if (!mapped.ok()) return mapped;
  return Decode(route, answer->body, response);
}

namespace {

// Gives Post a local message to fill and returns it only on success, so a partly decoded answer
// does not reach the caller.
template <typename Resp, typename Req>
absl::StatusOr<Resp> Call(CloudClient& client, const Context& ctx, std::string_view route,
                          std::string_view token, const Req& request) {
  Resp response;
  absl::Status st = client.Post(ctx, route, token, request, &response);
  if (!st.ok()) return st;
  return response;
}

}  // namespace

absl::StatusOr<::LoginResponse> CloudClient::Login(const Context& ctx, std::string_view username,
                                                   std::string_view password,
                                                   std::string_view device_id) {
  // Before SetTerminal the client's organisation is empty, and the request is then sent with an
  // empty one.
  return LoginInOrg(ctx, username, password, device_id, org_id());
}

absl::StatusOr<::LoginResponse> CloudClient::LoginInOrg(const Context& ctx,
                                                        std::string_view username,
                                                        std::string_view password,
                                                        std::string_view device_id,
                                                        std::string_view org_id) {
  ::LoginRequest request;
  request.set_username(std::string(username));
  request.set_password(std::string(password));
  request.set_device_id(std::string(device_id));
  request.set_org_id(std::string(org_id));
  return Call<::LoginResponse>(*this, ctx, kRouteLogin, "", request);
}

absl::Status CloudClient::ConfirmDevice(const Context& ctx, std::string_view username,
                                        std::string_view code, std::string_view device_id,
                                        std::string_view org_id) {
  ::ConfirmDeviceRequest request;
  request.set_username(std::string(username));
  request.set_code(std::string(code));
  request.set_device_id(std::string(device_id));
  request.set_org_id(std::string(org_id));
  ::LoginResponse response;
  // The answer is dropped but still decoded, so a 2xx whose body is not a valid login answer
  // counts as a failure.
  return Post(ctx, kRouteConfirmDevice, "", request, &response);
}

// The request body names no organisation; it reaches the cloud only through the Org header, when
// one is set.
absl::StatusOr<::ResendDeviceCodeResponse> CloudClient::ResendDeviceCode(
    const Context& ctx, std::string_view username, std::string_view device_id) {
  ::ResendDeviceCodeRequest request;
  request.set_username(std::string(username));
  request.set_device_id(std::string(device_id));
  return Call<::ResendDeviceCodeResponse>(*this, ctx, kRouteResendDeviceCode, "", request);
}

// Public route, so it works before the terminal has a credential. The login token goes in the
// Token header in its place.
absl::StatusOr<RegisterDeviceResponse> CloudClient::RegisterDevice(
    const Context& ctx, std::string_view login_token, const RegisterDeviceRequest& request) {
  return Call<RegisterDeviceResponse>(*this, ctx, kRouteRegisterDevice, login_token, request);
}

// Not a public route: the terminal must already hold its credential, even though its authorisation
// is still being waited for or withdrawn.
absl::Status CloudClient::CancelAuthorization(const Context& ctx,
                                              const CancelOwnAuthorizationRequest& request) {
  CancelOwnAuthorizationResponse response;
  return Post(ctx, kRouteCancelAuthorization, "", request, &response);
}

absl::StatusOr<SyncPushResponse> CloudClient::Push(const Context& ctx,
                                                   const SyncPushRequest& request) {
  return Call<SyncPushResponse>(*this, ctx, kRoutePush, "", request);
}

absl::StatusOr<SyncPullResponse> CloudClient::Pull(const Context& ctx,
                                                   const SyncPullRequest& request) {
  return Call<SyncPullResponse>(*this, ctx, kRoutePull, "", request);
}

// Fetches a single page. The caller repeats the call with after_id set to the last entity received
// while has_more is true.
absl::StatusOr<SyncMasterDataResponse> CloudClient::MasterData(
    const Context& ctx, const SyncMasterDataRequest& request) {
  return Call<SyncMasterDataResponse>(*this, ctx, kRouteMasterData, "", request);
}

absl::StatusOr<SyncUsersResponse> CloudClient::Users(const Context& ctx,
                                                     const SyncUsersRequest& request) {
  return Call<SyncUsersResponse>(*this, ctx, kRouteUsers, "", request);
}

// A deactivated terminal can show up here as ErrTerminalDesativado instead of a response, so
// callers must look at the error as well as the message.
absl::StatusOr<CheckDeviceResponse> CloudClient::CheckDevice(const Context& ctx,
                                                             const CheckDeviceRequest& request) {
  return Call<CheckDeviceResponse>(*this, ctx, kRouteCheckDevice, "", request);
}

absl::StatusOr<SetOwnNfceSeriesResponse> CloudClient::SetOwnNfceSeries(
    const Context& ctx, const SetOwnNfceSeriesRequest& request) {
  return Call<SetOwnNfceSeriesResponse>(*this, ctx, kRouteOwnNfceSeries, "", request);
}

}  // namespace dv::sync
