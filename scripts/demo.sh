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
source scripts/demo-common.sh

demo_build
trap demo_stop EXIT INT TERM
demo_start_server
demo_prepare_prefix >/dev/null
[ "${ORVANE_DEMO_UPDATE:-}" = 1 ] && demo_prepare_update

echo "demo: the vendor server runs at http://127.0.0.1:$demo_port; sign in as demo / glide-2024"
if [ -n "${DISPLAY:-}" ]; then
  tools/wine/wine-run build/demo/OrvaneInstaller.exe
else
  tools/wine/wine-run build/demo/OrvaneInstaller.exe &
  app=$!
  sleep 8
  display=":$(cat "$ORVANE_WINEPREFIX.xvfb.display")"
  shot="$demo_repo/build/demo-screenshot.png"
  xwd -root -silent -display "$display" | /usr/bin/convert xwd:- "$shot"
  echo "demo: no display here; the installer runs on Xvfb $display. Screenshot: $shot"
  echo "demo: press Ctrl+C to stop"
  wait "$app"
fi
