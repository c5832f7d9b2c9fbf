#!/usr/bin/env bash
# Speech in every sound coding: bytes per second, log-spectral distance and segmental SNR of
# celp, dm1, dm2, delta4 and mpeg (32 kbit/s) on spoken sentences, and a spectrogram of the first
# sentence in each coding.
#
#   bench/speech.sh [BIN_DIR [OUT_DIR]]          (defaults: build/bin, out/speech)
#
# The sentences are spoken by espeak-ng (a male and a female voice) at 22,050 Hz. Each goes
# through vyxmux into a sample movie and back out with vyxdec sound; the decoded sound and the
# original are both resampled to 8,000 Hz by sox, aligned, and compared by bench/speech_metrics.py
# (its header says how). Bytes per second are vyxmux's report (chunk headers included).
# Writes OUT_DIR/speech.tsv, OUT_DIR/speech.md (the table, each coding's mean over the sentences)
# and OUT_DIR/spectrogram-CODING.png. espeak-ng, sox and NumPy are installed when missing and we
# may (WITH_SPEECH=1 scripts/install-deps.sh); without them the bench is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
out=${2:-out/speech}
mkdir -p "$out"
out=$(realpath "$out")

for program in vyxmux vyxdec vyxsample; do
    [ -x "$bin/$program" ] || { echo "no $bin/$program: build first (scripts/build.sh build)"; exit 1; }
done
# The first Python that has NumPy (a user's own python3 may come before the system's).
numpy_python() {
    local p
    for p in python3 /usr/bin/python3; do
        if "$p" -c 'import numpy' 2>/dev/null; then echo "$p"; return; fi
    done
}
if ! command -v espeak-ng >/dev/null || ! command -v sox >/dev/null || [ -z "$(numpy_python)" ]; then
    if [ "$(id -u)" = 0 ]; then WITH_SPEECH=1 bash scripts/install-deps.sh || true; fi
fi
if ! command -v espeak-ng >/dev/null || ! command -v sox >/dev/null || [ -z "$(numpy_python)" ]; then
    echo "no espeak-ng, sox or NumPy for Python 3: skipped"; exit 0
fi
metrics="$(numpy_python) $PWD/bench/speech_metrics.py"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 60 frames: 12 s at 10 display slots per second, longer than every sentence.
"$bin/vyxsample" --frames 60 -o "$work/movie.vyx" >/dev/null

sentences=(
    "en-us+m3|The quick brown fox jumps over the lazy dog, and then it runs away."
    "en-us+f3|She sells sea shells by the sea shore, while the waves roll in."
    "en+m1|Please call Stella and ask her to bring these things with her from the store."
)
codings=(celp dm1 dm2 delta4 mpeg)

printf 'sentence\tvoice\tcoding\tbytes_per_second\tlsd_db\tlsd_3400_db\tseg_snr_db\tlag\n' >"$out/speech.tsv"
n=0
for entry in "${sentences[@]}"; do
    n=$((n + 1))
    voice=${entry%%|*}
    text=${entry#*|}
    espeak-ng -v "$voice" -w "$work/s$n.wav" "$text"
    sox "$work/s$n.wav" -b 16 -c 1 "$work/ref$n.wav" rate -v 8000
    for coding in "${codings[@]}"; do
        report=$("$bin/vyxmux" "$work/movie.vyx" --sound "$work/s$n.wav" --sound-coding "$coding" \
            -o "$work/m.vyx")
        bps=$(sed -n 's/.* \([0-9]*\) sound bytes per second/\1/p' <<<"$report")
        "$bin/vyxdec" sound "$work/m.vyx" "$work/d.wav" 2>/dev/null
        sox "$work/d.wav" -b 16 -c 1 "$work/dec$n-$coding.wav" rate -v 8000
        read -r lag snr lsd band < <($metrics "$work/ref$n.wav" "$work/dec$n-$coding.wav")
        printf '%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$n" "$voice" "$coding" "$bps" "$lsd" "$band" "$snr" \
            "$lag" \
            >>"$out/speech.tsv"
        echo "sentence $n ($voice) $coding: $bps bytes/s, log-spectral distance $lsd dB ($band dB to 3.4 kHz), segmental SNR $snr dB"
        if [ "$n" = 1 ]; then
            sox "$work/dec$n-$coding.wav" -n spectrogram -x 600 -y 257 -t "$coding" \
                -o "$out/spectrogram-$coding.png"
        fi
    done
    if [ "$n" = 1 ]; then
        sox "$work/ref1.wav" -n spectrogram -x 600 -y 257 -t original -o "$out/spectrogram-original.png"
    fi
done

{
    echo "| coding | bytes/s | log-spectral distance, 0-4 kHz (dB) | 0-3.4 kHz (dB) | segmental SNR (dB) |"
    echo "|---|---:|---:|---:|---:|"
    awk -F'\t' 'NR > 1 { b[$3] += $4; l[$3] += $5; t[$3] += $6; s[$3] += $7; c[$3]++
                          if (!($3 in o)) o[$3] = NR }
        END { for (k in o) printf "%d\t| `%s` | %.0f | %.2f | %.2f | %.1f |\n", o[k], k,
              b[k] / c[k], l[k] / c[k], t[k] / c[k], s[k] / c[k] }' "$out/speech.tsv" |
        sort -n | cut -f2-
} >"$out/speech.md"
cat "$out/speech.md"
