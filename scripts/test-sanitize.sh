#!/usr/bin/env bash
# The whole suite under AddressSanitizer, LeakSanitizer and UBSan: a Debug
# build with -DDV_SANITIZE=ON in its own folder (build-sanitize), every test
# run with the programs it starts. Any sanitizer report fails the test that
# caused it: undefined behaviour stops the program (halt_on_error) instead
# of printing and going on. Not part of CI (about three times the suite's
# CPU); run it before landing a change to memory-heavy code.
#
#   scripts/test-sanitize.sh [CTEST ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-sanitize}
JOBS=${JOBS:-$(nproc)}
if [ -z "${CXX:-}" ] && command -v clang++ >/dev/null; then
  export CC=clang CXX=clang++
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDV_SANITIZE=ON \
  -DDV_BUILD_BENCH=OFF >/dev/null
source scripts/build-tree.sh
build_tree "$BUILD_DIR" "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0}

source scripts/run-suite.sh
run_suite "$BUILD_DIR" "$JOBS" "$@"
