#!/usr/bin/env bash
# Builds a configured tree; sourced by test.sh, scripts/test-clang.sh and
# scripts/test-sanitize.sh.
#
# On a small machine two jobs of the largest optimised batches (3.5 GB each
# under GCC at -O3) may not fit beside what else runs there, and a compiler
# killed for memory, or one that finds the disk full, stops ninja with its
# reason among the warnings of everything that ran beside it, far above the
# end of the log. So after a failed build this says what the machine had left
# and builds the rest one job at a time: a transient lack of memory finishes
# the run, and a real error is then the last thing printed.
build_tree() {
  local dir=$1 jobs=$2
  cmake --build "$dir" -j "$jobs" && return 0
  {
    echo "== a compilação de $dir parou; memória e disco neste momento:"
    free -m || true
    df -h "$dir" "${TMPDIR:-/tmp}" || true
    dmesg 2>/dev/null | grep -i -E 'out of memory|oom-kill|killed process' | tail -n 5 || true
    echo "== $dir de novo, um passo de cada vez, a partir de onde parou:"
  } >&2
  cmake --build "$dir" -j 1
}
