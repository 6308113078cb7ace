// UnZip must check the entries libzip inflates, not another directory the
// archive's tail also names: end records that read two ways are refused, and
// archives whose tail merely holds another archive's end record (a zip
// stored as the last member) still unpack.
#include <gtest/gtest.h>

#include <zlib.h>

#include "raw_zip_builder.h"
#include "test_support.h"

using namespace zip32::test;

namespace {

using Tree = std::map<std::string, std::string>;

void putLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t crcOf(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

struct EndFields {
    uint16_t disk = 0;
    uint16_t directoryDisk = 0;
    uint64_t entriesHere;
    uint64_t entries;
    uint64_t size;
    uint64_t offset;
    uint16_t commentLength = 0;
};

std::string endRecord(const EndFields& f) {
    std::string out;
    putLe(out, 0x06054b50, 4);
    putLe(out, f.disk, 2);
    putLe(out, f.directoryDisk, 2);
    putLe(out, f.entriesHere, 2);  // cut to 16 bits, as a wrapped count is
    putLe(out, f.entries, 2);
    putLe(out, f.size, 4);
    putLe(out, f.offset, 4);
    putLe(out, f.commentLength, 2);
    return out;
}

// One local header and deflate stream of zeros that every central record of
// the archive names: the overlap bombs' shape. Each record alone is sound.
class SharedStream {
public:
    explicit SharedStream(size_t zeros) : m_data(zeros, '\0'), m_deflated(rawDeflate(m_data)) {
        m_bytes = header(0x04034b50, "a") + "a" + m_deflated;
    }

    const std::string& bytes() const { return m_bytes; }

    // count records; entry i is named "a" when sameName (so that libzip's
    // local-header comparison, run when two directories read, passes), else
    // "a<i>".
    std::string records(size_t count, bool sameName = false) const {
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            const std::string name = sameName ? "a" : "a" + std::to_string(i);
            out += header(0x02014b50, name) + name;
        }
        return out;
    }

private:
    std::string header(uint32_t signature, const std::string& name) const {
        const bool central = signature == 0x02014b50;
        std::string out;
        putLe(out, signature, 4);
        if (central)
            putLe(out, 20, 2);  // made by
        putLe(out, 20, 2);
        putLe(out, 0, 2);
        putLe(out, 8, 2);
        putLe(out, 0, 4);
        putLe(out, crcOf(m_data), 4);
        putLe(out, m_deflated.size(), 4);
        putLe(out, m_data.size(), 4);
        putLe(out, name.size(), 2);
        putLe(out, 0, 2);
        if (central) {
            putLe(out, 0, 2 * 4);  // comment, disk, internal attributes, external (low half)
            putLe(out, 0, 2);      // external attributes (high half)
            putLe(out, 0, 4);      // every record names the one local header
        }
        return out;
    }

    std::string m_data;
    std::string m_deflated;
    std::string m_bytes;
};

// The bomb's directory, its end record, then a harmless one-entry directory
// and an end record naming it (after the real one, as its comment): a
// reader that takes the last end record checks the harmless directory
// while libzip inflates the other.
std::string decoyAfterRealDirectory(uint16_t decoyDisk) {
    const SharedStream stream(4 << 20);
    const std::string bomb = stream.records(200, true);
    const std::string decoy = stream.records(1, true);
    const uint64_t bombOffset = stream.bytes().size();
    const uint64_t decoyOffset = bombOffset + bomb.size() + 22;
    const std::string decoyEnd =
        endRecord({decoyDisk, decoyDisk, 1, 1, decoy.size(), decoyOffset, 0});
    return stream.bytes() + bomb +
           endRecord({0, 0, 200, 200, bomb.size(), bombOffset,
                      static_cast<uint16_t>(decoy.size() + decoyEnd.size())}) +
           decoy + decoyEnd;
}

// 65,537 records whose end record counts 1: libzip reads on past a 16-bit
// count that wrapped at 65,536.
std::string wrappedCount() {
    const SharedStream stream(4096);
    const std::string records = stream.records(65537);
    return stream.bytes() + records +
           endRecord({0, 0, 65537, 65537, records.size(), stream.bytes().size()});
}

// Inserts a ZIP64 end record and locator before the end record of archive
// (one with a single end record and no comment); change alters them.
template <typename Change>
std::string withZip64End(std::string archive, Change change) {
    const size_t end = archive.size() - 22;
    const auto le = [&](size_t at, int bytes) {
        uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | static_cast<uint8_t>(archive[at + i]);
        return value;
    };
    struct {
        uint32_t disk = 0, directoryDisk = 0;
        uint64_t entriesHere, entries, size, offset;
        uint32_t locatorDisk = 0, disks = 1;
    } f;
    f.entriesHere = f.entries = le(end + 10, 2);
    f.size = le(end + 12, 4);
    f.offset = le(end + 16, 4);
    change(f);
    std::string zip64;
    putLe(zip64, 0x06064b50, 4);
    putLe(zip64, 44, 8);
    putLe(zip64, 45, 2);
    putLe(zip64, 45, 2);
    putLe(zip64, f.disk, 4);
    putLe(zip64, f.directoryDisk, 4);
    putLe(zip64, f.entriesHere, 8);
    putLe(zip64, f.entries, 8);
    putLe(zip64, f.size, 8);
    putLe(zip64, f.offset, 8);
    putLe(zip64, 0x07064b50, 4);
    putLe(zip64, f.locatorDisk, 4);
    putLe(zip64, end, 8);
    putLe(zip64, f.disks, 4);
    archive.insert(end, zip64);
    return archive;
}

RawEntry stored(std::string name, std::string data) {
    RawEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    return entry;
}

class DirectoryView : public ::testing::Test {
protected:
    int unpack(const std::string& archive, std::string* message) {
        writeFile(m_archive, archive);
        return callUnZip("-x -o -q \"" + m_archive + "\" \"" + m_dest + "/\" *.*", message);
    }

    ScratchDir m_sandbox;
    std::string m_archive = m_sandbox / "in.zip";
    std::string m_dest = m_sandbox / "dest";
};

}  // namespace

TEST_F(DirectoryView, TailsThatReadTwoWaysAreRefusedBeforeAnythingIsWritten) {
    const std::string two = buildZip({stored("a.txt", "one"), stored("b.txt", "two")});
    auto withCount = [&](uint16_t count) {
        std::string archive = two;
        archive[archive.size() - 14] = archive[archive.size() - 12] = static_cast<char>(count);
        return archive;
    };
    RawEntry nul = stored(std::string("a\0b.txt", 7), "nul");
    const struct {
        const char* what;
        std::string archive;
        const char* reason;
    } cases[] = {
        // Each of the first three unpacks hundreds of megabytes from a few
        // kilobytes when the wrong directory is checked.
        {"a decoy end record naming other disks after the real one", decoyAfterRealDirectory(1),
         "two end records"},
        {"two end records that both read", decoyAfterRealDirectory(0), "two end records"},
        {"65,537 records under a count of 1", wrappedCount(), "more records than"},
        {"a record left over", withCount(1), "more records than"},
        {"a record missing", withCount(3), "holds 2 records"},
        {"a NUL in a name (libzip reads a space)", buildZip({stored("ok.txt", "ok"), nul}), "NUL"},
        {"ZIP64 end record on another disk",
         withZip64End(two, [](auto& f) { f.disk = f.directoryDisk = 1; }), "another disk"},
        {"ZIP64 locator counting two disks", withZip64End(two, [](auto& f) { f.disks = 2; }),
         "another disk"},
        {"ZIP64 count other than the end record's",
         withZip64End(two, [](auto& f) { f.entriesHere = f.entries = 1; }), "disagree"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        EXPECT_EQ(unpack(c.archive, &message), 2);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(m_dest));
    }
    // The same ZIP64 tail with consistent fields is sound.
    std::string message;
    ASSERT_EQ(unpack(withZip64End(two, [](auto&) {}), &message), 0) << message;
    EXPECT_EQ(snapshot(m_dest), (Tree{{"a.txt", "one"}, {"b.txt", "two"}}));
}

// An empty archive as the last member puts a second end record in the tail,
// one naming nothing. libzip alone takes it over a directory whose local
// headers differ from their central records (bsdtar's stored entries carry a
// CRC of 0) and lists no entries; UnZip has libzip read the directory its
// own reader found.
TEST_F(DirectoryView, EmptyArchiveLastDoesNotHideTheEntries) {
    const std::string empty = buildZip({});
    std::string archive = buildZip({stored("a.txt", "one"), stored("empty.zip", empty)});
    archive[10] ^= 2;  // the first local header's modification time
    std::string message;
    ASSERT_EQ(unpack(archive, &message), 0) << message;
    EXPECT_EQ(snapshot(m_dest), (Tree{{"a.txt", "one"}, {"empty.zip", empty}}));
}

// Archives written by other programs whose last member is itself an archive,
// stored, so its end record lies in the outer archive's tail.
TEST_F(DirectoryView, ArchiveEndingInAnotherArchiveUnpacks) {
    const fs::path& dir = m_sandbox.path();
    writeFile(dir / "a.txt", "outer\n");
    writeFile(dir / "b.txt", "inner\n");
    ASSERT_EQ(runProgram({"zip", "-q", "inner.zip", "b.txt"}, dir.string()), 0);
    ASSERT_EQ(
        runProgram({"python3", "-c", "import zipfile; zipfile.ZipFile('empty.zip', 'w').close()"},
                   dir.string()),
        0);
    const std::string python =
        "import sys, zipfile\n"
        "with zipfile.ZipFile('x.zip', 'w') as z:\n"
        "    for name in sys.argv[1:]: z.write(name)\n";
    const struct {
        const char* what;
        std::vector<std::string> argv;
    } writers[] = {
        {"zip, a small zip last", {"zip", "-q", "x.zip", "a.txt", "inner.zip"}},
        {"zip, an empty zip last", {"zip", "-q", "x.zip", "a.txt", "empty.zip"}},
        {"bsdtar stored, an empty zip last",
         {"bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf", "x.zip",
          "a.txt", "empty.zip"}},
        {"python zipfile, a small zip last", {"python3", "-c", python, "a.txt", "inner.zip"}},
        {"python zipfile, an empty zip last", {"python3", "-c", python, "a.txt", "empty.zip"}},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.what);
        fs::remove(dir / "x.zip");
        fs::remove_all(m_dest);
        ASSERT_EQ(runProgram(writer.argv, dir.string()), 0);
        ASSERT_EQ(runProgram({"unzip", "-tq", (dir / "x.zip").string()}), 0)
            << "the fixture itself is sound";
        const std::string last = writer.argv.back();
        std::string message;
        EXPECT_EQ(callUnZip("-x -o -q \"" + (dir / "x.zip").string() + "\" \"" + m_dest + "/\" *.*",
                            &message),
                  0)
            << message;
        EXPECT_EQ(snapshot(m_dest), (Tree{{"a.txt", "outer\n"}, {last, readFile(dir / last)}}));
    }
}
