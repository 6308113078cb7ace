/*
 * Builds the archive's entries from the listed names: each name is normalized, each path is
 * stat'ed following links, regular files are checked to open, and folders are walked in sorted
 * order when recursion is on. One Collector carries the recursion flag, the caller's entry vector
 * and the set of names already taken, so a repeated archive name keeps its first entry. No device
 * or inode is recorded, and the first failure ends the collection.
 */
#include "filecollector.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "entryname.h"

namespace kelvarro::zip {

std::string normalizeListedName(std::string_view name) {
    if (name.empty() || name[0] == '/' || !isValidUtf8(name) || name.find('\0') != name.npos)
        return {};
    std::string result;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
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

namespace {

class Collector {
public:
    Collector(bool recurse, std::vector<ArchiveEntry>& entries)
        : m_recurse(recurse), m_entries(entries) {}

    CollectOutcome add(const std::string& diskPath, const std::string& archiveName, bool listed) {
        struct stat st;
        // stat follows links everywhere, so a walked link to a file is stored under the link's
        // name with its target's data, and a dangling link fails the collection.
        if (::stat(diskPath.c_str(), &st) != 0)
            return {ZipMissingFile, "cannot find " + diskPath + ": " + std::strerror(errno)};
        if (S_ISREG(st.st_mode)) {
            const int fd = ::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return {ZipMissingFile, "cannot read " + diskPath + ": " + std::strerror(errno)};
            ::close(fd);
            // Fields follow ArchiveEntry's order; isDirectory is false.
            push({diskPath, archiveName, false, static_cast<uint64_t>(st.st_size), st.st_mtime,
                  st.st_mode});
            return {};
        }
        if (!S_ISDIR(st.st_mode))
            return {ZipMissingFile, "not a regular file or folder: " + diskPath};
        // The folder entry is kept even when it is not entered below.
        push({diskPath, archiveName + "/", true, 0, st.st_mtime, st.st_mode});
        // A linked folder inside a walk is kept as a folder but not entered:
        // links can form loops.
        struct stat linkStat;
        // lstat is consulted only for walked names, so a listed link to a folder is still walked.
        const bool isLink =
            !listed && ::lstat(diskPath.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode);
        if (!m_recurse || isLink)
            return {};
        return addChildren(diskPath, archiveName);
    }

private:
    CollectOutcome addChildren(const std::string& diskPath, const std::string& archiveName) {
        // Reopened by path, so what is read need not be the folder stat'ed above.
        DIR* dir = ::opendir(diskPath.c_str());
        if (!dir)
            return {ZipMissingFile, "cannot read folder " + diskPath + ": " + std::strerror(errno)};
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
            if (!isValidUtf8(child))
                return {ZipBadName, "file name is not valid UTF-8 in " + diskPath};
            CollectOutcome outcome = add(diskPath + "/" + child, archiveName + "/" + child, false);
            if (outcome.code != ZipOk)
                return outcome;
        }
        return {};
    }

    void push(ArchiveEntry entry) {
        // A folder's child that was also listed, or "./a" beside "a", yields one entry.
        if (m_names.insert(entry.archiveName).second)
            m_entries.push_back(std::move(entry));
    }

    bool m_recurse;
    std::vector<ArchiveEntry>& m_entries;
    std::set<std::string> m_names;
};

}  // namespace

CollectOutcome collectEntries(const std::string& baseDir, const std::vector<std::string>& names,
                              bool recurse, std::vector<ArchiveEntry>& entries) {
    Collector collector(recurse, entries);
    std::string base = baseDir;
    // An empty base stays empty, so paths are relative to the working folder.
    if (!base.empty() && base.back() != '/')
        base += '/';
    for (const std::string& name : names) {
        const std::string archiveName = normalizeListedName(name);
        if (archiveName.empty())
            return {ZipBadName, "unsafe or invalid name in list: " + name};
        CollectOutcome outcome = collector.add(base + archiveName, archiveName, true);
        if (outcome.code != ZipOk)
            return outcome;
    }
    // An empty list gives ZipBadList here as well.
    if (entries.empty())
        return {ZipBadList, "no files to archive"};
    return {};
}

}  // namespace kelvarro::zip
