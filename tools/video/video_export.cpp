/*
 * Plays a movie headless and writes what it showed and sounded into a video file through FFmpeg.
 * parseVideoArguments() fills the options; runVideoExport() checks the movie and the encoders,
 * then hands an Exporter to host::runHeadless(). Its paint() encodes pictures as they come and
 * spills them to disk; its finish() fixes the length, makes the sound, and writes and renames the
 * file. The first failure is kept in error_, after which paint() and finish() return at once.
 * temporaryPath is shared with the signal handler, which removes the unfinished file on an
 * interrupt.
 */
#include "tools/video/video_export.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "host/play.h"
#include "movie/container.h"
#include "platform/midi/recording.h"
#include "platform/wave/recording.h"
#include "plugin/embed_parameters.h"
#include "tools/command_line.h"
#include "tools/video/export_audio.h"

namespace vyx::video {

// The limits and defaults told here are applied elsewhere and must change together: the ranges in
// applyValueOption() and takeOperands(), the default qualities 20 and 32 in openVideo(), the
// containers in CONTAINERS.
const char VIDEO_USAGE[] =
    "Usage: vyxdec video MOVIE OUT [name[=value]...] [options]\n"
    "       vyxdec video --list\n"
    "\n"
    "Plays the movie file MOVIE with the player plug-in on the virtual clock, as vyxplay\n"
    "--headless does, with the embed parameters given (fps=12 nolpf ...), and writes what the\n"
    "window showed and the speakers played (the sound and the MIDI music, synthesised with\n"
    "FluidSynth) into OUT. OUT's extension picks the container and codecs:\n"
    "  .mp4   H.264 video, AAC sound\n"
    "  .webm  VP9 video, Opus sound\n"
    "  .mkv   FFV1 video (lossless RGB), FLAC sound (lossless)\n"
    "  .gif   pictures only, with the movie's palette\n"
    "\n"
    "Options:\n"
    "  --size WxH      scale the pictures to W x H (default: the painted picture's size, twice\n"
    "                  the movie's unless nolpf)\n"
    "  --filter F      the scaling filter: nearest (default), bilinear, bicubic, lanczos, area\n"
    "  --rate N        N pictures per second (default: the player's slot rate, the fps\n"
    "                  parameter); each painted picture is held until the next\n"
    "  --crf N         the quality of H.264 (0 to 51, default 20; 0: 4:4:4, lossless in\n"
    "                  YUV) and of VP9 (0 to 63, default 32)\n"
    "  --until MS      stop the playing at virtual time MS\n"
    "  --plugin PATH   the plug-in library (default: npvyxrun.so beside the program, else\n"
    "                  ../lib/vyx/plugins/npvyxrun.so from its folder)\n"
    "  -q, --quiet     no progress and no report\n"
    "  --list          name the containers and the encoders the installed libraries have\n"
    "  -h, --help      show this help\n"
    "\n"
    "The file is written under a temporary name beside OUT and renamed when complete.\n"
    "Exit status: 0 written, 1 the movie, the plug-in or the output failed, 2 usage error,\n"
    "130 interrupted.\n";

namespace {

// One row per output extension. The encoder names are in order of preference, a null one is
// skipped, and a null first audio encoder means that the container gets no sound.
struct Container {
    const char* extension;
    const char* format;  // libavformat's short name
    std::array<const char*, 2> videoEncoders;
    std::array<const char*, 2> audioEncoders;
    const char* what;
};

const Container CONTAINERS[] = {
    {".mp4", "mp4", {"libx264", nullptr}, {"aac", nullptr}, "H.264 video, AAC sound"},
    {".webm", "webm", {"libvpx-vp9", nullptr}, {"libopus", "opus"}, "VP9 video, Opus sound"},
    {".mkv", "matroska", {"ffv1", nullptr}, {"flac", nullptr}, "FFV1 video (lossless), FLAC sound"},
    {".gif", "gif", {"gif", nullptr}, {nullptr, nullptr}, "GIF pictures, no sound"},
};

// Takes the first name the installed libavcodec knows, so .webm falls back from libopus to opus.
// `name` may be null and is set only when an encoder is found.
const AVCodec* findEncoder(const std::array<const char*, 2>& names, const char** name) {
    for (const char* n : names) {
        if (!n) continue;
        if (const AVCodec* codec = avcodec_find_encoder_by_name(n)) {
            if (name) *name = n;
            return codec;
        }
    }
    return nullptr;
}

// The extension runs from the last dot, so Clip.MP4 gives .mp4, while a file named just .mp4 has
// none and gives null. The result points into CONTAINERS and needs no freeing.
const Container* containerFor(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // Through unsigned char, since std::tolower is undefined for negative values other than EOF.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto& c : CONTAINERS)
        if (extension == c.extension) return &c;
    return nullptr;
}

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The file being written, removed when the program is interrupted.
char temporaryPath[4096];
// A handler may call only async-signal-safe functions, as unlink and _exit are, which is why the
// path is a plain array and not a std::string. An empty path means there is nothing to remove.
// _exit skips destructors, and the status is 130 for SIGTERM too.
extern "C" void onInterrupt(int) {
    if (temporaryPath[0]) unlink(temporaryPath);
    _exit(130);
}

using FramePtr = std::unique_ptr<AVFrame, void (*)(AVFrame*)>;
using PacketPtr = std::unique_ptr<AVPacket, void (*)(AVPacket*)>;
void freeFrame(AVFrame* f) { av_frame_free(&f); }
void freePacket(AVPacket* p) { av_packet_free(&p); }
FramePtr newFrame() { return FramePtr(av_frame_alloc(), freeFrame); }
PacketPtr newPacket() { return PacketPtr(av_packet_alloc(), freePacket); }

// avcodec_free_context() takes a null context, so an encoder that was never set up needs no check.
// audio_ stays null when no sound is made, and openContainer() goes by that.
struct CodecContext {
    AVCodecContext* context = nullptr;
    ~CodecContext() { avcodec_free_context(&context); }
};

// Encoded pictures kept in an unnamed temporary file until the container is written (the sound
// is made after the playing), so that a long lossless export need not fit in memory.
class PacketSpill {
public:
    PacketSpill() = default;
    PacketSpill(const PacketSpill&) = delete;
    PacketSpill& operator=(const PacketSpill&) = delete;
    ~PacketSpill() {
        if (file_) std::fclose(file_);
    }

    bool add(const AVPacket& packet, std::string& error) {
        // Made with the first packet and deleted by the system when closed. Each record is a
        // Header followed by header.size bytes of data.
        if (!file_) file_ = std::tmpfile();
        const Header header{packet.pts, packet.dts, packet.duration, packet.flags, packet.size};
        if (!file_ || std::fwrite(&header, sizeof header, 1, file_) != 1 ||
            std::fwrite(packet.data, 1, size_t(packet.size), file_) != size_t(packet.size)) {
            error = std::string("cannot keep the encoded pictures in a temporary file: ") +
                    std::strerror(errno);
            return false;
        }
        ++count_;
        return true;
    }
    size_t size() const { return count_; }
    // Needed between the last add() and the first next(): a stdio stream must be flushed or
    // repositioned before it turns from writing to reading. With no file there is nothing to
    // rewind, and next() gives null.
    bool rewind() {
        return !file_ || (std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0);
    }
    // The next packet, in the order they were added; null at the end or when the file fails.
    PacketPtr next() {
        // The end and a failure look the same here; writePackets() tells them apart by comparing
        // the packets it got with size().
        Header header;
        if (!file_ || std::fread(&header, sizeof header, 1, file_) != 1 || header.size < 0)
            return PacketPtr(nullptr, freePacket);
        PacketPtr packet = newPacket();
        if (av_new_packet(packet.get(), header.size) < 0 ||
            std::fread(packet->data, 1, size_t(header.size), file_) != size_t(header.size))
            return PacketPtr(nullptr, freePacket);
        packet->pts = header.pts;
        packet->dts = header.dts;
        packet->duration = header.duration;
        packet->flags = header.flags;
        return packet;
    }

private:
    // What next() restores besides the data. Times are in the encoder's time base. The struct is
    // written raw, which works because the same process reads it back.
    struct Header {
        int64_t pts, dts, duration;
        int32_t flags, size;
    };
    std::FILE* file_ = nullptr;
    size_t count_ = 0;
};

// Everything a codec hands out, given to `keep` (a PacketPtr each; false with `error` set stops).
template <typename Keep>
bool drainInto(AVCodecContext* codec, std::string& error, Keep keep) {
    for (;;) {
        PacketPtr packet = newPacket();
        const int got = avcodec_receive_packet(codec, packet.get());
        // EAGAIN means that the encoder wants more input first, EOF that it is flushed. Both are
        // the normal end of a drain.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
        if (got < 0) {
            error = "the encoder failed: " + averror(got);
            return false;
        }
        if (!keep(std::move(packet))) return false;
    }
}

bool drain(AVCodecContext* codec, PacketSpill& packets, std::string& error) {
    return drainInto(codec, error, [&](PacketPtr packet) { return packets.add(*packet, error); });
}

// Everything a codec hands out, kept until the file is written.
bool drain(AVCodecContext* codec, std::vector<PacketPtr>& packets, std::string& error) {
    return drainInto(codec, error, [&](PacketPtr packet) {
        packets.push_back(std::move(packet));
        return true;
    });
}

int swsFlags(ScaleFilter filter) {
    switch (filter) {
        case ScaleFilter::Bilinear:
            return SWS_BILINEAR;
        case ScaleFilter::Bicubic:
            return SWS_BICUBIC;
        case ScaleFilter::Lanczos:
            return SWS_LANCZOS;
        case ScaleFilter::Area:
            return SWS_AREA;
        case ScaleFilter::Nearest:
            break;
    }
    return SWS_POINT;
}

// The export while the player plays: every output frame shows the paint nearest to its time
// (each paint held until the next), encoded as the paints come; at the end the sound and music
// are made and the file is written.
class Exporter final : public host::HeadlessSink {
public:
    // `pictureWidth` x `pictureHeight`: the movie's pictures as the player paints them.
    Exporter(const VideoArguments& args, const Container& container, int slotRate, int pictureWidth,
             int pictureHeight, const uint8_t* palette, std::FILE* err)
        : args_(args),
          container_(container),
          rate_(args.rate ? args.rate : slotRate),
          pictureWidth_(pictureWidth),
          pictureHeight_(pictureHeight),
          err_(err),
          progress_(!args.quiet && isatty(fileno(err))) {
        if (palette) std::memcpy(palette_, palette, sizeof palette_);
    }
    ~Exporter() override { sws_freeContext(scaler_); }

    void paint(const platform::PaintRecord& paint) override {
        // paint() returns nothing, so it cannot tell the player of a failure; later paints are
        // ignored instead.
        if (failed()) return;
        const bool picture = !paint.background && paint.pictureWidth > 0 && paint.pictureHeight > 0;
        // Opened with the first paint of any kind, so that current_ holds black before a picture
        // is converted into it. It is tried once: if it fails, error_ stops the later calls.
        if (!opened_ && !openVideo()) return;
        // The output's frames lie on the slot grid of the movie's first picture (the start
        // picture comes before it): frame n at origin + n slots. Until that picture, the window's
        // latest paint is the one held.
        const bool moviePicture =
            picture && paint.pictureWidth == pictureWidth_ && paint.pictureHeight == pictureHeight_;
        if (!originFixed_ && moviePicture) {
            // origin_ is the first movie picture's time modulo a slot. At 10 pictures per second
            // one at 1,234 ms gives 34, so frame 12 falls on it and frames 0 to 11 show what was
            // held before.
            originFixed_ = true;
            origin_ = paint.time - std::floor(paint.time / frameMs()) * frameMs();
        }
        // Before the conversion, as these frames still belong to the paint that current_ holds;
        // afterwards they would show the new picture too early.
        if (originFixed_) emitFramesBefore(paint.time);
        if (picture) {
            convert(paint);
            lastPicture_ = paint.time;
        } else {
            // A background or an empty paint blanks the picture but does not move lastPicture_,
            // from which finish() works out the end.
            convertBlack();
        }
        if (progress_ && paint.time >= nextProgress_) {
            nextProgress_ = paint.time + 1000;
            std::fprintf(err_, "\rvyxdec video: %u.%u s played, %lld pictures", paint.time / 1000,
                         paint.time / 100 % 10, static_cast<long long>(frames_));
            std::fflush(err_);
        }
    }
    void status(uint32_t, const std::string&) override {}
    void finish(uint32_t stopTime, const platform::RecordingWaveOutput& sound,
                const platform::RecordingMidiOutput& music) override {
        if (failed()) return;
        if (!originFixed_) {
            error_ = "the player painted no picture of " + args_.movie;
            return;
        }
        const auto waveEvents = sound.events();
        const auto midiEvents = music.events();
        // The end: the last picture's slot, the last sound and the last music message.
        const uint32_t soundEnd =
            WaveTimeline(waveEvents, {}, sound.rate(), sound.channels(), sound.bits(), stopTime)
                .endMs();
        // soundEnd came from a timeline without samples, which endMs() does not read. The end is
        // the latest of the three, cut to --until and to stopTime, though against stopTime the
        // last picture keeps its full slot. With a last picture at 5,000 ms, 100 ms slots and
        // sound to 7,000, a stop at 6,000 gives 6,000 and a stop at 5,020 gives 5,100.
        double end = std::max<double>(lastPicture_ + frameMs(), soundEnd);
        for (const auto& e : midiEvents) end = std::max<double>(end, e.time);
        if (args_.until) end = std::min<double>(end, *args_.until);
        end = std::min<double>(end, std::max<double>(stopTime, lastPicture_ + frameMs()));
        emitFramesBefore(end);
        if (progress_) std::fputc('\n', err_);
        // The null picture flushes the encoder, which may hold pictures back to look ahead. After
        // this it takes no more, so the last frames must have been emitted above.
        if (failed() || !encodeVideo(nullptr) || !drain(video_.context, videoPackets_, error_))
            return;
        endMs_ = end;
        soundMs_ = soundEnd;
        midiMessages_ = midiEvents.size();
        hasSound_ = soundEnd > 0;
        hasMusic_ = false;
        // Resets alone make no sound, so they do not start the synthesiser.
        for (const auto& e : midiEvents)
            if (e.kind != platform::MidiEvent::Kind::Reset) hasMusic_ = true;
        // audioCodec_ is null for a container without sound. Otherwise the sound is made only now,
        // since its length depends on endMs_ and needs the complete recordings.
        if (audioCodec_ && (hasSound_ || hasMusic_)) {
            if (!encodeAudio(waveEvents, sound, midiEvents)) return;
        }
        write();
    }

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    bool wrote() const { return wrote_; }

    // The report line.
    void report(uint64_t fileBytes) const {
        std::fprintf(err_,
                     "%s: %lld pictures %dx%d at %d per second, %.2f s; sound %.2f s, music %zu "
                     "messages%s; %s; %llu bytes\n",
                     args_.out.c_str(), static_cast<long long>(frames_), width_, height_, rate_,
                     (endMs_ - origin_) / 1000.0, soundMs_ / 1000.0, midiMessages_,
                     warning_.empty() ? "" : (" (" + warning_ + ")").c_str(), container_.what,
                     static_cast<unsigned long long>(fileBytes));
    }
    const std::string& warning() const { return warning_; }

private:
    // A double, because a slot need not be a whole number of milliseconds: 83.33 at 12 per second.
    // frameTime() multiplies from the origin instead of adding slots up, so rounding does not
    // build up. rate_ is at least 1, from the range of --rate or from slotRate.
    double frameMs() const { return 1000.0 / rate_; }
    double frameTime(int64_t n) const { return origin_ + double(n) * frameMs(); }

    bool openVideo() {
        // The steps below depend on each other: the encoder is opened with its pixel format,
        // current_ is allocated in that format, and convertBlack() needs both, and for GIF the
        // colour table too.
        opened_ = true;
        width_ = args_.width ? args_.width : pictureWidth_;
        height_ = args_.height ? args_.height : pictureHeight_;
        const bool gif = std::string(container_.format) == "gif";
        const char* name = nullptr;
        const AVCodec* codec = findEncoder(container_.videoEncoders, &name);
        if (!codec) {
            error_ = std::string("the installed libavcodec has no ") + container_.videoEncoders[0] +
                     " encoder for " + container_.extension + " (see vyxdec video --list)";
            return false;
        }
        video_.context = avcodec_alloc_context3(codec);
        AVCodecContext* c = video_.context;
        c->width = width_;
        c->height = height_;
        c->time_base = gif ? AVRational{1, 100} : AVRational{1, rate_};
        c->framerate = AVRational{rate_, 1};
        c->sample_aspect_ratio = AVRational{1, 1};
        const AVOutputFormat* format = av_guess_format(container_.format, nullptr, nullptr);
        // For such containers the codec's headers go into the file's header instead of the key
        // frames. The flag must be set before avcodec_open2().
        if (format && (format->flags & AVFMT_GLOBALHEADER)) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const std::string encoder = name;
        if (encoder == "libx264") {
            const int crf = args_.crf.value_or(20);
            // 4:2:0 keeps a quarter of the colour samples, which no quality setting brings back;
            // so crf 0 goes with 4:4:4.
            c->pix_fmt = crf == 0 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
            av_opt_set(c->priv_data, "crf", std::to_string(crf).c_str(), 0);
            av_opt_set(c->priv_data, "preset", "medium", 0);
            c->gop_size = rate_ * 10;
        } else if (encoder == "libvpx-vp9") {
            c->pix_fmt = AV_PIX_FMT_YUV420P;
            // A zero bit rate makes libvpx treat crf as constant quality and not as a limit under
            // a target rate.
            c->bit_rate = 0;
            av_opt_set(c->priv_data, "crf", std::to_string(args_.crf.value_or(32)).c_str(), 0);
            av_opt_set(c->priv_data, "deadline", "good", 0);
            av_opt_set(c->priv_data, "cpu-used", "4", 0);
            av_opt_set(c->priv_data, "row-mt", "1", 0);
            c->gop_size = rate_ * 10;
        } else if (encoder == "ffv1") {
            c->pix_fmt = AV_PIX_FMT_BGR0;
            c->gop_size = rate_;
        } else {
            c->pix_fmt = AV_PIX_FMT_PAL8;
        }
        // 4:2:0 has one colour sample for two pixels in each direction, so 321x240 is refused.
        // H.264 with crf 0, FFV1 and GIF pass with odd sizes.
        if ((c->pix_fmt == AV_PIX_FMT_YUV420P) && (width_ % 2 || height_ % 2)) {
            error_ = std::string(container_.extension) + " needs an even width and height; " +
                     std::to_string(width_) + "x" + std::to_string(height_) + " is not";
            return false;
        }
        const int opened = avcodec_open2(c, codec, nullptr);
        if (opened < 0) {
            error_ = "cannot open the " + encoder + " encoder: " + averror(opened);
            return false;
        }
        if (gif) buildPaletteTable();
        // Stays null for GIF, whose audio names are null; finish() then leaves the sound out.
        audioCodec_ = findEncoder(container_.audioEncoders, nullptr);
        if (container_.audioEncoders[0] && !audioCodec_) {
            error_ = std::string("the installed libavcodec has no ") + container_.audioEncoders[0] +
                     " encoder for " + container_.extension + " (see vyxdec video --list)";
            return false;
        }
        current_ = newFrame();
        current_->format = c->pix_fmt;
        current_->width = width_;
        current_->height = height_;
        if (av_frame_get_buffer(current_.get(), 0) < 0) {
            error_ = "not enough memory for the pictures";
            return false;
        }
        convertBlack();
        return !failed();
    }

    // The movie's palette as GIF's one palette, with a table from 15-bit colours to the nearest
    // entry.
    void buildPaletteTable() {
        nearest_.resize(32768);
        for (int rgb = 0; rgb < 32768; ++rgb) {
            // Five bits are stretched to the 0 to 255 of palette_'s red, green and blue bytes: 31
            // gives 255 and 16 gives 131.
            const int r = (rgb >> 10) * 255 / 31, g = (rgb >> 5 & 31) * 255 / 31,
                      b = (rgb & 31) * 255 / 31;
            int best = 0, bestDistance = INT32_MAX;
            for (int i = 0; i < 256; ++i) {
                const int dr = r - palette_[3 * i], dg = g - palette_[3 * i + 1],
                          db = b - palette_[3 * i + 2];
                const int d = dr * dr + dg * dg + db * db;
                // Strictly less, so of equally near palette entries the lowest index wins.
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            nearest_[size_t(rgb)] = uint8_t(best);
        }
    }

    void convertBlack() {
        // Black goes through convert() at the output size like a paint, so that each pixel format
        // gets its own black: in YUV, and as an index into the GIF palette, that need not be zero
        // bytes.
        platform::PaintRecord black;
        black.pictureWidth = width_;
        black.pictureHeight = height_;
        black.picture.assign(size_t(width_) * size_t(height_) * 3, 0);
        convert(black);
    }

    // The painted picture (bottom-up rows, blue-green-red) into the current output picture.
    void convert(const platform::PaintRecord& paint) {
        // The encoder may still hold references to this buffer from frames already sent. A shared
        // buffer is replaced by a private copy here; writing into it would change pictures not yet
        // encoded.
        if (av_frame_make_writable(current_.get()) < 0) {
            error_ = "not enough memory for the pictures";
            return;
        }
        const bool pal8 = video_.context->pix_fmt == AV_PIX_FMT_PAL8;
        const AVPixelFormat target = pal8 ? AV_PIX_FMT_RGB24 : video_.context->pix_fmt;
        // The context is kept while sizes and formats stay the same and replaced when they change,
        // as between black and a movie picture of another size. The call frees the old one itself,
        // so its result must go back into scaler_.
        scaler_ = sws_getCachedContext(scaler_, paint.pictureWidth, paint.pictureHeight,
                                       AV_PIX_FMT_BGR24, width_, height_, target,
                                       swsFlags(args_.filter), nullptr, nullptr, nullptr);
        if (!scaler_) {
            error_ = "cannot scale the pictures to " + std::to_string(width_) + "x" +
                     std::to_string(height_);
            return;
        }
        // libswscale's vector code reads a little past the end of a row: the rows go top-down into
        // a buffer with room after each one.
        const size_t row = size_t(paint.pictureWidth) * 3;
        // A multiple of 64 that is larger than the row, so at least one byte is spare: 960 becomes
        // 1,024, and so does 1,023.
        const int stride = int(row + 64) & ~63;
        // A paint with fewer bytes than its size calls for is passed over, and the held picture
        // stays.
        if (paint.picture.size() < row * size_t(paint.pictureHeight)) return;
        flipped_.resize(size_t(stride) * size_t(paint.pictureHeight + 1));
        for (int y = 0; y < paint.pictureHeight; ++y)
            std::memcpy(&flipped_[size_t(y) * size_t(stride)],
                        &paint.picture[size_t(paint.pictureHeight - 1 - y) * row], row);
        const uint8_t* source[4] = {flipped_.data(), nullptr, nullptr, nullptr};
        const int sourceStride[4] = {stride, 0, 0, 0};
        if (!pal8) {
            sws_scale(scaler_, source, sourceStride, 0, paint.pictureHeight, current_->data,
                      current_->linesize);
            return;
        }
        const int rgbRow = (width_ * 3 + 64) & ~63;
        rgb_.resize(size_t(rgbRow) * size_t(height_ + 1));
        uint8_t* rgb[4] = {rgb_.data(), nullptr, nullptr, nullptr};
        const int rgbStride[4] = {rgbRow, 0, 0, 0};
        sws_scale(scaler_, source, sourceStride, 0, paint.pictureHeight, rgb, rgbStride);
        for (int y = 0; y < height_; ++y) {
            uint8_t* row = current_->data[0] + ptrdiff_t(y) * current_->linesize[0];
            const uint8_t* in = &rgb_[size_t(y) * size_t(rgbRow)];
            // The top five bits of each channel index the table: 200, 100, 50 become 25, 12, 6 and
            // entry 25,990.
            for (int x = 0; x < width_; ++x, in += 3)
                row[x] = nearest_[size_t((in[0] >> 3) << 10 | (in[1] >> 3) << 5 | in[2] >> 3)];
        }
        uint32_t* colours = reinterpret_cast<uint32_t*>(current_->data[1]);
        // A PAL8 frame carries its palette in data[1] as 32-bit values with alpha on top; 0xFF
        // makes each entry opaque.
        for (int i = 0; i < 256; ++i)
            colours[i] = 0xFFu << 24 | uint32_t(palette_[3 * i]) << 16 |
                         uint32_t(palette_[3 * i + 1]) << 8 | palette_[3 * i + 2];
    }

    // Every output frame whose nearest paint comes before `time` shows the current picture.
    void emitFramesBefore(double time) {
        // The test is on the middle of the slot. With origin 34 and 100 ms slots, frame 12 has its
        // middle at 1,284: for a paint at 1,290 the frame goes out first with the held picture,
        // while a paint at 1,280 still gets into it.
        while (!failed() && frameTime(frames_) + frameMs() / 2 <= time) {
            if (!encodeVideo(current_.get())) return;
            ++frames_;
        }
    }

    bool encodeVideo(const AVFrame* picture) {
        FramePtr frame(nullptr, freeFrame);
        if (picture) {
            // The clone shares the picture's buffer but has its own pts, so a held picture is
            // repeated without a copy. A null `picture` leaves the frame null, which tells the
            // encoder to flush.
            frame.reset(av_frame_clone(picture));
            if (!frame) {
                error_ = "not enough memory for the pictures";
                return false;
            }
            // GIF's time base is hundredths of a second. Rounding each product, not a fixed step,
            // keeps the pace: at 12 per second frames 0 to 3 get 0, 8, 17 and 25.
            frame->pts = std::string(container_.format) == "gif"
                             ? int64_t(std::llround(double(frames_) * 100.0 / rate_))
                             : frames_;
        }
        // The full drain after each send keeps the encoder ready to take the next picture, so
        // EAGAIN needs no case of its own.
        const int sent = avcodec_send_frame(video_.context, frame.get());
        if (sent < 0) {
            error_ = "the video encoder failed: " + averror(sent);
            return false;
        }
        return drain(video_.context, videoPackets_, error_);
    }

    // The sound encoder at 48,000 Hz (or the codec's first rate) in stereo.
    bool openAudioEncoder() {
        audio_.context = avcodec_alloc_context3(audioCodec_);
        AVCodecContext* c = audio_.context;
        c->sample_rate = 48000;
        // The list ends with a zero entry; a null list leaves 48,000.
        if (audioCodec_->supported_samplerates) {
            int best = audioCodec_->supported_samplerates[0];
            for (const int* r = audioCodec_->supported_samplerates; *r; ++r)
                if (*r == 48000) best = 48000;
            c->sample_rate = best;
        }
        c->sample_fmt = audioCodec_->sample_fmts ? audioCodec_->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&c->ch_layout, 2);
        c->time_base = AVRational{1, c->sample_rate};
        if (std::string(audioCodec_->name) != "flac") c->bit_rate = 128000;
        // FFmpeg's own Opus encoder, when libopus is missing, is marked experimental.
        if (std::string(audioCodec_->name) == "opus")
            c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        const AVOutputFormat* format = av_guess_format(container_.format, nullptr, nullptr);
        if (format && (format->flags & AVFMT_GLOBALHEADER)) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int opened = avcodec_open2(c, audioCodec_, nullptr);
        if (opened < 0) {
            error_ = std::string("cannot open the ") + audioCodec_->name +
                     " encoder: " + averror(opened);
            return false;
        }
        return true;
    }

    bool encodeAudio(const std::vector<platform::WaveEvent>& waveEvents,
                     const platform::RecordingWaveOutput& sound,
                     const std::vector<platform::MidiEvent>& midiEvents) {
        if (!openAudioEncoder()) return false;
        const uint32_t rate = uint32_t(audio_.context->sample_rate);
        const uint32_t endMs = uint32_t(std::ceil(endMs_));

        // Both sources at the codec's rate in stereo, from time 0, mixed a piece at a time.
        const std::vector<uint8_t> samples = hasSound_ ? sound.samples() : std::vector<uint8_t>{};
        // The timeline keeps a reference to samples, and the mixer keeps pointers to the timeline
        // and the music, so all three are declared before the mixer and outlive it.
        WaveTimeline timeline(waveEvents, samples, sound.rate(), sound.channels(), sound.bits(),
                              endMs);
        MusicSynthesis music(midiEvents);
        bool withMusic = hasMusic_;
        if (withMusic) {
            std::string why;
            if (!music.open(why)) {
                // A synthesiser that does not open is a warning, not a failure: error_ stays
                // empty, the export goes on without music, and report() repeats the reason.
                warning_ = "music left out: " + why;
                std::fprintf(err_, "vyxdec video: %s; the music is left out\n", why.c_str());
                withMusic = false;
            }
        }
        SoundMixer mixer(timeline.empty() ? nullptr : &timeline, withMusic ? &music : nullptr, rate,
                         endMs);
        if (!mixer.open(error_)) return false;
        // The output starts at the frames' origin.
        const size_t total = size_t(uint64_t(endMs) * rate / 1000);
        // The sources run from time 0 and only forwards, so the part before the first frame is
        // mixed and thrown away. An origin of 34 ms at 48,000 Hz skips 1,632 frames.
        const size_t skip = std::min(total, size_t(std::llround(origin_ * rate / 1000.0)));
        std::vector<float> block(4096 * 2);
        for (size_t at = 0; at < skip; at += 4096)
            mixer.next(block.data(), std::min<size_t>(4096, skip - at));
        return encodeMix(mixer, skip, total);
    }

    // The mixer's samples from `skip` to `total`, converted to the codec's format and encoded.
    bool encodeMix(SoundMixer& mixer, size_t skip, size_t total) {
        AVCodecContext* c = audio_.context;
        SwrContext* swr = nullptr;
        // Only the sample format changes, with rate and channels the same, so each call gives as
        // many frames as it takes and nothing is left to flush.
        if (swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &c->ch_layout,
                                AV_SAMPLE_FMT_FLT, c->sample_rate, 0, nullptr) < 0 ||
            swr_init(swr) < 0) {
            swr_free(&swr);
            error_ = "cannot set up the sample conversion";
            return false;
        }
        // A frame_size of 0 means that the encoder takes frames of any length; otherwise they are
        // made in the length it asks for.
        const int frameSize = c->frame_size > 0 ? c->frame_size : 4096;
        std::vector<float> block(size_t(frameSize) * 2);
        int64_t pts = 0;
        bool ok = true;
        for (size_t at = skip; ok && at < total; at += size_t(frameSize)) {
            FramePtr frame = newFrame();
            frame->nb_samples = frameSize;
            frame->format = c->sample_fmt;
            frame->sample_rate = c->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
            if (av_frame_get_buffer(frame.get(), 0) < 0) {
                error_ = "not enough memory for the sound";
                ok = false;
                break;
            }
            // The last frame is filled up with silence.
            const size_t n = std::min(size_t(frameSize), total - at);
            mixer.next(block.data(), n);
            // Without this the samples of the round before would sound again. With 243,168 samples
            // per channel and a frame size of 1,024, the 238th frame holds 480 from the mixer and
            // 544 zeros.
            std::fill(block.begin() + ptrdiff_t(n * 2), block.end(), 0.0f);
            const uint8_t* input = reinterpret_cast<const uint8_t*>(block.data());
            swr_convert(swr, frame->data, frameSize, &input, frameSize);
            frame->pts = pts;
            pts += frameSize;
            const int sent = avcodec_send_frame(c, frame.get());
            if (sent < 0) {
                error_ = "the sound encoder failed: " + averror(sent);
                ok = false;
            } else {
                ok = drain(c, audioPackets_, error_);
            }
        }
        // A failed round ends here as well, so the converter is freed before the result is looked
        // at.
        swr_free(&swr);
        if (!ok) return false;
        avcodec_send_frame(c, nullptr);
        return drain(c, audioPackets_, error_);
    }

    // The container, under a temporary name beside OUT, renamed when complete.
    void write() {
        std::string temporary;
        if (!createTemporary(temporary)) return;
        AVFormatContext* mux = nullptr;
        AVStream* videoStream = nullptr;
        AVStream* audioStream = nullptr;
        std::string failure = openContainer(temporary, mux, videoStream, audioStream);
        if (failure.empty()) failure = writePackets(mux, videoStream, audioStream);
        if (failure.empty()) {
            // Closing writes out the last buffered bytes, so a full disk may show only here; it
            // must come before the rename.
            const int result = avio_closep(&mux->pb);
            if (result < 0) failure = "cannot write " + args_.out + ": " + averror(result);
        }
        if (!failure.empty()) {
            error_ = failure;
            // avio_closep() sets pb to null, so a close that failed above is not done twice.
            if (mux && mux->pb) avio_closep(&mux->pb);
            avformat_free_context(mux);
            // Unlinked before the path is cleared, so that an interrupt in between still finds it;
            // a second unlink does no harm.
            unlink(temporary.c_str());
            temporaryPath[0] = 0;
            return;
        }
        avformat_free_context(mux);
        moveIntoPlace(temporary);
    }

    // An empty file beside OUT with the permissions a new file gets (mkstemp's are the owner's
    // alone), named in temporaryPath so that an interrupt removes it.
    bool createTemporary(std::string& temporary) {
        const std::filesystem::path out(args_.out);
        std::string name = out.filename().string();
        // movie.mp4 becomes .movie.mp4. and six characters that mkstemp() fills in. Lying in OUT's
        // folder, the file can be renamed to OUT without a copy between file systems.
        name.insert(0, 1, '.');
        name += ".XXXXXX";
        temporary = (out.parent_path() / name).string();
        const int fd = mkstemp(temporary.data());
        if (fd < 0) {
            error_ = "cannot create a file beside " + args_.out + ": " + std::strerror(errno);
            return false;
        }
        // The mask can be read only by setting it, so it is set to 0 and put back at once. A mask
        // of 022 gives the file 0644.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        ::close(fd);
        // From here on onInterrupt() removes the file. The descriptor is not kept, as avio_open()
        // opens the file again by name.
        std::snprintf(temporaryPath, sizeof temporaryPath, "%s", temporary.c_str());
        return true;
    }

    // The container with its streams, opened on `temporary`, its header written. Returns a
    // failure message, or "".
    std::string openContainer(const std::string& temporary, AVFormatContext*& mux,
                              AVStream*& videoStream, AVStream*& audioStream) {
        // The format is given by name, as the temporary file's random ending says nothing of it.
        // After a later error mux is left for write() to free.
        int result =
            avformat_alloc_output_context2(&mux, nullptr, container_.format, temporary.c_str());
        if (result < 0 || !mux)
            return "cannot set up the " + std::string(container_.format) +
                   " container: " + averror(result);
        videoStream = avformat_new_stream(mux, nullptr);
        avcodec_parameters_from_context(videoStream->codecpar, video_.context);
        // Only a wish: avformat_write_header() may pick another time base, which is why
        // writePackets() rescales.
        videoStream->time_base = video_.context->time_base;
        videoStream->avg_frame_rate = AVRational{rate_, 1};
        if (audio_.context) {
            audioStream = avformat_new_stream(mux, nullptr);
            avcodec_parameters_from_context(audioStream->codecpar, audio_.context);
            audioStream->time_base = audio_.context->time_base;
        }
        result = avio_open(&mux->pb, temporary.c_str(), AVIO_FLAG_WRITE);
        if (result < 0) return "cannot create " + temporary + ": " + averror(result);
        // -1 tells the GIF muxer to write no loop, so the pictures play once.
        if (std::string(container_.format) == "gif") av_opt_set(mux->priv_data, "loop", "-1", 0);
        // An MP4 file's index goes to its start, so that web players begin before the end arrives.
        AVDictionary* muxOptions = nullptr;
        if (std::string(container_.format) == "mp4")
            av_dict_set(&muxOptions, "movflags", "+faststart", 0);
        result = avformat_write_header(mux, &muxOptions);
        av_dict_free(&muxOptions);
        if (result < 0) return "cannot write " + args_.out + ": " + averror(result);
        return "";
    }

    // Both streams' packets in time order, then the trailer. Returns a failure message, or "".
    std::string writePackets(AVFormatContext* mux, AVStream* videoStream, AVStream* audioStream) {
        if (audioStream)
            for (auto& p : audioPackets_) {
                av_packet_rescale_ts(p.get(), audio_.context->time_base, audioStream->time_base);
                p->stream_index = audioStream->index;
            }
        if (!videoPackets_.rewind()) return "cannot read the encoded pictures back";
        size_t read = 0, a = 0;
        PacketPtr picture = videoPackets_.next();
        const auto nextPicture = [&] {
            if (picture) {
                // Counted so that a read failure, which looks like the end, is found after the
                // loop.
                ++read;
                av_packet_rescale_ts(picture.get(), video_.context->time_base,
                                     videoStream->time_base);
                picture->stream_index = videoStream->index;
            }
        };
        nextPicture();
        int result = 0;
        while (result >= 0 && (picture || a < audioPackets_.size())) {
            // The stream whose next packet has the earlier decoding time goes first, the picture
            // on a tie; av_compare_ts() allows for the two time bases. A picture at 3/12 s goes
            // before sound at 12,288/48,000 s, 250 against 256 ms. When one stream is used up, the
            // other goes on alone.
            bool takeVideo = a >= audioPackets_.size();
            if (!takeVideo && picture)
                takeVideo = av_compare_ts(picture->dts, videoStream->time_base,
                                          audioPackets_[a]->dts, audioStream->time_base) <= 0;
            if (takeVideo) {
                // The muxer takes over the packet's data and leaves the packet blank, so it is not
                // used again and the next picture takes its place.
                result = av_interleaved_write_frame(mux, picture.get());
                picture = videoPackets_.next();
                nextPicture();
            } else {
                result = av_interleaved_write_frame(mux, audioPackets_[a++].get());
            }
        }
        if (result >= 0 && read != videoPackets_.size())
            return "cannot read the encoded pictures back";
        // The trailer completes the file, an MP4's index included, and so comes after the last
        // packet.
        if (result >= 0) result = av_write_trailer(mux);
        if (result < 0) return "cannot write " + args_.out + ": " + averror(result);
        return "";
    }

    // The complete file takes OUT's name.
    void moveIntoPlace(const std::string& temporary) {
        std::error_code failure;
        // Replaces an existing OUT in one step, so that name holds the old file or the complete
        // new one. With the error code it reports a failure instead of throwing.
        std::filesystem::rename(temporary, std::filesystem::path(args_.out), failure);
        if (failure) {
            unlink(temporary.c_str());
            temporaryPath[0] = 0;
            error_ = "cannot rename " + temporary + " to " + args_.out + ": " + failure.message();
            return;
        }
        temporaryPath[0] = 0;
        wrote_ = true;
    }

    // args_ and container_ are references and must outlive the Exporter: runVideoExport() has its
    // arguments for that long, and CONTAINERS is static.
    const VideoArguments& args_;
    const Container& container_;
    const int rate_;
    const int pictureWidth_, pictureHeight_;
    std::FILE* err_;
    const bool progress_;
    uint8_t palette_[PALETTE_SIZE] = {};
    std::vector<uint8_t> nearest_;
    std::vector<uint8_t> rgb_;
    std::vector<uint8_t> flipped_;  // the paint being converted, top-down, padded rows

    bool opened_ = false, originFixed_ = false, wrote_ = false;
    int width_ = 0, height_ = 0;
    double origin_ = 0;
    // Frames emitted so far, which is also the number of the next one.
    int64_t frames_ = 0;
    double lastPicture_ = 0;
    uint32_t nextProgress_ = 0;
    CodecContext video_, audio_;
    const AVCodec* audioCodec_ = nullptr;
    SwsContext* scaler_ = nullptr;
    FramePtr current_{nullptr, freeFrame};
    PacketSpill videoPackets_;
    std::vector<PacketPtr> audioPackets_;
    double endMs_ = 0;
    uint32_t soundMs_ = 0;
    size_t midiMessages_ = 0;
    bool hasSound_ = false, hasMusic_ = false;
    std::string error_, warning_;
};

}  // namespace

namespace {

// An option that takes a value. Returns a usage error, or "".
std::string applyValueOption(const std::string& a, const std::string& value,
                             VideoArguments& parsed) {
    int number = 0;
    if (a == "--size") {
        if (!cli::parseExtent(value, 8192, parsed.width, parsed.height))
            return "--size takes WxH, each from 1 to 8192: " + value;
    } else if (a == "--rate") {
        if (!cli::parseWholeIn(value, 1, 240, parsed.rate))
            return "--rate takes pictures per second from 1 to 240: " + value;
    } else if (a == "--crf") {
        // 63 is VP9's limit. OUT may still follow on the command line, so takeOperands() applies
        // H.264's 51 once the container is known.
        if (!cli::parseWholeIn(value, 0, 63, number))
            return "--crf takes a number from 0 to 63: " + value;
        parsed.crf = number;
    } else if (a == "--until") {
        if (!cli::parseWhole(value, number) || number < 0)
            return "--until takes milliseconds: " + value;
        parsed.until = uint32_t(number);
    } else if (a == "--plugin") {
        parsed.plugin = value;
    } else {
        // parseVideoArguments() passes six names here and five are handled above, so this is
        // --filter. A new option needs its own branch before this one.
        static const std::pair<const char*, ScaleFilter> filters[] = {
            {"nearest", ScaleFilter::Nearest},
            {"bilinear", ScaleFilter::Bilinear},
            {"bicubic", ScaleFilter::Bicubic},
            {"lanczos", ScaleFilter::Lanczos},
            {"area", ScaleFilter::Area}};
        const ScaleFilter* filter = cli::findChoice(filters, value);
        if (!filter) return "--filter takes nearest, bilinear, bicubic, lanczos or area: " + value;
        parsed.filter = *filter;
    }
    return "";
}

// MOVIE, OUT and the embed parameters after them. Returns a usage error, or "".
std::string takeOperands(const std::vector<std::string>& positional, VideoArguments& parsed) {
    if (positional.size() < 2) return "video needs a MOVIE and an OUT file";
    parsed.movie = positional[0];
    parsed.out = positional[1];
    if (parsed.movie.empty() || parsed.out.empty()) return "empty MOVIE or OUT";
    if (!containerFor(parsed.out))
        return "cannot tell the container from " + parsed.out +
               ": its name must end in .mp4, .webm, .mkv or .gif";
    for (size_t i = 2; i < positional.size(); ++i) {
        auto [name, value] = cli::splitParameter(positional[i]);
        parsed.parameters.push_back({std::move(name), std::move(value)});
    }
    // The container was found above, so the pointer is not null. Only .mp4 and .webm use crf; with
    // the others it is accepted and has no effect.
    if (parsed.crf && *parsed.crf > 51 && std::string(containerFor(parsed.out)->format) == "mp4")
        return "--crf for .mp4 (H.264) goes from 0 to 51";
    return "";
}

}  // namespace

VideoArguments parseVideoArguments(int argc, const char* const* argv) {
    VideoArguments parsed;
    const auto usageError = [&](const std::string& message) {
        parsed.action = VideoArguments::Action::UsageError;
        parsed.error = message;
        return parsed;
    };
    bool list = false, optionsEnded = false;
    std::vector<std::string> positional;
    for (cli::ArgumentReader args(argc, argv); !args.done();) {
        const std::string& a = args.take();
        std::string error;
        // A single dash has size 1 and counts as an operand, as does everything after --, so that
        // names starting with a dash can be given. Operands and options may come mixed.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            positional.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "-h" || a == "--help") {
            // Help wins at once, whatever follows. --list waits for the end of the loop, so errors
            // in later arguments are still reported.
            parsed.action = VideoArguments::Action::Help;
            return parsed;
        } else if (a == "--list") {
            list = true;
        } else if (a == "-q" || a == "--quiet") {
            parsed.quiet = true;
        } else if (cli::isOneOf(a,
                                {"--size", "--rate", "--crf", "--filter", "--until", "--plugin"})) {
            const std::string* value = args.value();
            error = value ? applyValueOption(a, *value, parsed) : a + " needs a value";
        } else {
            error = "unknown option " + a;
        }
        if (!error.empty()) return usageError(error);
    }
    if (list) {
        if (!positional.empty()) return usageError("--list takes no MOVIE or OUT");
        parsed.action = VideoArguments::Action::List;
        return parsed;
    }
    if (std::string error = takeOperands(positional, parsed); !error.empty())
        return usageError(error);
    parsed.action = VideoArguments::Action::Export;
    return parsed;
}

void listFormats(std::FILE* out) {
    for (const auto& c : CONTAINERS) {
        const bool muxer = av_guess_format(c.format, nullptr, nullptr) != nullptr;
        const char* videoName = nullptr;
        const char* audioName = nullptr;
        const bool video = findEncoder(c.videoEncoders, &videoName) != nullptr;
        // True for a container without sound. audioName is then null, but it is printed only if
        // the row names an audio encoder.
        const bool audio = !c.audioEncoders[0] || findEncoder(c.audioEncoders, &audioName);
        std::fprintf(out, "%-6s%-36s container %s%s, video %s%s", c.extension, c.what, c.format,
                     muxer ? "" : " (missing)", video ? videoName : c.videoEncoders[0],
                     video ? "" : " (missing)");
        if (c.audioEncoders[0])
            std::fprintf(out, ", sound %s%s", audio ? audioName : c.audioEncoders[0],
                         audio ? "" : " (missing)");
        std::fputc('\n', out);
    }
}

int runVideoExport(const VideoArguments& args, const std::string& pluginPath, std::FILE* err) {
    const Container* container = containerFor(args.out);
    if (!container) {
        std::fprintf(err, "vyxdec video: cannot tell the container from %s\n", args.out.c_str());
        return 2;
    }
    // The slot rate and the movie's palette (GIF's one palette) come before the playing.
    plugin::PlayerSettings settings;
    for (const auto& p : args.parameters)
        plugin::applyEmbedParameter(settings, p.name.c_str(), p.value.c_str());
    // 0 means the default, a negative rate counts as positive, and 240 is the cap: -15 gives 15
    // and 1,000 gives 240. The step to int64_t keeps std::abs() defined for the most negative int.
    const int slotRate = settings.fps == 0
                             ? plugin::DEFAULT_FPS
                             : int(std::min<int64_t>(std::abs(int64_t(settings.fps)), 240));
    std::vector<uint8_t> head(1 << 12);
    MovieHeader header;
    {
        std::FILE* file = std::fopen(args.movie.c_str(), "rb");
        if (!file) {
            std::fprintf(err, "vyxdec video: cannot open %s: %s\n", args.movie.c_str(),
                         std::strerror(errno));
            return 1;
        }
        // Cut to what was read, so a file shorter than 4,096 bytes is judged by its real length.
        head.resize(std::fread(head.data(), 1, head.size(), file));
        std::fclose(file);
        if (readMovieHeader(head.data(), head.size(), header) != HeaderStatus::Ok) {
            std::fprintf(err, "vyxdec video: %s is not a movie the player shows\n",
                         args.movie.c_str());
            return 1;
        }
    }
    const char* videoName = nullptr;
    // openVideo() finds the encoders again; checking here tells of a missing one before the
    // playing starts.
    if (!findEncoder(container->videoEncoders, &videoName) ||
        (container->audioEncoders[0] && !findEncoder(container->audioEncoders, nullptr))) {
        std::fprintf(err,
                     "vyxdec video: the installed FFmpeg libraries lack an encoder %s needs "
                     "(%s); see vyxdec video --list\n",
                     container->extension, container->what);
        return 1;
    }

    host::PlayOptions options;
    options.movie = args.movie;
    options.parameters = args.parameters;
    options.headless = true;
    options.until = args.until;
    // Twice the movie's size unless nolpf.
    const int scale = settings.lowPassFilter ? 2 : 1;
    // paint() knows the movie's pictures by this size: a 320x240 movie is expected at 640x480 with
    // the low-pass filter on, and at 320x240 without it.
    Exporter exporter(args, *container, slotRate, header.width * scale, header.height * scale,
                      header.palette, err);
    // FFmpeg's notices would break into the progress line; errors still come through.
    av_log_set_level(AV_LOG_ERROR);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    // Ctrl-C ends the program at once (onInterrupt), so the run itself is never interrupted.
    static const std::atomic<bool> notInterrupted{false};
    const int played = host::runHeadless(options, pluginPath, notInterrupted, &exporter);
    if (played != 0) return played;
    // Success is judged by wrote(), so a run in which finish() did not complete the file fails
    // too, with the general message if error_ is empty.
    if (!exporter.wrote()) {
        std::fprintf(err, "vyxdec video: %s\n",
                     exporter.failed() ? exporter.error().c_str() : "the export failed");
        return 1;
    }
    std::error_code ignored;
    if (!args.quiet) exporter.report(std::filesystem::file_size(args.out, ignored));
    return 0;
}

}  // namespace vyx::video
