// Whether an update of a serial number changed the number itself: the sales
// documents still pending rewrite the number when it did.
#pragma once

#include <optional>
#include <string>

#include "absl/status/statusor.h"
#include "apps/estoque/serial/serial.pb.h"
#include "apps/eventbus/eventbus.h"

namespace dv::serial {

struct Alteracao {
  std::optional<::serial::Serial> serial;  // set only when the number changed
  std::string anterior;                    // the previous number
};

// Reads an "EVENT_SERIAL_UPDATE": Data is the updated serial, the attribute
// "before_data" the one before. Changed when the previous number is not empty
// and differs byte for byte. Without "before_data": no change. A Data that
// does not fit the record logs "Erro ao deserializar JSON" and fails; text
// that is not JSON fails without that line.
absl::StatusOr<Alteracao> NumeroAlterado(const dv::eventbus::Message& msg);

}  // namespace dv::serial
