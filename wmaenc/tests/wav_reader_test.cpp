/*
 * Tests two layers of WAV input. walkRiff parses a whole RIFF/WAVE image held in memory into a
 * WavLayout, which holds a normalized format record and the offset and size of the sample data.
 * WavReader opens a file on disk, exposes the same format and data size, and serves reads at byte
 * offsets within the data. The walkRiff tests cover chunk order, padding, headers whose sizes do
 * not match the file, refused inputs, format-record normalization and randomly corrupted files.
 * The reader tests cover block reads, truncated data, and the state left behind after a close or a
 * failed open.
 */
#include "wav_reader.h"
#include "riff_walk.h"

#include "temp_dir.h"
#include "wave_test_data.h"

#include <gtest/gtest.h>

#include <random>

using namespace daskoro;
using namespace wavetest;

namespace {

// Fills n bytes with seed + 7*i, truncated to 8 bits, so a misplaced or shifted copy breaks the
// byte-by-byte comparisons.
std::vector<uint8_t> bytesOf(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(seed + i * 7);
    return out;
}

// Runs walkRiff over an in-memory copy of the file, with no disk access.
std::optional<WavLayout> walk(const std::vector<uint8_t>& file) {
    MemorySource source(file);
    return walkRiff(source);
}

// Reads the little-endian 16-bit field at bytes 16–17 of the copied format record, the extra-size
// count that follows the 16-byte base.
uint16_t extraSize(const WavLayout& layout) {
    return uint16_t(layout.format[16] | layout.format[17] << 8);
}

const Format kStereo16{kTagPcm, 2, 44100, 16};

TEST(RiffWalk, CanonicalHeader) {
    const auto file = wavFile(kStereo16, bytesOf(40000));
    ASSERT_EQ(file.size(), 44u + 40000u);
    const auto layout = walk(file);
    ASSERT_TRUE(layout);
    // The 16-byte fmt body of the canonical 44-byte header is copied out as 18 bytes, with an
    // extra size of 0 appended.
    EXPECT_EQ(layout->format.size(), 18u);
    EXPECT_EQ(extraSize(*layout), 0);
    EXPECT_EQ(layout->format[2], 2);  // channels
    EXPECT_EQ(layout->dataSize, 40000u);
    EXPECT_EQ(layout->dataOffset, 44u);
}

TEST(RiffWalk, ChunkOrderAndChoice) {
    const auto fmt = formatRecord(kStereo16);
    const auto monoFmt = formatRecord({kTagPcm, 1, 8000, 8});
    struct Case {
        const char* what;
        std::vector<Chunk> chunks;
        uint8_t channels;
        uint32_t dataSize;
        uint32_t dataOffset;
    };
    // Each expected offset is 12 for the RIFF header, plus 8 header bytes and the padded body of
    // every chunk before the chosen data, plus 8 for the data header. For example, a 3-byte junk
    // chunk counts as 8 + 3 + 1 pad = 12, and the 16-byte fmt chunk counts as 24.
    const Case cases[] = {
        {"LIST before fmt",
         {{"LIST", bytesOf(26)}, {"fmt ", fmt}, {"data", bytesOf(100)}},
         2,
         100,
         12 + 34 + 24 + 8},
        {"odd chunk is padded",
         {{"junk", bytesOf(3)}, {"fmt ", fmt}, {"data", bytesOf(10)}},
         2,
         10,
         12 + 12 + 24 + 8},
        {"first fmt wins",
         {{"fmt ", monoFmt}, {"fmt ", fmt}, {"data", bytesOf(10)}},
         1,
         10,
         12 + 24 + 24 + 8},
        {"empty data then a second",
         {{"fmt ", fmt}, {"data", {}}, {"fact", bytesOf(4)}, {"data", bytesOf(6)}},
         2,
         6,
         12 + 24 + 8 + 12 + 8},
        {"data before fmt", {{"data", bytesOf(10)}, {"fmt ", fmt}}, 2, 10, 20},
        {"later data ignored",
         {{"fmt ", fmt}, {"data", bytesOf(4)}, {"data", bytesOf(8)}},
         2,
         4,
         12 + 24 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = walk(riffFile(c.chunks));
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->format[2], c.channels);
        EXPECT_EQ(layout->dataSize, c.dataSize);
        EXPECT_EQ(layout->dataOffset, c.dataOffset);
    }
}

TEST(RiffWalk, DataCutByTheEndOfTheFile) {
    // Headers as other writers leave them when they cannot go back to fix the
    // sizes, and recordings cut short: the data ends with the file.
    const auto fmt = formatRecord(kStereo16);
    const uint32_t pipeSize = 0x7ffff000;  // sox writing to a pipe
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint32_t dataSize;  // 0: refused
    };
    // In every accepted case the data is cut back to the bytes actually present, so dataOffset +
    // dataSize must equal the file length. A data chunk with no bytes at all is refused, as is one
    // whose present bytes run past the declared RIFF end.
    const Case cases[] = {
        {"sox to a pipe",
         riffFile({{"fmt ", fmt}, {"data", bytesOf(3200), pipeSize}}, "WAVE",
                  4 + 24 + 8 + pipeSize),
         3200},
        {"recording cut mid-sample",
         riffFile({{"fmt ", fmt}, {"data", bytesOf(4002), 88200}}, "WAVE", 4 + 24 + 8 + 88200),
         4002},
        {"data with no byte present, nothing after",
         riffFile({{"fmt ", fmt}, {"data", {}, 88200}}, "WAVE", 4 + 24 + 8 + 88200), 0},
        // placeholder sizes in both the RIFF and the data chunk, as ffmpeg writes to a pipe
        {"ffmpeg to a pipe",
         riffFile({{"fmt ", fmt}, {"data", bytesOf(100), 0xFFFFFFFF}}, "WAVE", 0xFFFFFFFF), 100},
        {"claim past a RIFF chunk the file cut short",
         riffFile({{"fmt ", fmt}, {"data", bytesOf(100), 1000}}, "WAVE", 4 + 24 + 8 + 999), 100},
        // bytes that are present still have to fit the RIFF chunk
        {"claim past the RIFF end",
         riffFile({{"fmt ", fmt}, {"data", bytesOf(1000), 1000}}, "WAVE", 4 + 24 + 8 + 999), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = walk(c.file);
        // A dataSize of 0 in the table marks a case where walk must return nothing.
        ASSERT_EQ(bool(layout), c.dataSize != 0);
        if (layout) {
            EXPECT_EQ(layout->dataSize, c.dataSize);
            EXPECT_EQ(layout->dataOffset + layout->dataSize, c.file.size());
        }
    }
}

TEST(RiffWalk, RefusedFiles) {
    const auto fmt = formatRecord(kStereo16);
    const auto data = bytesOf(100);
    // The fmt chunk claims 40 bytes and the RIFF claims 1000, but the file stops well short of
    // both, so only a failed read can reject it.
    auto truncatedFmt = riffFile({{"fmt ", fmt, 40}}, "WAVE", 1000);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    // Every case must yield no layout. The two huge-size cases check that sums of offsets and
    // sizes are not done in 32 bits, where they would wrap and pass the bounds checks.
    const Case cases[] = {
        {"empty file", {}},
        {"not RIFF", bytesOf(64)},
        {"AVI form type", riffFile({{"fmt ", fmt}, {"data", data}}, "AVI ")},
        {"no fmt", riffFile({{"data", data}})},
        {"no data", riffFile({{"fmt ", fmt}})},
        {"only empty data", riffFile({{"fmt ", fmt}, {"data", {}}})},
        {"data runs past the RIFF end", riffFile({{"fmt ", fmt}, {"data", data, 101}})},
        {"fmt runs past the RIFF end",
         riffFile({{"fmt ", fmt, 17}, {"data", data}}, "WAVE", 4 + 8 + 16)},
        // the RIFF chunk claims more than the file holds, so only the read tells
        {"short fmt read", truncatedFmt},
        // 32-bit sums would wrap around and pass these
        {"huge data size, bytes past the RIFF end",
         riffFile({{"fmt ", fmt}, {"data", data, 0xFFFFFFFF}}, "WAVE", 4 + 24 + 8 + 50)},
        {"huge fmt size", riffFile({{"fmt ", fmt, 0xFFFFFFF0}}, "WAVE", 0xFFFFFFFF)},
        {"RIFF too short for a form type", {'R', 'I', 'F', 'F', 2, 0, 0, 0, 'W', 'A'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(walk(c.file));
    }
}

TEST(RiffWalk, FormatCopyIsAlwaysComplete) {
    auto pcm18 = formatRecord(kStereo16);
    pcm18.insert(pcm18.end(), {5, 0});  // a PCM extra size that is not 0
    auto floatShort = formatRecord({kTagFloat, 2, 44100, 32});
    floatShort.resize(16);  // float with a 16-byte chunk
    auto extensibleShort = formatRecord({kTagExtensible, 2, 44100, 16, kTagPcm});
    extensibleShort.resize(20);  // claims 22 extra bytes, holds 2
    struct Case {
        const char* what;
        std::vector<uint8_t> fmt;
        size_t size;
        uint16_t extra;
    };
    // The copied format is always at least 18 bytes, and its extra-size field never points past
    // the copy. A PCM extra size is forced to 0. A 16-byte float record is padded to 18. An
    // extensible record that claims 22 extra bytes but holds 2 keeps size 20 with extra 2. A
    // 200000-byte record is cut to 18 + 0xFFFF.
    const Case cases[] = {
        {"pcm extra size cleared", pcm18, 18, 0},
        {"short float zero-filled", floatShort, 18, 0},
        {"extra size kept within the copy", extensibleShort, 20, 2},
        {"extensible whole", formatRecord({kTagExtensible, 2, 44100, 16, kTagPcm}), 40, 22},
        // more than the extra-size field can describe is not copied
        {"oversized chunk", std::vector<uint8_t>(200000, 0xFF), 18 + 0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = walk(riffFile({{"fmt ", c.fmt}, {"data", bytesOf(8)}}));
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->format.size(), c.size);
        EXPECT_EQ(extraSize(*layout), c.extra);
    }
}

// The fixed seed makes failures reproducible. Each of 5000 rounds overwrites 1 to 4 random bytes,
// and about one round in four also truncates the file to a random shorter length. Any layout that
// is still accepted must meet the same invariants walkRiff guarantees for valid input.
TEST(RiffWalk, MutatedFilesNeverCrash) {
    const auto good =
        riffFile({{"LIST", bytesOf(9)}, {"fmt ", formatRecord(kStereo16)}, {"data", bytesOf(64)}});
    std::mt19937 random(42);
    for (int round = 0; round < 5000; ++round) {
        auto file = good;
        for (int flips = 1 + int(random() % 4); flips > 0; --flips)
            file[random() % file.size()] = uint8_t(random());
        if (random() % 4 == 0)
            file.resize(random() % file.size());
        if (const auto layout = walk(file)) {
            EXPECT_GE(layout->format.size(), 18u);
            EXPECT_GT(layout->dataSize, 0u);
            EXPECT_LE(layout->dataOffset + layout->dataSize, file.size());
            EXPECT_LE(18u + extraSize(*layout), layout->format.size());
        }
    }
}

// Each test gets a fresh temporary directory for its files and a fresh reader.
class WavReaderTest : public ::testing::Test {
protected:
    TempDir m_dir;
    WavReader m_reader;
};

// The data is 40000 bytes. Reads of 16384 at offset 16384 and of 7232 at offset 32768 both
// succeed; the second ends exactly at 40000. A read of 16384 from 32768 would end at 49152 and
// fails, as does a read at offset 0xFFFFFFFF, whose end overflows 32 bits.
TEST_F(WavReaderTest, ReadsBlocksAndTheLastPartialOne) {
    const auto samples = bytesOf(40000, 3);
    ASSERT_EQ(m_reader.openWav(m_dir.write("a.wav", wavFile(kStereo16, samples)).c_str()), 1);
    EXPECT_EQ(m_reader.wavDataSize(), 40000u);
    ASSERT_NE(m_reader.wavFormat(), nullptr);
    // Byte 14 of the format record is the low byte of bits per sample.
    EXPECT_EQ(m_reader.wavFormat()[14], 16);

    std::vector<uint8_t> block(16384);
    ASSERT_EQ(m_reader.readWavData(16384, 16384, block.data()), 1);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), samples.begin() + 16384));
    ASSERT_EQ(m_reader.readWavData(32768, 7232, block.data()), 1);
    // The buffer still holds bytes from the earlier block, so only the first 7232 bytes are
    // compared.
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 7232, samples.begin() + 32768));
    EXPECT_EQ(m_reader.readWavData(32768, 16384, block.data()), -1);  // past the file's end
    EXPECT_EQ(m_reader.readWavData(0xFFFFFFFF, 1, block.data()), -1);

    // Closing clears the format and the data size, and later reads fail.
    m_reader.closeWav();
    EXPECT_EQ(m_reader.wavFormat(), nullptr);
    EXPECT_EQ(m_reader.wavDataSize(), 0u);
    EXPECT_EQ(m_reader.readWavData(0, 4, block.data()), -1);
    m_reader.closeWav();  // closing a closed reader does nothing
}

TEST_F(WavReaderTest, DataEndsWhereTheFileEnds) {
    // The RIFF size is honest about the claim; the bytes are simply missing.
    auto file = riffFile({{"fmt ", formatRecord(kStereo16)}, {"data", bytesOf(100), 1000}}, "WAVE",
                         4 + 24 + 8 + 1000);
    // The reader reports the 100 bytes actually present, not the claimed 1000, and any read beyond
    // them fails.
    ASSERT_EQ(m_reader.openWav(m_dir.write("short.wav", file).c_str()), 1);
    EXPECT_EQ(m_reader.wavDataSize(), 100u);
    std::vector<uint8_t> block(1000);
    EXPECT_EQ(m_reader.readWavData(0, 100, block.data()), 1);
    EXPECT_EQ(m_reader.readWavData(0, 101, block.data()), -1);
}

TEST_F(WavReaderTest, FailedOpenLeavesTheReaderClosed) {
    // Opening a good file first means each failure below must actively tear down the previous
    // state, not just leave a never-opened reader. The failures are a missing path, a directory
    // and an AVI form.
    ASSERT_EQ(m_reader.openWav(m_dir.write("a.wav", wavFile(kStereo16, bytesOf(8))).c_str()), 1);
    for (const std::string& path : {m_dir.file("missing.wav"), m_dir.path().string(),
                                    m_dir.write("avi.wav", riffFile({{"fmt ", {}}}, "AVI "))}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(m_reader.openWav(path.c_str()), -1);
        EXPECT_FALSE(m_reader.isOpen());
        EXPECT_EQ(m_reader.wavFormat(), nullptr);
        EXPECT_EQ(m_reader.wavDataSize(), 0u);
    }
    EXPECT_EQ(m_reader.openWav(nullptr), -1);
}

}  // namespace
