#!/usr/bin/env bash
# Whole-job benchmark: builds, turns the shared camera clip into BMP frames when the clip and
# ffmpeg are there, and runs build/bin/job_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
clip=../shared/media/foreman_cif_60.mp4
frames=out/bench/foreman
if [ -f "$clip" ] && command -v ffmpeg >/dev/null && [ ! -f "$frames/foreman_060.bmp" ]; then
    mkdir -p "$frames"
    ffmpeg -loglevel error -y -i "$clip" -pix_fmt bgr24 "$frames/foreman_%03d.bmp"
fi
if [ -f "$frames/foreman_001.bmp" ]; then export VYX_NATURAL_FRAMES=$PWD/$frames; else
    echo "(no camera frames: the natural-sequence cases are skipped)"; fi
./build/bin/job_bench "$@"
