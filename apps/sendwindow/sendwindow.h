// The hours at which automatic messages may reach a customer: Monday to
// Saturday, from 08:00 up to (not including) 20:00, never on Sundays, read
// on the wall clock of the zone the caller names. Stateless; never fails.
#pragma once

#include "absl/time/time.h"

namespace dv::sendwindow {

// Whether a message may go out at t, read in zone.
bool Allows(absl::Time t, absl::TimeZone zone);

// The earliest allowed time at or after t in zone: t itself when allowed
// (fraction included), else 08:00:00 of the next allowed day.
absl::Time Next(absl::Time t, absl::TimeZone zone);

// Allows of now in America/Sao_Paulo (a fixed UTC-3 zone when the zone
// data does not load).
bool AllowsNow();

}  // namespace dv::sendwindow
