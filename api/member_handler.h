// A service's member function as a method-table handler:
//   api::HandleMember(table, "/pkg.Service/Get", service, &Service::Get)
// for a member (Context&, const Req&) [const] -> absl::StatusOr<Resp>; the
// request and response types come from the member, so a registration names
// each method once.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "api/method_table.h"

namespace dv::api {

namespace internal {
template <typename Member>
struct MemberHandler;
template <typename Svc, typename Resp, typename Ctx, typename Req>
struct MemberHandler<absl::StatusOr<Resp> (Svc::*)(Ctx, const Req&) const> {
  using Request = Req;
  using Response = Resp;
};
template <typename Svc, typename Resp, typename Ctx, typename Req>
struct MemberHandler<absl::StatusOr<Resp> (Svc::*)(Ctx, const Req&)> {
  using Request = Req;
  using Response = Resp;
};
}  // namespace internal

// `service` is a pointer or shared pointer that outlives the table's use.
template <typename Svc, typename Member>
requires std::is_member_function_pointer_v<Member> absl::Status HandleMember(
    MethodTable& table, std::string_view full_method, Svc service, Member member,
    Transports transports = Transports::kAll) {
  using Request = typename internal::MemberHandler<Member>::Request;
  using Response = typename internal::MemberHandler<Member>::Response;
  return table.Handle<Request, Response>(
      full_method,
      [service = std::move(service), member](Context& ctx, const Request& r) {
        return ((*service).*member)(ctx, r);
      },
      transports);
}

}  // namespace dv::api
