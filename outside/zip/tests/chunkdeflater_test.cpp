/*
 * Tests a ChunkDeflater that deflates stated-size input files after start and reports each file's
 * outcome through wait as a Result of error, compressed size and CRC. It serves the raw deflate
 * stream through read with a caller-held ReadCursor and frees a file's data on release. The first
 * test runs the same inputs once with the default memory budget and once with a budget of 0,
 * reading each stream in two halves and inflating it with zlib. The second test checks that a
 * short file and a missing one both report errors.
 */
#include <gtest/gtest.h>

#include <random>
#include <zlib.h>

#include "chunkdeflater.h"
#include "testsupport.h"

using namespace kelvarro::zip;
using namespace kelvarro::zip::test;

namespace {

// Sizing output one byte past the expected length makes overlong output fail too; any result but a
// finished stream with all input used returns a marker.
std::string inflateRaw(const std::string& compressed, size_t expectedBytes)
{
    z_stream stream{};
    inflateInit2(&stream, -MAX_WBITS);
    std::string out(expectedBytes + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return complete ? out : "<incomplete stream>";
}

} // namespace

// The chunks of each file must join into one valid stream with the right CRC,
// whether they are kept in memory or moved to the scratch file.
TEST(ZipChunkDeflater, ChunksJoinIntoOneStream)
{
    ScratchDir scratch;
    std::mt19937 generator(7);
    std::vector<std::string> contents;
    std::string repeating;
    while (repeating.size() < 3 * ChunkDeflater::kChunkBytes + 123)
        repeating += "chunk boundaries must not break back references " + std::to_string(repeating.size() % 97);
    contents.push_back(repeating);
    // Random bytes one past a chunk barely compress, and the file fills one chunk and starts a
    // second.
    std::string noise(ChunkDeflater::kChunkBytes + 1, '\0');
    for (char& c : noise)
        c = static_cast<char>(generator());
    contents.push_back(noise);
    contents.push_back(std::string(ChunkDeflater::kChunkBytes, 'z')); // exactly one chunk
    contents.push_back("tiny");

    std::vector<ChunkDeflater::Input> inputs;
    for (size_t i = 0; i < contents.size(); ++i) {
        const std::string path = scratch / ("f" + std::to_string(i));
        writeFile(path, contents[i]);
        inputs.push_back({path, contents[i].size()});
    }
    // A budget of 0 leaves no room in memory, so this pass goes through the scratch file the
    // test's comment names.
    for (const uint64_t budget : {ChunkDeflater::kMemoryBudgetBytes, uint64_t(0)}) {
        SCOPED_TRACE(budget);
        ChunkDeflater deflater(inputs, 9, scratch.path().string(), budget);
        deflater.start(2);
        for (size_t i = 0; i < contents.size(); ++i) {
            const ChunkDeflater::Result result = deflater.wait(i);
            ASSERT_EQ(result.error, "");
            std::string compressed(result.compressedBytes, '\0');
            ChunkDeflater::ReadCursor cursor;
            // Two reads share one cursor: the first takes half, the second asks for more than is
            // left and gets only the rest, and a third read returns 0 at the end.
            ASSERT_EQ(deflater.read(i, cursor, compressed.data(), compressed.size() / 2),
                      int64_t(compressed.size() / 2));
            const int64_t rest = deflater.read(i, cursor, compressed.data() + compressed.size() / 2,
                                               compressed.size());
            ASSERT_EQ(rest, int64_t(compressed.size() - compressed.size() / 2));
            EXPECT_EQ(deflater.read(i, cursor, compressed.data(), 1), 0);
            EXPECT_TRUE(inflateRaw(compressed, contents[i].size()) == contents[i]) << "file " << i;
            EXPECT_EQ(result.crc, crc32(0, reinterpret_cast<const Bytef*>(contents[i].data()),
                                        static_cast<uInt>(contents[i].size())));
            deflater.release(i);
        }
    }
    // The scratch file is unlinked from the start: nothing is left behind.
    EXPECT_EQ(snapshot(scratch.path()).size(), contents.size());
}

TEST(ZipChunkDeflater, FileShorterThanStatedFails)
{
    ScratchDir scratch;
    writeFile(scratch / "short", "abc");
    ChunkDeflater deflater({{scratch / "short", 10}, {scratch / "gone", 5}}, 6, scratch.path().string());
    deflater.start(1);
    EXPECT_NE(deflater.wait(0).error, "");
    EXPECT_NE(deflater.wait(1).error, "");
}
