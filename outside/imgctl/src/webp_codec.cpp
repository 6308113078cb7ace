#include "webp_codec.h"

#include "orientation.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

namespace imgctl {

namespace {

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

struct AnimDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The orientation from the EXIF chunk, which writers store as a bare TIFF
// header or, now and then, behind the JPEG "Exif" prefix.
int orientationOf(const WebPData& data) {
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    if (!demux || !(WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG))
        return 1;
    WebPChunkIterator chunk;
    if (!WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk))
        return 1;
    const std::span<const uint8_t> exif(chunk.chunk.bytes, chunk.chunk.size);
    const int orientation = exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0
                                ? exifOrientation(exif)
                                : tiffOrientation(exif);
    WebPDemuxReleaseChunkIterator(&chunk);
    return orientation;
}

bool decodeFirstFrame(const WebPData& data, Dib& dib, std::string& error) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        error = "WebP: library version mismatch";
        return false;
    }
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, AnimDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) {
        error = "WebP: damaged animation";
        return false;
    }
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) {
        error = "WebP: damaged animation";
        return false;
    }
    if (!dimensionsAllowed(info.canvas_width, info.canvas_height, error))
        return false;
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas) {
        error = "WebP: the first frame cannot be decoded";
        return false;
    }
    allocate(dib, int32_t(info.canvas_width), int32_t(info.canvas_height), 32);
    const size_t rowBytes = size_t(info.canvas_width) * 4;
    for (int32_t y = 0; y < dib.height; ++y)
        std::memcpy(dib.row(y), canvas + size_t(y) * rowBytes, rowBytes);
    return true;
}

}  // namespace

bool looksLikeWebp(std::span<const uint8_t> head) {
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
           std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

bool probeWebp(std::span<const uint8_t> head, std::string& error) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(head.data(), head.size(), &features) != VP8_STATUS_OK) {
        error = "WebP header is damaged or truncated";
        return false;
    }
    return dimensionsAllowed(features.width, features.height, error);
}

std::optional<Dib> decodeWebp(std::span<const uint8_t> data, std::string& error) {
    WebPBitstreamFeatures features;
    if (!looksLikeWebp(data) ||
        WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) {
        error = "WebP header is damaged or truncated";
        return std::nullopt;
    }
    if (!dimensionsAllowed(features.width, features.height, error))
        return std::nullopt;
    const WebPData whole{data.data(), data.size()};
    Dib dib;
    if (features.has_animation) {
        if (!decodeFirstFrame(whole, dib, error))
            return std::nullopt;
    } else {
        // Decoded straight into the rows; the padded stride is the DIB's.
        allocate(dib, features.width, features.height, features.has_alpha ? 32 : 24);
        const uint8_t* done = features.has_alpha
                                  ? WebPDecodeBGRAInto(data.data(), data.size(), dib.bits.data(),
                                                       dib.bits.size(), int(dib.stride()))
                                  : WebPDecodeBGRInto(data.data(), data.size(), dib.bits.data(),
                                                      dib.bits.size(), int(dib.stride()));
        if (!done) {
            error = "WebP image data is damaged or truncated";
            return std::nullopt;
        }
    }
    dropOpaqueAlpha(dib);
    applyOrientation(dib, orientationOf(whole));
    return dib;
}

}  // namespace imgctl
