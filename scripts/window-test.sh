# Helpers of the window programs' end-to-end tests (scripts/tavpack-window.sh,
# scripts/tavinst-window.sh), sourced with the test's name: `. scripts/window-test.sh NAME BIN OUT`.
# Sets bin and out (absolute), work (a folder removed at the end) and app (the program's process,
# killed at the end when set); skips (exit 77) without a display, xdotool, xclip or import.
bin=$(cd "$2" && pwd)
out=$3
mkdir -p "$out"
out=$(cd "$out" && pwd)
test_name=$1

if [ -z "${DISPLAY:-}" ]; then echo "skipped: no display"; exit 77; fi
for tool in xdotool xclip import; do
    command -v $tool >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done

work=$(mktemp -d)
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# Fails with a screenshot of the whole display in OUT/NAME-failure.png.
fail() {
    echo "FAILED: $*"
    import -window root "$out/$test_name-failure.png" 2>/dev/null
    exit 1
}
# Waits (up to 30 s: a loaded machine, a sanitizer build) for a window whose name is exactly $1
# and prints its id.
window() {
    local id
    for _ in $(seq 1 300); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}
focus() {
    xdotool windowfocus "$1" 2>/dev/null
    sleep 0.3
}
# The caption and text of the message box $1, copied with Ctrl+C.
box_text() {
    focus "$1"
    xdotool key ctrl+c
    sleep 0.3
    xclip -o -selection clipboard 2>/dev/null
}

# In a ThreadSanitizer build: the system libraries behind the windows (FLTK, GTK's file chooser
# with its own threads) are not instrumented; only the program's own accesses count.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}ignore_noninstrumented_modules=1"
