#!/usr/bin/env bash
# The setup dialog end to end, on the X display in $DISPLAY (Xvfb in scripts/test.sh): starts the
# real tavinst on a desktop made up for the test (xdg-mime names a browser in a folder of its
# own), keeps a screenshot of the dialog, installs with Finish (Enter), reads the success box
# (Ctrl+C copies a box's caption and text) and checks the installed plug-in.
#   scripts/tavinst-window.sh BIN_DIR OUT_DIR
# Exit status: 0 passed, 1 failed, 77 skipped (no display, or xdotool, xclip or import missing).
set -uo pipefail
. "$(dirname "$0")/window-test.sh" tavinst-window "$1" "$2"

# The made-up desktop: its .html program is $work/browser/browser, which brings its own plug-in
# folder (the dialog proposes it before the system's and the user's).
mkdir -p "$work/bin" "$work/browser/plugins" "$work/data/applications"
printf '#!/bin/sh\necho browser.desktop\n' > "$work/bin/xdg-mime"
printf '#!/bin/sh\n' > "$work/browser/browser"
chmod +x "$work/bin/xdg-mime" "$work/browser/browser"
printf '[Desktop Entry]\nType=Application\nExec=%s %%u\n' "$work/browser/browser" \
    > "$work/data/applications/browser.desktop"

PATH="$work/bin:$PATH" XDG_DATA_HOME="$work/data" XDG_DATA_DIRS="$work/none" "$bin/tavinst" &
app=$!
dialog=$(window "Tavrio Installation Program") || fail "no setup dialog"
sleep 0.5
import -window "$dialog" "$out/tavinst-window.png" || fail "no screenshot"
focus "$dialog"
xdotool key Return
box=$(window "Success") || fail "no success box"
text=$(box_text "$box")
case "$text" in
    *"Tavrio installation successful.  Restart your web browser and enjoy!"*) ;;
    *) fail "the box says: $text" ;;
esac
xdotool key Return
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app"
status=$?
app=""
[ $status -eq 0 ] || fail "tavinst exited with $status"
cmp "$work/browser/plugins/npvyxrun.so" "$bin/npvyxrun.so" || fail "the installed plug-in differs"
echo "passed: screenshot in $out/tavinst-window.png"
