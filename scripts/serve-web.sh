#!/usr/bin/env bash
# Serves build/web/ (built by scripts/build-web.sh) at http://127.0.0.1:PORT/ (default 8080):
#   scripts/serve-web.sh [PORT]
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/web/vyx-player.wasm ] || bash scripts/build-web.sh
exec node web/serve.mjs --port "${1:-8080}" build/web
