// Encrypted ZIP archives: those Info-ZIP's zip and 7-Zip write (ZipCrypto,
// WinZip AES) open with the password set, refuse a missing or wrong one
// before anything is written, and our own AES-256 archives read back in 7-Zip.
#include <gtest/gtest.h>

#include <zip.h>

#include "raw_zip_builder.h"
#include "test_support.h"
#include "unzip32.h"
#include "zip32j.h"

using namespace zip32::test;

namespace {

using Tree = std::map<std::string, std::string>;

// The passwords are process-wide: each test leaves none behind.
struct PasswordsCleared {
    // Runs after every test body, since the fixture holds one of these as a member, so a password
    // one test sets never reaches the pack or unpack calls of the next; each setter is given null.
    ~PasswordsCleared() {
        UnZipSetPassword(nullptr);
        ZipSetPassword(nullptr);
    }
};

// Each test gets a new scratch folder with src holding a small Japanese-named text file and a
// folder with a large text file; m_source records that tree so an unpack can be compared whole.
class PasswordZip : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_scratch.path() / "src/フォルダ");
        writeFile(m_scratch.path() / "src/日本語.txt", "こんにちは\n");
        std::string text;
        // Appends numbered, nearly identical lines until the text passes 300000 bytes, which gives
        // deflate a large and repetitive input.
        for (int i = 0; text.size() < 300000; ++i)
            text += "line " + std::to_string(i) + " of a file big enough to deflate\n";
        writeFile(m_scratch.path() / "src/フォルダ/big.txt", text);
        m_source = snapshot(m_scratch.path() / "src");
    }

    std::string archive(const std::string& name) const { return m_scratch / name; }
    std::string dest() const { return m_scratch / "out"; }
    // Clears dest first, so unpacked() afterwards shows only what this call wrote; both paths are
    // quoted so that each one stays a single argument on the command line.
    int unpack(const std::string& archivePath, std::string* message = nullptr,
               const std::string& patterns = "*.*") const {
        fs::remove_all(dest());
        return callUnZip("-x -o \"" + archivePath + "\" \"" + dest() + "/\" " + patterns, message);
    }
    // What the destination holds, or nothing when it was never made.
    Tree unpacked() const { return fs::exists(dest()) ? snapshot(dest()) : Tree{}; }

    ScratchDir m_scratch;
    Tree m_source;
    // Declared last, so it is destroyed first, before m_scratch removes the folder.
    PasswordsCleared m_cleared;
};

// One outside program run that writes x.zip, and the password that must open what it wrote; what
// labels failures through SCOPED_TRACE.
struct ForeignWriter {
    const char* what;
    std::string password;
    std::vector<std::string> argv;  // run in src; "../x.zip" is the archive
};

TEST_F(PasswordZip, ForeignEncryptedArchivesNeedTheirPassword) {
    // p7zip takes only ASCII passwords when it writes a ZIP.
    const std::string ascii = "plain pass";
    const std::string utf8 = "秘密 pass";
    // Gives every writer the same archive path and the same file and folder to pack.
    auto with = [](std::vector<std::string> argv) {
        argv.insert(argv.end(), {"../x.zip", "日本語.txt", "フォルダ"});
        return argv;
    };
    // The UTF-8 locale lets 7z read the Japanese names; -p and the password form one argument, and
    // -tzip asks for a ZIP rather than a 7z archive.
    auto sevenZip = [&](const std::string& pw, std::initializer_list<std::string> more) {
        std::vector<std::string> argv = {"env", "LC_ALL=C.UTF-8", "7z",     "a",
                                         "-bd", "-tzip",          "-p" + pw};
        argv.insert(argv.end(), more);
        return with(argv);
    };
    const ForeignWriter writers[] = {
        {"zip -P (ZipCrypto, deflated)", utf8, with({"zip", "-qr", "-P", utf8})},
        {"zip -0 -P (ZipCrypto, stored)", ascii, with({"zip", "-qr0", "-P", ascii})},
        {"7z ZipCrypto", ascii, sevenZip(ascii, {"-mem=ZipCrypto"})},
        {"7z AES-128", ascii, sevenZip(ascii, {"-mem=AES128"})},
        {"7z AES-192", ascii, sevenZip(ascii, {"-mem=AES192"})},
        {"7z AES-256", ascii, sevenZip(ascii, {"-mem=AES256"})},
        {"7z AES-256 stored", ascii, sevenZip(ascii, {"-mem=AES256", "-mx0"})},
    };
    for (const ForeignWriter& writer : writers) {
        SCOPED_TRACE(writer.what);
        // zip and 7z a add to an archive that already exists, so the previous writer's archive is
        // removed first.
        fs::remove(archive("x.zip"));
        ASSERT_EQ(runProgram(writer.argv, m_scratch / "src"), 0);
        std::string message;

        // The three unpacks run in the order none, wrong, right; each empties dest first, so an
        // empty tree after the first two shows that refusal came before any file or folder was
        // made.
        UnZipSetPassword(nullptr);
        EXPECT_EQ(unpack(archive("x.zip"), &message), 8);
        EXPECT_EQ(message, "password required");
        EXPECT_EQ(unpacked(), Tree{});

        UnZipSetPassword("wrong");
        EXPECT_EQ(unpack(archive("x.zip"), &message), 9);
        EXPECT_EQ(message, "wrong password");
        EXPECT_EQ(unpacked(), Tree{});

        UnZipSetPassword(writer.password.c_str());
        EXPECT_EQ(unpack(archive("x.zip"), &message), 0) << message;
        EXPECT_EQ(unpacked(), m_source);
    }
}

// mixed.zip is built by two zip runs on the same archive: plain.txt in the clear, then the
// Japanese file and folder with -P.
TEST_F(PasswordZip, OnlySelectedEncryptedEntriesNeedThePassword) {
    writeFile(m_scratch.path() / "src/plain.txt", "in the clear");
    ASSERT_EQ(runProgram({"zip", "-q", "../mixed.zip", "plain.txt"}, m_scratch / "src"), 0);
    ASSERT_EQ(runProgram({"zip", "-qr", "-P", "pw", "../mixed.zip", "日本語.txt", "フォルダ"},
                         m_scratch / "src"),
              0);
    std::string message;
    // With no password set, selecting only plain.txt succeeds, while asking for every entry
    // returns 8 and writes nothing, not even plain.txt.
    EXPECT_EQ(unpack(archive("mixed.zip"), &message, "plain.txt"), 0) << message;
    EXPECT_EQ(unpacked(), (Tree{{"plain.txt", "in the clear"}}));
    EXPECT_EQ(unpack(archive("mixed.zip"), &message), 8);
    EXPECT_EQ(unpacked(), Tree{});

    // Listing reads the central directory, which is not encrypted.
    std::vector<std::string> names;
    char reason[256] = {};
    // userData is &names; the size and the two integer fields the callback receives are not used
    // here.
    ASSERT_EQ(UnZipList(
                  archive("mixed.zip").c_str(),
                  [](void* userData, const char* name, uint64_t, uint32_t, int32_t) {
                      static_cast<std::vector<std::string>*>(userData)->push_back(name);
                  },
                  &names, reason, sizeof reason),
              0)
        << reason;
    // Expected in the order zip added them, plain.txt from the first run first, with the folder
    // entry keeping its trailing slash.
    EXPECT_EQ(names, (std::vector<std::string>{"plain.txt", "日本語.txt", "フォルダ/",
                                               "フォルダ/big.txt"}));

    UnZipSetPassword("pw");
    EXPECT_EQ(unpack(archive("mixed.zip"), &message), 0) << message;
    Tree expected = m_source;
    expected["plain.txt"] = "in the clear";
    EXPECT_EQ(unpacked(), expected);
}

TEST_F(PasswordZip, EncryptionTheLibraryCannotOpenIsRefusedByName) {
    // PKWARE's strong encryption: general purpose bits 0 and 6.
    RawEntry plain;
    plain.name = "plain.txt";
    plain.data = "clear";
    // Its data is 40 bytes of one repeated value that are never decrypted; the name carries an
    // escape sequence for the message check below.
    RawEntry strong;
    strong.name = "強い\x1b[2J.txt";
    strong.data = std::string(40, '\x5A');
    strong.flags = 0x41;
    writeFile(archive("strong.zip"), buildZip({plain, strong}));
    // The cast lets the braced list deduce const char* for both elements; the result 3 is expected
    // with and without a password, since unsupported encryption is not a password problem.
    for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
        SCOPED_TRACE(password ? password : "no password");
        UnZipSetPassword(password);
        std::string message;
        EXPECT_EQ(unpack(archive("strong.zip"), &message), 3);
        // The name is escaped: it can neither add lines nor send escape sequences.
        EXPECT_EQ(message, "encryption not supported: 強い\\x1B[2J.txt");
        EXPECT_EQ(unpacked(), Tree{});
    }
}

// A wrong password that libzip's open accepts, as ZipCrypto's one check byte
// lets 1 in 256 through.
std::string passwordPassingTheCheck(const std::string& archivePath, const std::string& right) {
    int error = 0;
    zip_t* za = zip_open(archivePath.c_str(), ZIP_RDONLY, &error);
    // An empty result makes the caller's ASSERT_FALSE fail.
    if (!za)
        return {};
    std::string found;
    // Tries guess0, guess1 and so on, stopping at the first candidate other than right that opens
    // entry 0; at 1 in 256, a hit usually comes within a few hundred tries.
    for (int i = 0; i < 100000 && found.empty(); ++i) {
        const std::string candidate = "guess" + std::to_string(i);
        if (candidate == right)
            continue;
        if (zip_file_t* file = zip_fopen_index_encrypted(za, 0, 0, candidate.c_str())) {
            zip_fclose(file);
            found = candidate;
        }
    }
    // Closes the archive without writing anything back to it.
    zip_discard(za);
    return found;
}

// Each case packs only big.txt, deflated or stored, then unpacks with a password that passed the
// check and so fails only once the data is read.
TEST_F(PasswordZip, WrongZipCryptoPasswordPassingTheCheckLeavesNoFile) {
    const struct {
        const char* what;
        const char* options;
    } cases[] = {{"deflated: the data does not inflate or fails the CRC", "-q"},
                 {"stored: the data fails the CRC", "-q0"}};
    const std::string right = "right";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(archive("zc.zip"));
        ASSERT_EQ(runProgram({"zip", c.options, "-P", right, "../zc.zip", "フォルダ/big.txt"},
                             m_scratch / "src"),
                  0);
        const std::string wrong = passwordPassingTheCheck(archive("zc.zip"), right);
        ASSERT_FALSE(wrong.empty());
        UnZipSetPassword(wrong.c_str());
        std::string message;
        EXPECT_EQ(unpack(archive("zc.zip"), &message), 9);
        // rfind at position 0 is a starts-with test; the next check makes sure the password itself
        // is not echoed.
        EXPECT_EQ(message.rfind("wrong password", 0), 0u) << message;
        EXPECT_EQ(message.find(wrong), std::string::npos);
        // The folder may have been made; the file, or a temporary, must not.
        EXPECT_EQ(unpacked(), (Tree{{"フォルダ", "<dir>"}}));
    }
}

// 7z writes the entry deflated (-mx5) and stored (-mx0); one flipped bit inside the encrypted data
// must give the same result 9 and message as a wrong password.
TEST_F(PasswordZip, TamperedAesDataFailsAuthenticationAndLeavesNoFile) {
    for (const char* level : {"-mx5", "-mx0"}) {
        SCOPED_TRACE(level);
        fs::remove(archive("aes.zip"));
        ASSERT_EQ(runProgram({"env", "LC_ALL=C.UTF-8", "7z", "a", "-bd", "-tzip", "-ppw",
                              "-mem=AES256", level, "../aes.zip", "フォルダ/big.txt"},
                             m_scratch / "src"),
                  0);
        // The middle of the archive lies in big.txt's data.
        std::string bytes = readFile(archive("aes.zip"));
        bytes[bytes.size() / 2] ^= 0x01;
        writeFile(archive("aes.zip"), bytes);
        UnZipSetPassword("pw");
        std::string message;
        EXPECT_EQ(unpack(archive("aes.zip"), &message), 9);
        EXPECT_EQ(message.rfind("wrong password", 0), 0u) << message;
        // Its folder was made; the file, or a temporary, must not be there.
        EXPECT_EQ(unpacked(), (Tree{{"フォルダ", "<dir>"}}));
    }
}

TEST_F(PasswordZip, OurAes256ArchivesReadInSevenZipAndBack) {
    writeFile(m_scratch.path() / "src/empty.txt", "");
    // Several deflate chunks of data that does not compress.
    writeFile(m_scratch.path() / "src/random.bin", randomBytes(1300 * 1024, 7));
    const Tree source = snapshot(m_scratch.path() / "src");
    const std::string pw = "pass ワード";
    // callZip reads the entry names from this file through the @list argument, which follows the
    // src folder.
    const std::string list = m_scratch / "list.txt";
    writeFile(list, "日本語.txt\nフォルダ\nempty.txt\nrandom.bin\n");
    for (const char* level : {"-6", "-0"}) {
        SCOPED_TRACE(level);
        // Gives ours-6.zip (deflated) and ours-0.zip (stored).
        const std::string ours = archive(std::string("ours") + level + ".zip");
        ZipSetPassword(pw.c_str());
        std::string message;
        ASSERT_EQ(callZip(std::string("-r ") + level + " \"" + ours + "\" \"" +
                              (m_scratch / "src") + "/\" @" + list,
                          &message),
                  0)
            << message;
        // The message from packing must not contain the password.
        EXPECT_EQ(message.find(pw), std::string::npos);

        const std::string bySevenZip = m_scratch / "7z-out";
        fs::remove_all(bySevenZip);
        // 7z t with another password must fail, which shows the entries really are encrypted.
        EXPECT_NE(runProgram({"7z", "t", "-bd", "-pnot it", ours}), 0);
        ASSERT_EQ(runProgram({"env", "LC_ALL=C.UTF-8", "7z", "x", "-bd", "-p" + pw,
                              "-o" + bySevenZip, ours}),
                  0);
        EXPECT_EQ(snapshot(bySevenZip), source);

        // Without a password UnZip returns 8; with it, the tree matches the one 7z wrote.
        UnZipSetPassword(nullptr);
        EXPECT_EQ(unpack(ours, &message), 8);
        UnZipSetPassword(pw.c_str());
        EXPECT_EQ(unpack(ours, &message), 0) << message;
        EXPECT_EQ(unpacked(), source);
    }

    // Cleared, Zip writes in the clear again: it unpacks without a password.
    ZipSetPassword("");
    UnZipSetPassword(nullptr);
    ASSERT_EQ(
        callZip("-r \"" + archive("plain.zip") + "\" \"" + (m_scratch / "src") + "/\" @" + list),
        0);
    EXPECT_EQ(unpack(archive("plain.zip")), 0);
    EXPECT_EQ(unpacked(), source);
}

}  // namespace
