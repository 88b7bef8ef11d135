// Instants as protobuf timestamps, and the system's clock in that form. Every
// "now" of the services comes from types::Time::Now.
#pragma once

#include <cstdint>

#include "absl/time/time.h"
#include "google/protobuf/timestamp.pb.h"
#include "types/time.h"

namespace dv::types {

// The same instant, to the nanosecond: seconds rounded toward the past and
// nanos in [0, 1e9), as the timestamp's form requires.
inline void SetTimestamp(absl::Time t, google::protobuf::Timestamp* ts) {
  const int64_t s = absl::ToUnixSeconds(t);
  ts->set_seconds(s);
  ts->set_nanos(static_cast<int32_t>(absl::ToInt64Nanoseconds(t - absl::FromUnixSeconds(s))));
}
inline void SetTimestamp(const Time& t, google::protobuf::Timestamp* ts) {
  SetTimestamp(t.instant(), ts);
}

inline google::protobuf::Timestamp ToTimestamp(absl::Time t) {
  google::protobuf::Timestamp ts;
  SetTimestamp(t, &ts);
  return ts;
}

inline absl::Time Instante(const google::protobuf::Timestamp& ts) {
  return absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos());
}

// Within the years 1..9999, nanoseconds within a second.
inline bool TimestampValido(const google::protobuf::Timestamp& ts) {
  constexpr int64_t kMinSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr int64_t kMaxSeconds = 253402300800;  // 10000-01-01T00:00:00Z (excluded)
  return ts.seconds() >= kMinSeconds && ts.seconds() < kMaxSeconds && ts.nanos() >= 0 &&
         ts.nanos() < 1000000000;
}

// Now, as a timestamp.
inline google::protobuf::Timestamp Agora() { return ToTimestamp(Time::Now().instant()); }
inline void Agora(google::protobuf::Timestamp* ts) { SetTimestamp(Time::Now().instant(), ts); }

}  // namespace dv::types
