#!/usr/bin/env bash
# The install's extraction phase against plain `bsdtar -xf`, alternately, on a generated
# glider archive; then an update over the installed glider (staged, checked and swapped
# in), without and with custom media to carry over, against copying the media twice with cp.
#   bash bench/install.sh [UNPACKED_MIB=1024] [ROUNDS=5] [MEDIA_MIB=200]
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
rounds=${2:-5}
media_mib=${3:-200}

bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench --target extract_bench >/dev/null

work=$(mktemp -d /work/orvane-bench.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
archive="$work/glider-$size_mib.zip"
echo "building a glider archive of $size_mib MiB unpacked..."
python3 tools/vendor-sim/vendor_sim.py --make-large-archive "$archive" --large-glider-mb "$size_mib"
echo "archive: $(du -m "$archive" | cut -f1) MiB, $(bsdtar -tf "$archive" | wc -l) members"

fresh() { rm -rf "$work/community"; mkdir -p "$work/community"; sync; }
seconds() { python3 -c 'import sys,time; print(f"{time.time()-float(sys.argv[1]):.3f}")' "$1"; }

ours=()
theirs=()
for round in $(seq 1 "$rounds"); do
  fresh
  ln -f "$archive" "$work/orvane_install_0.zip"  # the install deletes its archive
  o=$(build/bench/bench/extract_bench "$work/community" "$work/orvane_install_0.zip" |
      sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
  fresh
  start=$(date +%s.%N)
  bsdtar -xf "$archive" -C "$work/community"
  t=$(seconds "$start")
  ours+=("$o")
  theirs+=("$t")
  echo "round $round: ExtractProductArchive ${o}s, bsdtar -xf ${t}s"
done

# An update over the installed glider, with and without 200 MiB of tracks to carry over.
media="$work/community/voraruravovi-calyra2/SimObjects/Airplanes/Calyra2/common/sound/Media/Custom_Media"
reinstall() {
  ln -f "$archive" "$work/orvane_install_0.zip"
  sync
  build/bench/bench/extract_bench "$work/community" "$work/orvane_install_0.zip" |
    sed -n 's/.*seconds=\([0-9.]*\).*/\1/p'
}
fresh
reinstall >/dev/null
plain=()
for round in $(seq 1 "$rounds"); do plain+=("$(reinstall)"); done
mkdir -p "$media"
for i in $(seq 1 20); do head -c "$((media_mib * 1024 * 1024 / 20))" /dev/urandom >"$media/track_$i.wav"; done
with_media=()
for round in $(seq 1 "$rounds"); do with_media+=("$(reinstall)"); done
ls "$media" | wc -l | xargs -I{} echo "custom tracks after the reinstall: {}"
sync
start=$(date +%s.%N)
cp -R "$media" "$work/copy1" && cp -R "$work/copy1" "$work/copy2"
twice=$(seconds "$start")

python3 - "${ours[*]}" "${theirs[*]}" "${plain[*]}" "${with_media[*]}" "$twice" "$media_mib" <<'PY'
import statistics, sys
ours = [float(x) for x in sys.argv[1].split()]
tar = [float(x) for x in sys.argv[2].split()]
plain = statistics.median(float(x) for x in sys.argv[3].split())
with_media = statistics.median(float(x) for x in sys.argv[4].split())
twice, mib = map(float, sys.argv[5:7])
ratios = [o / t for o, t in zip(ours, tar)]
print(f"median: ExtractProductArchive {statistics.median(ours):.2f}s, bsdtar {statistics.median(tar):.2f}s")
print(f"median time ratio (ours / bsdtar): {statistics.median(ratios):.3f} (goal <= 1.10)")
print(f"update (median) {plain:.2f}s without custom media, {with_media:.2f}s with {mib:.0f} MiB: "
      f"the media adds {with_media - plain:.2f}s; two cp -R copies take {twice:.2f}s")
PY
