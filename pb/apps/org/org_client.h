// The client of `org.OrgService`, one method per RPC, through which services
// reach the cloud's organisation service ("/org.OrgService/<RPC>"). The
// organisation service is not part of this program: nothing here implements
// the interface, and the terminal holds none.
#pragma once

#include "absl/status/statusor.h"
#include "apps/org/org.pb.h"
#include "base/context.h"

namespace dv::orgservice {

// The 29 methods match the 29 RPCs that the schema test counts in `org.OrgService`, of which 27
// carry an HTTP route. All are pure virtual, so a method added here stops each concrete
// implementer, fakes included, from compiling until it is defined.
class OrgServiceClient {
 public:
  // Virtual, so that an implementation can be destroyed through a pointer to this interface.
  virtual ~OrgServiceClient() = default;

  // As in the methods below, the result holds either the response or an error status; check ok()
  // before reading the value, since a StatusOr without one aborts or throws on access.
  virtual absl::StatusOr<::org::CreateOrgResponse> Create(const Context& ctx,
                                                          const ::org::CreateOrgRequest& req) = 0;
  virtual absl::StatusOr<::org::UpdateOrgResponse> Update(const Context& ctx,
                                                          const ::org::UpdateOrgRequest& req) = 0;
  // The request carries `hard` beside the id; on the HTTP route it comes from the query, as in
  // DELETE /api/orgs/o1?hard=true.
  virtual absl::StatusOr<::org::DeleteOrgResponse> Delete(const Context& ctx,
                                                          const ::org::DeleteOrgRequest& req) = 0;
  // Takes the same messages as the in-process `ListOrgs`, but the request is const here, so an
  // implementation cannot write filter defaults back into it.
  virtual absl::StatusOr<::org::ListOrgResponse> List(const Context& ctx,
                                                      const ::org::ListOrgRequest& req) = 0;
  virtual absl::StatusOr<::org::GetOrgResponse> Get(const Context& ctx,
                                                    const ::org::GetOrgRequest& req) = 0;
  virtual absl::StatusOr<::org::InviteResponse> Invite(const Context& ctx,
                                                       const ::org::InviteRequest& req) = 0;
  virtual absl::StatusOr<::org::ListInviteUserResponse> ListInviteUser(
      const Context& ctx, const ::org::ListInviteUserRequest& req) = 0;
  // Needs two ids: on the HTTP route the invitation's comes from the path and the organisation's
  // from the query.
  virtual absl::StatusOr<::org::GetInvitationResponse> GetInvitation(
      const Context& ctx, const ::org::GetInvitationRequest& req) = 0;
  // On the HTTP route the path's invitation id replaces one sent in the body, while `orgId` is
  // read from the body.
  virtual absl::StatusOr<::org::InvitationAcceptResponse> InvitationAccept(
      const Context& ctx, const ::org::InvitationAcceptRequest& req) = 0;
  virtual absl::StatusOr<::org::InvitationRejectResponse> InvitationReject(
      const Context& ctx, const ::org::InvitationRejectRequest& req) = 0;
  virtual absl::StatusOr<::org::RemoveUserResponse> RemoveUser(
      const Context& ctx, const ::org::RemoveUserRequest& req) = 0;
  virtual absl::StatusOr<::org::MudaRevendaResponse> MudaRevenda(
      const Context& ctx, const ::org::MudaRevendaRequest& req) = 0;
  virtual absl::StatusOr<::org::UpdateRevendaSupportResponse> UpdateRevendaSupport(
      const Context& ctx, const ::org::UpdateRevendaSupportRequest& req) = 0;
  virtual absl::StatusOr<::org::UpdatePortalSlugResponse> UpdatePortalSlug(
      const Context& ctx, const ::org::UpdatePortalSlugRequest& req) = 0;
  // The HTTP route fills no field of this request: a plain GET on /api/orgs/group arrives as an
  // empty message.
  virtual absl::StatusOr<::org::GetOrgGroupResponse> GetOrgGroup(
      const Context& ctx, const ::org::GetOrgGroupRequest& req) = 0;
  // In the group, zero values are choices: a `sync` entry without `on_delete` means propagate, and
  // a missing `credit_limit` means per company. Callers wanting something else must set them.
  virtual absl::StatusOr<::org::SaveOrgGroupResponse> SaveOrgGroup(
      const Context& ctx, const ::org::SaveOrgGroupRequest& req) = 0;
  virtual absl::StatusOr<::org::DeleteOrgGroupResponse> DeleteOrgGroup(
      const Context& ctx, const ::org::DeleteOrgGroupRequest& req) = 0;
  virtual absl::StatusOr<::org::VerifyOrgGroupResponse> VerifyOrgGroup(
      const Context& ctx, const ::org::VerifyOrgGroupRequest& req) = 0;
  virtual absl::StatusOr<::org::GetRevendaWhiteLabelResponse> GetRevendaWhiteLabel(
      const Context& ctx, const ::org::GetRevendaWhiteLabelRequest& req) = 0;
  // The request shares field names with `WhiteLabelConfig` but not numbers (`favicon_url` is 7
  // here and 8 there), so convert between them by name and not through serialized bytes.
  virtual absl::StatusOr<::org::UpdateRevendaWhiteLabelResponse> UpdateRevendaWhiteLabel(
      const Context& ctx, const ::org::UpdateRevendaWhiteLabelRequest& req) = 0;
  virtual absl::StatusOr<::org::ReviewRevendaWhiteLabelResponse> ReviewRevendaWhiteLabel(
      const Context& ctx, const ::org::ReviewRevendaWhiteLabelRequest& req) = 0;
  virtual absl::StatusOr<::org::GetOrgBrandingResponse> GetOrgBranding(
      const Context& ctx, const ::org::GetOrgBrandingRequest& req) = 0;
  // The method's name is shorter than its messages' (`RequestDeletion` against
  // `RequestOrgDeletionRequest`), and the same holds for `ConfirmDeletion`, so one cannot be
  // derived from the other.
  virtual absl::StatusOr<::org::RequestOrgDeletionResponse> RequestDeletion(
      const Context& ctx, const ::org::RequestOrgDeletionRequest& req) = 0;
  virtual absl::StatusOr<::org::ConfirmOrgDeletionResponse> ConfirmDeletion(
      const Context& ctx, const ::org::ConfirmOrgDeletionRequest& req) = 0;
  // On the HTTP route `orgId` comes from the path and `reason` from the body.
  virtual absl::StatusOr<::org::BlockOrgResponse> BlockOrg(const Context& ctx,
                                                           const ::org::BlockOrgRequest& req) = 0;
  virtual absl::StatusOr<::org::UnblockOrgResponse> UnblockOrg(
      const Context& ctx, const ::org::UnblockOrgRequest& req) = 0;
  virtual absl::StatusOr<::org::ListSignupAttemptsResponse> ListSignupAttempts(
      const Context& ctx, const ::org::ListSignupAttemptsRequest& req) = 0;
  virtual absl::StatusOr<::org::ReleaseSignupReviewResponse> ReleaseSignupReview(
      const Context& ctx, const ::org::ReleaseSignupReviewRequest& req) = 0;
  virtual absl::StatusOr<::org::RecordSignupAttemptResponse> RecordSignupAttempt(
      const Context& ctx, const ::org::RecordSignupAttemptRequest& req) = 0;
};

}  // namespace dv::orgservice
