#!/usr/bin/env bash
# The main job on a built-in sample: installs what is missing, builds, writes a sample sequence of
# BMP frames, compresses it with tavpack, decodes the movie with vyxdec and plays it in the plug-in
# with vyxplay on virtual time, recording what the window shows.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
rm -rf out/sample-frames out/sample-pictures out/sample-play
./build/bin/vyxframes -o out/sample-frames
./build/bin/tavpack -o out/sample.vyx out/sample-frames
./build/bin/vyxdec frames out/sample.vyx --png out/sample-pictures
./build/bin/vyxplay --headless --record out/sample-play out/sample.vyx fps=12
echo
echo "The movie is out/sample.vyx (made from the BMP frames in out/sample-frames/);"
echo "the pictures the decoder makes for it are in out/sample-pictures/;"
echo "the plug-in played it headless: every picture its window painted, with the virtual time, is in"
echo "out/sample-play/ (paints.tsv lists them, paints.raw holds them; README: \"The record of a headless run\")."
echo "To watch it in a window: ./build/bin/vyxplay out/sample.vyx fps=12"
