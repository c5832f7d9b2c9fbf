/*
 * Finds the frames of an MPEG audio stream from their headers alone, reads the coder's delay from
 * a tag frame, and codes mono samples with libmp3lame. Splitting steps from frame to frame by the
 * length that the header parser works out, and records offsets into the caller's buffer instead of
 * copying. The delay reader needs such an offset and length, so it comes after splitting. Coding
 * stands apart and shares no state with the rest.
 */
#include "soundtrack/mpeg_audio.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstring>

namespace vyx::soundtrack {

namespace {

// Bit rates in kbit/s by index 1 to 14: MPEG-1 layers I, II, III, then MPEG-2/2.5 layer I and
// layers II and III.
constexpr uint16_t BITRATES[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
// These are the MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them, as in 44100, 22050,
// 11025.
constexpr uint32_t RATES[3] = {44100, 48000, 32000};

}  // namespace

// Needs 4 readable bytes. It leaves `frame` alone when it returns false and never sets the offset,
// which is the caller's part.
bool parseMpegHeader(const uint8_t h[4], MpegFrame& frame) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    const int version = (h[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    const int layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    // Bit-rate index 15 and rate index 3 lie outside the tables, and index 0 states no bit rate to
    // compute a length from.
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    const int layer = 4 - layerBits;
    const bool mpeg1 = version == 3;
    const uint32_t kbps = BITRATES[mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4)][bitrateIndex];
    const uint32_t rate = RATES[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    frame.rate = rate;
    if (layer == 1) {
        frame.samples = 384;
        frame.length = (12 * kbps * 1000 / rate + uint32_t(padding)) * 4;
    } else if (layer == 2 || mpeg1) {
        frame.samples = 1152;
        frame.length = 144 * kbps * 1000 / rate + uint32_t(padding);
    } else {
        frame.samples = 576;
        // Half the samples need half the factor: 32 kbit/s at 22,050 Hz gives 104 bytes, or 105
        // with padding.
        frame.length = 72 * kbps * 1000 / rate + uint32_t(padding);
    }
    return true;
}

// The frame must lie wholly inside `data`, as those from splitMpegFrames do. The outputs are set
// only on success.
bool mpegDelayTag(const uint8_t* data, const MpegFrame& frame, uint32_t& delay,
                  uint32_t& padding) {
    const uint8_t* h = data + frame.offset;
    if (frame.length < 4) return false;
    // The tag follows the side information: 17 or 32 bytes in MPEG-1 (mono, stereo), 9 or 17 in
    // MPEG-2 and 2.5.
    const bool mpeg1 = ((h[1] >> 3) & 3) == 3;
    const bool mono = (h[3] >> 6) == 3;
    size_t at = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    // Every read is checked against the frame's own length, so a short frame is refused instead of
    // being read into the next one.
    const auto fits = [&](size_t n) { return at + n <= frame.length; };
    if (!fits(8) || (std::memcmp(h + at, "Info", 4) != 0 && std::memcmp(h + at, "Xing", 4) != 0))
        return false;
    // The flags are a 4-byte big-endian field whose last byte holds the four bits used here. Each
    // bit set means one more optional field to pass over.
    const uint8_t flags = h[at + 7];
    at += 8;
    if (flags & 1) at += 4;    // frames
    if (flags & 2) at += 4;    // bytes
    if (flags & 4) at += 100;  // table of contents
    if (flags & 8) at += 4;    // quality
    // LAME's extension: the coder's name (9 bytes), revision, low-pass, replay gain (8), flags,
    // bit rate, then delay and padding in 12 bits each.
    if (!fits(24) || std::memcmp(h + at, "LAME", 4) != 0) return false;
    // The fields before it take 9 + 1 + 1 + 8 + 1 + 1 = 21 bytes. Bytes 24 04 50 (hex) give a
    // delay of 0x240 = 576 and a padding of 0x450 = 1104.
    const uint8_t* d = h + at + 21;
    delay = uint32_t(d[0]) << 4 | d[1] >> 4;
    padding = uint32_t(d[1] & 0x0F) << 8 | d[2];
    return true;
}

bool splitMpegFrames(const uint8_t* data, size_t size, std::vector<MpegFrame>& frames,
                     size_t& skipped, std::string& error) {
    frames.clear();
    skipped = 0;
    size_t offset = 0;
    if (size >= 10 && std::memcmp(data, "ID3", 3) == 0) {
        // Each size byte carries 7 bits: 0, 0, 2, 1 means 257, so the audio starts at 267, or at
        // 277 with a footer. A size past the end of the data just leaves the loop below nothing to
        // do.
        const size_t tagSize = size_t(data[6] & 0x7F) << 21 | size_t(data[7] & 0x7F) << 14 |
                               size_t(data[8] & 0x7F) << 7 | size_t(data[9] & 0x7F);
        offset = 10 + tagSize + ((data[5] & 0x10) ? 10 : 0);
    }
    size_t end = size;
    if (end >= 128 && end - 128 >= offset && std::memcmp(data + end - 128, "TAG", 3) == 0)
        end -= 128;
    // Right after a frame a valid header is taken as the next frame; elsewhere (at the start and
    // after bytes that belong to no frame) only when another frame, or the end, follows it.
    const auto frameAt = [&](size_t at, bool inStep, MpegFrame& frame) {
        // The order matters: 4 bytes must be left before the header is parsed, and a frame cut off
        // by the end is not taken.
        if (at + 4 > end || !parseMpegHeader(data + at, frame) || frame.length > end - at)
            return false;
        frame.offset = at;
        MpegFrame next;
        const size_t after = at + frame.length;
        return inStep || after == end || after + 4 > end || parseMpegHeader(data + after, next);
    };
    bool inStep = false;
    while (offset < end) {
        MpegFrame frame;
        inStep = frameAt(offset, inStep, frame);
        if (inStep) {
            frames.push_back(frame);
            offset += frame.length;
        } else {
            // Moves one byte at a time, as a header may start at any offset. The tags passed over
            // above are not in this count.
            ++skipped;
            ++offset;
        }
    }
    if (frames.empty()) {
        error = "no MPEG audio frames found";
        return false;
    }
    return true;
}

bool encodeMp3(const std::vector<int16_t>& samples, int kbps, std::vector<uint8_t>& mp3,
               std::string& error, uint32_t* delay) {
    lame_global_flags* lame = lame_init();
    if (!lame) {
        error = "cannot start the MP3 coder";
        return false;
    }
    lame_set_num_channels(lame, 1);
    lame_set_in_samplerate(lame, 22050);
    lame_set_out_samplerate(lame, 22050);
    lame_set_mode(lame, MONO);
    lame_set_brate(lame, kbps);
    lame_set_bWriteVbrTag(lame, 0);
    lame_set_quality(lame, 2);
    // The settings take effect here, so they must all come before it. From here on each way out
    // has to close the coder.
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        error = "the MP3 coder refuses 22,050 Hz mono at " + std::to_string(kbps) + " kbit/s";
        return false;
    }
    mp3.clear();
    constexpr size_t CHUNK = 8192;
    // LAME's worst case is 1.25 bytes a sample plus 7,200, here 17,440 bytes, which also covers
    // the flush.
    std::vector<unsigned char> buffer(CHUNK * 5 / 4 + 7200);
    // A result of 0 is normal, since the coder holds samples back until it has a whole frame; only
    // negative values are failures.
    const auto append = [&](int written) {
        if (written < 0) {
            error = "the MP3 coder failed (" + std::to_string(written) + ")";
            return false;
        }
        mp3.insert(mp3.end(), buffer.begin(), buffer.begin() + written);
        return true;
    };
    bool ok = true;
    for (size_t at = 0; ok && at < samples.size(); at += CHUNK) {
        // The last piece may be shorter: 20,000 samples go in as 8192, 8192 and 3616.
        const int n = int(std::min(CHUNK, samples.size() - at));
        const short* pcm = samples.data() + at;
        ok = append(lame_encode_buffer(lame, pcm, pcm, n, buffer.data(), int(buffer.size())));
    }
    // Brings out the samples still held in the coder; without it the end of the sound would be
    // lost.
    ok = ok && append(lame_encode_flush(lame, buffer.data(), int(buffer.size())));
    // Must be read before the coder is closed, and is kept from going negative before it becomes
    // unsigned.
    if (delay) *delay = uint32_t(std::max(lame_get_encoder_delay(lame), 0));
    lame_close(lame);
    return ok;
}

}  // namespace vyx::soundtrack
