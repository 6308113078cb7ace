/*
 * Decodes and probes HEIF images through libheif. Decoding first checks the coded sizes in the raw
 * boxes. It then loads the bytes into a context, takes the primary image handle and checks its
 * declared size, decodes to interleaved 8-bit RGB or RGBA, and copies rows into a Dib with red and
 * blue swapped, undoing premultiplication when flagged. Probing instead feeds libheif through
 * callbacks over a ReadAt held in a Reader, which keeps the current offset. The context, handle,
 * image and options are each owned by a unique_ptr whose deleter calls the matching libheif free
 * or release.
 */
#include "heif_codec.h"

#include "heif_boxes.h"
#include "isobmff.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace imgctl {

namespace {

struct ContextDeleter {
    void operator()(heif_context* ctx) const { heif_context_free(ctx); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;

// Returns true only when the status is not Ok, so callers write if (failed(...)) return. The
// message gets a "HEIF: " prefix and loses trailing newlines and spaces.
bool failed(const heif_error& status, std::string& error) {
    if (status.code == heif_error_Ok)
        return false;
    error = std::string("HEIF: ") + (status.message ? status.message : "unreadable file");
    while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
        error.pop_back();
    return true;
}

// Gives a fresh context capped at kMaxSidePixels per side; a failed allocation throws bad_alloc
// instead of returning null.
Context newContext() {
    // Loads the decoder plugins once; never undone, as other threads may
    // still be decoding.
    static const bool ready = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)ready;
    Context ctx(heif_context_alloc());
    if (!ctx)
        throw std::bad_alloc();
    // libheif refuses larger images itself, before it allocates for them.
    heif_context_set_maximum_image_size_limit(ctx.get(), int(kMaxSidePixels));
    return ctx;
}

// The primary image, once its size is known to be within the limits.
Handle primaryImage(heif_context* ctx, std::string& error) {
    // On failure raw is never wrapped; on success the handle owns it, so a size refusal below
    // releases it on return.
    heif_image_handle* raw = nullptr;
    if (failed(heif_context_get_primary_image_handle(ctx, &raw), error))
        return nullptr;
    Handle handle(raw);
    if (!dimensionsAllowed(heif_image_handle_get_width(handle.get()),
                           heif_image_handle_get_height(handle.get()), error))
        return nullptr;
    return handle;
}

// Reads through a ReadAt, for probing without loading the file.
struct Reader {
    // Held by reference, so the ReadAt must outlive every call libheif makes through this Reader.
    const ReadAt& readAt;
    // readerSeek sets this without a bounds check; a seek past the end only shows up later as a
    // short read.
    int64_t pos = 0;
};

int64_t readerPosition(void* user) {
    return static_cast<Reader*>(user)->pos;
}

// A short read still advances pos by what arrived, but returns -1, which libheif takes as a failed
// read; 0 means all size bytes came.
int readerRead(void* data, size_t size, void* user) {
    auto* reader = static_cast<Reader*>(user);
    const size_t got = reader->readAt(uint64_t(reader->pos), static_cast<uint8_t*>(data), size);
    reader->pos += int64_t(got);
    return got == size ? 0 : -1;
}

int readerSeek(int64_t position, void* user) {
    static_cast<Reader*>(user)->pos = position;
    return 0;
}

// Answers whether the file reaches target bytes by reading the byte at target-1: target 100 reads
// offset 99, one byte back means reached, none means beyond the end. A target of 0 or less counts
// as reached.
heif_reader_grow_status readerWait(int64_t target, void* user) {
    auto* reader = static_cast<Reader*>(user);
    uint8_t byte;
    if (target <= 0 || reader->readAt(uint64_t(target - 1), &byte, 1) == 1)
        return heif_reader_grow_status_size_reached;
    return heif_reader_grow_status_size_beyond_eof;
}

// Straight colour from premultiplied BGRA; a clear pixel has none to keep.
void unpremultiply(uint8_t* bgra) {
    // Each colour becomes c*255/alpha rounded and capped at 255: alpha 128 with stored 64 gives
    // (16320+64)/128 = 128.
    const unsigned alpha = bgra[3];
    for (int c = 0; c < 3; ++c)
        bgra[c] = alpha == 0 ? 0 : uint8_t(std::min(255u, (bgra[c] * 255u + alpha / 2) / alpha));
}

}  // namespace

// AVIF brands are tested first, so a file carrying both avif and mif1 goes to the AVIF reader
// instead.
bool looksLikeHeif(std::span<const uint8_t> head) {
    return !ftypHasBrand(head, {"avif", "avis"}) &&
           ftypHasBrand(head, {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"});
}

bool probeHeif(const ReadAt& readAt, std::string& error) {
    Context ctx = newContext();
    heif_reader io{};
    io.reader_api_version = 1;
    io.get_position = readerPosition;
    io.read = readerRead;
    io.seek = readerSeek;
    io.wait_for_file_size = readerWait;
    Reader reader{readAt};
    // Parsing pulls only the bytes libheif asks for through the callbacks; the primary image's
    // declared size is then checked and its handle released on return.
    if (failed(heif_context_read_from_reader(ctx.get(), &io, &reader, nullptr), error))
        return false;
    return primaryImage(ctx.get(), error) != nullptr;
}

std::optional<Dib> decodeHeif(std::span<const uint8_t> data, std::string& error) {
    // libheif allocates by the coded sizes, not the declared one primaryImage checks, so the boxes
    // are checked on the raw bytes before any decoding.
    if (!heifCodedSizesAllowed(data, error))
        return std::nullopt;
    Context ctx = newContext();
    // Without copy, libheif reads data in place; data must stay valid until ctx is freed at
    // return.
    if (failed(heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(),
                                                          nullptr),
               error))
        return std::nullopt;
    Handle handle = primaryImage(ctx.get(), error);
    if (!handle)
        return std::nullopt;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    if (!options)
        throw std::bad_alloc();
    options->convert_hdr_to_8bit = 1;
    heif_image* raw = nullptr;
    if (failed(heif_decode_image(handle.get(), &raw, heif_colorspace_RGB,
                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                 options.get()),
               error))
        return std::nullopt;
    std::unique_ptr<heif_image, ImageDeleter> image(raw);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) {
        error = "HEIF: the decoder gave no 8-bit image";
        return std::nullopt;
    }
    // The decoded size can differ from the declared one, so it is checked again before the Dib is
    // allocated.
    if (!dimensionsAllowed(width, height, error))
        return std::nullopt;
    // libheif hands premultiplied colours over as stored; our pixels are
    // straight, so they are divided out here.
    const bool premultiplied = alpha && (heif_image_is_premultiplied_alpha(image.get()) ||
                                         heif_image_handle_is_premultiplied_alpha(handle.get()));
    Dib dib;
    allocate(dib, width, height, alpha ? 32 : 24);
    // Source and destination both hold 3 or 4 bytes per pixel, so one step advances both pointers.
    const size_t channels = alpha ? 4 : 3;
    for (int32_t y = 0; y < dib.height; ++y) {
        const uint8_t* src = plane + size_t(y) * size_t(stride);
        uint8_t* dst = dib.row(y);
        for (int32_t x = 0; x < dib.width; ++x, src += channels, dst += channels) {
            // libheif gives R, G, B order and the Dib holds B, G, R, so bytes 0 and 2 trade
            // places.
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            if (alpha)
                dst[3] = src[3];
            // premultiplied implies alpha, so src[3] exists here; opaque pixels are skipped, as
            // dividing by 255 leaves them unchanged.
            if (premultiplied && src[3] != 255)
                unpremultiply(dst);
        }
    }
    image.reset();
    dropOpaqueAlpha(dib);
    return dib;
}

}  // namespace imgctl
