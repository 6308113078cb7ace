#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zant {

// An output file written under a temporary name in its target folder and
// renamed into place by commit(). Until then the target, if it exists, is
// untouched; a destroyed uncommitted file removes its temporary. The
// temporary is created exclusively with mode 0600, so nobody else can open
// it while the contents are written.
class AtomicFile {
public:
    explicit AtomicFile(std::string targetPath);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    enum class Commit { Done, Failed, TargetAppeared };

    bool open();
    bool write(const void *data, std::size_t size);
    // Writes at `offset` without moving the file position.
    bool writeAt(std::uint64_t offset, const void* data, std::size_t size);
    int fd() const { return m_fd; }
    // Flushes to disk, applies `mode` (already reduced by the umask) and
    // renames over the target.
    bool commit(mode_t mode);
    // The same, but a target that exists by then is left alone: the result
    // is TargetAppeared and the temporary is removed. Where the file system
    // has no RENAME_NOREPLACE, link() and unlink() give the same guarantee.
    Commit commitNoReplace(mode_t mode);
    void discard();

private:
    bool finish(mode_t mode);

    std::string m_target;
    std::string m_tempPath;
    int m_fd = -1;
};

// The process's file creation mask, read without changing it.
mode_t currentUmask();

} // namespace zant
