#!/usr/bin/env bash
# The suite built by clang: a second compiler's warnings and verdict, and the
# quickest tree to rebuild while editing (the Check configuration: -O0, no
# debug information). Not part of CI; run it before landing a change that a
# compiler may read differently (templates, initialisation order, lifetime).
#
#   scripts/test-clang.sh [CTEST ARGS...]
#
# Environment: BUILD_DIR (build), BUILD_TYPE (Check; Debug for a tree to
# debug in), JOBS, TEST_JOBS; DV_BUILD_BENCH=ON adds the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
# A build folder keeps the compiler it was first configured with.
CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Check}" -DDV_BUILD_BENCH="${DV_BUILD_BENCH:-OFF}" >/dev/null
source scripts/build-tree.sh
build_tree "$BUILD_DIR" "$JOBS"

source scripts/run-suite.sh
run_suite "$BUILD_DIR" "$JOBS" "$@"
