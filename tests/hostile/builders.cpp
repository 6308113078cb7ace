/*
 * Builds small, well-formed RIFF/WAVE, PNG, GIF, BMP, ZIP, ID3v2 and MP3 data byte by byte, for
 * tests that cut and bend it. Every builder appends into a Bytes vector through the little- and
 * big-endian writers at the top, and the set helpers patch values in place after a build. The
 * Layout and ZipLayout builders also record where each record or field group starts, so a test can
 * truncate or corrupt at exact structural points. PNG and JPEG boundaries are instead found by
 * scanning finished bytes. zlib supplies CRC-32 and both zlib-wrapped and raw deflate streams.
 */
#include "builders.h"

#include <zlib.h>

namespace hostile {

// Keeps only the low 16 bits of v, least significant byte first: 0x12345 writes 45 23 and drops
// the 1.
void putLe16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Splits v into low and high halves so the bytes land least significant first: 0x11223344 becomes
// 44 33 22 11.
void putLe32(Bytes& b, std::uint32_t v) {
    putLe16(b, v & 0xFFFF);
    putLe16(b, v >> 16);
}

void putLe64(Bytes& b, std::uint64_t v) {
    putLe32(b, static_cast<std::uint32_t>(v));
    putLe32(b, static_cast<std::uint32_t>(v >> 32));
}

// Most significant byte first, the order PNG lengths and CRCs and ID3v2.3 frame sizes use: 13
// becomes 00 00 00 0D.
void putBe32(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Overwrites four existing bytes starting at at. vector::at throws std::out_of_range rather than
// growing the buffer when at + 3 lies past the end.
void setLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

void setLe64(Bytes& b, std::size_t at, std::uint64_t v) {
    setLe32(b, at, static_cast<std::uint32_t>(v));
    setLe32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

void append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

void append(Bytes& b, const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
}

// Chunk offsets are first measured within body, which starts with WAVE, then shifted by the 8
// bytes of RIFF and its size. Each chunk gets two boundaries, at its id and at its body. One
// 16-byte fmt chunk gives 0, 4, 8, 12, 20, 36. A negative declaredSize or riffSize stands for the
// true size. Any other value is written as given, so a test can make the size lie.
Layout riffWave(const std::vector<RiffChunk>& chunks, std::int64_t riffSize) {
    Bytes body;
    append(body, std::string("WAVE"));
    std::vector<std::size_t> inBody;
    for (const auto& c : chunks) {
        inBody.push_back(body.size());
        append(body, c.id);
        putLe32(body,
                static_cast<std::uint32_t>(c.declaredSize < 0 ? c.body.size() : c.declaredSize));
        inBody.push_back(body.size());
        append(body, c.body);
        // An odd body gets one pad byte so the next chunk starts at an even offset. The declared
        // size still counts the body without the pad.
        if (c.body.size() % 2)
            body.push_back(0);
    }
    Layout out;
    append(out.bytes, std::string("RIFF"));
    putLe32(out.bytes, static_cast<std::uint32_t>(riffSize < 0 ? body.size() : riffSize));
    // Offsets 0, 4 and 8 mark the RIFF id, its size and the WAVE form type.
    out.boundaries = {0, 4, 8};
    for (std::size_t at : inBody)
        out.boundaries.push_back(8 + at);
    append(out.bytes, body);
    // The last boundary is the end of the file.
    out.boundaries.push_back(out.bytes.size());
    return out;
}

// Fields of a 16-byte PCM fmt chunk: format tag 1, channels, sample rate, byte rate, block align
// and bits per sample. For 2 channels of 16 bits at 44100 Hz, block is 4 and the byte rate is
// 176400.
Bytes pcmFormat(int channels, int sampleRate, int bits) {
    Bytes f;
    const std::uint32_t block = static_cast<std::uint32_t>(channels) * bits / 8;
    putLe16(f, 1);
    putLe16(f, channels);
    putLe32(f, sampleRate);
    putLe32(f,
            static_cast<std::uint32_t>(sampleRate) * block);  // wraps for hostile values, as stored
    putLe16(f, block);
    putLe16(f, bits);
    return f;
}

Bytes pcmSilence(std::size_t bytes) {
    // Each value appears twice and the pattern cycles through 0 to 6: 0 0 1 1 … 6 6 0 0.
    Bytes b(bytes);
    // A quiet ramp rather than zeros, so the encoder has something to do.
    for (std::size_t i = 0; i < bytes; ++i)
        b[i] = static_cast<std::uint8_t>((i / 2) % 7);
    return b;
}

// crc32(0, nullptr, 0) yields zlib's starting CRC, so the result is the standard CRC-32 of the
// whole buffer.
std::uint32_t crc32Of(const Bytes& data) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
}

Bytes pngSignature() {
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
}

// The length counts only the data, while the CRC covers type and data together, which is why the
// two are joined into typed first.
Bytes pngChunk(const std::string& type, const Bytes& data) {
    Bytes c;
    putBe32(c, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type.begin(), type.end());
    append(typed, data);
    append(c, typed);
    putBe32(c, crc32Of(typed));
    return c;
}

// Thirteen data bytes: width, height, bit depth and colour type, then the compression, filter and
// interlace methods, all zero.
Bytes pngIhdr(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType) {
    Bytes d;
    putBe32(d, width);
    putBe32(d, height);
    d.insert(d.end(),
             {static_cast<std::uint8_t>(bitDepth), static_cast<std::uint8_t>(colourType), 0, 0, 0});
    return pngChunk("IHDR", d);
}

// compressBound gives the largest possible output. compress2 at level 9 then rewrites size to the
// real length, and the buffer is cut to it.
Bytes zlibCompress(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    out.resize(size);
    return out;
}

// Negative window bits ask zlib for a bare deflate stream with no zlib header or Adler-32 trailer,
// the form ZIP method 8 stores. The buffer holds deflateBound plus slack, so a single deflate call
// with Z_FINISH is meant to take all the input.
Bytes deflateRaw(const Bytes& raw) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())) + 16);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Walks chunks from offset 8, past the signature, while a full 12-byte frame of length, type and
// CRC fits. A 13-byte IHDR at offset 8 gives cuts 12, 16 and 33. When a declared length runs past
// the end, that chunk's end is not recorded and the loop stops.
std::vector<std::size_t> pngBoundaries(const Bytes& png) {
    std::vector<std::size_t> cuts{8};
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length =
            (std::uint32_t(png[at]) << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        cuts.push_back(at + 4);  // after the length
        cuts.push_back(at + 8);  // after the type
        at += 12 + length;
        if (at <= png.size())
            cuts.push_back(at);
    }
    return cuts;
}

// For each 0xFF followed by a marker byte, records the marker's offset and the offset just after
// its two bytes. FF D8 at the start gives 0 and 2. In FF FF D8 the first pair is skipped as fill,
// and the marker is found at 1.
std::vector<std::size_t> jpegBoundaries(const Bytes& jpeg) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xFF)
            continue;
        const std::uint8_t m = jpeg[i + 1];
        if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7))
            continue;  // stuffing, fill and restart markers sit inside scan data
        cuts.push_back(i);
        cuts.push_back(i + 2);
    }
    return cuts;
}

// Boundaries fall after the signature (6), the logical screen descriptor (13), the colour table
// (19), the image descriptor (29), the code size byte (30) and the one data sub-block (33). The
// block terminator and the trailer close the 35-byte file.
Layout tinyGif() {
    Layout g;
    append(g.bytes, std::string("GIF89a"));
    g.boundaries.push_back(g.bytes.size());
    putLe16(g.bytes, 2);  // screen
    putLe16(g.bytes, 1);
    // 0x80 sets the global colour table flag with size field 0, which means two entries. The
    // background index and aspect ratio are zero.
    g.bytes.insert(g.bytes.end(), {0x80, 0, 0});
    g.boundaries.push_back(g.bytes.size());
    g.bytes.insert(g.bytes.end(), {0, 0, 0, 255, 255, 255});  // two colours
    g.boundaries.push_back(g.bytes.size());
    g.bytes.push_back(0x2C);
    putLe16(g.bytes, 0);
    putLe16(g.bytes, 0);
    putLe16(g.bytes, 2);
    putLe16(g.bytes, 1);
    g.bytes.push_back(0);
    g.boundaries.push_back(g.bytes.size());
    g.bytes.push_back(2);  // LZW minimum code size
    g.boundaries.push_back(g.bytes.size());
    // Codes of 3 bits: clear (4), 0, 1, end (5).
    const std::uint32_t codes = 4 | (0 << 3) | (1 << 6) | (5 << 9);
    // A sub-block of length 2 holding the codes packed from the least significant bit: 4 + 0 + 64
    // + 2560 = 0x0A44, stored as 44 0A.
    g.bytes.insert(g.bytes.end(),
                   {2, static_cast<std::uint8_t>(codes), static_cast<std::uint8_t>(codes >> 8)});
    g.boundaries.push_back(g.bytes.size());
    g.bytes.push_back(0);  // end of the image data
    g.bytes.push_back(0x3B);
    return g;
}

// Rows of three 24-bit pixels take 9 bytes, padded to a stride of 12. The file is therefore 14 +
// 40 + 24 = 78 bytes, with pixels starting at 54. Boundaries end up at 14, 54 and 66: the end of
// each header and of the first row.
Layout tinyBmp() {
    const int width = 3, height = 2, stride = 12;
    Layout b;
    append(b.bytes, std::string("BM"));
    putLe32(b.bytes, 14 + 40 + stride * height);
    putLe32(b.bytes, 0);
    putLe32(b.bytes, 14 + 40);
    b.boundaries.push_back(b.bytes.size());
    putLe32(b.bytes, 40);
    putLe32(b.bytes, width);
    // A positive height means the rows are stored bottom-up.
    putLe32(b.bytes, height);
    putLe16(b.bytes, 1);
    putLe16(b.bytes, 24);
    putLe32(b.bytes, 0);
    putLe32(b.bytes, stride * height);
    putLe32(b.bytes, 2835);
    putLe32(b.bytes, 2835);
    putLe32(b.bytes, 0);
    putLe32(b.bytes, 0);
    b.boundaries.push_back(b.bytes.size());
    for (int row = 0; row < height; ++row) {
        for (int i = 0; i < stride; ++i)
            b.bytes.push_back(static_cast<std::uint8_t>(i < width * 3 ? 40 * row + i : 0));
        b.boundaries.push_back(b.bytes.size());
    }
    b.boundaries.pop_back();  // the whole file is not a cut
    return b;
}

// Writes each local header and its data first, remembering CRC, sizes and offset for each. Then it
// writes the central directory, then the zip64 end record and locator when zip64 is set, and last
// the end record. With zip64, the 32-bit size and offset fields hold all-ones markers and the real
// values go into extra fields.
ZipLayout zipArchive(const std::vector<ZipEntry>& entries, bool zip64) {
    ZipLayout z;
    struct Placed {
        std::uint32_t crc, csize, usize, offset;
        bool deflate;
    };
    std::vector<Placed> placed;
    const std::uint16_t version = zip64 ? 45 : 20;
    for (const auto& e : entries) {
        const Bytes data = e.deflate ? deflateRaw(e.data) : e.data;
        // The CRC is taken over the uncompressed data. csize and usize differ only for deflated
        // entries.
        Placed p{crc32Of(e.data), static_cast<std::uint32_t>(data.size()),
                 static_cast<std::uint32_t>(e.data.size()),
                 static_cast<std::uint32_t>(z.bytes.size()), e.deflate};
        placed.push_back(p);
        z.localHeaders.push_back(z.bytes.size());
        z.boundaries.push_back(z.bytes.size());
        putLe32(z.bytes, 0x04034b50);
        putLe16(z.bytes, version);
        // Bit 11 flags the names as UTF-8.
        putLe16(z.bytes, 0x0800);
        putLe16(z.bytes, e.deflate ? 8 : 0);
        putLe16(z.bytes, 0x6000);  // 12:00
        putLe16(z.bytes, 0x5990);  // 2024-12-16
        putLe32(z.bytes, p.crc);
        putLe32(z.bytes, zip64 ? 0xFFFFFFFF : p.csize);
        putLe32(z.bytes, zip64 ? 0xFFFFFFFF : p.usize);
        putLe16(z.bytes, static_cast<std::uint32_t>(e.name.size()));
        // 20 bytes of extra field: a 4-byte header for id 1, then 16 bytes of uncompressed and
        // compressed size.
        putLe16(z.bytes, zip64 ? 20 : 0);
        append(z.bytes, e.name);
        if (zip64) {
            putLe16(z.bytes, 1);
            putLe16(z.bytes, 16);
            putLe64(z.bytes, p.usize);
            putLe64(z.bytes, p.csize);
        }
        z.boundaries.push_back(z.bytes.size());
        append(z.bytes, data);
    }
    const std::size_t centralStart = z.bytes.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const auto& p = placed[i];
        z.centralHeaders.push_back(z.bytes.size());
        z.boundaries.push_back(z.bytes.size());
        putLe32(z.bytes, 0x02014b50);
        // High byte 3 of version made by marks a Unix host, which lets the external attributes
        // carry a Unix file mode.
        putLe16(z.bytes, 0x0300 | version);
        putLe16(z.bytes, version);
        putLe16(z.bytes, 0x0800);
        putLe16(z.bytes, p.deflate ? 8 : 0);
        putLe16(z.bytes, 0x6000);
        putLe16(z.bytes, 0x5990);
        putLe32(z.bytes, p.crc);
        putLe32(z.bytes, zip64 ? 0xFFFFFFFF : p.csize);
        putLe32(z.bytes, zip64 ? 0xFFFFFFFF : p.usize);
        putLe16(z.bytes, static_cast<std::uint32_t>(e.name.size()));
        // 28 bytes: the 4-byte header plus uncompressed size, compressed size and local header
        // offset, eight bytes each.
        putLe16(z.bytes, zip64 ? 28 : 0);
        putLe16(z.bytes, 0);
        putLe16(z.bytes, 0);
        putLe16(z.bytes, 0);
        // Regular file mode 644, in the high 16 bits of the external attributes.
        putLe32(z.bytes, 0100644u << 16);
        putLe32(z.bytes, zip64 ? 0xFFFFFFFF : p.offset);
        append(z.bytes, e.name);
        if (zip64) {
            putLe16(z.bytes, 1);
            putLe16(z.bytes, 24);
            putLe64(z.bytes, p.usize);
            putLe64(z.bytes, p.csize);
            putLe64(z.bytes, p.offset);
        }
    }
    const std::size_t centralSize = z.bytes.size() - centralStart;
    if (zip64) {
        const std::size_t record = z.bytes.size();
        z.boundaries.push_back(record);
        putLe32(z.bytes, 0x06064b50);
        // The record size leaves out the record's own 4-byte signature and this 8-byte size field,
        // which leaves 44 bytes.
        putLe64(z.bytes, 44);
        putLe16(z.bytes, 45);
        putLe16(z.bytes, 45);
        putLe32(z.bytes, 0);
        putLe32(z.bytes, 0);
        putLe64(z.bytes, entries.size());
        putLe64(z.bytes, entries.size());
        putLe64(z.bytes, centralSize);
        putLe64(z.bytes, centralStart);
        z.boundaries.push_back(z.bytes.size());
        // The locator points back to the zip64 end record and gives one disk in total.
        putLe32(z.bytes, 0x07064b50);
        putLe32(z.bytes, 0);
        putLe64(z.bytes, record);
        putLe32(z.bytes, 1);
    }
    z.endRecord = z.bytes.size();
    z.boundaries.push_back(z.bytes.size());
    putLe32(z.bytes, 0x06054b50);
    putLe16(z.bytes, 0);
    putLe16(z.bytes, 0);
    // With zip64, the 0xFFFF counts and the all-ones size and offset send a reader to the zip64
    // record for the real values.
    putLe16(z.bytes, zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    putLe16(z.bytes, zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    putLe32(z.bytes, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(centralSize));
    putLe32(z.bytes, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(centralStart));
    putLe16(z.bytes, 0);
    // This cut lands before the two-byte comment length, so truncating there leaves the end record
    // one field short.
    z.boundaries.push_back(z.bytes.size() - 2);  // inside the end record
    return z;
}

// Spreads the low 28 bits over four bytes of 7 bits each, with the top bit clear. 300 = 2 × 128 +
// 44, so 300 becomes 00 00 02 2C. Bits above 28 are dropped.
Bytes syncsafe(std::uint32_t v) {
    return {static_cast<std::uint8_t>((v >> 21) & 0x7F),
            static_cast<std::uint8_t>((v >> 14) & 0x7F), static_cast<std::uint8_t>((v >> 7) & 0x7F),
            static_cast<std::uint8_t>(v & 0x7F)};
}

// The frame size is a plain big-endian number, not syncsafe, and is followed by two zero flag
// bytes. A non-negative declaredSize replaces the real body size.
Bytes id3Frame(const std::string& id, const Bytes& body, std::int64_t declaredSize) {
    Bytes f(id.begin(), id.end());
    putBe32(f, static_cast<std::uint32_t>(declaredSize < 0 ? body.size() : declaredSize));
    f.push_back(0);
    f.push_back(0);
    append(f, body);
    return f;
}

Bytes id3v2Tag(const Bytes& frames, int major) {
    // The header holds the ID3 magic, the major version, revision 0 and flags 0, then the syncsafe
    // length of frames. That length leaves out the header's own 10 bytes.
    Bytes t{'I', 'D', '3', static_cast<std::uint8_t>(major), 0, 0};
    append(t, syncsafe(static_cast<std::uint32_t>(frames.size())));
    append(t, frames);
    return t;
}

// Each frame is its 4-byte header followed by zeros up to 417 bytes, the frame length for these
// settings without padding. resize fills the rest with zeros.
Bytes mp3Frames(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        const std::size_t start = out.size();
        // MPEG-1 layer III, no CRC, 128 kbit/s, 44.1 kHz, no padding, joint stereo.
        out.insert(out.end(), {0xFF, 0xFB, 0x90, 0x44});
        out.resize(start + 417, 0);
    }
    return out;
}

}  // namespace hostile
