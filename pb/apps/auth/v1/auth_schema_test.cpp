/*
 * Holds the compiled login and device schema to expectations written out in the test. The first
 * tests walk the descriptors for imports, message counts, routes, field numbers and JSON names;
 * the last one passes messages through JSON and binary to check how values, absent fields and
 * wrong types behave.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/auth/v1/auth.pb.h"
#include "google/api/annotations.pb.h"
#include "pb/testing/json_text.h"

namespace {

using dv::schematest::ParseLenient;
using dv::schematest::StoredJson;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;

// Any top-level message of the schema leads to its file descriptor. The schema has no package, so
// its classes sit in the global namespace.
const google::protobuf::FileDescriptor* AuthFile() { return LoginRequest::descriptor()->file(); }

TEST(AuthSchema, FileWithoutPackageAndItsImports) {
  EXPECT_EQ(AuthFile()->name(), "apps/auth/v1/auth.proto");
  EXPECT_EQ(AuthFile()->package(), "");
  std::vector<std::string> imports;
  for (int i = 0; i < AuthFile()->dependency_count(); ++i)
    imports.push_back(AuthFile()->dependency(i)->name());
  // The comparison is ordered, so rearranging the imports in the schema fails here too.
  EXPECT_EQ(imports, (std::vector<std::string>{"google/api/annotations.proto",
                                               "google/protobuf/timestamp.proto",
                                               "apps/org/org.proto", "apps/user/user.proto"}));
  // Counts top-level messages only; nested ones such as RegisterRequest.Organization are not
  // included.
  EXPECT_EQ(AuthFile()->message_type_count(), 53);
  EXPECT_EQ(AuthFile()->enum_type_count(), 0);
  EXPECT_EQ(orgLoginModel::descriptor()->full_name(), "orgLoginModel");
  // A nested message is joined with an underscore in its C++ class name but with a dot in its
  // schema name.
  EXPECT_EQ(RegisterRequest_Organization::descriptor()->full_name(),
            "RegisterRequest.Organization");
  // No field carries an option.
  for (int i = 0; i < AuthFile()->message_type_count(); ++i) {
    const auto* m = AuthFile()->message_type(i);
    for (int f = 0; f < m->field_count(); ++f) {
      // Options that serialize to zero bytes have nothing set. The loop covers the fields of
      // top-level messages.
      EXPECT_EQ(m->field(f)->options().ByteSizeLong(), 0u) << m->field(f)->full_name();
    }
  }
}

TEST(AuthSchema, ServiceRoutesInSchemaOrder) {
  // A row whose verb is "post" is checked as a POST with a body; any other verb is checked as a
  // GET.
  struct Rpc {
    const char* name;
    const char* verb;
    const char* path;
    const char* request;
    const char* response;
  };
  // Rows are matched to methods by position, so a new RPC needs its row at the same place as in
  // the schema. ConfirmDevice answers with LoginResponse, as Login does.
  const Rpc want[] = {
      {"Login", "post", "/api/users/login", "LoginRequest", "LoginResponse"},
      {"Register", "post", "/api/users/register", "RegisterRequest", "RegisterResponse"},
      {"Forgot", "post", "/api/users/forgot", "ForgotRequest", "ForgotResponse"},
      {"Confirmation", "post", "/api/users/confirmation", "ConfirmationRequest",
       "ConfirmationResponse"},
      {"ResendConfirmation", "post", "/api/users/confirmation/resend", "ResendConfirmationRequest",
       "ResendConfirmationResponse"},
      {"ChangePassword", "post", "/api/users/password/change", "ChangePasswordRequest",
       "ChangePasswordResponse"},
      {"GetLoginData", "get", "/api/auth/login-data/{org_id}", "GetLoginDataRequest",
       "GetLoginDataResponse"},
      {"ConfirmDevice", "post", "/api/users/2fa/confirm", "ConfirmDeviceRequest", "LoginResponse"},
      {"ResendDeviceCode", "post", "/api/users/2fa/resend", "ResendDeviceCodeRequest",
       "ResendDeviceCodeResponse"},
      {"ListDevices", "post", "/api/users/devices", "ListDevicesRequest", "ListDevicesResponse"},
      {"ListOrgDevices", "post", "/api/users/devices/org", "ListOrgDevicesRequest",
       "ListOrgDevicesResponse"},
      {"AuthorizeDevice", "post", "/api/users/devices/authorize", "AuthorizeDeviceRequest",
       "AuthorizeDeviceResponse"},
      {"RenameDevice", "post", "/api/users/devices/rename", "RenameDeviceRequest",
       "RenameDeviceResponse"},
      {"RevokeDevice", "post", "/api/users/devices/revoke", "RevokeDeviceRequest",
       "RevokeDeviceResponse"},
      {"RevokeDevices", "post", "/api/users/devices/revoke-many", "RevokeDevicesRequest",
       "RevokeDevicesResponse"},
      {"DeleteDevices", "post", "/api/users/devices/delete", "DeleteDevicesRequest",
       "DeleteDevicesResponse"},
      {"SetTwoFactorAuth", "post", "/api/users/2fa/setting", "SetTwoFactorAuthRequest",
       "SetTwoFactorAuthResponse"},
      {"SetupTotp", "post", "/api/users/2fa/totp/setup", "SetupTotpRequest", "SetupTotpResponse"},
      {"ConfirmTotp", "post", "/api/users/2fa/totp/confirm", "ConfirmTotpRequest",
       "ConfirmTotpResponse"},
      {"DisableTotp", "post", "/api/users/2fa/totp/disable", "DisableTotpRequest",
       "DisableTotpResponse"},
      {"SetRequireAuthorizedDevice", "post", "/api/users/devices/require",
       "SetRequireAuthorizedDeviceRequest", "SetRequireAuthorizedDeviceResponse"},
      {"GetWhiteLabelConfig", "get", "/api/auth/whitelabel", "GetWhiteLabelConfigRequest",
       "GetWhiteLabelConfigResponse"},
      {"GetPasskeyChallenge", "post", "/api/auth/passkey/challenge", "GetPasskeyChallengeRequest",
       "GetPasskeyChallengeResponse"},
      {"SetDevicePasskey", "post", "/api/users/devices/passkey", "SetDevicePasskeyRequest",
       "SetDevicePasskeyResponse"},
      {"Logout", "post", "/api/users/logout", "LogoutRequest", "LogoutResponse"},
  };
  ASSERT_EQ(AuthFile()->service_count(), 1);
  const auto* svc = AuthFile()->service(0);
  EXPECT_EQ(svc->full_name(), "AuthService");
  // Stops the test on a different count, since the loop below indexes both the service and the
  // table up to 25.
  ASSERT_EQ(svc->method_count(), 25);
  for (int i = 0; i < 25; ++i) {
    const auto* m = svc->method(i);
    const Rpc& w = want[i];
    // Adds the RPC's name to each failure inside the loop, which would otherwise show only the
    // values.
    SCOPED_TRACE(w.name);
    EXPECT_EQ(m->name(), w.name);
    // Without a package the call path is just the service and the method, as in
    // "/AuthService/Login".
    EXPECT_EQ("/" + m->service()->full_name() + "/" + m->name(),
              std::string("/AuthService/") + w.name);
    EXPECT_EQ(m->input_type()->full_name(), w.request);
    EXPECT_EQ(m->output_type()->full_name(), w.response);
    EXPECT_FALSE(m->client_streaming() || m->server_streaming());
    // The HTTP route is kept in the google.api.http extension of the method's options.
    const auto& rule = m->options().GetExtension(google::api::http);
    EXPECT_EQ(rule.additional_bindings_size(), 0);
    if (std::string(w.verb) == "post") {
      EXPECT_EQ(rule.post(), w.path);
      // "*" maps the whole request body onto the message. A GET has no body, so its fields come
      // from the path, like {org_id}, or from the query.
      EXPECT_EQ(rule.body(), "*");
    } else {
      EXPECT_EQ(rule.get(), w.path);
      EXPECT_EQ(rule.body(), "");
    }
  }
}

TEST(AuthSchema, FieldsNumbersAndJsonNames) {
  const auto* req = LoginRequest::descriptor();
  std::vector<std::pair<int, std::string>> order;
  // Fields are visited in declaration order, not by number, which is why captchaToken with number
  // 30 comes fourth, ahead of orgId with 4.
  for (int i = 0; i < req->field_count(); ++i)
    order.emplace_back(req->field(i)->number(), req->field(i)->json_name());
  EXPECT_EQ(order, (std::vector<std::pair<int, std::string>>{{1, "username"},
                                                             {2, "password"},
                                                             {3, "deviceId"},
                                                             {30, "captchaToken"},
                                                             {4, "orgId"},
                                                             {5, "machineId"},
                                                             {6, "withoutSession"}}));
  const auto* org = orgLoginModel::descriptor();
  EXPECT_EQ(org->field_count(), 16);
  // The lookup takes the name declared in the schema, not the JSON name permissoesByKey.
  const auto* perms = org->FindFieldByName("permissoes_by_key");
  ASSERT_NE(perms, nullptr);
  EXPECT_TRUE(perms->is_map());
  EXPECT_EQ(perms->number(), 10);
  // These two field types come from the imported org and user schemas, which do have packages.
  EXPECT_EQ(org->FindFieldByName("white_label")->message_type()->full_name(),
            "org.WhiteLabelConfig");
  EXPECT_EQ(LoginResponse::descriptor()->FindFieldByName("settings")->message_type()->full_name(),
            "user.UserSettings");
  // The totals catch a field added or removed in messages whose fields are not listed one by one
  // here.
  EXPECT_EQ(DeviceView::descriptor()->field_count(), 19);
  EXPECT_EQ(RegisterRequest::descriptor()->field_count(), 23);
  EXPECT_EQ(RegisterRequest_Organization::descriptor()->field_count(), 14);
}

TEST(AuthSchema, JsonAndBinaryForms) {
  // captchaToken in JSON and number 30 in binary are the same field.
  LoginRequest a;
  // The unknown futureField must not make the reading fail, so that older code can take messages
  // from newer senders.
  ASSERT_TRUE(ParseLenient(R"({"captchaToken":"c","username":"u","futureField":1})", &a));
  LoginRequest b;
  ASSERT_TRUE(b.ParseFromString(a.SerializeAsString()));
  EXPECT_EQ(b.captcha_token(), "c");
  // The declared name is accepted on input as well as the JSON name.
  ASSERT_TRUE(ParseLenient(R"({"captcha_token":"d"})", &b));
  EXPECT_EQ(b.captcha_token(), "d");

  EXPECT_EQ(StoredJson(LogoutRequest()), nlohmann::json::object());
  EXPECT_EQ(LogoutRequest().SerializeAsString(), "");
  EXPECT_EQ(StoredJson(SetupTotpRequest()), nlohmann::json::object());

  DeviceView d;
  d.set_number(7);
  // The protobuf JSON mapping writes 64-bit integers as strings, since many readers hold numbers
  // as doubles. On input both "7" and 7 are taken.
  EXPECT_EQ(StoredJson(d)["number"], "7");
  for (const char* in : {R"({"number":"7"})", R"({"number":7})"}) {
    DeviceView r;
    ASSERT_TRUE(ParseLenient(in, &r)) << in;
    EXPECT_EQ(r.number(), 7);
    // A nested message missing from the JSON stays unset, which tells "no date" apart from a zero
    // date.
    EXPECT_FALSE(r.has_revoked_at());
  }

  // A permission present with false grants nothing; a missing current org
  // reads as empty.
  LoginResponse resp;
  ASSERT_TRUE(
      ParseLenient(R"({"currentOrg":{"permissoesByKey":{"vendas.dorvesta":false}}})", &resp));
  // at() requires the key to exist, so this also shows that an entry whose value is false is kept
  // in the map. Code that checks a permission must look at the value, not just at the key.
  EXPECT_FALSE(resp.current_org().permissoes_by_key().at("vendas.dorvesta"));
  LoginResponse empty;
  EXPECT_FALSE(empty.has_current_org());
  // The getter of an unset message returns its default instance, so the map can be read without
  // checking has_current_org() first. count() is used because at() needs an existing key.
  EXPECT_EQ(empty.current_org().permissoes_by_key().count("vendas.dorvesta"), 0u);

  // Wrong JSON type fails the whole message.
  LoginRequest bad;
  // A string is not converted to a boolean.
  EXPECT_FALSE(ParseLenient(R"({"withoutSession":"yes-please"})", &bad));

  RegisterRequest reg;
  ASSERT_TRUE(ParseLenient(R"({"name":"n"})", &reg));
  // Reading other fields does not create the nested organization, so its presence shows whether
  // the sender gave one.
  EXPECT_FALSE(reg.has_organization());
}

}  // namespace
