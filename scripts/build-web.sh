#!/usr/bin/env bash
# Builds the web player into build/web/ (its files: web/files.txt): vyx-player.wasm (the movie library and the player's core,
# compiled with emscripten), vyx-mpeg.wasm (the MPEG audio decoder, libmpg123 from Debian's source
# package, which the element loads only for a movie with MPEG audio), vyx-player.js (the
# <vyx-player> element), vyx-embed.js (upgrades old <embed>/<object> pages), the module entries
# and type declarations, the npm package vyx-player-VERSION.tgz, the demo page with its demo
# movie, web/serve.mjs, and the music's synthesiser (vyx-synth.js with js-synthesizer from npm
# and the TimGM6mb sound font), which the element loads only for music without a MIDI port.
#   scripts/build-web.sh [--no-demo]
# Installs emscripten and its helpers first (WITH_WEB=1 scripts/install-deps.sh). The demo movie
# is made with the native tools, which are built into build/ when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
WITH_WEB=1 bash scripts/install-deps.sh
# Debian's emscripten finds its node modules (acorn) only on the distribution's module path.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
# emscripten builds its system libraries into its cache at first use: a folder of ours when the
# distribution's is not writable.
cache=$(em-config CACHE 2>/dev/null || true)
if [ -z "${EM_CACHE:-}" ] && [ -n "$cache" ] && [ ! -w "$cache" ]; then
    export EM_CACHE=$PWD/build/web-emcache
fi
out=$PWD/build/web
mkdir -p "$out"
mpg123=""
if ! mpg123=$(bash scripts/fetch-mpg123.sh build/web-src); then
    mpg123=""
    echo "build-web: no libmpg123 source: built without vyx-mpeg.wasm (MPEG audio stays silent)" >&2
fi
# The modules are the top CMakeLists.txt configured with emscripten's toolchain (web/CMakeLists.txt:
# the same source lists as the native build), objects in build/web-obj.
if ! log=$(emcmake cmake -S . -B build/web-obj -G Ninja -DVYX_WEB_OUT="$out" -DMPG123_SRC="$mpg123" 2>&1); then
    echo "$log" >&2
    exit 1
fi
cmake --build build/web-obj -j2 -- --quiet
# What the build takes from npm (web/npm/package.json, installed again when its lock file
# changes): the music's synthesiser js-synthesizer (FluidSynth compiled to WebAssembly), which the
# player ships for pages without a MIDI port, and terser, which minifies the element's script.
npm=web/npm/node_modules
if [ ! -f "$npm/.installed" ] || [ web/npm/package-lock.json -nt "$npm/.installed" ]; then
    (cd web/npm && npm ci --no-audit --no-fund --loglevel=error)
    touch "$npm/.installed"
fi
synth=$npm/js-synthesizer
# The element ships minified (names inside it shortened, comments and spaces gone): a smaller
# download (web/vyx-player.js, the source, keeps its comments). The numbers it shares with the
# module (STEP_WAIT, PLAYER_PLAYING, ...) are put in from the C++ headers as terser's definitions
# (build/web-obj/page-constants.txt, printed by the web build from web/page_constants.h).
node "$npm/terser/bin/terser" web/vyx-player.js --compress --mangle --ecma 2020 \
    --define "$(cat build/web-obj/page-constants.txt)" -o "$out/vyx-player.js"
cp web/index.mjs web/vyx-player-files.mjs web/embed.mjs web/vyx-player.d.ts web/embed.d.ts \
    web/index.html web/old-page.html web/serve.mjs "$out/"
# The synthesiser's files and the General MIDI sound font the native player uses (Debian's
# timgm6mb-soundfont).
cp web/vyx-synth.js "$synth/dist/js-synthesizer.min.js" "$synth/dist/js-synthesizer.worklet.min.js" \
    "$synth/externals/libfluidsynth-2.4.6.js" "$synth/externals/LICENSE.fluidsynth.txt" \
    /usr/share/sounds/sf2/TimGM6mb.sf2 "$out/"
# The upgrade rules (shared with the browser extension) and the script that applies them, in one
# file for pages.
cat web/vyx-upgrade.js web/vyx-embed.js >"$out/vyx-embed.js"
# Every file of the player (web/files.txt, the one list of them) is there.
while read -r name flag; do
    case "$name" in ''|'#'*) continue ;; esac
    [ -f "$out/$name" ] || [ "$flag" = optional ] || { echo "build-web: $out/$name was not built" >&2; exit 1; }
done <web/files.txt
# The npm package (web/package.json): the player's files and the package's description, packed
# by npm into build/web/vyx-player-VERSION.tgz.
package=$PWD/build/web-package
rm -rf "$package"
mkdir -p "$package"
cp web/package.json "$package/"
while read -r name flag; do
    case "$name" in ''|'#'*) continue ;; esac
    if [ -f "$out/$name" ]; then cp "$out/$name" "$package/"; fi
done <web/files.txt
rm -f "$out"/vyx-player-*.tgz
(cd "$package" && npm pack --silent --pack-destination "$out" >/dev/null)
if [ "${1:-}" != --no-demo ] && [ ! -f "$out/demo.vyx" ]; then
    [ -x build/bin/tavpack ] && [ -x build/bin/vyxframes ] || bash scripts/build.sh build
    frames=$(mktemp -d)
    trap 'rm -rf "$frames"' EXIT
    ./build/bin/vyxframes -o "$frames" --width 192 --height 128 --frames 120 >/dev/null
    ./build/bin/tavpack -q --width 192 --height 128 -o "$out/demo.vyx" "$frames" >/dev/null
fi
echo "Built $out: $(cd "$out" && ls -- *.js *.mjs *.wasm *.html *.vyx *.tgz 2>/dev/null | tr '\n' ' ')"
