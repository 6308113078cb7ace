// The C surface: argument checks, handle lookup and file access around the
// codecs. No exception leaves this file.
#include "imgctl.h"

#include "avif_codec.h"
#include "bmp.h"
#include "file_io.h"
#include "handle_table.h"
#include "image_format.h"
#include "jpeg.h"
#include "last_error.h"
#include "png_codec.h"
#include "quantize.h"
#include "rle.h"
#include "webp_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/export_guard.h"

using namespace imgctl;

namespace {

// Stores the message as the calling thread's last error and returns 0, the failure value of every
// export.
int32_t failWith(std::string message) {
    lastError() = std::move(message);
    return 0;
}

// Out of memory is reported with fixed text in place of the exception's message.
const char* reasonOf(const common::CaughtException& caught) {
    return caught.outOfMemory ? "out of memory" : caught.what;
}

// The guard of every export: whatever is thrown becomes 0 and the last error.
template <typename Call>
int32_t guarded(Call call) noexcept {
    // Building the message can itself throw, so the handler catches that too and returns 0.
    return common::guarded(call, [](const common::CaughtException& caught) -> int32_t {
        try {
            return failWith(reasonOf(caught));
        } catch (...) {
            return 0;  // no memory even for the message
        }
    });
}

// Runs body with the locked image of handle, turning every failure into 0.
template <typename Body>
int32_t withImage(int32_t handle, Body body) {
    return guarded([&] {
        // Holding the shared_ptr keeps the entry alive for the whole call, even if DeleteDIB
        // removes it from the table meanwhile.
        const std::shared_ptr<DibEntry> entry = HandleTable::instance().find(handle);
        if (!entry)
            return failWith("unknown image handle " + std::to_string(handle));
        // Calls on the same image from different threads run one at a time.
        std::lock_guard lock(entry->mutex);
        return body(entry->dib);
    });
}

// Set by DIBDeferSync for the writers of the calling thread.
thread_local bool deferSync = false;

// Encodes straight into an unnamed file in path's folder and gives it the
// name only when the encoder and every write succeeded. The file gets 0666
// less the umask, as when made directly.
template <typename Encode>
int32_t writeOutput(const char* path, Encode encode) {
    common::AtomicFile file(path);
    if (!file.open(0666))
        return failWith(file.failureText(path));
    std::string error;
    // An encoder failure returns before commit.
    if (!encode([&file](const uint8_t* data, size_t size) { file.write(data, size); }, error))
        return failWith(error);
    // An existing file at path is replaced. Syncing is batched when DIBDeferSync is on for this
    // thread, otherwise each file is synced.
    if (!file.commit(common::AtomicFile::Existing::Replace,
                     deferSync ? common::AtomicFile::Durability::Batched
                               : common::AtomicFile::Durability::SyncEach))
        return failWith(file.failureText(path));
    return 1;
}

}  // namespace

std::string& imgctl::lastError() {
    // Per thread, so a failure on one thread never overwrites the message another thread is about
    // to read.
    thread_local std::string text;
    return text;
}

extern "C" {

IMGCTL_EXPORT int32_t ToDIB(const char* path) {
    if (!path)
        return failWith("no path given");
    return guarded([&] {
        std::string error;
        std::vector<uint8_t> bytes;
        // Drops mix images with videos and archives: look before reading it all.
        if (!readFileHead(path, kSignatureBytes, bytes, error))
            return failWith(error);
        if (!hasKnownSignature(bytes))
            return failWith(std::string(path) + ": " + kUnknownFormat);
        if (!readWholeFile(path, kMaxFileBytes, bytes, error))
            return failWith(error);
        std::optional<Dib> dib = decodeImage(bytes, error);
        if (!dib)
            return failWith(std::string(path) + ": " + error);
        // Frees the file bytes before the table takes the image.
        bytes = {};
        return HandleTable::instance().add(std::move(*dib));
    });
}

IMGCTL_EXPORT int32_t IsImageFile(const char* path) {
    if (!path)
        return failWith("no path given");
    // O_NONBLOCK keeps the open of a FIFO from blocking before fstat can reject it.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failWith(std::string("cannot open ") + path);
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return failWith(std::string(path) + " is not a regular file");
    }
    // Errors and end of file both read as 0 bytes, which the probe sees as a short read.
    const ReadAt readAt = [fd](uint64_t offset, uint8_t* out, size_t n) -> size_t {
        const ssize_t got = ::pread(fd, out, n, off_t(offset));
        return got > 0 ? size_t(got) : 0;
    };
    std::string error;
    // A separate guard lets the descriptor be closed even if the probe throws.
    const bool ok = common::guarded([&] { return probeImage(readAt, error); },
                                    [&](const common::CaughtException& caught) {
                                        error = reasonOf(caught);
                                        return false;
                                    });
    ::close(fd);
    return ok ? 1 : failWith(std::string(path) + ": " + error);
}

IMGCTL_EXPORT int32_t IsRLE(int32_t handle) {
    int32_t result = 0;
    withImage(handle, [&](Dib& dib) {
        // Returns -1 for a compressed image and 0 for an uncompressed one; an unknown handle also
        // gives 0, with the last error set.
        result = dib.compression == Compression::None ? 0 : -1;
        return 1;
    });
    return result;
}

IMGCTL_EXPORT int32_t RLEtoDIB(int32_t handle) {
    return withImage(handle, [](Dib& dib) {
        // The rows are already decoded, so only the kept stream is dropped.
        dib.compression = Compression::None;
        dib.encoded = {};
        return 1;
    });
}

IMGCTL_EXPORT int32_t DIBto8Bit(int32_t handle, int32_t colours, int32_t dither) {
    // 0 means 256 colours. 1- and 4-bit images are widened with their palette, 8-bit ones are left
    // as they are, and deeper ones are quantised.
    if (colours != 0 && (colours < 2 || colours > 256))
        return failWith("palette size must be 0 or 2..256");
    if (dither != 0 && dither != 1)
        return failWith("dither must be 0 or 1");
    return withImage(handle, [&](Dib& dib) {
        if (dib.bitCount < 8)
            widenTo8Bit(dib);
        else if (dib.bitCount > 8)
            quantizeTo8Bit(dib, colours ? colours : 256, dither == 1);
        return 1;
    });
}

IMGCTL_EXPORT int32_t DIBtoRLE(int32_t handle) {
    return withImage(handle, [](Dib& dib) {
        // An image that is already compressed is left as it is.
        if (dib.compression != Compression::None)
            return 1;
        if (dib.bitCount > 8)
            return failWith("only palette images can be run-length compressed");
        // encodeRle8 is given only 8-bit rows.
        widenTo8Bit(dib);
        dib.encoded = encodeRle8(dib);
        dib.compression = Compression::Rle8;
        return 1;
    });
}

IMGCTL_EXPORT int32_t DIBtoBMP(const char* path, int32_t handle) {
    if (!path)
        return failWith("no path given");
    return withImage(handle, [&](Dib& dib) {
        return writeOutput(path, [&](const ByteSink& sink, std::string&) {
            // encodeBmp returns nothing, so the lambda always reports success.
            encodeBmp(dib, sink);
            return true;
        });
    });
}

IMGCTL_EXPORT int32_t DIBtoJPG(const char* path, int32_t handle, int32_t quality,
                               int32_t progressive) {
    if (!path)
        return failWith("no path given");
    if (quality < 1 || quality > 100)
        return failWith("JPEG quality must be 1..100");
    if (progressive != 0 && progressive != 1)
        return failWith("progressive flag must be 0 or 1");
    return withImage(handle, [&](Dib& dib) {
        return writeOutput(path, [&](const ByteSink& sink, std::string& error) {
            return encodeJpeg(dib, quality, progressive == 1, sink, error);
        });
    });
}

IMGCTL_EXPORT int32_t DIBtoPNG(const char* path, int32_t handle, int32_t interlace) {
    if (!path)
        return failWith("no path given");
    if (interlace != 0 && interlace != 1)
        return failWith("interlace flag must be 0 or 1");
    return withImage(handle, [&](Dib& dib) {
        return writeOutput(path, [&](const ByteSink& sink, std::string& error) {
            return encodePng(dib, interlace == 1, sink, error);
        });
    });
}

IMGCTL_EXPORT int32_t DIBtoWEBP(const char* path, int32_t handle, int32_t quality,
                                int32_t lossless) {
    if (!path)
        return failWith("no path given");
    if (quality < 1 || quality > 100)
        return failWith("WebP quality must be 1..100");
    if (lossless != 0 && lossless != 1)
        return failWith("lossless flag must be 0 or 1");
    return withImage(handle, [&](Dib& dib) {
        return writeOutput(path, [&](const ByteSink& sink, std::string& error) {
            return encodeWebp(dib, quality, lossless == 1, sink, error);
        });
    });
}

IMGCTL_EXPORT int32_t DIBtoAVIF(const char* path, int32_t handle, int32_t quality) {
    if (!path)
        return failWith("no path given");
    if (quality < 1 || quality > 100)
        return failWith("AVIF quality must be 1..100");
    return withImage(handle, [&](Dib& dib) {
        return writeOutput(path, [&](const ByteSink& sink, std::string& error) {
            return encodeAvif(dib, quality, sink, error);
        });
    });
}

IMGCTL_EXPORT int32_t DIBDeferSync(int32_t defer) {
    if (defer != 0 && defer != 1)
        return failWith("defer flag must be 0 or 1");
    deferSync = defer == 1;
    return 1;
}

IMGCTL_EXPORT int32_t DeleteDIB(int32_t handle) {
    return guarded([&] {
        // Only the table's reference goes; a call still holding the entry keeps using it.
        if (!HandleTable::instance().remove(handle))
            return failWith("unknown image handle " + std::to_string(handle));
        return 1;
    });
}

IMGCTL_EXPORT int32_t GetDIBInfo(int32_t handle, DIBInfo* info) {
    if (!info)
        return failWith("no info record given");
    return withImage(handle, [&](Dib& dib) {
        info->width = dib.width;
        info->height = dib.height;
        info->bitCount = dib.bitCount;
        info->compression = int32_t(dib.compression);
        // Images of 24 and 32 bits report no palette, and only 32 bits reports alpha.
        info->paletteSize = dib.isPalette() ? int32_t(dib.palette.size()) : 0;
        info->hasAlpha = dib.bitCount == 32 ? 1 : 0;
        return 1;
    });
}

IMGCTL_EXPORT const char* DIBLastError(void) {
    // The pointer refers to this thread's message and stays valid until that string next changes.
    return lastError().c_str();
}

}  // extern "C"
