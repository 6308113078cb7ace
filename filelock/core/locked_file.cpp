/*
 * Finds and opens the lock header of a file on disk. openRegular opens without blocking and
 * accepts only regular files. findHeader asks elfImageEnd where the ELF image ends, through a
 * reader bounded to the file, and reads the 512 bytes found there. openLockedFile and isLockedFile
 * then test the magic, and only openLockedFile goes on to parse the fields under the exact-length
 * rule. restorePayload feeds unlockStream with reads shifted by the payload offset.
 */
#include "locked_file.h"

#include "common/path_parts.h"
#include "elf_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zant {

namespace {

enum class Found { Header, NotLocked, ReadFailed };

// The raw header behind the ELF image of the open file `fd` of `size` bytes.
Found findHeader(int fd, std::uint64_t size, HeaderBytes& raw, std::uint64_t& imageEnd) {
    const auto end = elfImageEnd([fd, size](std::uint64_t offset, void* out, std::size_t n) {
        // Reads outside the file fail before reaching readExactlyAt; comparing n with size -
        // offset cannot overflow.
        return offset <= size && n <= size - offset && readExactlyAt(fd, offset, out, n);
    });
    // Fewer than 512 bytes after the image means there is no header.
    if (!end || size - *end < raw.size())
        return Found::NotLocked;
    if (!readExactlyAt(fd, *end, raw.data(), raw.size()))
        return Found::ReadFailed;
    imageEnd = *end;
    return Found::Header;
}

// Without blocking, so that a FIFO put at the path cannot hold the reader;
// anything but a regular file is refused before a byte is read.
LockedOpen openRegular(const char* path, FileHandle& file, std::uint64_t& size) {
    file = FileHandle(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        return LockedOpen::CannotOpen;
    struct stat st;
    // fstat checks the open descriptor, so the file judged regular is the one that will be read.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return LockedOpen::NotRegular;
    size = static_cast<std::uint64_t>(st.st_size);
    return LockedOpen::Opened;
}

}  // namespace

std::optional<std::string> restoredFileName(std::string_view storedName) {
    std::string name(common::lastPathComponent(storedName));
    // Such names would resolve to the target folder or its parent rather than to a file in it.
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return name;
}

LockedOpen openLockedFile(const std::string& path, LockedFile& out) {
    const LockedOpen opened = openRegular(path.c_str(), out.file, out.size);
    if (opened != LockedOpen::Opened)
        return opened;
    HeaderBytes raw;
    std::uint64_t imageEnd = 0;
    switch (findHeader(out.file.get(), out.size, raw, imageEnd)) {
        case Found::Header:
            break;
        case Found::NotLocked:
            return LockedOpen::NotLocked;
        case Found::ReadFailed:
            // A failed read of the header bytes counts as damage, not as an unlocked file.
            return LockedOpen::Damaged;
    }
    // Without the magic the bytes are no lock header, hence NotLocked; with it, any failed field
    // check is Damaged.
    if (!hasLockMagic(raw))
        return LockedOpen::NotLocked;
    auto header = openHeader(raw, imageEnd, out.size, HeaderCheck::ExactLength);
    if (!header)
        return LockedOpen::Damaged;
    out.header = std::move(*header);
    return LockedOpen::Opened;
}

bool isLockedFile(const char* path) {
    if (path == nullptr || *path == '\0')
        return false;
    FileHandle file;
    std::uint64_t size = 0;
    if (openRegular(path, file, size) != LockedOpen::Opened)
        return false;
    HeaderBytes raw;
    std::uint64_t imageEnd = 0;
    // Tests the magic only, so a header whose fields openHeader would reject still counts as
    // locked here.
    return findHeader(file.get(), size, raw, imageEnd) == Found::Header && hasLockMagic(raw);
}

StreamStatus restorePayload(const LockedFile& locked, const PayloadKey& key,
                            const PieceWriter& write, LockProgress* progress) {
    const int fd = locked.file.get();
    const std::uint64_t payloadAt = locked.header.fields.payloadOffset;
    return unlockStream(
        locked.header, key,
        [fd, payloadAt](std::uint64_t offset, std::uint8_t* data, std::size_t size) {
            // Shifts the payload-relative offsets that unlockStream asks for to the payload's
            // place in the file.
            return readExactlyAt(fd, payloadAt + offset, data, size);
        },
        write, progress);
}

}  // namespace zant
