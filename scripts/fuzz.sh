#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time from its seed corpus.
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET=30]
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
cmake --preset fuzz >/dev/null && cmake --build --preset fuzz >/dev/null || exit 1
status=0
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  work=$(mktemp -d)
  cp fuzz/corpus/"${name%_fuzz}"/* "$work"/ 2>/dev/null
  log=$(mktemp)
  # Long enough inputs to nest JSON thousands of levels deep and to hold whole archives.
  "$target" -max_total_time="$seconds" -max_len=262144 -print_final_stats=1 "$work" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ $rc -eq 0 ]; then
    echo "fuzz $name: ${runs:-?} executions in ${seconds}s, no crash"
  else
    echo "fuzz $name: FAILED after ${runs:-?} executions"
    tail -n 40 "$log"
    status=1
  fi
  rm -rf "$work" "$log"
done
exit $status
