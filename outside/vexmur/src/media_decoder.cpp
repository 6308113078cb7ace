/*
 * Opens FLAC, Ogg, MP4, ASF and AIFF files through libavformat and libavcodec and turns their
 * first audio stream into interleaved float frames. MediaFile owns the stdio handle, the custom
 * AVIO reader over it and the demuxer, and checks the container, codec, rate and channel count
 * before anything is decoded. MediaDecoder adds a codec context and a resampler on top and keeps a
 * buffer of converted frames that read drains before decoding more. sniffContainer picks the
 * container from magic bytes, probeMediaFormat reports the format without a decoder, and
 * openMediaDecoder hands out a decoder only when its open succeeds, which leaves it rewound to
 * frame 0.
 */
#include "media_decoder.h"

#include "id3_tags.h"
#include "regular_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace vexmur {

namespace {

// Rate bounds checked at open: a stream outside 1000..768000 Hz is refused as a format error.
constexpr int kMinRateHz = 1000;
constexpr int kMaxRateHz = 768000;
// More than 8 source channels fails open, and a later frame with more also ends decoding in
// convertFrame.
constexpr int kMaxChannels = 8;
// Packets a decoder may reject in a row before the track counts as broken:
// a damaged stretch is skipped, a file of garbage ends.
constexpr int kMaxBadPackets = 64;
// Buffer libavformat reads the file through; the destructor frees it through m_io->buffer rather
// than the pointer allocated in open.
constexpr size_t kIoBufferBytes = 64 * 1024;
// The demuxers of the containers we play, as libavformat names them.
constexpr const char* kFormatWhitelist = "flac,ogg,mp4,asf,aiff";

// Compares strlen(text) bytes with nothing bounding p, so every caller checks the available size
// first.
bool bytesAre(const uint8_t* p, const char* text) {
    return std::memcmp(p, text, std::strlen(text)) == 0;
}

// Each test first requires enough bytes for its magic, so a short read falls through to None; MP4
// is matched by "ftyp" at offset 4, not at the start.
Container containerOf(const uint8_t* head, size_t size) {
    static constexpr uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    if (size >= 4 && bytesAre(head, "fLaC"))
        return Container::Flac;
    if (size >= 4 && bytesAre(head, "OggS"))
        return Container::Ogg;
    if (size >= 8 && bytesAre(head + 4, "ftyp"))
        return Container::Mp4;
    if (size >= 16 && std::memcmp(head, kAsfHeader, 16) == 0)
        return Container::Asf;
    if (size >= 12 && bytesAre(head, "FORM") &&
        (bytesAre(head + 8, "AIFF") || bytesAre(head + 8, "AIFC")))
        return Container::Aiff;
    return Container::None;
}

// call_once sets the global log level a single time even when files are opened from several
// threads.
void quietLogsOnce() {
    // Damaged files are expected input; their complaints would only clutter
    // the program's own output.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Nested opens (external references a container may name) are refused: we
// play the one file we were given.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Codecs open accepts; a stream in any other codec fails as OpenError::Format even inside a
// whitelisted container.
bool audioCodecAccepted(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_VORBIS:
        case AV_CODEC_ID_OPUS:
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_ALAC:
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_WMAV1:
        case AV_CODEC_ID_WMAV2:
        case AV_CODEC_ID_WMAPRO:
        case AV_CODEC_ID_WMALOSSLESS:
        case AV_CODEC_ID_PCM_S8:
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S24BE:
        case AV_CODEC_ID_PCM_S32BE:
        case AV_CODEC_ID_PCM_F32BE:
        case AV_CODEC_ID_PCM_F64BE:
        case AV_CODEC_ID_PCM_ALAW:
        case AV_CODEC_ID_PCM_MULAW:
            return true;
        default:
            return false;
    }
}

// MP3 and the PCM codecs fall to the default branch, so they give kCodecAiffPcm only inside AIFF
// and 0 otherwise; probeMediaFormat then returns false for MP3 in MP4.
int codecNumber(AVCodecID id, Container container) {
    switch (id) {
        case AV_CODEC_ID_FLAC:
            return kCodecFlac;
        case AV_CODEC_ID_VORBIS:
            return kCodecVorbis;
        case AV_CODEC_ID_OPUS:
            return kCodecOpus;
        case AV_CODEC_ID_AAC:
            return kCodecAac;
        case AV_CODEC_ID_ALAC:
            return kCodecAlac;
        case AV_CODEC_ID_WMAV1:
        case AV_CODEC_ID_WMAV2:
        case AV_CODEC_ID_WMAPRO:
        case AV_CODEC_ID_WMALOSSLESS:
            return kCodecWma;
        default:
            return container == Container::Aiff ? kCodecAiffPcm : 0;
    }
}

// depth is appended only when bits is positive: 24-bit FLAC in Ogg gives "Ogg FLAC 24-bit", while
// a lossy codec keeps its bare name. The default branch names the remaining PCM codecs.
std::string formatName(const AVCodecParameters& codec, Container container, int bits) {
    const std::string depth = bits > 0 ? " " + std::to_string(bits) + "-bit" : std::string();
    switch (codec.codec_id) {
        case AV_CODEC_ID_FLAC:
            return (container == Container::Ogg ? "Ogg FLAC" : "FLAC") + depth;
        case AV_CODEC_ID_VORBIS:
            return "Ogg Vorbis";
        case AV_CODEC_ID_OPUS:
            return "Ogg Opus";
        case AV_CODEC_ID_AAC:
            return "AAC (MP4)";
        case AV_CODEC_ID_ALAC:
            return "ALAC (MP4)" + depth;
        case AV_CODEC_ID_MP3:
            return "MPEG Layer III (MP4)";
        case AV_CODEC_ID_WMAV1:
            return "WMA 7";
        case AV_CODEC_ID_WMAV2:
            return "WMA 8/9";
        case AV_CODEC_ID_WMAPRO:
            return "WMA Pro";
        case AV_CODEC_ID_WMALOSSLESS:
            return "WMA Lossless";
        default:
            return "AIFF PCM" + depth;
    }
}

// Bits per sample of a lossless or PCM stream; 0 for lossy codecs.
int bitsOf(const AVCodecParameters& codec) {
    // The lossless codecs prefer the raw sample depth and fall back to the coded one; PCM codecs
    // reach the default branch and report their coded depth.
    switch (codec.codec_id) {
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_ALAC:
        case AV_CODEC_ID_WMALOSSLESS:
            return codec.bits_per_raw_sample > 0 ? codec.bits_per_raw_sample
                                                 : codec.bits_per_coded_sample;
        case AV_CODEC_ID_VORBIS:
        case AV_CODEC_ID_OPUS:
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_WMAV1:
        case AV_CODEC_ID_WMAV2:
        case AV_CODEC_ID_WMAPRO:
            return 0;
        default:
            return codec.bits_per_coded_sample;
    }
}

// One demuxed file: our reader under libavformat, and its audio stream.
class MediaFile {
public:
    // The demuxer goes first because it reads through m_io, then the AVIO buffer and context, then
    // the FILE the callbacks read from.
    ~MediaFile() {
        if (m_format)
            avformat_close_input(&m_format);
        if (m_io) {
            av_freep(&m_io->buffer);
            avio_context_free(&m_io);
        }
        if (m_file)
            std::fclose(m_file);
    }

    // Steps in order: open the file, measure it by seeking to the end, sniff the container,
    // rewind, wrap it in AVIO, open the whitelisted demuxer, pick the audio stream, then check
    // codec, rate and channels. An early return leaves partly built members for the destructor to
    // release.
    OpenError open(const std::string& path) {
        quietLogsOnce();
        m_file = openRegularFile(path);
        if (!m_file || fseeko(m_file, 0, SEEK_END) != 0)
            return OpenError::File;
        // The size answered to AVSEEK_SIZE in seekIo and used for the bitrate figures.
        m_fileBytes = ftello(m_file);
        if (m_fileBytes < 0)
            return OpenError::File;
        m_container = sniffContainer(m_file);
        if (m_container == Container::None)
            return OpenError::Format;
        // sniffContainer leaves the position after the bytes it read; the demuxer must start at
        // byte 0.
        std::fseek(m_file, 0, SEEK_SET);

        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
        if (!buffer)
            return OpenError::Format;
        // Write flag 0 and no write callback make the context read-only; this is passed as opaque
        // so the static callbacks reach m_file.
        m_io = avio_alloc_context(buffer, kIoBufferBytes, 0, this, &MediaFile::readIo, nullptr,
                                  &MediaFile::seekIo);
        if (!m_io) {
            av_free(buffer);
            return OpenError::Format;
        }
        m_format = avformat_alloc_context();
        if (!m_format)
            return OpenError::Format;
        m_format->pb = m_io;
        // With the custom IO flag avformat_close_input leaves m_io alone, which is why the
        // destructor frees it separately.
        m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
        m_format->io_open = refuseNestedOpen;
        AVDictionary* options = nullptr;
        // Restricts probing to the demuxers in kFormatWhitelist, so a file that passed the sniff
        // cannot be handed to any other demuxer.
        av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
        const int opened = avformat_open_input(&m_format, nullptr, nullptr, &options);
        av_dict_free(&options);
        if (opened < 0) {
            // avformat_open_input frees the context on failure.
            m_format = nullptr;
            return OpenError::Format;
        }
        // The first audio stream; the others (a cover as a picture stream,
        // say) are never read.
        for (unsigned i = 0; i < m_format->nb_streams && m_streamIndex < 0; ++i) {
            if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                m_streamIndex = int(i);
        }
        if (m_streamIndex < 0)
            return OpenError::Format;
        // Discarding every other stream keeps the demuxer from delivering their packets;
        // feedPacket still filters by index as well.
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            if (int(i) != m_streamIndex)
                m_format->streams[i]->discard = AVDISCARD_ALL;
        }
        const AVCodecParameters& codec = *stream()->codecpar;
        if (!audioCodecAccepted(codec.codec_id))
            return OpenError::Format;
        if (codec.sample_rate <= 0 || codec.ch_layout.nb_channels <= 0) {
            // Some demuxers (FLAC's) leave the format to the decoder; only
            // that one decoder may run while it is found.
            const AVCodec* decoder = avcodec_find_decoder(codec.codec_id);
            if (!decoder)
                return OpenError::Format;
            // Only that decoder may run while avformat_find_stream_info fills in the missing rate
            // and channels; the av_strdup copy is owned by the format context.
            m_format->codec_whitelist = av_strdup(decoder->name);
            if (!m_format->codec_whitelist || avformat_find_stream_info(m_format, nullptr) < 0)
                return OpenError::Format;
        }
        // Checked after any probing above, through the same codecpar: 44100 Hz with 6 channels
        // passes, 12 channels or 800 Hz fails.
        if (codec.sample_rate < kMinRateHz || codec.sample_rate > kMaxRateHz ||
            codec.ch_layout.nb_channels < 1 || codec.ch_layout.nb_channels > kMaxChannels)
            return OpenError::Format;
        return OpenError::None;
    }

    // Valid only once open has found an audio stream; m_streamIndex is -1 before that.
    AVStream* stream() const { return m_format->streams[m_streamIndex]; }
    AVFormatContext* format() const { return m_format; }
    int streamIndex() const { return m_streamIndex; }
    Container container() const { return m_container; }
    int64_t fileBytes() const { return m_fileBytes; }

    // Stream start in the stream's time base; 0 when unknown.
    int64_t startTime() const {
        return stream()->start_time != AV_NOPTS_VALUE ? stream()->start_time : 0;
    }

    // The length the container declares, in seconds; negative when none.
    double declaredSeconds() const {
        const AVStream* s = stream();
        // Stream duration is in its time base, e.g. 441000 at 1/44100 gives 10 s; the container
        // fallback is in AV_TIME_BASE units.
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
            return double(s->duration) * av_q2d(s->time_base);
        if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
            return double(m_format->duration) / AV_TIME_BASE;
        return -1;
    }

private:
    // A zero-byte fread is reported as EIO when the stream has its error flag set, else as end of
    // file, rather than as a zero count.
    static int readIo(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<MediaFile*>(opaque);
        const size_t got = std::fread(buffer, 1, static_cast<size_t>(size), self->m_file);
        if (got == 0)
            return std::ferror(self->m_file) ? AVERROR(EIO) : AVERROR_EOF;
        return static_cast<int>(got);
    }

    // The size query is answered from the size measured at open without moving; AVSEEK_FORCE is
    // stripped so only the SEEK_SET/CUR/END value reaches fseeko.
    static int64_t seekIo(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<MediaFile*>(opaque);
        if (whence & AVSEEK_SIZE)
            return self->m_fileBytes;
        whence &= ~AVSEEK_FORCE;
        if (fseeko(self->m_file, offset, whence) != 0)
            return AVERROR(EIO);
        // Clears the EOF and error flags left by earlier reads, so readIo's ferror test reflects
        // only reads after this seek.
        std::clearerr(self->m_file);
        return ftello(self->m_file);
    }

    std::FILE* m_file = nullptr;
    int64_t m_fileBytes = 0;
    Container m_container = Container::None;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    int m_streamIndex = -1;
};

// Each libav free function takes a pointer to the pointer, so these adapt them for unique_ptr.
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrDeleter {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

class MediaDecoder final : public Decoder {
public:
    // Output channels: mono stays mono, every other layout is mixed to 2. Example: 180.5 s at
    // 44100 Hz gives totalFrames 7960050, and a 5000000-byte file gives 40000000/180.5/1000 + 0.5
    // = 222 kbps. A length of zero or less, declared or scanned, refuses the file.
    OpenError open(const std::string& path) {
        const OpenError error = m_file.open(path);
        if (error != OpenError::None)
            return error;
        const AVCodecParameters& params = *m_file.stream()->codecpar;
        const AVCodec* codec = avcodec_find_decoder(params.codec_id);
        if (!codec)
            return OpenError::Format;
        m_codec.reset(avcodec_alloc_context3(codec));
        m_frame.reset(av_frame_alloc());
        m_packet.reset(av_packet_alloc());
        if (!m_codec || !m_frame || !m_packet ||
            avcodec_parameters_to_context(m_codec.get(), &params) < 0)
            return OpenError::Format;
        // Gives the decoder the stream's time base so frame timestamps come back in it, as
        // convertFrame assumes.
        m_codec->pkt_timebase = m_file.stream()->time_base;
        if (avcodec_open2(m_codec.get(), codec, nullptr) < 0)
            return OpenError::Format;

        m_info.sampleRateHz = params.sample_rate;
        m_info.sourceChannels = params.ch_layout.nb_channels;
        m_info.channels = m_info.sourceChannels == 1 ? 1 : 2;
        m_info.formatName = formatName(params, m_file.container(), bitsOf(params));
        double seconds = m_file.declaredSeconds();
        if (seconds <= 0)
            seconds = scanSeconds();
        if (seconds <= 0)
            return OpenError::Format;
        m_info.totalFrames = std::llround(seconds * m_info.sampleRateHz);
        m_info.bitrateKbps =
            static_cast<int>(double(m_file.fileBytes()) * 8 / seconds / 1000 + 0.5);
        // A file whose first packets decode to nothing playable is refused
        // here rather than failing silently once started.
        std::vector<float> probe(256 * size_t(m_info.channels));
        // Decodes 256 frames as a test, then seekToFrame(0) rewinds and resets all decode state so
        // the first real read starts at the track's start.
        if (read(probe.data(), 256) == 0)
            return OpenError::Format;
        if (!seekToFrame(0))
            return OpenError::Format;
        return OpenError::None;
    }

    const StreamInfo& info() const override { return m_info; }

    // Copies interleaved frames (channels floats each) from the pending buffer and decodes more
    // only once it is empty. With 1152 frames pending and maxFrames 4096, those 1152 are copied
    // and the next frame decoded. Fewer than maxFrames come back only at the end or on failure.
    size_t read(float* out, size_t maxFrames) override {
        size_t done = 0;
        const size_t channels = size_t(m_info.channels);
        while (done < maxFrames) {
            if (m_pendingAt < m_pendingFrames) {
                const size_t take = std::min(maxFrames - done, m_pendingFrames - m_pendingAt);
                std::memcpy(out + done * channels, m_pending.data() + m_pendingAt * channels,
                            take * channels * sizeof(float));
                m_pendingAt += take;
                done += take;
                continue;
            }
            if (m_ended || !decodeFrame())
                break;
        }
        return done;
    }

    // Example: frame 88200 at 44100 Hz, time base 1/1000, start 0 gives target 2000. The backward
    // flag lands at or before the target, and convertFrame drops samples up to m_skipUntil. If a
    // timestamp seek to frame 0 fails, a byte seek to offset 0 is tried.
    bool seekToFrame(int64_t frame) override {
        frame = std::clamp<int64_t>(frame, 0, m_info.totalFrames);
        const AVStream* s = m_file.stream();
        const int64_t target =
            m_file.startTime() +
            av_rescale_q(frame, AVRational{1, m_info.sampleRateHz}, s->time_base);
        int rc = av_seek_frame(m_file.format(), m_file.streamIndex(), target, AVSEEK_FLAG_BACKWARD);
        if (rc < 0 && frame == 0)
            rc = avformat_seek_file(m_file.format(), -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE);
        // Decode state is reset whether or not the seek succeeded; the return value only reports
        // the seek.
        avcodec_flush_buffers(m_codec.get());
        m_pendingAt = m_pendingFrames = 0;
        m_ended = false;
        m_flushing = false;
        m_badPackets = 0;
        m_skipUntil = frame;
        // -1 marks the position unknown, so a following frame without a timestamp is taken to
        // start at m_skipUntil.
        m_position = -1;
        return rc >= 0;
    }

private:
    // Decodes the next frame into m_pending, dropping what lies before a seek
    // target.  False at the end of the stream or when it cannot go on.
    bool decodeFrame() {
        // EAGAIN means the decoder wants a packet; other receive errors count toward
        // kMaxBadPackets, and once flushing has begun any result but EAGAIN ends the track.
        for (;;) {
            const int received = avcodec_receive_frame(m_codec.get(), m_frame.get());
            if (received == 0) {
                const bool ok = convertFrame();
                av_frame_unref(m_frame.get());
                if (!ok) {
                    m_ended = true;
                    return false;
                }
                // A frame lying wholly before the seek target leaves nothing pending, so the loop
                // decodes on.
                if (m_pendingFrames > m_pendingAt)
                    return true;
                continue;
            }
            if (received == AVERROR_EOF || (received != AVERROR(EAGAIN) && m_flushing)) {
                m_ended = true;
                return false;
            }
            if (received != AVERROR(EAGAIN) && ++m_badPackets > kMaxBadPackets) {
                m_ended = true;
                return false;
            }
            if (!feedPacket()) {
                m_ended = true;
                return false;
            }
        }
    }

    // Sends only the chosen stream's packets; at the demuxer's end or error it sends one null
    // packet to start draining, after which it returns false. A sent packet resets the bad-packet
    // count, and more than 64 rejected in a row ends decoding.
    bool feedPacket() {
        for (;;) {
            if (m_flushing)
                return false;
            const int rc = av_read_frame(m_file.format(), m_packet.get());
            if (rc < 0) {
                m_flushing = true;
                return avcodec_send_packet(m_codec.get(), nullptr) >= 0;
            }
            if (m_packet->stream_index != m_file.streamIndex()) {
                av_packet_unref(m_packet.get());
                continue;
            }
            const int sent = avcodec_send_packet(m_codec.get(), m_packet.get());
            av_packet_unref(m_packet.get());
            if (sent >= 0 || sent == AVERROR(EAGAIN)) {
                if (sent >= 0)
                    m_badPackets = 0;
                return true;
            }
            if (++m_badPackets > kMaxBadPackets)
                return false;
        }
    }

    // The resampler is kept while the frame format and layout stay the same. Both sides use the
    // track rate, so only sample format and channel mix change; an unspecified input order gets
    // the default layout for its count. On success m_swrLayout takes ownership of the copy in.
    bool configureResampler(const AVFrame& frame) {
        if (m_swr && frame.format == m_swrFormat &&
            av_channel_layout_compare(&frame.ch_layout, &m_swrLayout) == 0)
            return true;
        m_swr.reset();
        av_channel_layout_uninit(&m_swrLayout);
        AVChannelLayout out{};
        av_channel_layout_default(&out, m_info.channels);
        AVChannelLayout in{};
        if (av_channel_layout_copy(&in, &frame.ch_layout) < 0)
            return false;
        if (in.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, in.nb_channels);
        SwrContext* swr = nullptr;
        const int rc = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, m_info.sampleRateHz, &in,
                                           static_cast<AVSampleFormat>(frame.format),
                                           m_info.sampleRateHz, 0, nullptr);
        av_channel_layout_uninit(&out);
        if (rc < 0 || swr_init(swr) < 0) {
            av_channel_layout_uninit(&in);
            swr_free(&swr);
            return false;
        }
        m_swr.reset(swr);
        m_swrLayout = in;
        m_swrFormat = frame.format;
        return true;
    }

    // A frame at another rate or with a channel count out of range ends the track; an empty frame
    // at the right rate returns true with nothing pending.
    bool convertFrame() {
        const AVFrame& frame = *m_frame;
        // A chained stream that changes its rate would play at the wrong
        // speed through the configured output: the track ends there.
        if (frame.sample_rate != m_info.sampleRateHz || frame.nb_samples <= 0 ||
            frame.ch_layout.nb_channels < 1 || frame.ch_layout.nb_channels > kMaxChannels)
            return frame.nb_samples == 0 && frame.sample_rate == m_info.sampleRateHz;
        if (!configureResampler(frame))
            return false;
        const size_t channels = size_t(m_info.channels);
        m_pending.resize(size_t(frame.nb_samples) * channels);
        // Interleaved float needs one plane; m_pending holds nb_samples frames, enough because
        // input and output rates are equal.
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(m_pending.data())};
        const int converted =
            swr_convert(m_swr.get(), outPlanes, frame.nb_samples,
                        const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
        if (converted < 0)
            return false;
        m_pendingFrames = size_t(converted);
        m_pendingAt = 0;

        // Where this frame starts: its timestamp when it has one, else right
        // after the previous frame.
        const int64_t pts = frame.best_effort_timestamp;
        // Example: pts 2048 with time base 1/48000, start 0 and rate 48000 gives position 2048.
        if (pts != AV_NOPTS_VALUE) {
            m_position = av_rescale_q(pts - m_file.startTime(), m_file.stream()->time_base,
                                      AVRational{1, m_info.sampleRateHz});
        } else if (m_position < 0) {
            m_position = m_skipUntil;
        }
        // Example: target 10000 and a frame of 1152 starting at 9000 drops its first 1000 frames,
        // leaves 152 to read, and moves the position to 10152.
        if (m_position < m_skipUntil) {
            const int64_t drop = std::min<int64_t>(m_skipUntil - m_position, converted);
            m_pendingAt = size_t(drop);
        }
        m_position += converted;
        return true;
    }

    // The length by the packets' timestamps, for a container that declares
    // none.  Reads every packet header of the file once.
    double scanSeconds() {
        // end is the furthest pts plus duration seen; with time base 1/44100, a last packet at
        // 440000 lasting 1152 gives about 10.003 s after the start time is taken off.
        int64_t end = 0;
        AVPacket* packet = m_packet.get();
        while (av_read_frame(m_file.format(), packet) >= 0) {
            if (packet->stream_index == m_file.streamIndex() && packet->pts != AV_NOPTS_VALUE)
                end = std::max(end, packet->pts + std::max<int64_t>(packet->duration, 0));
            av_packet_unref(packet);
        }
        // Rewinds so that decoding begins at the start; open also calls seekToFrame(0) afterwards.
        av_seek_frame(m_file.format(), m_file.streamIndex(), m_file.startTime(),
                      AVSEEK_FLAG_BACKWARD);
        return double(end - m_file.startTime()) * av_q2d(m_file.stream()->time_base);
    }

public:
    // m_swrLayout is a plain struct, so the layout copy configureResampler stored is released
    // here.
    ~MediaDecoder() override { av_channel_layout_uninit(&m_swrLayout); }

private:
    MediaFile m_file;
    std::unique_ptr<AVCodecContext, CodecDeleter> m_codec;
    std::unique_ptr<SwrContext, SwrDeleter> m_swr;
    // Layout and sample format the current resampler was built for; with m_swr null the first
    // frame always builds one.
    AVChannelLayout m_swrLayout{};
    int m_swrFormat = -1;
    std::unique_ptr<AVFrame, FrameDeleter> m_frame;
    std::unique_ptr<AVPacket, PacketDeleter> m_packet;
    StreamInfo m_info;
    std::vector<float> m_pending;
    // m_pending holds this many interleaved frames; m_pendingAt counts those already read or
    // dropped before a seek target.
    size_t m_pendingFrames = 0;
    size_t m_pendingAt = 0;
    // Once set, read returns what is pending and decodes nothing more until seekToFrame clears it.
    bool m_ended = false;
    // Set after the null packet is sent; no further packets are read.
    bool m_flushing = false;
    // Consecutive rejected packets or receive errors, reset when a packet is sent.
    int m_badPackets = 0;
    // First track frame to deliver after a seek; earlier frames are dropped in convertFrame.
    int64_t m_skipUntil = 0;
    int64_t m_position = -1;  // track frame the next decoded frame starts at
};

}  // namespace

// After a valid ID3v2 header the check moves past the whole tag: a tag claiming 4096 bytes plus
// its 10-byte header sends it to offset 4106, where only "fLaC" is accepted. The file position is
// left after the bytes read.
Container sniffContainer(std::FILE* file) {
    uint8_t head[16] = {};
    if (fseeko(file, 0, SEEK_SET) != 0)
        return Container::None;
    size_t got = std::fread(head, 1, sizeof(head), file);
    const size_t tagBytes = id3v2TagSize(std::span<const uint8_t>(head, got));
    if (tagBytes > 0) {
        // Only FLAC is found behind an ID3v2 tag; MP3 is what usually is.
        if (fseeko(file, static_cast<off_t>(tagBytes), SEEK_SET) != 0)
            return Container::None;
        got = std::fread(head, 1, 4, file);
        return got == 4 && bytesAre(head, "fLaC") ? Container::Flac : Container::None;
    }
    return containerOf(head, got);
}

// Opens the demuxer only, without a decoder. The bitrate comes from file size over the declared
// length, else the codec's bit rate divided by 1000; format may be partly filled even when false
// is returned.
bool probeMediaFormat(const std::string& path, MediaFormat& format) {
    MediaFile file;
    if (file.open(path) != OpenError::None)
        return false;
    const AVCodecParameters& codec = *file.stream()->codecpar;
    format.codec = codecNumber(codec.codec_id, file.container());
    format.sampleRateHz = codec.sample_rate;
    format.channels = codec.ch_layout.nb_channels;
    format.bitsPerSample = bitsOf(codec);
    const double seconds = file.declaredSeconds();
    format.bitrateKbps = seconds > 0
                             ? static_cast<int>(double(file.fileBytes()) * 8 / seconds / 1000 + 0.5)
                             : static_cast<int>(codec.bit_rate / 1000);
    return format.codec != 0;
}

// error is set on every path; on failure the decoder and its partly built state are destroyed
// here.
std::unique_ptr<Decoder> openMediaDecoder(const std::string& path, OpenError& error) {
    auto decoder = std::make_unique<MediaDecoder>();
    error = decoder->open(path);
    if (error != OpenError::None)
        return nullptr;
    return decoder;
}

}  // namespace vexmur
