#!/usr/bin/env bash
# Builds the browser extension into build/extension/: chromium/ and firefox/ (each unpacked, as a
# browser loads it while developing) and vyx-extension-chromium.zip and vyx-extension-firefox.zip
# (the packages to publish). The two share every file but the manifest, which differs in how the
# background script is named and in Firefox's add-on id.
#   scripts/build-extension.sh [--web DIR]
# The web player's files come from the web build's output (scripts/build-web.sh, run first, or
# DIR when given): every script and module there but the page-side ones, so files the web build
# adds come along.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: scripts/build-extension.sh [--web DIR]   (DIR: a web build's output, default: build it into build/web)"
web=""
case "${1:-}" in
    "") ;;
    --web) [ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }; web=$2 ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *) echo "$usage" >&2; exit 2 ;;
esac
WITH_WEB=1 bash scripts/install-deps.sh
if [ -z "$web" ]; then
    bash scripts/build-web.sh --no-demo >/dev/null
    web=build/web
fi
[ -f "$web/vyx-player.js" ] || { echo "build-extension: no web player in $web (scripts/build-web.sh)" >&2; exit 1; }
out=build/extension
rm -rf "$out"
mkdir -p "$out/common"
# The web player: its scripts and modules (not the pages, the demo movie, the server, nor
# vyx-embed.js, whose rules the extension loads from vyx-upgrade.js). Nor the music's
# synthesiser: the page loads it as a script of the page's own, which a content script must not
# add to a page, so in the extension music plays through Web MIDI only.
player=()
for file in "$web"/*; do
    name=$(basename "$file")
    [ -f "$file" ] || continue
    case "$name" in
        *.html | *.vyx | *.mjs | vyx-embed.js) continue ;;
        vyx-synth.js | js-synthesizer*.js | libfluidsynth*.js) continue ;;
        *.js | *.wasm) cp "$file" "$out/common/" && player+=("$name") ;;
    esac
done
cp web/vyx-upgrade.js extension/host-element.js extension/content.js extension/background.js \
   extension/popup.html extension/popup.js extension/player.html extension/player.js "$out/common/"
for browser in chromium firefox; do
    mkdir -p "$out/$browser"
    cp "$out/common/"* "$out/$browser/"
    # Extension pages and content scripts load the player's files; the player page is where
    # ".vyx" navigations go.
    node - "$browser" extension/manifest.json "$out/$browser/manifest.json" "${player[@]}" <<'JS'
const fs = require('fs');
const [browser, source, target, ...player] = process.argv.slice(2);
const manifest = JSON.parse(fs.readFileSync(source, 'utf8'));
manifest.background = browser === 'firefox' ? {scripts: ['background.js']} : {service_worker: 'background.js'};
if (browser === 'firefox') {
    // Responses of type application/x-vyx reach the player page through blocking web requests.
    manifest.permissions.push('webRequest', 'webRequestBlocking');
    manifest.browser_specific_settings = {gecko: {id: 'vyx-movies@vyx.invalid', strict_min_version: '128.0',
        data_collection_permissions: {required: ['none']}}};
}
manifest.web_accessible_resources[0].resources = ['player.html', 'vyx-player.js', ...player.filter((f) => f.endsWith('.wasm'))];
fs.writeFileSync(target, JSON.stringify(manifest, null, 2) + '\n');
JS
    rm -f "$out/vyx-extension-$browser.zip"
    (cd "$out/$browser" && zip -q -X -r "../vyx-extension-$browser.zip" .)
done
rm -rf "$out/common"
echo "Built $out: chromium/ firefox/ vyx-extension-chromium.zip vyx-extension-firefox.zip"
