#!/usr/bin/env bash
# Updates of the main glider by byte ranges against today's whole download, on the glider
# archive of bench/install.sh served by the local vendor server: bytes fetched, wall time
# (unpaced and paced), peak memory, a first install with the voices and media unticked,
# and the installed package's checksum scan against a plain read. With "wine" the same
# updates run through the Windows build under Wine.
#   bash bench/update.sh [UNPACKED_MIB=1024] [PACE_MB_PER_S=40] [native|wine]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
size_mib=${1:-1024}
pace=${2:-40}
mode=${3:-native}

bash scripts/setup.sh
if [ "$mode" = wine ]; then
  cmake --preset windows >/dev/null
  cmake --build build/windows --target update_bench tar_standin powershell_standin >/dev/null
  export ORVANE_WINE_TOOLS=$PWD/build/windows/wine-tools
  export ORVANE_WINEPREFIX=$PWD/build/wineprefix-bench
  bench_exe() { tools/wine/wine-run build/windows/bench/update_bench.exe "$@"; }
  # Paths as the Windows build opens them: through drive Z:.
  host() { printf 'Z:%s' "${1//\//\\}"; }
else
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/bench --target update_bench >/dev/null
  bench_exe() { build/bench/bench/update_bench "$@"; }
  host() { printf '%s' "$1"; }
fi

work=$(mktemp -d /work/orvane-bench.XXXXXX 2>/dev/null || mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
echo "building a glider archive of $size_mib MiB unpacked and starting the server..."
python3 tools/vendor-sim/vendor_sim.py --port 0 --data-dir "$work/data" \
  --large-glider-mb "$size_mib" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 1 600); do grep -q READY "$work/server.log" && break; sleep 0.5; done
origin=$(sed -n 's/^ORIGIN //p' "$work/server.log")
archive_a="$work/data/calyra-large-$size_mib.zip"
export ORIGIN=$origin

token=$(admin token '{"username": "demo"}' | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
folder=voraruravovi-calyra2
parts="$folder/SimObjects/Airplanes/Calyra2/texture"

# Bytes the server sent for download requests since the last reset.
fetched() {
  python3 - "$1" <<'PY'
import json, os, sys, urllib.request
size = int(sys.argv[1])
total = requests = 0
for r in json.load(urllib.request.urlopen(os.environ["ORIGIN"] + "/_admin/requests")):
    if "/download" not in r["path"]:
        continue
    requests += 1
    wanted = r["headers"].get("range", "")
    if wanted.startswith("bytes=-"):
        total += min(size, int(wanted[7:]))
    elif wanted.startswith("bytes="):
        first, last = wanted[6:].split("-")
        total += int(last) - int(first) + 1
    else:
        total += size
print(total, requests)
PY
}

# What an ideal plan fetches from archive B over archive A: each changed or new member's
# bytes (header to next member) plus the central directory; with `unticked`, the members a
# first install with the voices and media left out writes.
ideal() {
  python3 - "$@" <<'PY'
import sys, zipfile, struct
a, b, mode = sys.argv[1], sys.argv[2], sys.argv[3]
zb = zipfile.ZipFile(b)
infos = sorted(zb.infolist(), key=lambda i: i.header_offset)
with open(b, "rb") as f:
    f.seek(-22, 2)
    end = f.read(22)
cd_size, cd_offset = struct.unpack("<II", end[12:20])
old = {i.filename: i.CRC for i in zipfile.ZipFile(a).infolist()} if mode == "update" else {}
total = cd_size
for n, info in enumerate(infos):
    nxt = infos[n + 1].header_offset if n + 1 < len(infos) else cd_offset
    name = info.filename
    if mode == "update" and old.get(name) == info.CRC:
        continue
    if mode == "unticked" and ("/NAV_Voices/" in name or "/Media/" in name or "/waves/" in name):
        continue
    if not name.endswith("/"):
        total += nxt - info.header_offset
print(total)
PY
}

size_of() { stat -c %s "$1"; }
newest_archive() { ls -t "$work"/data/calyra-edited-*.zip | head -n 1; }
community="$work/community"
mkdir -p "$community"
run() { bench_exe install "$origin" "$token" "$(host "$community")" "$@"; }

echo "first install of version A (whole download)..."
admin reset '{}' >/dev/null
run | sed 's/^/  /'

code_edit='{"key": "calyra", "put": {'
for i in $(seq 0 19); do
  code_edit+="$([ "$i" -gt 0 ] && echo ,)\"$parts/part_$(printf %05d "$i").bin\": {\"size\": 8192}"
done
code_edit+='}}'
texture_edit="{\"key\": \"calyra\", \"put\": {\"$parts/part_00100.bin\": {\"size\": $((50 << 20))}}}"

declare -A seconds plans
for kind in code texture; do
  edit=$code_edit
  [ "$kind" = texture ] && edit=$texture_edit
  for paced in no yes; do
    admin reset '{}' >/dev/null
    run >/dev/null  # back to version A (itself an update by ranges)
    admin reset '{}' >/dev/null
    admin edit "$edit" >/dev/null
    archive_b=$(newest_archive)
    [ "$paced" = yes ] && admin fault "{\"endpoint\": \"download\", \"mode\": \"slow\", \"rate\": $((pace * 1000000))}" >/dev/null
    line=$(run)
    read -r bytes requests < <(fetched "$(size_of "$archive_b")")
    want=$(ideal "$archive_a" "$archive_b" update)
    s=$(sed -n 's/^seconds=\([0-9.]*\).*/\1/p' <<<"$line")
    seconds[$kind-$paced]=$s
    bound=$(python3 -c "print(int(1.05 * $want + 65536 * $requests))")
    plan_s=$(sed -n 's/.*plan_seconds=\([0-9.]*\).*/\1/p' <<<"$line")
    plans[$kind-$paced]=$plan_s
    transfer=$(python3 -c "print(f'{$bytes / ($pace * 1e6):.3f}')")
    echo "$kind update (paced: $paced): ${s}s to \"Done.\" (the transfer alone at $pace MB/s: ${transfer}s)," \
      "of it the plan ${plan_s}s; the replaced version deleted after it in" \
      "$(sed -n 's/.*cleanup_seconds=\([0-9.]*\).*/\1/p' <<<"$line")s;" \
      "fetched $bytes bytes in $requests requests; ideal $want, bound $bound;" \
      "peak $(sed -n 's/.*peak_kib=\([0-9]*\).*/\1/p' <<<"$line") KiB; $(sed -n 's/.*plan=//p' <<<"$line")"
  done
  # Today's path for the same update: the whole archive, paced alike.
  admin reset '{}' >/dev/null
  run >/dev/null
  admin reset '{}' >/dev/null
  admin edit "$edit" >/dev/null
  admin fault "{\"endpoint\": \"download\", \"mode\": \"ignore_ranges\", \"rate\": $((pace * 1000000))}" >/dev/null
  line=$(run)
  whole=$(sed -n 's/^seconds=\([0-9.]*\).*/\1/p' <<<"$line")
  echo "$kind update, whole download at $pace MB/s: ${whole}s; ranged/whole $(python3 -c "print(f'{${seconds[$kind-yes]} / $whole:.3f}')")"
done

echo "what's new of the code update (its notes in the new archive's manifest)..."
admin reset '{}' >/dev/null
run >/dev/null
admin reset '{}' >/dev/null
notes_edit=$(python3 - "$code_edit" "$folder" <<'PY'
import json, sys
edit, folder = json.loads(sys.argv[1]), sys.argv[2]
notes = {"LastUpdate": "Vario tone fixed at low lift.\nTablet: a page for the tow release.",
         "OlderHistory": "9.9.8: the winch launch."}
edit["put"][folder + "/manifest.json"] = {"text": json.dumps(
    {"package_version": "9.9.9", "release_notes": {"neutral": notes}}, indent=2)}
print(json.dumps(edit))
PY
)
admin edit "$notes_edit" >/dev/null
archive_b=$(newest_archive)
line=$(bench_exe whats-new "$origin" "$token" "$(host "$community")")
read -r bytes requests < <(fetched "$(size_of "$archive_b")")
ranges=$(python3 -c 'import json, os, urllib.request
print(" ".join(r["headers"].get("range", "whole") for r in json.load(urllib.request.urlopen(os.environ["ORIGIN"] + "/_admin/requests")) if "/download" in r["path"]))')
echo "  $line; the server sent $bytes bytes in $requests requests ($ranges)"

echo "first install with the sixteen voices and the media unticked..."
admin reset '{}' >/dev/null
rm -rf "$community"; mkdir -p "$community"
line=$(bench_exe install "$origin" "$token" "$(host "$community")" unticked)
read -r bytes requests < <(fetched "$(size_of "$archive_a")")
want=$(ideal "$archive_a" "$archive_a" unticked)
echo "  fetched $bytes bytes in $requests requests; chosen members and directory $want;" \
  "ratio $(python3 -c "print(f'{$bytes / $want:.3f}')"); ${line%% plan=*}"

echo "checksum scan of the installed package against a plain read..."
admin reset '{}' >/dev/null
run >/dev/null
bench_exe scan "$(host "$community/$folder")" >/dev/null  # warm the cache
warm=$(bench_exe scan "$(host "$community/$folder")")
echo "  warm: $warm"
read_s=$(sed -n 's/.*read_seconds=\([0-9.]*\).*/\1/p' <<<"$warm")
echo "  the code update's plan (paced) against reading the installed package (warm):" \
  "$(python3 -c "print(f'{${plans[code-yes]} / $read_s:.3f}')")"
if [ -w /proc/sys/vm/drop_caches ]; then
  sync; echo 3 >/proc/sys/vm/drop_caches
  crc=$(bench_exe scan "$(host "$community/$folder")" crc | sed -n 's/.*crc_seconds=\([0-9.]*\).*/\1/p')
  sync; echo 3 >/proc/sys/vm/drop_caches
  read=$(bench_exe scan "$(host "$community/$folder")" read | sed -n 's/.*read_seconds=\([0-9.]*\).*/\1/p')
  echo "  cold: crc scan ${crc}s, plain read ${read}s, ratio $(python3 -c "print(f'{$crc / $read:.3f}')")"
else
  echo "  cold: not measured (the page cache can't be dropped here)"
fi
