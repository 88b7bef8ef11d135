#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, in the
# build users run: GCC, Release (optimised, where dangling data and an
# unspecified order of evaluation show), every benchmark built and run once
# on a small sample of its data (BenchSmoke.*). The files of code only tests
# run (test programs, their support, the cloud test host, the benchmarks'
# own files) are compiled at -Og (DV_TEST_PROGRAM_FLAGS); what they test is
# compiled as ./run.sh compiles it. Its own folder (build-release-tests), so
# ./run.sh's build-release stays as ./run.sh configures it.
#
#   ./test.sh [CTEST ARGS...]      e.g. ./test.sh -R Pedido
#
# Environment: BUILD_DIR (build-release-tests), JOBS (build jobs, nproc),
# TEST_JOBS (cases at once, twice JOBS), CC/CXX (gcc/g++, for a new folder).
# scripts/test-clang.sh builds and runs the suite with clang instead, and
# scripts/test-sanitize.sh under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-release-tests}
JOBS=${JOBS:-$(nproc)}
# A build folder keeps the compiler it was first configured with.
CC=${CC:-gcc} CXX=${CXX:-g++} cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DDV_BUILD_TESTS=ON -DDV_BUILD_BENCH=ON -DDV_TEST_PROGRAM_FLAGS=-Og >/dev/null
source scripts/build-tree.sh
build_tree "$BUILD_DIR" "$JOBS"

source scripts/run-suite.sh
run_suite "$BUILD_DIR" "$JOBS" "$@"
