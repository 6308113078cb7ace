/*
 * Reads a list file whole through a stream and splits it into names, one per line. Every byte
 * other than the line end is kept, control characters included, and parsing itself cannot fail.
 */
#include "listfile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kelvarro::zip {

std::vector<std::string> parseListText(const std::string& text) {
    std::vector<std::string> names;
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        size_t stop = end;
        // A CR is dropped only just before an LF, or when it is the last byte of the text.
        if (stop > start && text[stop - 1] == '\r')
            --stop;
        if (stop > start)
            names.push_back(text.substr(start, stop - start));
        // end + 1 steps over the LF; after the last line it moves past the text's size and ends
        // the loop.
        start = end + 1;
    }
    return names;
}

bool readListFile(const std::string& path, std::vector<std::string>& names, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read list file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Only a hard read error on the input stream counts as a failure here.
    if (in.bad()) {
        error = "cannot read list file " + path;
        return false;
    }
    names = parseListText(text.str());
    return true;
}

}  // namespace kelvarro::zip
