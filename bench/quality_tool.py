#!/usr/bin/env python3
"""Helpers of bench/quality.sh (plain Python, no modules beyond the standard library).

  quality_tool.py reference ALL.rgb W H SOURCE_FPS DEST_FPS IFRAMES OUT.rgb
      writes the source frames of the pictures a movie shows, in display order, picked by the
      compression job's frame-rate rule and group test (positions past the end repeat the last
      image read), and prints their count
  quality_tool.py psnr A.rgb B.rgb
      prints the PSNR in dB of A against B over all their bytes (RGB, 8 bits); B's length counts
"""
import math
import sys


def positions(count, source_fps, dest_fps, iframes):
    stored = max(1, dest_fps // 2)
    acc = 0
    result = []
    last = 0

    def read(p):
        nonlocal acc, last
        if p < count:
            last = p
        result.append(last)
        nxt = p + 1
        acc += stored
        while source_fps > acc:
            acc += stored
            nxt += 1
        acc -= source_fps
        return nxt

    nxt = read(0)
    while nxt < count:
        group = iframes and nxt + 4 < count
        for _ in range(4 if group else 1):
            nxt = read(nxt)
    return result


def main():
    if sys.argv[1] == "reference":
        all_rgb, w, h, sfps, dfps, iframes, out = sys.argv[2:9]
        size = int(w) * int(h) * 3
        data = open(all_rgb, "rb").read()
        count = len(data) // size
        pos = positions(count, int(sfps), int(dfps), iframes == "1")
        with open(out, "wb") as f:
            for p in pos:
                f.write(data[p * size:(p + 1) * size])
        print(len(pos))
    elif sys.argv[1] == "psnr":
        a = open(sys.argv[2], "rb").read()
        b = open(sys.argv[3], "rb").read()
        n = len(b)
        if len(a) < n:
            print("nan")
            return
        total = sum((x - y) * (x - y) for x, y in zip(a[:n], b))
        mse = total / n
        print("%.2f" % (99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)))
    elif sys.argv[1] == "frames":
        a = open(sys.argv[2], "rb").read()
        b = open(sys.argv[3], "rb").read()
        size = int(sys.argv[4]) * int(sys.argv[5]) * 3
        out = []
        for i in range(len(b) // size):
            x, y = a[i * size:(i + 1) * size], b[i * size:(i + 1) * size]
            mse = sum((p - q) * (p - q) for p, q in zip(x, y)) / size
            out.append("%.1f" % (99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)))
        print(" ".join(out))


main()
