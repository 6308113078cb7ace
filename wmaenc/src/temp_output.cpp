#include "temp_output.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace daskoro {

bool TempOutput::create(const std::string &finalPath)
{
    discard();
    const size_t slash = finalPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : finalPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    if (name.empty())
        return false;
    // Room for the dot and the suffix within the 255-byte name limit.
    const std::string stem = name.substr(0, 200);
    // Uniqueness comes from O_EXCL; the varying suffix only makes a clash rare.
    static std::atomic<unsigned> counter{0};
    const auto now = unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%x%04x.part", unsigned(getpid()) ^ now, counter++ & 0xFFFF);
        // Hidden, so a half-written file is not offered to players meanwhile.
        const std::string candidate = folder + "/." + stem + suffix;
        // 0666 less the umask, as the final file would get when made directly.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            m_finalPath = finalPath;
            m_tempPath = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool TempOutput::commit()
{
    if (m_tempPath.empty())
        return false;
    // On disk before it replaces an earlier file, so a crash right after the
    // rename cannot leave an empty file where the earlier one was.
    const int fd = ::open(m_tempPath.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced) {
        discard();
        return false;
    }
    if (std::rename(m_tempPath.c_str(), m_finalPath.c_str()) != 0) {
        discard();
        return false;
    }
    m_tempPath.clear();
    return true;
}

void TempOutput::discard()
{
    if (!m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
}

} // namespace daskoro
