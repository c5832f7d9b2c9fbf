// The web player's side in WebAssembly: one WebPlayer per <vyx-player> element, the same stream
// buffer, parser, player core and post-processing as the plug-in, driven from the page's event
// loop. The page writes the stream as it arrives, calls vyx_step with the current tick count and
// carries out the action it returns (wait until a tick, wait for data or a click, paint). Side
// chunks are handled here, so that the page only sees the actions it has to carry out itself.
//
// Pictures go to the page as RGBA, rows from the top (the canvas's order); the player's pictures
// are blue, green, red with rows from the bottom, as the plug-in paints them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "movie/stream_parser.h"
#include "plugin/embed_parameters.h"
#include "plugin/entry_points.h"
#include "plugin/player_core.h"
#include "plugin/start_picture.h"
#include "plugin/stream_parser_source.h"
#include "web/page_constants.h"
#include "web/page_kernel.h"
#include "web/web_sound.h"

#define VYX_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace vyx::web {

using plugin::PlayerAction;

constexpr uint32_t INPUT_BYTES = 65536;
constexpr uint32_t TEXT_BYTES = 1024;

struct WebPlayer {
    StreamParser parser;
    std::atomic<bool> streamEnded{false};
    plugin::PlayerSettings settings;
    std::unique_ptr<plugin::StreamParserSource> source;
    std::unique_ptr<plugin::PlayerCore> core;
    uint32_t until = 0;
    bool started = false;
    WebSound sound;
    std::vector<uint8_t> rgba;  // the last rendered picture
    int renderWidth = 0, renderHeight = 0;
    std::vector<uint8_t> symbolPicture;
    uint8_t input[INPUT_BYTES];
    char text[TEXT_BYTES];
};

namespace {

// Bottom-up blue, green, red into top-down RGBA.
void toRgba(WebPlayer& p, const uint8_t* picture, int w, int h) {
    const size_t bytes = size_t(w) * size_t(h) * 4;
    if (p.rgba.size() < bytes) p.rgba.resize(bytes);
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = picture + size_t(h - 1 - y) * size_t(w) * 3;
        uint8_t* out = p.rgba.data() + size_t(y) * size_t(w) * 4;
        for (int x = 0; x < w; ++x, in += 3, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 255;
        }
    }
    p.renderWidth = w;
    p.renderHeight = h;
}

}  // namespace

}  // namespace vyx::web

using vyx::web::WebPlayer;

// A player with its stream buffer; null when there is no memory for it.
VYX_EXPORT WebPlayer* vyx_new() {
    vyx::web::pageKernel().setNow(0);  // the player's clock starts: its wave output opens at 0
    auto* p = new (std::nothrow) WebPlayer;
    if (!p) return nullptr;
    if (!p->parser.create(vyx::STREAM_BUFFER_SIZE)) {
        delete p;
        return nullptr;
    }
    return p;
}

VYX_EXPORT void vyx_delete(WebPlayer* p) { delete p; }

// Scratch areas the page writes into: stream bytes for vyx_write, texts for vyx_param.
VYX_EXPORT uint8_t* vyx_input(WebPlayer* p) { return p->input; }
VYX_EXPORT uint32_t vyx_input_size() { return vyx::web::INPUT_BYTES; }
VYX_EXPORT char* vyx_text(WebPlayer* p) { return p->text; }
VYX_EXPORT uint32_t vyx_text_size() { return vyx::web::TEXT_BYTES; }

// One embed parameter: the text area holds the name, a zero byte, the value and a zero byte;
// hasValue 0 passes no value. Before vyx_start only.
VYX_EXPORT int32_t vyx_param(WebPlayer* p, int32_t hasValue) {
    p->text[vyx::web::TEXT_BYTES - 1] = 0;
    const char* name = p->text;
    const size_t nameLength = std::strlen(name);
    const char* value = nullptr;
    if (hasValue && nameLength + 1 < vyx::web::TEXT_BYTES - 1) value = name + nameLength + 1;
    return vyx::plugin::applyEmbedParameter(p->settings, name, value) ? 1 : 0;
}

VYX_EXPORT uint32_t vyx_flags(WebPlayer* p) { return p->settings.flags; }
VYX_EXPORT float vyx_aspect(WebPlayer* p) { return p->settings.aspect; }
VYX_EXPORT int32_t vyx_no_sound(WebPlayer* p) { return p->settings.noSound; }
VYX_EXPORT int32_t vyx_no_midi(WebPlayer* p) { return p->settings.noMidi; }
// Nonzero when pictures are shown enlarged 2x (no "nolpf"): the shown size is twice the movie's.
VYX_EXPORT int32_t vyx_low_pass(WebPlayer* p) { return p->settings.lowPassFilter; }

// Starts the player with the parameters applied so far (the plug-in's first window message).
VYX_EXPORT int32_t vyx_start(WebPlayer* p) {
    using namespace vyx::plugin;
    if (p->started) return 1;
    if (p->settings.options & OPTION_REPEAT) p->parser.stream().keepHistory(REPEAT_HISTORY_CAP);
    p->source.reset(new (std::nothrow) StreamParserSource(p->parser, &p->streamEnded));
    if (!p->source) return 0;
    p->core.reset(new (std::nothrow)
                      PlayerCore(*p->source, p->settings, p->parser.stream().size()));
    if (!p->core) return 0;
    // The music's output opens with the player, as the plug-in's opens with its instance: its
    // time base is the start of the player's clock.
    if (!p->settings.noMidi) p->sound.midi().open(0);
    p->started = true;
    return 1;
}

VYX_EXPORT int32_t vyx_free_space(WebPlayer* p) { return p->parser.stream().freeSpace(); }

// Writes n bytes from the input area; returns how many were taken (at most the free space).
VYX_EXPORT int32_t vyx_write(WebPlayer* p, int32_t n) {
    vyx::StreamBuffer& stream = p->parser.stream();
    if (n <= 0) return 0;
    if (n > int32_t(vyx::web::INPUT_BYTES)) n = int32_t(vyx::web::INPUT_BYTES);
    const int32_t taken = std::min(n, stream.freeSpace());
    if (taken <= 0 || !stream.write(p->input, taken)) return 0;
    return taken;
}

// Every byte of the stream has been written.
VYX_EXPORT void vyx_end(WebPlayer* p) { p->streamEnded.store(true, std::memory_order_release); }
VYX_EXPORT int32_t vyx_history_dropped(WebPlayer* p) {
    return p->parser.stream().historyDropped() ? 1 : 0;
}

// Advances the player at tick `now` until it needs the page: side chunks are handled here.
VYX_EXPORT int32_t vyx_step(WebPlayer* p, uint32_t now) {
    using Kind = vyx::plugin::PlayerAction::Kind;
    using namespace vyx::web;
    if (!p->core) return STEP_FINISHED;
    PageKernel& kernel = pageKernel();
    kernel.setNow(now);
    for (;;) {
        const PlayerAction a = p->core->step(now);
        switch (a.kind) {
            case Kind::Wait:
                p->until = a.until;
                return STEP_WAIT;
            case Kind::Yield:
                return STEP_WAIT_EVENT;
            case Kind::Paint:
                return STEP_PAINT;
            case Kind::SideChunk:
                if (p->sound.handleChunk(a.tag, a.payload, a.length, p->settings.noSound != 0,
                                         p->settings.noMidi != 0)) {
                    // The write waited for the wave output: the player goes on at the end of
                    // the wait, once the page's clock has caught up.
                    now = kernel.tickCount();
                    p->core->reanchorClock(now);
                    p->until = now;
                    return STEP_WAIT;
                }
                break;
            case Kind::PauseSound:
                p->sound.pause();
                return STEP_PAUSE_SOUND;
            case Kind::ResumeSound:
                p->sound.resume();
                return STEP_RESUME_SOUND;
            case Kind::Finished:
                return STEP_FINISHED;
        }
    }
}

VYX_EXPORT uint32_t vyx_until(WebPlayer* p) { return p->until; }
// 1 stopped, 2 last frame, 3 no memory, 4 not a movie, 5 the source ended; 0 not finished.
VYX_EXPORT int32_t vyx_finish_reason(WebPlayer* p) {
    return p->core ? int32_t(p->core->finishReason()) : 0;
}
// 1 while playback runs (the pre-roll is over and no pause), for the page's play/pause state.
VYX_EXPORT int32_t vyx_control_word(WebPlayer* p) {
    return p->core ? p->core->controlWord() : p->settings.controlWord;
}
VYX_EXPORT int32_t vyx_player_state(WebPlayer* p) {
    return p->core ? int32_t(p->core->state()) : -1;
}
VYX_EXPORT void vyx_click(WebPlayer* p) {
    if (p->core) {
        p->core->click();
    } else {
        int32_t& word = p->settings.controlWord;
        word = word != vyx::plugin::CONTROL_PLAYING ? vyx::plugin::CONTROL_PLAYING
                                                    : vyx::plugin::CONTROL_PAUSED;
    }
}
VYX_EXPORT void vyx_stop(WebPlayer* p) {
    if (p->core) p->core->stop();
}

// Renders what the window shows now, as the plug-in's window procedure paints it: the shown
// picture (with the play symbol while paused), or the start picture before the first one; 0 when
// nothing is to be painted ("nostartpict" before the first picture), 1 for the start picture, 2
// for a picture of the player. The picture is then at vyx_rgba(), vyx_render_width() x
// vyx_render_height().
VYX_EXPORT int32_t vyx_render(WebPlayer* p) {
    using namespace vyx::plugin;
    const uint8_t* picture = p->core ? p->core->shownPicture() : nullptr;
    if (!picture) {
        if (p->settings.flags & FLAG_NO_START_PICTURE) return 0;
        vyx::web::toRgba(*p, startPicture(), START_PICTURE_SIDE, START_PICTURE_SIDE);
        return 1;
    }
    const PictureSize size = p->core->shownSize();
    if (p->core->onPicturePaint()) {
        p->symbolPicture.assign(picture, picture + size.bytes());
        vyx::plugin::drawPlaySymbol(p->symbolPicture.data(), size.width, size.height);
        picture = p->symbolPicture.data();
    }
    vyx::web::toRgba(*p, picture, size.width, size.height);
    return 2;
}

VYX_EXPORT uint8_t* vyx_rgba(WebPlayer* p) { return p->rgba.data(); }
VYX_EXPORT int32_t vyx_render_width(WebPlayer* p) { return p->renderWidth; }
VYX_EXPORT int32_t vyx_render_height(WebPlayer* p) { return p->renderHeight; }
// The movie's picture size from its header (0 before the header is read).
VYX_EXPORT int32_t vyx_movie_width(WebPlayer* p) { return p->parser.width(); }
VYX_EXPORT int32_t vyx_movie_height(WebPlayer* p) { return p->parser.height(); }
// Once the header is read (1; 0 before): its frame count, the display slots per second ("fps",
// negative in skip mode; a frame takes two slots) and the slots counted since the movie (re)started.
VYX_EXPORT int32_t vyx_header_read(WebPlayer* p) {
    return p->parser.width() > 0 && !p->parser.readingHeader() ? 1 : 0;
}
VYX_EXPORT int32_t vyx_frame_count(WebPlayer* p) { return p->parser.headerFrameCount(); }
VYX_EXPORT int32_t vyx_fps(WebPlayer* p) { return p->settings.fps; }
VYX_EXPORT int32_t vyx_frame_counter(WebPlayer* p) { return p->parser.frameCounter(); }

// The sound decoded so far: 16-bit mono samples at 22,050 Hz, taken by the page.
VYX_EXPORT int16_t* vyx_sound_samples(WebPlayer* p) { return p->sound.samples(); }
VYX_EXPORT uint32_t vyx_sound_count(WebPlayer* p) { return p->sound.count(); }
VYX_EXPORT void vyx_sound_take(WebPlayer* p) { p->sound.clear(); }
VYX_EXPORT int32_t vyx_sound_mode(WebPlayer* p) { return p->sound.mode(); }

// The MPEG audio bytes the page decodes itself, in segments taken one at a time: the number of
// segments waiting, the first one's bytes and size, whether it starts a stream (the page then
// starts a new decoder), and the call that drops it once the page has copied it.
VYX_EXPORT uint32_t vyx_mpeg_segments(WebPlayer* p) { return uint32_t(p->sound.mpeg().size()); }
VYX_EXPORT uint8_t* vyx_mpeg_data(WebPlayer* p) { return p->sound.mpeg().front().bytes.data(); }
VYX_EXPORT uint32_t vyx_mpeg_size(WebPlayer* p) {
    return uint32_t(p->sound.mpeg().front().bytes.size());
}
VYX_EXPORT int32_t vyx_mpeg_stream_start(WebPlayer* p) {
    return p->sound.mpeg().front().streamStart ? 1 : 0;
}
VYX_EXPORT void vyx_mpeg_drop(WebPlayer* p) { p->sound.mpeg().pop_front(); }

// The music: the next MIDI event at tick `now` (web/web_midi.h: 0 wait for bytes, 1 send the
// event now, 2 come back at vyx_midi_until(), 3 no music), the event's bytes, the bytes not yet
// read (nonzero once a movie has music), and the close that drops the music when the page has no
// MIDI output.
VYX_EXPORT int32_t vyx_midi_next(WebPlayer* p, uint32_t now) { return p->sound.midi().next(now); }
VYX_EXPORT const uint8_t* vyx_midi_event(WebPlayer* p) { return p->sound.midi().event(); }
VYX_EXPORT uint32_t vyx_midi_length(WebPlayer* p) { return p->sound.midi().eventLength(); }
VYX_EXPORT uint32_t vyx_midi_until(WebPlayer* p) { return p->sound.midi().until(); }
VYX_EXPORT uint32_t vyx_midi_waiting(WebPlayer* p) { return p->sound.midi().waiting(); }
VYX_EXPORT void vyx_midi_close(WebPlayer* p) { p->sound.midi().close(); }

// For measuring the decoder alone: the parser's next event with its display conversion, without
// the player (no post-processing, no clock). Not to be mixed with vyx_step on one player.
VYX_EXPORT int32_t vyx_decode_next(WebPlayer* p) { return p->parser.nextPicture(); }
