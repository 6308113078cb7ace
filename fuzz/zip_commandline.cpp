// The ZIP32J command-line parser. The line arrives as a C string, so it ends
// at the first NUL.
#include "command_line.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    const std::string line(text, strnlen(text, size));
    zip32::ZipCommand command;
    zip32::parseZipCommandLine(line, command);
    return 0;
}
