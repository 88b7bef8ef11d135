// The remote providers a cloud host installs on its bus.
#pragma once

#include "apps/eventbus/eventbus.h"

namespace dv::eventbus {

// Pub/Sub over the environment's addresses, and the workflow engine, whose
// wire client this build lacks (its loader then logs the connection error).
RemoteFactory FabricaDaNuvem();

}  // namespace dv::eventbus
