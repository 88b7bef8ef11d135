#include "tests/support/crash_loop.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace dv::testing {

CrashLoop::CrashLoop(CrashLoopOptions options) : options_(std::move(options)) {
  seed_ = options_.seed;
  if (seed_ == 0) {
    if (const char* env = std::getenv("DV_CRASH_SEED"); env && *env)
      seed_ = std::strtoull(env, nullptr, 10);
  }
  if (seed_ == 0)
    seed_ = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::string CrashLoop::Run(const std::function<std::unique_ptr<Process>(int round)>& start) {
  std::fprintf(stderr, "crash loop: DV_CRASH_SEED=%llu\n", static_cast<unsigned long long>(seed_));
  std::mt19937_64 rng(seed_);
  std::uniform_int_distribution<int64_t> pick(options_.min_run.count(), options_.max_run.count());
  const std::string repeat = " (DV_CRASH_SEED=" + std::to_string(seed_) + ")";
  for (int round = 0; round < options_.rounds; ++round) {
    auto wait = std::chrono::milliseconds(pick(rng));
    auto p = start(round);
    if (!p || !p->started())
      return "round " + std::to_string(round) + ": the program did not start" + repeat;
    if (options_.ready && !options_.ready(*p)) {
      return "round " + std::to_string(round) + ": the program never got ready:\n" + p->Output() +
             repeat;
    }
    // Sleep in short steps: a program that ends by itself is caught early.
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until && p->Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!p->Running()) {
      auto code = p->Wait(std::chrono::milliseconds(0));
      if (code && *code != 0) {
        return "round " + std::to_string(round) + ": the program failed by itself (" +
               std::to_string(*code) + "):\n" + p->Output() + repeat;
      }
    }
    p->Signal(SIGKILL);
    p->Wait(std::chrono::seconds(10));
    runs_.push_back(wait);
  }
  return "";
}

}  // namespace dv::testing
