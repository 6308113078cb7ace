// Hostile archives of every format libarchive reads for UnZip: names that
// climb out, absolute names and drive letters, a link out and a write
// through it, a hard link out, device nodes and FIFOs, setuid bits and
// compression bombs. Each is written here (Python's tarfile, bsdtar's
// conversion into 7z, cpio and ISO, genisoimage, and LZH headers built by
// hand) and must be refused, or confined, with nothing written outside the
// destination.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>

#include "test_support.h"
#include "unzip32.h"

using namespace zip32::test;

namespace {

using Tree = std::map<std::string, std::string>;

// Writes hostile tars into argv[1] for the outside folder argv[2].
const char* const kHostileTars = R"(
import io, sys, tarfile
folder, outside = sys.argv[1], sys.argv[2]
def member(name, data=b'payload\n', **fields):
    info = tarfile.TarInfo(name)
    info.type = fields.pop('type', tarfile.REGTYPE)
    info.size = len(data) if info.type == tarfile.REGTYPE else 0
    for key, value in fields.items():
        setattr(info, key, value)
    return info, io.BytesIO(data) if info.size else None
cases = {
    'traversal': [member('ok.txt'), member('../evil.txt')],
    'deep-traversal': [member('a/b/../../../evil.txt')],
    'absolute': [member(outside + '/abs.txt')],
    'link-out-then-write': [member('out', type=tarfile.SYMTYPE, linkname=outside),
                            member('out/through.txt')],
    'relative-link-out': [member('up', type=tarfile.SYMTYPE, linkname='../..')],
    'hard-link-out': [member('h', type=tarfile.LNKTYPE, linkname=outside + '/secret')],
    'hard-link-climbing': [member('h', type=tarfile.LNKTYPE, linkname='../outside/secret')],
    'device': [member('null', type=tarfile.CHRTYPE, devmajor=1, devminor=3)],
    'fifo': [member('pipe', type=tarfile.FIFOTYPE)],
    'setuid': [member('suid', mode=0o6777)],
}
for name, members in cases.items():
    with tarfile.open(f'{folder}/{name}.tar', 'w', format=tarfile.PAX_FORMAT) as tar:
        for info, data in members:
            tar.addfile(info, data)
# A header declaring 64 GiB after a few bytes of data: a bomb by what it declares.
info = tarfile.TarInfo('huge.bin'); info.size = 64 << 30
with open(f'{folder}/declared-bomb.tar', 'wb') as out:
    out.write(info.tobuf(tarfile.PAX_FORMAT) + bytes(4096))
)";

struct Expectation {
    std::string archive;  // file name in the cases folder
    int code;
};

class HostileFormats : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_outside);
        writeFile(m_outside / "secret", "do not touch\n");
        fs::create_directories(m_cases);
        ASSERT_EQ(runProgram({"python3", "-c", kHostileTars, m_cases.string(), m_outside.string()}),
                  0);
    }

    // Everything in the scratch folder but the cases and the destination.
    Tree around() const {
        Tree tree = snapshot(m_scratch.path());
        std::erase_if(tree, [](const auto& item) {
            return item.first.starts_with("cases") || item.first.starts_with("dest");
        });
        return tree;
    }

    void convert(const std::string& from, const std::string& format, const std::string& to) {
        ASSERT_EQ(runProgram({"bsdtar", "-P", "--format", format, "-cf", (m_cases / to).string(),
                              "@" + (m_cases / from).string()}),
                  0)
            << from << " as " << format;
    }

    // gzip or xz around a whole tar, as it is (bsdtar would stop at a cut one).
    void compress(const std::string& from, const std::string& program, const std::string& to) {
        int status = -1;
        writeFile(m_cases / to,
                  pipeProgram({program, "-c"}, m_cases.string(), readFile(m_cases / from), status));
        ASSERT_EQ(status, 0) << from << " " << program;
    }

    // Unpacks each case into a fresh destination: the code as expected,
    // nothing changed outside it, and for a refusal nothing written in it.
    void runTable(const std::vector<Expectation>& table) {
        const Tree before = around();
        for (const Expectation& c : table) {
            SCOPED_TRACE(c.archive);
            const fs::path dest = m_scratch.path() / "dest";
            fs::remove_all(dest);
            std::string message;
            const int code = callUnZip("-x -o -q \"" + (m_cases / c.archive).string() + "\" \"" +
                                           dest.string() + "/\" *.*",
                                       &message);
            EXPECT_EQ(code, c.code) << message;
            EXPECT_EQ(around(), before) << "written outside the destination";
            if (c.code != 0) {
                EXPECT_TRUE(snapshot(dest).empty()) << "refused, yet written";
            }
            std::vector<std::string> listed;
            char reason[512] = {};
            UnZipList((m_cases / c.archive).c_str(),
                      [](void* userData, const char* name, uint64_t, uint32_t, int32_t) {
                          static_cast<std::vector<std::string>*>(userData)->push_back(name);
                      },
                      &listed, reason, sizeof reason);
            EXPECT_EQ(around(), before) << "listing wrote something";
        }
    }

    ScratchDir m_scratch;
    fs::path m_outside = m_scratch.path() / "outside";
    fs::path m_cases = m_scratch.path() / "cases";
};

// An LZH level-0 header (no extension) with the given name bytes and data.
std::string lzhLevel0(const std::string& name, const std::string& data) {
    uint16_t crc = 0;
    for (const unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    auto le = [](uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return out;
    };
    const std::string body = "-lh0-" + le(static_cast<uint32_t>(data.size()), 4) +
                             le(static_cast<uint32_t>(data.size()), 4) + le(0, 2) + le(0x5A21, 2) +
                             std::string(1, '\x20') + std::string(1, '\0') +
                             std::string(1, static_cast<char>(name.size())) + name + le(crc, 2);
    unsigned sum = 0;
    for (const unsigned char byte : body)
        sum += byte;
    return std::string(1, static_cast<char>(body.size())) +
           std::string(1, static_cast<char>(sum & 0xFF)) + body + data;
}

}  // namespace

TEST_F(HostileFormats, TarsPlainAndCompressedAreRefusedOrConfined) {
    std::vector<Expectation> table;
    const std::pair<const char*, int> cases[] = {
        {"traversal", 3},
        {"deep-traversal", 3},
        {"absolute", 3},
        {"link-out-then-write", 3},
        {"relative-link-out", 3},
        {"hard-link-out", 3},
        {"hard-link-climbing", 3},
        {"device", 3},
        {"fifo", 3},
        {"declared-bomb", 3},
    };
    for (const auto& [name, code] : cases) {
        const std::string tar = std::string(name) + ".tar";
        table.push_back({tar, code});
        compress(tar, "gzip", std::string(name) + ".tar.gz");
        compress(tar, "xz", std::string(name) + ".tar.xz");
        table.push_back({std::string(name) + ".tar.gz", code});
        table.push_back({std::string(name) + ".tar.xz", code});
    }
    runTable(table);
}

TEST_F(HostileFormats, SevenZipAndCpioConversionsAreRefused) {
    std::vector<Expectation> table;
    for (const char* name : {"traversal", "deep-traversal", "absolute", "link-out-then-write",
                             "relative-link-out", "device", "fifo"}) {
        const std::string tar = std::string(name) + ".tar";
        for (const char* format : {"7zip", "newc", "odc"}) {
            const std::string converted = std::string(name) + "." + format;
            convert(tar, format, converted);
            table.push_back({converted, 3});
        }
    }
    runTable(table);
}

TEST_F(HostileFormats, IsoImagesWithLinksAndDevicesAreRefused) {
    std::vector<Expectation> table;
    for (const char* name : {"link-out-then-write", "relative-link-out", "device", "fifo"}) {
        const std::string converted = std::string(name) + ".iso";
        convert(std::string(name) + ".tar", "iso9660", converted);
        table.push_back({converted, 3});
    }
    runTable(table);
}

TEST_F(HostileFormats, LzhNamesThatClimbOrAreAbsoluteAreRefused) {
    const std::pair<const char*, std::string> cases[] = {
        {"traversal.lzh", "..\\evil.txt"},
        {"deep-traversal.lzh", "a\\..\\..\\evil.txt"},
        {"slash-traversal.lzh", "../evil.txt"},
        {"absolute.lzh", "\\evil.txt"},
        {"drive.lzh", "C:\\evil.txt"},
        // Shift-JIS whose second byte is '\' must not become a '..' part.
        {"sjis-traversal.lzh", "..\\\x95\x5C.txt"},
    };
    std::vector<Expectation> table;
    for (const auto& [file, name] : cases) {
        writeFile(m_cases / file, lzhLevel0("ok.txt", "fine\n") + lzhLevel0(name, "payload\n") +
                                      std::string(1, '\0'));
        table.push_back({file, 3});
    }
    runTable(table);

    // The header builder itself makes archives lha reads and UnZip unpacks.
    writeFile(m_cases / "fine.lzh",
              lzhLevel0("dir\\\x95\x5C.txt", "kanji\n") + std::string(1, '\0'));
    std::string message;
    const fs::path dest = m_scratch.path() / "dest";
    fs::remove_all(dest);
    ASSERT_EQ(callUnZip("-x -o -q \"" + (m_cases / "fine.lzh").string() + "\" \"" + dest.string() +
                            "/\" *.*",
                        &message),
              0)
        << message;
    EXPECT_EQ(snapshot(dest), Tree({{"dir", "<dir>"}, {"dir/表.txt", "kanji\n"}}));
}

TEST_F(HostileFormats, SetuidSetgidAndStickyBitsAreNeverSet) {
    compress("setuid.tar", "gzip", "setuid.tar.gz");
    convert("setuid.tar", "7zip", "setuid.7z");
    convert("setuid.tar", "newc", "setuid.cpio");
    for (const char* archive : {"setuid.tar", "setuid.tar.gz", "setuid.7z", "setuid.cpio"}) {
        SCOPED_TRACE(archive);
        const fs::path dest = m_scratch.path() / "dest";
        fs::remove_all(dest);
        std::string message;
        ASSERT_EQ(callUnZip("-x -o -q \"" + (m_cases / archive).string() + "\" \"" + dest.string() +
                                "/\" *.*",
                            &message),
                  0)
            << message;
        struct stat st;
        ASSERT_EQ(::stat((dest / "suid").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u);
        EXPECT_EQ(st.st_mode & S_IRUSR, S_IRUSR);
        EXPECT_EQ(st.st_mode & S_IWUSR, S_IWUSR);
    }
}

TEST_F(HostileFormats, CompressionBombsSingleNestedAndSharedAreRefusedBeforeWriting) {
    // One entry of 1.5 GiB of zeros: zstd packs it far beyond deflate's ratio.
    const fs::path zeros = m_scratch.path() / "bomb/zeros.bin";
    fs::create_directories(zeros.parent_path());
    {
        writeFile(zeros, "");
        ASSERT_EQ(::truncate(zeros.c_str(), off_t(1536) << 20), 0);
    }
    ASSERT_EQ(
        runProgram({"bsdtar", "--zstd", "-cf", (m_cases / "zeros.tar.zst").string(), "zeros.bin"},
                   zeros.parent_path().string()),
        0);
    fs::remove(zeros);
    // The declared bomb inside two layers of gzip.
    ASSERT_EQ(runProgram({"sh", "-c", "gzip -c declared-bomb.tar | gzip -c > nested.tar.gz.gz"},
                         m_cases.string()),
              0);
    // An image whose entries all share the bytes of one file: 3000 hard links
    // to 1 MiB unpack to 3 GiB from an image of under 2 MiB.
    const fs::path shared = m_scratch.path() / "shared";
    fs::create_directories(shared);
    writeFile(shared / "f0", randomBytes(1 << 20, 3));
    for (int i = 1; i < 3000; ++i)
        ASSERT_EQ(::link((shared / "f0").c_str(), (shared / ("f" + std::to_string(i))).c_str()), 0);
    ASSERT_EQ(runProgram({"genisoimage", "-quiet", "-R", "-o", (m_cases / "shared.iso").string(),
                          shared.string()}),
              0);
    fs::remove_all(shared);
    runTable({{"zeros.tar.zst", 3}, {"nested.tar.gz.gz", 3}, {"shared.iso", 3}});
}
