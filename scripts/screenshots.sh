#!/usr/bin/env bash
# Pictures of the program for the README: the main window signed in with the demo account
# (docs/main-window.png), taken on Xvfb from the real program under Wine against the local
# vendor server. Uses the demo's build and Wine prefix.
#   bash scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/demo-common.sh
unset DISPLAY

demo_build
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  demo_stop
}
trap cleanup EXIT
demo_start_server
roaming=$(demo_prepare_prefix)
token=$(curl -s -X POST -d '{"username": "demo"}' "http://127.0.0.1:$demo_port/_admin/token" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')
mkdir -p "$roaming/orvane"
printf '{\r\n  "community": "C:\\\\MSFS Demo\\\\Packages\\\\Community",\r\n  "remember_me": true,\r\n  "saved_pass": "",\r\n  "saved_user": "demo",\r\n  "token": "%s",\r\n  "username": "Demo Pilot"\r\n}' \
  "$token" >"$roaming/orvane/installer.json"

tools/wine/wine-run build/demo/OrvaneInstaller.exe &
app=$!
sleep "${ORVANE_SHOT_WAIT:-10}"
display=":$(cat "$ORVANE_WINEPREFIX.xvfb.display")"
mkdir -p docs
# The main window's client area (1044 x 790) as Wine places it on the 1280 x 1024 screen.
xwd -root -silent -display "$display" | /usr/bin/convert xwd:- -crop 1044x790+118+126 +repage \
  docs/main-window.png
rm -f "$roaming/orvane/installer.json"
echo "screenshots: docs/main-window.png"
