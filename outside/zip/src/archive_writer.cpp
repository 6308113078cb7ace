#include "archive_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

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

struct ArchiveDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

void reportProgress(zip_t*, double fraction, void* userData) {
    const auto* progress = static_cast<const ProgressFunction*>(userData);
    (*progress)(fraction);
}

std::string archiveError(zip_t* archive) {
    return zip_error_strerror(zip_get_error(archive));
}

// Writes archivePath; messages name shownPath, the archive the caller asked for.
CollectOutcome writeWithLibzip(const std::string& archivePath, const std::string& shownPath,
                               const std::vector<ArchiveEntry>& entries, int level,
                               const ProgressFunction& progress) {
    // Declared first so it outlives the archive, whose sources refer to it.
    std::unique_ptr<ChunkDeflater> deflater;
    int openError = 0;
    std::unique_ptr<zip_t, ArchiveDiscarder> archive(
        zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        CollectOutcome outcome{ZipWriteFailed, "cannot create archive " + shownPath + ": " +
                                                   zip_error_strerror(&error)};
        zip_error_fini(&error);
        return outcome;
    }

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
    if (zip_close(archive.get()) != 0) {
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
                            const ProgressFunction& progress) {
    // libzip renames its own temporary file into place without syncing it,
    // so it writes to a temporary name of ours, which is synced and renamed.
    common::AtomicFile file(archivePath);
    if (!file.open(0666))
        return {ZipWriteFailed, file.failureText("archive " + archivePath)};
    const std::string tempPath = file.handOver();
    CollectOutcome outcome = writeWithLibzip(tempPath, archivePath, entries, level, progress);
    if (outcome.code != ZipOk)
        return outcome;  // the temporary goes with file
    if (!file.commit())
        return {ZipWriteFailed, file.failureText("archive " + archivePath)};
    return {};
}

}  // namespace zip32
