#!/usr/bin/env bash
# The web player's browser tests: installs what they need (emscripten, Node.js, Chromium), builds
# the native tools when missing (build/), the web player (build/web/), and runs tests/web/run.mjs:
# every case played by the plug-in under vyxplay --headless and by <vyx-player> in headless
# Chromium, compared picture by picture and paint by paint.
#   scripts/test-web.sh [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
[ "${1:-}" = --build ] && build=$2
WITH_WEB=1 bash scripts/install-deps.sh
[ -x "$build/bin/vyxplay" ] && [ -x "$build/bin/tavpack" ] && [ -x "$build/bin/vyxframes" ] ||
    bash scripts/build.sh "$build"
bash scripts/build-web.sh
exec node tests/web/run.mjs --build "$build"
