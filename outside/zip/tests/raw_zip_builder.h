// Builds ZIP archives byte by byte, so tests can make the hostile and the
// foreign archives (CP932 names, lying sizes, symbolic links) that no
// well-behaved archiver writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zip32::test {

struct RawEntry {
    std::string name;      // bytes as stored
    std::string data;      // uncompressed content
    uint16_t method = 0;   // 0 stored, 8 deflated (done here)
    uint16_t flags = 0;    // general purpose bits
    std::string extra;     // extra field, local and central
    uint16_t madeBy = 20;  // (3 << 8) | 20 for Unix
    uint32_t externalAttributes = 0;
    std::optional<uint32_t> declaredSize;  // lie about the size
    std::optional<uint32_t> crc;           // lie about the CRC
    std::optional<uint64_t> zip64Size;     // declare this size in a ZIP64 field
};

std::string buildZip(const std::vector<RawEntry>& entries);
// An Info-ZIP Unicode Path extra field (0x7075) naming rawName as utf8Name.
std::string unicodePathField(const std::string& rawName, const std::string& utf8Name,
                             bool corruptCrc = false);
std::string rawDeflate(const std::string& data);

}  // namespace zip32::test
