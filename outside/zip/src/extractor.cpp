#include "extractor.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "confined_writer.h"
#include "entry_name.h"
#include "entry_spans.h"
#include "extract_support.h"
#include "libarchive_reader.h"
#include "path_confine.h"
#include "winzip_aes.h"

namespace zip32 {
namespace {

constexpr zip_uint16_t kUnicodePathFieldId = 0x7075;
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

bool hasNonAscii(const char* text) {
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80)
            return true;
    return false;
}

// libzip hides general purpose bit 11, but its strict reading converts every
// non-ASCII name from CP437 unless the entry is flagged UTF-8: an unchanged
// strict name therefore means the flag is set.
bool isFlaggedUtf8(zip_t* archive, zip_uint64_t index, const char* rawName) {
    if (!hasNonAscii(rawName))
        return false;
    const char* strictName = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    return strictName && std::string_view(strictName) == rawName;
}

bool isWinzipAes(zip_uint16_t method) {
    return method == ZIP_EM_AES_128 || method == ZIP_EM_AES_192 || method == ZIP_EM_AES_256;
}

// Checks every entry before anything is written, so a refused archive leaves
// the disk untouched.
ExtractOutcome planEntries(zip_t* archive, const UnzipCommand& command,
                           std::vector<PlannedEntry>& plan, zip_uint64_t& totalBytes) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    totalBytes = 0;
    // Each file's path, '/' after every part, to the plan's last entry for it.
    std::unordered_map<std::string, size_t> plannedFiles;
    if (static_cast<uint64_t>(count) > kMaxEntries)
        return tooManyEntries(static_cast<uint64_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        if (!rawName)
            return fail(UnzipBadArchive, "unreadable entry name");
        zip_uint16_t fieldLength = 0;
        const zip_uint8_t* field = zip_file_extra_field_get_by_id(
            archive, index, kUnicodePathFieldId, 0, &fieldLength, ZIP_FL_CENTRAL);
        std::optional<std::string_view> unicodeField;
        if (field)
            unicodeField = std::string_view(reinterpret_cast<const char*>(field), fieldLength);
        std::optional<std::string> name =
            decodeEntryName(rawName, isFlaggedUtf8(archive, index, rawName), unicodeField);
        if (!name)
            return fail(UnzipRefusedEntry, "undecodable entry name");

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        const bool hasAttributes =
            zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0;
        const bool madeOnUnix = hasAttributes && opsys == ZIP_OPSYS_UNIX;
        const mode_t unixMode = madeOnUnix ? (attributes >> 16) : 0;
        if (madeOnUnix && (unixMode & S_IFMT) == S_IFLNK)
            return fail(UnzipRefusedEntry, "symbolic link entry refused: " + *name);

        // A '\\' in a name made on Unix is part of the name, as Unix allows it;
        // elsewhere it is the separator Windows archivers write.
        ConfinedPath path = confineEntryPath(*name, !madeOnUnix);
        if (!path.error.empty())
            return fail(UnzipRefusedEntry, path.error + ": " + *name);
        if (std::string problem = pathLimitProblem(path, *name); !problem.empty())
            return fail(UnzipRefusedEntry, problem);

        zip_stat_t st;
        if (zip_stat_index(archive, index, 0, &st) != 0)
            return fail(UnzipBadArchive, "unreadable entry: " + *name);
        // ZipCrypto and WinZip AES open with the caller's password; anything
        // else (PKWARE strong encryption) cannot be opened at all.
        const bool encrypted =
            (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        if (encrypted && !zip_encryption_method_supported(st.encryption_method, 0))
            return fail(UnzipRefusedEntry, "encryption not supported: " + *name);
        if ((st.valid & ZIP_STAT_COMP_METHOD) &&
            !zip_compression_method_supported(static_cast<zip_int32_t>(st.comp_method), 0))
            return fail(UnzipRefusedEntry, "unsupported compression method: " + *name);
        // AES entries without a CRC are inflated here (see EntryReader).
        if (encrypted && isWinzipAes(st.encryption_method) && (st.valid & ZIP_STAT_CRC) &&
            st.crc == 0 && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
            return fail(UnzipRefusedEntry, "unsupported compression method: " + *name);

        if (!matchesPatterns(command.patterns, *name))
            continue;
        const zip_uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        // MS-DOS archivers mark folders by the directory attribute alone,
        // without a trailing slash.
        constexpr zip_uint32_t kDosDirectory = 0x10;
        if (!path.isDirectory && size == 0 && hasAttributes &&
            ((attributes & kDosDirectory) || (madeOnUnix && S_ISDIR(unixMode))))
            path.isDirectory = true;
        if (path.isDirectory && size != 0)
            return fail(UnzipBadArchive, "folder entry with data: " + *name);
        if (totalBytes + size < totalBytes)
            return fail(UnzipNoSpace, "declared sizes overflow");
        totalBytes += size;
        const time_t mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : time(nullptr);
        // The stored permission bits where a Unix archiver kept them (never
        // setuid, setgid or sticky); the umask applies as to any new file, and
        // the writer always leaves the owner read and write.
        const mode_t mode = madeOnUnix && (unixMode & S_IFMT) != S_IFDIR && (unixMode & 0777)
                                ? unixMode & 0777
                                : 0666;
        if (!path.isDirectory)
            notePlannedFile(plannedFiles, plan, path);
        plan.push_back({index, std::move(*name), std::move(path), size, mtime, mode});
        plan.back().encrypted = encrypted && !plan.back().path.isDirectory;
    }
    return {};
}

zip_file_t* openEntry(zip_t* archive, const PlannedEntry& entry, const char* password) {
    return entry.encrypted ? zip_fopen_index_encrypted(archive, entry.index, 0, password)
                           : zip_fopen_index(archive, entry.index, 0);
}

// Every selected encrypted entry must open with the password before anything
// is written. Opening checks the password against the entry's header (one
// byte for ZipCrypto, two for WinZip AES); a wrong password that passes it
// fails when the data is read.
ExtractOutcome checkPasswords(zip_t* archive, const std::vector<PlannedEntry>& plan,
                              const char* password) {
    const bool hasPassword = password && *password;
    for (const PlannedEntry& entry : plan) {
        if (!entry.encrypted)
            continue;
        if (!hasPassword)
            return fail(UnzipPasswordRequired, "password required");
        zip_file_t* file = openEntry(archive, entry, password);
        if (!file) {
            if (zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_WRONGPASSWD)
                return fail(UnzipWrongPassword, "wrong password");
            return fail(UnzipCorruptData,
                        "cannot read entry " + entry.name + ": " + zip_strerror(archive));
        }
        zip_fclose(file);
    }
    return {};
}

// Where each entry's stored bytes lie (by index, as libzip numbers them), for
// the entries decrypted here rather than by libzip.
struct RawAccess {
    int fd = -1;                                       // the archive, open for reading
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // data start, stored size
    RawAccess() = default;
    RawAccess(const RawAccess&) = delete;
    RawAccess& operator=(const RawAccess&) = delete;
    ~RawAccess() {
        if (fd >= 0)
            ::close(fd);
    }
};

// One entry's data as libzip hands it. WinZip AES entries without a CRC (AE-2,
// as 7-Zip and WinZip write them) are decrypted and inflated here: libzip 1.7
// checks their absent CRC against the data and would refuse every one. Their
// data is vouched for by the authentication tag at its end instead.
class EntryReader {
public:
    EntryReader(zip_t* archive, const RawAccess& raw, const PlannedEntry& entry,
                const char* password) {
        zip_stat_t st;
        if (entry.encrypted && zip_stat_index(archive, entry.index, 0, &st) == 0 &&
            (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && isWinzipAes(st.encryption_method) &&
            (st.valid & ZIP_STAT_CRC) && st.crc == 0 && entry.declaredSize > 0) {
            openRaw(raw, entry, st, password);
            return;
        }
        m_file = entry.encrypted ? zip_fopen_index_encrypted(archive, entry.index, 0, password)
                                 : zip_fopen_index(archive, entry.index, 0);
        if (!m_file)
            m_error = zip_strerror(archive);
    }
    ~EntryReader() {
        if (m_inflating)
            inflateEnd(&m_stream);
        if (m_file)
            zip_fclose(m_file);
    }
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    bool opened() const { return (m_file || m_raw) && m_error.empty(); }
    const std::string& error() const { return m_error; }

    // Bytes read, 0 at the end, or -1 (see error()).
    zip_int64_t read(char* out, size_t length) {
        if (!m_raw || m_method == ZIP_CM_STORE)
            return storedRead(out, length);
        if (m_streamEnded)
            return 0;
        const auto room = static_cast<uInt>(std::min<size_t>(length, UINT_MAX));
        m_stream.next_out = reinterpret_cast<Bytef*>(out);
        m_stream.avail_out = room;
        while (m_stream.avail_out == room) {
            if (m_stream.avail_in == 0 && !m_inputEnded) {
                const zip_int64_t got = storedRead(m_input.data(), m_input.size());
                if (got < 0)
                    return -1;
                m_inputEnded = got == 0;
                m_stream.next_in = reinterpret_cast<Bytef*>(m_input.data());
                m_stream.avail_in = static_cast<uInt>(got);
            }
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                m_streamEnded = true;
                break;
            }
            if (result == Z_BUF_ERROR && m_inputEnded)
                return failed("deflate stream cut short");
            if (result != Z_OK && result != Z_BUF_ERROR)
                return failed("damaged deflate stream");
        }
        return static_cast<zip_int64_t>(room - m_stream.avail_out);
    }

    // After the data: nothing may follow the deflate stream, and the tag must
    // authenticate the data (libzip checks its own at the close). False with
    // error() set when not.
    bool finish() {
        if (m_raw) {
            if (m_error.empty() && (m_stream.avail_in > 0 || m_left > 0))
                m_error = "data after the end of the deflate stream";
            uint8_t tag[WinzipAesDecryptor::kTagBytes];
            if (m_error.empty() && !readAt(tag, sizeof tag))
                m_error = "cannot read the authentication tag";
            if (m_error.empty() && !m_aes.finish(tag))
                m_error = "authentication failed";
            return m_error.empty();
        }
        const int closeError = zip_fclose(m_file);
        m_file = nullptr;
        if (closeError != 0 && m_error.empty())
            m_error = "corrupt data";
        return m_error.empty();
    }

private:
    void openRaw(const RawAccess& raw, const PlannedEntry& entry, const zip_stat_t& st,
                 const char* password) {
        m_raw = true;
        m_fd = raw.fd;
        m_method = st.comp_method;
        const size_t keyBytes = st.encryption_method == ZIP_EM_AES_128   ? 16
                                : st.encryption_method == ZIP_EM_AES_192 ? 24
                                                                         : 32;
        const size_t saltBytes = WinzipAesDecryptor::saltBytes(keyBytes);
        const size_t overhead =
            saltBytes + WinzipAesDecryptor::kVerifierBytes + WinzipAesDecryptor::kTagBytes;
        if (entry.index >= raw.spans.size() || raw.spans[entry.index].second < overhead) {
            m_error = "encrypted data too short";
            return;
        }
        m_at = raw.spans[entry.index].first;
        m_left = raw.spans[entry.index].second - overhead;
        uint8_t header[16 + WinzipAesDecryptor::kVerifierBytes];
        if (!readAt(header, saltBytes + WinzipAesDecryptor::kVerifierBytes)) {
            m_error = "cannot read the encryption header";
            return;
        }
        if (!m_aes.begin(keyBytes, password, header, header + saltBytes, m_error))
            return;
        if (m_method == ZIP_CM_DEFLATE) {
            m_input.resize(64 * 1024);
            if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
                m_error = "out of memory";
            else
                m_inflating = true;
        } else if (m_method != ZIP_CM_STORE) {
            m_error = "unsupported compression method";
        }
    }

    bool readAt(void* out, size_t length) {
        auto* bytes = static_cast<uint8_t*>(out);
        while (length > 0) {
            const ssize_t n = ::pread(m_fd, bytes, length, static_cast<off_t>(m_at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            length -= static_cast<size_t>(n);
            m_at += static_cast<uint64_t>(n);
        }
        return true;
    }

    // The entry's data before inflating: libzip's, or decrypted here.
    zip_int64_t storedRead(char* out, size_t length) {
        if (!m_raw) {
            const zip_int64_t got = zip_fread(m_file, out, length);
            if (got < 0)
                m_error = zip_file_strerror(m_file);
            return got;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, m_left));
        if (want == 0)
            return 0;
        if (!readAt(out, want))
            return failed("cannot read the archive");
        if (!m_aes.decrypt(reinterpret_cast<uint8_t*>(out), want))
            return failed("the crypto library failed");
        m_left -= want;
        return static_cast<zip_int64_t>(want);
    }

    zip_int64_t failed(const char* why) {
        m_error = why;
        return -1;
    }

    zip_file_t* m_file = nullptr;
    bool m_raw = false;
    int m_fd = -1;
    uint64_t m_at = 0;    // the next stored byte
    uint64_t m_left = 0;  // encrypted data bytes not yet read
    WinzipAesDecryptor m_aes;
    zip_int32_t m_method = ZIP_CM_STORE;
    bool m_inflating = false;
    bool m_inputEnded = false;
    bool m_streamEnded = false;
    z_stream m_stream{};
    std::vector<char> m_input;
    std::string m_error;
};

// Copies one entry, never writing more than it declares: an entry whose data
// inflates past its declared size is stopped there (a zip bomb cannot fill
// the disk). libzip checks the CRC when the data runs out. A stop between
// chunks ends the copy with UnzipStopped; the caller discards the file.
std::string copyEntry(zip_t* archive, const RawAccess& raw, const PlannedEntry& entry,
                      const char* password, int fd, std::vector<char>& buffer, Watch& watch,
                      int& code) {
    code = UnzipCorruptData;
    EntryReader reader(archive, raw, entry, password);
    std::string error;
    if (!reader.opened())
        error = "cannot read entry " + entry.name + ": " + reader.error();
    zip_uint64_t written = 0;
    while (error.empty()) {
        const zip_int64_t got = reader.read(buffer.data(), buffer.size());
        if (got < 0) {
            error = "corrupt data in " + entry.name + ": " + reader.error();
            break;
        }
        if (got == 0)
            break;
        if (written + static_cast<zip_uint64_t>(got) > entry.declaredSize) {
            error = "entry data exceeds its declared size: " + entry.name;
            break;
        }
        const char* p = buffer.data();
        zip_int64_t left = got;
        while (left > 0) {
            const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
            if (n < 0) {
                code = UnzipWriteFailed;
                return "cannot write " + entry.name + ": " + std::strerror(errno);
            }
            p += n;
            left -= n;
        }
        written += static_cast<zip_uint64_t>(got);
        watch.wrote(static_cast<zip_uint64_t>(got));
        if (watch.stopRequested()) {
            code = UnzipStopped;
            return "stopped in " + entry.name;
        }
    }
    if (error.empty() && !reader.finish())
        error = "corrupt data in " + entry.name + ": " + reader.error();
    if (error.empty() && written != entry.declaredSize)
        error = "entry data shorter than its declared size: " + entry.name;
    // Data that does not decrypt is what a wrong password that passed the
    // header check gives (1 in 256 for ZipCrypto); the two cannot be told
    // apart from damage under the encryption.
    if (!error.empty() && entry.encrypted) {
        code = UnzipWrongPassword;
        error = "wrong password: the data of " + entry.name + " does not decrypt";
    }
    return error;
}

// A read-only libzip source over the archive's descriptor (which it closes).
// While libzip opens the archive it hides the end-record signatures our
// reader set aside, so libzip's search of the tail finds only the end record
// we read. Left to itself libzip weighs every end record that reads and may
// take another: an empty archive stored as the last member wins over a
// directory whose local headers differ from their central records, as
// bsdtar's stored entries do.
struct ArchiveSource {
    ArchiveSource(int fd_, uint64_t size_, std::vector<uint64_t> hidden_)
        : fd(fd_), size(size_), hidden(std::move(hidden_)) {
        zip_error_init(&error);
    }

    int fd;
    uint64_t size;
    std::vector<uint64_t> hidden;
    bool hiding = true;
    uint64_t position = 0;
    zip_error_t error;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        auto* source = static_cast<ArchiveSource*>(state);
        switch (command) {
            case ZIP_SOURCE_OPEN:
                source->position = 0;
                return 0;
            case ZIP_SOURCE_READ:
                return source->read(static_cast<uint8_t*>(data), length);
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->size = source->size;
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&source->error, data, length);
            case ZIP_SOURCE_FREE:
                ::close(source->fd);
                zip_error_fini(&source->error);
                delete source;
                return 0;
            case ZIP_SOURCE_SEEK: {
                const zip_int64_t at = zip_source_seek_compute_offset(
                    source->position, source->size, data, length, &source->error);
                if (at < 0)
                    return -1;
                source->position = static_cast<uint64_t>(at);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(source->position);
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_SEEKABLE;
            default:
                zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    zip_int64_t read(uint8_t* out, zip_uint64_t length) {
        const uint64_t left = position < size ? size - position : 0;
        const uint64_t want = length < left ? length : left;
        uint64_t done = 0;
        while (done < want) {
            const ssize_t n = ::pread(fd, out + done, static_cast<size_t>(want - done),
                                      static_cast<off_t>(position + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                zip_error_set(&error, ZIP_ER_READ, errno);
                return -1;
            }
            if (n == 0)
                break;
            done += static_cast<uint64_t>(n);
        }
        if (hiding)
            for (const uint64_t at : hidden)
                for (uint64_t k = at; k < at + 4; ++k)
                    if (k >= position && k < position + done)
                        out[k - position] = 0;
        position += done;
        return static_cast<zip_int64_t>(done);
    }
};

// libzip's listing against our reading, entry by entry: the spans were
// checked on our reading, so they hold for what libzip inflates only if the
// two agree. libzip does not report local header offsets; with one end record
// naming one directory, equal names, sizes and CRCs leave it no other.
// Whatever both readings missed, libzip's entries cannot hold more compressed
// data than the archive does, so nothing inflates past deflate's own ratio.
std::string compareWithLibzip(zip_t* archive, const CentralDirectory& directory,
                              uint64_t archiveSize) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<uint64_t>(count) != directory.entries.size())
        return "damaged archive: its central directory reads two ways (" +
               std::to_string(directory.entries.size()) + " or " + std::to_string(count) +
               " entries)";
    constexpr zip_uint64_t kSizes = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE;
    uint64_t compressedTotal = 0;
    bool moreThanTheArchive = false;
    for (size_t i = 0; i < directory.entries.size(); ++i) {
        const DirectoryEntry& ours = directory.entries[i];
        // The full length counts: a name cut short by a NUL is another name.
        const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        zip_stat_t st;
        if (!name || std::string_view(name) != ours.name ||
            zip_stat_index(archive, i, 0, &st) != 0 || (st.valid & kSizes) != kSizes ||
            st.size != ours.size || st.comp_size != ours.compressedSize || st.crc != ours.crc)
            return "damaged archive: its central directory reads two ways (entry " +
                   std::to_string(i) + ")";
        if (st.comp_size > archiveSize - compressedTotal)
            moreThanTheArchive = true;
        else
            compressedTotal += st.comp_size;
    }
    if (moreThanTheArchive)
        return "damaged archive: its entries hold more compressed data than the archive";
    return {};
}

// Reads the archive with our strict reader and with libzip through one
// descriptor, so both read the same file, and accepts it only when the two
// readings agree and no entries overlap.
ExtractOutcome openArchive(const std::string& path, ArchivePtr& archive, RawAccess& raw) {
    // Non-blocking, so a FIFO or device named like an archive cannot hold the
    // open; it is refused below before anything is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(UnzipBadArchive, "cannot open archive " + path + ": " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(UnzipBadArchive, "not a regular file: " + path);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const auto archiveSize = static_cast<uint64_t>(st.st_size);
    if (const uint64_t declared = declaredEntryCount(fd, archiveSize); declared > kMaxEntries) {
        ::close(fd);
        return tooManyEntries(declared);
    }
    // Ours first: it refuses ambiguous and wrapped directories before libzip
    // spends memory on them.
    CentralDirectory directory;
    std::string problem = readCentralDirectory(fd, archiveSize, directory);
    if (problem.empty())
        problem = checkEntrySpans(directory);
    if (!problem.empty()) {
        ::close(fd);
        return fail(UnzipBadArchive, problem);
    }
    raw.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (raw.fd < 0) {
        ::close(fd);
        return fail(UnzipBadArchive, "cannot open archive " + path + ": " + std::strerror(errno));
    }
    for (const DirectoryEntry& entry : directory.entries)
        raw.spans.emplace_back(entry.dataStart, entry.compressedSize);
    auto* state = new ArchiveSource(fd, archiveSize, directory.otherEndSignatures);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&ArchiveSource::callback, state, &error);
    if (!source) {
        ::close(fd);
        zip_error_fini(&state->error);
        delete state;
    }
    zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!opened) {
        if (source)
            zip_source_free(source);
        ExtractOutcome outcome = fail(
            UnzipBadArchive, "cannot open archive " + path + ": " + zip_error_strerror(&error));
        zip_error_fini(&error);
        return outcome;
    }
    zip_error_fini(&error);
    state->hiding = false;
    archive.reset(opened);
    problem = compareWithLibzip(opened, directory, archiveSize);
    if (!problem.empty())
        return fail(UnzipBadArchive, problem);
    return {};
}

}  // namespace

ExtractOutcome extractArchive(const UnzipCommand& command, const ExtractHooks& hooks) {
    if (isLibarchiveArchive(command.archivePath))
        return extractWithLibarchive(command, hooks);
    RawAccess raw;  // declared first: it outlives the archive reading it
    ArchivePtr archive;
    if (ExtractOutcome outcome = openArchive(command.archivePath, archive, raw);
        outcome.code != UnzipOk)
        return outcome;

    std::vector<PlannedEntry> plan;
    zip_uint64_t totalBytes = 0;
    if (ExtractOutcome outcome = planEntries(archive.get(), command, plan, totalBytes);
        outcome.code != UnzipOk)
        return outcome;
    if (ExtractOutcome outcome = checkPasswords(archive.get(), plan, hooks.password);
        outcome.code != UnzipOk)
        return outcome;

    ConfinedWriter writer;
    if (ExtractOutcome outcome = openDestination(writer, command.destinationDir, totalBytes);
        outcome.code != UnzipOk)
        return outcome;
    std::string error;

    size_t filesWritten = 0;
    auto finishWritten = [&](bool stopped) {
        return finishUnpacking(writer, plan, stopped, filesWritten);
    };

    Watch watch(hooks, totalBytes, plan.size());
    watch.report(0);
    std::vector<char> buffer(kCopyBufferBytes);
    for (const PlannedEntry& entry : plan) {
        if (watch.stopRequested())
            return finishWritten(true);
        if (entry.path.isDirectory) {
            if (!writer.makeDirectory(entry.path.components, error))
                return fail(UnzipWriteFailed, error);
            watch.entryDone();
            continue;
        }
        int failure = UnzipWriteFailed;
        const bool ok = writer.writeFile(
            entry.path.components, entry.mtime, entry.mode, command.overwrite,
            [&](int fd) {
                int code = UnzipOk;
                std::string copyError =
                    copyEntry(archive.get(), raw, entry, hooks.password, fd, buffer, watch, code);
                if (!copyError.empty())
                    failure = code;
                return copyError;
            },
            error);
        if (!ok && failure == UnzipStopped)
            return finishWritten(true);  // the file in progress went with its temporary
        if (!ok)
            return fail(failure, error);
        ++filesWritten;
        watch.entryDone();
    }
    ExtractOutcome outcome = finishWritten(false);
    if (outcome.code == UnzipOk)
        watch.report(1000);
    return outcome;
}

}  // namespace zip32
