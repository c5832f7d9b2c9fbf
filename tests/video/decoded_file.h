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

struct DecodedPicture {
    double ms = 0;
    std::vector<uint8_t> bgr;  // bottom-up rows
};

struct DecodedFile {
    std::string videoCodec, audioCodec;
    int width = 0, height = 0;
    std::vector<DecodedPicture> pictures;
    uint32_t audioRate = 0;
    double audioStartMs = 0;
    std::vector<float> audio;  // mono
    std::string error;
};

inline DecodedFile decodeFile(const std::string& path) {
    DecodedFile out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        out.error = "cannot open " + path;
        return out;
    }
    avformat_find_stream_info(format, nullptr);
    struct Decoder {
        AVCodecContext* codec = nullptr;
        AVStream* stream = nullptr;
    } video, audio;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* s = format->streams[i];
        Decoder& d = s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? video : audio;
        if (d.codec || (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO &&
                        s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO))
            continue;
        const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
        d.codec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(d.codec, s->codecpar);
        d.codec->pkt_timebase = s->time_base;
        avcodec_open2(d.codec, codec, nullptr);
        d.stream = s;
        (&d == &video ? out.videoCodec : out.audioCodec) = codec->name;
    }
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool audioStarted = false;
    const auto receive = [&](Decoder& d) {
        while (avcodec_receive_frame(d.codec, frame) >= 0) {
            const int64_t pts = frame->best_effort_timestamp;
            const double ms =
                pts == AV_NOPTS_VALUE ? 0 : 1000.0 * double(pts) * av_q2d(d.stream->time_base);
            if (&d == &video) {
                out.width = frame->width;
                out.height = frame->height;
                scaler = sws_getCachedContext(
                    scaler, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                    frame->height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
                DecodedPicture picture{
                    ms, std::vector<uint8_t>(size_t(frame->width) * size_t(frame->height) * 3)};
                const int stride = frame->width * 3;
                uint8_t* rows[4] = {picture.bgr.data() + size_t(frame->height - 1) * size_t(stride),
                                    nullptr, nullptr, nullptr};
                const int strides[4] = {-stride, 0, 0, 0};
                sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, rows, strides);
                out.pictures.push_back(std::move(picture));
            } else {
                if (!resampler) {
                    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
                    swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, frame->sample_rate,
                                        &frame->ch_layout, AVSampleFormat(frame->format),
                                        frame->sample_rate, 0, nullptr);
                    swr_init(resampler);
                    out.audioRate = uint32_t(frame->sample_rate);
                }
                if (!audioStarted) {
                    out.audioStartMs = ms;
                    audioStarted = true;
                }
                std::vector<float> samples(size_t(frame->nb_samples));
                uint8_t* to = reinterpret_cast<uint8_t*>(samples.data());
                const int n = swr_convert(resampler, &to, frame->nb_samples,
                                          const_cast<const uint8_t**>(frame->extended_data),
                                          frame->nb_samples);
                if (n > 0) out.audio.insert(out.audio.end(), samples.begin(), samples.begin() + n);
            }
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        for (Decoder* d : {&video, &audio})
            if (d->stream && packet->stream_index == d->stream->index) {
                avcodec_send_packet(d->codec, packet);
                receive(*d);
            }
        av_packet_unref(packet);
    }
    for (Decoder* d : {&video, &audio})
        if (d->codec) {
            avcodec_send_packet(d->codec, nullptr);
            receive(*d);
            avcodec_free_context(&d->codec);
        }
    av_packet_free(&packet);
    av_frame_free(&frame);
    sws_freeContext(scaler);
    swr_free(&resampler);
    avformat_close_input(&format);
    return out;
}

}  // namespace vyx::test
