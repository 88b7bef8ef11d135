// Short links: a public URL-shortening web API ({"url"} in, {"link"} out)
// whose address and display name are settings (requests.shortener.url and
// requests.shortener.name) its caller reads and gives, and the resolution of
// short links found in messages. Without an address (the terminal),
// ShortenURL fails and callers keep the full link.
#pragma once

#include <string>

#include "absl/status/statusor.h"
#include "base/context.h"
#include "requests/client.h"

namespace dv::requests {

struct ShortenerSettings {
  std::string url;   // the API's endpoint
  std::string name;  // its display name, in error texts
};

absl::StatusOr<std::string> ShortenURL(const Context& ctx, const ShortenerSettings& settings,
                                       const std::string& link);
// The endpoint's host without port, lower case; "" when it does not parse.
std::string ShortURLHost(const ShortenerSettings& settings);
// The Location of the short link's first answer (3xx), as sent. The hooks
// replace the guard's resolver and internal test (tests).
absl::StatusOr<std::string> ResolveShortURL(const Context& ctx, const std::string& link,
                                            Resolver resolve = nullptr,
                                            InternalTest is_internal = nullptr);

}  // namespace dv::requests
