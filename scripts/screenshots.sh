#!/usr/bin/env bash
# Pictures of the program for the README: the main window signed in with the demo account
# (docs/main-window.png), taken on Xvfb from the real program under Wine against the local
# vendor server. Uses the demo's build and Wine prefix.
#   bash scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
port=${ORVANE_DEMO_PORT:-47650}
bash scripts/setup.sh
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DORVANE_SERVER_ORIGIN="http://127.0.0.1:$port" >/dev/null
cmake --build build/demo --target OrvaneInstaller tar_standin powershell_standin >/dev/null

export ORVANE_WINEPREFIX="$repo/build/demo-prefix"
export ORVANE_WINE_TOOLS="$repo/build/demo/wine-tools"
unset DISPLAY
log=$(mktemp)
cleanup() {
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  tools/wine/wine-stop
  rm -f "$log"
}
trap cleanup EXIT
python3 tools/vendor-sim/vendor_sim.py --port "$port" >"$log" 2>&1 &
server=$!
for _ in $(seq 1 200); do grep -q '^READY' "$log" && break; sleep 0.05; done
token=$(curl -s -X POST -d '{"username": "demo"}' "http://127.0.0.1:$port/_admin/token" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')

tools/wine/wine-run cmd /c exit 0 >/dev/null 2>&1 || true
roaming="$ORVANE_WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming"
mkdir -p "$roaming/orvane" "$ORVANE_WINEPREFIX/drive_c/MSFS Demo/Packages/Community"
printf '{\r\n  "community": "C:\\\\MSFS Demo\\\\Packages\\\\Community",\r\n  "remember_me": true,\r\n  "saved_pass": "",\r\n  "saved_user": "demo",\r\n  "token": "%s",\r\n  "username": "Demo Pilot"\r\n}' \
  "$token" >"$roaming/orvane/installer.json"

tools/wine/wine-run build/demo/OrvaneInstaller.exe &
app=$!
sleep ${ORVANE_SHOT_WAIT:-10}
display=":$(cat "$ORVANE_WINEPREFIX.xvfb.display")"
mkdir -p docs
# The main window's client area (1044 x 790) as Wine places it, centred on the 1280 x 1024 screen.
xwd -root -silent -display "$display" | /usr/bin/convert xwd:- -crop 1044x790+118+126 +repage \
  docs/main-window.png
rm -f "$roaming/orvane/installer.json"
echo "screenshots: docs/main-window.png"
