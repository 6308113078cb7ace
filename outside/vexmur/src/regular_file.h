#pragma once

#include <cstdio>
#include <string>

namespace vexmur {

// Opens path for reading only when it is a regular file: a FIFO or device
// named like a music file would otherwise block or never end.  Null on
// failure.
std::FILE* openRegularFile(const std::string& path);

}  // namespace vexmur
