// Restoring a locked file through libZant.so without running it: round
// trips, refusals that write nothing, hostile headers, overwrite and stop.

#include "elf_image.h"
#include "lock_format.h"
#include "lock_stream.h"
#include "locked_file.h"
#include "test_support.h"
#include "zant.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

using namespace zanttest;
namespace fs = std::filesystem;

namespace {

// Entry points looked up by name in one libZant.so; any that fail to resolve stay null, which
// SetUp checks.
struct Exports {
    ZantFunction lock = nullptr;
    ZantUnlockFunction unlock = nullptr;
    ZantIsLockedFunction isLocked = nullptr;
    void (*setStop)(ZantStopCallback, void*) = nullptr;
};

// The low-cost build folder by default; the shipped-library test passes its own folder.
Exports loadExports(const std::string& folder = ZANT_LOWCOST_DIR) {
    const std::string path = folder + "/libZant.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    Exports e;
    if (!lib)
        return e;
    e.lock = reinterpret_cast<ZantFunction>(dlsym(lib, "Zant"));
    e.unlock = reinterpret_cast<ZantUnlockFunction>(dlsym(lib, "ZantUnlock"));
    e.isLocked = reinterpret_cast<ZantIsLockedFunction>(dlsym(lib, "ZantIsLocked"));
    e.setStop =
        reinterpret_cast<void (*)(ZantStopCallback, void*)>(dlsym(lib, "ZantSetStopCallback"));
    return e;
}

// A locked file put together from the core's pieces, for headers the writer
// never makes: any stored name, any recorded cost.
Bytes handMadeLocked(const Bytes& plain, const std::string& storedName, const std::string& password,
                     const zant::PwhashLimits& cost) {
    // The stub must end exactly at its last byte, so the header can go right after the image.
    const Bytes image = readFile(std::string(ZANT_LOWCOST_DIR) + "/sfxstub");
    const auto imageEnd = zant::elfImageEnd(image);
    EXPECT_TRUE(imageEnd && *imageEnd == image.size());
    zant::LockSecrets secrets;
    EXPECT_TRUE(zant::makeLockSecrets(password, cost, secrets));
    Bytes file = image;
    // Layout: image, then kSize header bytes, then the payload; with an image of N bytes the
    // header starts at N and the payload at N + kSize.
    file.resize(image.size() + zant::header::kSize + plain.size());
    const std::uint64_t payloadAt = image.size() + zant::header::kSize;
    zant::HeaderBytes sealed;
    std::tm when{};
    when.tm_year = 126;
    // lockStream pulls plain bytes through the first callback and pushes sealed bytes through the
    // second, both at offsets within the payload; these copies always report success.
    const auto status = zant::lockStream(
        plain.size(),
        [&](std::uint64_t offset, std::uint8_t* data, std::size_t size) {
            std::memcpy(data, plain.data() + offset, size);
            return true;
        },
        [&](std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
            std::memcpy(file.data() + payloadAt + offset, data, size);
            return true;
        },
        secrets, storedName, image.size(), when, zant::Nonce{}, nullptr, sealed);
    EXPECT_EQ(status, zant::StreamStatus::Done) << storedName;
    // The sealed header comes back in `sealed` and is copied in at the end of the image once
    // streaming is done.
    std::memcpy(file.data() + image.size(), sealed.data(), sealed.size());
    return file;
}

// Fixture that loads every export, starts the crypto layer and makes src, Code and out in a fresh
// folder.
class ZantUnlockTest : public testing::Test {
protected:
    void SetUp() override {
        m_zant = loadExports();
        ASSERT_TRUE(m_zant.lock && m_zant.unlock && m_zant.isLocked && m_zant.setStop)
            << "libZant.so or an export not loadable from " << ZANT_LOWCOST_DIR;
        ASSERT_TRUE(zant::initCrypto());
        for (const char* sub : {"src", "Code", "out"})
            fs::create_directories(m_dir / sub);
    }
    // Clears the stop callback, since a test that set one would otherwise leave it to the unlocks
    // that follow.
    void TearDown() override { m_zant.setStop(nullptr, nullptr); }

    // Locks `plain` stored as `name`; the locked file's path.
    fs::path lock(const std::string& name, const Bytes& plain, const std::string& password) {
        writeFile(m_dir / "src" / name, plain);
        const fs::path out = m_dir / "Code" / (name + ".exe");
        // Any earlier output is removed so lock never meets an existing file.
        fs::remove(out);
        EXPECT_EQ(
            m_zant.lock(nullptr, (m_dir / "src" / name).c_str(), out.c_str(), password.c_str()),
            ZANT_OK);
        return out;
    }

    struct Result {
        int code;
        std::string path;
    };
    // Restores through the export and returns its code and the path it reports.
    Result unlock(const fs::path& locked, const fs::path& output, const char* password,
                  std::uint32_t flags = 0) {
        char path[4096];
        // The buffer is filled with 'x', so a match with the expected path shows the library wrote
        // it.
        std::memset(path, 'x', sizeof path);
        const int code = m_zant.unlock(nullptr, locked.c_str(), output.c_str(), password, flags,
                                       path, sizeof path);
        return {code, path};
    }

    Exports m_zant;
    TempDir m_dir{"unlock"};
};

}  // namespace

// Each case locks, checks the probe, restores into a folder under the stored name, then restores
// again to an exact file path.
TEST_F(ZantUnlockTest, RoundTripsIntoAFolderOrToAFilePath) {
    struct Case {
        const char* name;
        std::size_t size;
    } cases[] = {
        {"one.bin", 1},
        {"日本語の名前 (1).txt", 3000},
        // Several 256 KiB pieces and a partial last one.
        {"multi piece", 3 * (256u << 10) + 4321},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes plain = randomBytes(c.size, seed++);
        const fs::path locked = lock(c.name, plain, "Kelvarro-鍵");
        EXPECT_EQ(m_zant.isLocked(locked.c_str()), 1);

        const Result intoFolder = unlock(locked, m_dir / "out", "Kelvarro-鍵");
        EXPECT_EQ(intoFolder.code, ZANT_OK);
        EXPECT_EQ(intoFolder.path, (m_dir / "out" / c.name).string());
        EXPECT_EQ(readFile(m_dir / "out" / c.name), plain);
        EXPECT_EQ(listFolder(m_dir / "out"), std::vector<std::string>{c.name});
        // Not executable: the restored file is data, mode 0666 less the umask.
        struct stat st;
        ASSERT_EQ(::stat((m_dir / "out" / c.name).c_str(), &st), 0);
        // No execute bit for user, group or other.
        EXPECT_EQ(st.st_mode & 0111, 0u);
        fs::remove(m_dir / "out" / c.name);

        const fs::path exact = m_dir / "out" / "chosen name";
        const Result toFile = unlock(locked, exact, "Kelvarro-鍵");
        EXPECT_EQ(toFile.code, ZANT_OK);
        EXPECT_EQ(toFile.path, exact.string());
        EXPECT_EQ(readFile(exact), plain);
        EXPECT_EQ(listFolder(m_dir / "out"), std::vector<std::string>{"chosen name"});
        fs::remove(exact);
    }
}

// Each bad argument has its own code and out stays empty. The empty locked path with a null output
// gives the locked-path code, so the locked argument is checked first.
TEST_F(ZantUnlockTest, ArgumentChecksWriteNothing) {
    const fs::path locked = lock("a.txt", randomBytes(100, 3), "pass");
    const std::string pw101(101, 'p');
    const std::string l = locked.string(), o = (m_dir / "out").string();
    const std::string noFolder = (m_dir / "nowhere" / "a.txt").string();
    const std::string slashEnd = (m_dir / "nowhere").string() + "/";
    char small[8];
    struct Case {
        const char* what;
        const char* locked;
        const char* output;
        const char* password;
        std::uint32_t flags;
        char* path;
        std::uint32_t pathSize;
        int expected;
    } cases[] = {
        {"null locked", nullptr, o.c_str(), "pass", 0, nullptr, 0, ZANT_LOCKED_EMPTY_ARG},
        {"empty locked", "", nullptr, "pass", 0, nullptr, 0, ZANT_LOCKED_EMPTY_ARG},
        {"null output", l.c_str(), nullptr, "pass", 0, nullptr, 0, ZANT_OUTPUT_EMPTY_ARG},
        {"empty output", l.c_str(), "", "pass", 0, nullptr, 0, ZANT_OUTPUT_EMPTY_ARG},
        {"null password", l.c_str(), o.c_str(), nullptr, 0, nullptr, 0, ZANT_PASSWORD_EMPTY},
        {"empty password", l.c_str(), o.c_str(), "", 0, nullptr, 0, ZANT_PASSWORD_EMPTY},
        {"101-byte password", l.c_str(), o.c_str(), pw101.c_str(), 0, nullptr, 0,
         ZANT_PASSWORD_TOO_LONG},
        {"unknown flag", l.c_str(), o.c_str(), "pass", 2, nullptr, 0, ZANT_BAD_FLAGS},
        {"null buffer with a size", l.c_str(), o.c_str(), "pass", 0, nullptr, 10,
         ZANT_PATH_BUFFER_SMALL},
        {"buffer too small", l.c_str(), o.c_str(), "pass", 0, small, sizeof small,
         ZANT_PATH_BUFFER_SMALL},
        {"output folder missing", l.c_str(), noFolder.c_str(), "pass", 0, nullptr, 0,
         ZANT_OUTPUT_FOLDER_MISSING},
        {"missing folder named with a slash", l.c_str(), slashEnd.c_str(), "pass", 0, nullptr, 0,
         ZANT_OUTPUT_FOLDER_MISSING},
        {"the locked file itself", l.c_str(), l.c_str(), "pass", ZANT_UNLOCK_REPLACE, nullptr, 0,
         ZANT_SAME_FILE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            m_zant.unlock(nullptr, c.locked, c.output, c.password, c.flags, c.path, c.pathSize),
            c.expected)
            << c.what;
        EXPECT_TRUE(listFolder(m_dir / "out").empty()) << c.what;
    }
    // The buffer too small for the path is left holding an empty string.
    EXPECT_STREQ(small, "");
    // Refusing to restore the file onto itself leaves the locked file in place.
    EXPECT_TRUE(fs::exists(locked));
}

// Near misses in case, a missing character or a trailing space are refused even with replace set,
// and the earlier file stays.
TEST_F(ZantUnlockTest, WrongPasswordWritesNothingAndKeepsAnEarlierFile) {
    const fs::path locked = lock("a.txt", randomBytes(5000, 4), "Secret1");
    writeFile(m_dir / "out" / "a.txt", {'o', 'l', 'd'});
    for (const char* typed : {"secret1", "Secret", "Secret1 ", "nothing"}) {
        EXPECT_EQ(unlock(locked, m_dir / "out", typed, ZANT_UNLOCK_REPLACE).code,
                  ZANT_WRONG_PASSWORD)
            << typed;
        EXPECT_EQ(listFolder(m_dir / "out"), std::vector<std::string>{"a.txt"}) << typed;
        EXPECT_EQ(readFile(m_dir / "out" / "a.txt"), (Bytes{'o', 'l', 'd'})) << typed;
    }
}

// Any change to protected bytes or to the length gives DAMAGED. Changes that stop the header being
// recognised give NOT_LOCKED, such as a cut at headerAt + 100, which leaves fewer than kSize
// header bytes.
TEST_F(ZantUnlockTest, DamagedOrCutFilesWriteNothing) {
    const Bytes plain = randomBytes(300000, 5);
    const Bytes good = readFile(lock("a.txt", plain, "pass"));
    // The locked file starts with the stub image, so the header begins at the stub's size.
    const std::size_t headerAt = readFile(std::string(ZANT_LOWCOST_DIR) + "/sfxstub").size();
    ASSERT_GT(good.size(), headerAt + zant::header::kSize);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        int expected;
    } cases[] = {
        {"a byte of the stored name's field",
         [&](Bytes& b) { b[headerAt + zant::header::kNameOffset + 200] ^= 0x01; }, ZANT_DAMAGED},
        {"a byte of the tag", [&](Bytes& b) { b[headerAt + zant::header::kTagOffset] ^= 0x80; },
         ZANT_DAMAGED},
        {"the first payload byte", [&](Bytes& b) { b[headerAt + zant::header::kSize] ^= 0x01; },
         ZANT_DAMAGED},
        {"the last payload byte", [](Bytes& b) { b.back() ^= 0x40; }, ZANT_DAMAGED},
        {"the last byte cut", [](Bytes& b) { b.pop_back(); }, ZANT_DAMAGED},
        {"a byte added", [](Bytes& b) { b.push_back(0); }, ZANT_DAMAGED},
        {"cut inside the payload", [&](Bytes& b) { b.resize(headerAt + 600); }, ZANT_DAMAGED},
        {"cut inside the header", [&](Bytes& b) { b.resize(headerAt + 100); }, ZANT_NOT_LOCKED},
        {"a key byte (no magic then)", [&](Bytes& b) { b[headerAt] ^= 0x01; }, ZANT_NOT_LOCKED},
        {"cut inside the image", [&](Bytes& b) { b.resize(headerAt / 2); }, ZANT_NOT_LOCKED},
    };
    for (const auto& c : cases) {
        Bytes bytes = good;
        c.change(bytes);
        writeFile(m_dir / "bad.exe", bytes);
        EXPECT_EQ(unlock(m_dir / "bad.exe", m_dir / "out", "pass").code, c.expected) << c.what;
        EXPECT_TRUE(listFolder(m_dir / "out").empty()) << c.what;
    }
}

TEST_F(ZantUnlockTest, RecordedCostOutsideTheAcceptedRangeIsRefused) {
    const Bytes plain = randomBytes(1000, 6);
    const zant::PwhashLimits minimal = zant::minimalPwhashLimits();
    // Made the same way, the accepted cost opens and the one past the
    // ceiling is refused before any hashing.
    writeFile(m_dir / "ok.exe", handMadeLocked(plain, "ok.txt", "pass", minimal));
    EXPECT_EQ(unlock(m_dir / "ok.exe", m_dir / "out", "pass").code, ZANT_OK);
    EXPECT_EQ(readFile(m_dir / "out" / "ok.txt"), plain);
    fs::remove(m_dir / "out" / "ok.txt");

    // One operation past kMaxOpsLimit with the minimal memory cost.
    const zant::PwhashLimits tooMany{zant::kMaxOpsLimit + 1, minimal.memLimitKiB};
    writeFile(m_dir / "cost.exe", handMadeLocked(plain, "cost.txt", "pass", tooMany));
    // The probe still reports a locked file; only unlocking checks the recorded cost.
    EXPECT_EQ(m_zant.isLocked((m_dir / "cost.exe").c_str()), 1);
    EXPECT_EQ(unlock(m_dir / "cost.exe", m_dir / "out", "pass").code, ZANT_COST_OUT_OF_RANGE);
    EXPECT_TRUE(listFolder(m_dir / "out").empty());
}

// The library users get holds the stub's floor: a file recorded at the test
// builds' cost is refused before any hashing, as the shipped stub refuses it.
TEST_F(ZantUnlockTest, TheShippedLibraryRefusesACostBelowTheWritersOwn) {
    // The library from the shipped folder, given a file made at the minimal cost.
    const Exports shipped = loadExports(ZANT_SHIPPED_DIR);
    ASSERT_TRUE(shipped.unlock && shipped.isLocked) << "libZant.so in " << ZANT_SHIPPED_DIR;
    writeFile(m_dir / "cheap.exe", handMadeLocked(randomBytes(100, 12), "cheap.txt", "pass",
                                                  zant::minimalPwhashLimits()));
    EXPECT_EQ(shipped.isLocked((m_dir / "cheap.exe").c_str()), 1);
    EXPECT_EQ(shipped.unlock(nullptr, (m_dir / "cheap.exe").c_str(), (m_dir / "out").c_str(),
                             "pass", 0, nullptr, 0),
              ZANT_COST_OUT_OF_RANGE);
    EXPECT_TRUE(listFolder(m_dir / "out").empty());
}

// Only a stored name's final part is used, so every restore lands in inner. Names with no usable
// final part, such as "..", "." or a trailing slash, are DAMAGED, while control characters stay in
// the file name as they are.
TEST_F(ZantUnlockTest, HostileStoredNamesStayInsideTheOutputFolder) {
    const Bytes plain = randomBytes(777, 7);
    const fs::path inner = m_dir / "out" / "inner";
    fs::create_directories(inner);
    struct Case {
        std::string stored;
        std::string restoredAs;  // "" when refused as damaged
    } cases[] = {
        {"../escaped.txt", "escaped.txt"},
        {"../../../../../../tmp/abs.txt", "abs.txt"},
        {"/etc/passwd", "passwd"},
        {"sub/../../x", "x"},
        {"\x1b]0;title\x07 name\r\n.txt", "\x1b]0;title\x07 name\r\n.txt"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"ends/in/slash/", ""},
        {"a/..", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.stored));
        writeFile(m_dir / "h.exe",
                  handMadeLocked(plain, c.stored, "pass", zant::minimalPwhashLimits()));
        const Result r = unlock(m_dir / "h.exe", inner, "pass");
        if (c.restoredAs.empty()) {
            EXPECT_EQ(r.code, ZANT_DAMAGED);
            EXPECT_TRUE(listFolder(inner).empty());
        } else {
            EXPECT_EQ(r.code, ZANT_OK);
            EXPECT_EQ(r.path, (inner / c.restoredAs).string());
            EXPECT_EQ(listFolder(inner), std::vector<std::string>{c.restoredAs});
            EXPECT_EQ(readFile(inner / c.restoredAs), plain);
            fs::remove(inner / c.restoredAs);
        }
        // out holds only inner after each case, so nothing went one level up.
        EXPECT_EQ(listFolder(m_dir / "out"), std::vector<std::string>{"inner"});
    }
}

// Without a UI and without the replace flag, an existing output is declined.
TEST_F(ZantUnlockTest, ExistingOutputIsDeclinedHeadlessUnlessReplaceIsAsked) {
    const Bytes plain = randomBytes(4000, 8);
    const fs::path locked = lock("a.txt", plain, "pass");
    const Bytes earlier = {'k', 'e', 'e', 'p'};
    writeFile(m_dir / "out" / "a.txt", earlier);

    const Result declined = unlock(locked, m_dir / "out", "pass");
    EXPECT_EQ(declined.code, ZANT_DECLINED);
    // Even when declined, the buffer reports the path that would have been written.
    EXPECT_EQ(declined.path, (m_dir / "out" / "a.txt").string());
    EXPECT_EQ(readFile(m_dir / "out" / "a.txt"), earlier);
    EXPECT_EQ(listFolder(m_dir / "out"), std::vector<std::string>{"a.txt"});

    EXPECT_EQ(unlock(locked, m_dir / "out", "pass", ZANT_UNLOCK_REPLACE).code, ZANT_OK);
    EXPECT_EQ(readFile(m_dir / "out" / "a.txt"), plain);
    EXPECT_EQ(listFolder(m_dir / "out"), std::vector<std::string>{"a.txt"});

    // A folder under the name is never replaced.
    fs::remove(m_dir / "out" / "a.txt");
    fs::create_directories(m_dir / "out" / "a.txt");
    // A directory under the target name gives OUTPUT_FAILED and stays empty, even with replace
    // set.
    EXPECT_EQ(unlock(locked, m_dir / "out", "pass", ZANT_UNLOCK_REPLACE).code, ZANT_OUTPUT_FAILED);
    EXPECT_TRUE(fs::is_empty(m_dir / "out" / "a.txt"));
}

TEST_F(ZantUnlockTest, StopAtAnyStepLeavesNothingAndKeepsAnEarlierFile) {
    // Four 256 KiB pieces and five more bytes, so five pieces are written.
    const Bytes plain = randomBytes(4 * (256u << 10) + 5, 9);
    const fs::path locked = lock("big.bin", plain, "pass");
    const Bytes earlier = {'o', 'l', 'd'};
    writeFile(m_dir / "out" / "big.bin", earlier);
    struct Counter {
        int calls = 0;
        int stopAt = 0;
    };
    // Asked before and after the hash, then before each piece is written.
    for (int stopAt : {1, 2, 3, 5}) {
        // The callback returns 1 on call number stopAt; calls equal to stopAt shows that the
        // library asks no further once told to stop.
        Counter counter{0, stopAt};
        m_zant.setStop(
            [](void* data) {
                auto* c = static_cast<Counter*>(data);
                return ++c->calls >= c->stopAt ? 1 : 0;
            },
            &counter);
        EXPECT_EQ(unlock(locked, m_dir / "out", "pass", ZANT_UNLOCK_REPLACE).code, ZANT_STOPPED)
            << stopAt;
        EXPECT_EQ(counter.calls, stopAt);
        EXPECT_EQ(listFolder(m_dir / "out"), std::vector<std::string>{"big.bin"}) << stopAt;
        EXPECT_EQ(readFile(m_dir / "out" / "big.bin"), earlier) << stopAt;
    }
    m_zant.setStop(nullptr, nullptr);
    // With the callback cleared, the same call restores the plain bytes over the earlier file.
    EXPECT_EQ(unlock(locked, m_dir / "out", "pass", ZANT_UNLOCK_REPLACE).code, ZANT_OK);
    EXPECT_EQ(readFile(m_dir / "out" / "big.bin"), plain);
}

// Files that are not locked fail at once with codes by kind: a FIFO or a directory cannot be read
// as a locked file, a missing path has its own code, and the rest are NOT_LOCKED.
TEST_F(ZantUnlockTest, FilesThatAreNotLockedAreRefusedAtOnce) {
    writeFile(m_dir / "text.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    writeFile(m_dir / "empty", {});
    // /bin/true is used as any ELF image with nothing after it.
    fs::copy_file("/bin/true", m_dir / "elf");  // an ELF image with nothing after it
    // An ELF image followed by 512 bytes that are no lock header.
    Bytes trailing = readFile("/bin/true");
    const Bytes junk = randomBytes(4096, 10);
    trailing.insert(trailing.end(), junk.begin(), junk.end());
    writeFile(m_dir / "elf-with-data", trailing);
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        int expected;
    } cases[] = {
        {"text.txt", ZANT_NOT_LOCKED},    {"empty", ZANT_NOT_LOCKED},
        {"elf", ZANT_NOT_LOCKED},         {"elf-with-data", ZANT_NOT_LOCKED},
        {"fifo", ZANT_LOCKED_UNREADABLE}, {"src", ZANT_LOCKED_UNREADABLE},
        {"missing", ZANT_LOCKED_MISSING},
    };
    for (const auto& c : cases) {
        // No writer opens the FIFO: a blocking open would hang here.
        EXPECT_EQ(unlock(m_dir / c.name, m_dir / "out", "pass").code, c.expected) << c.name;
        // The probe returns 0 for every one of these, FIFO and directory included.
        EXPECT_EQ(m_zant.isLocked((m_dir / c.name).c_str()), 0) << c.name;
        EXPECT_TRUE(listFolder(m_dir / "out").empty()) << c.name;
    }
    // A null or empty path also probes as 0.
    EXPECT_EQ(m_zant.isLocked(nullptr), 0);
    EXPECT_EQ(m_zant.isLocked(""), 0);
}

// After a rename the probe still finds the layout, and unlocking restores the stored name a.txt.
TEST_F(ZantUnlockTest, TheProbeIgnoresTheNameAndFollowsTheLayout) {
    const fs::path locked = lock("a.txt", randomBytes(100, 11), "pass");
    fs::rename(locked, m_dir / "mail attachment.dat");
    EXPECT_EQ(m_zant.isLocked((m_dir / "mail attachment.dat").c_str()), 1);
    EXPECT_EQ(unlock(m_dir / "mail attachment.dat", m_dir / "out", "pass").code, ZANT_OK);
    EXPECT_TRUE(fs::exists(m_dir / "out" / "a.txt"));
}
