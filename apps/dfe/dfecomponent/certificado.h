// Where the fiscal code finds the company certificate: a loader the caller
// gives with the rest of its dependencies. Without one the certificate comes
// from the cloud's file manager; the terminal gives its data-folder store so
// that a DANFCE is signed offline.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "base/context.h"

namespace dv::dfecomponent {

// (context, certificate file name) → path of the file on this machine.
using CarregaCertificadoFn =
    std::function<absl::StatusOr<std::string>(const Context&, std::string_view)>;

}  // namespace dv::dfecomponent
