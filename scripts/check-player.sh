#!/usr/bin/env bash
# Checks what the plug-in shows for a movie against the decoder, on virtual time:
#   scripts/check-player.sh [--build DIR] [MOVIE [FPS]]
# Plays MOVIE (default: the sample sequence compressed with tavpack) with
# `vyxplay --headless --record` at FPS display slots per second (default 10), without enlargement
# and dither (nolpf snr=0), and requires: the 64 x 64 start picture first; then alternately an
# in-between picture and a frame; every frame equal to the decoder's picture (vyxdec frames --raw)
# as the painter takes it (bottom-up rows, blue-green-red); every in-between picture the average
# (rounded down) of the picture shown before it (black before the first frame) and its frame; and
# the paints at the slot times floor(c x 1000 / FPS) from the clock's start. Exit status 0 when
# everything holds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ "${1:-}" = --build ]; then build=$2; shift 2; fi
movie=${1:-}
fps=${2:-10}
[ -x "$build/bin/vyxplay" ] || bash scripts/build.sh "$build"
out=out/check-player
rm -rf "$out"
mkdir -p "$out"
if [ -z "$movie" ]; then
    "$build/bin/vyxframes" -o "$out/frames" >/dev/null
    "$build/bin/tavpack" -q -o "$out/sample.vyx" "$out/frames"
    movie=$out/sample.vyx
fi
"$build/bin/vyxplay" --headless --record "$out/record" "$movie" "fps=$fps" nolpf snr=0 datarate=0
"$build/bin/vyxdec" frames "$movie" --raw "$out/decoded.rgb"

python3 - "$out" "$fps" <<'PY'
import sys
out, fps = sys.argv[1], int(sys.argv[2])
paints = [list(map(int, line.split('\t'))) for line in open(f'{out}/record/paints.tsv')]
raw = open(f'{out}/record/paints.raw', 'rb').read()
decoded = open(f'{out}/decoded.rgb', 'rb').read()

def fail(text):
    sys.exit(f'check-player: {text}')

def picture(p):
    return raw[p[5]:p[5] + p[1] * p[2] * 3]

if not paints or paints[0][0] != 0 or paints[0][1:3] != [64, 64]:
    fail('the first paint is not the 64 x 64 start picture at 0')
movie = [p for p in paints if p[1:3] != [64, 64] and p[1] > 0]
if not movie:
    fail('nothing of the movie was painted')
w, h = movie[0][1:3]
size = w * h * 3
frames = []
for k in range(len(decoded) // size):
    rgb = decoded[k * size:(k + 1) * size]
    rows = [rgb[r * w * 3:(r + 1) * w * 3] for r in range(h)]
    bgr = bytearray(b''.join(reversed(rows)))
    bgr[0::3], bgr[2::3] = bgr[2::3], bgr[0::3]
    frames.append(bytes(bgr))
if len(movie) != 2 * len(frames):
    fail(f'{len(movie)} movie paints for {len(frames)} decoded pictures (expected two each)')
shown = bytes(size)
slot = lambda c: c * 1000 // abs(fps)
start = movie[0][0] - slot(1)
for k, frame in enumerate(frames):
    between, own = movie[2 * k], movie[2 * k + 1]
    average = bytes((a + b) >> 1 for a, b in zip(shown, frame))
    if picture(between) != average:
        fail(f'in-between picture {k} is not the average of the pictures around it')
    if picture(own) != frame:
        fail(f'frame {k} differs from the decoder\'s picture')
    for j, p in ((2 * k, between), (2 * k + 1, own)):
        if p[0] != start + slot(j + 1):
            fail(f'paint {j} at {p[0]} ms, its slot begins at {start + slot(j + 1)} ms')
    shown = frame
print(f'check-player: {len(frames)} frames and {len(frames)} in-between pictures as the decoder '
      f'makes them, at the slot times of fps {fps}: all good')
PY
