#!/usr/bin/env python3
"""Log-spectral distance and segmental SNR of a decoded sound against its reference.

    speech_metrics.py REFERENCE.wav DECODED.wav

Both 16-bit mono WAV at the same rate (the bench gives 8,000 Hz). The decoded sound is first
aligned: the lag from -800 to +800 samples with the greatest normalised cross-correlation. Then,
over 30-ms frames (240 samples at 8 kHz) where the reference is within 40 dB of its loudest:
  segmental SNR  mean of each frame's SNR, each held to -10 ... 35 dB;
  log-spectral   mean over frames of the RMS, over the bins of a 256-point Hann-windowed FFT, of
  distance       the difference of the two power spectra in dB (each floored 60 dB below the
                 reference frame's peak bin): over the whole band, 0 to 4 kHz, and over the
                 telephone band, 0 to 3.4 kHz.
Prints: lag seg_snr_db lsd_db lsd_3400_db
"""
import cmath
import math
import struct
import sys
import wave


def read(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1, path
        data = w.readframes(w.getnframes())
    return list(struct.unpack("<%dh" % (len(data) // 2), data))


def fft(x):
    n = len(x)
    if n == 1:
        return x
    even, odd = fft(x[0::2]), fft(x[1::2])
    out = [0j] * n
    for k in range(n // 2):
        t = cmath.exp(-2j * math.pi * k / n) * odd[k]
        out[k], out[k + n // 2] = even[k] + t, even[k] - t
    return out


def align(ref, dec, most=800):
    # Coarse search on every 4th sample, then a fine one around the best.
    def corr(lag, step=1):
        s = e = 0.0
        for i in range(0, len(ref), step):
            j = i + lag
            if 0 <= j < len(dec):
                s += ref[i] * dec[j]
                e += dec[j] * dec[j]
        return s / math.sqrt(e) if e > 0 else 0.0
    best = max(range(-most, most + 1, 4), key=lambda l: corr(l, 4))
    return max(range(best - 4, best + 5), key=corr)


def main():
    ref, dec = read(sys.argv[1]), read(sys.argv[2])
    lag = align(ref, dec)
    dec = [dec[i + lag] if 0 <= i + lag < len(dec) else 0 for i in range(len(ref))]
    frame, nfft = 240, 256
    energies = [sum(v * v for v in ref[i:i + frame]) for i in range(0, len(ref) - frame, frame)]
    loudest = max(energies) if energies else 0
    window = [0.5 - 0.5 * math.cos(2 * math.pi * i / (frame - 1)) for i in range(frame)]
    snrs, lsds, bands = [], [], []
    top = int(3400 / 8000 * nfft)
    for f, energy in enumerate(energies):
        if energy <= 0 or energy < loudest * 1e-4:
            continue
        r, d = ref[f * frame:(f + 1) * frame], dec[f * frame:(f + 1) * frame]
        noise = sum((a - b) ** 2 for a, b in zip(r, d))
        snr = 35.0 if noise == 0 else 10 * math.log10(energy / noise)
        snrs.append(min(35.0, max(-10.0, snr)))
        pr = [abs(v) ** 2 for v in fft([a * w for a, w in zip(r, window)] + [0] * (nfft - frame))]
        pd = [abs(v) ** 2 for v in fft([a * w for a, w in zip(d, window)] + [0] * (nfft - frame))]
        floor = max(pr[:nfft // 2 + 1]) * 1e-6
        diff = [10 * math.log10(max(a, floor) / max(b, floor))
                for a, b in zip(pr[:nfft // 2 + 1], pd[:nfft // 2 + 1])]
        lsds.append(math.sqrt(sum(v * v for v in diff) / len(diff)))
        bands.append(math.sqrt(sum(v * v for v in diff[:top + 1]) / (top + 1)))
    print("%d %.2f %.2f %.2f" % (lag, sum(snrs) / len(snrs), sum(lsds) / len(lsds),
                                 sum(bands) / len(bands)))


main()
