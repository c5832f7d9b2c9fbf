#!/usr/bin/env bash
# The main window end to end, on the X display in $DISPLAY (Xvfb in scripts/test.sh): starts the
# real tavpack without arguments, adds sample frames through the file requester, compresses,
# reads the report box (Ctrl+C copies a box's caption and text), keeps a screenshot of the main
# window, leaves with E&xit, and checks the movie against tavpack's command line.
#   scripts/tavpack-window.sh BIN_DIR OUT_DIR
# Exit status: 0 passed, 1 failed, 77 skipped (no display, or xdotool, xclip or import missing).
set -uo pipefail
. "$(dirname "$0")/window-test.sh" tavpack-window "$1" "$2"

gone() {
    for _ in $(seq 1 300); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    return 1
}
# Clicks at a point given in dialog units of a window whose template is $2 x $3 units and whose
# controls start $4 pixels from its top (the menu bar).
click() {
    local id=$1 tw=$2 th=$3 top=$4 x=$5 y=$6
    eval "$(xdotool getwindowgeometry --shell "$id")"
    xdotool mousemove --window "$id" $((x * WIDTH / tw)) $((top + y * (HEIGHT - top) / th))
    sleep 0.1
    xdotool click 1
    sleep 0.3
}

frames="$work/frames"
"$bin/vyxframes" -o "$frames" --frames 12 >/dev/null || fail "vyxframes"
# tavpack starts in the frames' folder: the file requester opens there.
(cd "$frames" && XDG_DATA_HOME="$work" exec "$bin/tavpack") &
app=$!

main=$(window "Tavrio Compressor") || fail "the main window did not appear"
sleep 0.5
focus "$main"

# "&Add Files": the requester lists the frames; select them all (Ctrl+A) and press OK.
xdotool key alt+a
requester=$(window "Select files to process:") || fail "the file requester did not open"
focus "$requester"
click "$requester" 224 119 0 30 26      # the first file
xdotool key ctrl+a
click "$requester" 224 119 0 195 22     # OK
gone "Select files to process:" || fail "the file requester did not close"

# "&Compress": the save dialog gets the movie's name.
movie="$work/window.vyx"
focus "$main"
xdotool key alt+c
chooser=$(window "Save As") || fail "no save dialog"
sleep 1
focus "$chooser"
xdotool type --delay 20 "$movie"
sleep 0.3
xdotool key Return

report=$(window "Compression Completed") || fail "no report box"
text=$(box_text "$report")
echo "$text"
for line in "Compression Completed" "File Name: $movie" "12 source frames compressed." \
            "File Size: $(stat -c %s "$movie" 2>/dev/null)"; do
    grep -qF "$line" <<<"$text" || fail "the report lacks '$line'"
done
xdotool key Return
gone "Compression Completed" || fail "the report box did not close"

# The main window after the job, every control of its template in view.
sleep 0.5
import -window "$main" "$out/tavpack-window.png" || fail "no screenshot"
echo "screenshot: $out/tavpack-window.png"

# E&xit ends the program with status 0.
focus "$main"
xdotool key alt+x
wait "$app"
status=$?
app=""
[ $status -eq 0 ] || fail "tavpack exited with $status"

# The same movie from the command line, with the settings the window started with.
settings=()
first=$(LC_ALL=C ls "$bin" | grep -i '\.vsf$' | head -1)
[ -n "$first" ] && settings=(--settings "$bin/$first")
"$bin/tavpack" -q "${settings[@]}" -o "$work/line.vyx" "$frames" || fail "tavpack's command line"
cmp "$movie" "$work/line.vyx" || fail "the window's movie differs from the command line's"
echo "passed: the window's movie equals the command line's"
