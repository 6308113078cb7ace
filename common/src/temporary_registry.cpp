#include "temporary_registry.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

namespace common::temporary_registry {

namespace {

// Fixed storage: the handler may neither allocate nor take a lock.
constexpr int kEntries = 128;
constexpr std::size_t kNameBytes = 256;  // a name of NAME_MAX bytes and its NUL

enum State : int { kFree, kFilling, kListed, kRemoving };

struct Entry {
    std::atomic<int> state{kFree};
    pid_t owner = 0;
    int dirFd = -1;
    char name[kNameBytes] = {};
};

constinit Entry g_entries[kEntries];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// What each signal did before the handler took it over.
struct sigaction g_previous[kSignalCount];
std::mutex g_installing;

int indexOf(int sig) {
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == sig)
            return i;
    }
    return 0;
}

bool isDefault(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

// Removes every listed file of this process. A child forked without exec
// inherits the list, but the files are its parent's.
void removeListed() {
    const pid_t self = ::getpid();
    for (Entry& entry : g_entries) {
        int listed = kListed;
        if (!entry.state.compare_exchange_strong(listed, kRemoving))
            continue;
        if (entry.owner == self)
            ::unlinkat(entry.dirFd, entry.name, 0);
        entry.state.store(kListed);
    }
}

void onSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const struct sigaction previous = g_previous[indexOf(sig)];
    if (isDefault(previous)) {
        // The signal ends the process: the files go first, then the default
        // comes back and the signal is raised again. It stays blocked until
        // this handler returns, and then ends the process as it would have.
        removeListed();
        ::sigaction(sig, &previous, nullptr);
        ::raise(sig);
    } else {
        // The program handles the signal itself and may well go on with its
        // files. They go only when its handler asks for the default action
        // and raises the signal again to end the process (as a handler that
        // restores the terminal first does).
        if (previous.sa_flags & SA_RESETHAND) {
            struct sigaction fallback = {};
            fallback.sa_handler = SIG_DFL;
            ::sigaction(sig, &fallback, nullptr);
        }
        if (previous.sa_flags & SA_SIGINFO)
            previous.sa_sigaction(sig, info, context);
        else
            previous.sa_handler(sig);
        struct sigaction now;
        sigset_t pending;
        if (::sigaction(sig, nullptr, &now) == 0 && isDefault(now) && ::sigpending(&pending) == 0 &&
            sigismember(&pending, sig) == 1)
            removeListed();
    }
    errno = savedErrno;
}

// Puts the handler in front of whatever each signal does now, unless it is
// there already or the signal is ignored (then it ends nothing). Checked at
// every registration, so a program that set a disposition of its own since
// the last one is chained to as well.
void installHandlers() {
    std::lock_guard lock(g_installing);
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction current;
        if (::sigaction(kSignals[i], nullptr, &current) != 0)
            continue;
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == onSignal)
            continue;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN)
            continue;
        g_previous[i] = current;
        struct sigaction ours = {};
        ours.sa_sigaction = onSignal;
        ours.sa_mask = current.sa_mask;
        ours.sa_flags = SA_SIGINFO | (current.sa_flags & (SA_RESTART | SA_ONSTACK));
        ::sigaction(kSignals[i], &ours, nullptr);
    }
}

}  // namespace

int remember(int dirFd, const char* name) {
    const std::size_t length = std::strlen(name);
    if (length >= kNameBytes)
        return -1;
    installHandlers();
    for (int i = 0; i < kEntries; ++i) {
        Entry& entry = g_entries[i];
        int free = kFree;
        if (!entry.state.compare_exchange_strong(free, kFilling))
            continue;
        entry.owner = ::getpid();
        entry.dirFd = dirFd;
        std::memcpy(entry.name, name, length + 1);
        entry.state.store(kListed);
        return i;
    }
    return -1;
}

void forget(int entry) {
    if (entry < 0 || entry >= kEntries)
        return;
    std::atomic<int>& state = g_entries[entry].state;
    for (;;) {
        int listed = kListed;
        if (state.compare_exchange_strong(listed, kFree) || listed != kRemoving)
            return;
        // A handler on another thread is removing the file: one system call.
        std::this_thread::yield();
    }
}

}  // namespace common::temporary_registry
