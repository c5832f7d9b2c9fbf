#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail

# libfltk1.3-dev: tavpack's main window; xdotool and xclip: its end-to-end test drives it and
# reads its message boxes.
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libbenchmark-dev libpng-dev libmpg123-dev
          libsdl2-dev libfltk1.3-dev libcurl4-openssl-dev xvfb xauth xdotool xclip)
if [ "${WITH_FUZZ:-0}" = 1 ]; then packages+=(clang libclang-rt-dev); fi
# scripts/screenshot.sh takes its screenshot with ImageMagick's import.
if [ "${WITH_SCREENSHOT:-0}" = 1 ]; then packages+=(imagemagick); fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
