// Writes a whole file through a temporary file in the same folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace imgctl {

// Writes bytes to a new temporary file beside path, flushes it to disk and
// renames it over path. On any failure the temporary file is removed, an
// existing file at path is left as it was, and error says why.
bool writeFileAtomically(const std::string &path, std::span<const uint8_t> bytes, std::string &error);

// Reads a whole regular file; fails for folders and files over maxBytes.
bool readWholeFile(const std::string &path, size_t maxBytes, std::vector<uint8_t> &bytes, std::string &error);

// Reads up to maxBytes from the start of a regular file.
bool readFileHead(const std::string &path, size_t maxBytes, std::vector<uint8_t> &bytes, std::string &error);

} // namespace imgctl
