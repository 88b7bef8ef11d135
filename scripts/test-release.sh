#!/usr/bin/env bash
# The suite again in the build ./run.sh makes (GCC, Release: optimised, where
# dangling data and an unspecified order of evaluation show), with every
# benchmark built and run once on a small sample of its data (BenchSmoke.*).
# Its own folder (build-release-tests), so ./run.sh's build-release stays
# as ./run.sh configures it; the compiler cache shares their objects. The
# files of test-only code are built at -Og (DV_TEST_PROGRAM_FLAGS): what
# they test is built as users get it, and at -O3 they were a third of this
# build's CPU. With --build-only it builds the tree and stops (.ci/run builds
# it beside ./test.sh, then comes back for the suite).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_ONLY=
if [ "${1:-}" = "--build-only" ]; then
  BUILD_ONLY=1
  shift
fi

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-release-tests}
JOBS=${JOBS:-$(nproc)}
CC=gcc CXX=g++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DDV_BUILD_TESTS=ON -DDV_BUILD_BENCH=ON -DDV_TEST_PROGRAM_FLAGS=-Og >/dev/null
source scripts/build-tree.sh
build_tree "$BUILD_DIR" "$JOBS"
[ -z "$BUILD_ONLY" ] || exit 0

source scripts/test-services.sh
trap stop_test_services EXIT
start_test_services

TEST_JOBS=${TEST_JOBS:-$((JOBS * 2))}
cd "$BUILD_DIR"
# The tree's checks that read only the sources (format, layers and the
# checks' own cases) have run in ./test.sh; the ones that read the built
# program run here too.
ctest --output-on-failure -j "$TEST_JOBS" -E '^TreeChecks\.(Format|Layers|ChecksCatchViolations)$' "$@"
