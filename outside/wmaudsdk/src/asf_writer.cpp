/*
 * Turns interleaved PCM or float samples into a wmav2 stream in an ASF file using libavformat,
 * libavcodec and libswresample. create opens the muxer context and the output file. setInputFormat
 * and setOutputFormat open the encoder and the resampler, and the first writeSamples or finish
 * writes the header. Sample bytes go through partial-frame assembly, 24-bit widening and the
 * resampler into planar float in a FIFO. encodeFromFifo cuts encoder-sized frames from the FIFO,
 * and encodeFrame muxes the packets after trimming the padded tail. m_state enforces the order
 * Created, InputSet, Configured, Writing, Finished, and fail() moves it to Failed, after which
 * only destruction is left.
 */
#include "asf_writer.h"

#include "wmaudsdk.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace wmaud {
namespace {

// Checked in setOutputFormat, so values out of range get WMAUD_E_OUTPUTFORMAT before the encoder
// is opened.
constexpr int kMaxOutputRateHz = 48000;  // wmav2's limit
constexpr int kMaxOutputChannels = 2;    // wmav2's limit
// Input frames converted per resampler call, and the output that one call
// may make: together they bound the scratch buffers for any rate ratio.
constexpr int kConvertChunkFrames = 8192;
// The output frames one resampler call aims at; openResampler turns it into m_chunkFrames from the
// rate ratio.
constexpr int64_t kConvertOutputFrames = 16384;

// S24 maps to S32 because convertFrames puts each 24-bit sample in the top bytes of an int32; a
// kind not listed gives AV_SAMPLE_FMT_NONE.
AVSampleFormat avFormatOf(SampleKind kind) {
    switch (kind) {
        case SampleKind::U8:
            return AV_SAMPLE_FMT_U8;
        case SampleKind::S16:
            return AV_SAMPLE_FMT_S16;
        case SampleKind::S24:  // widened to 32 bits before conversion
        case SampleKind::S32:
            return AV_SAMPLE_FMT_S32;
        case SampleKind::F32:
            return AV_SAMPLE_FMT_FLT;
        case SampleKind::F64:
            return AV_SAMPLE_FMT_DBL;
    }
    return AV_SAMPLE_FMT_NONE;
}

// Only ENOMEM is told apart; every other libav error is reported as an encoder failure.
int32_t statusOf(int avError) {
    return avError == AVERROR(ENOMEM) ? WMAUD_E_NOMEM : WMAUD_E_ENCODER;
}

}  // namespace

// Every early return leaves writer empty, and the destructor of w frees whatever was already
// allocated.
int32_t AsfWriter::create(const char* path, std::unique_ptr<AsfWriter>& writer) {
    writer.reset();
    if (!path || !*path)
        return WMAUD_E_INVALIDARG;
    std::unique_ptr<AsfWriter> w(new (std::nothrow) AsfWriter);
    if (!w)
        return WMAUD_E_NOMEM;
    if (avformat_alloc_output_context2(&w->m_format, nullptr, "asf", nullptr) < 0 || !w->m_format)
        return WMAUD_E_NOMEM;
    // The "file:" prefix keeps a name such as "http:x.wma" a plain file name
    // instead of selecting another protocol.
    const std::string url = std::string("file:") + path;
    if (avio_open(&w->m_format->pb, url.c_str(), AVIO_FLAG_WRITE) < 0)
        return WMAUD_E_IO;
    writer = std::move(w);
    return WMAUD_OK;
}

// avformat_free_context does not close the I/O context, so pb is closed first; after a successful
// finish, pb is already null.
AsfWriter::~AsfWriter() {
    if (m_format) {
        avio_closep(&m_format->pb);
        avformat_free_context(m_format);
    }
    avcodec_free_context(&m_codec);
    swr_free(&m_resampler);
    if (m_fifo)
        av_audio_fifo_free(m_fifo);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    // av_samples_alloc_array_and_samples makes one sample block held in [0] plus the pointer
    // array, so both are freed.
    if (m_convertBuffer)
        av_freep(&m_convertBuffer[0]);
    av_freep(&m_convertBuffer);
}

// Once Failed, every state check below returns WMAUD_E_STATE; the status passes through so callers
// can return fail(rc).
int32_t AsfWriter::fail(int32_t status) {
    m_state = State::Failed;
    return status;
}

// Allowed in Created, InputSet and Configured, since the header is written when Writing starts; an
// empty value passes null to av_dict_set, which deletes the key.
int32_t AsfWriter::setMetadata(const char* key, const std::string& valueUtf8) {
    if (m_state == State::Writing || m_state == State::Finished || m_state == State::Failed)
        return WMAUD_E_STATE;
    const int rc =
        av_dict_set(&m_format->metadata, key, valueUtf8.empty() ? nullptr : valueUtf8.c_str(), 0);
    return rc < 0 ? statusOf(rc) : WMAUD_OK;
}

// May be repeated until the output is set; a refused record leaves the earlier input and the state
// as they were.
int32_t AsfWriter::setInputFormat(const uint8_t* waveFormat) {
    if (!waveFormat)
        return WMAUD_E_INVALIDARG;
    if (m_state != State::Created && m_state != State::InputSet)
        return WMAUD_E_STATE;
    const auto format = parseWaveFormat(waveFormat);
    if (!format)
        return WMAUD_E_INPUTFORMAT;
    m_input = *format;
    m_state = State::InputSet;
    return WMAUD_OK;
}

int32_t AsfWriter::setOutputFormat(int32_t bitrateKbps, int32_t sampleRateHz, int32_t channels,
                                   int32_t mode) {
    if (m_state != State::InputSet)
        return WMAUD_E_STATE;
    // The INT_MAX / 1000 bound keeps bitrateKbps * 1000 inside an int; mode is only range-checked,
    // and nothing below reads it.
    if (bitrateKbps < 1 || bitrateKbps > INT_MAX / 1000 || sampleRateHz < 1 ||
        sampleRateHz > kMaxOutputRateHz || channels < 1 || channels > kMaxOutputChannels ||
        mode < WMAUD_MODE_DEFAULT || mode > WMAUD_MODE_3)
        return WMAUD_E_OUTPUTFORMAT;
    int32_t rc = openEncoder(bitrateKbps, sampleRateHz, channels);
    if (rc == WMAUD_OK)
        rc = openResampler(channels, sampleRateHz);
    // Freeing both leaves the state at InputSet, so a later call with other values starts from
    // empty contexts.
    if (rc != WMAUD_OK) {
        avcodec_free_context(&m_codec);
        swr_free(&m_resampler);
        return rc;
    }
    m_state = State::Configured;
    return WMAUD_OK;
}

// Planar float is the format the resampler is set to produce, and a 1/rate time base makes pts
// count output samples.
int32_t AsfWriter::openEncoder(int32_t bitrateKbps, int outRateHz, int outChannels) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    if (!codec)
        return WMAUD_E_ENCODER;
    m_codec = avcodec_alloc_context3(codec);
    if (!m_codec)
        return WMAUD_E_NOMEM;
    m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_codec->sample_rate = outRateHz;
    av_channel_layout_default(&m_codec->ch_layout, outChannels);
    m_codec->bit_rate = int64_t(bitrateKbps) * 1000;
    m_codec->time_base = AVRational{1, outRateHz};
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The encoder refuses rates, channel counts and bit rates it cannot code.
    if (avcodec_open2(m_codec, codec, nullptr) < 0)
        return WMAUD_E_OUTPUTFORMAT;
    return WMAUD_OK;
}

int32_t AsfWriter::openResampler(int outChannels, int outRateHz) {
    AVChannelLayout inLayout{};
    // The WAVE channel mask is used only when its bit count equals the channel count; a mask with
    // three bits on a stereo input falls back to the default stereo layout.
    if (m_input.channelMask && std::popcount(m_input.channelMask) == m_input.channels)
        av_channel_layout_from_mask(&inLayout, m_input.channelMask);
    else
        av_channel_layout_default(&inLayout, m_input.channels);
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, outChannels);
    int rc = swr_alloc_set_opts2(&m_resampler, &outLayout, AV_SAMPLE_FMT_FLTP, outRateHz, &inLayout,
                                 avFormatOf(m_input.kind), m_input.sampleRateHz, 0, nullptr);
    // swr_alloc_set_opts2 keeps its own copies, so the local layouts are released right away.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0)
        return statusOf(rc);
    // A layout the mixer cannot map (many unnamed channels) is refused here.
    if (swr_init(m_resampler) < 0)
        return WMAUD_E_OUTPUTFORMAT;
    // A 1 Hz input raised to 48 kHz must not ask for gigabytes per call.
    m_chunkFrames = int(std::clamp<int64_t>(kConvertOutputFrames * m_input.sampleRateHz / outRateHz,
                                            1, kConvertChunkFrames));
    return WMAUD_OK;
}

// Deferred to the first write or finish so attributes set while Configured still reach the header.
// The FIFO starts at two encoder frames and grows on write. m_frame is reused for every frame of
// frame_size samples.
int32_t AsfWriter::startFile() {
    m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, m_codec->ch_layout.nb_channels,
                                 m_codec->frame_size * 2);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_fifo || !m_frame || !m_packet)
        return WMAUD_E_NOMEM;
    m_frame->nb_samples = m_codec->frame_size;
    m_frame->format = m_codec->sample_fmt;
    m_frame->sample_rate = m_codec->sample_rate;
    if (av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout) < 0 ||
        av_frame_get_buffer(m_frame, 0) < 0)
        return WMAUD_E_NOMEM;

    AVStream* stream = avformat_new_stream(m_format, nullptr);
    if (!stream)
        return WMAUD_E_NOMEM;
    if (avcodec_parameters_from_context(stream->codecpar, m_codec) < 0)
        return WMAUD_E_NOMEM;
    // avformat_write_header may replace the stream time base, which is why encodeFrame rescales to
    // streams[0]->time_base.
    stream->time_base = m_codec->time_base;
    if (avformat_write_header(m_format, nullptr) < 0)
        return m_format->pb->error ? WMAUD_E_IO : WMAUD_E_ENCODER;
    m_state = State::Writing;
    return WMAUD_OK;
}

// Null data with a zero count is allowed and only starts the file. With 4-byte frames and 3 bytes
// held back, a 10-byte call takes 1 byte to finish that frame, converts 2 whole frames from the
// next 8 and keeps the last byte.
int32_t AsfWriter::writeSamples(const uint8_t* data, uint32_t byteCount) {
    if (!data && byteCount)
        return WMAUD_E_INVALIDARG;
    if (m_state == State::Configured) {
        if (const int32_t rc = startFile(); rc != WMAUD_OK)
            return fail(rc);
    }
    if (m_state != State::Writing)
        return WMAUD_E_STATE;

    const size_t frameBytes = size_t(m_input.blockAlignBytes);
    if (!m_partialFrame.empty()) {
        const size_t take = std::min<size_t>(frameBytes - m_partialFrame.size(), byteCount);
        m_partialFrame.insert(m_partialFrame.end(), data, data + take);
        data += take;
        byteCount -= uint32_t(take);
        if (m_partialFrame.size() < frameBytes)
            return WMAUD_OK;
        if (const int32_t rc = convertFrames(m_partialFrame.data(), 1); rc != WMAUD_OK)
            return fail(rc);
        m_partialFrame.clear();
    }
    while (byteCount >= frameBytes) {
        // Converting at most m_chunkFrames frames per call keeps the resampler's output, and so
        // m_convertBuffer, bounded.
        const int frames = int(std::min<size_t>(byteCount / frameBytes, m_chunkFrames));
        if (const int32_t rc = convertFrames(data, frames); rc != WMAUD_OK)
            return fail(rc);
        data += size_t(frames) * frameBytes;
        byteCount -= uint32_t(size_t(frames) * frameBytes);
    }
    m_partialFrame.assign(data, data + byteCount);
    if (const int32_t rc = encodeFromFifo(false); rc != WMAUD_OK)
        return fail(rc);
    return WMAUD_OK;
}

// A null data pointer drains the samples the resampler still holds. For S24 each 3-byte
// little-endian sample is moved into bits 8 to 31, so its sign lands at bit 31 and the full scale
// matches S32: bytes 00 00 80 give INT32_MIN.
int32_t AsfWriter::convertFrames(const uint8_t* data, int frameCount) {
    const uint8_t* input = data;  // null drains the resampler's delay at the end
    if (data && m_input.kind == SampleKind::S24) {
        const size_t samples = size_t(frameCount) * size_t(m_input.channels);
        m_unpacked.resize(samples);
        for (size_t i = 0; i < samples; ++i) {
            const uint8_t* p = data + i * 3;
            m_unpacked[i] =
                int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
        }
        input = reinterpret_cast<const uint8_t*>(m_unpacked.data());
    }

    // An upper bound on the output for this input plus what the resampler has buffered; the buffer
    // is reallocated only when it grows, and the capacity carries over between calls.
    const int needed = swr_get_out_samples(m_resampler, input ? frameCount : 0);
    if (needed < 0)
        return WMAUD_E_ENCODER;
    if (needed > m_convertCapacity) {
        if (m_convertBuffer)
            av_freep(&m_convertBuffer[0]);
        av_freep(&m_convertBuffer);
        m_convertCapacity = 0;
        if (av_samples_alloc_array_and_samples(&m_convertBuffer, nullptr,
                                               m_codec->ch_layout.nb_channels, needed,
                                               AV_SAMPLE_FMT_FLTP, 0) < 0)
            return WMAUD_E_NOMEM;
        m_convertCapacity = needed;
    }
    const int converted = swr_convert(m_resampler, m_convertBuffer, m_convertCapacity,
                                      input ? &input : nullptr, input ? frameCount : 0);
    if (converted < 0)
        return statusOf(converted);
    // The FIFO grows as needed, so a short write here means the allocation failed.
    if (converted > 0 && av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(m_convertBuffer),
                                             converted) < converted)
        return WMAUD_E_NOMEM;
    // Counts real output samples, so encodeFrame can cut the silence padded onto the last frame.
    m_realSamples += converted;
    return encodeFromFifo(false);
}

// Without flushAll only whole frames leave the FIFO; with it, the rest goes out too. With
// frame_size 2048 and 5000 samples, three frames are sent: 2048, 2048, then 904 samples plus 1144
// of silence.
int32_t AsfWriter::encodeFromFifo(bool flushAll) {
    const int frameSize = m_codec->frame_size;
    while (av_audio_fifo_size(m_fifo) >= frameSize ||
           (flushAll && av_audio_fifo_size(m_fifo) > 0)) {
        // The encoder may still hold a reference to the last frame's buffer, so it must be made
        // writable before it is filled again.
        if (av_frame_make_writable(m_frame) < 0)
            return WMAUD_E_NOMEM;
        const int got =
            av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_frame->data), frameSize);
        if (got < 0)
            return WMAUD_E_ENCODER;
        // wmav2 codes whole frames only: the last one is padded with silence
        if (got < frameSize)
            av_samples_set_silence(m_frame->data, got, frameSize - got,
                                   m_codec->ch_layout.nb_channels, AV_SAMPLE_FMT_FLTP);
        m_frame->pts = m_nextPts;
        m_nextPts += frameSize;
        if (const int32_t rc = encodeFrame(m_frame); rc != WMAUD_OK)
            return rc;
    }
    return WMAUD_OK;
}

// A null frame sends end-of-stream. The loop drains every ready packet until the encoder asks for
// input (EAGAIN) or reports it is done (EOF).
int32_t AsfWriter::encodeFrame(AVFrame* frame) {
    int rc = avcodec_send_frame(m_codec, frame);
    if (rc < 0)
        return statusOf(rc);
    for (;;) {
        rc = avcodec_receive_packet(m_codec, m_packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return WMAUD_OK;
        if (rc < 0)
            return statusOf(rc);
        // Packets come early by the encoder's priming delay (the muxer shifts
        // them back); the silence padding the last frame is not counted.
        if (m_packet->pts != AV_NOPTS_VALUE) {
            // With 5000 real samples, a packet starting at 4096 with duration 2048 is cut to 904;
            // a packet starting after the end gets 0.
            const int64_t start = m_packet->pts + m_codec->initial_padding;
            if (start + m_packet->duration > m_realSamples)
                m_packet->duration = std::max<int64_t>(0, m_realSamples - start);
        }
        m_packet->stream_index = 0;
        av_packet_rescale_ts(m_packet, m_codec->time_base, m_format->streams[0]->time_base);
        rc = av_interleaved_write_frame(m_format, m_packet);
        // An I/O error flag is checked even when the write returns success, and it is reported as
        // WMAUD_E_IO.
        if (rc < 0 || m_format->pb->error)
            return m_format->pb->error ? WMAUD_E_IO : statusOf(rc);
    }
}

// A writer with no samples still gets a header here. The order is: drop the partial frame, drain
// the resampler, pad and encode the FIFO rest, flush the encoder, write the trailer, then close,
// where buffered bytes reach the file.
int32_t AsfWriter::finish() {
    if (m_state == State::Configured) {
        if (const int32_t rc = startFile(); rc != WMAUD_OK)
            return fail(rc);
    }
    if (m_state != State::Writing)
        return WMAUD_E_STATE;
    m_partialFrame.clear();
    int32_t rc = convertFrames(nullptr, 0);
    if (rc == WMAUD_OK)
        rc = encodeFromFifo(true);
    if (rc == WMAUD_OK)
        rc = encodeFrame(nullptr);
    if (rc != WMAUD_OK)
        return fail(rc);
    if (av_write_trailer(m_format) < 0 || m_format->pb->error)
        return fail(WMAUD_E_IO);
    if (avio_closep(&m_format->pb) < 0)
        return fail(WMAUD_E_IO);
    m_state = State::Finished;
    return WMAUD_OK;
}

}  // namespace wmaud
