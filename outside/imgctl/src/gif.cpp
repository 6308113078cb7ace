/*
 * Decodes the first image of an in-memory GIF through giflib. decodeGif checks the signature and
 * opens giflib on a Source whose position readGif advances. readFrame then skips extension records
 * while keeping any transparent index, reads the frame's lines, and builds either an 8-bit palette
 * Dib or a 32-bit BGRA one placed on the logical screen.
 */
#include "gif.h"

#include "byte_io.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace imgctl {

namespace {

struct Source {
    std::span<const uint8_t> data;
    size_t pos = 0;
};

int readGif(GifFileType* gif, GifByteType* out, int length) {
    auto* src = static_cast<Source*>(gif->UserData);
    // Copies no more than what is left, and a negative length counts as 0, so at the end of the
    // data giflib is handed a short count rather than bytes from past the span.
    const size_t n = std::min(size_t(std::max(length, 0)), src->data.size() - src->pos);
    std::memcpy(out, src->data.data() + src->pos, n);
    src->pos += n;
    return int(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

bool giflibFailed(int code, std::string& error) {
    const char* text = GifErrorString(code);
    // Always returns false so callers can return its result directly; a code giflib has no text
    // for becomes a generic message.
    error = std::string("GIF: ") + (text ? text : "unreadable file");
    return false;
}

bool readFrame(GifFileType* gif, Dib& dib, std::string& error) {
    int transparent = -1;
    GifRecordType type;
    do {
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return giflibFailed(gif->Error, error);
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                return giflibFailed(gif->Error, error);
            // block[0] is the sub-block's length, and a graphics control block needs at least 4
            // bytes to carry the transparent index; a later control block before the image
            // overrides an earlier one.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                    transparent = gcb.TransparentColor;
            }
            // The remaining sub-blocks are drained until giflib gives a null block, leaving the
            // stream at the next record.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    return giflibFailed(gif->Error, error);
            }
        } else if (type == TERMINATE_RECORD_TYPE) {
            error = "GIF has no image";
            return false;
        }
    } while (type != IMAGE_DESC_RECORD_TYPE);

    if (DGifGetImageDesc(gif) == GIF_ERROR)
        return giflibFailed(gif->Error, error);
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (map && !map->Colors)
        map = nullptr;
    const int64_t left = desc.Left, top = desc.Top, fw = desc.Width, fh = desc.Height;
    // A screen smaller than its first frame is a writer's mistake; grow it.
    const int64_t sw = std::max<int64_t>(gif->SWidth, left + fw);
    const int64_t sh = std::max<int64_t>(gif->SHeight, top + fh);
    // Both the grown screen and the frame itself must pass the size limit before the frame buffer
    // below is allocated.
    if (!dimensionsAllowed(sw, sh, error) || !dimensionsAllowed(fw, fh, error))
        return false;

    // Touched line by line as the data arrives, so a frame cut short stays cheap.
    PixelBytes frame(size_t(fw) * size_t(fh));
    if (desc.Interlace) {
        // The four interlace passes read rows 0, 8, 16…, then 4, 12…, then 2, 6…, then the odd
        // rows, so each of the fh rows is read once.
        static constexpr int start[] = {0, 4, 2, 1};
        static constexpr int step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int64_t y = start[pass]; y < fh; y += step[pass])
                if (DGifGetLine(gif, frame.data() + size_t(y) * size_t(fw), int(fw)) == GIF_ERROR)
                    return giflibFailed(gif->Error, error);
    } else {
        for (int64_t y = 0; y < fh; ++y)
            if (DGifGetLine(gif, frame.data() + size_t(y) * size_t(fw), int(fw)) == GIF_ERROR)
                return giflibFailed(gif->Error, error);
    }

    // With neither a local nor a global colour table the format leaves the
    // colours to the reader: index n shows as gray level n (the 256-step
    // ramp), as readers that open such files as gray images do.
    std::vector<RgbQuad> palette = grayPalette();
    const int colours = map ? std::min(map->ColorCount, 256) : 256;
    if (map) {
        std::fill(palette.begin(), palette.end(), RgbQuad{0, 0, 0, 255});
        for (int i = 0; i < colours; ++i)
            palette[i] = {map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 255};
    }
    // A 10x10 frame at 0,0 on a 10x10 screen stays 8-bit; the same frame at 2,0 grows the screen
    // to 12x10 and takes the 32-bit path.
    const bool covers = left == 0 && top == 0 && fw == sw && fh == sh;
    if (covers && transparent < 0) {
        allocate(dib, int32_t(sw), int32_t(sh), 8);
        palette.resize(size_t(colours));
        dib.palette = std::move(palette);
        for (int64_t y = 0; y < fh; ++y)
            std::copy_n(frame.data() + size_t(y) * size_t(fw), size_t(fw), dib.row(int32_t(y)));
        return true;
    }
    allocate(dib, int32_t(sw), int32_t(sh), 32);  // zeroed: transparent
    for (int64_t y = 0; y < fh; ++y) {
        const GifPixelType* src = frame.data() + size_t(y) * size_t(fw);
        uint8_t* dst = dib.row(int32_t(top + y)) + size_t(left) * 4;
        for (int64_t x = 0; x < fw; ++x, dst += 4) {
            // transparent is -1 when no control block gave one, and no 8-bit index equals it;
            // pixels never written keep the zeroed, transparent value.
            if (src[x] == transparent)
                continue;
            const RgbQuad q = palette[src[x]];
            dst[0] = q.blue;
            dst[1] = q.green;
            dst[2] = q.red;
            dst[3] = 255;
        }
    }
    return true;
}

}  // namespace

bool looksLikeGif(std::span<const uint8_t> head) {
    return head.size() >= 6 && (std::memcmp(head.data(), "GIF87a", 6) == 0 ||
                                std::memcmp(head.data(), "GIF89a", 6) == 0);
}

std::optional<Dib> decodeGif(std::span<const uint8_t> data, std::string& error) {
    if (!looksLikeGif(data)) {
        error = "not a GIF file";
        return std::nullopt;
    }
    Source source{data, 0};
    int code = 0;
    // giflib reads from source through readGif, so source must outlive the handle; the unique_ptr
    // closes it on every path out.
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, readGif, &code));
    if (!gif) {
        giflibFailed(code, error);
        return std::nullopt;
    }
    Dib dib;
    if (!readFrame(gif.get(), dib, error))
        return std::nullopt;
    return dib;
}

}  // namespace imgctl
