/*
 * Tests ChunkDeflater, which is given input files with stated sizes, deflates them once start is
 * called, and hands each file's raw deflate stream back through repeated read calls that advance a
 * caller-held ReadCursor. The first test builds contents that cross chunk boundaries, exceed
 * kHeldBudgetBytes, are empty or fill exactly one chunk. It then checks each joined stream's
 * length, CRC and inflated bytes. The second test checks that a file shorter than stated makes
 * read return -1 with an error set.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <zlib.h>
#include <random>

#include "chunk_deflater.h"
#include "test_support.h"

using namespace zip32;
using namespace zip32::test;

namespace {

// Output room is one byte more than expected, so a stream that inflates too far either leaves an
// extra byte or stops short of its end; both, like unread input, yield a marker string that cannot
// equal the contents.
std::string inflateRaw(const std::string& compressed, size_t expectedBytes) {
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

}  // namespace

// The chunks of each file must join into one valid stream with the right CRC,
// also when a file's deflated data exceeds what may be held at once.
TEST(ZipChunkDeflater, ChunksJoinIntoOneStream) {
    ScratchDir scratch;
    std::mt19937 generator(7);
    std::vector<std::string> contents;
    std::string repeating;
    // Repeated phrases lead the deflater to back references across chunks; the loop stops past
    // three full chunks plus 123 bytes, so the last chunk is partial.
    while (repeating.size() < 3 * ChunkDeflater::kChunkBytes + 123)
        repeating += "chunk boundaries must not break back references " +
                     std::to_string(repeating.size() % 97);
    contents.push_back(repeating);
    // Random bytes from a fixed seed barely compress, so this file's deflated data still exceeds
    // the held budget plus a chunk.
    std::string noise(ChunkDeflater::kHeldBudgetBytes + ChunkDeflater::kChunkBytes + 1, '\0');
    for (char& c : noise)
        c = static_cast<char>(generator());
    contents.push_back(noise);
    contents.push_back("");  // a folder or stored file: no chunks
    contents.push_back(std::string(ChunkDeflater::kChunkBytes, 'z'));  // exactly one chunk
    contents.push_back("tiny");

    std::vector<ChunkDeflater::Input> inputs;
    for (size_t i = 0; i < contents.size(); ++i) {
        const std::string path = scratch / ("f" + std::to_string(i));
        writeFile(path, contents[i]);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        inputs.push_back({path, contents[i].size(), false, st.st_dev, st.st_ino});
    }
    ChunkDeflater deflater(inputs, 9);
    deflater.start(2);
    for (size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(i);
        std::string compressed;
        ChunkDeflater::ReadCursor cursor;
        char buffer[70000];  // not a multiple of anything the deflater uses
        for (;;) {
            // 0 marks the end of file i's stream; a negative count is a failure whose reason
            // error() holds.
            const int64_t n = deflater.read(i, cursor, buffer, sizeof buffer);
            ASSERT_GE(n, 0) << deflater.error();
            if (n == 0)
                break;
            compressed.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(deflater.compressedBytes(i), compressed.size());
        EXPECT_EQ(deflater.crc(i), crc32(0, reinterpret_cast<const Bytef*>(contents[i].data()),
                                         static_cast<uInt>(contents[i].size())));
        // The empty file yields no stream to inflate; its CRC above is 0, as zlib gives for no
        // bytes.
        if (!contents[i].empty()) {
            EXPECT_TRUE(inflateRaw(compressed, contents[i].size()) == contents[i]);
        }
    }
}

// "short" holds 3 bytes but is stated as 10, and "gone" is never written.
TEST(ZipChunkDeflater, FileShorterThanStatedFails) {
    ScratchDir scratch;
    writeFile(scratch / "short", "abc");
    ChunkDeflater deflater({{scratch / "short", 10}, {scratch / "gone", 5}}, 6);
    deflater.start(1);
    char buffer[64];
    ChunkDeflater::ReadCursor cursor;
    EXPECT_EQ(deflater.read(0, cursor, buffer, sizeof buffer), -1);
    EXPECT_NE(deflater.error(), "");
}
