/*
 * Checks ResolveStatus against a table of quantities, expiry dates and stored statuses at one
 * fixed instant, then checks the day boundary with a clock that reads in UTC. Now and At both
 * build their times in the business zone, so the dates in the table read as local dates.
 */
#include "apps/estoque/batch/status.h"

#include <gtest/gtest.h>

#include "timezone/timezone.h"

namespace {

using ::batch::Batch;
using dv::types::Time;

// 2026-06-10 14:00 at the counter (America/Fortaleza, UTC-3).
Time Now() {
  return Time::FromCivil(absl::CivilSecond(2026, 6, 10, 14, 0, 0), dv::timezone::BusinessZone());
}

// A timestamp for a local wall-clock minute; seconds and nanos stay 0.
google::protobuf::Timestamp At(int y, int m, int d, int hh, int mm) {
  const absl::Time t =
      absl::FromCivil(absl::CivilSecond(y, m, d, hh, mm, 0), dv::timezone::BusinessZone());
  google::protobuf::Timestamp ts;
  ts.set_seconds(absl::ToUnixSeconds(t));
  return ts;
}

TEST(ResolveStatus, QuantityThenExpiryThenStored) {
  struct Case {
    const char* name;
    int64_t quantity;
    std::optional<google::protobuf::Timestamp> expiry;
    ::batch::BatchStatus stored, want;
  };
  // The order of precedence is what the rows pin down: quantity over expiry, expiry over the
  // stored status. The row at today's 00:00 fixes the comparison as strict, since an expiry equal
  // to the start of the day is not yet expired.
  const std::vector<Case> cases = {
      {"empty batch expiring next year", 0, At(2027, 1, 1, 0, 0), ::batch::BATCH_STATUS_ACTIVE,
       ::batch::BATCH_STATUS_DEPLETED},
      {"negative quantity", -3, std::nullopt, ::batch::BATCH_STATUS_ACTIVE,
       ::batch::BATCH_STATUS_DEPLETED},
      {"empty wins over blocked", 0, std::nullopt, ::batch::BATCH_STATUS_BLOCKED,
       ::batch::BATCH_STATUS_DEPLETED},
      {"empty wins over expired", 0, At(2026, 6, 9, 10, 0), ::batch::BATCH_STATUS_EXPIRED,
       ::batch::BATCH_STATUS_DEPLETED},
      {"expired yesterday", 5, At(2026, 6, 9, 23, 59), ::batch::BATCH_STATUS_ACTIVE,
       ::batch::BATCH_STATUS_EXPIRED},
      {"expired wins over blocked", 5, At(2026, 6, 1, 0, 0), ::batch::BATCH_STATUS_BLOCKED,
       ::batch::BATCH_STATUS_EXPIRED},
      {"expires today at 23:00 keeps its status", 5, At(2026, 6, 10, 23, 0),
       ::batch::BATCH_STATUS_ACTIVE, ::batch::BATCH_STATUS_ACTIVE},
      {"expires at today's first instant", 5, At(2026, 6, 10, 0, 0), ::batch::BATCH_STATUS_BLOCKED,
       ::batch::BATCH_STATUS_BLOCKED},
      {"blocked without expiry stays blocked", 2, std::nullopt, ::batch::BATCH_STATUS_BLOCKED,
       ::batch::BATCH_STATUS_BLOCKED},
      {"never set back to active", 4, std::nullopt, ::batch::BATCH_STATUS_DEPLETED,
       ::batch::BATCH_STATUS_DEPLETED},
      {"unset stays unset", 4, At(2026, 7, 1, 0, 0), ::batch::BATCH_STATUS_UNSPECIFIED,
       ::batch::BATCH_STATUS_UNSPECIFIED},
  };
  for (const auto& c : cases) {
    Batch b;
    b.set_quantity(c.quantity);
    b.set_status(c.stored);
    // No expiry must leave the field absent: a present but zero timestamp would be 1970 and count
    // as expired.
    if (c.expiry) *b.mutable_expiration_date() = *c.expiry;
    dv::batch::ResolveStatus(b, Now());
    // Names are compared instead of numbers so that a failure prints readable statuses.
    EXPECT_EQ(::batch::BatchStatus_Name(b.status()), ::batch::BatchStatus_Name(c.want)) << c.name;
  }
}

// The day boundary is the business zone's, whatever zone the clock reads in:
// 01:00 UTC on the 10th is still the 9th at the counter.
TEST(ResolveStatus, DayOfTheBusinessZone) {
  // This instant is 22:00 on the 9th in the business zone, so the day starts at 00:00 on the 9th
  // and an expiry at 08:00 that day is not before it. A day taken in UTC would start at 21:00
  // local on the 9th and turn the batch to EXPIRED.
  const Time now(absl::FromCivil(absl::CivilSecond(2026, 6, 10, 1, 0, 0), absl::UTCTimeZone()));
  Batch b;
  b.set_quantity(1);
  b.set_status(::batch::BATCH_STATUS_ACTIVE);
  *b.mutable_expiration_date() = At(2026, 6, 9, 8, 0);
  dv::batch::ResolveStatus(b, now);
  EXPECT_EQ(b.status(), ::batch::BATCH_STATUS_ACTIVE);
}

}  // namespace
