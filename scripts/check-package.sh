#!/usr/bin/env bash
# Builds the Debian package and checks it on this machine as a user would meet it:
#   scripts/check-package.sh [--keep-installed] [BUILD_DIR]
# Configures BUILD_DIR (default build-package) for the prefix /usr, builds, runs
# `cpack -G DEB` (vyx_VERSION_amd64.deb, its dependencies worked out by dpkg-shlibdeps), installs
# it with apt, and then, from a fresh shell in /tmp with nothing of the build tree on its paths:
# vyxplay --version, xdg-mime's type of a movie (with and without its .vyx extension), man tavpack,
# vyxplay --headless with the installed plug-in, and the thumbnailer's command line. Then it
# removes the package (unless --keep-installed) and checks that none of its files is left.
# Needs root (apt). Exit status: 0 all checks passed, 1 a check failed, 2 usage error.
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
dir=build-package
for arg in "$@"; do
    case $arg in
        --keep-installed) keep=1 ;;
        -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "check-package: unknown option $arg" >&2; exit 2 ;;
        *) dir=$arg ;;
    esac
done
[ "$(id -u)" -eq 0 ] || { echo "check-package: needs root (apt install)" >&2; exit 2; }
WITH_PACKAGE=1 bash scripts/install-deps.sh
bash scripts/build.sh "$dir" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF
(cd "$dir" && rm -f vyx_*.deb && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log"; exit 1; }
deb=$(ls "$PWD/$dir"/vyx_*_amd64.deb)
echo "check-package: $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends

failures=0
check() {  # check DESCRIPTION COMMAND...: runs COMMAND in a clean environment in /tmp
    local what=$1
    shift
    if out=$(cd /tmp && env -i HOME=/tmp PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_DATA_DIRS=/usr/share \
                 SDL_AUDIODRIVER=dummy bash -c "$*" 2>&1); then
        echo "ok: $what${out:+: $(head -1 <<<"$out")}"
    else
        echo "FAIL: $what: $out"
        failures=$((failures + 1))
    fi
}

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
work=$(mktemp -d /tmp/vyx-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
check "vyxplay --version" "vyxplay --version"
check "a movie" "vyxsample --frames 12 -o $work/movie.vyx && cp $work/movie.vyx $work/movie-without-extension"
check "xdg-mime: movie.vyx" "test \"\$(xdg-mime query filetype $work/movie.vyx)\" = application/x-vyx && echo application/x-vyx"
check "xdg-mime: a movie without its extension" \
    "test \"\$(xdg-mime query filetype $work/movie-without-extension)\" = application/x-vyx && echo application/x-vyx"
check "xdg-mime: vyxplay opens movies" "test \"\$(xdg-mime query default application/x-vyx)\" = vyxplay.desktop && echo vyxplay.desktop"
check "man tavpack" "MANPAGER=cat MANWIDTH=80 man tavpack | grep -q -- '--data-rate' && man -w tavpack"
check "vyxplay --headless with the installed plug-in" \
    "vyxplay --headless --record $work/play $work/movie.vyx fps=12 >/dev/null && test -s $work/play/paints.tsv && wc -l < $work/play/paints.tsv"
thumbnail=$(sed -n 's/^Exec=//p' /usr/share/thumbnailers/vyx.thumbnailer)
thumbnail=${thumbnail//%s/256}
thumbnail=${thumbnail//%i/$work/movie.vyx}
thumbnail=${thumbnail//%o/$work/thumbnail.png}
check "the thumbnailer: $thumbnail" "$thumbnail && file -b $work/thumbnail.png"
check "bash completion" "test -f /usr/share/bash-completion/completions/vyxplay"
check "desktop entries" "desktop-file-validate /usr/share/applications/vyxplay.desktop /usr/share/applications/tavpack.desktop"

files=$(dpkg -L vyx | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ "$keep" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vyx >/dev/null
    left=$(for f in $files; do [ -e "$f" ] && echo "$f"; done || true)
    if [ -n "$left" ]; then
        echo "FAIL: left after apt remove: $left"
        failures=$((failures + 1))
    else
        echo "ok: apt remove vyx removed all $(wc -w <<<"$files") files"
    fi
    check "the MIME type is gone" "test \"\$(xdg-mime query filetype $work/movie-without-extension)\" != application/x-vyx"
    dpkg --purge vyx >/dev/null  # the package has no configuration files: only its record goes
fi
[ "$failures" -eq 0 ] && echo "check-package: all checks passed" || echo "check-package: $failures checks failed"
[ "$failures" -eq 0 ]
