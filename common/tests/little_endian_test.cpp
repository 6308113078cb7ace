/*
 * Checks the little-endian helpers against one fixed eight-byte pattern. It reads at several
 * widths and offsets, writes into a zeroed array and appends to a growing vector, and compares
 * each result with the same bytes. A compile-time assertion also shows that readLe32 can be used
 * in constant expressions.
 */
#include "common/little_endian.h"

#include <gtest/gtest.h>

#include <array>

using namespace common;

TEST(LittleEndian, ReadsAndWritesKnownBytes) {
    const std::array<uint8_t, 8> bytes{0x01, 0x02, 0x03, 0x04, 0xF5, 0xF6, 0xF7, 0xF8};
    EXPECT_EQ(readLe16(bytes.data()), 0x0201u);
    EXPECT_EQ(readLe32(bytes.data()), 0x04030201u);
    // High bits set: no sign extension from promoted bytes.
    EXPECT_EQ(readLe32(bytes.data() + 4), 0xF8F7F6F5u);
    EXPECT_EQ(readLe64(bytes.data()), 0xF8F7F6F504030201ull);

    std::array<uint8_t, 8> out{};
    writeLe64(out.data(), 0xF8F7F6F504030201ull);
    EXPECT_EQ(out, bytes);
    // Cleared so the two narrower writes are checked on their own. Only the first six bytes are
    // compared, because bytes 6 and 7 stay zero.
    out = {};
    writeLe32(out.data(), 0x04030201u);
    writeLe16(out.data() + 4, 0xF6F5u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6));

    std::vector<uint8_t> appended;
    appendLe16(appended, 0x0201u);
    appendLe16(appended, 0x0403u);
    appendLe32(appended, 0xF8F7F6F5u);
    // The first three appends lay down bytes 0 to 7 in order, and the 64-bit append follows at
    // offset 8, where it is read back.
    appendLe64(appended, 0xF8F7F6F504030201ull);
    EXPECT_EQ(std::vector<uint8_t>(appended.begin(), appended.begin() + 8),
              std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(readLe64(appended.data() + 8), 0xF8F7F6F504030201ull);
}

static_assert(readLe32(std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}.data()) == 0xFFFFFFFFu);
