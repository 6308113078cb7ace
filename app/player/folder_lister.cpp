#include "folder_lister.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <thread>

namespace kelvarro {

FolderLister::FolderLister(QObject* parent)
    : QObject(parent), m_generation(std::make_shared<std::atomic<quint64>>(0)) {}

FolderLister::~FolderLister() { ++*m_generation; }

bool FolderLister::isMusicFileName(const QString& name) {
    return name.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive);
}

void FolderLister::list(const QString& folder) {
    const quint64 request = ++*m_generation;
    auto generation = m_generation;
    QPointer<FolderLister> self(this);
    // Detached: a listing stuck on a dead mount must not hold up anything else.
    std::thread([folder, request, generation, self] {
        const QDir dir(folder);
        QStringList subfolders =
            dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Readable | QDir::Executable);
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
        if (*generation != request) {
            return;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            return;
        }
        // The application object outlives the page; the pointer is checked
        // again on the GUI thread.
        QMetaObject::invokeMethod(
            app,
            [self, folder, subfolders, files, request, generation] {
                if (self && *generation == request) {
                    emit self->listed(folder, subfolders, files);
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

}  // namespace kelvarro
