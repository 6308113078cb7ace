/* Preloaded into a helper or sfxstub: counts every write, fsync and
 * fdatasync of a regular file and every rename, and fails the one whose
 * number KELVARRO_FAULT_AT names (writes and flushes with ENOSPC, renames
 * with EIO), as a full or failing disk would.
 * When KELVARRO_FAULT_REPORT names a file, the call that was failed is
 * appended to it, so the caller can tell a run that met the fault from one
 * that finished before it. Writes to terminals and pipes are not counted:
 * they are the program talking, not its output. When KELVARRO_FAULT_SCOPE
 * names a folder (absolute, no trailing '/'), only writes and renames of
 * files below it count, so caches and logs elsewhere do not move the count. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

static long g_failAt = -1;
static long g_calls;
static char g_scope[PATH_MAX];

__attribute__((constructor)) static void readSetting(void) {
    const char* at = getenv("KELVARRO_FAULT_AT");
    if (at && *at)
        g_failAt = strtol(at, NULL, 10);
    const char* scope = getenv("KELVARRO_FAULT_SCOPE");
    if (scope && strlen(scope) < sizeof g_scope)
        strcpy(g_scope, scope);
}

static int underScope(const char* path) {
    const size_t n = strlen(g_scope);
    return strncmp(path, g_scope, n) == 0 && path[n] == '/';
}

/* The folder a relative name is taken from: the working folder or dirFd. */
static int folderOf(int dirFd, char* out, size_t size) {
    if (dirFd == AT_FDCWD)
        return getcwd(out, size) != NULL;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
    const ssize_t n = readlink(link, out, size - 1);
    if (n < 0)
        return 0;
    out[n] = 0;
    return 1;
}

static int pathInScope(int dirFd, const char* path) {
    if (!g_scope[0])
        return 1;
    if (!path)
        return 0;
    if (path[0] == '/')
        return underScope(path);
    char full[PATH_MAX * 2];
    if (!folderOf(dirFd, full, PATH_MAX))
        return 0;
    strcat(full, "/");
    strncat(full, path, PATH_MAX - 1);
    return underScope(full);
}

static void report(const char* call) {
    const char* path = getenv("KELVARRO_FAULT_REPORT");
    if (!path)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    /* Straight to the kernel: this write must not count itself. */
    syscall(SYS_write, fd, call, strlen(call));
    syscall(SYS_write, fd, "\n", 1);
    close(fd);
}

/* 1 when this call is the one to fail. */
static int shouldFail(const char* call) {
    const long n = __atomic_add_fetch(&g_calls, 1, __ATOMIC_SEQ_CST);
    if (n != g_failAt)
        return 0;
    report(call);
    return 1;
}

static int isRegular(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    if (!g_scope[0])
        return 1;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return 0;
    path[n] = 0;
    return underScope(path);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* data, size_t size) {
    if (isRegular(fd) && shouldFail("write")) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(write)(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    if (isRegular(fd) && shouldFail("pwrite")) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(pwrite)(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
    if (isRegular(fd) && shouldFail("pwrite64")) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(pwrite64)(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    if (isRegular(fd) && shouldFail("writev")) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(writev)(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    if (isRegular(fd) && shouldFail("pwritev")) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(pwritev)(fd, iov, count, offset);
}

/* stdio's own flushes go to the kernel without passing through write(), so
 * a buffered stream fails at the fwrite that hands the bytes over. */
size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    if (size && count && isRegular(fileno(stream)) && shouldFail("fwrite")) {
        errno = ENOSPC;
        return 0;
    }
    return NEXT(fwrite)(data, size, count, stream);
}

/* Delayed allocation reports a full disk only when the data is flushed. */
int fsync(int fd) {
    if (isRegular(fd) && shouldFail("fsync")) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(fsync)(fd);
}

int fdatasync(int fd) {
    if (isRegular(fd) && shouldFail("fdatasync")) {
        errno = ENOSPC;
        return -1;
    }
    return NEXT(fdatasync)(fd);
}

int rename(const char* from, const char* to) {
    if ((pathInScope(AT_FDCWD, from) || pathInScope(AT_FDCWD, to)) && shouldFail("rename")) {
        errno = EIO;
        return -1;
    }
    return NEXT(rename)(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    if ((pathInScope(fromDir, from) || pathInScope(toDir, to)) && shouldFail("renameat")) {
        errno = EIO;
        return -1;
    }
    return NEXT(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if ((pathInScope(fromDir, from) || pathInScope(toDir, to)) && shouldFail("renameat2")) {
        errno = EIO;
        return -1;
    }
    return NEXT(renameat2)(fromDir, from, toDir, to, flags);
}
