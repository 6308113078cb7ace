// Hostile images through ToDIB: files cut at each record boundary, lengths
// past the end, and bombs that declare far more pixels than they carry. Each
// must load as 0 inside the memory limit, or load when it is sound.
#include "builders.h"
#include "corpus.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace hostile;

namespace {

// The helper's todib request starts each file's line with 1 when ToDIB returns a handle and 0 when
// it returns none, so these are the two outcomes a case can expect.
const char* kRefused = "0";
const char* kLoaded = "1";

const fs::path kPngSuite = fs::path(KELVARRO_TESTDATA_DIR) / "pngsuite";

// Cuts of `bytes` at each boundary before `end`.
void addCuts(std::vector<CorpusCase>& cases, const std::string& what, const Bytes& bytes,
             const std::vector<std::size_t>& boundaries, std::size_t end) {
    // Only prefixes shorter than `end` become cases, each expected to be refused. For example,
    // boundaries {8, 33, 145} with end 145 give cuts at 8 and 33.
    for (std::size_t cut : boundaries) {
        if (cut < end)
            cases.push_back({what + " cut at " + std::to_string(cut),
                             Bytes(bytes.begin(), bytes.begin() + cut), kRefused});
    }
}

// Grayscale 8-bit IHDR with a single IDAT that is not checked against the declared size, so a case
// can claim any dimensions over any stream.
Bytes grayPng(std::uint32_t width, std::uint32_t height, const Bytes& idat) {
    Bytes png = pngSignature();
    append(png, pngIhdr(width, height, 8, 0));
    append(png, pngChunk("IDAT", idat));
    append(png, pngChunk("IEND", {}));
    return png;
}

// An 8x8 gray PNG whose rows are right.
Bytes smallPng(const Bytes& before = {}) {
    Bytes raw;
    // Each of the 8 rows is a filter byte 0 followed by 8 samples x*30+y, at most 7*30+7 = 217, so
    // 72 bytes in all; `before` chunks go between IHDR and IDAT.
    for (int y = 0; y < 8; ++y) {
        raw.push_back(0);
        for (int x = 0; x < 8; ++x)
            raw.push_back(static_cast<std::uint8_t>(x * 30 + y));
    }
    Bytes png = pngSignature();
    append(png, pngIhdr(8, 8, 8, 0));
    append(png, before);
    append(png, pngChunk("IDAT", zlibCompress(raw)));
    append(png, pngChunk("IEND", {}));
    return png;
}

// An 8x8 gray image's rows, then a gigabyte of zero bytes in the same zlib
// stream: a thousand identical fully flushed segments, cheap to build.
Bytes rowsThenAGigabyteOfZeros() {
    Bytes raw;
    // Eight rows of 9 bytes each, the size an 8x8 gray image needs with one filter byte per row.
    for (int y = 0; y < 8; ++y)
        raw.insert(raw.end(), 9, static_cast<std::uint8_t>(y));
    z_stream z{};
    deflateInit(&z, 9);
    auto run = [&z](Bytes input, int flush) {
        Bytes out(deflateBound(&z, static_cast<uLong>(input.size())) + 64);
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(input.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    Bytes stream = run(raw, Z_FULL_FLUSH);
    // A full flush resets the compressor's history, so this 1 MiB segment decodes on its own and
    // stays identical each time it is repeated: 1000 copies inflate to 1000 × 2^20 = 1,048,576,000
    // zero bytes.
    const Bytes zeros = run(Bytes(1 << 20, 0), Z_FULL_FLUSH);
    for (int i = 0; i < 1000; ++i)
        append(stream, zeros);
    // Finishing with no input closes the stream after the repeated segments.
    append(stream, run({}, Z_FINISH));
    deflateEnd(&z);
    return stream;
}

// Walks chunks from offset 8, past the signature; each takes 12 bytes of length, type and CRC plus
// its data. A chunk at 33 with length 100 ends at 145. Returns 0 when there is no IDAT, and stops
// once fewer than 12 bytes remain.
std::size_t endOfLastIdat(const Bytes& png) {
    std::size_t at = 8, end = 0;
    while (at + 12 <= png.size()) {
        const std::uint32_t length =
            (std::uint32_t(png[at]) << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT")
            end = at + 12 + length;
        at += 12 + length;
    }
    return end;
}

Bytes jpegFrom(const fs::path& png, const TempDir& dir) {
    const fs::path out = dir / "made.jpg";
    // EXPECT rather than ASSERT, so a failed conversion still returns whatever was read; the
    // caller's size check then stops the test.
    const ChildRun run = runHelper({"convert", "jpg", png.string(), out.string()});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    return readFile(out);
}

// The SOF segment's height and width of a JPEG.
Bytes jpegClaiming(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
    // FF C0 and FF C2 are the baseline and progressive SOF markers. Height sits at +5..+6 and
    // width at +7..+8, big-endian, and the bound keeps i+8 in range. If no SOF marker is found,
    // the bytes come back unchanged.
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

}  // namespace

TEST(HostileImages, PngCutAndBombs) {
    std::vector<CorpusCase> cases;
    for (const char* name : {"basn2c08.png", "basi0g01.png", "basn3p04.png"}) {
        const Bytes png = readFile(kPngSuite / name);
        ASSERT_FALSE(png.empty()) << name;
        // Cuts at or after the end of the last IDAT are left out, since by then the pixels are
        // complete.
        addCuts(cases, name, png, pngBoundaries(png), endOfLastIdat(png));
        cases.push_back({name, png, kLoaded});
    }
    const Bytes zeros(1 << 20, 0);
    Bytes manyText;
    for (int i = 0; i < 20000; ++i)
        append(manyText, pngChunk("tEXt", bytesOf("k\0v")));
    Bytes chunkPastEnd = smallPng();
    // The 8-byte signature plus the 25-byte IHDR chunk put the IDAT length's high byte at 33, so
    // the length becomes at least 0x7F000000.
    chunkPastEnd[8 + 25] = 0x7F;  // IDAT length far past the end
    const std::vector<CorpusCase> more = {
        // 256 million pixels, the most allowed, from a few kilobytes.
        {"16000x16000 with a short stream", grayPng(16000, 16000, zlibCompress(zeros)), kRefused},
        {"width times height past 32 bits", grayPng(0x10000, 0x10001, zlibCompress(zeros)),
         kRefused},
        {"width 0", grayPng(0, 8, zlibCompress(zeros)), kRefused},
        // Other readers load both: libpng only warns of the surplus rows
        // and keeps the first thousand text chunks.
        {"a megabyte of rows for an 8x8 image", grayPng(8, 8, zlibCompress(zeros)), kLoaded},
        {"twenty thousand text chunks", smallPng(manyText), kLoaded},
        // Checking the stream's end would inflate all of it.
        {"a gigabyte of zeros after the rows", grayPng(8, 8, rowsThenAGigabyteOfZeros()), kRefused},
        {"IDAT length past the end", chunkPastEnd, kRefused},
        {"sound 8x8", smallPng(), kLoaded},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    expectCorpus("todib", cases);
}

TEST(HostileImages, JpegCutAndBombs) {
    TempDir dir;
    const Bytes jpeg = jpegFrom(kPngSuite / "basn2c08.png", dir);
    ASSERT_GT(jpeg.size(), 200u);
    std::vector<CorpusCase> cases;
    const auto boundaries = jpegBoundaries(jpeg);
    // Every cut before the last scan's end; a progressive file cut between
    // two scans has no padded bit, yet misses pixels.
    const std::size_t endMarker = jpeg.size() - 2;
    addCuts(cases, "jpeg", jpeg, boundaries, endMarker);
    cases.push_back(
        {"jpeg without its end marker", Bytes(jpeg.begin(), jpeg.begin() + endMarker), kLoaded});
    // Bytes 0..1 are SOI and 2..3 the APP0 marker.
    ASSERT_EQ(jpeg[3], 0xE0);  // JFIF segment first
    // A segment's length counts its own two bytes, so 4 plus that length is the next marker's
    // offset; a length of 16 gives 20.
    const std::size_t afterJfif = 4 + ((std::size_t(jpeg[4]) << 8) | jpeg[5]);
    Bytes junkBeforeMarker = jpeg;
    junkBeforeMarker.insert(junkBeforeMarker.begin() + afterJfif, {'j', 'u', 'n', 'k'});
    cases.push_back({"junk bytes before a marker", junkBeforeMarker, kLoaded});
    Bytes shortSegment(jpeg.begin(), jpeg.begin() + 2);
    // An APP1 of length 6 covers only its length bytes and "Exif", so the six TIFF header bytes
    // after it fall outside the segment, ahead of the original APP0.
    shortSegment.insert(shortSegment.end(),
                        {0xFF, 0xE1, 0x00, 0x06, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42});
    shortSegment.insert(shortSegment.end(), jpeg.begin() + 2, jpeg.end());
    cases.push_back({"EXIF segment shorter than its data", shortSegment, kLoaded});
    // The entropy data ends at its EOI long before the pixels do.
    cases.push_back({"2000x2000 claimed by 32x32 data", jpegClaiming(jpeg, 2000, 2000), kRefused});
    cases.push_back(
        {"20000x12800 claimed by 32x32 data", jpegClaiming(jpeg, 20000, 12800), kRefused});
    cases.push_back({"65535x65535 claimed", jpegClaiming(jpeg, 65535, 65535), kRefused});
    cases.push_back({"zero width", jpegClaiming(jpeg, 0, 32), kRefused});
    Bytes manyComments(jpeg.begin(), jpeg.begin() + 2);
    for (int i = 0; i < 50000; ++i)
        manyComments.insert(manyComments.end(), {0xFF, 0xFE, 0, 3, 'x'});
    manyComments.insert(manyComments.end(), jpeg.begin() + 2, jpeg.end());
    cases.push_back({"fifty thousand comment segments", manyComments, kLoaded});
    Bytes segmentPastEnd(jpeg.begin(), jpeg.begin() + 2);
    // The APP1 claims 0xFFFF bytes, but the file ends six bytes later.
    segmentPastEnd.insert(segmentPastEnd.end(), {0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0});
    cases.push_back({"APP1 segment past the end", segmentPastEnd, kRefused});
    cases.push_back({"sound", jpeg, kLoaded});
    expectCorpus("todib", cases);
}

TEST(HostileImages, BmpCutAndBent) {
    const Layout bmp = tinyBmp();
    std::vector<CorpusCase> cases;
    // With end set to the full size, every recorded boundary yields a refused prefix.
    addCuts(cases, "bmp", bmp.bytes, bmp.boundaries, bmp.bytes.size());
    cases.push_back(
        {"bmp one byte short", Bytes(bmp.bytes.begin(), bmp.bytes.end() - 1), kRefused});
    auto bent = [&](std::size_t at, std::uint32_t value) {
        Bytes b = bmp.bytes;
        setLe32(b, at, value);
        return b;
    };
    auto bent16 = [&](std::size_t at, std::uint16_t value) {
        Bytes b = bmp.bytes;
        b[at] = static_cast<std::uint8_t>(value);
        b[at + 1] = static_cast<std::uint8_t>(value >> 8);
        return b;
    };
    const std::vector<CorpusCase> more = {
        {"pixel offset past the end", bent(10, 0x7FFFFFF0), kRefused},
        {"pixel offset 0xFFFFFFFF", bent(10, 0xFFFFFFFF), kRefused},
        {"info header size 0xFFFFFFFF", bent(14, 0xFFFFFFFF), kRefused},
        {"info header size 2", bent(14, 2), kRefused},
        {"20000x12800 from 78 bytes",
         [&] {
             Bytes b = bent(18, 20000);
             setLe32(b, 22, 12800);
             return b;
         }(),
         kRefused},
        {"0 wide", bent(18, 0), kRefused},
        {"bit count 0", bent16(28, 0), kRefused},
        {"bit count 7", bent16(28, 7), kRefused},
        {"bit count 0xFFFF", bent16(28, 0xFFFF), kRefused},
        {"compression 99", bent(30, 99), kRefused},
        {"sound", bmp.bytes, kLoaded},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    // An 8-bit file whose palette count claims four billion entries.
    Bytes palette = bmp.bytes;
    // Sets the bit count's low byte to 8; 46 is the count of colours used.
    palette[28] = 8;
    setLe32(palette, 46, 0xFFFFFFFF);
    cases.push_back({"palette of 0xFFFFFFFF colours", palette, kRefused});
    expectCorpus("todib", cases);
}

TEST(HostileImages, GifCutAndBent) {
    const Layout gif = tinyGif();
    std::vector<CorpusCase> cases;
    // The last boundary is the end limit, so no cut is made there.
    addCuts(cases, "gif", gif.bytes, gif.boundaries, gif.boundaries.back());
    auto bent = [&](std::size_t at, std::uint8_t value) {
        Bytes b = gif.bytes;
        b[at] = value;
        return b;
    };
    // Frame size sits at 24..27, the LZW code size at 29, the first sub-block
    // length at 30.
    Bytes bigFrame = gif.bytes;
    // Little-endian: bytes 0x20 0x4E are 0x4E20 = 20000, and 0x00 0x32 are 0x3200 = 12800.
    bigFrame[24] = 0x20, bigFrame[25] = 0x4E;  // 20000
    bigFrame[26] = 0x00, bigFrame[27] = 0x32;  // 12800
    Bytes noTable = gif.bytes;                 // the two-colour table sits at 13..18
    // Byte 10 is the screen descriptor's packed field, whose top bit flags a global colour table;
    // the 6 removed bytes are two colours of 3 bytes each.
    noTable[10] = 0;
    noTable.erase(noTable.begin() + 13, noTable.begin() + 19);
    Bytes manyExtensions(gif.bytes.begin(), gif.bytes.begin() + 19);
    for (int i = 0; i < 50000; ++i)
        manyExtensions.insert(manyExtensions.end(), {0x21, 0xFE, 1, 'x', 0});
    manyExtensions.insert(manyExtensions.end(), gif.bytes.begin() + 19, gif.bytes.end());
    const std::vector<CorpusCase> more = {
        {"LZW code size 12", bent(29, 12), kRefused},
        {"LZW code size 0xFF", bent(29, 0xFF), kRefused},
        {"sub-block past the end", bent(30, 200), kRefused},
        {"20000x12800 frame from 35 bytes", bigFrame, kRefused},
        {"fifty thousand comment blocks", manyExtensions, kLoaded},
        {"no colour table at all", noTable, kLoaded},
        {"sound", gif.bytes, kLoaded},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    expectCorpus("todib", cases);
}
