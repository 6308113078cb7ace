// Our own strict reading of an archive's central directory, and where each
// entry's bytes lie. libzip trusts the central directory's offsets, so two
// entries may share bytes: local headers quoted inside another entry's
// deflate stream make a small archive unpack to a huge one. Checking that no
// two entries (nor an entry and the central directory) overlap bounds what an
// archive can unpack to by its own size, but only when the entries checked
// are the ones libzip inflates: the reader therefore accepts an archive only
// when its end records name one central directory, and the extractor proves
// libzip's listing equal to this one entry by entry.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zip32 {

struct DirectoryEntry {
    std::string storedName;  // the name's bytes as the central record stores them
    // The name readers report: an Info-ZIP Unicode Path field (0x7075) whose
    // CRC matches the stored name and whose text is UTF-8 replaces it, as
    // libzip does (also for its raw name).
    std::string name;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    uint16_t method = 0;
    uint64_t localOffset = 0;
    uint64_t dataStart = 0;  // past the local header, its name and extra field
};

struct CentralDirectory {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::vector<DirectoryEntry> entries;  // ZIP64 extra fields applied
    // The end records read: from the ZIP64 end record (when there is one) to
    // the end of the end record.
    uint64_t endRecordsBegin = 0;
    uint64_t endRecordsEnd = 0;
    // Every other end-record signature of the tail, none inside the directory
    // or the end records read.
    std::vector<uint64_t> otherEndSignatures;
    // One of those names an empty directory, as an empty archive stored as
    // the last member leaves in the tail: libzip may take it.
    bool emptyEndRecordPassedOver = false;
};

// Reads the central directory of the archive open on fd (a regular file of
// fileSize bytes) with pread only, or held in memory. Every end-record
// signature in the tail libzip searches is tried; the archive is accepted
// only when exactly one of them names a central directory that parses whole
// (a record per declared entry, filling the declared size exactly), setting
// aside empty ones while another exists, and when that end record names no
// other disk. Then every local header must be present with its data inside
// the archive. Returns an empty string or a one-line reason.
std::string readCentralDirectory(int fd, uint64_t fileSize, CentralDirectory& directory);
std::string readCentralDirectory(std::span<const uint8_t> archive, CentralDirectory& directory);

// An empty string when every entry's local header and data lie apart from all
// others and from the central directory, else a one-line reason. Data
// descriptors after an entry's data are not part of its span: streamed
// archives place the next local header right after them.
std::string checkEntrySpans(const CentralDirectory& directory);

// The largest entry count any end record in the tail declares (the ZIP64 one
// where present), read before anything else so an archive of millions of
// entries costs nothing; 0 when there is none.
uint64_t declaredEntryCount(int fd, uint64_t fileSize);

}  // namespace zip32
