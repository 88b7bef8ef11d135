// The SMS provider's client: one operation, one SMS to one number, over
// the provider's JSON API with the account's token in X-API-TOKEN.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "nlohmann/json.hpp"
#include "requests/client.h"

namespace dv::message::zenvia {

inline constexpr char kSemToken[] = "token da Zenvia não informado";
inline constexpr absl::Duration kTempo = absl::Seconds(30);

// The provider refused the request (status 300 or more).
struct APIError {
  int status = 0;
  std::string code;
  std::string message;
  // "Zenvia recusou (status %d, %s): %s"
  std::string Text() const;
};

// The refusal a status carries, when it is one of the provider's.
std::optional<APIError> RefusalOf(const absl::Status& st);

class Client {
 public:
  // The token trimmed; base is the API's address, http the guarded client.
  Client(std::string token, std::string base, std::shared_ptr<const requests::Client> http);

  // The provider's id of the accepted SMS.
  absl::StatusOr<std::string> SendSMS(const Context& ctx, const std::string& from,
                                      const std::string& to, const std::string& text) const;
  // One call: path under the base address, a JSON body when given, the
  // answer's JSON into *out when wanted.
  absl::Status Call(const Context& ctx, const std::string& method, const std::string& path,
                    const nlohmann::json* body, nlohmann::json* out) const;

  const std::string& token() const { return token_; }

 private:
  std::string token_;
  std::string base_;
  std::shared_ptr<const requests::Client> http_;
};

}  // namespace dv::message::zenvia
