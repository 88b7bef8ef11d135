// Kills a program at random moments, over and over, so that a test can check
// afterwards that nothing it wrote was lost or doubled.
//
//   CrashLoop loop({.rounds = 10});
//   loop.Run([&](int round) { return StartTheProgram(round); });
//   ... start it once more to finish its work, then check the data ...
//
// Each round starts the program, lets it run a random time between min_run
// and max_run (after ready(), when given), sends SIGKILL and reaps it. The
// seed is printed; set DV_CRASH_SEED to run the same moments again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace dv::testing {

struct CrashLoopOptions {
  int rounds = 10;
  std::chrono::milliseconds min_run{50};
  std::chrono::milliseconds max_run{1500};
  // Zero: taken from DV_CRASH_SEED, else from the clock.
  uint64_t seed = 0;
  // Waits until the program is doing the work to interrupt; false ends the
  // loop with an error.
  std::function<bool(Process&)> ready;
};

class CrashLoop {
 public:
  explicit CrashLoop(CrashLoopOptions options);

  // Runs every round. Returns an empty text, or what went wrong (a program
  // that did not start, that ended by itself with a failure, or that was
  // never ready), with the seed to repeat it.
  std::string Run(const std::function<std::unique_ptr<Process>(int round)>& start);

  uint64_t seed() const { return seed_; }
  // How long each round ran before its SIGKILL.
  const std::vector<std::chrono::milliseconds>& runs() const { return runs_; }

 private:
  CrashLoopOptions options_;
  uint64_t seed_;
  std::vector<std::chrono::milliseconds> runs_;
};

}  // namespace dv::testing
