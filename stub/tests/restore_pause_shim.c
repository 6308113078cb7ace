/* Preloaded into the stub by the interruption tests. With
 * KELVARRO_PAUSE_AFTER_WRITES=n it stops the process (SIGSTOP) right after
 * the n-th write of a regular file below KELVARRO_PAUSE_SCOPE (absolute, no
 * trailing '/'), so the test finds the restore half done, looks at the
 * folder and interrupts it there: no sleeping, no race with the stub.
 * With KELVARRO_REFUSE_UNNAMED=1 it refuses unnamed files (O_TMPFILE) as a
 * file system without them does, so the stub takes a named temporary. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

static long g_pauseAfter = -1;
static long g_writes;
static int g_refuseUnnamed;
static char g_scope[PATH_MAX];

__attribute__((constructor)) static void readSetting(void) {
    const char* after = getenv("KELVARRO_PAUSE_AFTER_WRITES");
    if (after && *after)
        g_pauseAfter = strtol(after, NULL, 10);
    const char* refuse = getenv("KELVARRO_REFUSE_UNNAMED");
    g_refuseUnnamed = refuse && strcmp(refuse, "1") == 0;
    const char* scope = getenv("KELVARRO_PAUSE_SCOPE");
    if (scope && strlen(scope) < sizeof g_scope)
        strcpy(g_scope, scope);
}

/* A regular file below the scope; an unnamed file shows in /proc as
 * "<folder>/#<inode> (deleted)", so it counts too. */
static int inScope(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !g_scope[0])
        return 0;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return 0;
    path[n] = 0;
    const size_t length = strlen(g_scope);
    return strncmp(path, g_scope, length) == 0 && path[length] == '/';
}

static void wrote(int fd, ssize_t result) {
    if (result > 0 && g_pauseAfter > 0 && inScope(fd) &&
        __atomic_add_fetch(&g_writes, 1, __ATOMIC_SEQ_CST) == g_pauseAfter)
        raise(SIGSTOP);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* data, size_t size) {
    const ssize_t result = NEXT(write)(fd, data, size);
    wrote(fd, result);
    return result;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    const ssize_t result = NEXT(pwrite)(fd, data, size, offset);
    wrote(fd, result);
    return result;
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
    const ssize_t result = NEXT(pwrite64)(fd, data, size, offset);
    wrote(fd, result);
    return result;
}

static int refused(int flags) {
    if (g_refuseUnnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return 1;
    }
    return 0;
}

/* The mode argument is there only with O_CREAT or O_TMPFILE. */
#define MODE_ARG(flags, mode)                                        \
    do {                                                             \
        mode = 0;                                                    \
        if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) { \
            va_list args;                                            \
            va_start(args, flags);                                   \
            mode = va_arg(args, unsigned int);                       \
            va_end(args);                                            \
        }                                                            \
    } while (0)

int openat(int dirFd, const char* path, int flags, ...) {
    unsigned int mode;
    MODE_ARG(flags, mode);
    if (refused(flags))
        return -1;
    return NEXT(openat)(dirFd, path, flags, mode);
}

int openat64(int dirFd, const char* path, int flags, ...) {
    unsigned int mode;
    MODE_ARG(flags, mode);
    if (refused(flags))
        return -1;
    return NEXT(openat64)(dirFd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
    unsigned int mode;
    MODE_ARG(flags, mode);
    if (refused(flags))
        return -1;
    return NEXT(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    unsigned int mode;
    MODE_ARG(flags, mode);
    if (refused(flags))
        return -1;
    return NEXT(open64)(path, flags, mode);
}
