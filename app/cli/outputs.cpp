#include "outputs.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvarro::cli {

StagingFolder::StagingFolder(const QString& outputFolder)
    : m_dir(std::make_unique<QTemporaryDir>(outputFolder +
                                            QStringLiteral("/.kelvarro-cli-XXXXXX"))) {}

QString StagingFolder::errorString() const {
    return m_dir ? m_dir->errorString() : QString();
}

PublishResult publish(const QString& staged, const QString& target, bool replace, QString& reason) {
    const QByteArray from = QFile::encodeName(staged);
    const QByteArray to = QFile::encodeName(target);
    if (replace) {
        if (::rename(from.constData(), to.constData()) == 0) {
            return PublishResult::Done;
        }
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return PublishResult::Failed;
    }
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return PublishResult::Done;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without RENAME_NOREPLACE: link() refuses an existing
        // name just as well.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return PublishResult::Done;
        }
        error = errno;
    }
    if (error == EEXIST) {
        return PublishResult::Exists;
    }
    reason = QString::fromLocal8Bit(std::strerror(error));
    return PublishResult::Failed;
}

}  // namespace kelvarro::cli
