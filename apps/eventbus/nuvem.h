// The remote providers a cloud host installs on its bus.
#pragma once

#include "apps/eventbus/eventbus.h"
#include "apps/eventbus/pubsub.h"

namespace dv::eventbus {

// Pub/Sub at the given addresses (Google's, or the emulator's when
// PUBSUB_EMULATOR_HOST is set), the workflow engine, whose wire client this
// build lacks (its loader then logs the connection error), and the secret
// store the loader reads a CONFIG_SECRET through.
RemoteFactory FabricaDaNuvem(
    PubSubEnderecos enderecos = EnderecosDoAmbiente(),
    std::function<absl::StatusOr<std::string>(const std::string&)> segredos = nullptr);

}  // namespace dv::eventbus
