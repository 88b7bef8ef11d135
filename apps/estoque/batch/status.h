// The status a batch shows: worked out at read time from its quantity and
// expiry date. The terminal's batch list applies it to every stored batch
// before it filters by status; nothing is written back.
#pragma once

#include "apps/estoque/batch/batch.pb.h"
#include "types/time.h"

namespace dv::batch {

// Quantity below 1 → BATCH_STATUS_DEPLETED, whatever was stored; else an
// expiry before today's 00:00 in the business zone → BATCH_STATUS_EXPIRED;
// else the stored status stays. ACTIVE is never set here.
void ResolveStatus(::batch::Batch& batch, const dv::types::Time& now);

}  // namespace dv::batch
