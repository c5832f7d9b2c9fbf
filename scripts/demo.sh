#!/usr/bin/env bash
# The main job on a built-in sample: installs what is missing, builds, writes a sample movie with
# the project's own writer and prints its structure with vyxdec.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
mkdir -p out
./build/bin/vyxsample -o out/sample.vyx
./build/bin/vyxdec info out/sample.vyx
./build/bin/vyxdec frames out/sample.vyx --png out/sample-frames
echo
echo "The sample movie is out/sample.vyx; its decoded pictures are in out/sample-frames/."
