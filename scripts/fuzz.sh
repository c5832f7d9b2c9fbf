#!/usr/bin/env bash
# Builds the libFuzzer targets, makes their seed corpora and runs each for a while:
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]     (default: 600 seconds, every target)
#
# e.g. `scripts/fuzz.sh 60` for a quick run, `scripts/fuzz.sh 600 bmp_fuzz stream_fuzz`.
# Targets run two at a time, niced. Corpora grow in out/fuzz/corpus/TARGET (kept from run to run;
# the seeds are added again each time), logs go to out/fuzz/TARGET.log and inputs that crash to
# out/fuzz/crashes/. At the end one line per target gives libFuzzer's last figures (executions,
# coverage `cov`, features `ft`) and the crash files found. Exit status 1 when a target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
build=build-fuzz
out=out/fuzz
WITH_FUZZ=1 bash scripts/install-deps.sh
bash scripts/build.sh "$build" -DFUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=OFF \
    -DBUILD_BENCHMARKS=OFF
bin=$build/bin

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

# --- Seeds -------------------------------------------------------------------------------------
seeds=$out/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{movies,bmp}
# BMP frames of a few sizes (the reader's own size and sizes to resample from), and movies made
# from them by tavpack with several settings, and by vyxsample.
"$bin/vyxframes" -o "$seeds/frames" --width 64 --height 48 --frames 6 >/dev/null
"$bin/vyxframes" -o "$seeds/frames-odd" --width 40 --height 24 --frames 1 >/dev/null
"$bin/vyxframes" -o "$seeds/frames-32" --width 32 --height 32 --frames 1 >/dev/null
cp "$seeds/frames/frame_0000.bmp" "$seeds/bmp/64x48.bmp"
cp "$seeds/frames-odd/frame_0000.bmp" "$seeds/bmp/40x24.bmp"
cp "$seeds/frames-32/frame_0000.bmp" "$seeds/bmp/32x32.bmp"
"$bin/tavpack" -q --width 64 --height 64 -o "$seeds/movies/iframes.vyx" "$seeds/frames" \
    >/dev/null 2>&1
"$bin/tavpack" -q --width 32 --height 32 --no-iframes --fixed-palette --source-fps 10 \
    -o "$seeds/movies/kframes.vyx" "$seeds/frames" >/dev/null 2>&1
"$bin/vyxsample" --width 32 --height 32 --frames 3 -o "$seeds/movies/sample.vyx" >/dev/null
"$bin/vyxsample" --width 64 --height 96 --frames 2 -o "$seeds/movies/tall.vyx" >/dev/null

# Writes one seed: seed TARGET NAME, the bytes on standard input.
seed() {
    mkdir -p "$out/corpus/$1"
    cat >"$out/corpus/$1/seed-$2"
}
# NUL-separated argument lists, one per line of standard input (words split on spaces).
argument_seeds() {
    local n=0 line
    while read -r line; do
        # shellcheck disable=SC2086
        printf '%s\0' $line | head -c -1 | seed "$1" "args$n"
        n=$((n + 1))
    done
}

for t in "${targets[@]}"; do
    case $t in
        container_fuzz)  # mode byte (even: a movie), then the movie
            for m in "$seeds"/movies/*.vyx; do
                (printf '\x00'; cat "$m") | seed "$t" "$(basename "$m")"
            done
            printf '\x01\x03\x03\x00\x01\x02\x03' | seed "$t" raw ;;  # odd: size bytes, payload
        stream_fuzz)  # four seed bytes (lowest bit set: failing allocations), then the movie
            for m in "$seeds"/movies/*.vyx; do
                (printf '\x02\x00\x00\x00'; cat "$m") | seed "$t" "$(basename "$m")"
                (printf '\x01\x00\x00\x00'; cat "$m") | seed "$t" "failing-$(basename "$m")"
            done ;;
        vyxdec_file_fuzz)  # the movie file itself
            for m in "$seeds"/movies/*.vyx; do seed "$t" "$(basename "$m")" <"$m"; done ;;
        bmp_fuzz)  # two bytes for the movie size, then the BMP file
            for b in "$seeds"/bmp/*.bmp; do
                (printf '\x01\x00'; cat "$b") | seed "$t" "64x32-$(basename "$b")"
                (printf '\x00\x00'; cat "$b") | seed "$t" "32x32-$(basename "$b")"
            done ;;
        png_fuzz)  # two bytes for the movie size, then the PNG file (pictures from vyxdec)
            "$bin/vyxdec" frames "$seeds/movies/sample.vyx" --png "$seeds/png" >/dev/null 2>&1
            for p in "$seeds"/png/frame_0000[01].png; do
                (printf '\x01\x00'; cat "$p") | seed "$t" "$(basename "$p")"
            done ;;
        y4m_fuzz)  # two bytes for the movie size, then a stream of two 8 x 4 frames (the x's
            # from /dev/zero: `yes` would die of SIGPIPE, which pipefail makes the script's end)
            for c in 420jpeg:48 422:64 444:96 mono:32; do
                (printf '\x00\x00YUV4MPEG2 W8 H4 F30:1 C%s XCOLORRANGE=FULL\n' "${c%:*}"
                 for _ in 1 2; do printf 'FRAME\n'; head -c "${c#*:}" /dev/zero | tr '\0' x; done) |
                    seed "$t" "${c%:*}"
            done ;;
        tavpack_args_fuzz)
            argument_seeds "$t" <<'ARGS'
-o m.vyx a.bmp
--width 640 --height 32 --source-fps 25 --dest-fps 12 -o m.vyx dir b.bmp
--no-iframes --fixed-palette --first-quality 9000 --kframe-quality -5 -o m.vyx a.bmp
--acd-level 1 --ioffset-level 2 --improve-level 3 --on-error retry --keep-order -q -o m a
--on-error ignore -o m.vyx - a.bmp
--help
ARGS
            ;;
        vyxdec_args_fuzz)
            argument_seeds "$t" <<'ARGS'
info m.vyx
frames m.vyx --png dir
frames --raw - m.vyx
frames m.vyx --png a --raw b
sound m.vyx out.wav
--help
ARGS
            ;;
        wav_fuzz)  # WAV files: 16-bit mono, 8-bit stereo, float with an odd chunk before fmt
            printf 'RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x44\xac\0\0\x02\0\x10\0data\x08\0\0\0\x00\x10\x00\xf0\xff\x7f\x00\x80' |
                seed "$t" mono16.wav
            printf 'RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x08\0data\x04\0\0\0\x00\x80\xff\x40' |
                seed "$t" stereo8.wav
            printf 'RIFF\x36\0\0\0WAVELIST\x01\0\0\0\x07\0fmt \x10\0\0\0\x03\0\x01\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x20\0data\x08\0\0\0\x00\x00\x80\x3f\x00\x00\x00\xbf' |
                seed "$t" float.wav
            ;;
        sequence_args_fuzz)
            argument_seeds "$t" <<'ARGS'
-o out
-o out --width 640 --height 32 --frames 10000
--width 12 --frames 0x10
--help
ARGS
            ;;
        midi_fuzz)  # a clock-step byte, then MIDI data: a file header, a track, running status
            # and long events
            printf '\x0aMThd\0\0\0\x06\0\x01\0\x01\0\x60MTrk\0\0\0\x20\0\x90\x3c\x64\x8b\x5c\x3e\x64\0\xff\x51\x03\x07\xa1\x20\0\x40\x64\x81\x00\xc0\x05\0\x06\0\xf0\x7e\x02\x09\x01\0\xff\x2f\0' |
                seed "$t" track
            printf '\x14MMTrkMTrk\0\0\0\0\x3c\x64\0\xff\x01\x65' | seed "$t" quirks ;;
        midi_file_fuzz)  # a format 1 file: a tempo map, a track with running status, sysex and a
            # text event; and a SMPTE one
            printf 'MThd\0\0\0\x06\0\x01\0\x02\x01\xe0MTrk\0\0\0\x0f\0\xff\x51\x03\x07\xa1\x20\x83\x60\xff\x51\x03\x0f\x42\x40MTrk\0\0\0\x1b\0\x90\x3c\x64\x81\x70\x3c\0\0\xf0\x03\x7e\x09\xf7\0\xff\x01\x02hi\x10\x40\x64\0\xff\x2f\0' |
                seed "$t" tempo
            printf 'MThd\0\0\0\x06\0\0\0\x01\xe7\x28MTrk\0\0\0\x0c\0\xc0\x05\x8b\x5c\xe0\0\x40\0\xff\x2f\0' |
                seed "$t" smpte ;;
        mpeg_frames_fuzz)  # MPEG audio files: MPEG-2 layer III frames of 104 bytes behind an
            # ID3v2 tag, with stray bytes between them and an ID3v1 tag at the end; MPEG-1 layer II
            mpeg_frame() { printf "\\x$1\\x$2\\x$3\\x$4"; head -c "$5" /dev/zero; }
            (printf 'ID3\x03\0\0\0\0\0\x04ABCD'
             for _ in 1 2 3; do mpeg_frame ff f3 40 c4 100; done
             printf 'junk'; mpeg_frame ff f3 42 c4 101; mpeg_frame ff f3 40 c4 100
             printf 'TAG'; head -c 125 /dev/zero) | seed "$t" layer3
            (for _ in 1 2; do mpeg_frame ff fd 80 00 413; done) | seed "$t" layer2 ;;
        vyxmux_args_fuzz)
            argument_seeds "$t" <<'ARGS'
in.vyx --sound s.wav -o out.vyx
in.vyx --sound s.mp3 --sound-coding mpeg --mp3-bitrate 64 -o out.vyx
in.vyx --midi m.mid --fps 12 --lead 250 -o out.vyx
in.vyx --sound s.wav --sound-coding dm1 --sound-rate 5512 --midi m.mid -o out.vyx
--sound-rate 11025 in.vyx -o out.vyx
--help
ARGS
            ;;
        settings_fuzz)  # settings files as the main window saves them, plain and tuned
            slot() { printf '%s' "$1"; head -c $((20 - ${#1})) /dev/zero; }
            settings() {  # checks and sizes, then the texts of ids 120 to 140
                printf "$1"
                for id in $(seq 120 140); do
                    case $id in
                        120) slot 4000 ;; 123) slot 432 ;; 124) slot 2000 ;; 125) slot 2000 ;;
                        126) slot 20000 ;; 127) slot 552 ;; 135) slot "$2" ;; 136) slot "$3" ;;
                        *) slot '' ;;
                    esac
                done
            }
            settings '\x01\x01\x01\x01\x02' 30 10 | seed "$t" default
            (settings '\x00\x00\x01\x13\x09' 25 1000; printf '\x01') | seed "$t" tuned
            settings '\x01\x01\x00\x00\x00' 0 1 | seed "$t" faults ;;
        tavinst_fuzz)  # a target kind byte, then a setup file: a program, the marker and a small
            # shared library made with clang (and one that is cut); one with an empty payload
            printf 'int f(void) { return 1; }\n' >"$seeds/tiny.c"
            clang -shared -fPIC -nostdlib -Wl,-z,norelro -Wl,-z,max-page-size=16 \
                -Wl,-z,common-page-size=16 -Wl,-z,noseparate-code -o "$seeds/tiny.so" "$seeds/tiny.c"
            strip "$seeds/tiny.so"
            for kind in 0 1 2 5; do
                (printf "\\x0${kind}program DataStart programDataStart"; cat "$seeds/tiny.so") |
                    seed "$t" "library-$kind"
            done
            (printf '\x01program DataStart programDataStart'; head -c 1000 "$seeds/tiny.so") |
                seed "$t" cut
            printf '\x01program DataStart programDataStart' | seed "$t" empty ;;
        vyxdec_sound_fuzz)  # movies as they are, and one with 1-bit sound of factor 32767
            for m in "$seeds"/movies/*.vyx; do seed "$t" "$(basename "$m")" <"$m"; done
            (head -c 782 "$seeds/movies/sample.vyx"; printf '\x44\0\0\x05\0\0\xff\x7f'
             printf '\x55%.0s' $(seq 64); tail -c +783 "$seeds/movies/sample.vyx") |
                seed "$t" long-sound ;;
        sound_fuzz)  # a switches byte, then chunks: 1-bit codes of factor 32767, speech, a reset
            (printf '\0\x05\x44\0\0\0\xff\x7f'; printf '\x55%.0s' $(seq 64)
             printf '\x06\x20\0'; printf '\x5a%.0s' $(seq 32); printf '\0\0\0') | seed "$t" long ;;
        vyxplay_args_fuzz)
            argument_seeds "$t" <<'ARGS'
m.vyx fps=12 repeat
--headless --record out --click 100 --resize 500:64x48 --until 4000 m.vyx
--stall-timeout 5 --rate 1000 --size 64x48 http://h/m.vyx
--quit-after 250 --midi-driver file --midi-file a.wav - -- --odd=1
--help
ARGS
            ;;
        stream_source_fuzz)  # HTTP responses: a body, a redirect to itself, a chunked body
            printf 'HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello' | seed "$t" ok
            printf 'HTTP/1.1 302 Found\r\nLocation: /m.vyx\r\nContent-Length: 0\r\n\r\n' |
                seed "$t" redirect
            printf 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n' |
                seed "$t" chunked ;;
        wave_record_fuzz)  # writes, a pause and resume, a wait, a reopen, the record's end
            printf '\x00\x10\x01\xff\x03\x04\x05\x40\x06\x01\x02\x20\x07\x00\x05' | seed "$t" ops ;;
        *) mkdir -p "$out/corpus/$t" ;;
    esac
done

# --- Runs --------------------------------------------------------------------------------------
mkdir -p "$out/crashes"
run_target() {
    local t=$1
    rm -f "$out/crashes/$t-"*
    nice -n 10 "$bin/$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=30 \
        -rss_limit_mb=4096 -artifact_prefix="$out/crashes/$t-" "$out/corpus/$t" \
        >"$out/$t.log" 2>&1 || true
}
running=0
for t in "${targets[@]}"; do
    echo "=== $t for $seconds s"
    run_target "$t" &
    running=$((running + 1))
    if [ $running -ge 2 ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

status=0
echo
for t in "${targets[@]}"; do
    last=$(grep -E '^#[0-9]+' "$out/$t.log" | tail -1 || true)
    execs=$(grep -E '^stat::number_of_executed_units' "$out/$t.log" | awk '{print $2}' || true)
    crashes=$(ls "$out/crashes/$t-"* 2>/dev/null || true)
    printf '%-20s execs %-10s %s\n' "$t" "${execs:-?}" \
        "$(echo "$last" | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [^ ]+' || echo '?')"
    if [ -n "$crashes" ] || grep -q 'ERROR: libFuzzer\|SUMMARY: .*Sanitizer' "$out/$t.log"; then
        echo "  CRASH: ${crashes:-see $out/$t.log}"
        status=1
    fi
done
exit $status
