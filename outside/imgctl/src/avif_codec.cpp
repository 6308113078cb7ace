#include "avif_codec.h"

#include "isobmff.h"
#include "orientation.h"

#include <avif/avif.h>

#include <memory>

namespace imgctl {

namespace {

struct DecoderDeleter {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
using Decoder = std::unique_ptr<avifDecoder, DecoderDeleter>;

Decoder newDecoder() {
    Decoder decoder(avifDecoderCreate());
    if (!decoder)
        throw std::bad_alloc();
    decoder->maxThreads = 1;
    // Refused by libavif before it allocates planes for them.
    decoder->imageSizeLimit = uint32_t(kMaxTotalPixels);
    decoder->imageDimensionLimit = uint32_t(kMaxSidePixels);
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    return decoder;
}

bool failed(avifResult result, const avifDecoder* decoder, std::string& error) {
    if (result == AVIF_RESULT_OK)
        return false;
    error = std::string("AVIF: ") + avifResultToString(result);
    if (decoder->diag.error[0])
        error += std::string(" (") + decoder->diag.error + ")";
    return true;
}

// Reads through a ReadAt into a buffer the decoder borrows until the next read.
struct ReadAtIO {
    avifIO io{};
    const ReadAt* readAt = nullptr;
    std::vector<uint8_t> buffer;
};

avifResult readIO(avifIO* io, uint32_t flags, uint64_t offset, size_t size, avifROData* out) {
    auto* self = static_cast<ReadAtIO*>(io->data);
    if (flags != 0)
        return AVIF_RESULT_IO_ERROR;
    // The box parser asks for whole boxes; cap what one read may allocate.
    size = std::min<size_t>(size, size_t(64) << 20);
    self->buffer.resize(size);
    self->buffer.resize((*self->readAt)(offset, self->buffer.data(), size));
    out->data = self->buffer.data();
    out->size = self->buffer.size();
    return AVIF_RESULT_OK;
}

// The decoder's image turned the way irot and imir say: the rotation
// (anticlockwise quarter turns) first, then the mirror.
void applyTransforms(const avifImage& image, Dib& dib) {
    if (image.transformFlags & AVIF_TRANSFORM_IROT) {
        static constexpr int byAngle[] = {1, 8, 3, 6};
        applyOrientation(dib, byAngle[image.irot.angle & 3]);
    }
    if (image.transformFlags & AVIF_TRANSFORM_IMIR)
        applyOrientation(dib, image.imir.mode == 0 ? 4 : 2);
}

struct EncoderDeleter {
    void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
struct ImageDeleter {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};

// libaom's speed 8 takes about a second for a 12-megapixel photo where the
// default 6 takes four, for files within a few percent of the same size.
constexpr int kEncoderSpeed = 8;

// Quality 1..100 onto the quantiser 63..0, the scale libavif itself later
// adopted for its quality setting.
int quantizerFor(int quality) {
    return ((100 - quality) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;
}

bool encodeFailed(avifResult result, const avifEncoder* encoder, std::string& error) {
    if (result == AVIF_RESULT_OK)
        return false;
    error = std::string("AVIF: ") + avifResultToString(result);
    if (encoder && encoder->diag.error[0])
        error += std::string(" (") + encoder->diag.error + ")";
    return true;
}

}  // namespace

bool encodeAvif(const Dib& dib, int quality, const ByteSink& sink, std::string& error) {
    const std::unique_ptr<avifImage, ImageDeleter> image(
        avifImageCreate(uint32_t(dib.width), uint32_t(dib.height), 8, AVIF_PIXEL_FORMAT_YUV420));
    if (!image)
        throw std::bad_alloc();
    // Our pixels are sRGB; say so, with the matrix most decoders assume.
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
    image->yuvRange = AVIF_RANGE_FULL;

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.depth = 8;
    std::vector<uint8_t> bgr;
    if (dib.bitCount == 32 || dib.bitCount == 24) {
        rgb.format = dib.bitCount == 32 ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
        rgb.pixels = const_cast<uint8_t*>(dib.bits.data());
        rgb.rowBytes = uint32_t(dib.stride());
    } else {
        flattenToBgr(dib, bgr);
        rgb.format = AVIF_RGB_FORMAT_BGR;
        rgb.pixels = bgr.data();
        rgb.rowBytes = uint32_t(dib.width) * 3;
    }
    rgb.alphaPremultiplied = AVIF_FALSE;
    if (encodeFailed(avifImageRGBToYUV(image.get(), &rgb), nullptr, error))
        return false;
    bgr = {};

    const std::unique_ptr<avifEncoder, EncoderDeleter> encoder(avifEncoderCreate());
    if (!encoder)
        throw std::bad_alloc();
    encoder->speed = kEncoderSpeed;
    // Callers convert several files at once; one thread per image keeps the
    // cores shared fairly among them.
    encoder->maxThreads = 1;
    encoder->minQuantizer = encoder->maxQuantizer = quantizerFor(quality);
    // Alpha lossless, as avifenc keeps it: lossy alpha blurs cut-out edges.
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    struct Output {
        avifRWData data = AVIF_DATA_EMPTY;
        ~Output() { avifRWDataFree(&data); }
    } output;
    if (encodeFailed(avifEncoderWrite(encoder.get(), image.get(), &output.data), encoder.get(),
                     error))
        return false;
    sink(output.data.data, output.data.size);
    return true;
}

bool looksLikeAvif(std::span<const uint8_t> head) {
    return ftypHasBrand(head, {"avif", "avis"});
}

bool probeAvif(const ReadAt& readAt, std::string& error) {
    // Outlives the decoder, which does not own it (no destroy function).
    ReadAtIO io;
    io.io.read = readIO;
    io.io.sizeHint = kMaxFileBytes;
    io.io.persistent = AVIF_FALSE;
    io.io.data = &io;
    io.readAt = &readAt;
    Decoder decoder = newDecoder();
    avifDecoderSetIO(decoder.get(), &io.io);
    if (failed(avifDecoderParse(decoder.get()), decoder.get(), error))
        return false;
    return dimensionsAllowed(decoder->image->width, decoder->image->height, error);
}

std::optional<Dib> decodeAvif(std::span<const uint8_t> data, std::string& error) {
    Decoder decoder = newDecoder();
    if (failed(avifDecoderSetIOMemory(decoder.get(), data.data(), data.size()), decoder.get(),
               error) ||
        failed(avifDecoderParse(decoder.get()), decoder.get(), error))
        return std::nullopt;
    if (!dimensionsAllowed(decoder->image->width, decoder->image->height, error) ||
        failed(avifDecoderNextImage(decoder.get()), decoder.get(), error))
        return std::nullopt;
    const avifImage& image = *decoder->image;
    if (!dimensionsAllowed(image.width, image.height, error))
        return std::nullopt;
    const bool alpha = image.alphaPlane != nullptr;
    Dib dib;
    allocate(dib, int32_t(image.width), int32_t(image.height), alpha ? 32 : 24);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, decoder->image);
    rgb.format = alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
    rgb.depth = 8;
    rgb.alphaPremultiplied = AVIF_FALSE;
    rgb.pixels = dib.bits.data();
    rgb.rowBytes = uint32_t(dib.stride());
    if (failed(avifImageYUVToRGB(decoder->image, &rgb), decoder.get(), error))
        return std::nullopt;
    dropOpaqueAlpha(dib);
    applyTransforms(image, dib);
    return dib;
}

}  // namespace imgctl
