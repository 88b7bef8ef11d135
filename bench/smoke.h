// A smoke run of the benchmarks (DV_BENCH_SMOKE=1, as CI runs them): every
// benchmark once, on a small sample of its data, so that one that no longer
// builds, starts or answers shows; its figures mean nothing. Without it each
// benchmark keeps the sizes and times its figures in README.md were taken with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace dv::bench {

inline bool SmokeRun() {
  static const bool smoke = [] {
    const char* v = std::getenv("DV_BENCH_SMOKE");
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
  }();
  return smoke;
}

// `n` records, or at most `sample` of them in a smoke run.
inline int64_t Size(int64_t n, int64_t sample = 300) {
  return SmokeRun() ? std::min(n, sample) : n;
}

// A benchmark's own minimum time, or the shortest run in a smoke run.
inline double MinSeconds(double s) { return SmokeRun() ? 0.001 : s; }

// A benchmark's own iteration count, or one in a smoke run.
inline int64_t Times(int64_t n) { return SmokeRun() ? 1 : n; }

}  // namespace dv::bench
