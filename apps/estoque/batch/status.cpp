/*
 * Works out the status a batch shows, changing the message in place: quantity decides first, then
 * expiry.
 */
#include "apps/estoque/batch/status.h"

#include "date/date.h"
#include "timezone/timezone.h"

namespace dv::batch {

void ResolveStatus(::batch::Batch& batch, const dv::types::Time& now) {
  if (batch.quantity() < 1) {
    batch.set_status(::batch::BATCH_STATUS_DEPLETED);
    return;
  }
  if (!batch.has_expiration_date()) return;
  const auto& ts = batch.expiration_date();
  const absl::Time expiry = absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos());
  // Compared by day: a batch that expired today at 08:00 still keeps its status at 14:00.
  const auto start = dv::date::GetStartOfTheDay(now.In(dv::timezone::BusinessZone()));
  if (expiry < start.instant()) batch.set_status(::batch::BATCH_STATUS_EXPIRED);
}

}  // namespace dv::batch
