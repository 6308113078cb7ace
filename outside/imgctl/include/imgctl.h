/* imgctl.h -- interface of libimgctl.so, the image conversion library.

   The library loads BMP, PNG, JPEG, GIF, WebP, TIFF, HEIF/HEIC and AVIF
   files into in-memory device-independent bitmaps (DIBs) and writes them as
   BMP, JPEG, PNG, WebP or AVIF.
   A loaded image is named by a handle: a positive 32-bit integer, never a
   pointer. 0 is never a valid handle. A handle stays valid until DeleteDIB;
   afterwards, and for any value the library never returned, every call
   refuses it without touching memory.

   Threading: every function may be called from any thread at the same time.
   Calls on different handles run in parallel; calls on the same handle are
   serialised by the library.

   Paths are NUL-terminated UTF-8 strings. Output files are written to an
   unnamed file in the target folder and given the target's name only when
   complete, so a failed or interrupted call leaves an earlier file of that
   name untouched and no partial file behind. By default each writer also
   flushes the new file and its folder to disk before it returns; see
   DIBDeferSync for batches.

   Size limit: images wider or taller than 20000 pixels, or larger than
   256,000,000 pixels, are refused before any pixel memory is taken.

   Unless said otherwise, functions return 1 on success and 0 on failure;
   DIBLastError then tells why. */

#ifndef IMGCTL_H
#define IMGCTL_H

#include <stddef.h>
#include <stdint.h>

#if defined(IMGCTL_BUILDING)
#define IMGCTL_EXPORT __attribute__((visibility("default")))
#else
#define IMGCTL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Description of a loaded image, filled by GetDIBInfo. */
typedef struct DIBInfo {
    int32_t width;       /* pixels */
    int32_t height;      /* pixels */
    int32_t bitCount;    /* 1, 4 or 8 (palette), 24 (BGR) or 32 (BGRA) */
    int32_t compression; /* 0 none, 1 RLE8, 2 RLE4 (as in a BMP header) */
    int32_t paletteSize; /* palette entries; 0 for 24 and 32 bits */
    int32_t hasAlpha;    /* 1 when the pixels carry transparency */
} DIBInfo;

#ifdef __cplusplus
static_assert(sizeof(DIBInfo) == 24, "DIBInfo layout");
static_assert(offsetof(DIBInfo, width) == 0, "DIBInfo layout");
static_assert(offsetof(DIBInfo, height) == 4, "DIBInfo layout");
static_assert(offsetof(DIBInfo, bitCount) == 8, "DIBInfo layout");
static_assert(offsetof(DIBInfo, compression) == 12, "DIBInfo layout");
static_assert(offsetof(DIBInfo, paletteSize) == 16, "DIBInfo layout");
static_assert(offsetof(DIBInfo, hasAlpha) == 20, "DIBInfo layout");
#else
_Static_assert(sizeof(DIBInfo) == 24, "DIBInfo layout");
#endif

/* ToDIB loads the image file at path: BMP (1, 4, 8, 16, 24 and 32 bits,
   RLE4, RLE8, top-down, bit-field masks), PNG (every colour type and depth,
   interlaced or not; 16-bit samples are reduced to 8 bits, transparency is
   kept), JPEG (baseline, progressive, grayscale, CMYK; the EXIF orientation
   is applied so the image is upright), GIF (the first frame), WebP (lossy,
   lossless, with alpha; of an animation the first frame), TIFF (the first
   page), HEIF/HEIC and AVIF (the primary image, cut to 8 bits). Orientation
   tags and transforms of these are applied too. The format is recognised
   from the content, not from the name.
   Flaws that lose no pixel are passed over, as other readers do: a broken
   optional PNG chunk (such as an invalid colour profile) and stray data
   after a PNG's image, a JPEG without its end marker or with a broken
   segment before its frame, a GIF without any colour table (its indexes are
   read as the 256 levels of gray).
   Returns a new handle, or 0 when path is NULL, the file cannot be read, is
   not one of these formats, is corrupt or truncated (pixel data missing),
   or is over the size limit. An RLE-compressed BMP keeps its compressed form
   (IsRLE gives -1). */
IMGCTL_EXPORT int32_t ToDIB(const char* path);

/* IsImageFile is a fast probe: it reads only the file's header and answers
   1 when ToDIB would recognise the format and the declared size is within
   the limit, 0 otherwise (also for a NULL path or an unreadable file).
   Every file ToDIB loads probes 1; a file damaged after its header may
   still probe 1 and then fail to load. */
IMGCTL_EXPORT int32_t IsImageFile(const char* path);

/* IsRLE returns -1 when the image of handle is run-length compressed
   (RLE8 or RLE4), 0 when it is not or when the handle is unknown. */
IMGCTL_EXPORT int32_t IsRLE(int32_t handle);

/* RLEtoDIB drops the compressed form of the image, leaving plain rows of
   the same bit depth and palette. An image that is not compressed is left
   as it is. Returns 1, or 0 for an unknown handle. */
IMGCTL_EXPORT int32_t RLEtoDIB(int32_t handle);

/* DIBto8Bit turns the image into an 8-bit palette image in place.
   colours: palette size, 2..256; 0 selects 256.
   dither: 0 maps every pixel to its nearest palette colour, 1 adds
   Floyd-Steinberg error diffusion; 0 is the default.
   24- and 32-bit images are quantised (Wu's method); transparent pixels are
   composited over white first, as 8-bit BMP holds no transparency. 1- and
   4-bit images are widened without changing a colour (dropping an RLE4
   form); an 8-bit image is left as it is, compressed or not.
   Returns 1, or 0 for an unknown handle, an argument out of range or a
   lack of memory. */
IMGCTL_EXPORT int32_t DIBto8Bit(int32_t handle, int32_t colours, int32_t dither);

/* DIBtoRLE compresses an 8-bit palette image with RLE8 in place (1- and
   4-bit images are widened to 8 bits first); an image already compressed
   is left as it is. Returns 1, or 0 for an unknown handle or an image of
   more than 8 bits per pixel (call DIBto8Bit first). */
IMGCTL_EXPORT int32_t DIBtoRLE(int32_t handle);

/* DIBtoBMP writes the image to path as a Windows BMP: bottom-up rows,
   BITMAPINFOHEADER with palette for 1, 4 and 8 bits (RLE8/RLE4 when the
   image is compressed), 24-bit BI_RGB, or for images with transparency a
   32-bit BITMAPV5HEADER with an alpha mask.
   Returns 1, or 0 for a NULL path, an unknown handle or a write failure. */
IMGCTL_EXPORT int32_t DIBtoBMP(const char* path, int32_t handle);

/* DIBtoJPG writes the image to path as a JFIF JPEG of the given quality
   (1..100), progressive when progressive is 1 and baseline when it is 0.
   Transparent pixels are composited over white; gray-palette images are
   written as grayscale.
   Returns 1, or 0 for a NULL path, an unknown handle, quality or flag out
   of range, or a write failure. */
IMGCTL_EXPORT int32_t DIBtoJPG(const char* path, int32_t handle, int32_t quality,
                               int32_t progressive);

/* DIBtoPNG writes the image to path as a PNG, Adam7-interlaced when
   interlace is 1 and not interlaced when it is 0. Palette images become
   palette PNGs (grayscale when the palette is the gray ramp), 24-bit images
   RGB and 32-bit images RGBA.
   Returns 1, or 0 for a NULL path, an unknown handle, a flag out of range
   or a write failure. */
IMGCTL_EXPORT int32_t DIBtoPNG(const char* path, int32_t handle, int32_t interlace);

/* DIBtoWEBP writes the image to path as a WebP. With lossless 0 it is lossy
   (VP8) at the given quality (1..100); with lossless 1 every pixel is kept
   exactly, transparent ones included, and quality only trades encoding time
   for file size (100: slowest, smallest). Palette images are expanded to
   RGB; images with transparency keep it. WebP holds at most 16383 pixels a
   side, so a larger image is refused.
   Returns 1, or 0 for a NULL path, an unknown handle, quality or flag out
   of range, an image over 16383 pixels a side, or a write failure. */
IMGCTL_EXPORT int32_t DIBtoWEBP(const char* path, int32_t handle, int32_t quality,
                                int32_t lossless);

/* DIBtoAVIF writes the image to path as an AVIF: AV1, 8 bits, 4:2:0 chroma,
   tagged sRGB, at the given quality (1..100; 100 is the finest quantiser,
   still not lossless). Images with transparency keep it in a lossless alpha
   plane. The encoder runs on the calling thread only, at AV1 encoder speed
   8 of 0..10 (a few times faster than the default 6, for files within a
   few percent of the same size).
   Returns 1, or 0 for a NULL path, an unknown handle, quality out of range,
   an encoder failure or a write failure. */
IMGCTL_EXPORT int32_t DIBtoAVIF(const char* path, int32_t handle, int32_t quality);

/* DIBDeferSync sets how the writers (DIBtoBMP ... DIBtoAVIF) called from
   the calling thread make their files last; other threads keep their own
   setting.
   defer 0 (the default): each call flushes the new file and its folder to
   disk before returning, so the file survives a crash of the system.
   defer 1: the file is complete and under its name when the call returns,
   but left to the system's write-back; the caller flushes the batch once at
   its end (syncfs(2) on the output folder, or fsync(2) of each file and its
   folder). A file that replaces an existing one is still flushed before it
   takes the name, so a crash never leaves an empty file where the earlier
   one was.
   Returns 1, or 0 for a flag other than 0 or 1 (the setting is then
   unchanged). */
IMGCTL_EXPORT int32_t DIBDeferSync(int32_t defer);

/* DeleteDIB releases the image of handle; the handle is invalid afterwards.
   A call still running on the handle in another thread finishes first.
   Returns 1, or 0 for an unknown (or already released) handle. */
IMGCTL_EXPORT int32_t DeleteDIB(int32_t handle);

/* GetDIBInfo fills *info with the description of the image of handle.
   Returns 1, or 0 for an unknown handle or a NULL info. */
IMGCTL_EXPORT int32_t GetDIBInfo(int32_t handle, DIBInfo* info);

/* DIBLastError returns a short English description of why the last call
   of this thread that failed did so ("" when none failed yet). The text
   belongs to the library and stays valid until the next call on the same
   thread. */
IMGCTL_EXPORT const char* DIBLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* IMGCTL_H */
