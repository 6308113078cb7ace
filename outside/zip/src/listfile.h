// The list file of a Zip call: one name per line.
#pragma once

#include <string>
#include <vector>

namespace kelvarro::zip {

// Splits list text into names: LF or CR LF line ends, a leading UTF-8 BOM
// dropped, empty lines skipped, every other character (spaces included) kept.
std::vector<std::string> parseListText(const std::string& text);

// Reads and parses a list file; false with a reason when it cannot be read.
bool readListFile(const std::string& path, std::vector<std::string>& names, std::string& error);

}  // namespace kelvarro::zip
