// Where the fiscal code finds the company certificate. Unset by default (the
// certificate comes from the cloud's file manager); the terminal sets it to
// its data-folder store so that a DANFCE is signed offline.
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

// Installs the loader; set once at start-up, before the API serves.
void DefineCarregaCertificado(CarregaCertificadoFn fn);
// The installed loader, or an empty function.
CarregaCertificadoFn CarregaCertificado();

}  // namespace dv::dfecomponent
