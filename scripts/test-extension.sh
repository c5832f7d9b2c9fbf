#!/usr/bin/env bash
# The browser extension's tests: installs what they need (emscripten, Chromium, Firefox ESR, zip,
# and puppeteer-core from npm into tests/extension/node_modules), builds the native tools when
# missing (build/), the web player (build/web/) and the extension (build/extension/), and runs
# tests/extension/run.mjs: old pages served locally, played in headless Chromium and Firefox with
# the extension loaded, every picture compared with the plug-in's under vyxplay --headless.
#   scripts/test-extension.sh [--build DIR] [--browsers chromium,firefox]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
browsers=chromium,firefox
usage="usage: scripts/test-extension.sh [--build DIR] [--browsers chromium,firefox]"
while [ $# -gt 0 ]; do
    case "$1" in
        --build) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; build=$2; shift 2 ;;
        --browsers) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; browsers=$2; shift 2 ;;
        -h | --help) echo "$usage"; exit 0 ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
done
WITH_WEB=1 bash scripts/install-deps.sh
[ -x "$build/bin/vyxplay" ] && [ -x "$build/bin/tavpack" ] && [ -x "$build/bin/vyxframes" ] ||
    bash scripts/build.sh "$build"
bash scripts/build-web.sh --no-demo >/dev/null
bash scripts/build-extension.sh --web build/web
# puppeteer-core drives the browsers installed above; it downloads none of its own.
(cd tests/extension && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
exec node tests/extension/run.mjs --build "$build" --browsers "$browsers"
