/*
 * Builds a zip archive with libzip from a list of entries. Folders become directory entries. Empty
 * files, and every file when level is 0, are read from disk and stored. Every other file goes
 * through a custom libzip source that hands over data a ChunkDeflater has already deflated on
 * hardware_concurrency threads. Each entry is registered in order with its mtime and Unix mode,
 * but nothing is written until zip_close, which pulls each source in turn, so the deflater must
 * stay alive until the archive handle is closed or discarded. Failures come back as a
 * CollectOutcome with ZipWriteFailed or ZipBadName and a message.
 */
#include "archivewriter.h"

#include <sys/stat.h>
#include <zip.h>
#include <memory>
#include <thread>

#include "chunkdeflater.h"

namespace kelvarro::zip {
namespace {

// A libzip source handing over one file's deflated data as the workers
// produce it. libzip stats a source before reading it (method and size are
// enough, as it copies deflated data unchanged) and again after reading it,
// when the CRC and the deflated size are known.
struct DeflatedSource {
    // Not owned: points at the deflater created in writeArchive.
    ChunkDeflater* deflater = nullptr;
    // Index of this file among the deflater's inputs, which equals its index in entries.
    size_t input = 0;
    // Uncompressed size, reported to libzip as st->size.
    uint64_t sizeBytes = 0;
    // Read position kept between ZIP_SOURCE_READ calls: which of this file's chunks is being read,
    // and how far into it.
    ChunkDeflater::ReadCursor cursor;
    // Set by the first ZIP_SOURCE_OPEN so that a second open is refused.
    bool opened = false;
    // Set by the first read that returns 0; only after that does STAT add the CRC and the
    // compressed size.
    bool finished = false;
    // Holds the last failure for ZIP_SOURCE_ERROR. It is initialised in writeArchive and finalised
    // on ZIP_SOURCE_FREE.
    zip_error_t error;
};

// Answers libzip's commands for one DeflatedSource. A return of -1 signals failure, with the
// detail left in source->error.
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
            // Declaring deflate as the compression method, with no encryption, is what lets libzip
            // take the bytes as they are.
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
            st->size = source->sizeBytes;
            st->comp_method = ZIP_CM_DEFLATE;
            st->encryption_method = ZIP_EM_NONE;
            // Until the end of the data the CRC and the compressed size are unknown, so they stay
            // unmarked in valid.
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
            // Blocks until the next deflated bytes exist. The count may be short of length, and 0
            // means the file's stream has ended.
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
            // Hands libzip the stored error pair so it can report it.
            return zip_error_to_data(&source->error, data, length);
        // libzip's last call for this source. The DeflatedSource allocated with new in
        // writeArchive is deleted here.
        case ZIP_SOURCE_FREE:
            zip_error_fini(&source->error);
            delete source;
            return 0;
        default:
            zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// Deleter for the archive holder: every return before release() discards the archive instead of
// writing it.
struct ArchiveDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// Bridges libzip's C progress callback to the ProgressFunction passed in through userData.
void reportProgress(zip_t*, double fraction, void* userData) {
    const auto* progress = static_cast<const ProgressFunction*>(userData);
    (*progress)(fraction);
}

std::string archiveError(zip_t* archive) {
    return zip_error_strerror(zip_get_error(archive));
}

}  // namespace

CollectOutcome writeArchive(const std::string& archivePath,
                            const std::vector<ArchiveEntry>& entries, int level,
                            const ProgressFunction& progress) {
    // Declared first so it outlives the archive, whose sources refer to it.
    std::unique_ptr<ChunkDeflater> deflater;
    int openError = 0;
    // ZIP_CREATE with ZIP_TRUNCATE starts an empty archive whether or not a file exists at the
    // path; openError receives libzip's code when zip_open returns null.
    std::unique_ptr<zip_t, ArchiveDiscarder> archive(
        zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError));
    if (!archive) {
        zip_error_t error;
        // Turns the bare error code into a zip_error_t so that it can be rendered as text.
        zip_error_init_with_code(&error, openError);
        CollectOutcome outcome{ZipWriteFailed, "cannot create archive " + archivePath + ": " +
                                                   zip_error_strerror(&error)};
        zip_error_fini(&error);
        return outcome;
    }

    // Index i of the deflater is entry i; folders and empty files have no chunks.
    std::vector<ChunkDeflater::Input> inputs;
    // A size of 0 makes the deflater cut no chunks, so folders and level-0 runs cost no work. With
    // 524,288-byte chunks, a 1,200,000-byte file gives chunks of 524,288, 524,288 and 151,424
    // bytes.
    for (const ArchiveEntry& entry : entries)
        inputs.push_back({entry.diskPath, (entry.isDirectory || level == 0) ? 0 : entry.sizeBytes});
    deflater = std::make_unique<ChunkDeflater>(std::move(inputs), level);
    // Workers start deflating now, while entries are still being registered.
    deflater->start(std::thread::hardware_concurrency());

    for (size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& entry = entries[i];
        zip_int64_t index;
        if (entry.isDirectory) {
            index = zip_dir_add(archive.get(), entry.archiveName.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source;
            // Empty files have nothing to deflate, and level 0 means storing, so libzip reads
            // these straight from disk (start 0, length -1 for the whole file).
            if (entry.sizeBytes == 0 || level == 0) {
                source = zip_source_file(archive.get(), entry.diskPath.c_str(), 0, -1);
            } else {
                // Owned by libzip once zip_source_function succeeds; freed here otherwise.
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
            // ZIP_FL_OVERWRITE replaces an earlier entry of the same name instead of failing.
            index = zip_file_add(archive.get(), entry.archiveName.c_str(), source,
                                 ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            // A source that zip_file_add did not take is still the caller's to free.
            if (index < 0) {
                zip_source_free(source);
            } else if (entry.sizeBytes == 0 || level == 0) {
                // Forces stored data for entries that were added from disk.
                zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                         ZIP_CM_STORE, 0);
            }
        }
        // Reached when either zip_dir_add or zip_file_add fails; both are reported as a name
        // problem.
        if (index < 0)
            return {ZipBadName,
                    "cannot add " + entry.archiveName + ": " + archiveError(archive.get())};
        const auto at = static_cast<zip_uint64_t>(index);
        zip_file_set_mtime(archive.get(), at, entry.mtime, 0);
        // The Unix mode goes in the high 16 bits: a regular file with mode 0100644 gives
        // 0x81A40000.
        zip_file_set_external_attributes(archive.get(), at, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(entry.mode & 0xFFFF) << 16);
    }

    // With a precision of 0.001, libzip calls back on changes of about a thousandth.
    if (progress)
        zip_register_progress_callback_with_state(archive.get(), 0.001, reportProgress, nullptr,
                                                  const_cast<ProgressFunction*>(&progress));
    // zip_close pulls every source, so all deflated data flows through deflatedSourceCallback at
    // this point.
    if (zip_close(archive.get()) != 0) {
        // A file that could not be read says more than libzip's "Read error".
        std::string reason = deflater->error();
        if (reason.empty())
            reason = archiveError(archive.get());
        // zip_discard (by the holder) frees the sources before the deflater goes.
        archive.reset();
        return {ZipWriteFailed, "cannot write archive " + archivePath + ": " + reason};
    }
    // On success zip_close has already freed the archive, so the holder must not discard it.
    archive.release();
    return {};
}

}  // namespace kelvarro::zip
