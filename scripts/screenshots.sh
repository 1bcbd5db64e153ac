#!/usr/bin/env bash
# Pictures of the program for the README, made by its UI tests: the login window, the main
# window signed in with an update offered (also at 150 %), what's new of an update and its
# notes, a paused row, the confirmation notice of a
# removal and an update by ranges under way (docs/*.png). The tests start the program under Wine (on Xvfb
# when there is no display) against the local vendor server and capture each window's
# client area from the screen.
#   bash scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target app_tests ui_tests
mkdir -p docs
# Wine sees the root of the Linux file system as drive Z:.
ORVANE_SCREENSHOT_DIR="Z:$(pwd | tr / '\\')\\docs" \
  tools/vendor-sim/with-server tools/wine/wine-run build/windows/tests/app_tests.exe
# The main window on a 1920x1080 screen at 150 %, laid out to fit it (its own Xvfb).
ORVANE_SCREENSHOT_DIR="Z:$(pwd | tr / '\\')\\docs" ORVANE_XVFB_SCREEN=1920x1080x24 \
  ORVANE_WINEPREFIX="$(pwd)/build/windows/wineprefix-1920x1080" \
  tools/vendor-sim/with-server tools/wine/wine-run build/windows/tests/app_tests.exe \
  --gtest_filter='*TheWindowsFitTheScreen*'
# A row's download line and phase line, as the window draws them.
ORVANE_SCREENSHOT_DIR="Z:$(pwd | tr / '\\')\\docs" tools/wine/wine-run \
  build/windows/tests/ui_tests.exe --gtest_filter='*EveryLineOfTheRowsCanBeRead'
echo "screenshots: docs/login-window.png docs/main-window.png docs/notice.png docs/update.png"
echo "             docs/main-window-150.png docs/main-window-1920x1080-150.png"
echo "             docs/download-line.png docs/phase-line.png"
echo "             docs/whats-new.png docs/whats-new-notes.png docs/paused-row.png"
