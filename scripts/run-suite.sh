#!/usr/bin/env bash
# Runs the suite of a built tree with the services its tests talk to for
# real; sourced by test.sh, scripts/test-clang.sh and scripts/test-sanitize.sh.
#
# Twice as many tests (a unit suite, or an end-to-end case) as build jobs by
# default: most end-to-end and terminal cases spend their time waiting on the
# programs they start, durable commits or a SIGKILL loop, and the cores would
# idle. TEST_JOBS chooses another number.
run_suite() {
  local dir=$1 jobs=$2
  shift 2
  source scripts/test-services.sh
  trap stop_test_services EXIT
  start_test_services
  local status=0
  (cd "$dir" && ctest --output-on-failure -j "${TEST_JOBS:-$((jobs * 2))}" "$@") || status=$?
  return "$status"
}
