// UnZipList over an archive file holding the input, as a caller lists what
// it is about to unpack. Its promises: entries are reported only for an
// archive that passed every check, and for a ZIP exactly those the central
// directory reader finds (other formats go to libarchive); a failure says
// why in one escaped line that fits the caller's buffer; a listed name is
// UTF-8.
#include "common/shown_text.h"
#include "entry_spans.h"
#include "fuzz_check.h"
#include "libarchive_reader.h"
#include "unzip32.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// One memory-backed file for the whole run, refilled per input: UnZipList
// takes a path, and the disk stays out of the loop.
const std::string& archivePath() {
    static const std::string path = [] {
        const int fd = ::memfd_create("unzip_list", MFD_CLOEXEC);
        FUZZ_CHECK(fd >= 0);
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void fill(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size);
    FUZZ_CHECK(std::fclose(file) == 0);
}

struct Listing {
    size_t entries = 0;
};

void onEntry(void* userData, const char* name, uint64_t, uint32_t, int32_t isFolder) {
    auto* listing = static_cast<Listing*>(userData);
    ++listing->entries;
    FUZZ_CHECK(name);
    FUZZ_CHECK(common::isValidUtf8(name));
    FUZZ_CHECK(isFolder == 0 || isFolder == 1);
}

// The reason is cut to the buffer on a character boundary and escaped.
void checkReason(const char* reason, size_t capacity) {
    const size_t length = ::strnlen(reason, capacity);
    FUZZ_CHECK(length < capacity);
    const std::string_view text(reason, length);
    FUZZ_CHECK(common::isValidUtf8(text));
    for (const char c : text)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = archivePath();
    fill(path, data, size);

    // The last input byte picks a short buffer now and then, so cutting a
    // long reason on a character boundary is driven too.
    const size_t capacity = size > 0 && data[size - 1] < 16 ? size_t(data[size - 1]) + 1 : 256;
    const auto reason = std::make_unique<char[]>(capacity);
    Listing listing;
    const int32_t result =
        UnZipList(path.c_str(), onEntry, &listing, reason.get(), uint32_t(capacity));
    checkReason(reason.get(), capacity);
    FUZZ_CHECK(result == 0 || result == 2 || result == 3);

    if (result == 0) {
        FUZZ_CHECK(reason[0] == '\0');
        if (!zip32::isLibarchiveArchive(path)) {
            zip32::CentralDirectory directory;
            FUZZ_CHECK(zip32::readCentralDirectory({data, size}, directory).empty());
            FUZZ_CHECK(listing.entries == directory.entries.size());
        }
    } else {
        FUZZ_CHECK(listing.entries == 0);
        FUZZ_CHECK(capacity == 1 || reason[0] != '\0');
    }
    return 0;
}
