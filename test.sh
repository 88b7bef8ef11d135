#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
# Clang builds the tree with about a quarter less CPU than GCC (both cold, side
# by side). A build folder keeps the compiler it was first configured with;
# CXX chooses another for a new one.
if [ -z "${CXX:-}" ] && command -v clang++ >/dev/null; then
  export CC=clang CXX=clang++
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Check -DDV_BUILD_BENCH=OFF >/dev/null
source scripts/build-tree.sh
build_tree "$BUILD_DIR" "$JOBS"

# Services the tests talk to for real are started by the suite itself.
source scripts/test-services.sh
trap stop_test_services EXIT
start_test_services

# Twice as many cases as build jobs: most end-to-end and terminal cases spend
# their time waiting on the programs they start, durable commits or a SIGKILL
# loop, and the cores would idle. TEST_JOBS chooses another number.
TEST_JOBS=${TEST_JOBS:-$((JOBS * 2))}
cd "$BUILD_DIR"
ctest --output-on-failure -j "$TEST_JOBS" "$@"
