// The display labels the message service holds for the enumerations of a
// message, in the order the screens list them: each entry the value's full
// name ("STATUS_SENT", "CHANNEL_EMAIL", …) and its Portuguese label.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dv::message {

using Rotulos = std::vector<std::pair<std::string, std::string>>;

struct RotulosDaMensagem {
  Rotulos status;
  Rotulos canais;
  Rotulos tipos;
  Rotulos prioridades;
  Rotulos rastreio;  // the tracking events
};

// Built once, from the enumerations' own names.
const RotulosDaMensagem& RotulosDasMensagens();

}  // namespace dv::message
