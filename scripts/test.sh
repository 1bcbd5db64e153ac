#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs all tests: natively (GCC with
# AddressSanitizer + UBSan, then ThreadSanitizer), the Windows build under Wine, and the
# fuzz targets for a bounded time.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || exit 1

status=0
summary=()
for preset in linux linux-tsan windows; do
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset"; then
    summary+=("$preset: BUILD FAILED")
    status=1
    continue
  fi
  echo "=== $preset: tests"
  log=$(mktemp)
  ctest --preset "$preset" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  summary+=("$preset: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)")
  rm -f "$log"
  [ "$rc" -eq 0 ] || status=1
done

tools/wine/wine-stop

echo "=== fuzz: each target for a bounded time"
fuzzlog=$(mktemp)
bash scripts/fuzz.sh 30 | tee "$fuzzlog"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
while read -r line; do summary+=("$line"); done < <(grep '^fuzz ' "$fuzzlog")
rm -f "$fuzzlog"

echo "=== summary"
printf '%s\n' "${summary[@]}"
# One closing line for all presets: tests that passed and failed (a build that failed
# counts as one failure).
printf '%s\n' "${summary[@]}" | awk '
  # "… 1 tests failed out of 78": the count stands before "tests failed".
  /tests failed out of/ {
    for (i = 1; i + 4 <= NF; i++) {
      if ($(i+1) == "tests" && $(i+2) == "failed") { failed += $i; passed += $NF - $i }
    }
  }
  /BUILD FAILED/ { failed += 1 }
  /^fuzz .*FAILED/ { failed += 1 }
  END { printf "%d passed, %d failed\n", passed, failed }'
exit $status
