#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (cmake --workflow --preset fuzz) for a bounded time, from
# its seed corpus and its saved regressions, and fails on any finding. New inputs go to the build
# tree; a finding's input is written there too, to be kept in tests/fuzz/regressions/<target>/.
# Usage: tests/fuzz/run.sh [SECONDS per target, default 30] [BUILD folder, default build/fuzz]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-30}
build=${2:-$here/../../build/fuzz}
status=0
for name in l1g l2g solv_eq mort_fn tool_grid; do
  target=fuzz_$name
  work=$build/fuzz-run/$target
  mkdir -p "$work/corpus" "$work/findings"
  inputs=("$work/corpus" "$here/corpus/$target")
  if [ -d "$here/regressions/$target" ]; then inputs+=("$here/regressions/$target"); fi
  # A fixed seed for reproducible runs; an input that takes 10 s counts as a finding (a hang).
  if "$build/tests/fuzz/$target" -max_total_time="$seconds" -seed=1 -timeout=10 \
       -artifact_prefix="$work/findings/" "${inputs[@]}" > "$work/log" 2>&1; then
    echo "$target: $(grep -o 'Done [0-9]* runs in [0-9]* second' "$work/log" || echo done)"
  else
    status=1
    echo "$target: FINDING (log: $work/log)"
    tail -n 30 "$work/log"
    ls "$work/findings"
  fi
done
exit $status
