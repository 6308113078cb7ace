/*
 * Converts one audio file into WMA, MP3, AAC, Opus or FLAC through FFmpeg. transcode rejects
 * missing paths and out-of-range options, then builds a Run whose execute opens the input and
 * decoder, an atomic output file, the muxer, the encoder, a cover stream and the tags, and then
 * pumps packets: decode, resample into a FIFO, cut encoder-sized frames, encode, mux. Each
 * failure, and a progress callback that asks to stop, throws RunEnd, which transcode turns into
 * the outcome and its message. copyMessage writes such a message into a caller's buffer.
 */
#include "transcoder.h"

#include "cover_tagger.h"

#include "common/atomic_file.h"
#include "common/path_parts.h"
#include "common/shown_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

namespace daskoro {
namespace {

// The containers the converter takes in. Naming them keeps FFmpeg's
// playlist and concatenation readers (which open further files or URLs
// named inside a file) away from an input, whatever its extension claims.
constexpr const char* kInputFormats = "mp3,wav,w64,flac,ogg,mov,mp4,m4a,asf,aiff";

// One output format: the FFmpeg muxer and encoder names, and whether the muxer writes the cover;
// when it does not, execute adds the cover with addCover once the file is closed.
struct Kind {
    const char* muxer;
    const char* encoder;
    bool ffmpegCover;  // the muxer writes an attached picture itself
};

// Indexed directly by the format value, so the table's order must follow the DSKO_FORMAT values;
// only formats that optionProblem accepts reach it, because transcode checks the options before it
// builds a Run.
const Kind& kindOf(int32_t format) {
    static const Kind kinds[] = {
        {"asf", "wmav2", false},    {"mp3", "libmp3lame", true}, {"ipod", "aac", true},
        {"opus", "libopus", false}, {"flac", "flac", true},
    };
    return kinds[format];
}

// Turns an FFmpeg error code into its text; the zeroed buffer stays a valid empty string if
// av_strerror writes nothing.
std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Every message names files by this text, the last path component as shownText renders it, never
// by the full path.
std::string shownName(const char* path) {
    return common::shownText(common::lastPathComponent(path));
}

// "m:ss.s", to a tenth: short files fail inside their first second.
std::string minutesSeconds(double seconds) {
    // Negative times count as zero. Example: 75.36 s gives 753 tenths, so 753/600 = 1 minute,
    // 753/10 % 60 = 15 seconds and 753 % 10 = 3, which prints "1:15.3".
    const auto tenths = static_cast<long long>(std::max(0.0, seconds) * 10);
    char text[40];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60,
                  tenths % 10);
    return text;
}

// Returns the message for the first setting out of range, or nothing when the options fit the
// format. For MP3 a Bitrate of 0 selects quality mode, and only then is Quality checked. FLAC
// reads Quality as its compression level and ignores Bitrate.
std::optional<std::string> optionProblem(const TranscodeOptions& options) {
    const auto within = [](int32_t value, int32_t low, int32_t high) {
        return value >= low && value <= high;
    };
    switch (options.Format) {
        case DSKO_FORMAT_WMA:
        case DSKO_FORMAT_AAC:
            if (!within(options.Bitrate, 32, 320))
                return "bit rate out of range (32-320 kbit/s)";
            return std::nullopt;
        case DSKO_FORMAT_OPUS:
            if (!within(options.Bitrate, 6, 510))
                return "bit rate out of range (6-510 kbit/s)";
            return std::nullopt;
        case DSKO_FORMAT_MP3:
            if (options.Bitrate != 0 && !within(options.Bitrate, 32, 320))
                return "bit rate out of range (0 or 32-320 kbit/s)";
            if (options.Bitrate == 0 && !within(options.Quality, 0, 9))
                return "quality out of range (0-9)";
            return std::nullopt;
        case DSKO_FORMAT_FLAC:
            if (!within(options.Quality, 0, 8))
                return "compression level out of range (0-8)";
            return std::nullopt;
        default:
            return "unknown output format";
    }
}

// Deleters for unique_ptr, so each FFmpeg object is released by its own free function on every way
// out of a run, a thrown RunEnd included.
struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// The output context exists before any file is opened for it (openOutput runs before avio_open in
// execute), so the I/O context is closed only when one is there.
struct OutputCloser {
    void operator()(AVFormatContext* context) const {
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ResamplerCloser {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FifoCloser {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct DictionaryCloser {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;

// Thrown inside a run; becomes the run's outcome.
struct RunEnd {
    // DSKO_RESULT_FAILED when thrown by fail, DSKO_RESULT_STOPPED when thrown by reportProgress.
    int32_t result;
    std::string message;
};

// Never returns, so a caller needs no return value after it; transcode catches the RunEnd.
[[noreturn]] void fail(std::string message) {
    throw RunEnd{DSKO_RESULT_FAILED, std::move(message)};
}

// Relies on FFmpeg's codec ID order, in which the PCM IDs run from PCM_S16LE up to the first ADPCM
// ID.
bool isPcm(AVCodecID id) {
    return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

// The tags a listener knows a track by, in FFmpeg's generic names; each
// muxer writes them in its container's own form. Technical keys (encoder,
// brands, gapless data) stay behind: they describe the input's encoding.
constexpr const char* kCarriedTags[] = {"title", "artist", "album", "album_artist", "date",
                                        "genre", "track",  "disc",  "composer",     "comment"};

// One conversion. execute calls the open steps in a fixed order, each one relying on state the
// earlier ones left: openEncoder reads m_decoder and m_output, and findCover and carryTags need
// the encoder's output stream. The Run owns its FFmpeg objects, so it cannot be copied.
class Run {
public:
    Run(const char* inputPath, const char* outputPath, const TranscodeOptions& options,
        DskoTranscodeProgress progress, void* context)
        : m_inputPath(inputPath),
          m_outputPath(outputPath),
          m_options(options),
          m_kind(kindOf(options.Format)),
          m_progress(progress),
          m_context(context),
          m_inputName(shownName(inputPath)),
          m_outputName(shownName(outputPath)) {}
    // m_resampleLayout is a plain AVChannelLayout copied from a frame and may own a channel map,
    // so it is uninitialised by hand.
    ~Run() { av_channel_layout_uninit(&m_resampleLayout); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void execute();

private:
    void openInput();
    void openDecoder();
    void openEncoder();
    void openOutput(const std::string& tempPath);
    void findCover();
    void carryTags();
    void pump();
    void decodePacket(const AVPacket* packet);
    void takeFrame(const AVFrame* frame);
    void configureResampler(const AVFrame* frame);
    void appendResampled(const uint8_t** data, int samples, int maxOut);
    void encodeFromFifo(bool flush);
    void encodeFrame(AVFrame* frame);
    void reportProgress(double seconds);
    void checkLength() const;

    std::string m_inputPath;
    std::string m_outputPath;
    TranscodeOptions m_options;
    // Refers into kindOf's static table, which outlives the run.
    const Kind& m_kind;
    DskoTranscodeProgress m_progress;
    void* m_context;
    std::string m_inputName;
    std::string m_outputName;

    std::unique_ptr<AVFormatContext, InputCloser> m_input;
    std::unique_ptr<AVFormatContext, OutputCloser> m_output;
    std::unique_ptr<AVCodecContext, CodecCloser> m_decoder;
    std::unique_ptr<AVCodecContext, CodecCloser> m_encoder;
    std::unique_ptr<SwrContext, ResamplerCloser> m_resampler;
    std::unique_ptr<AVAudioFifo, FifoCloser> m_fifo;
    // Index of the chosen audio stream in m_input; -1 until openInput finds it.
    int m_audioIndex = -1;
    AVStream* m_audioOut = nullptr;
    // The input's picture stream, when one passes findCover's checks; m_coverOut is made for it
    // only when the muxer writes the picture itself.
    const AVStream* m_coverIn = nullptr;
    AVStream* m_coverOut = nullptr;
    // The resampler's input as configured, to notice a stream that changes.
    int m_resampleFormat = -1;
    int m_resampleRate = 0;
    AVChannelLayout m_resampleLayout{};
    int64_t m_nextPts = 0;  // in output samples
    // Sum of decoded frame lengths at the input rate; it feeds progress, the position named in
    // damage messages, and checkLength.
    double m_decodedSeconds = 0;
    // Stays 0 when the input gives no duration, and is passed to the progress callback as the
    // total.
    uint32_t m_totalMs = 0;
};

void Run::openInput() {
    AVDictionary* options = nullptr;
    // A name is a file, never a URL or another protocol's address.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kInputFormats, 0);
    AVFormatContext* context = nullptr;
    // The "file:" prefix makes a path that contains a colon read as a file name rather than as a
    // protocol.
    const std::string url = "file:" + m_inputPath;
    const int status = avformat_open_input(&context, url.c_str(), nullptr, &options);
    // Frees the entries avformat_open_input did not use.
    av_dict_free(&options);
    // On failure avformat_open_input frees the context it allocated and sets it to null, so
    // nothing is left to release here.
    if (status < 0)
        fail("cannot read " + m_inputName + ": " +
             (status == AVERROR_INVALIDDATA ? std::string("not an audio file this program reads")
                                            : avError(status)));
    m_input.reset(context);
    // Reading ahead fills in codec parameters, such as the rate and channel count, that some
    // containers do not give in their header and that openDecoder needs.
    if (const int found = avformat_find_stream_info(context, nullptr); found < 0)
        fail("cannot read " + m_inputName + ": " + avError(found));
    m_audioIndex = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (m_audioIndex < 0)
        fail(m_inputName + " holds no audio this program decodes");
    const AVStream* stream = context->streams[m_audioIndex];
    // The container duration is in AV_TIME_BASE units (microseconds): 183,500,000 gives 183,500
    // ms. Otherwise the stream's, in its own time base: 441,000 ticks of 1/44100 gives 10,000 ms.
    // Both are capped at UINT32_MAX.
    if (context->duration > 0)
        m_totalMs = static_cast<uint32_t>(
            std::min<int64_t>(context->duration / (AV_TIME_BASE / 1000), UINT32_MAX));
    else if (stream->duration > 0)
        m_totalMs = static_cast<uint32_t>(std::min<double>(
            double(stream->duration) * av_q2d(stream->time_base) * 1000, UINT32_MAX));
}

void Run::openDecoder() {
    const AVStream* stream = m_input->streams[m_audioIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr)
        fail(m_inputName + " holds no audio this program decodes");
    m_decoder.reset(avcodec_alloc_context3(codec));
    if (!m_decoder)
        fail("out of memory");
    if (avcodec_parameters_to_context(m_decoder.get(), stream->codecpar) < 0)
        fail("out of memory");
    // Lets the decoder interpret packet timestamps in the stream's time base.
    m_decoder->pkt_timebase = stream->time_base;
    // One thread: a frame-threaded decoder drops a damaged frame without
    // saying so, and a damaged file must fail.
    m_decoder->thread_count = 1;
    if (const int status = avcodec_open2(m_decoder.get(), codec, nullptr); status < 0)
        fail("cannot decode " + m_inputName + ": " + avError(status));
    // An unspecified order gets the default layout for its channel count, so the encoder and the
    // resampler see a named layout; two channels become stereo.
    if (m_decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&m_decoder->ch_layout, m_decoder->ch_layout.nb_channels);
    // Without channels or a rate, neither the encoder nor the resampler can be set up, and
    // takeFrame divides by the rate.
    if (m_decoder->ch_layout.nb_channels <= 0 || m_decoder->sample_rate <= 0)
        fail(m_inputName + ": the audio stream has no channels or sample rate");
}

namespace {

// Walks a zero-terminated list; a null list counts as empty.
bool listed(const int* list, int value) {
    for (; list && *list; ++list)
        if (*list == value)
            return true;
    return false;
}

// Opus always gets 48000 and WMA at most 48000. Other encoders keep the input rate when they list
// it or list no rates. Example with 32000, 44100 and 48000 listed: an input of 22050 gets 32000,
// and an input of 96000 finds no higher rate and gets 48000.
int outputRate(const AVCodec* codec, int format, int inputRate) {
    if (format == DSKO_FORMAT_OPUS)
        return 48000;
    if (format == DSKO_FORMAT_WMA)
        return std::min(inputRate, 48000);
    const int* rates = codec->supported_samplerates;
    if (rates == nullptr || listed(rates, inputRate))
        return inputRate;
    // The lowest listed rate above the input's keeps every frequency in it;
    // else the highest there is.
    int above = 0;
    int highest = 0;
    for (; *rates; ++rates) {
        highest = std::max(highest, *rates);
        if (*rates > inputRate && (above == 0 || *rates < above))
            above = *rates;
    }
    return above != 0 ? above : highest;
}

// rawBits is set only for FLAC with 32-bit samples. A 24-bit FLAC decoded as S32P gives packed S32
// with 24 bits, and a decoder that reports 0 bits also gets 24. Other encoders get the first float
// format they list, else their first format, else FLTP when they list none.
AVSampleFormat outputSampleFormat(const AVCodec* codec, int format, const AVCodecContext& decoder,
                                  int& rawBits) {
    rawBits = 0;
    if (format == DSKO_FORMAT_FLAC) {
        // Integer samples pass through unchanged; a lossy source's float
        // samples become 16-bit.
        const AVSampleFormat in = av_get_packed_sample_fmt(decoder.sample_fmt);
        if (in == AV_SAMPLE_FMT_S32) {
            const int bits = decoder.bits_per_raw_sample;
            rawBits = bits > 0 && bits <= 24 ? bits : 24;
            return AV_SAMPLE_FMT_S32;
        }
        return AV_SAMPLE_FMT_S16;
    }
    const AVSampleFormat* formats = codec->sample_fmts;
    for (const AVSampleFormat* f = formats; f && *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT)
            return *f;
    return formats ? formats[0] : AV_SAMPLE_FMT_FLTP;
}

}  // namespace

// Must run after openOutput: it reads the muxer's global-header flag and adds the audio stream to
// m_output.
void Run::openEncoder() {
    const AVCodec* codec = avcodec_find_encoder_by_name(m_kind.encoder);
    if (codec == nullptr)
        fail(std::string("the ") + m_kind.encoder + " encoder is missing from FFmpeg");
    m_encoder.reset(avcodec_alloc_context3(codec));
    if (!m_encoder)
        fail("out of memory");
    AVCodecContext& encoder = *m_encoder;
    encoder.sample_rate = outputRate(codec, m_options.Format, m_decoder->sample_rate);
    const int channels = m_decoder->ch_layout.nb_channels;
    // WMA and MP3 take at most two channels, so more are mixed down to stereo; other formats keep
    // up to eight.
    const bool stereoAtMost =
        m_options.Format == DSKO_FORMAT_WMA || m_options.Format == DSKO_FORMAT_MP3;
    if (stereoAtMost && channels > 2)
        av_channel_layout_default(&encoder.ch_layout, 2);
    else if (channels > 8)
        fail(m_inputName + ": more than 8 channels");
    else if (av_channel_layout_copy(&encoder.ch_layout, &m_decoder->ch_layout) < 0)
        fail("out of memory");
    // A layout the encoder does not list becomes the default layout for at most two channels: a
    // 5.1 input to an encoder that lists only mono and stereo becomes stereo, and the resampler
    // does the downmix.
    if (codec->ch_layouts != nullptr) {
        bool known = false;
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
            known = known || av_channel_layout_compare(l, &encoder.ch_layout) == 0;
        if (!known) {
            const int count = encoder.ch_layout.nb_channels;
            av_channel_layout_uninit(&encoder.ch_layout);
            av_channel_layout_default(&encoder.ch_layout, std::min(count, 2));
        }
    }
    int rawBits = 0;
    encoder.sample_fmt = outputSampleFormat(codec, m_options.Format, *m_decoder, rawBits);
    if (rawBits != 0)
        encoder.bits_per_raw_sample = rawBits;
    // A time base of 1/rate makes a timestamp a sample count, the unit of m_nextPts.
    encoder.time_base = AVRational{1, encoder.sample_rate};
    switch (m_options.Format) {
        case DSKO_FORMAT_MP3:
            if (m_options.Bitrate == 0) {
                encoder.flags |= AV_CODEC_FLAG_QSCALE;
                // QSCALE makes the encoder take global_quality, in lambda units, as its quality
                // instead of a bit rate.
                encoder.global_quality = m_options.Quality * FF_QP2LAMBDA;
            } else {
                encoder.bit_rate = int64_t(m_options.Bitrate) * 1000;
            }
            break;
        case DSKO_FORMAT_FLAC:
            encoder.compression_level = m_options.Quality;
            break;
        default:
            encoder.bit_rate = int64_t(m_options.Bitrate) * 1000;
            break;
    }
    // Formats with a global header carry the codec's setup data in the stream header, so the
    // encoder must put it into extradata rather than in each packet.
    if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
        encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int status = avcodec_open2(&encoder, codec, nullptr); status < 0)
        fail("cannot make " + m_outputName + " from " + m_inputName + ": " + avError(status));

    // The stream's parameters come from the opened encoder, so they carry its extradata.
    m_audioOut = avformat_new_stream(m_output.get(), nullptr);
    if (m_audioOut == nullptr ||
        avcodec_parameters_from_context(m_audioOut->codecpar, &encoder) < 0)
        fail("out of memory");
    m_audioOut->time_base = encoder.time_base;
    // The FIFO starts with room for a frame or 4096 samples, whichever is more;
    // av_audio_fifo_write grows it as needed.
    m_fifo.reset(av_audio_fifo_alloc(encoder.sample_fmt, encoder.ch_layout.nb_channels,
                                     std::max(encoder.frame_size, 4096)));
    if (!m_fifo)
        fail("out of memory");
}

// Takes the first attached JPEG or PNG picture that passes the size checks.
void Run::findCover() {
    for (unsigned i = 0; i < m_input->nb_streams; ++i) {
        const AVStream* stream = m_input->streams[i];
        const AVCodecID id = stream->codecpar->codec_id;
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
            stream->attached_pic.size <= 0 || (id != AV_CODEC_ID_MJPEG && id != AV_CODEC_ID_PNG))
            continue;
        // A picture past any real cover's size is left out, not copied on;
        // so is one whose size in pixels FFmpeg cannot read (damaged).
        if (static_cast<size_t>(stream->attached_pic.size) > kMaxCoverBytes ||
            stream->codecpar->width <= 0 || stream->codecpar->height <= 0)
            continue;
        m_coverIn = stream;
        break;
    }
    // When the muxer cannot write a picture, m_coverIn is still kept, for addCover once the file
    // is written.
    if (m_coverIn == nullptr || !m_kind.ffmpegCover)
        return;
    m_coverOut = avformat_new_stream(m_output.get(), nullptr);
    if (m_coverOut == nullptr ||
        avcodec_parameters_copy(m_coverOut->codecpar, m_coverIn->codecpar) < 0)
        fail("out of memory");
    // Zero lets the output muxer choose its own tag; the input container's tag may not be valid in
    // the output one.
    m_coverOut->codecpar->codec_tag = 0;
    m_coverOut->disposition = AV_DISPOSITION_ATTACHED_PIC;
    m_coverOut->time_base = m_coverIn->time_base;
    av_dict_copy(&m_coverOut->metadata, m_coverIn->metadata, 0);
}

// File tags are read before stream tags, and AV_DICT_DONT_OVERWRITE keeps the first non-empty
// value, so a file-level title wins over a stream one. Empty values are never carried.
void Run::carryTags() {
    // Ogg keeps its comments with the stream, other containers with the file.
    const AVDictionary* sources[] = {m_input->metadata, m_input->streams[m_audioIndex]->metadata};
    AVDictionary* tags = nullptr;
    for (const AVDictionary* source : sources) {
        for (const char* key : kCarriedTags) {
            const AVDictionaryEntry* entry = av_dict_get(source, key, nullptr, 0);
            if (entry != nullptr && entry->value[0] != '\0')
                av_dict_set(&tags, key, entry->value, AV_DICT_DONT_OVERWRITE);
        }
    }
    if (m_options.Format == DSKO_FORMAT_OPUS)
        av_dict_copy(&m_audioOut->metadata, tags, 0);
    // Replaces any metadata the output context had; the context now owns tags and frees it with
    // itself.
    av_dict_free(&m_output->metadata);
    m_output->metadata = tags;
}

// Only allocates the muxer context; the file is opened in execute once the streams and tags are in
// place.
void Run::openOutput(const std::string& tempPath) {
    AVFormatContext* context = nullptr;
    const std::string url = "file:" + tempPath;
    if (avformat_alloc_output_context2(&context, nullptr, m_kind.muxer, url.c_str()) < 0)
        fail("out of memory");
    m_output.reset(context);
}

// Milliseconds are clamped to the uint32_t range: 12.34 s gives 12340. A callback that returns
// nonzero ends the run as stopped.
void Run::reportProgress(double seconds) {
    if (m_progress == nullptr)
        return;
    const double ms = std::clamp(seconds * 1000, 0.0, double(UINT32_MAX));
    if (m_progress(m_context, static_cast<uint32_t>(ms), m_totalMs) != 0)
        throw RunEnd{DSKO_RESULT_STOPPED, "stopped; " + m_outputName + " was not written"};
}

// Rebuilds the resampler only when a frame's format, rate or layout differs from the last one
// configured.
void Run::configureResampler(const AVFrame* frame) {
    if (m_resampler && frame->format == m_resampleFormat && frame->sample_rate == m_resampleRate &&
        av_channel_layout_compare(&frame->ch_layout, &m_resampleLayout) == 0)
        return;
    if (m_resampler) {
        // The stream changed shape (a chained Ogg, an MP3 that switches
        // rate): what the old resampler holds goes out first.
        appendResampled(nullptr, 0, swr_get_out_samples(m_resampler.get(), 0));
    }
    AVChannelLayout layout{};
    // A frame with an unspecified order or no channel count gets the default layout for its count.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
        av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
        fail("out of memory");
    SwrContext* resampler = nullptr;
    const int status = swr_alloc_set_opts2(
        &resampler, &m_encoder->ch_layout, m_encoder->sample_fmt, m_encoder->sample_rate, &layout,
        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    // Owned before the status is checked, so a context made by a call that then failed is still
    // freed.
    m_resampler.reset(resampler);
    // layout has not yet moved into m_resampleLayout, so it is released here before the throw.
    if (status < 0 || swr_init(resampler) < 0) {
        av_channel_layout_uninit(&layout);
        fail(m_inputName + ": the audio's channel layout or sample format cannot be converted");
    }
    // The struct copy hands layout's contents to m_resampleLayout, which now owns them; layout
    // must not be uninitialised after it.
    av_channel_layout_uninit(&m_resampleLayout);
    m_resampleLayout = layout;
    m_resampleFormat = frame->format;
    m_resampleRate = frame->sample_rate;
}

// maxOut bounds the output buffer; null data with zero samples drains the samples the resampler
// still holds. The buffer is freed before any fail, so a throw leaks nothing.
void Run::appendResampled(const uint8_t** data, int samples, int maxOut) {
    if (maxOut <= 0)
        return;
    uint8_t** planes = nullptr;
    int lineSize = 0;
    if (av_samples_alloc_array_and_samples(&planes, &lineSize, m_encoder->ch_layout.nb_channels,
                                           maxOut, m_encoder->sample_fmt, 0) < 0)
        fail("out of memory");
    const int converted = swr_convert(m_resampler.get(), planes, maxOut, data, samples);
    int stored = converted;
    if (converted > 0)
        stored = av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(planes), converted);
    av_freep(&planes[0]);
    av_freep(&planes);
    if (converted < 0)
        fail(m_inputName + ": the audio cannot be converted: " + avError(converted));
    // The FIFO grows on write, so storing fewer samples than converted means an allocation failed.
    if (stored < converted)
        fail("out of memory");
}

// Frames with no samples or no rate are skipped. Time is counted at the input rate: 1152 samples
// at 44100 Hz add about 0.0261 s.
void Run::takeFrame(const AVFrame* frame) {
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0)
        return;
    configureResampler(frame);
    m_decodedSeconds += double(frame->nb_samples) / frame->sample_rate;
    const int maxOut = swr_get_out_samples(m_resampler.get(), frame->nb_samples);
    appendResampled(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples, maxOut);
    encodeFromFifo(false);
}

// Without flush only whole frames go out; with flush the FIFO is drained to empty. Example: frame
// size 1024 with 2500 samples queued makes two frames and keeps 452; at flush those 452 become a
// last frame, padded to 1024 unless the encoder takes any size or a short last frame.
void Run::encodeFromFifo(bool flush) {
    AVCodecContext& encoder = *m_encoder;
    const bool anySize =
        encoder.frame_size == 0 || (encoder.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    // An encoder that sets no frame size is fed in chunks of 4096.
    const int frameSize = encoder.frame_size > 0 ? encoder.frame_size : 4096;
    while (av_audio_fifo_size(m_fifo.get()) >= (flush ? 1 : frameSize)) {
        const int available = av_audio_fifo_size(m_fifo.get());
        const int take = std::min(available, frameSize);
        // An encoder that takes only whole frames gets the last one padded
        // with silence.
        const bool pad = take < frameSize && !anySize &&
                         !(encoder.codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        FramePtr frame(av_frame_alloc());
        if (!frame)
            fail("out of memory");
        frame->nb_samples = pad ? frameSize : take;
        frame->format = encoder.sample_fmt;
        frame->sample_rate = encoder.sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &encoder.ch_layout) < 0 ||
            av_frame_get_buffer(frame.get(), 0) < 0)
            fail("out of memory");
        if (pad)
            av_samples_set_silence(frame->extended_data, 0, frameSize,
                                   encoder.ch_layout.nb_channels, encoder.sample_fmt);
        if (av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(frame->extended_data), take) <
            take)
            fail("out of memory");
        // Timestamps count output samples, padding included, so each frame starts where the
        // previous one ended.
        frame->pts = m_nextPts;
        m_nextPts += frame->nb_samples;
        encodeFrame(frame.get());
    }
}

// A null frame puts the encoder into draining; the loop writes every packet it has ready. EAGAIN
// means it wants more input, EOF that draining is done.
void Run::encodeFrame(AVFrame* frame) {
    if (const int status = avcodec_send_frame(m_encoder.get(), frame); status < 0)
        fail("cannot encode " + m_outputName + ": " + avError(status));
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        fail("out of memory");
    for (;;) {
        const int status = avcodec_receive_packet(m_encoder.get(), packet.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return;
        if (status < 0)
            fail("cannot encode " + m_outputName + ": " + avError(status));
        // The muxer may change the stream's time base while writing the header, so packets are
        // rescaled from the encoder's 1/rate.
        av_packet_rescale_ts(packet.get(), m_encoder->time_base, m_audioOut->time_base);
        packet->stream_index = m_audioOut->index;
        if (const int written = av_interleaved_write_frame(m_output.get(), packet.get());
            written < 0)
            fail("cannot write " + m_outputName + ": " + avError(written));
    }
}

// A null packet flushes the decoder. The position is taken before sending, so a rejected packet is
// reported where its audio begins; EOF from send means the decoder was already flushed.
void Run::decodePacket(const AVPacket* packet) {
    const double at = m_decodedSeconds;
    if (const int status = avcodec_send_packet(m_decoder.get(), packet);
        status < 0 && status != AVERROR_EOF)
        fail(m_inputName + ": damaged audio data at " + minutesSeconds(at) + " (" +
             avError(status) + ")");
    FramePtr frame(av_frame_alloc());
    if (!frame)
        fail("out of memory");
    for (;;) {
        const int status = avcodec_receive_frame(m_decoder.get(), frame.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return;
        if (status < 0)
            fail(m_inputName + ": damaged audio data at " + minutesSeconds(m_decodedSeconds) +
                 " (" + avError(status) + ")");
        takeFrame(frame.get());
        av_frame_unref(frame.get());
    }
}

// The cover goes out first, as a single packet at time 0; packets of other input streams are
// dropped.
void Run::pump() {
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        fail("out of memory");
    if (m_coverOut != nullptr) {
        // The muxers that hold a cover wait for it before the first audio.
        if (av_packet_ref(packet.get(), &m_coverIn->attached_pic) < 0)
            fail("out of memory");
        packet->stream_index = m_coverOut->index;
        packet->pts = packet->dts = 0;
        av_packet_rescale_ts(packet.get(), m_coverIn->time_base, m_coverOut->time_base);
        if (const int written = av_interleaved_write_frame(m_output.get(), packet.get());
            written < 0)
            fail("cannot write " + m_outputName + ": " + avError(written));
    }
    for (;;) {
        const int status = av_read_frame(m_input.get(), packet.get());
        if (status == AVERROR_EOF)
            break;
        if (status < 0)
            fail("cannot read " + m_inputName + ": " + avError(status));
        if (packet->stream_index == m_audioIndex) {
            decodePacket(packet.get());
            reportProgress(m_decodedSeconds);
        }
        av_packet_unref(packet.get());
    }
    // Drains each stage into the next: decoder, resampler, FIFO, then encoder. In another order
    // the tail held by a later stage would be lost.
    decodePacket(nullptr);
    if (m_resampler)
        appendResampled(nullptr, 0, swr_get_out_samples(m_resampler.get(), 0));
    encodeFromFifo(true);
    encodeFrame(nullptr);
    // A final report once every sample is written.
    reportProgress(m_decodedSeconds);
}

// Example: 240 s declared and 200 s decoded leaves 40 s missing, more than 0.5 s and more than 1%
// (2.4 s), so the run fails; 239.7 s decoded leaves 0.3 s and passes. Durations guessed from the
// bit rate are not checked.
void Run::checkLength() const {
    if (m_decodedSeconds <= 0)
        fail(m_inputName + " holds no audio data");
    // A compressed stream whose header gives its length and that ends well
    // before it was cut short. Raw PCM keeps the WAV reader's rule: a data
    // size that claims more than the file holds counts to the file's end.
    const AVStream* stream = m_input->streams[m_audioIndex];
    if (isPcm(stream->codecpar->codec_id) || stream->duration <= 0 ||
        m_input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return;
    const double declared = double(stream->duration) * av_q2d(stream->time_base);
    const double missing = declared - m_decodedSeconds;
    if (missing > 0.5 && missing > declared * 0.01)
        fail(m_inputName + " ends early: " + minutesSeconds(m_decodedSeconds) + " of " +
             minutesSeconds(declared) + " (the file is cut short or damaged)");
}

// The input is opened before the output file, so an unreadable input fails before any file is
// created.
void Run::execute() {
    openInput();
    openDecoder();

    common::AtomicFile file(m_outputPath);
    // 0666 less the umask, as the final file would get when made directly.
    if (!file.open(0666))
        fail(file.failureText(m_outputName));
    // FFmpeg opens the file by name: an unnamed file's is its /proc name.
    const std::string tempPath = file.handOver();
    openOutput(tempPath);
    openEncoder();
    findCover();
    carryTags();

    // The file is opened after the streams and tags are set, because writing the header needs them
    // all.
    AVIOContext* io = nullptr;
    if (const int status = avio_open(&io, ("file:" + tempPath).c_str(), AVIO_FLAG_WRITE);
        status < 0)
        fail("cannot write " + m_outputName + ": " + avError(status));
    m_output->pb = io;
    if (const int status = avformat_write_header(m_output.get(), nullptr); status < 0)
        fail("cannot write " + m_outputName + ": " + avError(status));
    pump();
    // A cut-short input fails before the trailer, so no finished-looking file is committed.
    checkLength();
    if (const int status = av_write_trailer(m_output.get()); status < 0)
        fail("cannot write " + m_outputName + ": " + avError(status));
    // Closing flushes every byte to the file before addCover edits it.
    if (const int status = avio_closep(&m_output->pb); status < 0)
        fail("cannot write " + m_outputName + ": " + avError(status));

    if (m_coverIn != nullptr && !m_kind.ffmpegCover) {
        const Cover cover{
            m_coverIn->codecpar->codec_id == AV_CODEC_ID_PNG ? "image/png" : "image/jpeg",
            std::vector<uint8_t>(m_coverIn->attached_pic.data,
                                 m_coverIn->attached_pic.data + m_coverIn->attached_pic.size)};
        if (!addCover(tempPath,
                      m_options.Format == DSKO_FORMAT_OPUS ? CoverContainer::OggOpus
                                                           : CoverContainer::Asf,
                      cover))
            fail("cannot write the cover into " + m_outputName);
    }
    // Only a run that got through every step above is renamed into place.
    if (!file.commit())
        fail(file.failureText(m_outputName));
}

}  // namespace

// Missing or empty paths and out-of-range options are rejected before FFmpeg is used at all.
TranscodeOutcome transcode(const char* inputPath, const char* outputPath,
                           const TranscodeOptions& options, DskoTranscodeProgress progress,
                           void* context) {
    if (inputPath == nullptr || outputPath == nullptr || *inputPath == '\0' || *outputPath == '\0')
        return {DSKO_RESULT_FAILED, "no input or output named"};
    if (const std::optional<std::string> problem = optionProblem(options))
        return {DSKO_RESULT_FAILED, *problem};
    // Every failure reaches the caller in the message; FFmpeg's own lines
    // would only clutter the caller's terminal.
    static std::once_flag quiet;
    // call_once sets the log level a single time even when runs start on several threads.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    try {
        // Everything the run holds, the unnamed output included, goes with it.
        Run run(inputPath, outputPath, options, progress, context);
        run.execute();
    } catch (const RunEnd& end) {
        return {end.result, end.message};
    }
    // Completed, with an empty message.
    return {DSKO_RESULT_COMPLETED, {}};
}

// Copies at most size - 1 bytes and always terminates; a null buffer or zero size gets nothing.
// Example: "é" (bytes C3 A9) into 2 bytes first takes 1, sees that byte 1 continues a character,
// backs off to 0, and writes an empty string.
void copyMessage(const std::string& text, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0)
        return;
    size_t length = std::min<size_t>(text.size(), size - 1);
    // Back off to the start of a character.
    while (length > 0 && length < text.size() &&
           (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    std::copy_n(text.data(), length, buffer);
    buffer[length] = '\0';
}

}  // namespace daskoro
