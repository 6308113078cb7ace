// A bounded walk over the header chain of a RAR 4 or RAR 5 archive, seeking
// over the data, for what libarchive 3.6.2 does not give or does not check:
// a RAR 4 name's own bytes, RAR 5's encryption record and the CRC-32 of
// stored data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zip32 {

struct RarFileHeader {
    std::string rawName;       // as stored: UTF-8 (RAR 5) or the archiver's bytes (RAR 4)
    bool nameIsBytes = false;  // RAR 4 without the Unicode form: the charset is unknown
    bool encrypted = false;
    // The CRC-32 of the unpacked data, given only for stored, unencrypted,
    // unsplit file data, which libarchive leaves unchecked.
    std::optional<uint32_t> storedCrc;
};

struct RarHeaders {
    bool rar5 = false;
    std::vector<RarFileHeader> files;  // file entries in archive order
    bool encryptedHeaders = false;     // the rest of the chain cannot be read
    // The chain stops early: the file ends inside an entry's data or a
    // header, or there are more entries than kMaxEntries (those listed are
    // then the first ones). What libarchive makes of the rest is its to say.
    bool cut = false;
};

// Reads the header chain of the archive in fd (of fileSize bytes) with
// pread, so the descriptor's offset stays where it is. An empty string on
// success, else why the chain is not understood.
std::string readRarHeaders(int fd, uint64_t fileSize, RarHeaders& out);

}  // namespace zip32
