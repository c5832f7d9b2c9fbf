#!/usr/bin/env bash
# Rate-distortion table and plot: tavpack's default and tuned modes against animated WebP
# (img2webp) and GIF (gifski, else ffmpeg's palettegen/paletteuse), on the shared camera clip and
# on the generated scene, at several sizes and rates.
#
#   bench/quality.sh [BIN_DIR [OUT_DIR]]          (defaults: build/bin, out/quality)
#
# Every coder is judged against the same pictures: the source frames the movie shows (the
# compression job's frame-rate rule, 30 to 5 frames per second, I frames on), each scaled to the
# movie's size by ffmpeg's area filter on RGB. tavpack gets the clip's frames at their own size
# (352 x 288) and reduces them itself, as a user's movie is made; the peers get the scaled frames,
# as an animation at 200 ms a frame. Each result is decoded by its own tools (vyxdec; libwebp's
# animation decoder; ffmpeg for GIF) and compared with the scaled frames: PSNR over all RGB
# bytes, SSIM from ffmpeg's ssim filter. Bytes per second = file size / clip length (60 frames at
# 30 per second: 2 s). tavpack's two modes run at the default settings and at the same rates (the
# default settings' rate times 0.5 to 2, by --data-rate); the seconds each tavpack run took are
# in the table too.
# Writes OUT_DIR/quality.tsv, OUT_DIR/quality.md (the table) and OUT_DIR/quality.png (the plot).
# Peers that cannot be had are left out; without the camera clip only the generated scene runs.
# SIZES="96x64" and SCENES="camera" choose fewer cases.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
bin=$(realpath "${1:-build/bin}")
out=${2:-out/quality}
clip=${CLIP:-../shared/media/foreman_cif_60.mp4}
sizes=${SIZES:-96x64 256x192 320x256}
scenes=${SCENES:-camera scene}
tool="python3 $PWD/bench/quality_tool.py"
mkdir -p "$out"
out=$(realpath "$out")

# The peers come from scripts/install-deps.sh (WITH_QUALITY=1), when we may
# install (root or sudo); never fails. PACKAGE names what is missing.
want() {  # want COMMAND PACKAGE
    command -v "$1" >/dev/null && return 0
    if [ -z "${installed_peers:-}" ] && { [ "$(id -u)" = 0 ] || command -v sudo >/dev/null; }; then
        installed_peers=1
        echo "(installing the peers: $2 for $1 is missing)"
        WITH_QUALITY=1 bash "$repo/scripts/install-deps.sh" >/dev/null 2>&1 || true
    fi
    command -v "$1" >/dev/null
}

for program in tavpack vyxdec vyxframes; do
    [ -x "$bin/$program" ] || { echo "no $bin/$program: build first (scripts/build.sh build)"; exit 1; }
done
if ! want ffmpeg ffmpeg; then echo "no ffmpeg: nothing to measure against, skipped"; exit 0; fi
have_webp=0
if want img2webp webp && want cc gcc; then
    [ -f /usr/include/webp/demux.h ] || want no-such-command libwebp-dev
    # Every picture of an animated WebP, one per 200 ms of its timeline, as raw RGB.
    cat >"$out/webp_frames.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <webp/demux.h>
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    FILE* f = fopen(argv[1], "rb");
    if (!f) return 1;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    uint8_t* bytes = malloc(size);
    if (fread(bytes, 1, size, f) != (size_t)size) return 1;
    fclose(f);
    WebPData data = {bytes, (size_t)size};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder) return 1;
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    FILE* out = fopen(argv[2], "wb");
    int shown = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8_t* rgba;
        int end;
        if (!WebPAnimDecoderGetNext(decoder, &rgba, &end)) return 1;
        for (; shown * 200 < end; ++shown)
            for (uint32_t i = 0; i < info.canvas_width * info.canvas_height; ++i)
                fwrite(rgba + 4 * i, 1, 3, out);
    }
    fclose(out);
    WebPAnimDecoderDelete(decoder);
    return 0;
}
C
    if cc -O2 -o "$out/webp_frames" "$out/webp_frames.c" -lwebpdemux -lwebp 2>/dev/null; then
        have_webp=1
    else
        echo "(no libwebp demux library: WebP left out)"
    fi
else
    echo "(no img2webp: WebP left out)"
fi
gif=ffmpeg
command -v gifski >/dev/null && gif=gifski
plot=0
want gnuplot gnuplot-nox && plot=1

tsv=$out/quality.tsv
printf 'scene\tsize\tcoder\tsetting\tbytes\tbytes_per_s\tpsnr_db\tssim\tseconds\n' >"$tsv"
seconds=2  # 60 source frames at 30 per second

ssim() {  # ssim DECODED.rgb REFERENCE.rgb SIZE
    ffmpeg -nostdin -loglevel info -f rawvideo -pix_fmt rgb24 -s "$3" -i "$1" \
        -f rawvideo -pix_fmt rgb24 -s "$3" -i "$2" -lavfi ssim -f null - 2>&1 |
        sed -n 's/.* All:\([0-9.]*\).*/\1/p' | tail -1
}
record() {  # record SCENE SIZE CODER SETTING FILE DECODED.rgb [SECONDS]
    local bytes psnr s
    bytes=$(stat -c %s "$5")
    psnr=$($tool psnr "$6" "$work/ref.rgb")
    s=$(ssim "$6" "$work/ref.rgb" "$2")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$bytes" \
        $((bytes / seconds)) "$psnr" "${s:-nan}" "${7:-}" | tee -a "$tsv"
}
vyx() {  # vyx SCENE SIZE CODER SETTING tavpack-options...
    local scene=$1 size=$2 coder=$3 setting=$4 start end
    shift 4
    start=$(date +%s.%N)
    # Exit status 1 with a movie: a rate that cannot be met; the nearest movie counts.
    "$bin/tavpack" -q --width "${size%x*}" --height "${size#*x}" "$@" -o "$work/m.vyx" \
        "$work/frames" 2>"$work/tavpack.log" || [ -f "$work/m.vyx" ] ||
        { cat "$work/tavpack.log"; return 0; }
    end=$(date +%s.%N)
    "$bin/vyxdec" frames "$work/m.vyx" --raw "$work/m.rgb" 2>/dev/null
    record "$scene" "$size" "$coder" "$setting" "$work/m.vyx" "$work/m.rgb" \
        "$(python3 -c "print('%.2f' % ($end - $start))")"
    rm -f "$work/m.vyx"
}

for scene in $scenes; do
    if [ "$scene" = camera ] && [ ! -f "$clip" ]; then
        echo "(no camera clip at $clip: skipped)"
        continue
    fi
    for size in $sizes; do
        work=$out/$scene-$size
        rm -rf "$work"
        mkdir -p "$work/frames" "$work/shown"
        if [ "$scene" = camera ]; then
            # tavpack reduces the clip's own frames; the reference is ffmpeg's area scaling.
            ffmpeg -nostdin -loglevel error -i "$clip" -pix_fmt bgr24 "$work/frames/f_%03d.bmp"
            ffmpeg -nostdin -loglevel error -pattern_type glob -i "$work/frames/*.bmp" \
                -vf "format=rgb24,scale=${size/x/:}:flags=area" -f rawvideo -pix_fmt rgb24 \
                "$work/all.rgb"
        else
            "$bin/vyxframes" --width "${size%x*}" --height "${size#*x}" --frames 60 \
                -o "$work/frames" >/dev/null
            ffmpeg -nostdin -loglevel error -pattern_type glob -i "$work/frames/*.bmp" \
                -f rawvideo -pix_fmt rgb24 "$work/all.rgb"
        fi
        $tool reference "$work/all.rgb" "${size%x*}" "${size#*x}" 30 10 1 "$work/ref.rgb" >/dev/null
        ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt rgb24 -s "$size" -i "$work/ref.rgb" \
            "$work/shown/s_%03d.png"

        # The default settings first: their rate is the reference rate of this case.
        vyx "$scene" "$size" default "default settings"
        rate=$(tail -1 "$tsv" | cut -f6)
        vyx "$scene" "$size" tuned "default settings" --tune quality
        for factor in 0.5 0.75 1 1.5 2; do
            r=$(python3 -c "print(int($rate * $factor))")
            vyx "$scene" "$size" default "--data-rate $r" --data-rate "$r"
            vyx "$scene" "$size" tuned "--data-rate $r" --tune quality --data-rate "$r"
        done
        if [ $have_webp = 1 ]; then
            for q in 5 15 30 50 70 90; do
                img2webp -lossy -q "$q" -d 200 "$work"/shown/s_*.png -o "$work/m.webp" >/dev/null 2>&1
                "$out/webp_frames" "$work/m.webp" "$work/m.rgb"
                record "$scene" "$size" webp "-lossy -q $q" "$work/m.webp" "$work/m.rgb"
            done
        fi
        if [ $gif = gifski ]; then
            for q in 1 20 50 90; do
                gifski -Q "$q" --fps 5 -o "$work/m.gif" "$work"/shown/s_*.png >/dev/null 2>&1
                ffmpeg -nostdin -loglevel error -i "$work/m.gif" -vf fps=5 -f rawvideo \
                    -pix_fmt rgb24 -y "$work/m.rgb"
                record "$scene" "$size" gif "gifski -Q $q" "$work/m.gif" "$work/m.rgb"
            done
        else
            for colours in 16 64 256; do
                for dither in none bayer; do
                    ffmpeg -nostdin -loglevel error -framerate 5 -i "$work/shown/s_%03d.png" \
                        -vf "split[a][b];[a]palettegen=max_colors=$colours:stats_mode=full[p];[b][p]paletteuse=dither=$dither" \
                        -y "$work/m.gif"
                    ffmpeg -nostdin -loglevel error -i "$work/m.gif" -vf fps=5 -f rawvideo \
                        -pix_fmt rgb24 -y "$work/m.rgb"
                    record "$scene" "$size" gif "ffmpeg $colours colours, dither $dither" \
                        "$work/m.gif" "$work/m.rgb"
                done
            done
        fi
        rm -rf "$work/frames" "$work/shown" "$work"/*.rgb
    done
done

# The table, sorted by case, coder and rate.
{
    echo "| scene | size | coder | setting | bytes | bytes/s | PSNR dB | SSIM | seconds |"
    echo "|---|---|---|---|---:|---:|---:|---:|---:|"
    tail -n +2 "$tsv" | sort -t$'\t' -k1,1 -k2,2 -k3,3 -k6,6n |
        awk -F'\t' '{printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7, $8, $9}'
} >"$out/quality.md"
echo "table: $out/quality.md"

if [ $plot = 1 ]; then
    cases=$(tail -n +2 "$tsv" | cut -f1,2 | sort -u | tr '\t' ' ')
    n=$(echo "$cases" | grep -c . || true)
    [ "$n" -gt 0 ] || exit 0
    {
        echo "set terminal png size 1200,$((420 * ((n + 1) / 2)))"
        echo "set output '$out/quality.png'"
        echo "set multiplot layout $(((n + 1) / 2)),2"
        echo "set xlabel 'bytes per second'; set ylabel 'PSNR (dB)'; set key bottom right; set grid; set logscale x"
        echo "$cases" | while read -r scene size; do
            for coder in default tuned webp gif; do
                tail -n +2 "$tsv" | awk -F'\t' -v s="$scene" -v z="$size" -v c="$coder" \
                    '$1 == s && $2 == z && $3 == c && $7 != "nan" {print $6, $7}' | sort -n \
                    >"$out/plot-$scene-$size-$coder.dat"
            done
            echo "set title '$scene $size'"
            echo "plot '$out/plot-$scene-$size-default.dat' with linespoints title 'vyx default', \\"
            echo "     '$out/plot-$scene-$size-tuned.dat' with linespoints title 'vyx --tune quality', \\"
            echo "     '$out/plot-$scene-$size-webp.dat' with linespoints title 'animated WebP', \\"
            echo "     '$out/plot-$scene-$size-gif.dat' with points pointsize 1.5 title 'GIF ($gif)'"
        done
        echo "unset multiplot"
    } >"$out/quality.gp"
    gnuplot "$out/quality.gp" 2>/dev/null && echo "plot: $out/quality.png"
fi
