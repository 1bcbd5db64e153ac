#!/usr/bin/env bash
# DownloadToFile against `curl -o`, alternately, from a loopback nginx serving a large
# file. Prints each round, the median throughput ratio (ours / curl) and our peak memory.
# Then a download cut at 50 % and continued (DownloadResumable, Range + If-Range) against
# the whole download, alternately: the median ratio of their times.
#   bash bench/download.sh [SIZE_MIB=1024] [ROUNDS=5]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
size_mib=${1:-1024}
rounds=${2:-5}

prepare_nginx_bench download_bench

work=$(mktemp -d)
out=""
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null; rm -rf "$work" ${out:+"$out"}' EXIT
port=$(start_nginx "$work")
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/big.zip"
chmod 644 "$work/www/big.zip"
url="http://127.0.0.1:$port/big.zip"
# Both write into memory (tmpfs) when there is room, so the disk's write-back does not
# decide the race; and each round starts after the last one's data is on disk.
out=$work
if [ "$(df --output=avail -k /dev/shm 2>/dev/null | tail -1)" -gt $((size_mib * 2048)) ]; then
  out=$(mktemp -d /dev/shm/orvane-bench.XXXXXX)
fi

ours=()
theirs=()
peak=0
for round in $(seq 1 "$rounds"); do
  sync
  line=$(build/bench/bench/download_bench "http://127.0.0.1:$port" /big.zip "$out/ours.zip")
  s=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")
  kib=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<<"$line")
  rm -f "$out/ours.zip"
  sync
  c=$(curl -s -o "$out/curl.zip" -w '%{time_total}' "$url")
  rm -f "$out/curl.zip"
  ours+=("$s")
  theirs+=("$c")
  [ "$kib" -gt "$peak" ] && peak=$kib
  echo "round $round: DownloadToFile ${s}s, curl ${c}s, peak RSS ${kib} KiB"
done

wholes=()
resumes=()
for round in $(seq 1 "$rounds"); do
  sync
  line=$(build/bench/bench/download_bench "http://127.0.0.1:$port" /big.zip "$out/ours.zip")
  w=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")
  rm -f "$out/ours.zip"
  sync
  line=$(build/bench/bench/download_bench "http://127.0.0.1:$port" /big.zip "$out/part.zip" resume)
  r=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")
  cmp -s "$out/part.zip" "$work/www/big.zip" || { echo "the continued file differs"; exit 1; }
  rm -f "$out/part.zip"
  wholes+=("$w")
  resumes+=("$r")
  echo "round $round: whole download ${w}s, continued from 50 % ${r}s ($line)"
done

python3 - "$size_mib" "$peak" "${ours[*]}" "${theirs[*]}" "${wholes[*]}" "${resumes[*]}" <<'PY'
import statistics, sys
size, peak = int(sys.argv[1]), int(sys.argv[2])
ours = [float(x) for x in sys.argv[3].split()]
curl = [float(x) for x in sys.argv[4].split()]
wholes = [float(x) for x in sys.argv[5].split()]
resumes = [float(x) for x in sys.argv[6].split()]
ratios = [c / o for o, c in zip(ours, curl)]  # throughput ours / curl
print(f"median throughput: DownloadToFile {size / statistics.median(ours):.0f} MiB/s, "
      f"curl {size / statistics.median(curl):.0f} MiB/s")
print(f"median throughput ratio (ours / curl): {statistics.median(ratios):.3f} (goal >= 0.95)")
print(f"peak resident memory of DownloadToFile: {peak / 1024:.1f} MiB (goal < 40 MiB)")
print(f"continued from 50 %: median {statistics.median(resumes):.2f}s against the whole "
      f"{statistics.median(wholes):.2f}s: ratio "
      f"{statistics.median(r / w for r, w in zip(resumes, wholes)):.3f} (goal <= 0.55)")
PY
