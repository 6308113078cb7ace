// Hostile locked files run on a terminal: a file locked by libZant.so with
// each lock header field changed in turn (sealed again with the file's own
// key, so the change reaches the check it is meant for), and authentic files
// whose stored name tries to leave the current folder.
#include "builders.h"
#include "corpus.h"
#include "elf_image.h"
#include "lock_format.h"
#include "lock_header.h"
#include "password_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

using namespace hostile;

namespace {

const std::string kPrompt = "パスワードの入力: ";
const char* const kWrong = "パスワードが間違っています。";
const char* const kDamaged = "ファイルが壊れています。";
const char* const kRestored = nullptr;

class LockedFiles : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir / "src");
        fs::create_directories(m_dir / "run");
        m_plain = bytesOf(std::string(3000, 'k'));
        writeFile(m_dir / "src/secret.txt", m_plain);
        const fs::path locked = m_dir / "locked.exe";
        const ChildRun run =
            runHelper({"lock", (m_dir / "src/secret.txt").string(), locked.string()});
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        m_locked = readFile(locked);
        ASSERT_TRUE(zant::initCrypto());
        const auto end = zant::elfImageEnd(m_locked);
        ASSERT_TRUE(end.has_value());
        m_imageEnd = *end;
    }

    std::span<std::uint8_t, zant::header::kSize> headerOf(Bytes& file) {
        return std::span<std::uint8_t, zant::header::kSize>(file.data() + m_imageEnd,
                                                            zant::header::kSize);
    }

    // The locked file with `change` applied to its plain header, sealed again.
    Bytes withPlainChange(const std::function<void(zant::HeaderBytes&)>& change) {
        Bytes file = m_locked;
        auto opened = zant::openHeader(headerOf(file), m_imageEnd, file.size(),
                                       zant::HeaderCheck::ExactLength);
        EXPECT_TRUE(opened.has_value());
        if (!opened)
            return file;
        change(opened->plain);
        const auto sealed = zant::sealHeader(opened->plain, opened->key);
        std::copy(sealed.begin(), sealed.end(), headerOf(file).begin());
        return file;
    }

    Bytes withRawChange(std::size_t at, std::uint8_t xorMask) {
        Bytes file = m_locked;
        headerOf(file)[at] ^= xorMask;
        return file;
    }

    // Runs `file` on a terminal and types `password`. `message` null means
    // the file must be restored as `restoredName`; otherwise that message
    // must show and nothing may be written.
    void expectRun(const std::string& what, const Bytes& file, const char* message,
                   const std::string& password = kHelperPassword,
                   const std::string& restoredName = "secret.txt") {
        SCOPED_TRACE(what);
        const fs::path exe = m_dir / "bent.exe";
        writeFile(exe, file);
        fs::permissions(exe, fs::perms::owner_all);
        const ChildRun run = runOnTerminal(exe, m_dir / "run", {{kPrompt, password + "\n"}});
        ASSERT_TRUE(run.exited) << (run.timedOut ? "hung" : "crashed") << "\n" << run.output;
        if (message) {
            EXPECT_NE(run.exitStatus, 0);
            EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
            EXPECT_EQ(listTree(m_dir / "run"), std::vector<std::string>{});
        } else {
            EXPECT_EQ(run.exitStatus, 0) << run.output;
            EXPECT_EQ(listTree(m_dir / "run"), std::vector<std::string>{restoredName});
            EXPECT_EQ(readFile(m_dir / "run" / restoredName), m_plain);
        }
        // Nothing written anywhere but the current folder.
        std::vector<std::string> elsewhere;
        for (const auto& name : listTree(m_dir.path()))
            if (name.rfind("run/", 0) != 0)
                elsewhere.push_back(name);
        EXPECT_EQ(elsewhere, (std::vector<std::string>{"bent.exe", "locked.exe", "run", "src",
                                                       "src/secret.txt"}));
        std::error_code ec;
        fs::remove_all(m_dir / "run", ec);
        fs::create_directories(m_dir / "run");
    }

    // An authentic locked file at the lowest cost whose header stores `name`.
    Bytes lockedAs(const std::string& name) {
        return lockedAs(name, Bytes(m_locked.begin(),
                                    m_locked.begin() + static_cast<std::ptrdiff_t>(m_imageEnd)));
    }

    // The same behind the stub image `image`.
    Bytes lockedAs(const std::string& name, const Bytes& image) {
        const std::uint64_t imageEnd = image.size();
        zant::LockSecrets secrets;
        EXPECT_TRUE(zant::makeLockSecrets(kHelperPassword, zant::minimalPwhashLimits(), secrets));
        Bytes payload = m_plain;
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const auto header = zant::lockPayload(payload, secrets, name, imageEnd, local, nullptr);
        EXPECT_TRUE(header.has_value());
        Bytes file = image;
        if (header)
            file.insert(file.end(), header->begin(), header->end());
        append(file, payload);
        return file;
    }

    TempDir m_dir;
    Bytes m_locked;
    Bytes m_plain;
    std::uint64_t m_imageEnd = 0;
};

void putU32(zant::HeaderBytes& h, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

TEST_F(LockedFiles, EachHeaderFieldChangedInTurn) {
    using namespace zant::header;
    // Verifier record: version, algorithm, reserved, opslimit, memlimit, salt, digest.
    const std::size_t ops = kVerifierOffset + 4, mem = kVerifierOffset + 8,
                      salt = kVerifierOffset + 12;
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
        const char* withWrongPassword;  // the header is checked before the password
    };
    const Case cases[] = {
        {"untouched", m_locked, kRestored, kWrong},
        {"key byte", withRawChange(kKeyOffset + 2, 0x10), kDamaged, kDamaged},
        // The check byte is written for compatibility and never read.
        {"check byte", withRawChange(kCheckOffset, 0xFF), kRestored, kWrong},
        {"magic", withPlainChange([](auto& h) { h[kMagicOffset + 1] ^= 1; }), kDamaged, kDamaged},
        {"name length", withPlainChange([](auto& h) { putU32(h, kNameLengthOffset, 3); }), kDamaged,
         kWrong},
        {"name", withPlainChange([](auto& h) { h[kNameOffset] ^= 1; }), kDamaged, kWrong},
        {"name without terminator", withPlainChange([](auto& h) {
             std::fill_n(h.begin() + kNameOffset, kNameFieldSize, 'a');
         }),
         kDamaged, kWrong},
        {"verifier length past its field",
         withPlainChange([](auto& h) { putU32(h, kVerifierLengthOffset, 0xFFFFFFFF); }), kDamaged,
         kDamaged},
        {"verifier length 0", withPlainChange([](auto& h) { putU32(h, kVerifierLengthOffset, 0); }),
         kDamaged, kDamaged},
        {"verifier salt", withPlainChange([&](auto& h) { h[salt] ^= 1; }), kWrong, kWrong},
        {"verifier cost 2^32 passes", withPlainChange([&](auto& h) { putU32(h, ops, 0xFFFFFFFF); }),
         kDamaged, kDamaged},
        {"verifier memory 4 TiB", withPlainChange([&](auto& h) { putU32(h, mem, 0xFFFFFFFF); }),
         kDamaged, kDamaged},
        {"payload length +1",
         withPlainChange([&](auto& h) { putU32(h, kPayloadLengthOffset, 3001); }), kDamaged,
         kDamaged},
        {"payload length 2^32-1",
         withPlainChange([&](auto& h) { putU32(h, kPayloadLengthOffset, 0xFFFFFFFF); }), kDamaged,
         kDamaged},
        {"payload offset", withPlainChange([&](auto& h) { putU32(h, kPayloadOffsetOffset, 0); }),
         kDamaged, kDamaged},
        {"nonce", withPlainChange([](auto& h) { h[kNonceOffset + 5] ^= 1; }), kDamaged, kWrong},
        {"tag", withPlainChange([](auto& h) { h[kTagOffset] ^= 1; }), kDamaged, kWrong},
    };
    for (const auto& c : cases) {
        expectRun(c.what, c.file, c.message);
        expectRun(std::string(c.what) + ", wrong password", c.file, c.withWrongPassword,
                  "hostile-pW");
    }
}

TEST_F(LockedFiles, StoredNamesStayInTheCurrentFolder) {
    expectRun("parent folders", lockedAs("../../evil.txt"), kRestored, kHelperPassword, "evil.txt");
    expectRun("absolute", lockedAs((m_dir / "src/abs.txt").string()), kRestored, kHelperPassword,
              "abs.txt");
    for (const char* name : {"..", ".", "", "folder/"})
        expectRun(std::string("stored name \"") + name + "\"", lockedAs(name), kDamaged);
}

// What users run has no cheap-hashing switch: the program folder's libZant.so
// ignores the tests' variable (the helper's environment sets it), and its
// sfxstub refuses a file recorded below the default cost as damaged, before
// any hashing, while the test build of the stub opens that file.
TEST_F(LockedFiles, ShippedBuildsKeepTheDefaultCost) {
    TempDir elsewhere;
    const fs::path shippedPath = elsewhere / "shipped.exe";
    const ChildRun run =
        runHelper({"lock-shipped", (m_dir / "src/secret.txt").string(), shippedPath.string()});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    Bytes shipped = readFile(shippedPath);
    const auto end = zant::elfImageEnd(shipped);
    ASSERT_TRUE(end.has_value());
    const auto opened = zant::openHeader(
        std::span<const std::uint8_t>(shipped).subspan(*end).first<zant::header::kSize>(), *end,
        shipped.size(), zant::HeaderCheck::ExactLength);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(zant::verifierLimits(opened->fields.verifier), zant::defaultPwhashLimits());
    EXPECT_EQ(readFile(fs::path(KELVARRO_BIN_DIR) / "sfxstub"),
              Bytes(shipped.begin(), shipped.begin() + static_cast<std::ptrdiff_t>(*end)));

    expectRun("default cost, shipped stub", shipped, kRestored);
    const Bytes shippedImage(shipped.begin(), shipped.begin() + static_cast<std::ptrdiff_t>(*end));
    const Bytes cheap = lockedAs("secret.txt", shippedImage);
    expectRun("lowest cost, shipped stub", cheap, kDamaged);
    expectRun("lowest cost, shipped stub, wrong password", cheap, kDamaged, "hostile-pW");
    expectRun("lowest cost, test stub", lockedAs("secret.txt"), kRestored);
}

// The stored name can be changed without the password and is shown before
// the payload is checked: on the terminal it arrives escaped.
TEST_F(LockedFiles, StoredNameIsShownEscapedOnTheTerminal) {
    const std::string name = "red\x1B[31m\nline\xFF.txt";
    writeFile(m_dir / "run" / name, bytesOf("earlier"));
    const fs::path exe = m_dir / "bent.exe";
    writeFile(exe, lockedAs(name));
    fs::permissions(exe, fs::perms::owner_all);
    const ChildRun run =
        runOnTerminal(exe, m_dir / "run",
                      {{kPrompt, std::string(kHelperPassword) + "\n"}, {"キャンセル=n]: ", "n\n"}});
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_NE(run.output.find("red\\x1B[31m\\x0Aline\\xFF.txt"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\x1B'), std::string::npos);
    EXPECT_EQ(readFile(m_dir / "run" / name), bytesOf("earlier"));
}
