#include "list_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zip32 {

bool parseListText(const std::string& text, std::vector<std::string>& names, std::string& error) {
    names.clear();
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read list file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "cannot read list file " + path;
        return false;
    }
    return parseListText(text.str(), names, error);
}

}  // namespace zip32
