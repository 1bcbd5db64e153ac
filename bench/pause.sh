#!/usr/bin/env bash
# Pause, as the row's button asks for it, during a download from a loopback nginx at a
# download limit (so that it lasts): how long the download takes to stop after the pause
# is asked, what the client received after it, what nginx says it sent for the request,
# and the second after the stop (0 B). Then the resume: the file must equal the source.
#   bash bench/pause.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
limits=(2000 10000 50000)

prepare_nginx_bench download_bench

work=$(mktemp -d /work/orvane-bench.XXXXXX 2>/dev/null || mktemp -d)
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null; rm -rf "$work"' EXIT
port=$(start_nginx "$work")
# Five seconds of download at the limit; the pause comes after two.
for limit in "${limits[@]}"; do
  head -c $((limit * 1000 * 5)) /dev/urandom >"$work/www/blob.zip"
  chmod 644 "$work/www/blob.zip"
  : >"$work/logs/access.log"
  out=$(ORVANE_BENCH_LIMIT_KBPS=$limit build/bench/bench/download_bench "http://127.0.0.1:$port" \
    /blob.zip "$work/out.bin" pause)
  paused=$(head -1 <<<"$out")
  sent=$(head -1 "$work/logs/access.log" | cut -d' ' -f2)
  same=$(cmp -s "$work/out.bin" "$work/www/blob.zip" && echo "byte-equal" || echo "DIFFERENT")
  echo "limit ${limit} KB/s: $paused; nginx sent $sent B for the paused request; after the resume: $same"
  rm -f "$work/out.bin" "$work/www/blob.zip"
done
