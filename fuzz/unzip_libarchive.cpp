// UnZipList, then UnZip into a scratch folder, over an archive file holding
// the input: the path taken by LZH, 7z, RAR, CAB, ISO, tar and cpio archives
// (its seeds are such archives). Its promises: a listed name is UTF-8; a
// failure says why in one escaped line; the result is one of the documented
// codes; nothing is ever written beside the destination, and below it only
// folders and regular files without setuid, setgid or sticky bits, readable
// and writable by their owner; no temporary is left behind. Seeds: small
// trees archived by bsdtar (pax, ustar, GNU tar with gzip, bzip2, xz, zstd,
// lz4; cpio newc and odc; 7z), 7z (LZMA2, PPMd, BCJ, BZip2), jLHA (lh5/6/7,
// header levels 0/1/2, Shift-JIS names), gcab (stored, MSZIP) and the first
// 64 KiB of an xorriso ISO with Joliet and Rock Ridge.
#include "common/shown_text.h"
#include "fuzz_check.h"
#include "unzip32.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

// Archives that declare more than this are listed but not unpacked: the
// run stays in memory-sized writes.
constexpr uint64_t kMaxUnpackedBytes = 8 << 20;

const std::string& archivePath() {
    static const std::string path = [] {
        const int fd = ::memfd_create("unzip_libarchive", MFD_CLOEXEC);
        FUZZ_CHECK(fd >= 0);
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

// A private folder holding only dest/ while UnZip runs; gone at exit.
const fs::path& sandbox() {
    static const struct Sandbox {
        Sandbox() {
            char pattern[] = "/tmp/unzip-libarchive-XXXXXX";
            FUZZ_CHECK(::mkdtemp(pattern));
            path = pattern;
        }
        ~Sandbox() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
        fs::path path;
    } sandbox;
    return sandbox.path;
}

void fill(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size);
    FUZZ_CHECK(std::fclose(file) == 0);
}

struct Listing {
    size_t entries = 0;
    uint64_t bytes = 0;
};

void onEntry(void* userData, const char* name, uint64_t size, uint32_t, int32_t isFolder) {
    auto* listing = static_cast<Listing*>(userData);
    ++listing->entries;
    listing->bytes += size;
    FUZZ_CHECK(name);
    FUZZ_CHECK(common::isValidUtf8(name));
    FUZZ_CHECK(isFolder == 0 || isFolder == 1);
}

void checkReason(const char* reason, size_t capacity) {
    const size_t length = ::strnlen(reason, capacity);
    FUZZ_CHECK(length < capacity);
    const std::string_view text(reason, length);
    FUZZ_CHECK(common::isValidUtf8(text));
    for (const char c : text)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
}

void checkTree(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st;
        FUZZ_CHECK(::lstat(it->path().c_str(), &st) == 0);
        FUZZ_CHECK(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
        FUZZ_CHECK((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
        FUZZ_CHECK((st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR));
        // A temporary is ".<name>.<pid>-<8 hex>.tmp"; an entry may be named "x.tmp".
        const std::string name = it->path().filename().string();
        FUZZ_CHECK(!(name.starts_with(".") && name.ends_with(".tmp") &&
                     name.find("." + std::to_string(::getpid()) + "-") != std::string::npos));
    }
    FUZZ_CHECK(!ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = archivePath();
    fill(path, data, size);

    char reason[256] = {};
    Listing listing;
    const int32_t listed = UnZipList(path.c_str(), onEntry, &listing, reason, sizeof reason);
    checkReason(reason, sizeof reason);
    FUZZ_CHECK(listed == 0 || listed == 2 || listed == 3);
    if (listed != 0)
        FUZZ_CHECK(listing.entries == 0 && reason[0] != '\0');
    if (listed == 0 && listing.bytes > kMaxUnpackedBytes)
        return 0;

    const fs::path dest = sandbox() / "dest";
    const std::string command = "-x -o -q \"" + path + "\" \"" + dest.string() + "/\" *.*";
    char output[256] = {};
    const int32_t result = UnZip(nullptr, command.c_str(), output, sizeof output);
    checkReason(output, sizeof output);
    FUZZ_CHECK(result >= 0 && result <= 6 && result != 1);
    if (result != 0)
        FUZZ_CHECK(output[0] != '\0');

    // Only dest/ beside nothing, and a clean tree below it.
    size_t besides = 0;
    for (const auto& item : fs::directory_iterator(sandbox())) {
        FUZZ_CHECK(item.path().filename() == "dest");
        ++besides;
    }
    FUZZ_CHECK(besides <= 1);
    if (besides)
        checkTree(dest);
    std::error_code ec;
    fs::remove_all(dest, ec);
    FUZZ_CHECK(!ec);
    return 0;
}
