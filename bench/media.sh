#!/usr/bin/env bash
# Custom media benchmarks:
#  1. waveform summary of a 10-minute 44.1 kHz stereo WAV against reading the file;
#  2. ConvertToWav of a 5-minute stereo 48 kHz MP3 against the ffmpeg command, alternately;
#  3. the pipeline over 20 such tracks against 20 times (2), with its peak memory against
#     the idle process, and a re-run over the same unchanged tracks against the first run;
#  4. the resampler alone (48 kHz stereo to 44.1 kHz mono), native and the Windows build
#     under Wine.
#   bash bench/media.sh [ROUNDS=5]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}

bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench --target media_bench resample_bench >/dev/null
bench=build/bench/bench/media_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -v quiet -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=600" \
  -f lavfi -i "anoisesrc=sample_rate=44100:duration=600:amplitude=0.3" \
  -filter_complex "[0][1]amerge=inputs=2" -c:a pcm_s16le "$work/ten-minutes.wav"
ffmpeg -nostdin -v quiet -f lavfi -i "anoisesrc=sample_rate=48000:duration=300:amplitude=0.4" \
  -ac 2 -c:a libmp3lame -b:a 192k "$work/five-minutes.mp3"

echo "1. waveform of a 10-minute stereo WAV ($(du -m "$work/ten-minutes.wav" | cut -f1) MiB)"
for round in $(seq 1 "$rounds"); do "$bench" waveform "$work/ten-minutes.wav"; done | tee "$work/wave.txt"

echo "2. ConvertToWav against ffmpeg on a 5-minute stereo 48 kHz MP3"
ours=()
theirs=()
for round in $(seq 1 "$rounds"); do
  o=$("$bench" convert "$work/five-minutes.mp3" "$work/ours.wav" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
  start=$(date +%s.%N)
  ffmpeg -nostdin -v quiet -y -i "$work/five-minutes.mp3" -ac 1 -ar 44100 -c:a pcm_s16le "$work/ffmpeg.wav"
  t=$(python3 -c 'import sys,time; print(f"{time.time()-float(sys.argv[1]):.3f}")' "$start")
  ours+=("$o")
  theirs+=("$t")
  echo "round $round: ConvertToWav ${o}s, ffmpeg ${t}s"
done

echo "3. the pipeline over 20 tracks"
community="$work/community"
package="$community/voraruravovi-calyra2"
mkdir -p "$package/SimObjects/Airplanes/Calyra2/common/sound" \
  "$package/html_ui/Pages/VCockpit/Instruments/VidavOvada"
printf '<SoundInfo>\r\n<SimVarSounds>\r\n</SimVarSounds>\r\n</SoundInfo>\r\n' \
  >"$package/SimObjects/Airplanes/Calyra2/common/sound/sound.xml"
printf 'trackCounts: {\r\n  A: 1\r\n},\r\n' >"$package/html_ui/Pages/VCockpit/Instruments/VidavOvada/ViridIzuvo.de"
printf '{"content": []}' >"$package/layout.json"
tracks=()
for i in $(seq -w 1 20); do
  ln -f "$work/five-minutes.mp3" "$work/track-$i.mp3"
  tracks+=("$work/track-$i.mp3")
done
audio="$package/SimObjects/Airplanes/Calyra2/common/sound/Media/Custom_Media"
firsts=()
reruns=()
peaks=()
for round in $(seq 1 "$rounds"); do
  rm -rf "$audio" "$package/html_ui/Pages/VCockpit/Instruments/VidavOvada/waves"
  first=$("$bench" pipeline "$community" "${tracks[@]}")
  rerun=$("$bench" pipeline "$community" "${tracks[@]}")
  firsts+=("$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$first")")
  reruns+=("$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$rerun")")
  peaks+=("$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<<"$first")")
  echo "round $round: first run $first; re-run $rerun"
done
idle=$("$bench" idle | sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p')

echo "4. the resampler, 48 kHz stereo to 44.1 kHz mono"
native=$(build/bench/bench/resample_bench 120 "$rounds" | tail -1)
echo "native: $native"
wine_figure="(not run: no Windows build)"
if cmake --build build/windows --target resample_bench >/dev/null 2>&1; then
  wine_figure=$(tools/wine/wine-run build/windows/bench/resample_bench.exe 120 "$rounds" | tail -1)
fi
echo "windows build under Wine: $wine_figure"

python3 - "${ours[*]}" "${theirs[*]}" "${firsts[*]}" "${reruns[*]}" "${peaks[*]}" "$idle" \
  "$work/wave.txt" "$native" "$wine_figure" <<'PY'
import re, statistics, sys
ours = [float(x) for x in sys.argv[1].split()]
ffmpeg = [float(x) for x in sys.argv[2].split()]
firsts = [float(x) for x in sys.argv[3].split()]
reruns = [float(x) for x in sys.argv[4].split()]
peak = max(int(x) for x in sys.argv[5].split()) / 1024
idle = int(sys.argv[6]) / 1024
waves = [dict(kv.split("=", 1) for kv in line.split()) for line in open(sys.argv[7])]
read = statistics.median(float(w["read"]) for w in waves)
summary = statistics.median(float(w["summary"]) for w in waves)
samples = int(waves[0]["samples"])
print(f"1. waveform: {samples / summary / 1e6:.0f} M samples/s; summary {summary*1000:.1f} ms vs "
      f"reading the file {read*1000:.1f} ms: ratio {summary / read:.2f} (goal <= 1.0)")
ratio = statistics.median(o / f for o, f in zip(ours, ffmpeg))
print(f"2. ConvertToWav median {statistics.median(ours):.2f}s, ffmpeg {statistics.median(ffmpeg):.2f}s:"
      f" ratio {ratio:.2f} (goal <= 1.0)")
single = statistics.median(ours)
first = statistics.median(firsts)
track = 300 * 88200 / 2**20
print(f"3. pipeline first run over 20 tracks {first:.2f}s vs 20 conversions {20 * single:.2f}s: "
      f"ratio {first / (20 * single):.2f} (goal <= 0.65)")
print(f"   peak memory {peak:.0f} MiB, idle process {idle:.0f} MiB: {peak - idle:.0f} MiB above idle "
      f"= {(peak - idle) / track:.2f} decoded 5-minute tracks of {track:.0f} MiB (goal <= 2)")
print(f"   re-run over the 20 unchanged tracks {statistics.median(reruns):.2f}s: ratio "
      f"{statistics.median(r / f for r, f in zip(reruns, firsts)):.3f} of the first run (goal <= 0.10)")
native = float(re.search(r"median=([0-9.]+)", sys.argv[8]).group(1))
windows = re.search(r"median=([0-9.]+)", sys.argv[9])
print(f"4. resampler: {native:.0f}x real time natively (goal >= 500); the Windows build under "
      f"Wine {windows.group(1) + 'x' if windows else sys.argv[9]}")
PY
