// Files unpacked in one reading of an archive that is checked as it is read:
// each file waits under a temporary in its folder and takes its final name
// only once the whole archive has passed, so that damage found late leaves
// nothing behind under a final name.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace zip32 {

class ConfinedWriter;

class StagedFiles {
public:
    // Below writer's destination (already open). With overwrite false an
    // existing file, or a second file of the same name, is an error.
    StagedFiles(ConfinedWriter& writer, bool overwrite);
    // Whatever was not given its final name goes: temporaries, and the
    // folders this call made that are still empty.
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    // Creates the folder (and its parents) without following a link.
    bool makeFolder(const std::vector<std::string>& components, std::string& error);

    // Writes a file to a temporary in its folder: fill(fd) writes the data
    // and returns an empty string or a reason. Returns the file's id, or
    // SIZE_MAX with error set (the temporary then is gone). mode as the
    // writer takes it: less the umask, always read and write for the owner.
    size_t stage(const std::vector<std::string>& components, time_t mtime, mode_t mode,
                 const std::function<std::string(int fd)>& fill, std::string& error);

    // A descriptor reading a staged file from its start (the caller closes
    // it), or -1 with error.
    int openStaged(size_t id, std::string& error);

    // Forgets a staged file: a later entry of the same name replaces it, or
    // it is written again.
    void drop(size_t id);

    // Gives every staged file its final name, in the order staged. A failure
    // stops there; what was placed stays, the rest goes.
    bool commit(std::string& error);

private:
    struct File {
        size_t folder;              // index into m_folders
        std::string name;           // final name in that folder
        std::string temporaryName;  // empty while held unnamed
        int fd = -1;                // the unnamed file, held open
        bool dropped = false;
    };

    int openFolder(const std::vector<std::string>& components, size_t count, bool create,
                   std::string& error);
    size_t folderIndex(const std::vector<std::string>& components, size_t count);
    bool nameTemporary(File& file, int dirFd, std::string& error);
    void discard(File& file);

    ConfinedWriter& m_writer;
    bool m_overwrite;
    mode_t m_umask;
    size_t m_heldLimit;
    size_t m_held = 0;
    std::vector<std::vector<std::string>> m_folders;
    std::vector<File> m_files;
    std::vector<std::vector<std::string>> m_madeFolders;
};

}  // namespace zip32
