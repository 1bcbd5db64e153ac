#!/usr/bin/env bash
# The installer demo: builds the Windows program against the local vendor server, starts
# that server with its demo account and products, prepares a Wine prefix whose simulator
# settings point at a demo Community folder (so "Auto" finds it) and which holds the test
# stand-ins for tar.exe and powershell.exe, and starts the installer: on the current
# display, or without one on Xvfb, where it saves a screenshot and says where.
# Ctrl+C (or closing the installer) stops everything the demo started.
#   bash scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
port=${ORVANE_DEMO_PORT:-47650}

bash scripts/setup.sh
for tool in xwd /usr/bin/convert; do
  command -v "$tool" >/dev/null || {
    echo "demo: installing imagemagick and x11-apps for the screenshot"
    apt-get install -y -qq imagemagick x11-apps >/dev/null
    break
  }
done

echo "demo: building the Windows program for http://127.0.0.1:$port"
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DORVANE_SERVER_ORIGIN="http://127.0.0.1:$port" >/dev/null
cmake --build build/demo --target OrvaneInstaller tar_standin powershell_standin >/dev/null

export ORVANE_WINEPREFIX="$repo/build/demo-prefix"
export ORVANE_WINE_TOOLS="$repo/build/demo/wine-tools"
server_log=$(mktemp)
cleanup() {
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null
  tools/wine/wine-stop
  rm -f "$server_log"
}
trap cleanup EXIT INT TERM

python3 tools/vendor-sim/vendor_sim.py --port "$port" >"$server_log" 2>&1 &
server=$!
for _ in $(seq 1 200); do grep -q '^READY' "$server_log" && break; sleep 0.05; done
grep -q '^READY' "$server_log" || { cat "$server_log"; exit 1; }

# A simulator whose settings name a demo packages folder.
tools/wine/wine-run cmd /c exit 0 >/dev/null 2>&1 || true
roaming="$ORVANE_WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming"
[ -d "$roaming" ] || roaming=$(ls -d "$ORVANE_WINEPREFIX"/drive_c/users/*/AppData/Roaming | grep -v Public | head -n 1)
mkdir -p "$roaming/Microsoft Flight Simulator 2024" "$ORVANE_WINEPREFIX/drive_c/MSFS Demo/Packages/Community"
printf 'Version 1\r\nInstalledPackagesPath "C:\\MSFS Demo\\Packages"\r\n' \
  >"$roaming/Microsoft Flight Simulator 2024/UserCfg.opt"

echo "demo: the vendor server runs at http://127.0.0.1:$port; sign in as demo / glide-2024"
if [ -n "${DISPLAY:-}" ]; then
  tools/wine/wine-run build/demo/OrvaneInstaller.exe
else
  tools/wine/wine-run build/demo/OrvaneInstaller.exe &
  app=$!
  sleep 8
  display=":$(cat "$ORVANE_WINEPREFIX.xvfb.display")"
  shot="$repo/build/demo-screenshot.png"
  xwd -root -silent -display "$display" | /usr/bin/convert xwd:- "$shot"
  echo "demo: no display here; the installer runs on Xvfb $display. Screenshot: $shot"
  echo "demo: press Ctrl+C to stop"
  wait "$app"
fi
