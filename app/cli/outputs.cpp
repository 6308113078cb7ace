#include "outputs.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace kelvarro::cli {

namespace {

// Paths the signal handler removes; a slot is claimed and released by the
// main thread and read by the handler, which only calls async-signal-safe
// functions.
struct SignalSlot {
    std::atomic<int> kind{0};  // 0 free, 1 folder, 2 file
    char path[PATH_MAX] = {};
};
constexpr int kSlots = 4;
SignalSlot g_slots[kSlots];

void removeFolderContents(int folder) {
    alignas(8) char buffer[4096];
    for (;;) {
        const long read = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (read <= 0) {
            return;
        }
        bool removed = false;
        for (long at = 0; at < read;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
                removed = ::unlinkat(folder, name, 0) == 0 || removed;
            }
            at += entry->d_reclen;
        }
        if (removed) {
            // The listing changed under the descriptor: read it again.
            ::lseek(folder, 0, SEEK_SET);
        }
    }
}

void removeStagedOnSignal(int signalNumber) {
    const int savedErrno = errno;
    for (SignalSlot& slot : g_slots) {
        const int kind = slot.kind.load();
        if (kind == 1) {
            const int folder = ::open(slot.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder >= 0) {
                removeFolderContents(folder);
                ::close(folder);
            }
            ::rmdir(slot.path);
        } else if (kind == 2) {
            ::unlink(slot.path);
        }
    }
    errno = savedErrno;
    // End as the signal would have ended the process.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

void installHandlersOnce() {
    static const bool installed = [] {
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            // A signal the caller ignores (nohup) stays ignored.
            if (::sigaction(signalNumber, nullptr, &current) == 0 &&
                current.sa_handler != SIG_IGN) {
                struct sigaction action {};
                action.sa_handler = removeStagedOnSignal;
                sigemptyset(&action.sa_mask);
                ::sigaction(signalNumber, &action, nullptr);
            }
        }
        return true;
    }();
    (void)installed;
}

}  // namespace

RemovedOnSignal::RemovedOnSignal(const QString& path, Kind kind) {
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.size() >= PATH_MAX) {
        return;
    }
    installHandlersOnce();
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        // Claimed with a kind no handler acts on while the path is written.
        if (g_slots[i].kind.compare_exchange_strong(expected, 3)) {
            std::memcpy(g_slots[i].path, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
            g_slots[i].kind.store(kind == Kind::Folder ? 1 : 2);
            m_slot = i;
            return;
        }
    }
}

RemovedOnSignal::~RemovedOnSignal() {
    if (m_slot >= 0) {
        g_slots[m_slot].kind.store(0);
    }
}

StagingFolder::StagingFolder(const QString& outputFolder)
    : m_dir(
          std::make_unique<QTemporaryDir>(outputFolder + QStringLiteral("/.kelvarro-cli-XXXXXX"))) {
    if (m_dir->isValid()) {
        m_removal = std::make_unique<RemovedOnSignal>(m_dir->path(), RemovedOnSignal::Kind::Folder);
    }
}

// The signal slot is released before the folder goes.
StagingFolder::~StagingFolder() {
    m_removal.reset();
}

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
