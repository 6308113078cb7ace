// The list file of a Zip call: one name per line.
#pragma once

#include <string>
#include <vector>

namespace zip32 {

// Splits list text into names: LF or CR LF line ends, a leading UTF-8 BOM
// dropped, empty lines skipped, every other character (spaces included) kept.
// A line holding a control character (a stray CR, a tab, an escape) is
// refused: false with the reason, as the format cannot carry such names.
bool parseListText(const std::string& text, std::vector<std::string>& names, std::string& error);

// Reads and parses a list file; false with a reason when it cannot be read
// or holds a line it refuses.
bool readListFile(const std::string& path, std::vector<std::string>& names, std::string& error);

}  // namespace zip32
