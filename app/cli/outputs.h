#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kelvarro::cli {

// A private folder inside an output's folder (same file system), where the
// libraries write; each result is then renamed to its final name, so no
// partial file ever carries it and nothing is replaced unasked. The folder
// and whatever is left in it go when this object does.
class StagingFolder {
public:
    explicit StagingFolder(const QString& outputFolder);
    bool isValid() const { return m_dir && m_dir->isValid(); }
    QString errorString() const;
    QString path() const { return m_dir ? m_dir->path() : QString(); }
    QString pathFor(const QString& fileName) const { return path() + QLatin1Char('/') + fileName; }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

enum class PublishResult { Done, Exists, Failed };

// Moves staged to target: over an existing target only when replace is set,
// else atomically refusing one that exists (even one appearing meanwhile).
// reason receives the system's text on failure.
PublishResult publish(const QString& staged, const QString& target, bool replace, QString& reason);

}  // namespace kelvarro::cli
