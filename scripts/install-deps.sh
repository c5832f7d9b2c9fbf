#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail

# libfltk1.3-dev: tavpack's main window and tavinst's dialog (fluid: FLTK's CMake files name
# /usr/bin/fluid, a Recommends that --no-install-recommends leaves out); xdotool, xclip and ImageMagick
# (import): their end-to-end tests drive them, read their message boxes and keep screenshots.
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libbenchmark-dev libpng-dev libmpg123-dev
          libsamplerate0-dev libmp3lame-dev
          libsdl2-dev libfltk1.3-dev fluid libcurl4-openssl-dev xvfb xauth xdotool xclip imagemagick
          libasound2-dev libfluidsynth-dev timgm6mb-soundfont)
if [ "${WITH_FUZZ:-0}" = 1 ]; then packages+=(clang libclang-rt-dev); fi
# The camera-clip tests (tests/tools/tavpack_camera_clip_test.cpp) pipe the shared clip through
# ffmpeg; without it they are skipped.
if [ "${WITH_FFMPEG:-0}" = 1 ]; then packages+=(ffmpeg); fi
# The web player (scripts/build-web.sh) and its browser tests: emscripten with the node modules it
# loads, Node.js (the test driver and server), Chromium (run headless) and dpkg-dev (dpkg-source
# unpacks the libmpg123 source for the MPEG audio module: scripts/fetch-mpg123.sh); the browser
# extension's tests also run Firefox, and its build zips each browser's package.
if [ "${WITH_WEB:-0}" = 1 ]; then packages+=(emscripten node-acorn chromium dpkg-dev firefox-esr zip); fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
# Another installation may hold the package database for a while: wait for it.
for attempt in 1 2 3 4 5 6 7 8 9 10; do
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=120 "${missing[@]}" && exit 0
    echo "apt-get install failed (attempt $attempt); retrying in 10 s" >&2
    sleep 10
done
exit 1
