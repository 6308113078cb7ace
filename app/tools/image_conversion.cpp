/*
 * Converts images with the image library, singly or as a parallel batch. convertImage loads a file
 * into a library handle, adjusts it for the target format, writes it and frees the handle.
 * convertImages hands jobs to worker threads through an atomic index and uses Completion to keep
 * jobs that share an output in order. It reports progress in list order, then flushes each output
 * folder once.
 */
#include "image_conversion.h"

#include "core/path_functions.h"
#include "libs/image_library.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvarro {

QString imageOutputPath(const QString& outputFolder, const QString& source, ImageFormat format) {
    // Indexed by the ImageFormat value, so the order must match the enum: Png is 2 and gives
    // ".png".
    static const char* const extensions[] = {".bmp", ".jpg", ".png", ".webp", ".avif"};
    return outputFolder + QLatin1Char('/') + GetFileBaseName(source) +
           QLatin1String(extensions[static_cast<int>(format)]);
}

bool convertImage(ImageLibrary& library, const QString& source, const QString& output,
                  const ImageOptions& options) {
    const QByteArray sourcePath = source.toUtf8();
    const QByteArray outputPath = output.toUtf8();
    const int32_t handle = library.ToDIB(sourcePath.constData());
    // A zero handle means the load failed and there is nothing to delete.
    if (handle == 0) {
        return false;
    }
    int32_t written = 0;
    switch (options.format) {
        case ImageFormat::Bmp:
            // With RLE off and IsRLE at -1, the image goes through RLEtoDIB. With RLE on and IsRLE
            // at 0, it is reduced to 8 bits and then RLE-encoded. Anything else is written as
            // loaded.
            if (!options.bmpRle && library.IsRLE(handle) == -1) {
                library.RLEtoDIB(handle);
            }
            if (options.bmpRle && library.IsRLE(handle) == 0) {
                library.DIBto8Bit(handle, 0, 0);
                library.DIBtoRLE(handle);
            }
            written = library.DIBtoBMP(outputPath.constData(), handle);
            break;
        case ImageFormat::Jpg:
            written = library.DIBtoJPG(outputPath.constData(), handle, options.jpgQuality,
                                       options.jpgProgressive ? 1 : 0);
            break;
        case ImageFormat::Png:
            written =
                library.DIBtoPNG(outputPath.constData(), handle, options.pngInterlace ? 1 : 0);
            break;
        case ImageFormat::Webp:
            written = library.DIBtoWEBP(outputPath.constData(), handle, options.webpQuality,
                                        options.webpLossless ? 1 : 0);
            break;
        case ImageFormat::Avif:
            written = library.DIBtoAVIF(outputPath.constData(), handle, options.avifQuality);
            break;
    }
    library.DeleteDIB(handle);
    return written != 0;
}

namespace {

// Completion flags of the files of one batch, waited on by index.
class Completion {
public:
    explicit Completion(size_t count) : m_done(count, false) {}
    void markDone(size_t index) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done[index] = true;
        }
        m_changed.notify_all();
    }
    void waitFor(size_t index) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate returns at once for an index already done and covers spurious wakeups.
        m_changed.wait(lock, [&] { return m_done[index]; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<bool> m_done;
};

// Flushes the file system that holds folder: one syncfs makes every output
// of the batch last, far cheaper than an fsync per file. A folder that is no
// longer there holds nothing to flush.
bool syncFolder(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace

ImageBatchResult convertImages(ImageLibrary& library, const std::vector<ImageJob>& jobs,
                               const std::function<void(int)>& onStart,
                               const std::function<bool()>& stopRequested) {
    const size_t count = jobs.size();
    // An earlier job with the same output must be written first.
    std::vector<long> previousSameOutput(count, -1);
    QHash<QString, long> lastWriter;
    // Example: outputs A, B, A give [-1, -1, 0], so job 2 waits for job 0. Each job waits only for
    // the latest earlier writer, which keeps longer chains in order too.
    for (size_t i = 0; i < count; ++i) {
        previousSameOutput[i] = lastWriter.value(jobs[i].output, -1);
        lastWriter.insert(jobs[i].output, static_cast<long>(i));
    }

    enum Outcome : char { kFailed, kConverted, kSkipped };
    // Uses char, not bool, because std::vector<bool> packs flags into shared bytes, so threads
    // writing different elements would race.
    std::vector<char> outcome(count, kFailed);
    Completion completion(count);
    std::atomic<size_t> next{0};
    auto worker = [&] {
        // This thread's writes are synced together below.
        library.DIBDeferSync(1);
        // Indices are claimed in increasing order, so a job's predecessor was already claimed by
        // some thread and the wait cannot deadlock. Skipped jobs are still marked done so their
        // waiters move on.
        for (size_t i = next++; i < count; i = next++) {
            if (previousSameOutput[i] >= 0) {
                completion.waitFor(static_cast<size_t>(previousSameOutput[i]));
            }
            if (stopRequested && stopRequested()) {
                outcome[i] = kSkipped;
            } else if (convertImage(library, jobs[i].source, jobs[i].output, jobs[i].options)) {
                outcome[i] = kConverted;
            }
            completion.markDone(i);
        }
    };
    // hardware_concurrency may return 0, hence the floor of 1; 3 jobs on 8 cores start 3 threads.
    const size_t threadCount =
        std::max<size_t>(1, std::min<size_t>(count, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < threadCount; ++t) {
        threads.emplace_back(worker);
    }
    // onStart(i) runs only after jobs 0..i-1 are all finished, so progress climbs in list order
    // even though jobs finish out of order.
    for (size_t i = 0; i < count; ++i) {
        onStart(static_cast<int>(i));
        completion.waitFor(i);
    }
    for (auto& thread : threads) {
        thread.join();
    }

    // A stopped batch too: whatever was written is made to last.
    QHash<QString, bool> folderSynced;
    for (size_t i = 0; i < count; ++i) {
        if (outcome[i] != kConverted) {
            continue;
        }
        // Each folder is synced once and the result cached; a failed sync marks every converted
        // file in it as failed.
        const QString folder = QFileInfo(jobs[i].output).absolutePath();
        auto synced = folderSynced.find(folder);
        if (synced == folderSynced.end()) {
            synced = folderSynced.insert(folder, syncFolder(folder));
        }
        if (!*synced) {
            outcome[i] = kFailed;
        }
    }

    ImageBatchResult result;
    for (size_t i = 0; i < count; ++i) {
        switch (outcome[i]) {
            case kFailed:
                result.failed << jobs[i].source;
                break;
            case kConverted:
                ++result.converted;
                break;
            case kSkipped:
                ++result.skipped;
                break;
        }
    }
    return result;
}

}  // namespace kelvarro
