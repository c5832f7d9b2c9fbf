#!/usr/bin/env bash
# The main job on a built-in sample: installs what is missing, builds, writes a sample sequence of
# BMP frames, compresses it with tavpack and decodes the movie with vyxdec.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
rm -rf out/sample-frames out/sample-pictures
./build/bin/vyxframes -o out/sample-frames
./build/bin/tavpack -o out/sample.vyx out/sample-frames
./build/bin/vyxdec frames out/sample.vyx --png out/sample-pictures
echo
echo "The movie is out/sample.vyx (made from the BMP frames in out/sample-frames/);"
echo "the pictures the player shows for it are in out/sample-pictures/."
