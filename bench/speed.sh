#!/usr/bin/env bash
# Whole-program speed: tavpack on the shared camera clip looped to 300 frames (--dest-fps 60, so
# every source frame is stored, default qualities) at 320 x 256 and 640 x 480, in frames per
# second, the quality-tuned mode (--tune quality) the same way with its time against the default
# mode's, and `vyxdec frames --raw /dev/null` over the 320 x 256 movie, in pictures per second,
# process start included. Each figure is the best of RUNS runs (the machine may be shared).
#
#   bench/speed.sh [BIN_DIR [RUNS [THREADS]]]     (defaults: build/bin, 3, tavpack's own default)
#
# Needs ../shared/media/foreman_cif_60.mp4 and ffmpeg; skips with a note when either is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/bin}" && pwd)
runs=${2:-3}
threads=${3:-}
options=()
[ -z "$threads" ] || options=(--threads "$threads")
clip=../shared/media/foreman_cif_60.mp4
if [ ! -f "$clip" ] || ! command -v ffmpeg >/dev/null; then
    echo "(no camera clip or no ffmpeg: nothing to time)"
    exit 0
fi
work=out/speed
frames=$work/foreman
if [ ! -f "$frames/foreman_060.bmp" ]; then
    mkdir -p "$frames"
    ffmpeg -loglevel error -y -i "$clip" -pix_fmt bgr24 "$frames/foreman_%03d.bmp"
fi
loop=$work/loop300
if [ ! -e "$loop/loop_299.bmp" ]; then
    mkdir -p "$loop"
    for i in $(seq 0 299); do
        ln -sf "../foreman/foreman_$(printf %03d $((i % 60 + 1))).bmp" \
            "$loop/loop_$(printf %03d "$i").bmp"
    done
fi

now() { date +%s.%N; }
best() {  # best RUNS COMMAND...: the shortest wall time of RUNS runs, in seconds
    local n=$1 shortest=""
    shift
    for _ in $(seq "$n"); do
        local start end
        start=$(now)
        "$@" >/dev/null 2>&1
        end=$(now)
        shortest=$(echo "$start $end ${shortest:-1e9}" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
    done
    echo "$shortest"
}

echo "tavpack ${options[*]:-}, 300 frames, --dest-fps 60 (best of $runs):"
for size in "320 256" "640 480"; do
    set -- $size
    movie=$work/loop-$1x$2.vyx
    t=$(best "$runs" "$bin/tavpack" -q "${options[@]}" -o "$movie" --width "$1" \
        --height "$2" --dest-fps 60 "$loop")
    echo "$1 $2 $t" | awk '{printf "  %d x %d: %.2f s, %.1f frames per second\n", $1, $2, $3, 300 / $3}'
    tuned=$(best "$runs" "$bin/tavpack" -q "${options[@]}" --tune quality -o "$movie.tuned" \
        --width "$1" --height "$2" --dest-fps 60 "$loop")
    echo "$1 $2 $tuned $t" | awk '{printf "  %d x %d --tune quality: %.2f s, %.1f frames per second, %.1f times the default mode\n", $1, $2, $3, 300 / $3, $3 / $4}'
done
movie=$work/loop-320x256.vyx
t=$(best "$runs" "$bin/vyxdec" frames "$movie" --raw /dev/null)
echo "$t" | awk '{printf "vyxdec frames --raw /dev/null, 320 x 256: %.3f s, %.0f pictures per second\n", $1, 300 / $1}'
