// Reads the parts of a program-folder ELF file the packaging tests check.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvarro::packaging {

struct ElfFacts {
    std::vector<std::string> searchPaths;  // every entry of DT_RPATH and DT_RUNPATH, empty ones too
    std::vector<std::string> definedDynamic;  // global, weak and unique symbols the file defines
};

// Whether the file starts with the ELF magic.
bool isElf(const std::filesystem::path& path);

// Parses a 64-bit little-endian ELF file; nullopt when it cannot be read.
std::optional<ElfFacts> readElfFacts(const std::filesystem::path& path);

// "a::b:" -> {"a", "", "b", ""}
std::vector<std::string> splitSearchPath(const std::string& list);

}  // namespace kelvarro::packaging
