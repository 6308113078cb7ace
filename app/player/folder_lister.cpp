#include "folder_lister.h"

#include "core/audio_formats.h"
#include "core/job.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>

#include <algorithm>
#include <iterator>

namespace kelvarro {

namespace {

// Listings run on a pool of their own that is never waited for, so a listing
// stuck on a dead mount holds up neither the other jobs nor the program's end.
QThreadPool* listingPool() {
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(16);
        // Listings of live folders end in moments: give them that long at
        // the program's end, so none is cut off mid-way by the exit.
        qAddPostRoutine([] { listingPool()->waitForDone(2000); });
        return created;
    }();
    return pool;
}

}  // namespace

FolderLister::FolderLister(QObject* parent) : QObject(parent) {}

FolderLister::~FolderLister() = default;

bool FolderLister::isMusicFileName(const QString& name) {
    return isMusicFile(name);
}

void FolderLister::list(const QString& folder) {
    // Only the latest request answers: a superseded job's late answer is
    // dropped with the job.
    delete m_current;
    auto* job = new Job(
        [folder](JobControl&) {
            const QDir dir(folder);
            if (!dir.isReadable()) {
                return QVariant(QVariantList{false, QStringList(), QStringList()});
            }
            QStringList subfolders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot |
                                                   QDir::Readable | QDir::Executable);
            QStringList files;
            for (const QString& name : dir.entryList(QDir::Files | QDir::Readable)) {
                if (isMusicFileName(name)) {
                    files << name;
                }
            }
            QCollator collator;
            collator.setNumericMode(true);
            std::sort(subfolders.begin(), subfolders.end(), collator);
            std::sort(files.begin(), files.end(), collator);
            return QVariant(QVariantList{true, subfolders, files});
        },
        this);
    connect(job, &Job::finished, this, [this, job, folder](const QVariant& result) {
        m_current = nullptr;
        job->deleteLater();
        const QVariantList lists = result.toList();
        emit listed(folder, lists.value(0).toBool(), lists.value(1).toStringList(),
                    lists.value(2).toStringList());
    });
    m_current = job;
    emit started(folder);
    job->start(listingPool());
}

}  // namespace kelvarro
