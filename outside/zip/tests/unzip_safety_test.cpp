// UnZip against hostile and foreign archives built byte by byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "raw_zip_builder.h"
#include "test_support.h"

using namespace zip32::test;

namespace {

// Each test gets a fresh sandbox holding in.zip and, once UnZip makes it, dest. The helpers build
// the archive, run UnZip on it and snapshot what landed where.
class UnzipSafety : public ::testing::Test {
protected:
    // The archive sits in the sandbox beside the destination, so anything
    // escaping the destination shows up in the sandbox.
    int unpack(const std::vector<RawEntry>& entries, std::string* message = nullptr,
               const char* options = "-x -o -q") {
        // The destination is passed with a trailing '/' and the pattern *.* so every entry is
        // selected; message receives UnZip's text, and the result code is returned.
        writeFile(m_archive, buildZip(entries));
        return callUnZip(std::string(options) + " \"" + m_archive + "\" \"" + m_dest + "/\" *.*",
                         message);
    }
    std::map<std::string, std::string> sandboxWithoutDest() {
        auto tree = snapshot(m_sandbox.path());
        std::erase_if(tree, [](const auto& item) {
            // rfind with position 0 is a prefix test, so dest and every path below it drop out.
            // What remains is what must not change when UnZip runs.
            return item.first == "in.zip" || item.first.rfind("dest", 0) == 0;
        });
        return tree;
    }

    ScratchDir m_sandbox;
    std::string m_archive = m_sandbox / "in.zip";
    std::string m_dest = m_sandbox / "dest";
};

// Method and host are left to the builder's defaults; tests override fields on the returned entry.
RawEntry stored(std::string name, std::string data = "payload") {
    RawEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    return entry;
}

// Little-endian, zero-filled past 8 bytes (runs of zero fields).
void putLe(std::string& out, uint64_t value, int bytes) {
    // Bytes past the eighth are zeros, so putLe(out, 0, 2 * 4) writes four zero 2-byte fields in
    // one call.
    for (int i = 0; i < bytes; ++i)
        out.push_back(i < 8 ? static_cast<char>((value >> (8 * i)) & 0xFF) : '\0');
}

// Plain CRC-32 from zlib, started from 0, as ZIP headers store it.
uint32_t crcOf(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A 30-byte stored local header followed by its name, with no extra field. Both sizes are the data
// length, so the data, and with it the next header, begins right after the name.
std::string localHeader(const std::string& name, const std::string& data) {
    std::string out;
    putLe(out, 0x04034b50, 4);
    putLe(out, 20, 2);
    putLe(out, 0, 2);  // flags
    putLe(out, 0, 2);  // stored
    putLe(out, 0, 4);  // time, date
    putLe(out, crcOf(data), 4);
    putLe(out, data.size(), 4);
    putLe(out, data.size(), 4);
    putLe(out, name.size(), 2);
    putLe(out, 0, 2);
    return out + name;
}

// Entries whose local headers lie inside each other's data, as the known
// overlapping bombs do: each entry's stored data is the next entry's local
// header and data. Every header agrees with its central record and every CRC
// is right, so only the overlap gives it away.
std::string nestedEntriesArchive(const std::vector<std::string>& names,
                                 const std::string& innermost) {
    // Built from the innermost entry out. For names a, b, c and 1000 bytes, data[2] is those 1000
    // bytes, data[1] is c's 31-byte header plus them (1031 bytes), and data[0] is b's header plus
    // data[1] (1062 bytes).
    std::vector<std::string> data(names.size());
    data.back() = innermost;
    for (size_t i = names.size() - 1; i > 0; --i)
        data[i - 1] = localHeader(names[i], data[i]) + data[i];
    // a's header plus data[0] makes 1093 bytes, holding all three local headers back to back.
    std::string archive = localHeader(names[0], data[0]) + data[0];
    std::string central;
    uint64_t offset = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        putLe(central, 0x02014b50, 4);
        putLe(central, 20, 2);
        putLe(central, 20, 2);
        putLe(central, 0, 2);
        putLe(central, 0, 2);
        putLe(central, 0, 4);
        putLe(central, crcOf(data[i]), 4);
        putLe(central, data[i].size(), 4);
        putLe(central, data[i].size(), 4);
        putLe(central, names[i].size(), 2);
        putLe(central, 0, 2 * 4);  // extra, comment, disk, internal attributes
        putLe(central, 0, 4);
        putLe(central, offset, 4);
        central += names[i];
        // Each next local header starts right after the previous one's name, so for a, b, c the
        // offsets are 0, 31 and 62, each inside the data of the entry before it.
        offset += 30 + names[i].size();
    }
    // End record: two zero 2-byte disk numbers, the entry counts on this disk and in total, the
    // central size and offset, and an empty comment.
    const uint64_t centralOffset = archive.size();
    archive += central;
    putLe(archive, 0x06054b50, 4);
    putLe(archive, 0, 4);
    putLe(archive, names.size(), 2);
    putLe(archive, names.size(), 2);
    putLe(archive, central.size(), 4);
    putLe(archive, centralOffset, 4);
    putLe(archive, 0, 2);
    return archive;
}

// Reads a file ("<dir>" for a folder) by descriptors, folder by folder: an
// unpacked path may be longer than PATH_MAX with the destination in front.
std::string readBelow(const std::string& root, const std::string& relative) {
    // Each component is opened relative to the one before with O_NOFOLLOW, so a link on the way,
    // or a missing folder, ends the walk with "<missing>"; the last component is opened without
    // that flag.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    for (size_t slash; fd >= 0 && (slash = relative.find('/', start)) != std::string::npos;
         start = slash + 1) {
        // The previous descriptor is closed whether openat succeeded or not; a failed openat
        // leaves fd at -1, which stops the loop.
        const int next = ::openat(fd, relative.substr(start, slash - start).c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return "<missing>";
    const int file = ::openat(fd, relative.substr(start).c_str(), O_RDONLY | O_CLOEXEC);
    ::close(fd);
    if (file < 0)
        return "<missing>";
    struct stat st;
    // A folder has nothing to read, so it is reported as "<dir>", the same marker the snapshots in
    // these tests use.
    if (::fstat(file, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(file);
        return "<dir>";
    }
    std::string data;
    char buffer[4096];
    // Reads until end of file; a read error also ends the loop, returning what was read so far.
    for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;)
        data.append(buffer, static_cast<size_t>(n));
    ::close(file);
    return data;
}

std::string repeated(const std::string& part, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += part;
    return text;
}

}  // namespace

// Many central records naming one local header: 100 names for one 4 MiB
// stream of zeros that deflates to a few KiB.
std::string sharedHeaderArchive(size_t names) {
    const std::string zeros(4 << 20, '\0');
    const std::string deflated = rawDeflate(zeros);
    std::string archive;
    // One deflated local header named "a" (name length 1), carrying the CRC and both sizes of the
    // 4 MiB of zeros.
    putLe(archive, 0x04034b50, 4);
    putLe(archive, 20, 2);
    putLe(archive, 0, 2);
    putLe(archive, 8, 2);
    putLe(archive, 0, 4);
    putLe(archive, crcOf(zeros), 4);
    putLe(archive, deflated.size(), 4);
    putLe(archive, zeros.size(), 4);
    putLe(archive, 1, 2);
    putLe(archive, 0, 2);
    archive += "a" + deflated;
    std::string central;
    // The central records a0, a1, ... differ only in their names; each carries the same method,
    // CRC and sizes, so each would inflate the one stream to 4 MiB.
    for (size_t i = 0; i < names; ++i) {
        const std::string name = "a" + std::to_string(i);
        putLe(central, 0x02014b50, 4);
        putLe(central, 20, 2);
        putLe(central, 20, 2);
        putLe(central, 0, 2);
        putLe(central, 8, 2);
        putLe(central, 0, 4);
        putLe(central, crcOf(zeros), 4);
        putLe(central, deflated.size(), 4);
        putLe(central, zeros.size(), 4);
        putLe(central, name.size(), 2);
        putLe(central, 0, 2 * 4);
        putLe(central, 0, 4);
        putLe(central, 0, 4);  // every record names the one local header
        central += name;
    }
    const size_t centralOffset = archive.size();
    archive += central;
    putLe(archive, 0x06054b50, 4);
    putLe(archive, 0, 4);
    putLe(archive, names, 2);
    putLe(archive, names, 2);
    putLe(archive, central.size(), 4);
    putLe(archive, centralOffset, 4);
    putLe(archive, 0, 2);
    return archive;
}

// Both archives must give code 2 with "overlapping entries" in the message, before dest is made or
// anything beside it changes.
TEST_F(UnzipSafety, OverlappingEntriesRefusedBeforeAnythingIsWritten) {
    const std::pair<const char*, std::string> cases[] = {
        // Each entry on its own is sound, CRCs and local headers included.
        {"local headers inside each other's data",
         nestedEntriesArchive({"a", "b", "c"}, std::string(1000, 'z'))},
        {"100 names for one local header (400 MiB from a few KiB)", sharedHeaderArchive(100)},
    };
    for (const auto& [what, archive] : cases) {
        SCOPED_TRACE(what);
        // Written directly, as these archives are not buildZip output.
        writeFile(m_archive, archive);
        const auto before = sandboxWithoutDest();
        std::string message;
        EXPECT_EQ(callUnZip("-x -o -q \"" + m_archive + "\" \"" + m_dest + "/\" *.*", &message), 2);
        EXPECT_NE(message.find("overlapping entries"), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(m_dest));
        EXPECT_EQ(sandboxWithoutDest(), before);
    }
}

// A path below the destination may take PATH_MAX - 1 bytes (4095), as deep
// as Zip can have read a tree; one byte more is refused.
TEST_F(UnzipSafety, EntryCountAndFolderDepthAreBounded) {
    const std::string deepest = repeated("d/", 2047) + "f";  // 4095 bytes
    // The count is read from the end records before anything else, so a
    // ZIP64 end record declaring 200001 entries is refused as it stands.
    std::string many = buildZip({stored("ok.txt")});
    // With no archive comment, the end record is the last 22 bytes, so end is its offset; the
    // ZIP64 end record and its locator go in just before it.
    const size_t end = many.size() - 22;
    std::string zip64End;
    putLe(zip64End, 0x06064b50, 4);
    // 44 is the record's size after its first 12 bytes. The record is 56 bytes in all: the
    // signature, this size, two versions of 45, two zero 4-byte disk numbers, the two 200001
    // counts and 16 zero bytes.
    putLe(zip64End, 44, 8);
    putLe(zip64End, 45, 2);
    putLe(zip64End, 45, 2);
    putLe(zip64End, 0, 8);
    putLe(zip64End, 200001, 8);
    putLe(zip64End, 200001, 8);
    putLe(zip64End, 0, 8 * 2);  // central size and offset: never reached
    std::string locator;
    putLe(locator, 0x07064b50, 4);
    putLe(locator, 0, 4);
    // The locator gives the ZIP64 end record's offset, which after the insertion is end, and one
    // disk in total.
    putLe(locator, end, 8);
    putLe(locator, 1, 4);
    many.insert(end, zip64End + locator);
    // Each case puts a sound ok.txt first, so code 3 with no dest shows the whole archive is
    // refused before any entry is written. deepest + "f" is 4096 bytes, and "d/" + deepest is 4097
    // bytes over 2048 folders.
    const std::pair<const char*, std::string> cases[] = {
        {"path of 4096 bytes", buildZip({stored("ok.txt"), stored(deepest + "f")})},
        {"2048 folders deep", buildZip({stored("ok.txt"), stored("d/" + deepest)})},
        {"folder entry of 4096 bytes", buildZip({stored("ok.txt"), stored(deepest + "ff/", "")})},
        {"name part over 255 bytes", buildZip({stored("ok.txt"), stored(std::string(256, 'n'))})},
        {"200001 entries", many},
    };
    for (const auto& [what, archive] : cases) {
        SCOPED_TRACE(what);
        writeFile(m_archive, archive);
        std::string message;
        EXPECT_EQ(callUnZip("-x -o -q \"" + m_archive + "\" \"" + m_dest + "/\" *.*", &message), 3);
        EXPECT_NE(message, "");
        EXPECT_FALSE(fs::exists(m_dest));
    }
    std::string message;
    // "./" and repeated '/' are not part of the path that is made.
    ASSERT_EQ(unpack({stored(deepest, "deep"), stored("./d//" + repeated("d/", 2046) + "e/", "")},
                     &message),
              0)
        << message;
    EXPECT_EQ(readBelow(m_dest, deepest), "deep");
    EXPECT_EQ(readBelow(m_dest, repeated("d/", 2047) + "e"), "<dir>");
    EXPECT_EQ(message, "");
}

TEST_F(UnzipSafety, DestinationMustBeAbsoluteWithoutDotSteps) {
    writeFile(m_archive, buildZip({stored("a.txt")}));
    // A parent or current-folder step, a relative path and an empty path are each refused with
    // code 1.
    for (const std::string& destination :
         {m_dest + "/../", m_dest + "/./sub/", std::string("dest/"), std::string("."),
          std::string("")}) {
        SCOPED_TRACE(destination);
        std::string message;
        EXPECT_EQ(callUnZip("-x -o -q \"" + m_archive + "\" \"" + destination + "\" *.*", &message),
                  1);
        EXPECT_FALSE(message.empty());
    }
    // A single snapshot entry means UnZip made no folder for any of these destinations.
    EXPECT_EQ(snapshot(m_sandbox.path()).size(), 1u) << "nothing but the archive";
}

TEST_F(UnzipSafety, EscapingEntriesRefusedBeforeAnythingIsWritten) {
    // Host 3 (Unix) with S_IFLNK in the top 16 bits of the external attributes makes this a
    // symbolic link whose stored data is its target, two levels up.
    RawEntry link = stored("link", "../../outside");
    link.madeBy = (3 << 8) | 20;
    link.externalAttributes = (S_IFLNK | 0777u) << 16;
    const std::pair<const char*, RawEntry> cases[] = {
        {"dot-dot", stored("../evil.txt")},
        {"dot-dot inside", stored("sub/../../evil.txt")},
        {"dot-dot with backslashes", stored("sub\\..\\..\\evil.txt")},
        {"absolute", stored(m_sandbox / "evil.txt")},
        {"drive letter", stored("C:\\evil.txt")},
        {"symbolic link", link},
    };
    for (const auto& [what, hostile] : cases) {
        SCOPED_TRACE(what);
        const auto before = sandboxWithoutDest();
        std::string message;
        // A harmless entry first: refusal must come before it is written too.
        EXPECT_EQ(unpack({stored("harmless.txt"), hostile}, &message), 3);
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(sandboxWithoutDest(), before);
        EXPECT_FALSE(fs::exists(m_dest));
    }
    EXPECT_FALSE(fs::exists("/evil.txt"));
}

TEST_F(UnzipSafety, LinkAlreadyInDestinationIsNotFollowed) {
    fs::create_directories(m_dest);
    fs::create_directories(m_sandbox / "outside");
    fs::create_directory_symlink(m_sandbox / "outside", m_dest + "/link");
    // dest/link already points to outside, so link/planted.txt would land there if the link were
    // followed; only a nonzero code is required.
    EXPECT_NE(unpack({stored("link/planted.txt")}), 0);
    EXPECT_TRUE(fs::is_empty(m_sandbox / "outside"));

    // A link in the place of a file is replaced, its target left alone.
    writeFile(m_sandbox / "outside/target.txt", "outside");
    fs::create_symlink(m_sandbox / "outside/target.txt", m_dest + "/file.txt");
    // "./" names the destination itself as a folder entry; the run must still succeed and write
    // file.txt in place of the link.
    EXPECT_EQ(unpack({stored("./", ""), stored("file.txt", "inside")}), 0);
    EXPECT_EQ(readFile(m_sandbox / "outside/target.txt"), "outside");
    EXPECT_FALSE(fs::is_symlink(m_dest + "/file.txt"));
    EXPECT_EQ(readFile(m_dest + "/file.txt"), "inside");
}

// A destination that is itself a link would send every file where it points:
// refused however the path ends, nothing written there, no dangling link's
// target made. A link further up the path is the caller's and is followed.
TEST_F(UnzipSafety, DestinationThatIsALinkIsRefused) {
    const fs::path outside = m_sandbox.path() / "outside";
    const fs::path missing = m_sandbox.path() / "missing";
    fs::create_directories(outside);
    writeFile(m_archive, buildZip({stored("a.txt"), stored("sub/b.txt")}));
    struct Case {
        const char* what;
        fs::path target;
        const char* ending;
    };
    const Case cases[] = {
        {"link to a folder, given with '/'", outside, "/"},
        {"link to a folder, given without", outside, ""},
        {"link to a folder, given with '//'", outside, "//"},
        {"dangling link", missing, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's link, not its target; on the first pass nothing is there and
        // fs::remove just returns false.
        fs::remove(m_dest);
        fs::create_directory_symlink(c.target, m_dest);
        std::string message;
        EXPECT_EQ(
            callUnZip("-x -o -q \"" + m_archive + "\" \"" + m_dest + c.ending + "\" *.*", &message),
            6);
        // The message names the destination without the given ending, so '/', no ending and '//'
        // all give the same text.
        EXPECT_EQ(message, "destination folder is a symbolic link: " + m_dest);
        EXPECT_TRUE(fs::is_empty(outside));
        // For the dangling link, the link's target must not be created.
        EXPECT_FALSE(fs::exists(missing));
    }
    fs::remove(m_dest);
    // via is a link higher up the path, while dest below it is an ordinary new folder, so the run
    // succeeds and the tree lands in outside/dest.
    fs::create_directory_symlink(outside, m_sandbox.path() / "via");
    std::string message;
    EXPECT_EQ(callUnZip("-x -o -q \"" + m_archive + "\" \"" + m_sandbox / "via/dest" + "/\" *.*",
                        &message),
              0)
        << message;
    EXPECT_EQ(snapshot(outside),
              (std::map<std::string, std::string>{{"dest", "<dir>"},
                                                  {"dest/a.txt", "payload"},
                                                  {"dest/sub", "<dir>"},
                                                  {"dest/sub/b.txt", "payload"}}));
}

// Entries that make one file are written in order, so the last one stays;
// the result names each one it replaced, escaped as any name in a message.
TEST_F(UnzipSafety, EntriesNamingOneFileKeepTheLastAndAreNamed) {
    const std::string replaced = "entries replaced by a later entry of the same name: ";
    RawEntry unixBackslash = stored("a\\b.txt", "unix");
    unixBackslash.madeBy = (3 << 8) | 20;
    unixBackslash.externalAttributes = (S_IFREG | 0644u) << 16;
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        std::map<std::string, std::string> tree;
        std::string note;
    };
    // In the note, each replaced entry is named as the archive stores it, in the order met, and
    // the file keeps the last entry's content.
    const Case cases[] = {
        {"aliases of one path",
         {stored("a/b.txt", "1"), stored("a//b.txt", "2"), stored("./a/b.txt", "3")},
         {{"a", "<dir>"}, {"a/b.txt", "3"}},
         replaced + "2 (a/b.txt, a//b.txt)"},
        {"one name twice",
         {stored("x.txt", "old"), stored("y.txt"), stored("x.txt", "new")},
         {{"x.txt", "new"}, {"y.txt", "payload"}},
         replaced + "1 (x.txt)"},
        {"a Windows backslash",
         {stored("a\\b.txt", "win"), stored("a/b.txt", "slash")},
         {{"a", "<dir>"}, {"a/b.txt", "slash"}},
         replaced + "1 (a\\b.txt)"},
        {"control characters",
         {stored("e\x1B[2J.txt", "1"), stored("e\x1B[2J.txt", "2")},
         {{"e\x1B[2J.txt", "2"}},
         replaced + "1 (e\\x1B[2J.txt)"},
        {"other case, Unix backslash and a folder: other names",
         {stored("Read.me", "1"), stored("read.me", "2"), stored("a/", ""), stored("a//", ""),
          unixBackslash, stored("a/b.txt", "slash")},
         {{"Read.me", "1"},
          {"read.me", "2"},
          {"a", "<dir>"},
          {"a\\b.txt", "unix"},
          {"a/b.txt", "slash"}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing dest makes each case start from an empty destination.
        fs::remove_all(m_dest);
        std::string message;
        ASSERT_EQ(unpack(c.entries, &message), 0) << message;
        EXPECT_EQ(snapshot(m_dest), c.tree);
        EXPECT_EQ(message, c.note);
    }
    // The count comes first, so a cut message still says how many.
    std::vector<RawEntry> many(301, stored(std::string(200, 'n')));
    fs::remove_all(m_dest);
    std::string message;
    ASSERT_EQ(unpack(many, &message), 0) << message;
    EXPECT_EQ(message.rfind(replaced + "300 (nnn", 0), 0u) << message;
    // Without -o the second is an existing file, as any file already there.
    fs::remove_all(m_dest);
    // Without -o, the second alias of a/b.txt meets the file the first one wrote, giving 6 and a
    // message naming the path as made.
    EXPECT_EQ(unpack({stored("a/b.txt", "1"), stored("./a/b.txt", "2")}, &message, "-x -q"), 6);
    EXPECT_EQ(message, "file exists: a/b.txt");
}

// CP932 and UTF-8 names must come out as one UTF-8 tree. The Unicode path extra field wins over
// the CP932 name, bit 11 takes a name as UTF-8, and a 0x5C inside a double-byte character is not
// taken as a separator.
TEST_F(UnzipSafety, JapaneseNamesFromCp932AndUnicodeField) {
    // ソース\データ.txt in CP932: ソ ends in 0x5C, the byte of a backslash.
    const std::string sorce = "\x83\x5C\x81\x5B\x83\x58";
    const std::string data = "\x83\x66\x81\x5B\x83\x5E";
    RawEntry withField = stored("\x96\xBC\x91\x4F.txt", "field");  // 名前.txt in CP932
    withField.extra = unicodePathField(withField.name, "ユニコード名.txt");
    RawEntry flagged = stored("フラグ付き.txt", "flagged");
    flagged.flags = 1 << 11;
    RawEntry deflated = stored(sorce + "\\" + data + ".txt", std::string(5000, 'x'));
    deflated.method = 8;
    std::string message;
    ASSERT_EQ(unpack({stored(sorce + "/", ""), deflated, withField, flagged}, &message), 0)
        << message;
    const std::map<std::string, std::string> expected = {
        {"ソース", "<dir>"},
        {"ソース/データ.txt", std::string(5000, 'x')},
        {"ユニコード名.txt", "field"},
        {"フラグ付き.txt", "flagged"},
    };
    EXPECT_EQ(snapshot(m_dest), expected);
    struct stat st;
    // The modification time is the builder's DOS stamp read as local time, so the year and hour
    // match in whatever time zone the test runs.
    ASSERT_EQ(stat((m_dest + "/ユニコード名.txt").c_str(), &st), 0);
    struct tm local = {};
    localtime_r(&st.st_mtime, &local);
    EXPECT_EQ(local.tm_year + 1900, 2020);
    EXPECT_EQ(local.tm_hour, 12);
}

TEST_F(UnzipSafety, BadDataFailsAndLeavesNoFile) {
    // 8 MiB of zeros deflated but declared as 1000 bytes: inflating past the declared size must
    // fail with 5.
    RawEntry bomb = stored("bomb.bin", std::string(8 << 20, '\0'));
    bomb.method = 8;
    bomb.declaredSize = 1000;
    RawEntry badCrc = stored("crc.txt", "some data");
    badCrc.crc = 0x12345678;
    RawEntry encrypted = stored("secret.txt", std::string(30, '\x5A'));
    // Bit 0 marks the entry as encrypted; with no password set the result is 8.
    encrypted.flags = 1;
    RawEntry huge = stored("huge.bin", "x");
    huge.zip64Size = 1ull << 60;  // far beyond any free space
    struct Case {
        const char* what;
        RawEntry entry;
        int code;
    };
    // Each case must give its code, leave a message and leave nothing under dest.
    const Case cases[] = {
        {"size lies (bomb)", bomb, 5},
        {"crc mismatch", badCrc, 5},
        {"encrypted, no password set", encrypted, 8},
        {"declared size beyond free space", huge, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dest);
        std::string message;
        EXPECT_EQ(unpack({c.entry}, &message), c.code);
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(snapshot(m_dest), (std::map<std::string, std::string>{}));
    }
}

TEST_F(UnzipSafety, TruncatedOrGarbageArchivesFail) {
    RawEntry big = stored("big.txt", std::string(20000, 'a'));
    big.method = 8;
    const std::string whole = buildZip({stored("a.txt"), big, stored("dir/b.txt", "bbb")});
    // Cuts at 0, 10 and 40 bytes, at half the archive, and at 30 and 1 byte short of the end; the
    // last cut loses only the final byte of the end record. Each must fail with a message.
    for (size_t cut : {size_t(0), size_t(10), size_t(40), whole.size() / 2, whole.size() - 30,
                       whole.size() - 1}) {
        SCOPED_TRACE(cut);
        writeFile(m_archive, whole.substr(0, cut));
        std::string message;
        EXPECT_NE(callUnZip("-x -o -q \"" + m_archive + "\" \"" + m_dest + "/\" *.*", &message), 0);
        EXPECT_FALSE(message.empty());
    }
    // A missing archive fails as well.
    EXPECT_NE(callUnZip("-x -o -q \"" + m_sandbox / "missing.zip" + "\" \"" + m_dest + "/\" *.*"),
              0);
}

TEST_F(UnzipSafety, ExistingFilesReplacedOnlyWithOverwrite) {
    fs::create_directories(m_dest);
    writeFile(m_dest + "/a.txt", "old");
    // Without -o, an existing file gives 6 and is left as it was; the default options include -o
    // and replace it.
    EXPECT_EQ(unpack({stored("a.txt", "new")}, nullptr, "-x -q"), 6);
    EXPECT_EQ(readFile(m_dest + "/a.txt"), "old");
    EXPECT_EQ(unpack({stored("a.txt", "new")}), 0);
    EXPECT_EQ(readFile(m_dest + "/a.txt"), "new");
    EXPECT_EQ(snapshot(m_dest).size(), 1u);  // no temporary file left behind
}

TEST_F(UnzipSafety, PatternsSelectEntries) {
    // The run also succeeds without -q.
    EXPECT_EQ(unpack({stored("a.txt"), stored("b.bin")}, nullptr, "-x -o"), 0);
    writeFile(m_archive, buildZip({stored("a.txt"), stored("b.bin")}));
    fs::remove_all(m_dest);
    // A destination without a trailing '/' is accepted, and *.txt selects a.txt alone.
    EXPECT_EQ(callUnZip("-x -o \"" + m_archive + "\" \"" + m_dest + "\" *.txt"), 0);
    EXPECT_EQ(snapshot(m_dest), (std::map<std::string, std::string>{{"a.txt", "payload"}}));
}
