// Reads a written WMA file back with libavformat/libavcodec.
#pragma once

#include <cmath>
#include <map>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace wavetest {

// Holds the results of probeWma. When opened is false, every other field keeps its default.
struct WmaProbe {
    bool opened = false;
    std::string format;
    std::string codec;
    int sampleRateHz = 0;
    int channels = 0;
    int64_t bitRate = 0;
    double durationSeconds = 0;
    std::map<std::string, std::string> metadata;
    double decodedSeconds = 0;  // from the samples that decode
    int zeroCrossings = 0;      // rising crossings of channel 0
    double peak = 0;            // largest magnitude in channel 0
};

// Opens the file and requires exactly one stream. It copies the container name, codec parameters
// and global metadata. When decode is set, it decodes every packet, counting samples plus the
// rising zero crossings and peak of channel 0.
inline WmaProbe probeWma(const std::string& path, bool decode = true) {
    WmaProbe probe;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0)
        return probe;
    // A file with several streams counts as not opened, so the tests catch any extra stream.
    if (avformat_find_stream_info(ctx, nullptr) < 0 || ctx->nb_streams != 1) {
        avformat_close_input(&ctx);
        return probe;
    }
    probe.opened = true;
    probe.format = ctx->iformat->name;
    const AVStream* stream = ctx->streams[0];
    probe.codec = avcodec_get_name(stream->codecpar->codec_id);
    probe.sampleRateHz = stream->codecpar->sample_rate;
    probe.channels = stream->codecpar->ch_layout.nb_channels;
    probe.bitRate = stream->codecpar->bit_rate;
    probe.durationSeconds =
        ctx->duration == AV_NOPTS_VALUE ? -1 : double(ctx->duration) / AV_TIME_BASE;
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry; passing the previous entry
    // walks through them all.
    while ((entry = av_dict_get(ctx->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
        probe.metadata[entry->key] = entry->value;

    if (decode) {
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        AVCodecContext* dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, stream->codecpar);
        avcodec_open2(dec, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int64_t samples = 0;
        float previous = 0;
        // Pulls every frame the decoder has ready and reads channel 0 as floats. previous persists
        // across frames, so a crossing that straddles a frame boundary still counts once.
        auto drain = [&] {
            while (avcodec_receive_frame(dec, frame) == 0) {
                const auto* ch0 = reinterpret_cast<const float*>(frame->extended_data[0]);
                for (int i = 0; i < frame->nb_samples; ++i) {
                    if (previous < 0 && ch0[i] >= 0)
                        ++probe.zeroCrossings;
                    previous = ch0[i];
                    probe.peak = std::max(probe.peak, double(std::fabs(ch0[i])));
                }
                samples += frame->nb_samples;
            }
        };
        while (av_read_frame(ctx, packet) >= 0) {
            avcodec_send_packet(dec, packet);
            av_packet_unref(packet);
            drain();
        }
        // A null packet flushes the decoder, so frames it still buffers after the last packet are
        // counted too.
        avcodec_send_packet(dec, nullptr);
        drain();
        // Example: 66150 decoded samples at 44100 Hz give 1.5 s.
        probe.decodedSeconds = probe.sampleRateHz ? double(samples) / probe.sampleRateHz : 0;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&dec);
    }
    avformat_close_input(&ctx);
    return probe;
}

}  // namespace wavetest
