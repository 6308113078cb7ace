// Turns a decoded entry name into path components that stay inside the
// destination folder. Pure, so it can be fuzzed on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zip32 {

struct ConfinedPath {
    std::vector<std::string> components;  // empty only for "./", the destination itself
    bool isDirectory = false;             // the name ended in a separator
    std::string error;                    // non-empty: refused, with the reason
};

// Splits a UTF-8 entry name on '/' and '\' (Windows archivers store either).
// Refuses absolute names ("/x", "\x", "C:x", "//server"), ".." components,
// NUL bytes and file names that reduce to nothing. "." and empty components
// are dropped.
// With backslashIsSeparator false (names made on Unix) only '/' separates.
ConfinedPath confineEntryPath(std::string_view name, bool backslashIsSeparator = true);

}  // namespace zip32
