// UnZip and UnZipList on archives other than ZIP, made here by the programs
// people make them with (lha, 7z, bsdtar, genisoimage, xorriso, gcab; all
// installed by scripts/setup). Each tree UnZip unpacks is compared with the
// one the writer's own reader (or bsdtar) extracts from the same archive.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cstdlib>
#include <functional>

#include "test_support.h"
#include "unzip32.h"

using namespace zip32::test;

namespace {

using Tree = std::map<std::string, std::string>;

// Reports whether tool is an executable file in a PATH folder, using /usr/bin:/bin when PATH is
// unset. The <= bound also tries the empty segment after a trailing colon: for PATH "/usr/bin:"
// the candidates are /usr/bin/tool and then /tool.
bool onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + tool;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        // end is at most folders.size(), so start passes the size only after the last segment,
        // which ends the loop.
        start = end + 1;
    }
    return false;
}

// A tree with each file's bytes reduced to their size and a hash, so that a
// difference prints as a name rather than as megabytes.
Tree digest(const Tree& tree) {
    // For example, "hi\n" becomes "3 bytes #" followed by its std::hash. The "<dir>" and "<link>"
    // markers stay as they are.
    Tree out;
    for (const auto& [name, content] : tree)
        out[name] = content == "<dir>" || content == "<link>"
                        ? content
                        : std::to_string(content.size()) + " bytes #" +
                              std::to_string(std::hash<std::string>{}(content));
    return out;
}

// One entry as UnZipList reports it; isFolder is the callback's flag tested for nonzero.
struct Listed {
    std::string name;
    uint64_t size;
    bool isFolder;
};

int listArchive(const std::string& archive, std::vector<Listed>& entries,
                std::string* reason = nullptr) {
    // UnZipList writes its text into this 512-byte buffer, which is copied to reason whatever the
    // result.
    char text[512] = {};
    const int result = UnZipList(
        archive.c_str(),
        [](void* userData, const char* name, uint64_t size, uint32_t, int32_t isFolder) {
            static_cast<std::vector<Listed>*>(userData)->push_back({name, size, isFolder != 0});
        },
        &entries, text, sizeof text);
    if (reason)
        *reason = text;
    return result;
}

int unpack(const std::string& archive, const std::string& dest, std::string* message = nullptr) {
    // Extracts every entry (*.*) into dest with -o and -q and returns UnZip's code, with its text
    // in message. The hidden-names test relies on -o letting an existing file be replaced.
    return callUnZip("-x -o -q \"" + archive + "\" \"" + dest + "/\" *.*", message);
}

// One row of runTable: the tool looked up on PATH, the command that writes the archive, and the
// reference extractor.
struct Writer {
    std::string what;
    const char* tool;
    std::vector<std::string> write;    // run in src/; writes ../x.<suffix>
    std::vector<std::string> extract;  // run in ref/; "ARCHIVE" is the archive's path
    std::string suffix;
};

class ArchiveFormats : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture holds a small file, a compressible text of at least 200000 bytes, 150000
        // random bytes, an empty file, an empty folder and a Japanese folder and file name.
        const fs::path d = m_scratch.path() / "src/d";
        fs::create_directories(d / "sub");
        fs::create_directories(d / "empty");
        fs::create_directories(d / "日本語");
        writeFile(d / "a.txt", "hi\n");
        std::string text;
        for (int i = 0; text.size() < 200000; ++i)
            text += "line " + std::to_string(i) + " of a file big enough to compress\n";
        writeFile(d / "sub/big.txt", text);
        writeFile(d / "sub/noise.bin", randomBytes(150000, 11));
        writeFile(d / "sub/empty.dat", "");
        writeFile(d / "日本語/表示ソフト.txt", "kanji\n");
        // Keys are relative to src/, so every one starts with d/.
        m_source = snapshot(m_scratch.path() / "src");
    }

    // Writes each archive, extracts it with the reference reader and with
    // UnZip, and compares both trees (and UnZipList with what UnZip wrote).
    void runTable(const std::vector<Writer>& writers) {
        for (const Writer& writer : writers) {
            SCOPED_TRACE(writer.what);
            // A missing tool fails the row rather than skipping it, and the loop moves on to the
            // next writer.
            if (!onPath(writer.tool)) {
                ADD_FAILURE() << writer.tool << " is not installed (scripts/setup installs it)";
                continue;
            }
            const std::string archive = m_scratch / ("x" + writer.suffix);
            const std::string ref = m_scratch / "ref";
            const std::string out = m_scratch / "out";
            // Files left by the previous row are removed, so one writer's output never reaches the
            // next row's trees.
            fs::remove(archive);
            fs::remove_all(ref);
            fs::remove_all(out);
            fs::create_directories(ref);
            // An ASSERT here leaves runTable altogether, so the remaining rows do not run.
            ASSERT_EQ(runProgram(writer.write, (m_scratch.path() / "src").string()), 0);
            std::vector<std::string> extract = writer.extract;
            // Only an argument exactly equal to "ARCHIVE" is replaced with the archive's full
            // path.
            for (std::string& arg : extract)
                if (arg == "ARCHIVE")
                    arg = archive;
            ASSERT_EQ(runProgram(extract, ref), 0) << "the reference reader takes the archive";
            const Tree expected = snapshot(ref);
            // Without this check, a writer that stored nothing would produce two empty trees that
            // compare equal.
            ASSERT_TRUE(expected.contains("d/日本語/表示ソフト.txt")) << "the fixture itself";

            std::string message;
            EXPECT_EQ(unpack(archive, out, &message), 0) << message;
            const Tree unpacked = snapshot(out);
            // Both trees are digested, so a mismatch names the files instead of printing their
            // contents.
            EXPECT_EQ(digest(unpacked), digest(expected));

            std::vector<Listed> listed;
            ASSERT_EQ(listArchive(archive, listed, &message), 0) << message;
            for (const Listed& entry : listed) {
                std::string name = entry.name;
                // Folder entries may end in '/', while snapshot keys do not.
                while (!name.empty() && name.back() == '/')
                    name.pop_back();
                // An entry naming the destination itself would match no key of the unpacked tree.
                ASSERT_FALSE(name.empty() || name == ".") << "the destination itself is no entry";
                ASSERT_TRUE(unpacked.contains(name)) << entry.name;
                // A folder must have unpacked as a directory, and a file to the listed
                // uncompressed size.
                if (entry.isFolder)
                    EXPECT_EQ(unpacked.at(name), "<dir>") << entry.name;
                else
                    EXPECT_EQ(unpacked.at(name).size(), entry.size) << entry.name;
            }
        }
    }

    ScratchDir m_scratch;
    Tree m_source;
};

// For example, lha("1", "6", "../x.lzh") runs lha with the command a1o6y over the folder d.
std::vector<std::string> lha(const std::string& level, const std::string& method,
                             const std::string& archive) {
    // jLHA reads file names through the locale; "y" stores them as Shift-JIS.
    // The header level goes before "o" and the method: "ao50" is level 2.
    return {"env", "LC_ALL=C.UTF-8", "lha", "a" + level + "o" + method + "y", archive, "d"};
}

// Extracts with the same locale and Shift-JIS option that lha() writes with, so names decode
// alike.
const std::vector<std::string> kLhaExtract = {"env", "LC_ALL=C.UTF-8", "lha", "xqy", "ARCHIVE"};
const std::vector<std::string> k7zExtract = {"7z", "x", "-bd", "-y", "ARCHIVE"};
const std::vector<std::string> kBsdtarExtract = {"bsdtar", "-xf", "ARCHIVE"};

}  // namespace

TEST_F(ArchiveFormats, LzhFromLhaEveryMethodAndHeaderLevelWithShiftJisNames) {
    std::vector<Writer> writers;
    // Three methods by three header levels make nine archives.
    for (const char* method : {"5", "6", "7"})
        for (const char* level : {"0", "1", "2"}) {
            writers.push_back({std::string("lh") + method + " header level " + level, "lha",
                               lha(level, method, "../x.lzh"), kLhaExtract, ".lzh"});
        }
    runTable(writers);
}

TEST_F(ArchiveFormats, SevenZipEveryCommonMethodSolidOrNot) {
    // The options go between "7z a -bd -y" and the archive and folder.
    auto sevenZip = [](std::vector<std::string> options) {
        std::vector<std::string> argv = {"7z", "a", "-bd", "-y"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"../x.7z", "d"});
        return argv;
    };
    // Each row writes ../x.7z with one coder; -ms turns solid blocks on or off where it is named.
    runTable({
        {"LZMA2 solid", "7z", sevenZip({"-m0=LZMA2", "-ms=on"}), k7zExtract, ".7z"},
        {"LZMA2 one block per file", "7z", sevenZip({"-m0=LZMA2", "-ms=off"}), k7zExtract, ".7z"},
        {"LZMA", "7z", sevenZip({"-m0=LZMA"}), k7zExtract, ".7z"},
        {"PPMd", "7z", sevenZip({"-m0=PPMd"}), k7zExtract, ".7z"},
        {"BCJ then LZMA", "7z", sevenZip({"-m0=BCJ", "-m1=LZMA"}), k7zExtract, ".7z"},
        {"BZip2", "7z", sevenZip({"-m0=BZip2"}), k7zExtract, ".7z"},
        {"Deflate", "7z", sevenZip({"-m0=Deflate"}), k7zExtract, ".7z"},
        {"stored", "7z", sevenZip({"-m0=Copy"}), k7zExtract, ".7z"},
    });
}

TEST_F(ArchiveFormats, TarsCompressedEveryWayAndCpioFromBsdtar) {
    // Builds "bsdtar <options> -cf archive d", so the format and compression flags come before the
    // mode.
    auto bsdtar = [](std::vector<std::string> options, const std::string& archive) {
        std::vector<std::string> argv = {"bsdtar"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-cf", archive, "d"});
        return argv;
    };
    // The compression rows keep bsdtar's default format; the --format rows write uncompressed tar,
    // cpio or 7z.
    runTable({
        {"tar", "bsdtar", bsdtar({}, "../x.tar"), kBsdtarExtract, ".tar"},
        {"tar.gz", "bsdtar", bsdtar({"-z"}, "../x.tar.gz"), kBsdtarExtract, ".tar.gz"},
        {"tar.bz2", "bsdtar", bsdtar({"-j"}, "../x.tar.bz2"), kBsdtarExtract, ".tar.bz2"},
        {"tar.xz", "bsdtar", bsdtar({"-J"}, "../x.tar.xz"), kBsdtarExtract, ".tar.xz"},
        {"tar.zst", "bsdtar", bsdtar({"--zstd"}, "../x.tar.zst"), kBsdtarExtract, ".tar.zst"},
        {"tar.lz4", "bsdtar", bsdtar({"--lz4"}, "../x.tar.lz4"), kBsdtarExtract, ".tar.lz4"},
        {"GNU tar", "bsdtar", bsdtar({"--format", "gnutar"}, "../x.tar"), kBsdtarExtract, ".tar"},
        {"ustar", "bsdtar", bsdtar({"--format", "ustar"}, "../x.tar"), kBsdtarExtract, ".tar"},
        {"cpio newc", "bsdtar", bsdtar({"--format", "newc"}, "../x.cpio"), kBsdtarExtract, ".cpio"},
        {"cpio odc", "bsdtar", bsdtar({"--format", "odc"}, "../x.cpio"), kBsdtarExtract, ".cpio"},
        {"7z by bsdtar", "bsdtar", bsdtar({"--format", "7zip"}, "../x.7z"), kBsdtarExtract, ".7z"},
    });
}

// genisoimage and xorriso image the current folder as ".", while the bsdtar row names d itself.
// bsdtar extracts every image.
TEST_F(ArchiveFormats, IsoImagesWithJolietRockRidgeAndJapaneseNames) {
    // The image's root is src/, so d/ is a folder of the image.
    runTable({
        {"genisoimage Joliet and Rock Ridge",
         "genisoimage",
         {"genisoimage", "-quiet", "-J", "-R", "-o", "../x.iso", "."},
         kBsdtarExtract,
         ".iso"},
        {"genisoimage Joliet only",
         "genisoimage",
         {"genisoimage", "-quiet", "-J", "-joliet-long", "-o", "../x.iso", "."},
         kBsdtarExtract,
         ".iso"},
        {"xorriso Rock Ridge and Joliet",
         "xorriso",
         {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", "../x.iso", "."},
         kBsdtarExtract,
         ".iso"},
        {"bsdtar iso9660",
         "bsdtar",
         {"bsdtar", "--format", "iso9660", "-cf", "../x.iso", "d"},
         kBsdtarExtract,
         ".iso"},
    });
}

// Files are named one by one, and gcab itself extracts into ref/.
TEST_F(ArchiveFormats, CabinetsFromGcabWithWindowsSeparators) {
    // gcab keeps no folders of their own: the empty one is not in the cabinet.
    runTable({
        {"gcab stored",
         "gcab",
         {"gcab", "-c", "../x.cab", "d/a.txt", "d/sub/big.txt", "d/sub/noise.bin",
          "d/sub/empty.dat", "d/日本語/表示ソフト.txt"},
         {"gcab", "-x", "-C", ".", "ARCHIVE"},
         ".cab"},
        {"gcab MSZIP",
         "gcab",
         {"gcab", "-c", "-z", "../x.cab", "d/a.txt", "d/sub/big.txt", "d/sub/noise.bin",
          "d/sub/empty.dat", "d/日本語/表示ソフト.txt"},
         {"gcab", "-x", "-C", ".", "ARCHIVE"},
         ".cab"},
    });
}

TEST_F(ArchiveFormats, HardLinksUnpackAsCopiesOfTheirFile) {
    const fs::path d = m_scratch.path() / "src/d";
    // Two more names for noise.bin's inode give three entries with the same bytes, and UnZip must
    // unpack each one as a full file.
    ASSERT_EQ(::link((d / "sub/noise.bin").c_str(), (d / "again.bin").c_str()), 0);
    ASSERT_EQ(::link((d / "sub/noise.bin").c_str(), (d / "sub/third.bin").c_str()), 0);
    // Empty files of an image share one place: readers report them as links.
    writeFile(d / "empty2.dat", "");
    // A second and third empty file beside sub/empty.dat, for the image case that the comment
    // above describes.
    writeFile(d / "empty3.dat", "");
    auto bsdtar = [](std::vector<std::string> options, const std::string& archive) {
        std::vector<std::string> argv = {"bsdtar"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-cf", archive, "d"});
        return argv;
    };
    // The rows cover pax tar and both cpio forms, plain and compressed, and a Rock Ridge image.
    runTable({
        {"pax tar", "bsdtar", bsdtar({}, "../x.tar"), kBsdtarExtract, ".tar"},
        {"cpio newc (data with the last link)", "bsdtar", bsdtar({"--format", "newc"}, "../x.cpio"),
         kBsdtarExtract, ".cpio"},
        {"cpio odc", "bsdtar", bsdtar({"--format", "odc"}, "../x.cpio"), kBsdtarExtract, ".cpio"},
        // Compressed, so read once as the entries come.
        {"pax tar.xz", "bsdtar", bsdtar({"-J"}, "../x.tar.xz"), kBsdtarExtract, ".tar.xz"},
        {"cpio newc in gzip", "bsdtar", bsdtar({"-z", "--format", "newc"}, "../x.cpio.gz"),
         kBsdtarExtract, ".cpio.gz"},
        {"genisoimage Rock Ridge",
         "genisoimage",
         {"genisoimage", "-quiet", "-J", "-R", "-o", "../x.iso", "."},
         kBsdtarExtract,
         ".iso"},
    });
}

TEST_F(ArchiveFormats, NamesStoredAsShiftJisBytesComeOutAsUtf8) {
    // Python's tarfile writes the names' bytes in the charset asked for.
    const std::string script =
        "import io, sys, tarfile\n"
        "with tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT, encoding='cp932') as t:\n"
        "    for name in ['表示/ソフト.txt', '能力.txt', 'ascii.txt']:\n"
        "        data = name.encode('utf-8')\n"
        "        info = tarfile.TarInfo(name); info.size = len(data)\n"
        "        t.addfile(info, io.BytesIO(data))\n";
    // Each file's content is its own name in UTF-8, so the expected tree maps each name to itself.
    const std::string archive = m_scratch / "sjis.tar";
    ASSERT_EQ(runProgram({"python3", "-c", script, archive}), 0);
    std::string message;
    ASSERT_EQ(unpack(archive, m_scratch / "out", &message), 0) << message;
    // 表示 appears as a folder because UnZip made it for 表示/ソフト.txt.
    EXPECT_EQ(snapshot(m_scratch.path() / "out"), Tree({{"表示", "<dir>"},
                                                        {"表示/ソフト.txt", "表示/ソフト.txt"},
                                                        {"能力.txt", "能力.txt"},
                                                        {"ascii.txt", "ascii.txt"}}));
    std::vector<Listed> listed;
    ASSERT_EQ(listArchive(archive, listed), 0);
    // Only three entries are listed, since the script adds no entry for the folder 表示; the first
    // one keeps archive order.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].name, "表示/ソフト.txt");
}

TEST_F(ArchiveFormats, TheContentDecidesHowAnArchiveIsReadNotItsName) {
    const std::string src = (m_scratch.path() / "src").string();
    // Each archive carries another format's suffix: gzipped tar as .ZIP, ZIP as .LZH and 7z as
    // .tar.gz.
    ASSERT_EQ(runProgram({"bsdtar", "-czf", "../tarball.ZIP", "d"}, src), 0);
    ASSERT_EQ(runProgram({"zip", "-qr", "../zipped.LZH", "d"}, src), 0);
    ASSERT_EQ(runProgram({"7z", "a", "-bd", "-t7z", "../seven.tar.gz", "d"}, src), 0);
    for (const char* name : {"tarball.ZIP", "zipped.LZH", "seven.tar.gz"}) {
        SCOPED_TRACE(name);
        const std::string out = m_scratch / "out";
        fs::remove_all(out);
        std::string message;
        EXPECT_EQ(unpack(m_scratch / name, out, &message), 0) << message;
        // Each one must unpack to exactly the source tree, whatever its suffix.
        EXPECT_EQ(digest(snapshot(out)), digest(m_source));
    }

    // Neither an archive nor compressed: refused as before, with a reason.
    struct Case {
        const char* name;
        std::string content;
    };
    writeFile(m_scratch.path() / "notes.txt", "just text, no archive\n");
    // -k keeps notes.txt, so notes.txt.gz is gzip over plain text: compressed, but with no archive
    // inside.
    ASSERT_EQ(runProgram({"gzip", "-k", "notes.txt"}, m_scratch.path().string()), 0);
    // The cases are plain text, zero bytes, 4096 random bytes and gzipped text, each under an
    // archive's suffix.
    const Case cases[] = {
        {"text.7z", "just text, no archive\n"},
        {"empty.lzh", ""},
        {"noise.rar", randomBytes(4096, 5)},
        {"notes.tar.gz", readFile(m_scratch.path() / "notes.txt.gz")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(m_scratch.path() / c.name, c.content);
        const std::string out = m_scratch / "refused";
        std::string message;
        // Both UnZip and UnZipList must give code 2 with a reason, and no file may appear under
        // refused.
        EXPECT_EQ(unpack(m_scratch / c.name, out, &message), 2);
        EXPECT_FALSE(message.empty());
        EXPECT_TRUE(snapshot(out).empty());
        std::vector<Listed> listed;
        EXPECT_EQ(listArchive(m_scratch / c.name, listed, &message), 2);
        EXPECT_TRUE(listed.empty());
        EXPECT_FALSE(message.empty());
    }
}

TEST_F(ArchiveFormats, DamagedArchivesFailWithoutAPartialFileUnderItsName) {
    const std::string src = (m_scratch.path() / "src").string();
    struct Case {
        const char* what;
        std::vector<std::string> write;
        std::string archive;
    };
    const Case cases[] = {
        {"tar.gz", {"bsdtar", "-czf", "../x.tar.gz", "d"}, "x.tar.gz"},
        {"tar.xz", {"bsdtar", "-cJf", "../x.tar.xz", "d"}, "x.tar.xz"},
        {"7z", {"7z", "a", "-bd", "../x.7z", "d"}, "x.7z"},
        {"lzh", {"lha", "aqo7", "../x.lzh", "d"}, "x.lzh"},
        {"cab",
         {"gcab", "-cz", "../x.cab", "d/a.txt", "d/sub/big.txt", "d/sub/noise.bin"},
         "x.cab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = m_scratch.path() / c.archive;
        ASSERT_EQ(runProgram(c.write, src), 0);
        const std::string whole = readFile(archive);
        // Cut short at several points, and with bytes flipped in the middle.
        std::vector<std::string> damaged;
        // The archive is cut at a fifth, at half and 40 bytes short of the end. A 10000-byte
        // archive, for example, gives 2000, 5000 and 9960 bytes.
        for (size_t cut : {whole.size() / 5, whole.size() / 2, whole.size() - 40})
            damaged.push_back(whole.substr(0, cut));
        // libarchive leaves a cabinet's block checksums unchecked (bsdtar
        // unpacks such damage silently too): only cut ones are tried.
        if (c.archive != "x.cab") {
            std::string flipped = whole;
            // XORs the 64 bytes from a third of the way in with 0x5A.
            for (size_t i = whole.size() / 3; i < whole.size() / 3 + 64; ++i)
                flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
            damaged.push_back(flipped);
        }
        for (size_t k = 0; k < damaged.size(); ++k) {
            SCOPED_TRACE("damage " + std::to_string(k));
            writeFile(archive, damaged[k]);
            const std::string out = m_scratch / "out";
            fs::remove_all(out);
            std::string message;
            const int code = unpack(archive.string(), out, &message);
            // Either code 2 or code 5 passes, since the damage differs from case to case.
            EXPECT_TRUE(code == 2 || code == 5) << code << " " << message;
            EXPECT_FALSE(message.empty());
            // What is there is whole: no temporary, and under the name of
            // a file of the tree only that file's bytes. (Damage to a header
            // may give an entry another name.)
            for (const auto& [name, content] : snapshot(out)) {
                EXPECT_FALSE(name.ends_with(".tmp")) << name;
                // Names outside the source tree are allowed; only names the source has are checked
                // for whole content.
                if (m_source.contains(name)) {
                    EXPECT_TRUE(content == m_source.at(name)) << name << " is not whole";
                }
            }
        }
        // Removed so that the next case's writer starts from no file.
        fs::remove(archive);
    }
}

// Many good entries, then damage: what was unpacked before the damage came to
// light goes, with the folders made for it, and no temporary stays.
TEST_F(ArchiveFormats, DamageNearTheEndLeavesNothingUnderAFinalName) {
    const fs::path many = m_scratch.path() / "many";
    // 60 files spread over f0 to f5 by i % 6, each holding its number and then 2000 copies of one
    // letter.
    for (int i = 0; i < 60; ++i) {
        const fs::path folder = many / ("f" + std::to_string(i % 6));
        fs::create_directories(folder);
        writeFile(folder / ("t" + std::to_string(i) + ".txt"),
                  "entry " + std::to_string(i) + " " + std::string(2000, 'a' + i % 26));
    }
    writeFile(many / "zz_last.bin", randomBytes(300000, 3));
    struct Case {
        const char* what;
        std::vector<std::string> write;  // run in many/; writes ../x.<suffix>
        std::string archive;
        bool cut;  // cut short at 95%, else bytes flipped there
    };
    // Files in archive order: the last one holds the damage.
    const std::vector<std::string> files = {"f0", "f1", "f2", "f3", "f4", "f5", "zz_last.bin"};
    // Appends the fixed names, so every writer adds f0 to f5 and then zz_last.bin, in that order.
    auto with = [&files](std::vector<std::string> argv) {
        argv.insert(argv.end(), files.begin(), files.end());
        return argv;
    };
    const Case cases[] = {
        {"tar.xz cut short", with({"bsdtar", "-cJf", "../x.tar.xz"}), "x.tar.xz", true},
        {"tar.zst cut short", with({"bsdtar", "--zstd", "-cf", "../x.tar.zst"}), "x.tar.zst", true},
        {"tar.gz with a wrong CRC", with({"bsdtar", "-czf", "../x.tar.gz"}), "x.tar.gz", false},
        {"solid 7z with a wrong CRC", with({"7z", "a", "-bd", "-ms=on", "../x.7z"}), "x.7z", false},
        {"lzh cut short", with({"lha", "aqo5", "../x.lzh"}), "x.lzh", true},
        {"tar cut short", with({"bsdtar", "-cf", "../x.tar"}), "x.tar", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = m_scratch.path() / c.archive;
        fs::remove(archive);
        ASSERT_EQ(runProgram(c.write, many.string()), 0);
        std::string bytes = readFile(archive);
        // The point 95% of the way in falls inside zz_last.bin: its 300000 random bytes stay near
        // full size while the repeated text shrinks.
        const size_t at = bytes.size() * 95 / 100;
        if (c.cut) {
            bytes.resize(at);
        } else {
            // Flips 16 bytes there, for the rows whose names say the damage shows as a wrong CRC.
            for (size_t i = at; i < at + 16; ++i)
                bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        }
        writeFile(archive, bytes);
        const fs::path out = m_scratch.path() / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        std::string message;
        const int code = unpack(archive.string(), out.string(), &message);
        EXPECT_TRUE(code == 2 || code == 5) << code << " " << message;
        // Everything unpacked before the damage was found must be gone, leaving out empty.
        EXPECT_EQ(snapshot(out), Tree()) << message;
        // A destination the call made goes too.
        fs::remove_all(out);
        EXPECT_EQ(unpack(archive.string(), out.string(), &message), code);
        EXPECT_FALSE(fs::exists(out));
    }
}

// Where the sizes come only with the entries (a compressed tar), a total
// beyond the free space shows after files were unpacked: they go again.
TEST_F(ArchiveFormats, FreeSpaceExceededLateLeavesNothing) {
    struct statvfs volume;
    ASSERT_EQ(::statvfs(m_scratch.path().c_str(), &volume), 0);
    // The space open to unprivileged users: available blocks times the fragment size.
    const uint64_t freeBytes = uint64_t(volume.f_bavail) * volume.f_frsize;
    // Declares 1 GiB more than is free.
    const uint64_t declared = freeBytes + (uint64_t(1) << 30);
    // The archive must be large enough that the size is no compression bomb.
    const uint64_t archiveBytes = declared / 1000;
    // The archive is never made above 4 GiB; the test skips instead.
    if (archiveBytes > (uint64_t(1) << 32))
        GTEST_SKIP() << "the scratch volume is too large for this archive";
    const std::string archive = m_scratch / "late.tar.xz";
    const std::string script =
        "import io, sys, tarfile\n"
        "with tarfile.open(sys.argv[1], 'w:xz', format=tarfile.PAX_FORMAT) as t:\n"
        "    for i in range(40):\n"
        "        data = ('file %d\\n' % i).encode() * 100\n"
        "        info = tarfile.TarInfo('d/%02d.txt' % i); info.size = len(data)\n"
        "        t.addfile(info, io.BytesIO(data))\n"
        "    info = tarfile.TarInfo('d/huge.bin'); info.size = int(sys.argv[2])\n"
        "    t.addfile(info)\n";
    // After 40 small files, huge.bin is added with the declared size and no file object to read
    // data from.
    ASSERT_EQ(runProgram({"python3", "-c", script, archive, std::to_string(declared)}), 0);
    // Padded (sparsely) to the size that makes the declared total plausible.
    fs::resize_file(archive, archiveBytes);
    const fs::path out = m_scratch.path() / "out";
    fs::create_directories(out);
    std::string message;
    // Code 4, with the 40 small files that came before also gone.
    EXPECT_EQ(unpack(archive, out.string(), &message), 4) << message;
    EXPECT_TRUE(message.starts_with("not enough free space: ")) << message;
    EXPECT_EQ(snapshot(out), Tree());
}

TEST_F(ArchiveFormats, EncryptedSevenZipIsRefusedByName) {
    const std::string src = (m_scratch.path() / "src").string();
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string named;  // the name the refusal gives
    };
    // With -mhe=off the names stay readable, so the refusal names the first entry. With -mhe=on
    // they are hidden, so only the archive's name can be given.
    const Case cases[] = {
        {"entries encrypted", {"-pPW", "-mhe=off"}, "d/a.txt"},
        {"headers encrypted too", {"-pPW", "-mhe=on"}, "locked.7z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = m_scratch / "locked.7z";
        fs::remove(archive);
        std::vector<std::string> argv = {"7z", "a", "-bd"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        // Only two files go into the archive.
        argv.insert(argv.end(), {archive, "d/a.txt", "d/sub/big.txt"});
        ASSERT_EQ(runProgram(argv, src), 0);
        const fs::path out = m_scratch.path() / "out";
        fs::remove_all(out);
        std::string message;
        // Code 3 and the exact message, with nothing unpacked.
        EXPECT_EQ(unpack(archive, out.string(), &message), 3);
        EXPECT_EQ(message, "encryption not supported: " + c.named);
        EXPECT_TRUE(snapshot(out).empty());
    }
}

// Files wait unnamed while the process may hold them open, and beyond that
// under hidden names: either way they come out whole, over an earlier file
// with -o and beside nothing without it, and nothing hidden stays behind.
TEST_F(ArchiveFormats, FilesBeyondThoseHeldOpenWaitUnderHiddenNames) {
    const fs::path many = m_scratch.path() / "many";
    Tree expected;
    // 200 files spread over m/0 to m/3 by i % 4, each holding a short line.
    for (int i = 0; i < 200; ++i) {
        const std::string name = "m/" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt";
        const std::string content = "file " + std::to_string(i) + "\n";
        fs::create_directories((many / name).parent_path());
        writeFile(many / name, content);
        expected[name] = content;
    }
    for (const char* folder : {"m", "m/0", "m/1", "m/2", "m/3"})
        expected[folder] = "<dir>";
    const std::string archive = m_scratch / "many.tar.xz";
    ASSERT_EQ(runProgram({"bsdtar", "-cJf", archive, "m"}, many.string()), 0);
    const std::string cut = m_scratch / "cut.tar.xz";
    const std::string whole = readFile(archive);
    // The cut copy keeps the first 90% of the archive.
    writeFile(cut, whole.substr(0, whole.size() * 9 / 10));

    // Room for about 60 held files.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit lowered = saved;
    // Lowered to at most 250, never raised.
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 250);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const fs::path out = m_scratch.path() / "out";
    std::string message;
    // Without -o, into a folder that does not exist yet.
    const int fresh = callUnZip("-x \"" + archive + "\" \"" + out.string() + "/\" *.*", &message);
    const Tree freshTree = snapshot(out);
    fs::remove_all(out);
    // An older f199.txt is there before the -o run, which must replace it with the archive's
    // bytes.
    fs::create_directories(out / "m/3");
    writeFile(out / "m/3/f199.txt", "older");
    const int replaced = unpack(archive, out.string(), &message);
    const Tree replacedTree = snapshot(out);
    fs::remove_all(out);
    fs::create_directories(out);
    // The damaged run must leave out, made beforehand, empty.
    const int damaged = unpack(cut, out.string(), &message);
    const Tree damagedTree = snapshot(out);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    // The checks come after the limit is restored. No ASSERT runs while the limit is lowered, so
    // it is always put back.
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(freshTree, expected);
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(replacedTree, expected);
    EXPECT_TRUE(damaged == 2 || damaged == 5) << damaged;
    EXPECT_EQ(damagedTree, Tree());
}
