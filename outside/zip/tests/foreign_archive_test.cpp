// UnZip against archives other programs write: made here by bsdtar and
// Info-ZIP's zip (installed by scripts/setup) in the ways that differ from
// what our own Zip writes (data descriptors, ZIP64 fields in one header only,
// streamed to a pipe), and byte-built quirks of old DOS and Windows zippers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "raw_zip_builder.h"
#include "test_support.h"

using namespace zip32::test;

namespace {

using Tree = std::map<std::string, std::string>;

struct Writer {
    const char* what;
    std::vector<std::string> argv;  // run in the scratch folder; "x.zip" is the archive
    bool toPipe = false;            // the archive is what the program writes to its stdout
    std::string input = {};
    Tree expected = {};  // empty: the source tree
};

class ForeignArchives : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_scratch.path() / "d/sub");
        fs::create_directories(m_scratch.path() / "d/empty");
        writeFile(m_scratch.path() / "d/a.txt", "hi\n");
        std::string text;
        for (int i = 0; text.size() < 200000; ++i)
            text += "line " + std::to_string(i) + " of a file big enough to deflate\n";
        writeFile(m_scratch.path() / "d/sub/big.txt", text);
        writeFile(m_scratch.path() / "d/sub/empty.dat", "");
        m_source = snapshot(m_scratch.path());
        std::erase_if(m_source, [](const auto& item) { return item.first.rfind("d", 0) != 0; });
    }

    void runTable(const std::vector<Writer>& writers) {
        for (const Writer& writer : writers) {
            SCOPED_TRACE(writer.what);
            const std::string archive = m_scratch / "x.zip";
            fs::remove(archive);
            if (writer.toPipe) {
                int status = -1;
                writeFile(archive,
                          pipeProgram(writer.argv, m_scratch.path(), writer.input, status));
                ASSERT_EQ(status, 0);
            } else {
                ASSERT_EQ(runProgram(writer.argv, m_scratch.path()), 0);
            }
            ASSERT_EQ(runProgram({"unzip", "-tq", archive}), 0) << "the fixture itself is sound";
            const std::string dest = m_scratch / "out";
            fs::remove_all(dest);
            std::string message;
            EXPECT_EQ(callUnZip("-x -o -q \"" + archive + "\" \"" + dest + "/\" *.*", &message), 0)
                << message;
            EXPECT_EQ(snapshot(dest), writer.expected.empty() ? m_source : writer.expected);
        }
    }

    ScratchDir m_scratch;
    Tree m_source;
};

}  // namespace

TEST_F(ForeignArchives, WrittenByBsdtar) {
    runTable({
        {"bsdtar -a -cf x.zip", {"bsdtar", "-a", "-cf", "x.zip", "d"}},
        {"bsdtar to a pipe (data descriptors)",
         {"bsdtar", "--format", "zip", "-cf", "-", "d"},
         true},
        {"bsdtar ZIP64",
         {"bsdtar", "--format", "zip", "--options", "zip:zip64", "-cf", "x.zip", "d"}},
        {"bsdtar stored",
         {"bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf", "x.zip", "d"}},
    });
}

TEST_F(ForeignArchives, WrittenByInfoZip) {
    runTable({
        {"zip -r", {"zip", "-qr", "x.zip", "d"}},
        {"zip -fz (ZIP64 fields)", {"zip", "-qr", "-fz", "x.zip", "d"}},
        {"zip -fd (data descriptors)", {"zip", "-qr", "-fd", "x.zip", "d"}},
        {"zip -r - d | cat (streamed)", {"zip", "-qr", "-", "d"}, true},
        {"echo x | zip (stdin to stdout)", {"zip", "-q"}, true, "x\n", {{"-", "x\n"}}},
    });
}

// python3's zipfile stores whatever names and modes it is given: a file only
// its owner may write, one anybody may only run, and one file named twice.
TEST_F(ForeignArchives, WrittenByPythonZipfile) {
    const char* script =
        "import warnings, zipfile\n"
        "warnings.simplefilter('ignore')\n"
        "with zipfile.ZipFile('x.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for name, data, mode in [('d/locked', 'w', 0o200), ('d/run', 'x', 0o111),\n"
        "                             ('d/twice.txt', 'first', 0o644),\n"
        "                             ('./d/twice.txt', 'second', 0o644)]:\n"
        "        info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))\n"
        "        info.create_system = 3\n"
        "        info.external_attr = (0o100000 | mode) << 16\n"
        "        z.writestr(info, data)\n";
    ASSERT_EQ(runProgram({"python3", "-c", script}, m_scratch.path()), 0);
    const std::string archive = m_scratch / "x.zip";
    ASSERT_EQ(runProgram({"unzip", "-tq", archive}), 0) << "the fixture itself is sound";
    const std::string dest = m_scratch / "out";
    const mode_t umaskNow = ::umask(022);
    std::string message;
    const int result = callUnZip("-x -o -q \"" + archive + "\" \"" + dest + "/\" *.*", &message);
    ::umask(umaskNow);
    ASSERT_EQ(result, 0) << message;
    EXPECT_EQ(message, "entries replaced by a later entry of the same name: 1 (d/twice.txt)");
    EXPECT_EQ(snapshot(dest),
              (Tree{{"d", "<dir>"}, {"d/locked", "w"}, {"d/run", "x"}, {"d/twice.txt", "second"}}));
    for (const auto& [name, mode] : {std::pair{"d/locked", 0600u}, std::pair{"d/run", 0711u}}) {
        struct stat st;
        ASSERT_EQ(::stat((dest + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
}

class ForeignQuirks : public ::testing::Test {
protected:
    int unpack(const std::vector<RawEntry>& entries, std::string* message = nullptr) {
        writeFile(m_archive, buildZip(entries));
        return callUnZip("-x -o -q \"" + m_archive + "\" \"" + m_dest + "/\" *.*", message);
    }

    ScratchDir m_sandbox;
    std::string m_archive = m_sandbox / "in.zip";
    std::string m_dest = m_sandbox / "dest";
};

RawEntry entry(std::string name, std::string data = "data", uint16_t madeBy = 20,
               uint32_t attributes = 0) {
    RawEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.madeBy = madeBy;
    e.externalAttributes = attributes;
    return e;
}

constexpr uint16_t kMadeOnUnix = (3 << 8) | 20;

// Names no decoding but the last can read still give every entry a readable
// name; a name that is UTF-8 or CP932 keeps its reading beside them.
TEST_F(ForeignQuirks, UndecodableNamesFallBackToCp437) {
    std::string message;
    ASSERT_EQ(unpack({entry("Caf\x82.txt", "dos"), entry("\x8F\xE0\xA8\xA2\xA5\xE2.txt", "cp866"),
                      entry("\x96\xBC\x91\x4F.txt", "cp932")},
                     &message),
              0)
        << message;
    EXPECT_EQ(snapshot(m_dest),
              (Tree{{"Café.txt", "dos"}, {"Åα¿óÑΓ.txt", "cp866"}, {"名前.txt", "cp932"}}));
}

// MS-DOS zippers mark a folder by its directory attribute (0x10) alone.
TEST_F(ForeignQuirks, FolderByDirectoryAttributeWithoutSlash) {
    std::string message;
    ASSERT_EQ(unpack({entry("docs", "", 20, 0x10), entry("docs/readme.txt", "read me"),
                      entry("unixdir", "", kMadeOnUnix, (S_IFDIR | 0755u) << 16),
                      entry("unixdir/x", "x", kMadeOnUnix, (S_IFREG | 0644u) << 16)},
                     &message),
              0)
        << message;
    EXPECT_EQ(snapshot(m_dest), (Tree{{"docs", "<dir>"},
                                      {"docs/readme.txt", "read me"},
                                      {"unixdir", "<dir>"},
                                      {"unixdir/x", "x"}}));
}

// Stored Unix permission bits come back (less the umask), never setuid,
// setgid or sticky; entries from other systems get the usual 0666. The owner
// can always read and write what is unpacked (a stored 0200 or 0111 too) and
// go into its folders, whose stored modes are not taken, even under a umask
// that takes the owner's bits.
TEST_F(ForeignQuirks, UnixPermissionsAreRestored) {
    const std::vector<RawEntry> entries = {
        entry("run.sh", "#!/bin/sh\n", kMadeOnUnix, (S_IFREG | 0755u) << 16),
        entry("setuid", "x", kMadeOnUnix, (S_IFREG | 06755u) << 16),
        entry("sticky", "x", kMadeOnUnix, (S_IFREG | 01777u) << 16),
        entry("private", "x", kMadeOnUnix, (S_IFREG | 0600u) << 16),
        entry("write-only", "x", kMadeOnUnix, (S_IFREG | 0200u) << 16),
        entry("exec-only", "x", kMadeOnUnix, (S_IFREG | 0111u) << 16),
        entry("others-only", "x", kMadeOnUnix, (S_IFREG | 0044u) << 16),
        entry("dos.txt", "x"),
        entry("closed/", "", kMadeOnUnix, (S_IFDIR | 0500u) << 16),
        entry("closed/inside", "x", kMadeOnUnix, (S_IFREG | 0400u) << 16),
        entry("made/inside", "x", kMadeOnUnix, (S_IFREG | 0644u) << 16),
    };
    struct Case {
        mode_t umask;
        std::vector<std::pair<const char*, mode_t>> modes;
    };
    const Case cases[] = {
        {022,
         {{"run.sh", 0755},
          {"setuid", 0755},
          {"sticky", 0755},
          {"private", 0600},
          {"write-only", 0600},
          {"exec-only", 0711},
          {"others-only", 0644},
          {"dos.txt", 0644},
          {"closed", 0755},
          {"closed/inside", 0600},
          {"made", 0755}}},
        {0277,
         {{"run.sh", 0700},
          {"write-only", 0600},
          {"exec-only", 0700},
          {"dos.txt", 0600},
          {"closed", 0700},
          {"closed/inside", 0600},
          {"made", 0700}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.umask);
        fs::remove_all(m_dest);
        fs::create_directories(m_dest);
        const mode_t umaskNow = ::umask(c.umask);
        std::string message;
        const int result = unpack(entries, &message);
        ::umask(umaskNow);
        ASSERT_EQ(result, 0) << message;
        for (const auto& [name, mode] : c.modes) {
            struct stat st;
            ASSERT_EQ(::stat((m_dest + "/" + name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, mode) << name;
        }
    }
}

// A backslash is a separator only in names made outside Unix.
TEST_F(ForeignQuirks, BackslashSeparatesOnlyOutsideUnix) {
    ASSERT_EQ(unpack({entry("win\\file.txt", "w"),
                      entry("unix\\name.txt", "u", kMadeOnUnix, (S_IFREG | 0644u) << 16)}),
              0);
    EXPECT_EQ(snapshot(m_dest),
              (Tree{{"win", "<dir>"}, {"win/file.txt", "w"}, {"unix\\name.txt", "u"}}));
}
