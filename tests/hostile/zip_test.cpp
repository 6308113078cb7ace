// Hostile archives through UnZip: cut at each record boundary, lengths past
// the end, ZIP64 sizes that overflow, and a bomb. Each gives its designed
// code, leaves no partial or temporary file, and writes nothing outside the
// destination.
#include "builders.h"
#include "corpus.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace hostile;

namespace {

// Codes the helper's unzip command prints as the first number of its first stdout line.
enum UnzipCode { kOk = 0, kNotZip = 2, kRefusedEntry = 3, kNoSpace = 4, kCorrupt = 5 };

// The content every extracted file is checked against: 500 numbered text lines and a 300-byte
// binary in a subfolder whose bytes are i*7 wrapped to 8 bits, for example byte 40 is 280 mod 256
// = 24.
std::vector<ZipEntry> goodEntries() {
    Bytes text;
    for (int i = 0; i < 500; ++i)
        append(text, "line " + std::to_string(i) + "\n");
    Bytes binary(300);
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<std::uint8_t>(i * 7);
    return {{"a.txt", text, true}, {"sub/b.bin", binary, false}};
}

struct ZipCase {
    std::string name;
    Bytes archive;
    int code;
};

// Offsets inside records, from the start of the record.
constexpr std::size_t kLocalNameLength = 26;
// Central directory header fields: the file name length and the local header's offset.
constexpr std::size_t kCentralNameLength = 28;
constexpr std::size_t kCentralLocalOffset = 42;
// End of central directory record fields: total entry count, directory size and directory offset.
constexpr std::size_t kEndEntries = 10;
constexpr std::size_t kEndCentralSize = 12;
constexpr std::size_t kEndCentralOffset = 16;
// In a ZIP64 archive from zipArchive: the extra field after the 46-byte
// central record and its name holds sizes at +4 and +12, the offset at +20.
std::size_t zip64CentralExtra(const ZipLayout& z, std::size_t entry, std::size_t nameLength) {
    // For entry 0, "a.txt" has a 5-byte name, so its extra field starts 51 bytes past its central
    // header.
    return z.centralHeaders[entry] + 46 + nameLength;
}

// Each case gets its own TempDir and the memory limit, so one archive's leftovers cannot affect
// the next.
void runCases(const std::vector<ZipCase>& cases) {
    const auto entries = goodEntries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "dest");
        writeFile(dir / "archive.zip", c.archive);
        ChildOptions options;
        options.memoryLimitBytes = kMemoryLimitBytes;
        const ChildRun run =
            runHelper({"unzip", (dir / "archive.zip").string(), (dir / "dest").string()}, options);
        // A crash or a hang stops the case at once and prints the combined output.
        ASSERT_TRUE(run.exited) << (run.timedOut ? "hung" : "crashed") << "\n" << run.output;
        const auto lines = run.lines();
        ASSERT_FALSE(lines.empty()) << run.output;
        EXPECT_EQ(std::stoi(lines[0]), c.code) << lines[0];
        if (c.code != kOk) {
            // Fails only when the first tab is the line's last character, that is, a tab with no
            // reason after it; a line with no tab passes.
            EXPECT_NE(lines[0].find('\t'), lines[0].size() - 1) << "a failure names its reason";
        }
        // Whatever is in the destination is a whole entry; nothing else.
        for (const auto& name : listTree(dir / "dest")) {
            // Folders are skipped, and each file must match a whole entry byte for byte, so a
            // partial file fails as well as a stray name.
            if (fs::is_directory(dir / "dest" / name))
                continue;
            const auto entry = std::find_if(entries.begin(), entries.end(),
                                            [&](const ZipEntry& e) { return e.name == name; });
            ASSERT_NE(entry, entries.end()) << "stray file " << name;
            EXPECT_EQ(readFile(dir / "dest" / name), entry->data) << name;
        }
        // listTree also lists the folder itself, hence "sub" between the two files.
        if (c.code == kOk) {
            EXPECT_EQ(listTree(dir / "dest"),
                      (std::vector<std::string>{"a.txt", "sub", "sub/b.bin"}));
        } else if (c.code != kCorrupt) {
            EXPECT_EQ(listTree(dir / "dest"), std::vector<std::string>{})
                << "checked before writing";
        }
        // Nothing beside the archive and the destination.
        std::vector<std::string> top;
        // Catches temporary files left beside dest inside the TempDir.
        for (const auto& e : fs::directory_iterator(dir.path()))
            top.push_back(e.path().filename().string());
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::string>{"archive.zip", "dest"}));
    }
}

}  // namespace

TEST(HostileZip, CutAtEveryRecordBoundary) {
    // The same cuts are made for the plain and the ZIP64 layouts, and every cut must be read as
    // not a ZIP.
    for (bool zip64 : {false, true}) {
        const ZipLayout z = zipArchive(goodEntries(), zip64);
        std::vector<ZipCase> cases;
        for (std::size_t cut : z.boundaries)
            cases.push_back({std::string(zip64 ? "zip64 " : "") + "cut at " + std::to_string(cut),
                             Bytes(z.bytes.begin(), z.bytes.begin() + cut), kNotZip});
        cases.push_back({zip64 ? "zip64 whole" : "whole", z.bytes, kOk});
        runCases(cases);
    }
}

TEST(HostileZip, LengthsPastTheEndAndOverflowingSizes) {
    const auto entries = goodEntries();
    const ZipLayout plain = zipArchive(entries);
    const ZipLayout z64 = zipArchive(entries, true);
    // The edit is made on a copy, so plain and z64 stay intact for the next case.
    auto bent = [](const ZipLayout& z, auto change) {
        Bytes b = z.bytes;
        change(b);
        return b;
    };
    // Entry 0's extra field is bent for sizes and entry 1's for the offset.
    const std::size_t extraA = zip64CentralExtra(z64, 0, entries[0].name.size());
    const std::size_t extraB = zip64CentralExtra(z64, 1, entries[1].name.size());
    const std::vector<ZipCase> cases = {
        {"central directory offset past the end",
         bent(plain,
              [&](Bytes& b) { setLe32(b, plain.endRecord + kEndCentralOffset, 0x7FFFFFF0); }),
         kNotZip},
        {"central directory size past the end",
         bent(plain, [&](Bytes& b) { setLe32(b, plain.endRecord + kEndCentralSize, 0x7FFFFFF0); }),
         kNotZip},
        {"entry count 65535",
         bent(plain,
              [&](Bytes& b) {
                  // Writes the 16-bit count byte by byte, giving 0xFFFF = 65535.
                  b[plain.endRecord + kEndEntries] = 0xFF,
                                      b[plain.endRecord + kEndEntries + 1] = 0xFF;
              }),
         kNotZip},
        {"central name length past the end",
         bent(plain, [&](Bytes& b) { b[plain.centralHeaders[1] + kCentralNameLength + 1] = 0xFF; }),
         kNotZip},
        {"local header offset past the end",
         bent(plain,
              [&](Bytes& b) {
                  // 0x7FFFFFF0 lies far past the end of any archive built here.
                  setLe32(b, plain.centralHeaders[1] + kCentralLocalOffset, 0x7FFFFFF0);
              }),
         kNotZip},
        {"local name length past the end",
         bent(plain, [&](Bytes& b) { b[plain.localHeaders[1] + kLocalNameLength + 1] = 0xFF; }),
         kNotZip},
        // The central directory's sizes are taken (local headers may differ,
        // as streamed archives make them): sizes past 2^63 exceed any free space.
        {"zip64 size 2^64-1", bent(z64, [&](Bytes& b) { setLe64(b, extraA + 4, ~0ull); }),
         kNoSpace},
        {"zip64 sizes 2^63", bent(z64, [&](Bytes& b) { setLe64(b, extraA + 4, 1ull << 63); }),
         kNoSpace},
        {"zip64 compressed size past the end",
         bent(z64, [&](Bytes& b) { setLe64(b, extraA + 12, 1ull << 40); }), kNotZip},
        {"zip64 offset 2^64-1", bent(z64, [&](Bytes& b) { setLe64(b, extraB + 20, ~0ull); }),
         kNotZip},
        {"zip64 end record offset past the end",
         bent(z64, [&](Bytes& b) { setLe64(b, z64.endRecord - 20 + 8, 1ull << 40); }), kNotZip},
    };
    runCases(cases);
}

TEST(HostileZip, DeclaredSizesThatOverflowTheirSum) {
    // Four entries of 2^62 bytes each: 2^64 in all, 0 if summed in 64 bits.
    std::vector<ZipEntry> four;
    for (const char* name : {"a", "b", "c", "d"})
        four.push_back({name, bytesOf("tiny"), true});
    ZipLayout z = zipArchive(four, true);
    // Central and local records agree.
    auto declare = [](ZipLayout& archive, std::size_t entry) {
        // Each name is one byte long, so the central extra field starts 47 bytes into the header
        // and its sizes start at +4.
        setLe64(archive.bytes, zip64CentralExtra(archive, entry, 1) + 4, 1ull << 62);
        // The local header is 30 bytes, then the 1-byte name, then the extra field's 4-byte
        // header, which brings the offset to the first size.
        setLe64(archive.bytes, archive.localHeaders[entry] + 30 + 1 + 4, 1ull << 62);
    };
    for (std::size_t i = 0; i < four.size(); ++i)
        declare(z, i);
    // A single 2^62 entry has no sum that can wrap, yet it must still fail for lack of space.
    ZipLayout one = zipArchive({four[0]}, true);
    declare(one, 0);
    runCases({{"four times 2^62", z.bytes, kNoSpace}, {"one of 2^62", one.bytes, kNoSpace}});
}

TEST(HostileZip, BombThatLiesAboutItsSize) {
    // 64 MiB of zeros deflate to about 64 KiB; the headers say 100 bytes.
    ZipLayout bomb = zipArchive({{"a.txt", Bytes(64u << 20, 0), true}});
    const std::size_t central = bomb.centralHeaders[0];
    // Offset 24 in the central header and 22 in the local header hold the uncompressed size; with
    // both set to 100, the only way to detect the lie is while inflating, hence kCorrupt.
    setLe32(bomb.bytes, central + 24, 100);
    setLe32(bomb.bytes, bomb.localHeaders[0] + 22, 100);
    runCases({{"declared 100 bytes, inflates to 64 MiB", bomb.bytes, kCorrupt}});
}
