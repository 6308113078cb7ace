/*
 * Shared steps of an extraction: limit checks on entries and paths, spotting entries that write
 * the same file, opening the destination with a free-space check, and the closing step. A caller
 * checks each entry with pathLimitProblem and notePlannedFile before appending it to the plan.
 * finishUnpacking then sets folder times, finishes the writer and reports either how far a stopped
 * run got or which entries were replaced.
 */
#include "extract_support.h"

#include <fnmatch.h>
#include <sys/statvfs.h>
#include <cstdint>

namespace zip32 {
namespace {

// Enough to name every replaced entry of any sensible archive.
constexpr size_t kMaxNoteBytes = 64 * 1024;

}  // namespace

ExtractOutcome tooManyEntries(uint64_t count) {
    return fail(UnzipRefusedEntry, "too many entries: " + std::to_string(count) + " (at most " +
                                       std::to_string(kMaxEntries) + ")");
}

// With flags 0, '*' also matches '/'; an empty list selects everything.
bool matchesPatterns(const std::vector<std::string>& patterns, const std::string& name) {
    if (patterns.empty())
        return true;
    for (const std::string& pattern : patterns)
        if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
            return true;
    return false;
}

std::string pathLimitProblem(const ConfinedPath& path, const std::string& name) {
    size_t pathBytes = 0;
    for (const std::string& component : path.components) {
        if (component.size() > kMaxNameBytes)
            return "name part longer than 255 bytes: " + name;
        // One extra byte per part for its separator: parts "a" and "b" sum to 4, the length of
        // "a/b" plus one, hence the comparison against kMaxPathBytes + 1.
        pathBytes += component.size() + 1;
    }
    if (pathBytes > kMaxPathBytes + 1)
        return "path longer than " + std::to_string(kMaxPathBytes) +
               " bytes (folders nested too deep): " + name;
    return {};
}

std::string fileKey(const ConfinedPath& path) {
    std::string key;
    // A '/' after every part keeps parts "a","b" apart from the single part "ab".
    for (const std::string& component : path.components)
        key.append(component).push_back('/');
    return key;
}

size_t notePlannedFile(std::unordered_map<std::string, size_t>& plannedFiles,
                       std::vector<PlannedEntry>& plan, const ConfinedPath& path) {
    // Stores plan.size(), the position the caller's next append takes. For entries 0 "a/b.txt" and
    // 3 "./a/b.txt", the second call flags plan[0], returns 0 and leaves the key pointing at 3.
    const auto [earlier, isNew] = plannedFiles.try_emplace(fileKey(path), plan.size());
    if (isNew)
        return SIZE_MAX;
    const size_t previous = earlier->second;
    plan[previous].replacedLater = true;
    earlier->second = plan.size();
    return previous;
}

std::string replacedNote(const std::vector<PlannedEntry>& plan) {
    size_t count = 0;
    std::string names;
    bool cut = false;
    for (const PlannedEntry& entry : plan) {
        if (!entry.replacedLater)
            continue;
        // The limit is checked before appending, so one name may run past it. The ellipsis is
        // added once, while count keeps counting every replaced entry.
        if (names.size() < kMaxNoteBytes) {
            names += (count ? ", " : "") + entry.name;
        } else if (!cut) {
            names += ", ...";  // the count says how many
            cut = true;
        }
        ++count;
    }
    if (count == 0)
        return {};
    return "entries replaced by a later entry of the same name: " + std::to_string(count) + " (" +
           names + ")";
}

ExtractOutcome openDestination(ConfinedWriter& writer, const std::string& destinationDir,
                               uint64_t totalBytes) {
    std::string error;
    if (!writer.open(destinationDir, error))
        return fail(UnzipWriteFailed, error);
    struct statvfs volume;
    if (::fstatvfs(writer.rootFd(), &volume) == 0) {
        // Blocks available to unprivileged users times the fragment size. When fstatvfs fails, the
        // space check is skipped.
        const uint64_t freeBytes = uint64_t(volume.f_bavail) * volume.f_frsize;
        if (totalBytes > freeBytes)
            return fail(UnzipNoSpace, "not enough free space: " + std::to_string(totalBytes) +
                                          " bytes needed, " + std::to_string(freeBytes) + " free");
    }
    return {UnzipOk, {}};
}

size_t plannedFiles(const std::vector<PlannedEntry>& plan) {
    size_t files = 0;
    for (const PlannedEntry& entry : plan)
        files += entry.path.isDirectory ? 0 : 1;
    return files;
}

ExtractOutcome finishUnpacking(ConfinedWriter& writer, const std::vector<PlannedEntry>& plan,
                               bool stopped, size_t filesWritten) {
    // Folder times last: creating their files changed them.
    for (const PlannedEntry& entry : plan)
        if (entry.path.isDirectory && !entry.path.components.empty())
            writer.setDirectoryTime(entry.path.components, entry.mtime);
    std::string error;
    // The writer is finished even after a stop, so files already written are kept.
    if (!writer.finish(error))
        return fail(UnzipWriteFailed, error);
    if (stopped)
        return {UnzipStopped, "stopped: " + std::to_string(filesWritten) + " of " +
                                  std::to_string(plannedFiles(plan)) + " files unpacked"};
    return {UnzipOk, replacedNote(plan)};
}

}  // namespace zip32
