// Decoding of ZIP entry names to UTF-8. Pure (apart from iconv's tables), so
// it can be fuzzed on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/shown_text.h"

namespace zip32 {

using common::isValidUtf8;

// CP932 (Windows Shift-JIS) to UTF-8; nullopt when the bytes are not CP932.
std::optional<std::string> decodeCp932(std::string_view bytes);

// CP437 to UTF-8; every byte has a character.
std::string decodeCp437(std::string_view bytes);

// The name an entry is to be known by, in UTF-8:
//  - flaggedUtf8 (general purpose bit 11): rawName itself, if valid UTF-8;
//  - else a valid Info-ZIP Unicode Path field (0x7075 payload: version 1,
//    CRC-32 of rawName, UTF-8 name) gives the name;
//  - else rawName if it is valid UTF-8 (plain ASCII included);
//  - else rawName read as CP932;
//  - else rawName read as CP437, the format's default, which every byte
//    string decodes in (old DOS and Windows zippers; CP866, GBK and the like
//    come out readable if not as written).
// Always a name; std::optional is kept for callers that test it.
std::optional<std::string> decodeEntryName(std::string_view rawName, bool flaggedUtf8,
                                           std::optional<std::string_view> unicodePathField);

}  // namespace zip32
