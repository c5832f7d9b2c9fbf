#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail

# libfltk1.3-dev: tavpack's main window and tavinst's dialog (fluid: FLTK's CMake files name
# /usr/bin/fluid, a Recommends that --no-install-recommends leaves out); xdotool, xclip and ImageMagick
# (import): their end-to-end tests drive them, read their message boxes and keep screenshots;
# python3 (scripts/check-player.sh, scripts/damaged-movies.sh) and git (scripts/compare-output.sh),
# which a minimal Debian lacks; libgtk2.0-0: FLTK's file chooser is GTK's when FLTK finds GTK at
# run time (it loads it itself, so nothing links it), and the window test drives that dialog.
# FFmpeg's libraries: `vyxdec video` writes MP4, WebM, MKV and GIF through them; ffmpeg (ffprobe)
# is in the main list because the export's tests read the files back with it, and the
# camera-clip tests (tests/tools/tavpack_camera_clip_test.cpp) pipe the shared clip through it.
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libbenchmark-dev libpng-dev libmpg123-dev
          libsamplerate0-dev libmp3lame-dev
          libsdl2-dev libfltk1.3-dev fluid libcurl4-openssl-dev xvfb xauth xdotool xclip imagemagick
          libasound2-dev libfluidsynth-dev timgm6mb-soundfont python3 git libgtk2.0-0
          libavformat-dev libavcodec-dev libswscale-dev libswresample-dev ffmpeg)
if [ "${WITH_FUZZ:-0}" = 1 ]; then packages+=(clang libclang-rt-dev); fi
# bench/quality.sh's peers: animated WebP (img2webp, and libwebp's demuxer for its decoder) and
# the plot (gnuplot); GIF comes from ffmpeg.
if [ "${WITH_QUALITY:-0}" = 1 ]; then packages+=(webp libwebp-dev gnuplot-nox); fi
# bench/speech.sh: espeak-ng speaks its test sentences, sox resamples and draws spectrograms,
# NumPy computes the measures (FFTs, the cross-correlation that aligns each decoded sound).
if [ "${WITH_SPEECH:-0}" = 1 ]; then packages+=(espeak-ng sox libsox-fmt-base python3-numpy); fi
# The web player (scripts/build-web.sh) and its browser tests: emscripten with the node modules it
# loads, Node.js (the test driver and server), Chromium (run headless) and dpkg-dev (dpkg-source
# unpacks the libmpg123 source for the MPEG audio module: scripts/fetch-mpg123.sh); the browser
# extension's tests also run Firefox, and its build zips each browser's package.
if [ "${WITH_WEB:-0}" = 1 ]; then packages+=(emscripten node-acorn chromium dpkg-dev firefox-esr zip); fi
# The Debian package (scripts/check-package.sh): cpack's DEB generator finds the programs with file
# and their library dependencies with dpkg-shlibdeps (dpkg-dev); the checks of the installed
# package ask xdg-mime (xdg-utils, which reads the MIME database through File::MimeInfo and the
# desktop entries through the cache desktop-file-utils keeps) and man.
if [ "${WITH_PACKAGE:-0}" = 1 ]; then packages+=(dpkg-dev file xdg-utils libfile-mimeinfo-perl man-db desktop-file-utils); fi
# scripts/check-new-machine.sh makes a minimal Debian root to run the README's first command in.
if [ "${WITH_NEW_MACHINE:-0}" = 1 ]; then packages+=(debootstrap); fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
# Another installation may hold the package database for a while: wait for it.
for attempt in 1 2 3 4 5 6 7 8 9 10; do
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=120 "${missing[@]}" && exit 0
    echo "apt-get install failed (attempt $attempt); retrying in 10 s" >&2
    sleep 10
done
exit 1
