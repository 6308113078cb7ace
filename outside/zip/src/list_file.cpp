/*
 * Turns a list file into names, one per line, refusing rather than altering lines it cannot carry.
 * readListFile opens the path, checks that it is a regular file, reads it whole into a string and
 * hands that to parseListText. parseListText clears names on entry and again on refusal, so a
 * false return never leaves a partial list behind.
 */
#include "list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace zip32 {

bool parseListText(const std::string& text, std::vector<std::string>& names, std::string& error) {
    names.clear();
    // Only a BOM at offset 0 is skipped; the same bytes later in the text stay part of that line's
    // name.
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // Empty lines are counted too, so the number in an error matches the line as an editor shows
    // it.
    size_t lineNumber = 0;
    while (start < text.size()) {
        ++lineNumber;
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r')
            --stop;
        for (size_t i = start; i < stop; ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte < 0x20 || byte == 0x7F) {
                error =
                    "control character in line " + std::to_string(lineNumber) + " of the list file";
                names.clear();
                return false;
            }
        }
        if (stop > start)
            names.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return true;
}

bool readListFile(const std::string& path, std::vector<std::string>& names, std::string& error) {
    // Non-blocking, so a FIFO in the list file's place cannot hold the call.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read list file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // A directory or device may open without error above, but it is refused here before any read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "list file is not a regular file: " + path;
        return false;
    }
    std::string text;
    char buffer[65536];
    ssize_t got;
    // Reads to end of file and retries after EINTR. O_NONBLOCK has no effect on a regular file, so
    // this still reads the whole file.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
    // errno is saved before close can change it.
    const int readError = got < 0 ? errno : 0;
    ::close(fd);
    if (readError != 0) {
        error = "cannot read list file " + path + ": " + std::strerror(readError);
        return false;
    }
    return parseListText(text, names, error);
}

}  // namespace zip32
