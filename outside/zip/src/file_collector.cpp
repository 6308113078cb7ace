/*
 * Turns a list of names relative to a base folder into ArchiveEntry records, checking every name,
 * file and folder before any archiving starts. collectEntries normalizes each listed name and
 * hands it to one Collector, which stats the path (following a link only for a listed name), notes
 * links met while walking, opens each regular file once to prove it can be read, and walks folders
 * in sorted order when recursion is on. The entries and notes belong to the caller and are filled
 * in place; a repeated archive name is kept only at its first sighting. The first failure ends the
 * collection, leaving the entries pushed so far in the vector.
 */
#include "file_collector.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "entry_name.h"

namespace zip32 {

std::string normalizeListedName(std::string_view name) {
    if (name.empty() || name[0] == '/' || !isValidUtf8(name) || name.find('\0') != name.npos)
        return {};
    std::string result;
    size_t start = 0;
    // Runs while start <= size so the part after the last '/' is seen too; "./a//b/" gives the
    // parts ".", "a", "", "b" and "" and yields "a/b".
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        // Any ".." part rejects the whole name, even "a/../b", which would stay inside.
        if (part == "..")
            return {};
        if (!part.empty() && part != ".") {
            if (!result.empty())
                result += '/';
            result += part;
        }
        start = end + 1;
    }
    return result;
}

int openCollectedFile(const std::string& diskPath, bool listed, dev_t device, ino_t inode,
                      std::string& error) {
    // Non-blocking: a FIFO swapped in since the file was collected would
    // otherwise hold the open until a writer came; it is refused below.
    const int fd = ::open(diskPath.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (listed ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        error = "cannot read " + diskPath + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    // A file replaced since collection has another device or inode and is refused, as is one that
    // became a FIFO or folder.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != device ||
        st.st_ino != inode) {
        ::close(fd);
        error = "file changed while archiving: " + diskPath;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

class Collector {
public:
    Collector(bool recurse, std::vector<ArchiveEntry>& entries, CollectNotes& notes)
        : m_recurse(recurse), m_entries(entries), m_notes(notes) {}

    // A listed name is followed if it is a link (the caller chose it); a name
    // met while walking is looked at itself.
    CollectOutcome add(const std::string& diskPath, const std::string& archiveName, bool listed) {
        struct stat st;
        if ((listed ? ::stat(diskPath.c_str(), &st) : ::lstat(diskPath.c_str(), &st)) != 0)
            return {ZipMissingFile, "cannot find " + diskPath + ": " + std::strerror(errno)};
        // stat already followed a listed link, so only a link met while walking gets here; it is
        // noted and skipped, not an error.
        if (S_ISLNK(st.st_mode)) {
            m_notes.skippedLinks.push_back(archiveName);
            return {};
        }
        ArchiveEntry entry{diskPath,   archiveName, false,     0,        st.st_mtime,
                           st.st_mode, listed,      st.st_dev, st.st_ino};
        if (S_ISREG(st.st_mode)) {
            std::string error;
            // The file is opened and closed at once, only so an unreadable file fails now rather
            // than mid-archive.
            const int fd = openCollectedFile(diskPath, listed, st.st_dev, st.st_ino, error);
            if (fd < 0)
                return {ZipMissingFile, error};
            ::close(fd);
            entry.sizeBytes = static_cast<uint64_t>(st.st_size);
            push(std::move(entry));
            return {};
        }
        if (!S_ISDIR(st.st_mode))
            return {ZipMissingFile, "not a regular file or folder: " + diskPath};
        // Only the stored entry gets the slash; the recursion below still uses the bare name, so
        // children become "dir/child".
        entry.archiveName += '/';
        entry.isDirectory = true;
        push(std::move(entry));
        if (!m_recurse)
            return {};
        return addChildren(diskPath, archiveName, listed, st);
    }

private:
    CollectOutcome addChildren(const std::string& diskPath, const std::string& archiveName,
                               bool listed, const struct stat& seen) {
        // Opened by path again, so the folder is checked against the earlier stat, like
        // openCollectedFile does for files.
        const int fd = ::open(diskPath.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC | (listed ? 0 : O_NOFOLLOW));
        struct stat st;
        if (fd >= 0 &&
            (::fstat(fd, &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)) {
            ::close(fd);
            return {ZipMissingFile, "folder changed while archiving: " + diskPath};
        }
        // On success fdopendir takes over fd and closedir closes it; on failure fd is still ours
        // to close.
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            // errno is saved before close can change it.
            const std::string reason = std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            return {ZipMissingFile, "cannot read folder " + diskPath + ": " + reason};
        }
        std::vector<std::string> children;
        while (const dirent* child = ::readdir(dir)) {
            const std::string name = child->d_name;
            if (name != "." && name != "..")
                children.push_back(name);
        }
        ::closedir(dir);
        // Byte order makes the entry order independent of readdir's.
        std::sort(children.begin(), children.end());
        for (const std::string& child : children) {
            // A single child name that is not UTF-8 fails the whole collection.
            if (!isValidUtf8(child))
                return {ZipBadName, "file name is not valid UTF-8 in " + diskPath};
            CollectOutcome outcome = add(diskPath + "/" + child, archiveName + "/" + child, false);
            if (outcome.code != ZipOk)
                return outcome;
        }
        return {};
    }

    void push(ArchiveEntry entry) {
        // Duplicates arise when a listed folder's child is listed too, or "./a" and "a" are both
        // listed; a folder "a/" and a file "a" are distinct names.
        if (m_names.insert(entry.archiveName).second)
            m_entries.push_back(std::move(entry));
    }

    bool m_recurse;
    std::vector<ArchiveEntry>& m_entries;
    CollectNotes& m_notes;
    std::set<std::string> m_names;
};

}  // namespace

CollectOutcome collectEntries(const std::string& baseDir, const std::vector<std::string>& names,
                              bool recurse, std::vector<ArchiveEntry>& entries,
                              CollectNotes& notes) {
    Collector collector(recurse, entries, notes);
    std::string base = baseDir;
    // An empty base is left empty, so names resolve against the working folder.
    if (!base.empty() && base.back() != '/')
        base += '/';
    for (const std::string& name : names) {
        const std::string archiveName = normalizeListedName(name);
        if (archiveName.empty())
            return {ZipBadName, "unsafe or invalid name in list: " + name};
        // The disk path is built from the normalized name, so "./x//y" reads base + "x/y".
        CollectOutcome outcome = collector.add(base + archiveName, archiveName, true);
        if (outcome.code != ZipOk)
            return outcome;
    }
    // Reached with an empty list too, or when every name was a skipped link.
    if (entries.empty())
        return {ZipBadList, "no files to archive"};
    return {};
}

}  // namespace zip32
