// Tag and cover reading of FLAC, Ogg, MP4, ASF, AIFF and MP3 files through
// TagLib, behind the structure-size checks that guard it.  The input is
// handed over as a file, as the library reads it.
#include "media_tags.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// One in-memory file for the whole run, rewritten for each input.
const std::string& scratchPath() {
    static const std::string path = [] {
        const int fd = memfd_create("tag_reading", 0);
        return fd < 0 ? std::string() : "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = scratchPath();
    if (path.empty())
        return 0;
    const int fd = std::stoi(path.substr(path.rfind('/') + 1));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    const vexmur::TagLayout layout = vexmur::tagLayoutOf(path);
    vexmur::TagFields tags;
    vexmur::readMediaTags(path, layout, tags);
    vexmur::CoverArt cover;
    vexmur::readCoverArt(path, cover);
    return 0;
}
