// What every archive reader behind UnZip shares: the limits on entries and
// names, the plan of what is written, the note on replaced entries and the
// caller's progress and stop hooks.
#pragma once

#include <sys/types.h>
#include <unistd.h>
#include <climits>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "confined_writer.h"
#include "extractor.h"
#include "path_confine.h"

namespace zip32 {

constexpr size_t kCopyBufferBytes = 1 << 20;
// Far beyond what people archive, yet small enough that planning stays cheap.
constexpr uint64_t kMaxEntries = 200000;
// An unpacked path (relative to the destination) must fit PATH_MAX, as the
// path Zip read it from did; that also bounds nesting to 2048 folders.
constexpr size_t kMaxPathBytes = PATH_MAX - 1;
constexpr size_t kMaxNameBytes = 255;  // NAME_MAX of the usual file systems

struct PlannedEntry {
    uint64_t index;  // the entry's position in the archive
    std::string name;
    ConfinedPath path;
    uint64_t declaredSize;
    time_t mtime;
    mode_t mode;
    bool replacedLater = false;  // a later entry writes the same file
    bool encrypted = false;      // opened with the caller's password
};

inline ExtractOutcome fail(int code, std::string message) {
    return {code, std::move(message)};
}

// Closes the file it owns.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Opens the destination for writer and checks the declared total against
// its free space, before anything is written.
ExtractOutcome openDestination(ConfinedWriter& writer, const std::string& destinationDir,
                               uint64_t totalBytes);

// The files of a plan; its folders are not counted.
size_t plannedFiles(const std::vector<PlannedEntry>& plan);

// What was written stays, with its folders' times, and lasts as a finished
// unpacking does; after a stop the rest is not written and the outcome says
// how far it got.
ExtractOutcome finishUnpacking(ConfinedWriter& writer, const std::vector<PlannedEntry>& plan,
                               bool stopped, size_t filesWritten);

ExtractOutcome tooManyEntries(uint64_t count);

bool matchesPatterns(const std::vector<std::string>& patterns, const std::string& name);

// Refuses a path whose parts or whole length exceed the limits; empty when it fits.
std::string pathLimitProblem(const ConfinedPath& path, const std::string& name);

// The key one file goes by however its entry spelt it: each part and a '/'.
std::string fileKey(const ConfinedPath& path);

// "a/b.txt", "a//b.txt" and "./a/b.txt" are one file: the last one written
// stays, and the caller is told about the others. Call before appending the
// file's entry to plan; returns the plan position of the file's previous
// entry, or SIZE_MAX.
size_t notePlannedFile(std::unordered_map<std::string, size_t>& plannedFiles,
                       std::vector<PlannedEntry>& plan, const ConfinedPath& path);

// Names the entries a later entry of the same name replaced, or empty.
std::string replacedNote(const std::vector<PlannedEntry>& plan);

// The caller's hooks over one unpacking: progress by what has been written
// (each entry counts one unit besides its declared bytes, so an archive of
// empty files moves too), reported when the permille changes, and the stop
// check.
class Watch {
public:
    Watch(const ExtractHooks& hooks, uint64_t totalBytes, size_t entries)
        : m_hooks(hooks), m_total(totalBytes + entries) {}

    bool stopRequested() const { return m_hooks.shouldStop && m_hooks.shouldStop(); }
    void wrote(uint64_t bytes) { advance(bytes); }
    void entryDone() { advance(1); }
    void report(uint32_t permille) {
        if (m_hooks.progress && permille != m_reported) {
            m_reported = permille;
            m_hooks.progress(permille);
        }
    }

private:
    void advance(uint64_t units) {
        m_done += units;
        if (m_total > 0 && m_done < m_total)
            report(static_cast<uint32_t>(static_cast<long double>(m_done) * 1000 / m_total));
    }

    const ExtractHooks& m_hooks;
    uint64_t m_total;
    uint64_t m_done = 0;
    uint32_t m_reported = UINT32_MAX;
};

}  // namespace zip32
