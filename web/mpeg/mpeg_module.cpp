// The web player's MPEG audio module (vyx-mpeg.wasm), fetched by the page only for a movie whose
// sound is MPEG audio: libmpg123 set up as the plug-in's MPEG task sets it up (a fed stream of
// frames decoded to 22,050 Hz mono signed 16-bit samples, the library resampling and mixing the
// channels down), fed and drained by the page in the task's steps.
#include <mpg123.h>

#include <cstdint>
#include <new>

#define VYXM_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

constexpr long OUTPUT_RATE = 22050;
constexpr uint32_t FEED_BYTES = 4096;  // the most the task feeds at a time

struct MpegStream {
    mpg123_handle* handle = nullptr;
    unsigned char* frame = nullptr;  // the last decoded frame's samples
    size_t frameBytes = 0;
    unsigned char input[FEED_BYTES];
};

bool initialised() {
    static const bool ok = mpg123_init() == MPG123_OK;
    return ok;
}

}  // namespace

// A decoder for one stream; null when it cannot be set up.
VYXM_EXPORT MpegStream* vyxm_new() {
    if (!initialised()) return nullptr;
    auto* s = new (std::nothrow) MpegStream;
    if (!s) return nullptr;
    s->handle = mpg123_new(nullptr, nullptr);
    const bool ok =
        s->handle &&
        mpg123_param(s->handle, MPG123_ADD_FLAGS, MPG123_MONO_MIX | MPG123_QUIET, 0) == MPG123_OK &&
        mpg123_param(s->handle, MPG123_FORCE_RATE, OUTPUT_RATE, 0) == MPG123_OK &&
        mpg123_param(s->handle, MPG123_RESYNC_LIMIT, -1, 0) == MPG123_OK &&
        mpg123_format_none(s->handle) == MPG123_OK &&
        mpg123_format(s->handle, OUTPUT_RATE, MPG123_MONO, MPG123_ENC_SIGNED_16) == MPG123_OK &&
        mpg123_open_feed(s->handle) == MPG123_OK;
    if (!ok) {
        if (s->handle) mpg123_delete(s->handle);
        delete s;
        return nullptr;
    }
    return s;
}

VYXM_EXPORT void vyxm_delete(MpegStream* s) {
    if (!s) return;
    mpg123_delete(s->handle);
    delete s;
}

// The area the page writes up to vyxm_input_size() bytes into before vyxm_feed.
VYXM_EXPORT unsigned char* vyxm_input(MpegStream* s) { return s->input; }
VYXM_EXPORT uint32_t vyxm_input_size() { return FEED_BYTES; }

// Hands the decoder n bytes of the input area: 1, or 0 when the decoder refuses them.
VYXM_EXPORT int32_t vyxm_feed(MpegStream* s, uint32_t n) {
    if (n > FEED_BYTES) return 0;
    return mpg123_feed(s->handle, s->input, n) == MPG123_OK ? 1 : 0;
}

// Decodes the next frame: its size in bytes, its samples at vyxm_frame() (0 for a step that gave
// none), -1 when the decoder needs more input, -2 when the stream cannot be decoded further.
VYXM_EXPORT int32_t vyxm_decode(MpegStream* s) {
    off_t number = 0;
    s->frame = nullptr;
    s->frameBytes = 0;
    const int result = mpg123_decode_frame(s->handle, &number, &s->frame, &s->frameBytes);
    if (result == MPG123_NEED_MORE) return -1;
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT) return -2;
    if (!s->frame) s->frameBytes = 0;
    return int32_t(s->frameBytes);
}

VYXM_EXPORT unsigned char* vyxm_frame(MpegStream* s) { return s->frame; }
