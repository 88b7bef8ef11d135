// The client of `user.UserService`, one method per RPC ("/user.UserService/
// <RPC>"). The user service belongs to the cloud: nothing here implements the
// interface, and the terminal neither serves nor calls it (its logins go
// through the authentication API, its sessions through the sync API).
#pragma once

#include "absl/status/statusor.h"
#include "apps/user/user.pb.h"
#include "base/context.h"

namespace dv::userservice {

// Every RPC is a pure virtual method of the same shape: the Context and the request go in by const
// reference, and either the response or an error status comes out. A concrete client must override
// all 24 methods, the same number UserSchema.MatchesReferenceTables expects in the proto service,
// so a new RPC means a new method here and in each implementation.
class UserServiceClient {
 public:
  // Virtual so that an implementation held through a UserServiceClient pointer is destroyed by its
  // own destructor.
  virtual ~UserServiceClient() = default;

  virtual absl::StatusOr<::user::CreateUserResponse> Create(
      const Context& ctx, const ::user::CreateUserRequest& req) = 0;
  virtual absl::StatusOr<::user::UpdateUserResponse> Update(
      const Context& ctx, const ::user::UpdateUserRequest& req) = 0;
  // Over HTTP the id of this request comes from the path, and hard and org_id from the query; a
  // caller of this method sets all of them on req.
  virtual absl::StatusOr<::user::DeleteUserResponse> Delete(
      const Context& ctx, const ::user::DeleteUserRequest& req) = 0;
  virtual absl::StatusOr<::user::ListUserResponse> List(const Context& ctx,
                                                        const ::user::ListUserRequest& req) = 0;
  virtual absl::StatusOr<::user::GetUserResponse> Get(const Context& ctx,
                                                      const ::user::GetUserRequest& req) = 0;
  virtual absl::StatusOr<::user::ChangeUserStatusResponse> ChangeUserStatus(
      const Context& ctx, const ::user::ChangeUserStatusRequest& req) = 0;
  // This request names the user in user_id, where those of Get, ChangeUserStatus and
  // RemoveAccessCode use id.
  virtual absl::StatusOr<::user::SetUserGroupResponse> SetUserGroup(
      const Context& ctx, const ::user::SetUserGroupRequest& req) = 0;
  virtual absl::StatusOr<::user::SetDefaultOrgResponse> SetDefaultOrg(
      const Context& ctx, const ::user::SetDefaultOrgRequest& req) = 0;
  virtual absl::StatusOr<::user::RequestEmailChangeResponse> RequestEmailChange(
      const Context& ctx, const ::user::RequestEmailChangeRequest& req) = 0;
  // The answer embeds the change request, whose codes and tokens are input-only fields;
  // dv::obj::WithoutInputOnly gives a form of the message without them.
  virtual absl::StatusOr<::user::ConfirmEmailChangeResponse> ConfirmEmailChange(
      const Context& ctx, const ::user::ConfirmEmailChangeRequest& req) = 0;
  // The request has no fields, so whatever tells one caller's pending change from another's has to
  // come through ctx.
  virtual absl::StatusOr<::user::GetPendingEmailChangeResponse> GetPendingEmailChange(
      const Context& ctx, const ::user::GetPendingEmailChangeRequest& req) = 0;
  virtual absl::StatusOr<::user::AuthLoginResponse> AuthLogin(
      const Context& ctx, const ::user::AuthLoginRequest& req) = 0;
  virtual absl::StatusOr<::user::AuthForgotPasswordResponse> AuthForgotPassword(
      const Context& ctx, const ::user::AuthForgotPasswordRequest& req) = 0;
  virtual absl::StatusOr<::user::AuthResetPasswordResponse> AuthResetPassword(
      const Context& ctx, const ::user::AuthResetPasswordRequest& req) = 0;
  virtual absl::StatusOr<::user::AuthChangePasswordResponse> AuthChangePassword(
      const Context& ctx, const ::user::AuthChangePasswordRequest& req) = 0;
  virtual absl::StatusOr<::user::AuthSetPasswordResponse> AuthSetPassword(
      const Context& ctx, const ::user::AuthSetPasswordRequest& req) = 0;
  // Answers with the same message type as AuthLogin, so one piece of code can read the result of
  // both calls.
  virtual absl::StatusOr<::user::AuthLoginResponse> AuthConfirmDevice(
      const Context& ctx, const ::user::AuthConfirmDeviceRequest& req) = 0;
  virtual absl::StatusOr<::user::AuthResendDeviceCodeResponse> AuthResendDeviceCode(
      const Context& ctx, const ::user::AuthResendDeviceCodeRequest& req) = 0;
  virtual absl::StatusOr<::user::AuthVerifyCredentialResponse> AuthVerifyCredential(
      const Context& ctx, const ::user::AuthVerifyCredentialRequest& req) = 0;
  virtual absl::StatusOr<::user::ConfereSessoesDoTerminalResponse> ConfereSessoesDoTerminal(
      const Context& ctx, const ::user::ConfereSessoesDoTerminalRequest& req) = 0;
  virtual absl::StatusOr<::user::GenerateAccessCodeResponse> GenerateAccessCode(
      const Context& ctx, const ::user::GenerateAccessCodeRequest& req) = 0;
  virtual absl::StatusOr<::user::RemoveAccessCodeResponse> RemoveAccessCode(
      const Context& ctx, const ::user::RemoveAccessCodeRequest& req) = 0;
  virtual absl::StatusOr<::user::UnlockLoginResponse> UnlockLogin(
      const Context& ctx, const ::user::UnlockLoginRequest& req) = 0;
  virtual absl::StatusOr<::user::UnblockUserResponse> UnblockUser(
      const Context& ctx, const ::user::UnblockUserRequest& req) = 0;
};

}  // namespace dv::userservice
