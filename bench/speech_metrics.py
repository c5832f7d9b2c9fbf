#!/usr/bin/env python3
"""Log-spectral distance and segmental SNR of a decoded sound against its reference.

    speech_metrics.py REFERENCE.wav DECODED.wav

Both 16-bit mono WAV at the same rate (the bench gives 8,000 Hz). The decoded sound is first
aligned: by the peak of the cross-correlation over lags of up to one second either way (a coding
may start its sound some way into the movie's time), found to an eighth of a sample (the
cross-spectrum transformed back at eight times the rate), and the decoded sound shifted by that
lag in the frequency domain. Then, over 30-ms frames (240 samples at 8 kHz) where the reference
is within 40 dB of its loudest frame:
  segmental SNR  mean of each frame's SNR, each held to -10 ... 35 dB;
  log-spectral   mean over frames of the RMS, over the bins of a 256-point Hann-windowed FFT, of
  distance       the difference of the two power spectra in dB (each floored 60 dB below the
                 reference frame's peak bin): over the whole band, 0 to 4 kHz, and over the
                 telephone band, 0 to 3.4 kHz.
Prints: lag seg_snr_db lsd_db lsd_3400_db
"""
import sys
import wave

import numpy as np

FRAME, NFFT = 240, 256
UPSAMPLE = 8


def read(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            sys.exit("%s: not 16-bit mono" % path)
        rate = w.getframerate()
        data = w.readframes(w.getnframes())
    return np.frombuffer(data, dtype="<i2").astype(np.float64), rate


def align(ref, dec, most):
    """The decoded sound shifted so that it lines up with the reference, and the lag (in samples,
    to 1/UPSAMPLE): decoded[t + lag] matches reference[t]."""
    n = 1
    while n < len(ref) + len(dec) + 2 * most:
        n *= 2
    cross = np.conj(np.fft.rfft(ref, n)) * np.fft.rfft(dec, n)
    fine = np.fft.irfft(cross, n * UPSAMPLE)  # index k: lag k / UPSAMPLE, negative lags wrapped
    lags = np.arange(-most * UPSAMPLE, most * UPSAMPLE + 1)
    lag = lags[int(np.argmax(fine[lags % (n * UPSAMPLE)]))] / UPSAMPLE
    # dec(t + lag) by a phase ramp: the spectrum of the shifted signal is D(f) e^(2 pi i f lag).
    spectrum = np.fft.rfft(dec, n) * np.exp(2j * np.pi * np.fft.rfftfreq(n) * lag)
    shifted = np.fft.irfft(spectrum, n)
    if lag < 0:
        shifted[: int(np.ceil(-lag))] = 0  # what wrapped round from the end
    out = np.zeros(len(ref))
    m = min(len(ref), max(0, len(dec) - int(np.floor(lag))))
    out[:m] = shifted[:m]
    return out, lag


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    (ref, rate), (dec, dec_rate) = read(sys.argv[1]), read(sys.argv[2])
    if rate != dec_rate:
        sys.exit("the two files have different rates: %d and %d Hz" % (rate, dec_rate))
    dec, lag = align(ref, dec, rate)
    frames = len(ref) // FRAME - (1 if len(ref) % FRAME == 0 else 0)
    r = ref[: frames * FRAME].reshape(frames, FRAME)
    d = dec[: frames * FRAME].reshape(frames, FRAME)
    energy = (r * r).sum(axis=1)
    active = (energy > 0) & (energy >= energy.max() * 1e-4)
    r, d, energy = r[active], d[active], energy[active]

    noise = ((r - d) ** 2).sum(axis=1)
    with np.errstate(divide="ignore"):
        snr = np.where(noise == 0, 35.0, 10 * np.log10(energy / np.maximum(noise, 1e-300)))
    snr = np.clip(snr, -10.0, 35.0)

    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(FRAME) / (FRAME - 1))
    pr = np.abs(np.fft.rfft(r * window, NFFT)) ** 2
    pd = np.abs(np.fft.rfft(d * window, NFFT)) ** 2
    floor = pr.max(axis=1, keepdims=True) * 1e-6
    diff = 10 * np.log10(np.maximum(pr, floor) / np.maximum(pd, floor))
    lsd = np.sqrt((diff ** 2).mean(axis=1))
    top = int(3400 / (rate / 2) * (NFFT // 2))
    band = np.sqrt((diff[:, : top + 1] ** 2).mean(axis=1))
    print("%.3f %.2f %.2f %.2f" % (lag, snr.mean(), lsd.mean(), band.mean()))


main()
