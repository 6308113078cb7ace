// UnZipList against archives Info-ZIP writes and byte-built ones of old
// zippers: names decoded and folders told as UnZip unpacks them, and nothing
// listed from an archive whose directory UnZip would refuse.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "raw_zip_builder.h"
#include "test_support.h"
#include "unzip32.h"

using namespace zip32::test;

namespace {

// One entry as UnZipList reports it; the defaulted equality lets whole vectors be compared against
// an expected list in archive order.
struct Listed {
    std::string name;
    uint64_t size;
    uint32_t dosDateTime;
    bool isFolder;
    bool operator==(const Listed&) const = default;
};

// Runs UnZipList on the archive, appends each reported entry to entries and returns the result
// code. The callback is a non-capturing lambda so that it converts to a plain function pointer,
// which is why the vector travels through userData. The reason buffer's text is copied out only
// when reason is given.
int list(const std::string& archive, std::vector<Listed>& entries, std::string* reason = nullptr) {
    char buffer[512] = "untouched";
    const int result = UnZipList(
        archive.c_str(),
        [](void* userData, const char* name, uint64_t size, uint32_t dosDateTime,
           int32_t isFolder) {
            static_cast<std::vector<Listed>*>(userData)->push_back(
                {name, size, dosDateTime, isFolder != 0});
        },
        &entries, buffer, sizeof buffer);
    if (reason)
        *reason = buffer;
    return result;
}

// January 15, 2020, 12:30:00 in DOS form. The date ((2020-1980)<<9 | 1<<5 | 15 = 20527) sits in
// the high 16 bits and the time (12<<11 | 30<<5 = 25536) in the low 16 bits. Every byte-built
// entry below is expected to list with this value.
constexpr uint32_t kBuilderDateTime =
    (uint32_t(((2020 - 1980) << 9) | (1 << 5) | 15) << 16) | ((12 << 11) | (30 << 5));

// The default madeBy of 20 leaves the host byte at 0 (MS-DOS in the ZIP format), so names and the
// 0x10 folder attribute are read the DOS way unless a caller passes another host.
RawEntry raw(std::string name, std::string data, uint16_t madeBy = 20, uint32_t attributes = 0) {
    RawEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.madeBy = madeBy;
    entry.externalAttributes = attributes;
    return entry;
}

// Returns a copy of text with one byte replaced; offset must lie inside text.
std::string byteAt(std::string text, size_t offset, char value) {
    text[offset] = value;
    return text;
}

}  // namespace

TEST(UnzipList, InfoZipArchiveWithJapaneseNamesListsEveryEntry) {
    ScratchDir scratch;
    // The folder 空 has no file below it, so it reaches the archive only as a folder entry of its
    // own.
    fs::create_directories(scratch.path() / "写真/空");
    writeFile(scratch.path() / "写真/日本語.txt", "こんにちは\n");
    writeFile(scratch.path() / "写真/b.bin", std::string(70000, 'x'));
    ASSERT_EQ(runProgram({"zip", "-q", "-r", "x.zip", "写真"}, scratch.path().string()), 0);
    std::vector<Listed> entries;
    ASSERT_EQ(list(scratch / "x.zip", entries), 0);
    // Entries are keyed by name so the order zip writes them in does not matter; the size check
    // afterwards catches an entry listed twice, which the map would fold into one.
    std::map<std::string, std::pair<uint64_t, bool>> seen;
    for (const Listed& entry : entries)
        seen[entry.name] = {entry.size, entry.isFolder};
    const std::map<std::string, std::pair<uint64_t, bool>> expected = {
        {"写真/", {0, true}},
        {"写真/空/", {0, true}},
        {"写真/日本語.txt", {std::string("こんにちは\n").size(), false}},
        {"写真/b.bin", {70000, false}},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(entries.size(), expected.size());
}

TEST(UnzipList, NamesAndFoldersAsOldZippersStoreThem) {
    ScratchDir scratch;
    const std::string archive = scratch / "x.zip";
    const std::string cp932Name = "\x93\xfa\x96\x7b.txt";  // 日本.txt in CP932
    // Host byte 3 (Unix) above version 20, so the top 16 bits of the external attributes are read
    // as a Unix mode.
    constexpr uint16_t kUnix = (3 << 8) | 20;
    RawEntry deflated = raw("dos\\sub\\f.txt", "12345");
    deflated.method = 8;
    RawEntry flagged = raw("flagged-ü", "");
    // Bit 11 marks the name as UTF-8, so it is taken as it stands rather than decoded from CP932.
    flagged.flags = 1u << 11;
    writeFile(archive, buildZip({
                           raw(cp932Name, "abc"),
                           deflated,
                           raw("DOSDIR", "", 20, 0x10),
                           raw("unixdir", "", kUnix, uint32_t(S_IFDIR | 0755) << 16),
                           raw("unix\\name", "u", kUnix, uint32_t(S_IFREG | 0644) << 16),
                           flagged,
                           raw("../up.txt", "x"),
                       }));
    std::vector<Listed> entries;
    ASSERT_EQ(list(archive, entries), 0);
    // The CP932 name comes out as UTF-8, and backslashes from a DOS host become '/'. The 0x10
    // attribute and S_IFDIR both mark folders, and a Unix host keeps its backslash as part of the
    // name.
    const std::vector<Listed> expected = {
        {"日本.txt", 3, kBuilderDateTime, false},
        {"dos/sub/f.txt", 5, kBuilderDateTime, false},
        {"DOSDIR", 0, kBuilderDateTime, true},
        {"unixdir", 0, kBuilderDateTime, true},
        {"unix\\name", 1, kBuilderDateTime, false},
        {"flagged-ü", 0, kBuilderDateTime, false},
        // Refused by UnZip, listed as stored so the caller can show why.
        {"../up.txt", 1, kBuilderDateTime, false},
    };
    EXPECT_EQ(entries, expected);
}

TEST(UnzipList, DamagedArchivesListNothing) {
    ScratchDir scratch;
    const std::string good = buildZip({raw("a", "aaaa"), raw("b", "bb")});
    // The second central record's local-header offset (at 42 into it) moved
    // onto the first entry: two entries share bytes.
    const size_t secondCentral = good.rfind("PK\x01\x02");
    const std::pair<const char*, std::string> cases[] = {
        {"not an archive", std::string(4096, 'x')},
        {"cut short", good.substr(0, good.size() - 10)},
        {"entries sharing bytes", byteAt(good, secondCentral + 42, 0)},
        {"empty file", ""},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        writeFile(scratch / "x.zip", bytes);
        std::vector<Listed> entries;
        std::string reason;
        // Each damaged case gives 2, lists nothing and leaves a reason.
        EXPECT_EQ(list(scratch / "x.zip", entries, &reason), 2);
        EXPECT_TRUE(entries.empty());
        EXPECT_FALSE(reason.empty());
    }
    std::vector<Listed> entries;
    EXPECT_EQ(list(scratch / "missing.zip", entries), 2);
    EXPECT_EQ(list(scratch / ".", entries), 2);
    // Null arguments give 1, apart from the 2 returned for an archive that cannot be read.
    EXPECT_EQ(UnZipList(nullptr, nullptr, nullptr, nullptr, 0), 1);
}
