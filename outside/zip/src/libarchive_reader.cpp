#include "libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "confined_writer.h"
#include "entry_name.h"
#include "extract_support.h"
#include "libarchive_staging.h"
#include "path_confine.h"
#include "rar_headers.h"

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

// How an archive is best read. LHA names are bytes in the archiver's
// charset; libarchive fails a name it cannot convert, and mangles a UTF-8
// name it reads as CP932. So the charset is the first in which every name of
// the archive reads: UTF-8, else CP932 (Shift-JIS, what Japanese archivers
// write), else CP437, which reads any byte. Empty for other formats, which
// are told by their first header.
struct Probe {
    std::string lhaCharset;
    // The headers can be read without decompressing the data between them
    // (it is skipped by seeking, or 7z keeps every header together), so a
    // first reading checks the whole archive and gives its total size at
    // little cost before anything is written.
    bool headersCheap = false;
};

Probe probeArchive(int fd) {
    for (const char* charset : {"UTF-8", "CP932", "CP437"}) {
        std::string error;
        Reader reader = openReader(fd, error, charset);
        if (!reader)
            return {};
        archive_entry* entry = nullptr;
        int result = archive_read_next_header(reader.get(), &entry);
        const int format = archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK;
        if (format != ARCHIVE_FORMAT_LHA) {
            // Only the raw file below the format: no compression around it.
            const bool raw = archive_filter_count(reader.get()) == 1;
            const bool seekable = format == ARCHIVE_FORMAT_7ZIP ||
                                  format == ARCHIVE_FORMAT_ISO9660 ||
                                  format == ARCHIVE_FORMAT_CAB || format == ARCHIVE_FORMAT_TAR ||
                                  format == ARCHIVE_FORMAT_CPIO;
            return {{}, raw && seekable};
        }
        uint64_t count = 1;
        while (result == ARCHIVE_OK && ++count <= kMaxEntries)
            result = archive_read_next_header(reader.get(), &entry);
        if (result == ARCHIVE_EOF || count > kMaxEntries)
            return {charset, true};
    }
    return {"CP932", true};  // a damaged archive: the reading reports it
}

// A reader over fd from its start, names read in the charset that suits them.
Reader openArchiveReader(int fd, std::string& error) {
    return openReader(fd, error, probeArchive(fd).lhaCharset);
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

// rar: what the RAR header chain says of the entry, if it is RAR's.
std::optional<Header> readHeader(archive_entry* entry, const RarFileHeader* rar) {
    const char* raw = archive_entry_pathname(entry);
    if (!raw)
        return std::nullopt;
    Header header;
    header.rawName = raw;
    // libarchive turns each 0x5C byte of a RAR 4 name stored as bytes into
    // '/', the second byte of a Shift-JIS character too: such names are
    // decoded from their own bytes, and a backslash separates only once decoded.
    if (rar && rar->nameIsBytes)
        header.rawName = rar->rawName;
    header.name = *decodeEntryName(header.rawName, false, std::nullopt);
    if (rar && rar->nameIsBytes)
        std::replace(header.name.begin(), header.name.end(), '\\', '/');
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

std::string encryptionRefusal(const std::string& name) {
    return "encryption not supported: " + name;
}

std::string withoutSlashes(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

// The RAR header chain, read once beside libarchive's reading of a RAR
// archive and matched with it entry by entry: where the two disagree the
// archive is not guessed at.
class RarSide {
public:
    RarSide(int fd, uint64_t archiveSize, std::string archivePath)
        : m_fd(fd), m_archiveSize(archiveSize), m_archivePath(std::move(archivePath)) {}

    // The chain's entry for the header libarchive just read, or nullptr
    // when the archive is no RAR.
    ExtractOutcome at(archive* reader, archive_entry* entry, uint64_t index,
                      const RarFileHeader*& file) {
        file = nullptr;
        if (!m_read) {
            m_read = true;
            const int format = archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK;
            if (format != ARCHIVE_FORMAT_RAR && format != ARCHIVE_FORMAT_RAR_V5)
                return {};
            m_active = true;
            if (std::string problem = readRarHeaders(m_fd, m_archiveSize, m_headers);
                !problem.empty())
                return fail(UnzipBadArchive, "damaged archive: " + problem);
            if (m_headers.encryptedHeaders)
                return fail(
                    UnzipRefusedEntry,
                    encryptionRefusal(std::filesystem::path(m_archivePath).filename().string()));
            if (m_headers.rar5 != (format == ARCHIVE_FORMAT_RAR_V5))
                return disagreement();
        }
        if (!m_active)
            return {};
        if (index >= m_headers.files.size())
            return disagreement();
        file = &m_headers.files[index];
        // Names libarchive passes through unchanged but for the separators.
        const char* name = archive_entry_pathname(entry);
        const bool comparable = file->nameIsBytes || (m_headers.rar5 && isValidUtf8(file->rawName));
        if (comparable && (!name || withoutSlashes(name) != withoutSlashes(file->rawName)))
            return disagreement();
        return {};
    }

    // After libarchive's last header, count entries in all.
    ExtractOutcome atEnd(uint64_t count) const {
        if (m_active && !m_headers.cut && count != m_headers.files.size())
            return disagreement();
        return {};
    }

private:
    static ExtractOutcome disagreement() {
        return fail(UnzipBadArchive, "damaged archive: its RAR headers do not read consistently");
    }

    int m_fd;
    uint64_t m_archiveSize;
    std::string m_archivePath;
    bool m_read = false;
    bool m_active = false;
    RarHeaders m_headers;
};

struct ForeignPlan {
    std::vector<PlannedEntry> entries;
    // By plan position: the earlier entry a hard link copies, or SIZE_MAX.
    std::vector<size_t> copyOf;
    std::vector<bool> sizeKnown;
    // Entries written again, once their data comes, as copies of a later
    // entry: cpio (newc) keeps a link group's data with its last name.
    std::vector<bool> deferred;
    // The CRC-32 of stored RAR data, which libarchive does not check.
    std::vector<std::optional<uint32_t>> storedCrc;
    uint64_t totalBytes = 0;
    uint64_t cap = 0;
};

// What one header asks of the writing.
struct PlanStep {
    size_t position = SIZE_MAX;   // in the plan, or SIZE_MAX: not unpacked
    size_t replaces = SIZE_MAX;   // the earlier entry of the same file
    std::vector<size_t> rewrite;  // earlier entries that copy this one
    std::string name;             // decoded
};

// Checks each header as it comes and plans what is written.
class Planner {
public:
    Planner(const UnzipCommand& command, int fd, uint64_t archiveSize)
        : m_command(command), m_rar(fd, archiveSize, command.archivePath) {
        plan.cap =
            std::max(kRatioFreeBytes,
                     archiveSize > UINT64_MAX / kMaxRatio ? UINT64_MAX : archiveSize * kMaxRatio);
    }

    ExtractOutcome add(archive* reader, archive_entry* entry, uint64_t index, PlanStep& step);
    // After the last header: count entries in all.
    ExtractOutcome finish(uint64_t count) const { return m_rar.atEnd(count); }

    ForeignPlan plan;

private:
    const UnzipCommand& m_command;
    RarSide m_rar;
    std::unordered_map<std::string, size_t> m_plannedFiles;
    // Every regular file of the archive by its path, selected or not.
    std::unordered_map<std::string, bool> m_archivedFiles;
};

ExtractOutcome Planner::add(archive* reader, archive_entry* entry, uint64_t index, PlanStep& step) {
    if (index >= kMaxEntries)
        return tooManyEntries(index + 1);
    const RarFileHeader* rar = nullptr;
    if (ExtractOutcome outcome = m_rar.at(reader, entry, index, rar); outcome.code != UnzipOk)
        return outcome;
    const std::optional<Header> header = readHeader(entry, rar);
    if (!header)
        return fail(UnzipRefusedEntry, "undecodable entry name");
    const std::string& name = header->name;
    step.name = name;
    // libarchive passes over RAR 5's encryption record.
    if (archive_entry_is_encrypted(entry) || (rar && rar->encrypted))
        return fail(UnzipRefusedEntry, encryptionRefusal(name));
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

    // A hard link is written as a copy of an earlier regular entry of the
    // archive; one to anything else would reach outside it.
    size_t copyOf = SIZE_MAX;
    uint64_t size = header->size;
    if (header->hardlink) {
        ConfinedPath target = confineEntryPath(*header->hardlink, backslash);
        if (!target.error.empty() || target.isDirectory ||
            !m_archivedFiles.contains(fileKey(target)))
            return fail(UnzipRefusedEntry, "hard link to a file outside the archive refused: " +
                                               name + " -> " + *header->hardlink);
        path.isDirectory = false;
        if (size == 0 && matchesPatterns(m_command.patterns, name)) {
            const auto planned = m_plannedFiles.find(fileKey(target));
            if (planned == m_plannedFiles.end())
                return fail(UnzipRefusedEntry, "hard link to an entry not unpacked: " + name);
            copyOf = planned->second;
            size = plan.entries[copyOf].declaredSize;
        }
    }
    if (!path.isDirectory)
        m_archivedFiles[fileKey(path)] = true;

    if (plan.totalBytes + size < plan.totalBytes || plan.totalBytes + size > plan.cap)
        return fail(
            UnzipRefusedEntry,
            "the archive declares more data than it can hold (a compression bomb): " + name);
    if (archive_filter_bytes(reader, 0) >
        static_cast<int64_t>(std::min(plan.cap, UINT64_MAX - kHeaderAllowance) + kHeaderAllowance))
        return fail(UnzipRefusedEntry,
                    "the archive unpacks to more than it can hold (a compression bomb)");
    if (!matchesPatterns(m_command.patterns, name))
        return {};

    plan.totalBytes += size;
    const time_t mtime =
        archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : ::time(nullptr);
    // The stored permission bits (never setuid, setgid or sticky); the
    // writer applies the umask and leaves the owner read and write.
    const mode_t perm = archive_entry_perm(entry) & 0777;
    const mode_t mode = !path.isDirectory && perm ? perm : 0666;
    if (!path.isDirectory)
        step.replaces = notePlannedFile(m_plannedFiles, plan.entries, path);
    const size_t position = plan.entries.size();
    if (header->hardlink && size > 0) {
        const auto target =
            m_plannedFiles.find(fileKey(confineEntryPath(*header->hardlink, backslash)));
        if (target != m_plannedFiles.end() && target->second != position &&
            plan.entries[target->second].declaredSize == 0 && !plan.deferred[target->second]) {
            for (size_t q = 0; q < position; ++q)
                if (q == target->second || plan.copyOf[q] == target->second)
                    step.rewrite.push_back(q);
        }
    }
    for (const size_t q : step.rewrite) {
        if (plan.totalBytes + size > plan.cap)
            return fail(
                UnzipRefusedEntry,
                "the archive declares more data than it can hold (a compression bomb): " + name);
        plan.totalBytes += size;
        plan.entries[q].declaredSize = size;
        plan.copyOf[q] = position;
        plan.deferred[q] = true;
    }
    plan.entries.push_back({index, name, std::move(path), size, mtime, mode});
    plan.copyOf.push_back(copyOf);
    plan.sizeKnown.push_back(header->sizeKnown || copyOf != SIZE_MAX);
    plan.deferred.push_back(false);
    plan.storedCrc.push_back(rar ? rar->storedCrc : std::nullopt);
    step.position = position;
    return {};
}

// A header that cannot be read because the archive hides its headers.
ExtractOutcome headerFailure(archive* reader, int code, const std::string& error,
                             const std::string& archivePath) {
    if (code != UnzipOk && archive_read_has_encrypted_entries(reader) > 0)
        return fail(UnzipRefusedEntry,
                    encryptionRefusal(std::filesystem::path(archivePath).filename().string()));
    return fail(code, error);
}

// A reading of every header, the data skipped over, before anything is
// written: only for archives whose headers read cheaply.
ExtractOutcome planWhole(archive* reader, const UnzipCommand& command, int fd, uint64_t archiveSize,
                         ForeignPlan& plan) {
    Planner planner(command, fd, archiveSize);
    archive_entry* entry = nullptr;
    int code = UnzipOk;
    std::string error;
    uint64_t index = 0;
    for (; nextHeader(reader, entry, code, error); ++index) {
        PlanStep step;
        if (ExtractOutcome outcome = planner.add(reader, entry, index, step);
            outcome.code != UnzipOk)
            return outcome;
        if (archive_read_data_skip(reader) != ARCHIVE_OK)
            return fail(UnzipCorruptData, "corrupt data in " + step.name + ": " + reasonOf(reader));
    }
    if (code != UnzipOk)
        return headerFailure(reader, code, error, command.archivePath);
    if (ExtractOutcome outcome = planner.finish(index); outcome.code != UnzipOk)
        return outcome;
    plan = std::move(planner.plan);
    return {};
}

// The caller's hooks over one unpacking: progress by the bytes written when
// the total is known beforehand, else by how far the archive has been read;
// and the stop check.
class Progress {
public:
    Progress(const ExtractHooks& hooks, uint64_t total, archive* reader, uint64_t archiveSize)
        : m_hooks(hooks), m_total(total), m_reader(reader), m_archiveSize(archiveSize) {}

    bool stopRequested() const { return m_hooks.shouldStop && m_hooks.shouldStop(); }
    void wrote(uint64_t bytes) { advance(bytes); }
    void entryDone() { advance(1); }
    void report(uint32_t permille) {
        if (m_hooks.progress && permille != m_reported) {
            m_reported = permille;
            m_hooks.progress(permille);
        }
    }

private:
    void advance(uint64_t units) {
        if (!m_hooks.progress)
            return;
        m_done += units;
        long double share = 0;
        if (m_total > 0) {
            share = static_cast<long double>(m_done) / m_total;
        } else if (m_archiveSize > 0) {
            const int64_t read = archive_filter_bytes(m_reader, -1);
            share = static_cast<long double>(std::max<int64_t>(read, 0)) / m_archiveSize;
        }
        // 1000 only once everything is in place.
        report(static_cast<uint32_t>(std::min<long double>(share * 1000, 999)));
    }

    const ExtractHooks& m_hooks;
    uint64_t m_total;
    archive* m_reader;
    uint64_t m_archiveSize;
    uint64_t m_done = 0;
    uint32_t m_reported = UINT32_MAX;
};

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
// entry of unknown size, than the archive may still hold).
// expectedCrc: the CRC-32 the data must have, where the format keeps one
// that libarchive does not check.
std::string copyData(archive* reader, const PlannedEntry& entry, bool sizeKnown, uint64_t budget,
                     std::optional<uint32_t> expectedCrc, int fd, std::vector<char>& buffer,
                     Progress& progress, int& code, uint64_t& written) {
    code = UnzipCorruptData;
    const uint64_t limit = sizeKnown ? entry.declaredSize : budget;
    written = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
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
        if (expectedCrc)
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
        written += static_cast<uint64_t>(got);
        progress.wrote(static_cast<uint64_t>(got));
        if (progress.stopRequested()) {
            code = UnzipStopped;
            return "stopped in " + entry.name;
        }
    }
    if (sizeKnown && written != entry.declaredSize)
        return "entry data shorter than its declared size: " + entry.name;
    if (expectedCrc && static_cast<uint32_t>(crc) != *expectedCrc)
        return "corrupt data in " + entry.name + ": CRC-32 does not match";
    return {};
}

// A hard link's copy of the file an earlier entry wrote.
std::string copyStaged(StagedFiles& staged, size_t sourceId, const PlannedEntry& source,
                       const PlannedEntry& entry, int fd, std::vector<char>& buffer,
                       Progress& progress, int& code) {
    code = UnzipWriteFailed;
    std::string error;
    Descriptor in(staged.openStaged(sourceId, error));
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
        progress.wrote(static_cast<uint64_t>(got));
        if (progress.stopRequested()) {
            code = UnzipStopped;
            return "stopped in " + entry.name;
        }
    }
    return {};
}

// One reading that checks each header as it comes and writes the selected
// entries to temporaries, which take their final names only once the whole
// archive has passed. After a stop the rest is still read, unwritten, so the
// files done can be placed and counted against the whole selection; damage
// found there fails the call as any damage does.
ExtractOutcome unpackOnce(int fd, const Probe& probe, const UnzipCommand& command,
                          const ExtractHooks& hooks, uint64_t archiveSize, uint64_t knownTotal,
                          ConfinedWriter& writer, uint64_t freeBytes) {
    std::string error;
    Reader reader = openReader(fd, error, probe.lhaCharset);
    if (!reader)
        return fail(UnzipBadArchive, error);
    Planner planner(command, fd, archiveSize);
    ForeignPlan& plan = planner.plan;
    StagedFiles staged(writer, command.overwrite);
    std::vector<size_t> stagedId;  // by plan position
    Progress progress(hooks, knownTotal, reader.get(), archiveSize);
    progress.report(0);
    std::vector<char> buffer(kCopyBufferBytes);
    uint64_t unknownWritten = 0;  // by entries of no declared size
    size_t filesWritten = 0;
    bool stopped = false;

    // Writes one planned entry: from the archive's current data, or as a
    // copy of the file an earlier entry wrote. UnzipStopped when a stop came
    // (the file in progress went with its temporary).
    auto writeEntry = [&](size_t position) -> ExtractOutcome {
        const PlannedEntry& planned = plan.entries[position];
        if (planned.path.isDirectory) {
            if (!staged.makeFolder(planned.path.components, error))
                return fail(UnzipWriteFailed, error);
            progress.entryDone();
            return {};
        }
        int failure = UnzipWriteFailed;
        const size_t copyOf = plan.copyOf[position];
        const bool sizeKnown = plan.sizeKnown[position];
        uint64_t written = 0;
        const uint64_t budget =
            plan.cap - std::min(plan.cap, plan.totalBytes + std::min(plan.cap, unknownWritten));
        const size_t id = staged.stage(
            planned.path.components, planned.mtime, planned.mode,
            [&](int out) {
                int result = UnzipOk;
                if (copyOf != SIZE_MAX && stagedId[copyOf] == SIZE_MAX)
                    return "cannot copy " + plan.entries[copyOf].name + " for the hard link " +
                           planned.name + ": it was not unpacked";
                std::string copyError =
                    copyOf != SIZE_MAX ? copyStaged(staged, stagedId[copyOf], plan.entries[copyOf],
                                                    planned, out, buffer, progress, result)
                                       : copyData(reader.get(), planned, sizeKnown, budget,
                                                  plan.storedCrc[position], out, buffer, progress,
                                                  result, written);
                if (!copyError.empty())
                    failure = result;
                return copyError;
            },
            error);
        if (id == SIZE_MAX)
            return fail(failure, error);
        if (!sizeKnown)
            unknownWritten += written;
        stagedId[position] = id;
        progress.entryDone();
        return {};
    };

    archive_entry* entry = nullptr;
    int code = UnzipOk;
    uint64_t index = 0;
    for (; nextHeader(reader.get(), entry, code, error); ++index) {
        PlanStep step;
        if (ExtractOutcome outcome = planner.add(reader.get(), entry, index, step);
            outcome.code != UnzipOk)
            return outcome;
        if (plan.totalBytes > freeBytes)
            return fail(UnzipNoSpace, "not enough free space: " + std::to_string(plan.totalBytes) +
                                          " bytes needed, " + std::to_string(freeBytes) + " free");
        stagedId.resize(plan.entries.size(), SIZE_MAX);
        if (step.position != SIZE_MAX && !stopped) {
            stopped = progress.stopRequested();
            ExtractOutcome outcome;
            if (!stopped)
                outcome = writeEntry(step.position);
            if (outcome.code == UnzipOk && !stopped) {
                if (!plan.entries[step.position].path.isDirectory)
                    ++filesWritten;
                if (step.replaces != SIZE_MAX && stagedId[step.replaces] != SIZE_MAX)
                    staged.drop(stagedId[step.replaces]);
                // Written again, now that their data has come.
                for (const size_t q : step.rewrite) {
                    if (plan.entries[q].replacedLater || stagedId[q] == SIZE_MAX)
                        continue;
                    staged.drop(std::exchange(stagedId[q], SIZE_MAX));
                    outcome = writeEntry(q);
                    if (outcome.code != UnzipOk)
                        break;
                }
            }
            if (outcome.code == UnzipStopped)
                stopped = true;
            else if (outcome.code != UnzipOk)
                return outcome;
        }
        if (archive_read_data_skip(reader.get()) != ARCHIVE_OK)
            return fail(UnzipCorruptData,
                        "corrupt data in " + step.name + ": " + reasonOf(reader.get()));
    }
    if (code != UnzipOk)
        return headerFailure(reader.get(), code, error, command.archivePath);
    if (ExtractOutcome outcome = planner.finish(index); outcome.code != UnzipOk)
        return outcome;
    if (outermostIsGzip(reader.get()))
        if (ExtractOutcome outcome = verifyGzip(
                fd, std::min(plan.cap, UINT64_MAX - kHeaderAllowance) + kHeaderAllowance);
            outcome.code != UnzipOk)
            return outcome;
    if (!staged.commit(error))
        return fail(UnzipWriteFailed, error);
    ExtractOutcome outcome = finishUnpacking(writer, plan.entries, stopped, filesWritten);
    if (outcome.code == UnzipOk)
        progress.report(1000);
    return outcome;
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
    const Probe probe = probeArchive(fd.get());
    // Where the headers read cheaply, the whole archive is checked, and its
    // total weighed against the free space, before anything is written.
    ForeignPlan whole;
    if (probe.headersCheap) {
        Reader reader = openReader(fd.get(), error, probe.lhaCharset);
        if (!reader)
            return fail(UnzipBadArchive, error);
        if (ExtractOutcome outcome = planWhole(reader.get(), command, fd.get(), archiveSize, whole);
            outcome.code != UnzipOk)
            return outcome;
    }

    // A destination this call made goes again when nothing is unpacked.
    std::string destination = command.destinationDir;
    while (destination.size() > 1 && destination.back() == '/')
        destination.pop_back();
    struct stat st;
    const bool destinationExisted = ::lstat(destination.c_str(), &st) == 0;
    ExtractOutcome outcome;
    {
        ConfinedWriter writer;
        outcome = openDestination(writer, command.destinationDir, whole.totalBytes);
        struct statvfs volume;
        if (outcome.code == UnzipOk) {
            const uint64_t freeBytes = ::fstatvfs(writer.rootFd(), &volume) == 0
                                           ? uint64_t(volume.f_bavail) * volume.f_frsize
                                           : UINT64_MAX;
            outcome = unpackOnce(fd.get(), probe, command, hooks, archiveSize,
                                 probe.headersCheap ? whole.totalBytes + whole.entries.size() : 0,
                                 writer, freeBytes);
        }
    }
    if (outcome.code != UnzipOk && outcome.code != UnzipStopped && !destinationExisted)
        ::rmdir(destination.c_str());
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
    RarSide rar(fd.get(), archiveSize, path);
    archive_entry* entry = nullptr;
    int code = UnzipOk;
    uint64_t index = 0;
    for (; nextHeader(reader.get(), entry, code, error); ++index) {
        if (index >= kMaxEntries)
            return tooManyEntries(index + 1);
        const RarFileHeader* rarFile = nullptr;
        if (ExtractOutcome outcome = rar.at(reader.get(), entry, index, rarFile);
            outcome.code != UnzipOk)
            return outcome;
        const std::optional<Header> header = readHeader(entry, rarFile);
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
        return fail(code, headerFailure(reader.get(), code, error, path).message);
    if (ExtractOutcome outcome = rar.atEnd(index); outcome.code != UnzipOk)
        return outcome;
    for (const ListedEntry& item : listed)
        onEntry(item);
    return {};
}

}  // namespace zip32
