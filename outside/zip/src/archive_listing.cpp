/*
 * Lists an archive's entries without unpacking anything: archives that libarchive handles go to
 * listWithLibarchive, and the rest are read as ZIP. The archive must be a regular file and declare
 * no more than kMaxEntries entries. Its central directory must read and pass the span checks. Then
 * each record's fixed part is read again for the fields the reader does not keep. Names are
 * decoded, folders are recognised, and the entries are gathered first and reported only after
 * every record has passed, so a failing archive reports nothing.
 */
#include "archive_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/little_endian.h"
#include "entry_name.h"
#include "entry_spans.h"
#include "extract_support.h"
#include "libarchive_reader.h"

namespace zip32 {
namespace {

constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr size_t kCentralBytes = 46;
constexpr uint16_t kUtf8Flag = 1u << 11;
constexpr uint8_t kMadeOnUnix = 3;
constexpr uint32_t kDosDirectory = 0x10;

// Fills all of out from offset, retrying after EINTR; a read error or an end of file before out is
// full (n == 0) gives false.
bool readAll(int fd, uint64_t offset, std::vector<uint8_t>& out) {
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

ExtractOutcome listArchive(const std::string& path,
                           const std::function<void(const ListedEntry&)>& onEntry) {
    if (isLibarchiveArchive(path))
        return listWithLibarchive(path, onEntry);
    // O_NONBLOCK keeps the open from waiting on a FIFO; it is cleared once fstat shows a regular
    // file.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(UnzipBadArchive, "cannot open archive " + path + ": " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(UnzipBadArchive, "not a regular file: " + path);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    const auto archiveSize = static_cast<uint64_t>(st.st_size);
    if (const uint64_t declared = declaredEntryCount(fd.get(), archiveSize); declared > kMaxEntries)
        return fail(UnzipRefusedEntry, "too many entries: " + std::to_string(declared) +
                                           " (at most " + std::to_string(kMaxEntries) + ")");
    CentralDirectory directory;
    std::string problem = readCentralDirectory(fd.get(), archiveSize, directory);
    if (problem.empty())
        problem = checkEntrySpans(directory);
    if (!problem.empty())
        return fail(UnzipBadArchive, problem);

    // The reader has checked that the records fill the directory exactly;
    // the fields it does not keep (flags, time, attributes) are read here,
    // one fixed part at a time, however large the directory.
    std::vector<ListedEntry> listed;
    listed.reserve(directory.entries.size());
    const uint64_t end = directory.offset + directory.size;
    uint64_t at = directory.offset;
    std::vector<uint8_t> fixed(kCentralBytes);
    for (const DirectoryEntry& entry : directory.entries) {
        // at never passes end, so end - at cannot wrap; a record whose fixed part would cross the
        // directory's end counts as damage.
        if (end - at < kCentralBytes || !readAll(fd.get(), at, fixed) ||
            common::readLe32(fixed.data()) != kCentralSignature)
            return fail(UnzipBadArchive, "damaged central directory");
        const uint8_t* record = fixed.data();
        const uint8_t madeBy = record[5];
        const uint16_t flags = common::readLe16(record + 8);
        const uint16_t time = common::readLe16(record + 12);
        const uint16_t date = common::readLe16(record + 14);
        // Name, extra-field and comment lengths, summed in 64 bits; e.g. 10 + 24 + 0 puts the next
        // record 46 + 34 = 80 bytes on.
        const uint64_t variable = uint64_t(common::readLe16(record + 28)) +
                                  common::readLe16(record + 30) + common::readLe16(record + 32);
        const uint32_t attributes = common::readLe32(record + 38);
        // The check above made end - at at least kCentralBytes, so this subtraction cannot wrap
        // either.
        if (end - at - kCentralBytes < variable)
            return fail(UnzipBadArchive, "damaged central directory");
        at += kCentralBytes + variable;

        std::optional<std::string> name =
            decodeEntryName(entry.name, (flags & kUtf8Flag) != 0, std::nullopt);
        if (!name)
            return fail(UnzipRefusedEntry, "undecodable entry name");
        const bool madeOnUnix = madeBy == kMadeOnUnix;
        // Windows archivers write '\' between folders; on Unix it is a name's own.
        if (!madeOnUnix)
            std::replace(name->begin(), name->end(), '\\', '/');
        ListedEntry item;
        item.isFolder = !name->empty() && name->back() == '/';
        // The Unix mode sits in the high 16 bits of the external attributes, and is only taken
        // when the record was made on Unix.
        const uint32_t unixMode = madeOnUnix ? attributes >> 16 : 0;
        // Without a trailing '/', only an empty entry becomes a folder, through the DOS folder bit
        // or a Unix folder mode.
        if (!item.isFolder && entry.size == 0 &&
            ((attributes & kDosDirectory) || S_ISDIR(unixMode)))
            item.isFolder = true;
        item.name = std::move(*name);
        item.size = entry.size;
        // e.g. date 0x5A21 and time 0x6000 give 0x5A216000.
        item.dosDateTime = (uint32_t(date) << 16) | time;
        listed.push_back(std::move(item));
    }
    for (const ListedEntry& item : listed)
        onEntry(item);
    return {};
}

}  // namespace zip32
