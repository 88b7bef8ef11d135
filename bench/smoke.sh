#!/usr/bin/env bash
# One benchmark's smoke run (ctest's BenchSmoke.*): the program once on a
# small sample of its data (bench/smoke.h) in a fresh temporary folder.
# Usage: smoke.sh PROGRAM FOLDER [pg]; "pg" names a benchmark that needs the
# test PostgreSQL (DV_TEST_PG_DSN): without it the run is skipped (code 77),
# and fails in CI, as the tests that need it do.
set -euo pipefail
program=$1
folder=$2
if [ "${3:-}" = pg ] && [ -z "${DV_TEST_PG_DSN:-}" ]; then
  if [ -n "${CI:-}" ]; then
    echo "erro: DV_TEST_PG_DSN não definida no CI (scripts/test-services.sh)" >&2
    exit 1
  fi
  echo "DV_TEST_PG_DSN não definida: benchmark pulado"
  exit 77
fi
rm -rf "$folder"
mkdir -p "$folder"
export TMPDIR=$folder DV_BENCH_SMOKE=1
"$program" --benchmark_min_time=0.001
rm -rf "$folder"
