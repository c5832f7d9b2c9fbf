#!/usr/bin/env bash
# Proves that a change leaves the compressor's files and the decoder's pictures as they were:
#
#   scripts/compare-output.sh [BASE_REV]      (default: the merge base with main, else HEAD~1)
#
# Builds BASE_REV (in out/compare/) and the working tree (in build/), makes one set of inputs (the
# sample sequence, and the shared camera clip when it and ffmpeg are there), compresses them with
# both tavpacks at several sizes and settings, and requires the movies to be equal byte for byte.
# Every movie is then decoded by both vyxdecs (`info` and `frames --raw`), which must agree too, as
# must vyxsample's movies. Exit status 0 when everything is equal, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

base=${1:-}
if [ -z "$base" ]; then
    base=$(git merge-base HEAD main 2>/dev/null || true)
    [ "$base" = "$(git rev-parse HEAD)" ] && base=HEAD~1
    [ -n "$base" ] || base=HEAD~1
fi
base=$(git rev-parse --verify "$base^{commit}")
work=out/compare
rm -rf "$work"
mkdir -p "$work"

echo "=== building base $base"
git archive "$base" | (mkdir -p "$work/base-src" && tar -x -C "$work/base-src")
cmake -S "$work/base-src" -B "$work/base-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$work/base-build" -j2 --target tavpack vyxdec vyxsample vyxframes >/dev/null
echo "=== building the working tree"
bash scripts/build.sh build >/dev/null
old=$work/base-build/bin
new=build/bin

echo "=== inputs"
"$old/vyxframes" -o "$work/in/sample" --frames 40 >/dev/null
"$old/vyxframes" -o "$work/in/wide" --width 648 --height 488 --frames 12 >/dev/null
clip=../shared/media/foreman_cif_60.mp4
if [ -f "$clip" ] && command -v ffmpeg >/dev/null; then
    mkdir -p "$work/in/foreman"
    ffmpeg -loglevel error -y -i "$clip" -pix_fmt bgr24 "$work/in/foreman/foreman_%03d.bmp"
else
    echo "(no camera clip or no ffmpeg: the camera cases are skipped)"
fi

failures=0
compare() {  # compare NAME FILE_A FILE_B
    if cmp -s "$2" "$3"; then echo "  same       $1"; else echo "  DIFFERENT  $1"; failures=$((failures + 1)); fi
}
decode_both() {  # decode_both NAME MOVIE
    local name=$1 movie=$2
    "$old/vyxdec" info "$movie" >"$work/$name.old.info" 2>&1 || true
    "$new/vyxdec" info "$movie" >"$work/$name.new.info" 2>&1 || true
    compare "$name: vyxdec info" "$work/$name.old.info" "$work/$name.new.info"
    "$old/vyxdec" frames "$movie" --raw "$work/$name.old.rgb" 2>"$work/$name.old.log" || true
    "$new/vyxdec" frames "$movie" --raw "$work/$name.new.rgb" 2>"$work/$name.new.log" || true
    compare "$name: decoded pictures" "$work/$name.old.rgb" "$work/$name.new.rgb"
    compare "$name: decoder summary" "$work/$name.old.log" "$work/$name.new.log"
    rm -f "$work/$name.old.rgb" "$work/$name.new.rgb"
}
pack() {  # pack NAME INPUT [tavpack options...]
    local name=$1 input=$2
    shift 2
    [ -d "$input" ] || return 0
    "$old/tavpack" -q -o "$work/$name.old.vyx" "$@" "$input" >/dev/null 2>&1
    "$new/tavpack" -q -o "$work/$name.new.vyx" "$@" "$input" >/dev/null 2>&1
    compare "$name: movie" "$work/$name.old.vyx" "$work/$name.new.vyx"
    decode_both "$name" "$work/$name.old.vyx"
}

echo "=== compressing and decoding"
in=$work/in
pack sample-default "$in/sample"
pack sample-320x256-all "$in/sample" --width 320 --height 256 --dest-fps 60
pack sample-64x32-plain "$in/sample" --width 64 --height 32 --no-iframes --fixed-palette
pack sample-160x128-levels "$in/sample" --width 160 --height 128 --first-quality 9000 \
    --kframe-quality 2500 --iframe-quality 1500 --acd-level 0 --ioffset-level 0 --improve-level 0
pack sample-128x96-low "$in/sample" --width 128 --height 96 --first-quality 300 \
    --kframe-quality 50 --iframe-quality 10 --acd-level 100000 --ioffset-level 100000
pack wide-640x480 "$in/wide" --width 640 --height 480 --dest-fps 30
pack foreman-default "$in/foreman"
pack foreman-320x256-all "$in/foreman" --width 320 --height 256 --dest-fps 60
pack foreman-640x480 "$in/foreman" --width 640 --height 480 --dest-fps 15
pack foreman-192x160-noi "$in/foreman" --width 192 --height 160 --dest-fps 30 --no-iframes \
    --improve-level 0 --kframe-quality 1500

for size in "96 64 8" "256 192 30"; do
    set -- $size
    name=vyxsample-$1x$2
    "$old/vyxsample" -o "$work/$name.old.vyx" --width "$1" --height "$2" --frames "$3" >/dev/null
    "$new/vyxsample" -o "$work/$name.new.vyx" --width "$1" --height "$2" --frames "$3" >/dev/null
    compare "$name: movie" "$work/$name.old.vyx" "$work/$name.new.vyx"
    decode_both "$name" "$work/$name.old.vyx"
done

if [ $failures -eq 0 ]; then
    echo "=== everything equal to $base"
else
    echo "=== $failures differences from $base"
    exit 1
fi
