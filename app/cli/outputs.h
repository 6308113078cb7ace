#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kelvarro::cli {

// A staged path (a folder with the files in it, or one file) removed should
// SIGINT, SIGTERM or SIGHUP end the process while this object lives: the
// libraries' unfinished files are unnamed and go by themselves, this takes
// what is finished but not yet in place. At most a few at a time.
class RemovedOnSignal {
public:
    enum class Kind { Folder, File };
    RemovedOnSignal(const QString& path, Kind kind);
    ~RemovedOnSignal();
    RemovedOnSignal(const RemovedOnSignal&) = delete;
    RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

private:
    int m_slot = -1;
};

// A private folder inside an output's folder (same file system), where the
// libraries write; each result is then renamed to its final name, so no
// partial file ever carries it and nothing is replaced unasked. The folder
// and whatever is left in it go when this object does, or when a signal
// ends the process.
class StagingFolder {
public:
    explicit StagingFolder(const QString& outputFolder);
    ~StagingFolder();
    bool isValid() const { return m_dir && m_dir->isValid(); }
    QString errorString() const;
    QString path() const { return m_dir ? m_dir->path() : QString(); }
    QString pathFor(const QString& fileName) const { return path() + QLatin1Char('/') + fileName; }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RemovedOnSignal> m_removal;
};

enum class PublishResult { Done, Exists, Failed };

// Moves staged to target: over an existing target only when replace is set,
// else atomically refusing one that exists (even one appearing meanwhile).
// reason receives the system's text on failure.
PublishResult publish(const QString& staged, const QString& target, bool replace, QString& reason);

}  // namespace kelvarro::cli
