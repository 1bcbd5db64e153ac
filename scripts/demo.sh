#!/usr/bin/env bash
# Installs what is missing, builds the Windows program and runs it under Wine.
# The windows are not built yet: for now this runs the core's diagnostic tool, which
# shows the settings file, what it holds and the Community folder that discovery finds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target orvane-diag
tools/wine/wine-run build/windows/orvane-diag.exe
tools/wine/wine-stop
