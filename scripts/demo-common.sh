# The demo's parts, sourced by scripts/demo.sh: the build against the local vendor server,
# its Wine prefix, and the server itself.

demo_port=${ORVANE_DEMO_PORT:-47650}
demo_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ORVANE_WINEPREFIX="$demo_repo/build/demo-prefix"
export ORVANE_WINE_TOOLS="$demo_repo/build/demo/wine-tools"

# Installs what is missing (the screenshot tools too) and builds the program for the
# local server, with the tar.exe and powershell.exe stand-ins.
demo_build() {
  bash "$demo_repo/scripts/setup.sh"
  for tool in xwd /usr/bin/convert; do
    command -v "$tool" >/dev/null || {
      echo "demo: installing imagemagick and x11-apps for screenshots"
      apt-get -o DPkg::Lock::Timeout="${ORVANE_APT_LOCK_WAIT:-600}" install -y -qq \
        imagemagick x11-apps >/dev/null
      break
    }
  done
  echo "demo: building the Windows program for http://127.0.0.1:$demo_port" \
    "(the first build takes a few minutes)"
  cmake -S "$demo_repo" -B "$demo_repo/build/demo" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DORVANE_BUILD_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE="$demo_repo/cmake/mingw-w64-x86_64.cmake" \
    -DORVANE_SERVER_ORIGIN="http://127.0.0.1:$demo_port" >/dev/null
  # Ninja's own "[done/total] step" lines, so a long first build shows how far it is.
  cmake --build "$demo_repo/build/demo" --target OrvaneInstaller tar_standin powershell_standin |
    sed -n 's/^\[\([0-9]*\)\/\([0-9]*\)\] \(Building\|Linking\).*[ /]\([^ /]*\)$/demo: build \1\/\2 \4/p'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
}

# Starts the vendor server in the background (pid in demo_server) and waits until it serves.
# With ORVANE_DEMO_RESUME=1 the glider is a large archive (kept in build/demo/server-data,
# so it stays the same file from one demo to the next) served slowly, and its first
# download is cut at 40 %: the installer says "Connection lost, resuming…" and goes on
# from there; closing the installer during a download and installing again in the next
# demo continues it too.
demo_start_server() {
  demo_server_log=$(mktemp)
  # Sessions outlive the server, so "Remember me" still works at the next demo.
  mkdir -p "$demo_repo/build/demo"
  local extra=()
  if [ "${ORVANE_DEMO_RESUME:-}" = 1 ] || [ "${ORVANE_DEMO_UPDATE:-}" = 1 ]; then
    extra=(--data-dir "$demo_repo/build/demo/server-data" --large-glider-mb 400)
    mkdir -p "$demo_repo/build/demo/server-data"
    echo "demo: a large glider archive for the resume demo (made once, a few seconds)"
  fi
  python3 "$demo_repo/tools/vendor-sim/vendor_sim.py" --port "$demo_port" \
    --sessions-file "$demo_repo/build/demo/vendor-sessions.json" "${extra[@]}" \
    >"$demo_server_log" 2>&1 &
  demo_server=$!
  for _ in $(seq 1 1200); do
    if grep -q '^READY' "$demo_server_log"; then
      [ "${ORVANE_DEMO_RESUME:-}" = 1 ] && demo_slow_downloads
      return 0
    fi
    sleep 0.05
  done
  cat "$demo_server_log"
  return 1
}

# The resume demo's faults: the glider comes at a pace that takes about a minute for the
# whole archive, and the first download is cut at 40 %.
demo_slow_downloads() {
  local archive="$demo_repo/build/demo/server-data/calyra-large-400.zip"
  local cut=$(($(stat -c %s "$archive") * 2 / 5))
  local admin="http://127.0.0.1:$demo_port/_admin/fault"
  local rate=$(($(stat -c %s "$archive") / 60))
  curl -s -o /dev/null -d "{\"endpoint\": \"download\", \"mode\": \"cut\", \"bytes\": $cut, \"rate\": $rate, \"count\": 1}" "$admin"
  curl -s -o /dev/null -d "{\"endpoint\": \"download\", \"mode\": \"slow\", \"rate\": $rate}" "$admin"
}

# The update demo (ORVANE_DEMO_UPDATE=1): the large glider's version 9.9.9 is installed in
# the demo Community folder as it comes, and the server offers 9.9.10, in which 20 small
# files changed, at the resume demo's slow pace: "Update Installation" downloads those
# files only, and the status line says how much that is of the whole.
demo_prepare_update() {
  local archive="$demo_repo/build/demo/server-data/calyra-large-400.zip"
  local community="$ORVANE_WINEPREFIX/drive_c/MSFS Demo/Packages/Community"
  local admin="http://127.0.0.1:$demo_port/_admin"
  local parts="voraruravovi-calyra2/SimObjects/Airplanes/Calyra2/texture"
  rm -rf "$community/voraruravovi-calyra2"
  mkdir -p "$community"
  bsdtar -xf "$archive" -C "$community"
  local put="" i
  for i in $(seq 0 19); do
    put+="$([ "$i" -gt 0 ] && echo ,)\"$parts/part_$(printf %05d "$i").bin\": {\"size\": 8192}"
  done
  # The new version's manifest says its version, as a published one does.
  local manifest
  manifest=$(bsdtar -xOf "$archive" voraruravovi-calyra2/manifest.json |
    python3 -c 'import json, sys; m = json.load(sys.stdin); m["package_version"] = "9.9.10"; print(json.dumps(json.dumps(m, indent=2)))')
  put+=",\"voraruravovi-calyra2/manifest.json\": {\"text\": $manifest}"
  curl -s -o /dev/null -d "{\"key\": \"calyra\", \"put\": {$put}}" "$admin/edit"
  curl -s -o /dev/null -d '{"calyra_version": "9.9.10"}' "$admin/versions"
  curl -s -o /dev/null -d "{\"endpoint\": \"download\", \"mode\": \"slow\", \"rate\": $(($(stat -c %s "$archive") / 60))}" "$admin/fault"
}

# Makes the prefix and a simulator whose settings name a demo packages folder; prints the
# prefix user's roaming folder. With ORVANE_DEMO_STEAM=1 the simulator lives instead in a
# fake Steam home (build/demo-steam-home), in the Proton prefix of the 2024 edition as on a
# Linux gamer's machine, and the installer finds it there by itself.
demo_prepare_prefix() {
  "$demo_repo/tools/wine/wine-run" cmd /c exit 0 >/dev/null 2>&1 || true
  local roaming="$ORVANE_WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming"
  if [ "${ORVANE_DEMO_STEAM:-}" = 1 ]; then
    rm -f "$roaming/Microsoft Flight Simulator 2024/UserCfg.opt"
    local pfx="$demo_repo/build/demo-steam-home/.local/share/Steam/steamapps/compatdata/2537590/pfx"
    local sim="$pfx/drive_c/users/steamuser/AppData/Roaming/Microsoft Flight Simulator 2024"
    mkdir -p "$sim" "$pfx/drive_c/MSFS Demo/Packages/Community"
    printf 'Version 1\r\nInstalledPackagesPath "C:\\MSFS Demo\\Packages"\r\n' >"$sim/UserCfg.opt"
    export HOME="$demo_repo/build/demo-steam-home"
  else
    mkdir -p "$roaming/Microsoft Flight Simulator 2024" \
      "$ORVANE_WINEPREFIX/drive_c/MSFS Demo/Packages/Community"
    printf 'Version 1\r\nInstalledPackagesPath "C:\\MSFS Demo\\Packages"\r\n' \
      >"$roaming/Microsoft Flight Simulator 2024/UserCfg.opt"
  fi
  echo "$roaming"
}

# Ends what the demo started.
demo_stop() {
  [ -n "${demo_server:-}" ] && kill "$demo_server" 2>/dev/null
  "$demo_repo/tools/wine/wine-stop"
  rm -f "${demo_server_log:-}"
}
