#!/usr/bin/env bash
# Installs what the build, the tests and the demo need from Debian's packages, and only
# what is missing. Quiet, and quick when everything is there already.
set -euo pipefail

packages=(
  cmake ninja-build g++ gcc clang-format nginx-light
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine64 xvfb xauth
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  nlohmann-json3-dev libgtest-dev googletest
  clang libclang-rt-14-dev
  python3 openssl osslsigncode libcurl4-openssl-dev ca-certificates curl
  libarchive-tools libz-mingw-w64-dev zlib1g-dev libdeflate-dev libunistring-dev pkg-config
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev ffmpeg
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Another package install (an unattended upgrade, say) holds the lock for a while: wait
  # for it, bounded, rather than fail.
  lock=(-o DPkg::Lock::Timeout="${ORVANE_APT_LOCK_WAIT:-600}")
  echo "setup: (waiting for the package lock, at most ${ORVANE_APT_LOCK_WAIT:-600} s, if another install holds it)"
  $sudo apt-get "${lock[@]}" update -qq >/dev/null
  $sudo apt-get "${lock[@]}" install -y -qq "${missing[@]}" >/dev/null
fi

