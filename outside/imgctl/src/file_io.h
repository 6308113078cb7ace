// Where encoders write, and the whole-file reads of the loader. Output files
// go through common::AtomicFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace imgctl {

// Where encoders put their bytes, in order.
using ByteSink = std::function<void(const uint8_t* data, size_t size)>;

// Reads a whole regular file; fails for folders and files over maxBytes.
bool readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error);

// Reads up to maxBytes from the start of a regular file.
bool readFileHead(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                  std::string& error);

}  // namespace imgctl
