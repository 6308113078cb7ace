/*
 * Checks an entry name for absolute forms, drive letters, NUL bytes and .. components before
 * splitting it on the chosen separators. No component it returns can climb out of the destination.
 */
#include "path_confine.h"

namespace zip32 {

ConfinedPath confineEntryPath(std::string_view name, bool backslashIsSeparator) {
    ConfinedPath result;
    // Each refusal empties the components, so a result with its error set never carries a partial
    // path.
    auto refuse = [&](const char* reason) {
        result.components.clear();
        result.error = reason;
        return result;
    };
    if (name.empty())
        return refuse("empty entry name");
    if (name.find('\0') != std::string_view::npos)
        return refuse("entry name contains a NUL byte");
    const char* separators = backslashIsSeparator ? "/\\" : "/";
    if (name[0] == '/' || (backslashIsSeparator && name[0] == '\\'))
        return refuse("absolute entry name");
    // The drive letter is checked even when backslashes do not separate, so C:x is refused either
    // way.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return refuse("entry name with a drive letter");

    size_t start = 0;
    // The <= lets a trailing separator give one last empty part. For example, a/./b/ yields the
    // components a and b and is marked as a folder.
    while (start <= name.size()) {
        size_t end = name.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..")
            return refuse("entry name contains a .. component");
        if (!part.empty() && part != ".")
            result.components.emplace_back(part);
        start = end + 1;
    }
    const char last = name.back();
    result.isDirectory = last == '/' || (backslashIsSeparator && last == '\\');
    // "./" stands for the destination itself; a file needs a name.
    if (result.components.empty() && !result.isDirectory)
        return refuse("entry name names no file");
    return result;
}

}  // namespace zip32
