#include "webp_codec.h"

#include "orientation.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstring>
#include <memory>

namespace imgctl {

namespace {

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

struct IteratorRelease {
    void operator()(WebPIterator* iterator) const { WebPDemuxReleaseIterator(iterator); }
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

// The first frame on one canvas of the size the VP8X chunk declares, which
// the caller has already held to the limits. libwebp's animation decoder
// would first reserve two canvases of its own and clear and copy them whole,
// so a few hundred bytes declaring a giant canvas took gigabytes. The first
// frame is a key frame: it lands on a transparent canvas unblended, its
// pixels as they are (straight BGRA), the rest of the canvas transparent;
// viewers and the JPEG writer show that over white.
bool decodeFirstFrame(const WebPData& data, int canvasWidth, int canvasHeight, Dib& dib,
                      std::string& error) {
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    if (!demux || int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH)) != canvasWidth ||
        int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT)) != canvasHeight) {
        error = "WebP: damaged animation";
        return false;
    }
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) {
        error = "WebP: the first frame cannot be decoded";
        return false;
    }
    const std::unique_ptr<WebPIterator, IteratorRelease> release(&frame);
    WebPBitstreamFeatures features;
    // The demuxer keeps the frame inside the canvas; its bitstream must
    // have the size the frame header gives.
    if (frame.x_offset < 0 || frame.y_offset < 0 || frame.width <= 0 || frame.height <= 0 ||
        frame.x_offset + frame.width > canvasWidth ||
        frame.y_offset + frame.height > canvasHeight ||
        WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) != VP8_STATUS_OK ||
        features.width != frame.width || features.height != frame.height) {
        error = "WebP: the first frame cannot be decoded";
        return false;
    }
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        error = "WebP: library version mismatch";
        return false;
    }
    allocate(dib, canvasWidth, canvasHeight, 32);
    const size_t offset = size_t(frame.y_offset) * dib.stride() + size_t(frame.x_offset) * 4;
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = dib.bits.data() + offset;
    config.output.u.RGBA.stride = int(dib.stride());
    config.output.u.RGBA.size = dib.bits.size() - offset;
    config.options.use_threads = 0;
    const VP8StatusCode status = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        error = "WebP: the first frame cannot be decoded";
        return false;
    }
    return true;
}

const char* encodingErrorText(WebPEncodingError code) {
    switch (code) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "image size not allowed";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW:
            return "too much data for one frame at this quality";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "file over 4 GB";
        default:
            return "encoder failed";
    }
}

int writeToSink(const uint8_t* data, size_t size, const WebPPicture* picture) {
    (*static_cast<const ByteSink*>(picture->custom_ptr))(data, size);
    return 1;
}

struct PictureFree {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

}  // namespace

bool encodeWebp(const Dib& dib, int quality, bool lossless, const ByteSink& sink,
                std::string& error) {
    if (dib.width > kMaxWebpSidePixels || dib.height > kMaxWebpSidePixels) {
        error = "WebP holds at most " + std::to_string(kMaxWebpSidePixels) +
                " pixels a side; the image is " + std::to_string(dib.width) + "x" +
                std::to_string(dib.height);
        return false;
    }
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
        error = "WebP: library version mismatch";
        return false;
    }
    config.quality = float(quality);
    config.lossless = lossless ? 1 : 0;
    // Lossless means every pixel: libwebp otherwise alters the colour hidden
    // under fully transparent ones.
    config.exact = lossless ? 1 : 0;
    picture.use_argb = lossless ? 1 : 0;
    picture.width = dib.width;
    picture.height = dib.height;
    picture.writer = writeToSink;
    picture.custom_ptr = const_cast<ByteSink*>(&sink);
    const std::unique_ptr<WebPPicture, PictureFree> owned(&picture);

    int imported = 0;
    if (dib.bitCount == 32) {
        imported = WebPPictureImportBGRA(&picture, dib.bits.data(), int(dib.stride()));
    } else if (dib.bitCount == 24) {
        imported = WebPPictureImportBGR(&picture, dib.bits.data(), int(dib.stride()));
    } else {
        std::vector<uint8_t> bgr;
        flattenToBgr(dib, bgr);
        imported = WebPPictureImportBGR(&picture, bgr.data(), dib.width * 3);
    }
    if (!imported) {
        error = "WebP: out of memory";
        return false;
    }
    if (!WebPEncode(&config, &picture)) {
        error = std::string("WebP: ") + encodingErrorText(picture.error_code);
        return false;
    }
    return true;
}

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
        if (!decodeFirstFrame(whole, features.width, features.height, dib, error))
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
