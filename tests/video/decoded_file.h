// Reads a video file back through FFmpeg's libraries for the export's tests: every picture as
// bottom-up blue-green-red rows (as the player paints them) with its time, and the sound mixed
// to mono floats from the file's start.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace vyx::test {

// One decoded video frame: `ms` is its presentation time in milliseconds, and `bgr` holds width *
// height * 3 bytes with no padding between rows, sized by the frame it came from.
struct DecodedPicture {
    double ms = 0;
    std::vector<uint8_t> bgr;  // bottom-up rows
};

// Filled by FileReader as frames arrive. `width` and `height` are those of the last picture
// decoded, and `audio` begins at `audioStartMs` with no silence put in front of it. An empty
// `error` means the file could be opened, not that it held pictures or sound.
struct DecodedFile {
    std::string videoCodec, audioCodec;
    int width = 0, height = 0;
    std::vector<DecodedPicture> pictures;
    uint32_t audioRate = 0;
    double audioStartMs = 0;
    std::vector<float> audio;  // mono
    std::string error;
};

namespace decoding {

// `codec` is owned and freed by FileReader; `stream` is borrowed from the format context and lives
// only as long as that does.
struct Decoder {
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
};

// Decodes one file's first video and first audio stream into `out`.
class FileReader {
public:
    explicit FileReader(DecodedFile& out) : out_(out) {}
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    // The free functions accept null, so this also works after a failed open() or once readAll()
    // has already freed the codecs.
    ~FileReader() {
        for (Decoder* d : {&video_, &audio_}) avcodec_free_context(&d->codec);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        sws_freeContext(scaler_);
        swr_free(&resampler_);
        avformat_close_input(&format_);
    }

    bool open(const std::string& path) {
        if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return false;
        avformat_find_stream_info(format_, nullptr);
        for (unsigned i = 0; i < format_->nb_streams; ++i) openDecoder(format_->streams[i]);
        return true;
    }

    // Every packet, then what the decoders still hold.
    void readAll() {
        // A negative result ends the loop for the end of the file and for a read error alike.
        while (av_read_frame(format_, packet_) >= 0) {
            for (Decoder* d : {&video_, &audio_})
                if (d->stream && packet_->stream_index == d->stream->index) {
                    avcodec_send_packet(d->codec, packet_);
                    receive(*d);
                }
            av_packet_unref(packet_);
        }
        for (Decoder* d : {&video_, &audio_})
            if (d->codec) {
                // A null packet starts draining: frames held back for reordering or delay come out
                // now, and the decoder takes no further packets, so readAll() works once per
                // reader.
                avcodec_send_packet(d->codec, nullptr);
                receive(*d);
                avcodec_free_context(&d->codec);
            }
    }

private:
    void openDecoder(AVStream* s) {
        // Streams that are neither video nor audio pick `audio_` here too, and the type check
        // below turns them away. A set `codec` means an earlier stream of that kind was taken.
        Decoder& d = s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? video_ : audio_;
        if (d.codec || (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO &&
                        s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO))
            return;
        const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
        d.codec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(d.codec, s->codecpar);
        d.codec->pkt_timebase = s->time_base;
        avcodec_open2(d.codec, codec, nullptr);
        d.stream = s;
        (&d == &video_ ? out_.videoCodec : out_.audioCodec) = codec->name;
    }

    void receive(Decoder& d) {
        // One packet may give no frame, one or several. The loop stops when the decoder wants more
        // input or is fully drained.
        while (avcodec_receive_frame(d.codec, frame_) >= 0) {
            const int64_t pts = frame_->best_effort_timestamp;
            // Timestamps count in units of the stream's time base: 512 at 1/12800 gives 40 ms. A
            // frame without one gets 0.
            const double ms =
                pts == AV_NOPTS_VALUE ? 0 : 1000.0 * double(pts) * av_q2d(d.stream->time_base);
            if (&d == &video_)
                keepPicture(ms);
            else
                keepSound(ms);
        }
    }

    void keepPicture(double ms) {
        AVFrame* frame = frame_;
        out_.width = frame->width;
        out_.height = frame->height;
        // Reuses the scaler while size and format stay the same and rebuilds it when they change;
        // only the pixel format is converted.
        scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height,
                                       AVPixelFormat(frame->format), frame->width, frame->height,
                                       AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
        DecodedPicture picture{
            ms, std::vector<uint8_t>(size_t(frame->width) * size_t(frame->height) * 3)};
        const int stride = frame->width * 3;
        // Starting at the last row with a negative stride flips the picture: at 4x2 the stride is
        // 12, so the top row lands at bytes 12 to 23 and the bottom one at 0 to 11.
        uint8_t* rows[4] = {picture.bgr.data() + size_t(frame->height - 1) * size_t(stride),
                            nullptr, nullptr, nullptr};
        const int strides[4] = {-stride, 0, 0, 0};
        sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, rows, strides);
        out_.pictures.push_back(std::move(picture));
    }

    void keepSound(double ms) {
        AVFrame* frame = frame_;
        // Set up from the first sound frame. Input and output rates are equal, so only the sample
        // format and channel layout change.
        if (!resampler_) {
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            swr_alloc_set_opts2(&resampler_, &mono, AV_SAMPLE_FMT_FLT, frame->sample_rate,
                                &frame->ch_layout, AVSampleFormat(frame->format),
                                frame->sample_rate, 0, nullptr);
            swr_init(resampler_);
            out_.audioRate = uint32_t(frame->sample_rate);
        }
        // A separate flag, since 0 ms is itself a valid start time.
        if (!audioStarted_) {
            out_.audioStartMs = ms;
            audioStarted_ = true;
        }
        std::vector<float> samples(size_t(frame->nb_samples));
        uint8_t* to = reinterpret_cast<uint8_t*>(samples.data());
        const int n =
            swr_convert(resampler_, &to, frame->nb_samples,
                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (n > 0) out_.audio.insert(out_.audio.end(), samples.begin(), samples.begin() + n);
    }

    DecodedFile& out_;
    AVFormatContext* format_ = nullptr;
    Decoder video_, audio_;
    SwsContext* scaler_ = nullptr;
    SwrContext* resampler_ = nullptr;
    // Shared by both decoders, so receive() must finish with each frame before asking for the
    // next.
    AVFrame* frame_ = av_frame_alloc();
    AVPacket* packet_ = av_packet_alloc();
    bool audioStarted_ = false;
};

}  // namespace decoding

inline DecodedFile decodeFile(const std::string& path) {
    DecodedFile out;
    decoding::FileReader reader(out);
    if (!reader.open(path)) {
        out.error = "cannot open " + path;
        return out;
    }
    reader.readAll();
    return out;
}

}  // namespace vyx::test
