#include "libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "confined_writer.h"
#include "entry_name.h"
#include "extract_support.h"
#include "path_confine.h"

namespace zip32 {
namespace {

constexpr size_t kReadBlockBytes = 64 * 1024;
// Up to this much the declared sizes need no proportion to the archive's.
constexpr uint64_t kRatioFreeBytes = uint64_t(1) << 30;
// Beyond it an archive may unpack to no more than deflate's own ratio, what
// a ZIP of the same size could hold: xz, zstd and bzip2 reach far higher on
// made-up data, and entries of ISO images may share their bytes.
constexpr uint64_t kMaxRatio = 1032;
// The tar, cpio and ISO headers around the entries' data.
constexpr uint64_t kHeaderAllowance = 64 << 20;

// libarchive turns the names it reads as Unicode (7z, RAR, Joliet, pax) into
// the current locale's charset: UTF-8 for this thread keeps them whole
// whatever the program's locale. Names stored as bytes come through as they
// are and are decoded as ZIP names are.
class Utf8Names {
public:
    Utf8Names() : m_locale(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0))) {
        if (m_locale)
            m_previous = ::uselocale(m_locale);
    }
    ~Utf8Names() {
        if (m_locale) {
            ::uselocale(m_previous);
            ::freelocale(m_locale);
        }
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t m_locale;
    locale_t m_previous = LC_GLOBAL_LOCALE;
};

// As the ZIP reader opens: a FIFO or device named like an archive cannot
// hold the open, and is refused.
int openArchiveFile(const std::string& path, uint64_t& size, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open archive " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file: " + path;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

struct ReaderFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

std::string reasonOf(archive* reader) {
    const char* text = archive_error_string(reader);
    return text && *text ? text : "unknown error";
}

// A reader over fd from its start. Only the decompressors built into
// libarchive are offered: for the others it would start an outside program
// chosen by the archive's first bytes.
Reader openReader(int fd, std::string& error, const std::string& lhaCharset = {}) {
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        error = std::string("cannot read archive: ") + std::strerror(errno);
        return {};
    }
    Reader reader(archive_read_new());
    if (!reader) {
        error = "cannot read archive: out of memory";
        return {};
    }
    archive* a = reader.get();
    archive_read_support_filter_compress(a);
    if (archive_zlib_version())
        archive_read_support_filter_gzip(a);
    if (archive_bzlib_version())
        archive_read_support_filter_bzip2(a);
    if (archive_liblzma_version()) {
        archive_read_support_filter_xz(a);
        archive_read_support_filter_lzma(a);
        archive_read_support_filter_lzip(a);
    }
    if (archive_libzstd_version())
        archive_read_support_filter_zstd(a);
    if (archive_liblz4_version())
        archive_read_support_filter_lz4(a);
    archive_read_support_format_lha(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_support_format_cab(a);
    archive_read_support_format_iso9660(a);
    archive_read_support_format_tar(a);
    archive_read_support_format_cpio(a);
    if (!lhaCharset.empty())
        archive_read_set_format_option(a, "lha", "hdrcharset", lhaCharset.c_str());
    if (archive_read_open_fd(a, fd, kReadBlockBytes) != ARCHIVE_OK) {
        error = "cannot read archive: " + reasonOf(a);
        return {};
    }
    return reader;
}

// LHA names are bytes in the archiver's charset; libarchive fails a name it
// cannot convert, and mangles a UTF-8 name it reads as CP932. So the charset
// is the first in which every name of the archive reads: UTF-8, else CP932
// (Shift-JIS, what Japanese archivers write), else CP437, which reads any
// byte. Empty for other formats.
std::string lhaCharset(int fd) {
    for (const char* charset : {"UTF-8", "CP932", "CP437"}) {
        std::string error;
        Reader reader = openReader(fd, error, charset);
        if (!reader)
            return {};
        archive_entry* entry = nullptr;
        int result = ARCHIVE_OK;
        uint64_t count = 0;
        while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK &&
               ++count <= kMaxEntries) {
        }
        if ((archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_LHA)
            return {};
        if (result == ARCHIVE_EOF || count > kMaxEntries)
            return charset;
    }
    return "CP932";  // a damaged archive: the first pass reports it
}

// A reader over fd from its start, names read in the charset that suits them.
Reader openArchiveReader(int fd, std::string& error) {
    return openReader(fd, error, lhaCharset(fd));
}

// Formats written on Windows separate folders with '\' as well; on Unix
// (tar, cpio, Rock Ridge) it is a name's own character.
bool backslashSeparates(archive* reader) {
    switch (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) {
        case ARCHIVE_FORMAT_LHA:
        case ARCHIVE_FORMAT_7ZIP:
        case ARCHIVE_FORMAT_RAR:
        case ARCHIVE_FORMAT_RAR_V5:
        case ARCHIVE_FORMAT_CAB:
            return true;
        default:
            return false;
    }
}

uint32_t dosDateTime(time_t when) {
    struct tm local;
    if (!::localtime_r(&when, &local) || local.tm_year < 80)
        return (0u << 9 | 1u << 5 | 1u) << 16;  // 1980-01-01, the format's first day
    if (local.tm_year > 207)
        return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
    const uint32_t date = uint32_t(local.tm_year - 80) << 9 | uint32_t(local.tm_mon + 1) << 5 |
                          uint32_t(local.tm_mday);
    const uint32_t time =
        uint32_t(local.tm_hour) << 11 | uint32_t(local.tm_min) << 5 | uint32_t(local.tm_sec / 2);
    return date << 16 | time;
}

// What one header says, read the same way in both passes.
struct Header {
    std::string rawName;
    std::string name;  // decoded
    mode_t type = 0;
    bool isFolder = false;
    bool sizeKnown = false;
    uint64_t size = 0;
    std::optional<std::string> hardlink;  // decoded target
};

// Reads the next header; false at the end or on failure (code set then).
bool nextHeader(archive* reader, archive_entry*& entry, int& code, std::string& error) {
    const int result = archive_read_next_header(reader, &entry);
    if (result == ARCHIVE_EOF) {
        code = UnzipOk;
        return false;
    }
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
        code = UnzipBadArchive;
        error = "damaged archive: " + reasonOf(reader);
        return false;
    }
    return true;
}

std::optional<Header> readHeader(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    if (!raw)
        return std::nullopt;
    Header header;
    header.rawName = raw;
    header.name = *decodeEntryName(header.rawName, false, std::nullopt);
    header.type = archive_entry_filetype(entry);
    header.isFolder =
        header.type == AE_IFDIR || (!header.name.empty() && header.name.back() == '/');
    // A folder named without its slash ("." from "tar -C d .") is still a folder.
    if (header.type == AE_IFDIR && !header.name.empty() && header.name.back() != '/')
        header.name.push_back('/');
    header.sizeKnown = archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0;
    header.size = header.sizeKnown ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    if (header.isFolder)
        header.size = 0;  // ISO folders declare their directory's extent
    if (const char* target = archive_entry_hardlink(entry))
        header.hardlink = *decodeEntryName(target, false, std::nullopt);
    return header;
}

// libarchive's gzip reader does not check the members' CRC-32 and length,
// and tar keeps no checksum of its own: a tar.gz damaged inside its data
// would unpack without a word. zlib checks them here, over the whole file,
// before anything is written; what it inflates counts against the cap.
ExtractOutcome verifyGzip(int fd, uint64_t cap) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return fail(UnzipCorruptData, "cannot check the gzip data");
    std::vector<unsigned char> in(kReadBlockBytes);
    std::vector<unsigned char> out(kCopyBufferBytes);
    uint64_t position = 0;
    uint64_t inflated = 0;
    bool inMember = true;
    std::string problem;
    for (;;) {
        const ssize_t got = ::pread(fd, in.data(), in.size(), static_cast<off_t>(position));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            problem = std::string("cannot read archive: ") + std::strerror(errno);
            break;
        }
        if (got == 0) {
            if (inMember)
                problem = "corrupt data: the gzip data ends early";
            break;
        }
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        bool done = false;
        while (stream.avail_in > 0 && problem.empty()) {
            if (!inMember) {
                // Members may follow each other; anything else after them
                // is padding, as libarchive reads it.
                if (stream.next_in[0] != 0x1f ||
                    (stream.avail_in > 1 && stream.next_in[1] != 0x8b)) {
                    done = true;
                    break;
                }
                inflateReset(&stream);
                inMember = true;
            }
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int result = inflate(&stream, Z_NO_FLUSH);
            inflated += out.size() - stream.avail_out;
            if (inflated > cap)
                problem = "bomb";
            else if (result == Z_STREAM_END)
                inMember = false;
            else if (result != Z_OK && result != Z_BUF_ERROR)
                problem =
                    std::string("corrupt data: ") + (stream.msg ? stream.msg : "bad gzip data");
        }
        if (done || !problem.empty())
            break;
        position += static_cast<uint64_t>(got);
    }
    inflateEnd(&stream);
    if (problem == "bomb")
        return fail(UnzipRefusedEntry,
                    "the archive unpacks to more than it can hold (a compression bomb)");
    if (!problem.empty())
        return fail(UnzipCorruptData, problem);
    return {};
}

bool outermostIsGzip(archive* reader) {
    const int count = archive_filter_count(reader);
    return count >= 2 && archive_filter_code(reader, count - 2) == ARCHIVE_FILTER_GZIP;
}

struct ForeignPlan {
    std::vector<PlannedEntry> entries;
    // By plan position: the earlier entry a hard link copies, or SIZE_MAX.
    std::vector<size_t> copyOf;
    std::vector<bool> sizeKnown;
    // Entries written later than their place, as copies of the entry they
    // wait for: cpio (newc) keeps a link group's data with its last name.
    std::vector<bool> deferred;
    std::vector<std::vector<size_t>> copiesAfter;
    // Every header in order, to find the archive unchanged when it is read again.
    std::vector<std::pair<std::string, uint64_t>> seen;
    uint64_t totalBytes = 0;
    uint64_t cap = 0;
};

// The first pass: every header checked before anything is written, and the
// data skipped over (decompressed for solid and compressed archives, so most
// damage shows here too).
ExtractOutcome planForeign(archive* reader, int fd, const UnzipCommand& command,
                           uint64_t archiveSize, ForeignPlan& plan) {
    plan.cap =
        std::max(kRatioFreeBytes,
                 archiveSize > UINT64_MAX / kMaxRatio ? UINT64_MAX : archiveSize * kMaxRatio);
    std::unordered_map<std::string, size_t> plannedFiles;
    // Every regular file of the archive by its path, selected or not.
    std::unordered_map<std::string, bool> archivedFiles;
    archive_entry* entry = nullptr;
    int code = UnzipOk;
    std::string error;
    for (uint64_t index = 0; nextHeader(reader, entry, code, error); ++index) {
        if (index >= kMaxEntries)
            return tooManyEntries(index + 1);
        const std::optional<Header> header = readHeader(entry);
        if (!header)
            return fail(UnzipRefusedEntry, "undecodable entry name");
        const std::string& name = header->name;
        if (archive_entry_is_encrypted(entry))
            return fail(UnzipRefusedEntry, "encrypted entry: " + name);
        if (!header->hardlink && header->type == AE_IFLNK)
            return fail(UnzipRefusedEntry, "symbolic link entry refused: " + name);
        if (!header->hardlink && (header->type == AE_IFCHR || header->type == AE_IFBLK ||
                                  header->type == AE_IFIFO || header->type == AE_IFSOCK))
            return fail(UnzipRefusedEntry, "device, FIFO or socket entry refused: " + name);
        const bool backslash = backslashSeparates(reader);
        ConfinedPath path = confineEntryPath(name, backslash);
        if (!path.error.empty())
            return fail(UnzipRefusedEntry, path.error + ": " + name);
        if (std::string problem = pathLimitProblem(path, name); !problem.empty())
            return fail(UnzipRefusedEntry, problem);
        path.isDirectory = path.isDirectory || header->isFolder;
        plan.seen.emplace_back(header->rawName, header->size);

        // A hard link is written as a copy of an earlier regular entry of
        // the archive; one to anything else would reach outside it.
        size_t copyOf = SIZE_MAX;
        uint64_t size = header->size;
        if (header->hardlink) {
            ConfinedPath target = confineEntryPath(*header->hardlink, backslash);
            if (!target.error.empty() || target.isDirectory ||
                !archivedFiles.contains(fileKey(target)))
                return fail(UnzipRefusedEntry, "hard link to a file outside the archive refused: " +
                                                   name + " -> " + *header->hardlink);
            path.isDirectory = false;
            if (size == 0 && matchesPatterns(command.patterns, name)) {
                const auto planned = plannedFiles.find(fileKey(target));
                if (planned == plannedFiles.end())
                    return fail(UnzipRefusedEntry, "hard link to an entry not unpacked: " + name);
                copyOf = planned->second;
                size = plan.entries[copyOf].declaredSize;
            }
        }
        if (!path.isDirectory)
            archivedFiles[fileKey(path)] = true;

        if (plan.totalBytes + size < plan.totalBytes || plan.totalBytes + size > plan.cap)
            return fail(
                UnzipRefusedEntry,
                "the archive declares more data than it can hold (a compression bomb): " + name);
        if (archive_filter_bytes(reader, 0) >
            static_cast<int64_t>(std::min(plan.cap, UINT64_MAX - kHeaderAllowance) +
                                 kHeaderAllowance))
            return fail(UnzipRefusedEntry,
                        "the archive unpacks to more than it can hold (a compression bomb)");

        if (matchesPatterns(command.patterns, name)) {
            plan.totalBytes += size;
            const time_t mtime =
                archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : ::time(nullptr);
            // The stored permission bits (never setuid, setgid or sticky); the
            // writer applies the umask and leaves the owner read and write.
            const mode_t perm = archive_entry_perm(entry) & 0777;
            const mode_t mode = !path.isDirectory && perm ? perm : 0666;
            if (!path.isDirectory)
                notePlannedFile(plannedFiles, plan.entries, path);
            const size_t position = plan.entries.size();
            std::vector<size_t> waiting;
            if (header->hardlink && size > 0) {
                const auto target =
                    plannedFiles.find(fileKey(confineEntryPath(*header->hardlink, backslash)));
                if (target != plannedFiles.end() && target->second != position &&
                    plan.entries[target->second].declaredSize == 0 &&
                    !plan.deferred[target->second]) {
                    for (size_t q = 0; q < position; ++q)
                        if (q == target->second || plan.copyOf[q] == target->second)
                            waiting.push_back(q);
                }
            }
            for (const size_t q : waiting) {
                if (plan.totalBytes + size > plan.cap)
                    return fail(UnzipRefusedEntry,
                                "the archive declares more data than it can "
                                "hold (a compression bomb): " +
                                    name);
                plan.totalBytes += size;
                plan.entries[q].declaredSize = size;
                plan.copyOf[q] = position;
                plan.deferred[q] = true;
            }
            plan.entries.push_back({index, name, std::move(path), size, mtime, mode});
            plan.copyOf.push_back(copyOf);
            plan.sizeKnown.push_back(header->sizeKnown || copyOf != SIZE_MAX);
            plan.deferred.push_back(false);
            plan.copiesAfter.push_back(std::move(waiting));
        }
        if (archive_read_data_skip(reader) != ARCHIVE_OK)
            return fail(UnzipCorruptData, "corrupt data in " + name + ": " + reasonOf(reader));
    }
    if (code != UnzipOk)
        return fail(code, error);
    if (outermostIsGzip(reader))
        return verifyGzip(fd, std::min(plan.cap, UINT64_MAX - kHeaderAllowance) + kHeaderAllowance);
    return {};
}

int writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

// Copies the current entry's data, never more than it declares (or, for an
// entry of unknown size, than the archive may hold in all).
std::string copyData(archive* reader, const PlannedEntry& entry, bool sizeKnown, uint64_t budget,
                     int fd, std::vector<char>& buffer, Watch& watch, int& code) {
    code = UnzipCorruptData;
    const uint64_t limit = sizeKnown ? entry.declaredSize : budget;
    uint64_t written = 0;
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
        if (got < 0)
            return "corrupt data in " + entry.name + ": " + reasonOf(reader);
        if (got == 0)
            break;
        if (written + static_cast<uint64_t>(got) > limit) {
            if (!sizeKnown)
                code = UnzipRefusedEntry;
            return sizeKnown ? "entry data exceeds its declared size: " + entry.name
                             : "the archive unpacks to more than it can hold (a compression "
                               "bomb): " +
                                   entry.name;
        }
        if (const int failure = writeAll(fd, buffer.data(), static_cast<size_t>(got))) {
            code = UnzipWriteFailed;
            return "cannot write " + entry.name + ": " + std::strerror(failure);
        }
        written += static_cast<uint64_t>(got);
        watch.wrote(static_cast<uint64_t>(got));
        if (watch.stopRequested()) {
            code = UnzipStopped;
            return "stopped in " + entry.name;
        }
    }
    if (sizeKnown && written != entry.declaredSize)
        return "entry data shorter than its declared size: " + entry.name;
    return {};
}

// A hard link's copy of the file an earlier entry wrote.
std::string copyWritten(ConfinedWriter& writer, const PlannedEntry& source,
                        const PlannedEntry& entry, int fd, std::vector<char>& buffer, Watch& watch,
                        int& code) {
    code = UnzipWriteFailed;
    std::string error;
    Descriptor in(writer.openWrittenFile(source.path.components, error));
    if (in.get() < 0)
        return "cannot copy " + source.name + " for the hard link " + entry.name + ": " + error;
    uint64_t copied = 0;
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return "cannot read " + source.name + ": " + std::strerror(errno);
        if (got == 0)
            break;
        if (copied + static_cast<uint64_t>(got) > entry.declaredSize)
            return "file changed while it was copied: " + source.name;
        if (const int failure = writeAll(fd, buffer.data(), static_cast<size_t>(got)))
            return "cannot write " + entry.name + ": " + std::strerror(failure);
        copied += static_cast<uint64_t>(got);
        watch.wrote(static_cast<uint64_t>(got));
        if (watch.stopRequested()) {
            code = UnzipStopped;
            return "stopped in " + entry.name;
        }
    }
    return {};
}

}  // namespace

bool isLibarchiveArchive(const std::string& path) {
    uint64_t size = 0;
    std::string error;
    Descriptor fd(openArchiveFile(path, size, error));
    if (fd.get() < 0)
        return false;  // the ZIP reader says why
    unsigned char head[2] = {};
    if (::pread(fd.get(), head, sizeof head, 0) == sizeof head && head[0] == 'P' && head[1] == 'K')
        return false;
    Utf8Names names;
    Reader reader = openReader(fd.get(), error);
    if (!reader)
        return false;
    archive_entry* entry = nullptr;
    const int result = archive_read_next_header(reader.get(), &entry);
    if (result == ARCHIVE_OK || result == ARCHIVE_WARN || result == ARCHIVE_EOF)
        return true;
    // A format or compression libarchive knew, then found damaged, is its to report.
    return archive_filter_count(reader.get()) > 1 || archive_format(reader.get()) != 0;
}

ExtractOutcome extractWithLibarchive(const UnzipCommand& command, const ExtractHooks& hooks) {
    Utf8Names names;
    uint64_t archiveSize = 0;
    std::string error;
    Descriptor fd(openArchiveFile(command.archivePath, archiveSize, error));
    if (fd.get() < 0)
        return fail(UnzipBadArchive, error);
    ForeignPlan plan;
    const std::string charset = lhaCharset(fd.get());
    {
        Reader reader = openReader(fd.get(), error, charset);
        if (!reader)
            return fail(UnzipBadArchive, error);
        if (ExtractOutcome outcome =
                planForeign(reader.get(), fd.get(), command, archiveSize, plan);
            outcome.code != UnzipOk)
            return outcome;
    }

    ConfinedWriter writer;
    if (ExtractOutcome outcome = openDestination(writer, command.destinationDir, plan.totalBytes);
        outcome.code != UnzipOk)
        return outcome;

    size_t filesWritten = 0;
    auto finishWritten = [&](bool stopped) {
        return finishUnpacking(writer, plan.entries, stopped, filesWritten);
    };

    // The second pass reads the archive again, header by header, and writes
    // the planned entries as their data streams by.
    Reader reader = openReader(fd.get(), error, charset);
    if (!reader)
        return fail(UnzipBadArchive, error);
    Watch watch(hooks, plan.totalBytes, plan.entries.size());
    watch.report(0);
    std::vector<char> buffer(kCopyBufferBytes);
    uint64_t budget = plan.cap - std::min(plan.cap, plan.totalBytes);
    // Writes one planned entry: from the archive's current data, or as a
    // copy of the file an earlier entry wrote. UnzipStopped when a stop came
    // (the file in progress went with its temporary).
    auto writeEntry = [&](size_t position) -> ExtractOutcome {
        const PlannedEntry& planned = plan.entries[position];
        if (planned.path.isDirectory) {
            if (!writer.makeDirectory(planned.path.components, error))
                return fail(UnzipWriteFailed, error);
            watch.entryDone();
            return {};
        }
        int failure = UnzipWriteFailed;
        const size_t copyOf = plan.copyOf[position];
        const bool ok = writer.writeFile(
            planned.path.components, planned.mtime, planned.mode, command.overwrite,
            [&](int out) {
                int result = UnzipOk;
                std::string copyError =
                    copyOf != SIZE_MAX ? copyWritten(writer, plan.entries[copyOf], planned, out,
                                                     buffer, watch, result)
                                       : copyData(reader.get(), planned, plan.sizeKnown[position],
                                                  budget, out, buffer, watch, result);
                if (!copyError.empty())
                    failure = result;
                return copyError;
            },
            error);
        if (!ok)
            return fail(failure, error);
        if (!plan.sizeKnown[position]) {
            struct stat st;
            std::string ignored;
            Descriptor written(writer.openWrittenFile(planned.path.components, ignored));
            if (written.get() >= 0 && ::fstat(written.get(), &st) == 0)
                budget -= std::min(budget, static_cast<uint64_t>(st.st_size));
        }
        ++filesWritten;
        watch.entryDone();
        return {};
    };
    size_t next = 0;
    archive_entry* entry = nullptr;
    int code = UnzipOk;
    for (uint64_t index = 0; next < plan.entries.size(); ++index) {
        if (!nextHeader(reader.get(), entry, code, error)) {
            if (code == UnzipOk)
                error = "the archive changed while it was unpacked";
            return fail(UnzipBadArchive, error);
        }
        const std::optional<Header> header = readHeader(entry);
        if (index >= plan.seen.size() || !header || header->rawName != plan.seen[index].first ||
            header->size != plan.seen[index].second)
            return fail(UnzipBadArchive, "the archive changed while it was unpacked");
        if (plan.entries[next].index != index)
            continue;
        const size_t position = next++;
        if (watch.stopRequested())
            return finishWritten(true);
        if (plan.deferred[position])
            continue;  // written with the entry it waits for
        if (ExtractOutcome outcome = writeEntry(position); outcome.code != UnzipOk)
            return outcome.code == UnzipStopped ? finishWritten(true) : outcome;
        for (const size_t copy : plan.copiesAfter[position])
            if (ExtractOutcome outcome = writeEntry(copy); outcome.code != UnzipOk)
                return outcome.code == UnzipStopped ? finishWritten(true) : outcome;
    }
    ExtractOutcome outcome = finishWritten(false);
    if (outcome.code == UnzipOk)
        watch.report(1000);
    return outcome;
}

ExtractOutcome listWithLibarchive(const std::string& path,
                                  const std::function<void(const ListedEntry&)>& onEntry) {
    Utf8Names names;
    uint64_t archiveSize = 0;
    std::string error;
    Descriptor fd(openArchiveFile(path, archiveSize, error));
    if (fd.get() < 0)
        return fail(UnzipBadArchive, error);
    Reader reader = openArchiveReader(fd.get(), error);
    if (!reader)
        return fail(UnzipBadArchive, error);
    std::vector<ListedEntry> listed;
    std::unordered_map<std::string, size_t> listedFiles;
    std::vector<size_t> linksOf;
    archive_entry* entry = nullptr;
    int code = UnzipOk;
    for (uint64_t index = 0; nextHeader(reader.get(), entry, code, error); ++index) {
        if (index >= kMaxEntries)
            return tooManyEntries(index + 1);
        const std::optional<Header> header = readHeader(entry);
        if (!header)
            return fail(UnzipRefusedEntry, "undecodable entry name");
        // The root an ISO reader reports ("./") is the destination itself.
        if (header->isFolder && confineEntryPath(header->name).components.empty()) {
            if (archive_read_data_skip(reader.get()) != ARCHIVE_OK)
                return fail(UnzipBadArchive, "damaged archive: " + reasonOf(reader.get()));
            continue;
        }
        ListedEntry item;
        item.name = header->name;
        item.isFolder = header->isFolder;
        item.size = header->size;
        // A hard link is listed with the size of the copy UnZip writes, and
        // a link group whose data comes with its last name (cpio) with that.
        const bool backslash = backslashSeparates(reader.get());
        size_t linkOf = SIZE_MAX;
        if (header->hardlink) {
            const auto target =
                listedFiles.find(fileKey(confineEntryPath(*header->hardlink, backslash)));
            if (target != listedFiles.end()) {
                linkOf = target->second;
                if (item.size == 0)
                    item.size = listed[linkOf].size;
                else if (listed[linkOf].size == 0)
                    for (size_t q = 0; q < listed.size(); ++q)
                        if (q == linkOf || linksOf[q] == linkOf)
                            listed[q].size = item.size;
            }
        }
        if (!item.isFolder)
            listedFiles[fileKey(confineEntryPath(item.name, backslash))] = listed.size();
        linksOf.push_back(linkOf);
        item.dosDateTime =
            dosDateTime(archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : 0);
        listed.push_back(std::move(item));
        if (archive_read_data_skip(reader.get()) != ARCHIVE_OK)
            return fail(UnzipBadArchive, "damaged archive: " + reasonOf(reader.get()));
    }
    if (code != UnzipOk)
        return fail(code, error);
    for (const ListedEntry& item : listed)
        onEntry(item);
    return {};
}

}  // namespace zip32
