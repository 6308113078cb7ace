/*
 * Reads a file's tags and fills a FormatInfo record without decoding audio. readFileTags sends
 * every layout but None and Mpeg to readMediaTags. It reads the rest as an ID3v2 head plus the
 * last 128 bytes for readTags. readFileFormat takes the ID3 flags from tags already read. It then
 * decides between WAV, another container or MPEG by the file's first bytes, in the same order as
 * openDecoder.
 */
#include "file_info.h"

#include "media_decoder.h"
#include "media_tags.h"
#include "mp3_decoder.h"
#include "regular_file.h"
#include "wav_decoder.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace vexmur {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The vector shrinks to what was actually read, so a short file still succeeds. Only a failed seek
// or a stream error returns false.
bool readAt(std::FILE* file, int64_t offset, std::vector<uint8_t>& out, size_t count) {
    out.resize(count);
    if (fseeko(file, offset, SEEK_SET) != 0)
        return false;
    out.resize(std::fread(out.data(), 1, count, file));
    return !std::ferror(file);
}

}  // namespace

bool readFileTags(const std::string& path, TagFields& tags) {
    const TagLayout layout = tagLayoutOf(path);
    if (layout != TagLayout::None && layout != TagLayout::Mpeg) {
        // Tags too large to read are no reason to refuse the file.
        return readMediaTags(path, layout, tags) != TagRead::File;
    }
    File file(openRegularFile(path));
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0)
        return false;
    const int64_t fileSize = ftello(file.get());
    if (fileSize < 0)
        return false;
    std::vector<uint8_t> head;
    if (!readAt(file.get(), 0, head, 10))
        return false;
    // The size comes from the first 10 bytes, capped at kMaxTagBytes. The head is reread from
    // offset 0 only when the tag is larger, and never past the file's end.
    const size_t tagBytes = std::min<size_t>(id3v2TagSize(head), kMaxTagBytes);
    if (tagBytes > head.size() &&
        !readAt(file.get(), 0, head, std::min<int64_t>(tagBytes, fileSize)))
        return false;
    std::vector<uint8_t> tail;
    // A file under 128 bytes yields a tail that is the whole file from offset 0.
    const int64_t tailBytes = std::min<int64_t>(128, fileSize);
    if (!readAt(file.get(), fileSize - tailBytes, tail, static_cast<size_t>(tailBytes)))
        return false;
    tags = readTags(head, tail);
    return true;
}

void readFileFormat(const std::string& path, const TagFields& tags, FormatInfo& format) {
    std::memset(&format, 0, sizeof(format));
    format.HasId3v1 = tags.hasId3v1 ? 1 : 0;
    format.HasId3v2 = tags.id3v2Version != 0 ? 1 : 0;
    format.Id3v2Version = tags.id3v2Version;

    File file(openRegularFile(path));
    if (!file)
        return;
    std::vector<uint8_t> head;
    if (!readAt(file.get(), 0, head, 12))
        return;
    if (looksLikeWav(head)) {
        fseeko(file.get(), 0, SEEK_END);
        WavFormat wav;
        if (readWavFormat(file.get(), ftello(file.get()), wav)) {
            format.Codec = 2;
            format.SampleRate = wav.sampleRateHz;
            format.Channels = wav.channels;
            format.BitsPerSample = wav.bitsPerSample;
            // Bytes per second times 8: 44100 Hz with blockAlign 4 gives 1411 kbit/s.
            format.Bitrate =
                static_cast<int32_t>(int64_t(wav.sampleRateHz) * wav.blockAlign * 8 / 1000);
        }
        return;
    }
    if (sniffContainer(file.get()) != Container::None) {
        // Closed before probeMediaFormat reopens the file by path.
        file.reset();
        MediaFormat media;
        if (probeMediaFormat(path, media)) {
            format.Codec = media.codec;
            format.SampleRate = media.sampleRateHz;
            format.Channels = media.channels;
            format.BitsPerSample = media.bitsPerSample;
            format.Bitrate = media.bitrateKbps;
        }
        return;
    }
    file.reset();
    MpegFormat mpeg;
    if (probeMpegFormat(path, mpeg)) {
        format.Codec = 1;
        format.MpegVersion = mpeg.version;
        format.Layer = mpeg.layer;
        format.SampleRate = mpeg.sampleRateHz;
        format.Channels = mpeg.channels;
        format.Bitrate = mpeg.bitrateKbps;
        format.Vbr = mpeg.vbr ? 1 : 0;
    }
}

}  // namespace vexmur
