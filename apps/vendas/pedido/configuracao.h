// The company configuration as the sales rules read it, through the shared
// configuration service (`configuracao::Get`, which joins the caller's
// transaction). Two needs, one reader each.
#pragma once

#include <optional>

#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "base/context.h"

namespace dv::pedido {

// The configuration; nullopt when no service is installed (every check that
// needs a configured limit is then off).
absl::StatusOr<std::optional<::config::Config>> LeConfiguracao(const Context& ctx);

// The configuration, empty (every default) when no service is installed.
absl::StatusOr<::config::Config> Configuracao(const Context& ctx);

}  // namespace dv::pedido
