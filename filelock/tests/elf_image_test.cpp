/*
 * Tests elfImageEnd on the test program's own executable read from /proc/self/exe. The end it
 * reports must equal the file size and must not move when bytes are appended. It must be false for
 * input that is empty, truncated, has a bad magic byte, or has a section table whose offset or
 * count cannot fit.
 */
#include "elf_image.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

using namespace zant;

namespace {

std::vector<std::uint8_t> readSelf() {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(ElfImage, EndIsTheFileSizeAndIgnoresAppendedData) {
    std::vector<std::uint8_t> self = readSelf();
    ASSERT_GT(self.size(), sizeof(Elf64_Ehdr));
    EXPECT_EQ(elfImageEnd(self), self.size());
    const std::size_t size = self.size();
    // The end comes from the ELF tables, not the buffer length, so 10000 trailing bytes leave it
    // unchanged.
    self.insert(self.end(), 10000, 0xAB);
    EXPECT_EQ(elfImageEnd(self), size);
}

TEST(ElfImage, RejectsWhatIsNotAWholeImage) {
    const std::vector<std::uint8_t> self = readSelf();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"header only", std::vector<std::uint8_t>(self.begin(), self.begin() + 64)});
    // Since the end equals the full size, dropping just one byte leaves the image incomplete.
    cases.push_back({"cut image", std::vector<std::uint8_t>(self.begin(), self.end() - 1)});
    auto badMagic = self;
    badMagic[1] = 'X';
    cases.push_back({"bad magic", badMagic});
    auto hugeTable = self;
    Elf64_Ehdr eh;
    std::memcpy(&eh, hugeTable.data(), sizeof eh);
    // An offset this close to UINT64_MAX makes offset plus table size wrap around; the check has
    // to reject it without reading out of range.
    eh.e_shoff = UINT64_MAX - 8;
    std::memcpy(hugeTable.data(), &eh, sizeof eh);
    cases.push_back({"section table offset overflows", hugeTable});
    auto manySections = self;
    std::memcpy(&eh, manySections.data(), sizeof eh);
    // 0xFFFF section headers cannot fit inside the file.
    eh.e_shnum = 0xFFFF;
    std::memcpy(manySections.data(), &eh, sizeof eh);
    cases.push_back({"too many sections", manySections});
    for (const auto& c : cases)
        EXPECT_FALSE(elfImageEnd(c.bytes)) << c.what;
}
