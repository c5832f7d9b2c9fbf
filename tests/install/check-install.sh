#!/usr/bin/env bash
# Checks the programs against their man pages and completions, then installs the build into a
# temporary prefix and runs the installed programs away from the build tree:
#   check-install.sh BUILD_DIR SOURCE_DIR
# - every option and command each program's --help lists appears in its man page and its bash
#   completion, and --version prints the version the man page carries;
# - `cmake --install` lays the files out as the install rules say, the installed vyxplay plays a
#   movie with the installed plug-in (none beside it), and the thumbnailer entry's command line
#   makes a PNG file.
set -uo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
bin=$build/bin
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The options of a help text: every -x / --word at the start of an option line (after the
# indentation, or after "-h, ").
help_options() {
    grep -E '^ +-' | sed -E 's/^ +//' | grep -oE '^(-[a-zA-Z](, )?)?--?[a-zA-Z][a-zA-Z0-9-]*' \
        | tr ',' '\n' | sed -E 's/^ +//' | grep -E '^-' | sort -u
}
# A man page's text with roff's escaped minus signs plain.
man_text() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$1"; }

programs=(tavpack vyxdec vyxmux vyxsample vyxframes vyxplay tavinst)
version=$(sed -n 's/^project(vyx VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
for p in "${programs[@]}"; do
    page=$build/man/$p.1
    completion=$source/desktop/completions/$p
    [ -f "$page" ] || { fail "$p: no man page $page"; continue; }
    [ -f "$completion" ] || fail "$p: no bash completion $completion"
    help=$("$bin/$p" --help 2>&1) || fail "$p --help failed"
    [ "$p" = vyxdec ] && help+=$'\n'$("$bin/$p" thumbnail --help 2>&1)
    text=$(man_text "$page")
    for option in $(printf '%s\n' "$help" | help_options) --version; do
        grep -qE -- "(^|[^a-zA-Z0-9-])$option([^a-zA-Z0-9-]|$)" <<<"$text" \
            || fail "$p: $option is in --help but not in its man page"
        [ -f "$completion" ] && ! grep -qE -- "(^|[ '])$option([ '|)]|$)" "$completion" \
            && [ "$option" != -h ] && fail "$p: $option is in --help but not in its completion"
    done
    # vyxdec's commands: the lines "  NAME FILE" of its help.
    if [ "$p" = vyxdec ]; then
        for command in $(printf '%s\n' "$help" | sed -nE 's/^ +vyxdec ([a-z]+) .*/\1/p; s/^Usage: vyxdec ([a-z]+) .*/\1/p' | sort -u); do
            grep -q "^\.B.* $command\|^\.BI $command " "$page" || fail "vyxdec: command $command not in its man page"
            grep -qw "$command" "$completion" || fail "vyxdec: command $command not in its completion"
        done
    fi
    got=$("$bin/$p" --version 2>&1)
    [ "$got" = "$p (vyx) $version" ] || fail "$p --version printed '$got', not '$p (vyx) $version'"
    grep -q "^\.TH .* \"vyx $version\"" "$page" || fail "$p: the man page does not carry vyx $version"
    command -v man >/dev/null && { man -l "$page" >/dev/null 2>&1 || fail "$p: man cannot format $page"; }
done

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"
expected=(bin/tavpack bin/vyxdec bin/vyxmux bin/vyxsample bin/vyxframes bin/vyxplay bin/tavinst
    lib/vyx/libvyxplatform.so lib/vyx/plugins/npvyxrun.so share/mime/packages/vyx.xml
    share/applications/vyxplay.desktop share/applications/tavpack.desktop
    share/thumbnailers/vyx.thumbnailer)
for p in "${programs[@]}"; do expected+=(share/man/man1/$p.1 share/bash-completion/completions/$p); done
for f in "${expected[@]}"; do [ -e "$prefix/$f" ] || fail "not installed: $f"; done
[ -e "$prefix/lib/vyx/tavinst-program" ] && fail "the setup program's part stayed in lib/vyx"
# No installed program or library looks for libraries in the build tree (debug information may
# name it), and no other installed file names it.
for f in $(find "$prefix" -type f); do
    if head -c 4 "$f" | grep -q ELF; then
        readelf -d "$f" 2>/dev/null | grep -E 'RPATH|RUNPATH' | grep -qF "$build" \
            && fail "$f: its run path names the build tree"
    elif grep -qaF "$build/" "$f"; then
        fail "$f names the build tree"
    fi
done

# The installed programs, from elsewhere, with the build tree's out of reach.
work=$prefix/work
mkdir -p "$work"
cd "$work" || exit 1
export PATH=$prefix/bin:/usr/bin:/bin
"$prefix/bin/vyxsample" --frames 12 -o movie.vyx >/dev/null || fail "installed vyxsample failed"
if out=$(SDL_AUDIODRIVER=dummy vyxplay --headless --record play movie.vyx 2>&1); then
    [ -s play/paints.tsv ] || fail "installed vyxplay painted nothing"
else
    fail "installed vyxplay --headless failed: $out"
fi
exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/thumbnailers/vyx.thumbnailer")
thumbnail_command=${exec_line//%s/128}
thumbnail_command=${thumbnail_command//%i/movie.vyx}
thumbnail_command=${thumbnail_command//%o/thumbnail.png}
$thumbnail_command || fail "the thumbnailer's command failed: $thumbnail_command"
head -c 8 thumbnail.png 2>/dev/null | grep -q PNG || fail "the thumbnailer made no PNG file"
tavinst --target "$work/plugins/npvyxrun.so" >/dev/null 2>&1 || fail "installed tavinst --target failed"
cmp -s "$work/plugins/npvyxrun.so" "$prefix/lib/vyx/plugins/npvyxrun.so" \
    || fail "installed tavinst does not carry the installed plug-in"

[ "$failures" -eq 0 ] && echo "install checks passed" || echo "$failures failures"
[ "$failures" -eq 0 ]
