// The company configuration as the sales rules read it, through the reader
// the service was built with (which joins the caller's transaction). Two
// needs, one reader each.
#pragma once

#include <optional>

#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "base/context.h"

namespace dv::pedido {

class Service;

// The configuration; nullopt when the service has no reader (every check
// that needs a configured limit is then off).
absl::StatusOr<std::optional<::config::Config>> LeConfiguracao(const Service& s,
                                                               const Context& ctx);

// The configuration, empty (every default) when the service has no reader.
absl::StatusOr<::config::Config> Configuracao(const Service& s, const Context& ctx);

}  // namespace dv::pedido
