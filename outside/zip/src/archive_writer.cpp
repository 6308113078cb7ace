#include "archive_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "chunk_deflater.h"
#include "common/atomic_file.h"

namespace zip32 {
namespace {

// A libzip source handing over one file's deflated data as the workers
// produce it. libzip stats a source before reading it (method and size are
// enough, as it copies deflated data unchanged) and again after reading it,
// when the CRC and the deflated size are known.
struct DeflatedSource {
    ChunkDeflater* deflater = nullptr;
    size_t input = 0;
    uint64_t sizeBytes = 0;
    ChunkDeflater::ReadCursor cursor;
    bool opened = false;
    bool finished = false;
    zip_error_t error;
};

zip_int64_t deflatedSourceCallback(void* userData, void* data, zip_uint64_t length,
                                   zip_source_cmd_t command) {
    auto* source = static_cast<DeflatedSource*>(userData);
    switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
            if (!st)
                return -1;
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
            st->size = source->sizeBytes;
            st->comp_method = ZIP_CM_DEFLATE;
            st->encryption_method = ZIP_EM_NONE;
            if (source->finished) {
                st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
                st->crc = source->deflater->crc(source->input);
                st->comp_size = source->deflater->compressedBytes(source->input);
            }
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN:
            // The chunks are freed as they are read: there is no second pass.
            if (source->opened) {
                zip_error_set(&source->error, ZIP_ER_INTERNAL, 0);
                return -1;
            }
            source->opened = true;
            return 0;
        case ZIP_SOURCE_READ: {
            const int64_t n = source->deflater->read(source->input, source->cursor,
                                                     static_cast<char*>(data), length);
            if (n < 0)
                zip_error_set(&source->error, ZIP_ER_READ, EIO);
            else if (n == 0)
                source->finished = true;
            return n;
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&source->error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&source->error);
            delete source;
            return 0;
        default:
            zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// A libzip source for a file stored as it is (empty files, level 0), opened
// only when libzip reads it, so a level-0 archive of many files does not hold
// them all open, and opened as openCollectedFile says.
struct StoredSource {
    const ArchiveEntry* entry = nullptr;
    int fd = -1;
    zip_error_t error;
};

zip_int64_t storedSourceCallback(void* userData, void* data, zip_uint64_t length,
                                 zip_source_cmd_t command) {
    auto* source = static_cast<StoredSource*>(userData);
    switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
            if (!st)
                return -1;
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            st->size = source->entry->sizeBytes;
            st->mtime = source->entry->mtime;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN: {
            std::string reason;
            source->fd = openCollectedFile(source->entry->diskPath, source->entry->listed,
                                           source->entry->device, source->entry->inode, reason);
            if (source->fd < 0) {
                zip_error_set(&source->error, ZIP_ER_OPEN, errno);
                return -1;
            }
            return 0;
        }
        case ZIP_SOURCE_READ: {
            for (;;) {
                const ssize_t n = ::read(source->fd, data, length);
                if (n >= 0)
                    return n;
                if (errno != EINTR) {
                    zip_error_set(&source->error, ZIP_ER_READ, errno);
                    return -1;
                }
            }
        }
        case ZIP_SOURCE_CLOSE:
            if (source->fd >= 0)
                ::close(source->fd);
            source->fd = -1;
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&source->error, data, length);
        case ZIP_SOURCE_FREE:
            if (source->fd >= 0)
                ::close(source->fd);
            zip_error_fini(&source->error);
            delete source;
            return 0;
        default:
            zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// The archive itself as a libzip source that only writes, into the unnamed
// file of an AtomicFile. libzip's own file output would write a named
// temporary beside the archive and rename it, and an interrupted run would
// leave that behind. Writes are gathered into pieces, as a stdio stream
// gathers them for libzip's output.
class ArchiveOutput {
public:
    explicit ArchiveOutput(common::AtomicFile& file) : m_file(file) {
        zip_error_init(&m_error);
        m_buffer.reserve(kPieceBytes);
    }
    ~ArchiveOutput() { zip_error_fini(&m_error); }
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    static zip_int64_t callback(void* userData, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        return static_cast<ArchiveOutput*>(userData)->run(data, length, command);
    }

    // libzip finished writing the archive, every byte handed to the file.
    bool committed() const { return m_committed; }
    // libzip had no entry to write and asked for the archive to go.
    bool removed() const { return m_removed; }

private:
    static constexpr size_t kPieceBytes = 256 * 1024;

    zip_int64_t run(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_WRITABLE;
            case ZIP_SOURCE_STAT:
                // No archive there yet: libzip makes a new one.
                zip_error_set(&m_error, ZIP_ER_READ, ENOENT);
                return -1;
            case ZIP_SOURCE_BEGIN_WRITE:
                m_buffer.clear();
                m_position = m_end = 0;
                return 0;
            case ZIP_SOURCE_WRITE:
                return put(static_cast<const char*>(data), length) ? zip_int64_t(length) : -1;
            case ZIP_SOURCE_SEEK_WRITE: {
                auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &m_error);
                if (!args)
                    return -1;
                const int64_t base = args->whence == SEEK_SET   ? 0
                                     : args->whence == SEEK_CUR ? int64_t(m_position)
                                     : args->whence == SEEK_END ? int64_t(m_end)
                                                                : -1;
                if (base < 0 || (args->offset < 0 && -args->offset > base)) {
                    zip_error_set(&m_error, ZIP_ER_INVAL, 0);
                    return -1;
                }
                m_position = uint64_t(base + args->offset);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE:
                return zip_int64_t(m_position);
            case ZIP_SOURCE_COMMIT_WRITE:
                if (!flush())
                    return -1;
                m_committed = true;
                return 0;
            case ZIP_SOURCE_ROLLBACK_WRITE:
                m_buffer.clear();  // the file goes with the AtomicFile
                return 0;
            case ZIP_SOURCE_REMOVE:
                m_removed = true;
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&m_error, data, length);
            case ZIP_SOURCE_FREE:
                return 0;
            default:
                zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    // Bytes at the write position: appended to the piece in hand when they
    // follow it, else the piece goes to the file first.
    bool put(const char* data, uint64_t size) {
        if (!m_buffer.empty() && m_bufferAt + m_buffer.size() != m_position && !flush())
            return false;
        if (m_buffer.empty())
            m_bufferAt = m_position;
        m_buffer.insert(m_buffer.end(), data, data + size);
        m_position += size;
        m_end = std::max(m_end, m_position);
        return m_buffer.size() < kPieceBytes || flush();
    }

    bool flush() {
        if (m_buffer.empty())
            return true;
        const bool written = m_file.writeAt(m_bufferAt, m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        if (!written)
            zip_error_set(&m_error, ZIP_ER_WRITE, m_file.error() ? m_file.error() : EIO);
        return written;
    }

    common::AtomicFile& m_file;
    std::vector<char> m_buffer;  // the bytes from m_bufferAt on
    uint64_t m_bufferAt = 0;
    uint64_t m_position = 0;
    uint64_t m_end = 0;
    bool m_committed = false;
    bool m_removed = false;
    zip_error_t m_error;
};

struct ArchiveDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

void reportProgress(zip_t*, double fraction, void* userData) {
    const auto* progress = static_cast<const ProgressFunction*>(userData);
    (*progress)(fraction);
}

int cancelWhenAsked(zip_t*, void* userData) {
    const auto* stopRequested = static_cast<const StopFunction*>(userData);
    return (*stopRequested)() ? 1 : 0;
}

std::string archiveError(zip_t* archive) {
    return zip_error_strerror(zip_get_error(archive));
}

// Writes the archive into output; messages name shownPath, the archive the
// caller asked for.
CollectOutcome writeWithLibzip(ArchiveOutput& output, const std::string& shownPath,
                               const std::vector<ArchiveEntry>& entries, int level,
                               const ProgressFunction& progress, const StopFunction& stopRequested,
                               const char* password) {
    // Declared first so it outlives the archive, whose sources refer to it.
    std::unique_ptr<ChunkDeflater> deflater;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* file = zip_source_function_create(ArchiveOutput::callback, &output, &error);
    std::unique_ptr<zip_t, ArchiveDiscarder> archive(
        file ? zip_open_from_source(file, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr);
    if (!archive) {
        if (file)
            zip_source_free(file);
        CollectOutcome outcome{ZipWriteFailed, "cannot create archive " + shownPath + ": " +
                                                   zip_error_strerror(&error)};
        zip_error_fini(&error);
        return outcome;
    }
    zip_error_fini(&error);

    const bool encrypt = password && *password;
    if (encrypt && !zip_encryption_method_supported(ZIP_EM_AES_256, 1))
        return {ZipWriteFailed,
                "cannot write archive " + shownPath + ": this libzip has no AES-256 encryption"};
    // Index i of the deflater is entry i; folders and empty files have no chunks.
    std::vector<ChunkDeflater::Input> inputs;
    for (const ArchiveEntry& entry : entries)
        inputs.push_back({entry.diskPath, (entry.isDirectory || level == 0) ? 0 : entry.sizeBytes,
                          entry.listed, entry.device, entry.inode});
    deflater = std::make_unique<ChunkDeflater>(std::move(inputs), level);
    deflater->start(std::thread::hardware_concurrency());

    for (size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& entry = entries[i];
        zip_int64_t index;
        if (entry.isDirectory) {
            index = zip_dir_add(archive.get(), entry.archiveName.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source;
            if (entry.sizeBytes == 0 || level == 0) {
                auto* stored = new StoredSource;
                stored->entry = &entry;
                zip_error_init(&stored->error);
                source = zip_source_function(archive.get(), storedSourceCallback, stored);
                if (!source) {
                    zip_error_fini(&stored->error);
                    delete stored;
                }
            } else {
                auto* deflated = new DeflatedSource;
                deflated->deflater = deflater.get();
                deflated->input = i;
                deflated->sizeBytes = entry.sizeBytes;
                zip_error_init(&deflated->error);
                source = zip_source_function(archive.get(), deflatedSourceCallback, deflated);
                if (!source) {
                    zip_error_fini(&deflated->error);
                    delete deflated;
                }
            }
            if (!source)
                return {ZipWriteFailed,
                        "cannot add " + entry.diskPath + ": " + archiveError(archive.get())};
            index = zip_file_add(archive.get(), entry.archiveName.c_str(), source,
                                 ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) {
                zip_source_free(source);
            } else if (entry.sizeBytes == 0 || level == 0) {
                zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                         ZIP_CM_STORE, 0);
            }
            // libzip encrypts what the source hands it, deflated data
            // included, so the deflating stays on the workers. It keeps its
            // own copy of the password for each entry. The CRC stays in the
            // headers although AE-2 may leave it out: libzip checks it when
            // reading, and would refuse entries without it.
            if (index >= 0 && encrypt &&
                zip_file_set_encryption(archive.get(), static_cast<zip_uint64_t>(index),
                                        ZIP_EM_AES_256, password) != 0)
                return {ZipWriteFailed,
                        "cannot encrypt " + entry.archiveName + ": " + archiveError(archive.get())};
        }
        if (index < 0)
            return {ZipBadName,
                    "cannot add " + entry.archiveName + ": " + archiveError(archive.get())};
        const auto at = static_cast<zip_uint64_t>(index);
        zip_file_set_mtime(archive.get(), at, entry.mtime, 0);
        zip_file_set_external_attributes(archive.get(), at, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(entry.mode & 0xFFFF) << 16);
    }

    if (progress)
        zip_register_progress_callback_with_state(archive.get(), 0.001, reportProgress, nullptr,
                                                  const_cast<ProgressFunction*>(&progress));
    // libzip asks between the pieces it copies, so a stop ends the write
    // within one piece of one entry.
    if (stopRequested)
        zip_register_cancel_callback_with_state(archive.get(), cancelWhenAsked, nullptr,
                                                const_cast<StopFunction*>(&stopRequested));
    if (zip_close(archive.get()) != 0) {
        if (zip_error_code_zip(zip_get_error(archive.get())) == ZIP_ER_CANCELLED) {
            archive.reset();
            return {ZipStopped, "stopped; no archive was written"};
        }
        // A file that could not be read says more than libzip's "Read error".
        std::string reason = deflater->error();
        if (reason.empty())
            reason = archiveError(archive.get());
        // zip_discard (by the holder) frees the sources before the deflater goes.
        archive.reset();
        return {ZipWriteFailed, "cannot write archive " + shownPath + ": " + reason};
    }
    archive.release();
    return {};
}

}  // namespace

CollectOutcome writeArchive(const std::string& archivePath,
                            const std::vector<ArchiveEntry>& entries, int level,
                            const ProgressFunction& progress, const StopFunction& stopRequested,
                            const char* password) {
    // libzip writes through a source of ours into the unnamed file, which is
    // synced and linked into place once libzip is done.
    common::AtomicFile file(archivePath);
    if (!file.open(0666))
        return {ZipWriteFailed, file.failureText("archive " + archivePath)};
    ArchiveOutput output(file);
    CollectOutcome outcome =
        writeWithLibzip(output, archivePath, entries, level, progress, stopRequested, password);
    if (outcome.code != ZipOk)
        return outcome;  // the file goes with `file`
    if (output.removed() || !output.committed())
        return {ZipBadList, "no files to archive"};
    if (!file.commit())
        return {ZipWriteFailed, file.failureText("archive " + archivePath)};
    return {};
}

}  // namespace zip32
