// HEIF files whose HEVC streams code a bigger picture than the file
// declares: refused from the boxes, before libheif allocates for them.
#include "heif_boxes.h"
#include "heif_codec.h"
#include "imgctl.h"
#include "png_codec.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace imgtest;

namespace {

// Builds an RBSP bit by bit, with the most significant bit of each byte first as HEVC headers are
// laid out. u and ue can be mixed in any order, but finish must come last because it pads the
// final byte.
class BitWriter {
public:
    // Writes the low count bits of value, highest first. For example u(3, 5) appends 1, 0, 1, and
    // any bits above count are dropped.
    void u(unsigned count, uint64_t value) {
        for (unsigned i = count; i-- > 0;)
            bit((value >> i) & 1);
    }
    // Unsigned Exp-Golomb, ue(v): value + 1 in binary, preceded by as many zeros as that binary
    // form has bits after its leading one. For example ue(3) gives coded = 4 = 100b and length 2,
    // so the bits are 00 100.
    void ue(uint64_t value) {
        const uint64_t coded = value + 1;
        unsigned length = 0;
        // length ends as the index of the highest set bit of coded.
        while ((coded >> length) > 1)
            ++length;
        u(length, 0);
        u(length + 1, coded);
    }
    // rbsp_trailing_bits, then the bytes.
    std::vector<uint8_t> finish() {
        // Writes the stop bit, then zeros up to a byte boundary. When the data already ends on a
        // boundary, a whole 0x80 byte is added.
        bit(1);
        while (m_fill != 0)
            bit(0);
        return m_bytes;
    }

private:
    // m_fill counts the bits already used in the last byte. At zero a new zero byte is started, so
    // the OR always lands in a byte that exists.
    void bit(unsigned b) {
        if (m_fill == 0)
            m_bytes.push_back(0);
        m_bytes.back() |= uint8_t(b << (7 - m_fill));
        m_fill = (m_fill + 1) % 8;
    }
    std::vector<uint8_t> m_bytes;
    unsigned m_fill = 0;
};

// The SPS fields that sps() varies. chroma is chroma_format_idc, where 3 adds a
// separate_colour_plane_flag. width and height are 64-bit so a test can write a size that no
// 32-bit reader should accept.
struct SpsFields {
    unsigned maxSubLayersMinus1 = 0;
    bool subProfile = false;
    bool subLevel = false;
    unsigned chroma = 1;
    uint64_t width = 0;
    uint64_t height = 0;
};

// A NAL unit as an encoder writes it: header, emulation prevention.
std::vector<uint8_t> nalUnit(unsigned type, const std::vector<uint8_t>& rbsp) {
    // The two-byte header carries the type in bits 1 to 6 of the first byte, layer 0, and temporal
    // id plus one equal to 1. After two zero bytes, any byte from 0 to 3 gets a 0x03 inserted
    // before it, so 00 00 01 becomes 00 00 03 01. The zero count restarts after each insertion.
    std::vector<uint8_t> nal{uint8_t(type << 1), 1};
    unsigned zeros = 0;
    for (uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return nal;
}

// The profile fields carry set bits, so a miscounted skip misreads the sizes.
void profile(BitWriter& w) {
    // The general part of profile_tier_level without its level: 2 + 1 + 5 + 32 + 4 + 43 + 1 = 88
    // bits. A reader must therefore skip exactly 11 bytes before the level byte that sps() writes.
    w.u(2, 0);
    w.u(1, 1);
    w.u(5, 1);
    w.u(32, 0x60000000);
    w.u(4, 0xb);
    w.u(43, 0);
    w.u(1, 1);
}

// Takes the bytes by value and keeps only the first size of them, which yields a NAL unit cut
// short.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// Writes the SPS fields in their HEVC order: VPS id, max_sub_layers_minus1, temporal id nesting,
// profile_tier_level, SPS id, chroma format, and then the picture size.
std::vector<uint8_t> sps(const SpsFields& f) {
    BitWriter w;
    w.u(4, 0);
    w.u(3, f.maxSubLayersMinus1);
    w.u(1, 1);
    profile(w);
    w.u(8, 93);
    for (unsigned i = 0; i < f.maxSubLayersMinus1; ++i) {
        w.u(1, f.subProfile);
        w.u(1, f.subLevel);
    }
    // Reserved two-bit fields fill the flag pairs up to eight, so the pairs always take 16 bits.
    // For example maxSubLayersMinus1 = 2 writes two pairs and then 12 zero bits.
    if (f.maxSubLayersMinus1 > 0)
        w.u(2 * (8 - f.maxSubLayersMinus1), 0);
    // Each sub-layer gets another 88-bit profile and an 8-bit level only when flagged, and here
    // the same flags apply to every sub-layer.
    for (unsigned i = 0; i < f.maxSubLayersMinus1; ++i) {
        if (f.subProfile)
            profile(w);
        if (f.subLevel)
            w.u(8, 90);
    }
    w.ue(0);
    w.ue(f.chroma);
    if (f.chroma == 3)
        w.u(1, 0);
    // The coded size in luma samples, written as ue(v). The 64-bit field lets a case write 2^33.
    w.ue(f.width);
    w.ue(f.height);
    w.u(1, 0);  // conformance_window_flag; the rest is not read
    // bit_depth_luma_minus8 and bit_depth_chroma_minus8, both 0.
    w.ue(0);
    w.ue(0);
    // NAL type 33 is the HEVC sequence parameter set.
    return nalUnit(33, w.finish());
}

// An HEVCDecoderConfigurationRecord: 22 fixed bytes that are all zero except configurationVersion
// = 1, then one array per NAL unit. Each array holds the completeness bit with the type taken back
// from the NAL header, a count of one, and a 16-bit big-endian length. Only the low bits of the
// counts are stored, so callers keep to fewer than 256 units of under 64 KiB each.
std::vector<uint8_t> hvcC(const std::vector<std::vector<uint8_t>>& nals) {
    std::vector<uint8_t> record(22, 0);
    record[0] = 1;
    record.push_back(uint8_t(nals.size()));
    for (const auto& nal : nals) {
        record.push_back(0x80 | (nal[0] >> 1));
        record.push_back(0);
        record.push_back(1);
        record.push_back(uint8_t(nal.size() >> 8));
        record.push_back(uint8_t(nal.size()));
        record.insert(record.end(), nal.begin(), nal.end());
    }
    return record;
}

// Returns the offset of the first occurrence of text, or npos. A box's four-character type is
// found this way; its 32-bit size sits in the 4 bytes before it.
size_t find(const std::vector<uint8_t>& bytes, const char* text) {
    const auto at = std::search(bytes.begin(), bytes.end(), text, text + std::strlen(text));
    return at == bytes.end() ? std::string::npos : size_t(at - bytes.begin());
}

// Big-endian store; at + 3 must lie inside bytes.
void putBe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (24 - 8 * i));
}

// A heif-enc (x265) file of the given size; empty when heif-enc is missing.
std::vector<uint8_t> heifEncFile(int width, int height, const TempDir& dir) {
    // Encoder failures are recorded as test failures, but whatever file is there is still read, so
    // the result may be empty even when heif-enc exists.
    if (!haveTool("heif-enc"))
        return {};
    std::vector<uint8_t> png;
    std::string error;
    EXPECT_TRUE(imgctl::encodePng(makePhoto(width, height), false, png, error)) << error;
    writeFile(dir.file("src.png"), png);
    EXPECT_TRUE(run({"heif-enc", "-q", "80", dir.file("src.png"), "-o", dir.file("out.heic")}));
    return readFile(dir.file("out.heic"));
}

TEST(ImgctlHeifCodedSize, ReadsThePictureSizeOfEverySpsLayout) {
    struct Case {
        const char* name;
        SpsFields fields;
    };
    const Case cases[] = {
        {"4:2:0", {0, false, false, 1, 1920, 1080}},
        {"4:4:4 has a colour-plane flag", {0, false, false, 3, 640, 480}},
        {"monochrome", {0, false, false, 0, 17, 4096}},
        {"sub-layers with profile and level", {2, true, true, 1, 18249, 17976}},
        {"sub-layers with level only", {6, false, true, 2, 300, 200}},
        {"seven sub-layers, no reserved bits after them", {7, true, false, 1, 64, 48}},
        {"the largest size a 32-bit code holds", {0, false, false, 1, 0xfffffffe, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is a record holding one SPS, and the size read back must match what was
        // written.
        const auto size = imgctl::hevcCodedSize(hvcC({sps(c.fields)}));
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, c.fields.width);
        EXPECT_EQ(size->height, c.fields.height);
    }
}

TEST(ImgctlHeifCodedSize, UnreadableRecordsGiveNoSize) {
    // Type 32 is a video parameter set, so this record holds a NAL unit that is not an SPS.
    const std::vector<uint8_t> vps = nalUnit(32, {0x0c, 0x01, 0xff, 0xff});
    const auto full = hvcC({sps({0, false, false, 1, 640, 480})});
    struct Case {
        const char* name;
        std::vector<uint8_t> record;
    };
    // The cut SPS keeps 9 bytes, which are its 2-byte header, 1 byte of ids and 6 of the 11
    // profile bytes. The shortened record drops 4 bytes, so the declared NAL length runs past its
    // end.
    const Case cases[] = {
        {"empty", {}},
        {"no SPS", hvcC({vps})},
        {"SPS cut inside its profile", hvcC({cut(sps({0, false, false, 1, 640, 480}), 9)})},
        {"NAL unit longer than the record", std::vector<uint8_t>(full.begin(), full.end() - 4)},
        {"width over 32 bits", hvcC({sps({0, false, false, 1, uint64_t(1) << 33, 8})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(imgctl::hevcCodedSize(c.record));
    }
    // Of several SPS, the largest picture counts.
    const auto both = imgctl::hevcCodedSize(
        hvcC({vps, sps({0, false, false, 1, 64, 64}), sps({0, false, false, 1, 9000, 9000})}));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->width, 9000u);
}

// Found by fuzzing: the primary item, a 1x1 grid of one 64x64 tile,
// declares 29x19 but its grid data asks for an 18249x17976 canvas.
TEST(ImgctlHeifCodedSize, GridCanvasOverTheDeclaredSizeIsRefusedBeforeDecoding) {
    // This fixture's tile is 64x64, while its grid data asks for 18249x17976, far over the
    // declared 29x19.
    const std::string path =
        std::string(KELVARRO_SOURCE_DIR) + "/fuzz/regressions/todib_heif/coded-size-over-ispe.heic";
    const std::vector<uint8_t> bytes = readFile(path);
    ASSERT_FALSE(bytes.empty());
    std::string error;
    EXPECT_FALSE(imgctl::heifCodedSizesAllowed(bytes, error));
    EXPECT_NE(error.find("18249x17976 pixels is over the size limit"), std::string::npos) << error;

    // Loading through the handle API is refused too, and the reason reaches DIBLastError.
    EXPECT_EQ(ToDIB(path.c_str()), 0);
    EXPECT_NE(std::string(DIBLastError()).find("over the size limit"), std::string::npos)
        << DIBLastError();

    // The same file with other canvas sizes in its grid data.
    const size_t idat = find(bytes, "idat");
    ASSERT_NE(idat, std::string::npos);
    struct Case {
        uint16_t width;
        uint16_t height;
        bool allowed;
        const char* error;
    };
    // The limit is not area alone: 19000x10 is only 190000 pixels yet is refused, while 64x64, the
    // tile's own size, passes beside the declared 29x19.
    const Case cases[] = {
        {29, 19, true, ""},
        {64, 64, true, ""},
        {19000, 10, false, "19000x10 pixels, declared as 29x19, is over the size limit"},
        {29, 200, false, "29x200 pixels, declared as 29x19, is over the size limit"},
        {0, 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<uint8_t> patched = bytes;
        patched[idat + 8] = uint8_t(c.width >> 8);
        patched[idat + 9] = uint8_t(c.width);
        patched[idat + 10] = uint8_t(c.height >> 8);
        patched[idat + 11] = uint8_t(c.height);
        error.clear();
        EXPECT_EQ(imgctl::heifCodedSizesAllowed(patched, error), c.allowed);
        // For the allowed cases c.error is empty, and find("") is 0, so this check then passes
        // whatever error holds.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(ImgctlHeifCodedSize, HeifEncFilesPassAndAShrunkDeclarationIsCaught) {
    TempDir dir;
    const std::vector<uint8_t> made = heifEncFile(200, 120, dir);
    if (made.empty())
        GTEST_SKIP() << "heif-enc is not installed";
    const size_t box = find(made, "hvcC");
    ASSERT_NE(box, std::string::npos);
    // The box size is the big-endian word before the type code. The record runs from after the
    // type to the box's end, which is boxSize - 8 bytes, because hvcC has no version or flags.
    const size_t boxSize =
        (size_t(made[box - 4]) << 24 | made[box - 3] << 16 | made[box - 2] << 8 | made[box - 1]);
    const auto coded =
        imgctl::hevcCodedSize(std::span<const uint8_t>(made).subspan(box + 4, boxSize - 8));
    ASSERT_TRUE(coded);
    // The encoder pads to whole coding blocks.
    EXPECT_GE(coded->width, 200u);
    // The coded size lies between the declared size and 63 more.
    EXPECT_LT(coded->width, 200u + 64);
    EXPECT_GE(coded->height, 120u);
    EXPECT_LT(coded->height, 120u + 64);

    std::string error;
    EXPECT_TRUE(imgctl::heifCodedSizesAllowed(made, error)) << error;
    const auto dib = imgctl::decodeHeif(made, error);
    ASSERT_TRUE(dib) << error;
    EXPECT_EQ(dib->width, 200);

    // The same stream declared as 16x16.
    std::vector<uint8_t> shrunk = made;
    // ispe is a full box, so its 32-bit width and height follow the type and 4 bytes of version
    // and flags, at +8 and +12.
    const size_t ispe = find(shrunk, "ispe");
    ASSERT_NE(ispe, std::string::npos);
    putBe32(shrunk, ispe + 8, 16);
    putBe32(shrunk, ispe + 12, 16);
    // decodeHeif runs the same check itself and refuses the shrunk declaration before decoding.
    EXPECT_FALSE(imgctl::decodeHeif(shrunk, error));
    EXPECT_NE(error.find("declared as 16x16, is over the size limit"), std::string::npos) << error;
}

// Every byte of the boxes damaged in turn: the walk stays inside the buffer
// and answers either way without crashing.
TEST(ImgctlHeifCodedSize, DamagedBoxesAreWalkedSafely) {
    TempDir dir;
    const std::vector<uint8_t> made = heifEncFile(40, 30, dir);
    if (made.empty())
        GTEST_SKIP() << "heif-enc is not installed";
    const size_t mdat = find(made, "mdat");
    ASSERT_NE(mdat, std::string::npos);
    // Every byte before the first "mdat" is set in turn to 0x00, 0x01 and 0xff. A refusal must be
    // the size-limit refusal, so no other damage may be reported as over the limit.
    for (size_t at = 0; at < mdat; ++at) {
        for (uint8_t value : {uint8_t(0x00), uint8_t(0x01), uint8_t(0xff)}) {
            std::vector<uint8_t> damaged = made;
            damaged[at] = value;
            std::string error;
            if (!imgctl::heifCodedSizesAllowed(damaged, error)) {
                EXPECT_NE(error.find("over the size limit"), std::string::npos) << at;
            }
        }
        std::string error;
        const std::vector<uint8_t> cut(made.begin(), made.begin() + at);
        // Each prefix must be allowed, so cutting the boxes short never turns into a size refusal.
        // The local name cut hides the function cut.
        EXPECT_TRUE(imgctl::heifCodedSizesAllowed(cut, error)) << at;
    }
}

}  // namespace
