#!/usr/bin/env bash
# The user's download limit held: the mean rate of a download of about 30 s at the limit,
# divided by the limit, for limits of 500, 2,048 and 10,240 KB/s (1 KB = 1,024 bytes), for a
# whole download (from a loopback nginx) and for an update by ranges (its requests, four at
# a time, under one limit; from the local vendor server). Each ratio should be 0.90-1.10.
#   bash bench/speed_limit.sh [SECONDS=30]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
span=${1:-30}
limits=(500 2048 10240)

prepare_nginx_bench download_bench update_bench

work=$(mktemp -d /work/orvane-bench.XXXXXX 2>/dev/null || mktemp -d)
server=
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null; [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
port=$(start_nginx "$work")

ratio() { python3 -c "print(f'{$1 / $2 / ($3 * 1024):.3f}')"; }

echo "whole downloads (loopback nginx):"
for limit in "${limits[@]}"; do
  bytes=$((limit * 1024 * span))
  head -c "$bytes" /dev/urandom >"$work/www/blob.zip"
  chmod 644 "$work/www/blob.zip"
  line=$(ORVANE_BENCH_LIMIT_KBPS=$limit build/bench/bench/download_bench "http://127.0.0.1:$port" \
    /blob.zip "$work/out.bin")
  s=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")
  echo "  limit $limit KB/s: $bytes bytes in ${s}s; rate/limit $(ratio "$bytes" "$s" "$limit")"
  rm -f "$work/out.bin"
done

echo "updates by ranges (local vendor server, one new member of the limit's 30 s):"
python3 tools/vendor-sim/vendor_sim.py --port 0 --data-dir "$work/data" --large-glider-mb 512 \
  >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 1 600); do grep -q READY "$work/server.log" && break; sleep 0.5; done
export ORIGIN=$(sed -n 's/^ORIGIN //p' "$work/server.log")
token=$(admin token '{"username": "demo"}' | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
community="$work/community"
mkdir -p "$community"
build/bench/bench/update_bench install "$ORIGIN" "$token" "$community" >/dev/null
parts=voraruravovi-calyra2/SimObjects/Airplanes/Calyra2/texture
n=0
for limit in "${limits[@]}"; do
  bytes=$((limit * 1024 * span))
  # The request log starts afresh; the edit then adds the new member.
  admin reset '{}' >/dev/null
  admin edit "{\"key\": \"calyra\", \"stored\": true, \"put\": {\"$parts/limit_$n.bin\": {\"size\": $bytes}}}" >/dev/null
  n=$((n + 1))
  line=$(ORVANE_BENCH_LIMIT_KBPS=$limit build/bench/bench/update_bench install "$ORIGIN" "$token" "$community")
  s=$(sed -n 's/^seconds=\([0-9.]*\).*/\1/p' <<<"$line")
  fetched=$(python3 - <<'PY'
import json, os, urllib.request
total = 0
for r in json.load(urllib.request.urlopen(os.environ["ORIGIN"] + "/_admin/requests")):
    wanted = r["headers"].get("range", "")
    if "/download" in r["path"] and wanted.startswith("bytes=") and not wanted.startswith("bytes=-"):
        first, last = wanted[6:].split("-")
        total += int(last) - int(first) + 1
print(total)
PY
)
  echo "  limit $limit KB/s: $fetched bytes by ranges in ${s}s to \"Done.\"; rate/limit $(ratio "$fetched" "$s" "$limit")"
done
