#!/usr/bin/env bash
# Plays a movie with vyxplay on a virtual X display and takes a screenshot of the whole screen:
#   scripts/screenshot.sh [MOVIE [vyxplay options and embed parameters...]]
# e.g. scripts/screenshot.sh m.vyx fps=12 nolpf. Without MOVIE it compresses the sample sequence
# (vyxframes, tavpack) into out/screenshot.vyx first. The shot is taken DELAY seconds (default 2)
# after the start and lands in out/vyxplay.png; vyxplay is then closed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
[ -x build/bin/vyxplay ] && [ -x build/bin/tavpack ] || bash scripts/build.sh build
mkdir -p out

movie=${1:-}
shift || true
if [ -z "$movie" ]; then
    build/bin/vyxframes -o out/screenshot_frames --frames 60 >/dev/null
    build/bin/tavpack -q -o out/screenshot.vyx out/screenshot_frames
    movie=out/screenshot.vyx
fi
delay=${DELAY:-2}

# One X server for vyxplay and the screenshot: vyxplay runs in the background, closes itself a
# little after the shot, and its exit status is the script's.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    delay=$1
    shift
    build/bin/vyxplay --quit-after $(((delay + 2) * 1000)) "$@" &
    player=$!
    sleep "$delay"
    import -window root out/vyxplay.png
    wait "$player"
' screenshot "$delay" "$movie" "$@"
echo "out/vyxplay.png"
