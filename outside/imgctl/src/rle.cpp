#include "rle.h"

#include <algorithm>

namespace imgctl {

namespace {

void putPixel(Dib& dib, int32_t x, int32_t y, uint8_t index) {
    uint8_t* row = dib.row(dib.height - 1 - y);
    if (dib.bitCount == 8) {
        row[x] = index;
    } else {
        uint8_t& byte = row[x >> 1];
        byte = (x & 1) ? uint8_t((byte & 0xf0) | (index & 0x0f))
                       : uint8_t((byte & 0x0f) | (index << 4));
    }
}

}  // namespace

bool decodeRle(std::span<const uint8_t> stream, Compression kind, Dib& dib, std::string& error) {
    const bool four = kind == Compression::Rle4;
    size_t pos = 0;
    int32_t x = 0;
    int32_t y = 0;  // counted from the bottom row, as the stream goes
    auto overrun = [&] {
        error = "run-length data runs past the image";
        return false;
    };
    while (true) {
        if (pos + 2 > stream.size()) {
            // Some writers omit the end marker after the last row.
            if (y >= dib.height || (y == dib.height - 1 && x >= dib.width))
                return true;
            error = "run-length data is truncated";
            return false;
        }
        const uint8_t count = stream[pos];
        const uint8_t value = stream[pos + 1];
        pos += 2;
        if (count > 0) {
            if (y >= dib.height)
                return overrun();
            // Some writers (ImageMagick among them) let the last run of a row
            // cover the row's padding: pixels past the width are dropped.
            for (int i = 0; i < count; ++i, ++x)
                if (x < dib.width)
                    putPixel(dib, x, y, four ? ((i & 1) ? value & 0x0f : value >> 4) : value);
            continue;
        }
        switch (value) {
            case 0:  // end of line
                x = 0;
                ++y;
                break;
            case 1:  // end of bitmap
                return true;
            case 2: {  // delta
                if (pos + 2 > stream.size()) {
                    error = "run-length data is truncated";
                    return false;
                }
                x = std::min<int32_t>(x, dib.width) + stream[pos];
                y += stream[pos + 1];
                pos += 2;
                if (x > dib.width || y > dib.height)
                    return overrun();
                break;
            }
            default: {  // absolute run of `value` pixels, padded to a 16-bit boundary
                const size_t bytes = four ? (size_t(value) + 1) / 2 : value;
                const size_t padded = (bytes + 1) & ~size_t(1);
                if (pos + bytes > stream.size()) {
                    error = "run-length data is truncated";
                    return false;
                }
                if (y >= dib.height)
                    return overrun();
                for (int i = 0; i < value; ++i, ++x) {
                    const uint8_t byte = stream[pos + (four ? i / 2 : i)];
                    if (x < dib.width)
                        putPixel(dib, x, y, four ? ((i & 1) ? byte & 0x0f : byte >> 4) : byte);
                }
                pos += std::min(padded, stream.size() - pos);
                break;
            }
        }
    }
}

std::vector<uint8_t> encodeRle8(const Dib& dib) {
    std::vector<uint8_t> out;
    out.reserve(size_t(dib.width) * size_t(dib.height) / 2 + 64);
    const int32_t width = dib.width;
    for (int32_t y = dib.height - 1; y >= 0; --y) {
        const uint8_t* row = dib.row(y);
        int32_t x = 0;
        while (x < width) {
            int32_t run = 1;
            while (x + run < width && run < 255 && row[x + run] == row[x])
                ++run;
            if (run >= 2) {
                out.push_back(uint8_t(run));
                out.push_back(row[x]);
                x += run;
                continue;
            }
            // Gather literals until a run of three starts: shorter repeats
            // cost less inside an absolute block than as encoded runs.
            int32_t end = x;
            while (end < width && end - x < 255) {
                if (end + 2 < width && row[end] == row[end + 1] && row[end] == row[end + 2])
                    break;
                ++end;
            }
            const int32_t literal = end - x;
            if (literal < 3) {
                // Absolute mode needs at least three pixels; use runs of one.
                for (int32_t i = 0; i < literal; ++i) {
                    out.push_back(1);
                    out.push_back(row[x + i]);
                }
            } else {
                out.push_back(0);
                out.push_back(uint8_t(literal));
                out.insert(out.end(), row + x, row + end);
                if (literal & 1)
                    out.push_back(0);
            }
            x = end;
        }
        out.push_back(0);
        out.push_back(y == 0 ? 1 : 0);
    }
    if (dib.height == 0) {
        out.push_back(0);
        out.push_back(1);
    }
    return out;
}

}  // namespace imgctl
