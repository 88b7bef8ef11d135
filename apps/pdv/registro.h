// Cloud registration: the first cloud login of an operator with the
// point-of-sale permission makes this terminal a member of the operator's
// organisation, and every start refuses a cloud other than the one the
// terminal was registered in.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "apps/pdv/auth_local.h"
#include "apps/pdv/device_state.h"
#include "apps/sync/device/cloud_client.h"
#include "base/context.h"
#include "base/errors.h"

namespace dv::pdv {

// Errors of the registration, recognised through any wrapping. A refused
// terminal and a refused operator are the cloud client's own errors.
inline constexpr const Sentinel& ErrTerminalRecusado = sync::ErrTerminalRecusado;
inline constexpr Sentinel ErrAguardandoAutorizacao{"pdv/aguardando-autorizacao",
                                                   "dispositivo aguardando autorização na nuvem"};
inline constexpr const Sentinel& ErrRegistroRecusado = sync::ErrRegistroRecusado;

// The terminal as the cloud sees it: identifier, name (nomeConfigurado while
// the cloud gave none), desktop application and version.
sync::DeviceInfo InfoDoDispositivo(const DeviceState& estado, std::string_view nomeConfigurado);

// Registers the terminal with the organisation under the operator's cloud
// token; a terminal already registered returns at once.
absl::Status RegistraDispositivo(const Context& ctx, sync::CloudClient& cloud, DeviceState& estado,
                                 const std::string& org_id, const std::string& cloud_token,
                                 const RegistroNaNuvem& registro);

// What follows a registration (also of a terminal registered before): the
// sync manager takes the identity and starts a cycle.
using AposRegistro = std::function<void(const DeviceFields&, const std::string& org_id)>;

// The local login's cloud-login callback over the registration.
AuthLocal::AoEntrarNaNuvemFn NovoAoEntrarNaNuvem(std::shared_ptr<sync::CloudClient> cloud,
                                                 std::shared_ptr<DeviceState> estado,
                                                 RegistroNaNuvem registro, AposRegistro apos);

// The configured cloud must be the registered one (one trailing "/" aside).
absl::Status CheckRegisteredCloud(const std::string& registrada, const std::string& configurada);

}  // namespace dv::pdv
