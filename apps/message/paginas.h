// The page-messaging clients of Meta's Graph API: a text from a Facebook
// page or an Instagram professional account to one recipient, with the
// account's page token as a Bearer credential.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/message/contas.h"
#include "base/context.h"
#include "nlohmann/json.hpp"
#include "requests/client.h"

namespace dv::message {

inline constexpr absl::Duration kTempoDoGraph = absl::Seconds(30);
inline constexpr char kVersaoDoGraph[] = "v21.0";

// Where the Graph API answers and the guarded client that reaches it.
struct GraphApi {
  std::string facebook = "https://graph.facebook.com";
  std::string instagram = "https://graph.instagram.com";
  std::shared_ptr<const requests::Client> http;
};

struct SendMessageResult {
  std::string recipient_id;
  std::string message_id;
};

namespace facebook {

struct Context {
  std::string access_token;
  std::string page_id;
  std::string api_version = kVersaoDoGraph;
  bool env_prod = true;
  std::string base_url;  // replaces the Graph address with its version
};

absl::StatusOr<Context> NewContextFromIntegration(const Integration* conta);
absl::Status Validate(const Context* c);
absl::StatusOr<SendMessageResult> SendMessage(const dv::Context& ctx, const GraphApi& api,
                                              const Context* c, const std::string& recipient,
                                              const std::string& text);
absl::Status MakeRequest(const dv::Context& ctx, const GraphApi& api, const Context& c,
                         const std::string& method, const std::string& path,
                         const nlohmann::json* body, nlohmann::json* out);

}  // namespace facebook

namespace instagram {

struct Context {
  std::string access_token;
  std::string user_id;
  std::string api_version = kVersaoDoGraph;
  bool env_prod = true;
  std::string login_type = "facebook";
  std::string base_url;
};

absl::StatusOr<Context> NewContextFromIntegration(const Integration* conta);
absl::StatusOr<SendMessageResult> SendMessage(const dv::Context& ctx, const GraphApi& api,
                                              const Context* c, const std::string& recipient,
                                              const std::string& text);
absl::Status MakeRequest(const dv::Context& ctx, const GraphApi& api, const Context& c,
                         const std::string& method, const std::string& path,
                         const nlohmann::json* body, nlohmann::json* out);
std::string GetBaseURL(const GraphApi& api, const Context& c);

}  // namespace instagram

}  // namespace dv::message
