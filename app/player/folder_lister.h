#pragma once

#include "core/job.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace kelvarro {

// Lists a folder's subfolders and music files on a worker thread, so a slow
// or stale mount never freezes the window. Only the latest request answers.
class FolderLister : public QObject {
    Q_OBJECT
public:
    explicit FolderLister(QObject* parent = nullptr);
    ~FolderLister() override;

    void list(const QString& folder);

    // Names of the files a music folder shows, in any case: *.mp3, *.wav,
    // *.flac, *.ogg, *.oga, *.opus, *.m4a, *.wma, *.aif and *.aiff.
    static bool isMusicFileName(const QString& name);

signals:
    // A listing of folder has begun; its answer follows with listed.
    void started(const QString& folder);
    // found is false when the folder is missing or cannot be read.
    void listed(const QString& folder, bool found, const QStringList& subfolders,
                const QStringList& musicFiles);

private:
    QPointer<Job> m_current;
};

}  // namespace kelvarro
