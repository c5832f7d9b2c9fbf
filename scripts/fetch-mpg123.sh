#!/usr/bin/env bash
# Fetches the source of libmpg123 for the web player's MPEG audio module (vyx-mpeg.wasm): Debian's
# source package of the mpg123 version the native build uses (libmpg123-dev), unpacked with
# Debian's patches into DIR (default build/web-src), and prints the folder it is in. apt-get
# works on a private copy of the machine's package sources (as source indexes) and its own
# lists, so that the machine's apt configuration stays as it is. Nothing is fetched when the
# folder is already there.
#   scripts/fetch-mpg123.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:-build/web-src}")
version=$(dpkg-query -W -f='${Version}' libmpg123-dev 2>/dev/null || true)
[ -n "$version" ] || { echo "fetch-mpg123: libmpg123-dev is not installed" >&2; exit 1; }
upstream=${version#*:}
upstream=${upstream%-*}
folder=$dir/mpg123-$upstream
if [ -f "$folder/src/libmpg123/layer3.c" ]; then
    echo "$folder"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial" "$work/download"
# The machine's sources, each also as a source index.
if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$work/sources.list"
else
    : >"$work/sources.list"
fi
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$work/parts/$(basename "$f")"
done
for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$work/parts/$(basename "$f")"
done
apt=(apt-get -q -o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
     -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
"${apt[@]}" update >"$work/log" 2>&1 || true
# Every file of the package is checked against the signed source index as it arrives; a
# signature file that the archive lacks fails the call without harm, so the result is judged by
# the files that came.
(cd "$work/download" && "${apt[@]}" source --download-only "mpg123=$version" >>"$work/log" 2>&1) || true
dsc=$(ls "$work"/download/mpg123_*.dsc 2>/dev/null | head -1 || true)
if [ -z "$dsc" ] || ! ls "$work"/download/mpg123_*.orig.tar.* >/dev/null 2>&1; then
    cat "$work/log" >&2
    echo "fetch-mpg123: cannot fetch the source package mpg123 $version" >&2
    exit 1
fi
mkdir -p "$dir"
rm -rf "$folder"
dpkg-source --no-check -x "$dsc" "$folder" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
echo "$folder"
