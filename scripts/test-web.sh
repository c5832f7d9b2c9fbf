#!/usr/bin/env bash
# The web player's browser tests: installs what they need (emscripten, Node.js, Chromium), builds
# the native tools when missing (build/), the web player (build/web/), and runs tests/web/run.mjs:
# the vector paths' tests built to WebAssembly (web/CMakeLists.txt's simd_tests, run by Node.js),
# the script's constants against the C++ headers' (tests/web/constants_test.mjs), then
# every case played by the plug-in under vyxplay --headless and by <vyx-player> in headless
# Chromium, compared picture by picture and paint by paint; then the cases in headless Firefox
# (driven by puppeteer-core, tests/web/package.json), on the same movies and records.
#   scripts/test-web.sh [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
[ "${1:-}" = --build ] && build=$2
WITH_WEB=1 bash scripts/install-deps.sh
[ -x "$build/bin/vyxplay" ] && [ -x "$build/bin/tavpack" ] && [ -x "$build/bin/vyxframes" ] ||
    bash scripts/build.sh "$build"
bash scripts/build-web.sh
# The vector paths as the web build compiles them (WebAssembly SIMD), each against its plain form.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
cache=$(em-config CACHE 2>/dev/null || true)
if [ -z "${EM_CACHE:-}" ] && [ -n "$cache" ] && [ ! -w "$cache" ]; then export EM_CACHE=$PWD/build/web-emcache; fi
cmake --build build/web-obj --target simd_tests -j2 -- --quiet
# (Node's own fetch would make emscripten's loader fetch the module by its path.)
node --no-experimental-fetch build/web-obj/simd_tests.js --gtest_brief=1
# The numbers the element's script takes from the C++ headers, name by name.
node tests/web/constants_test.mjs build/web-obj/page-constants.txt build/web/vyx-player.js
# The tests' own npm packages (tests/web/package.json: puppeteer-core, Firefox's driver, the
# version the extension's tests use; it downloads no browser), installed again when the lock file
# changes.
npm=tests/web/node_modules
if [ ! -f "$npm/.installed" ] || [ tests/web/package-lock.json -nt "$npm/.installed" ]; then
    (cd tests/web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
    touch "$npm/.installed"
fi
# Chromium, then the cases again in Firefox (firefox-esr, part of the web packages once the
# extension's tests need it too), driven by puppeteer-core over WebDriver BiDi: pictures, events,
# old pages, sound samples, the author group, reduced motion and the Vite project. One run: the
# movies and the plug-in's records are made once for both browsers.
browsers=chromium
if command -v firefox-esr >/dev/null || command -v firefox >/dev/null; then
    browsers=chromium,firefox
else
    echo "test-web: no firefox-esr: the Firefox run is left out" >&2
fi
node tests/web/run.mjs --build "$build" --browser "$browsers"
