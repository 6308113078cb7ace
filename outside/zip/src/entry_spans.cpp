#include "entry_spans.h"

#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

#include "common/little_endian.h"

namespace zip32 {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kEndBytes = 22;
constexpr size_t kLocatorBytes = 20;
constexpr size_t kZip64EndBytes = 56;
constexpr size_t kCentralBytes = 46;
constexpr size_t kLocalBytes = 30;
// libzip reads the last 65,577 bytes (the longest comment, the end record and
// a ZIP64 locator) and, when the archive is at least that long, looks for end
// records past the first 20 of them; so does this reader.
constexpr uint64_t kTailBytes = kEndBytes + 0xFFFF + kLocatorBytes;
constexpr uint16_t kZip64FieldId = 0x0001;
constexpr uint16_t kUnicodePathFieldId = 0x7075;

using common::readLe16;
using common::readLe32;
using common::readLe64;

// Reads from a descriptor through a window, so a directory of many entries
// costs few system calls, or straight from memory.
class Reader {
public:
    Reader(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    explicit Reader(std::span<const uint8_t> bytes) : m_memory(bytes), m_size(bytes.size()) {}

    uint64_t size() const { return m_size; }

    bool read(uint64_t offset, size_t length, std::vector<uint8_t>& out) {
        if (offset > m_size || length > m_size - offset)
            return false;
        out.resize(length);
        if (m_fd < 0) {
            std::copy_n(m_memory.begin() + static_cast<long>(offset), length, out.begin());
            return true;
        }
        size_t done = 0;
        while (done < length) {
            const uint64_t at = offset + done;
            if (at < m_windowStart || at >= m_windowStart + m_window.size()) {
                m_window.resize(static_cast<size_t>(std::min<uint64_t>(kWindowBytes, m_size - at)));
                size_t got = 0;
                while (got < m_window.size()) {
                    const ssize_t n = ::pread(m_fd, m_window.data() + got, m_window.size() - got,
                                              static_cast<off_t>(at + got));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0) {
                        m_window.clear();
                        return false;
                    }
                    got += static_cast<size_t>(n);
                }
                m_windowStart = at;
            }
            const size_t within = static_cast<size_t>(at - m_windowStart);
            const size_t take = std::min(length - done, m_window.size() - within);
            std::copy_n(m_window.begin() + static_cast<long>(within), take,
                        out.begin() + static_cast<long>(done));
            done += take;
        }
        return true;
    }

private:
    static constexpr size_t kWindowBytes = 64 * 1024;
    int m_fd = -1;
    std::span<const uint8_t> m_memory;
    uint64_t m_size;
    std::vector<uint8_t> m_window;
    uint64_t m_windowStart = 0;
};

// One end-record signature in the tail and the directory it names.
struct EndRecord {
    uint64_t at = 0;
    bool zip64 = false;
    uint64_t entries = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    uint64_t limit = 0;        // the directory ends by here: the first end record
    std::string unreadable;    // why it names no directory
    std::string fieldProblem;  // other disks, or the two end records disagreeing
    bool reads = false;        // its directory parses whole
    bool leftOver = false;     // ... with more records than it declares
    bool empty() const { return entries == 0 && size == 0; }
};

bool allOnes16(uint16_t value) {
    return value == 0xFFFF;
}

// Fills record from the end record at `at` (its 22 bytes at end) and, where a
// ZIP64 locator precedes it, from the ZIP64 end record. libzip takes the
// ZIP64 values whenever the locator's signature is there.
EndRecord describeEndRecord(Reader& reader, uint64_t at, const uint8_t* end,
                            const uint8_t* locator) {
    EndRecord record;
    record.at = at;
    const uint16_t disk = readLe16(end + 4);
    const uint16_t directoryDisk = readLe16(end + 6);
    const uint16_t entriesHere = readLe16(end + 8);
    const uint16_t entries = readLe16(end + 10);
    const uint32_t size = readLe32(end + 12);
    const uint32_t offset = readLe32(end + 16);
    record.entries = entries;
    record.size = size;
    record.offset = offset;
    record.limit = at;
    if (!locator || readLe32(locator) != kZip64LocatorSignature) {
        if (disk != 0 || directoryDisk != 0 || entriesHere != entries)
            record.fieldProblem = "the end record names another disk";
    } else {
        record.zip64 = true;
        const uint32_t locatorDisk = readLe32(locator + 4);
        const uint64_t zip64At = readLe64(locator + 8);
        const uint32_t disks = readLe32(locator + 16);
        std::vector<uint8_t> zip64;
        if (at < kLocatorBytes + kZip64EndBytes || zip64At > at - kLocatorBytes - kZip64EndBytes ||
            !reader.read(zip64At, kZip64EndBytes, zip64) ||
            readLe32(zip64.data()) != kZip64EndSignature) {
            record.unreadable = "unreadable ZIP64 end record";
            return record;
        }
        const uint32_t disk64 = readLe32(&zip64[16]);
        const uint32_t directoryDisk64 = readLe32(&zip64[20]);
        const uint64_t entriesHere64 = readLe64(&zip64[24]);
        record.entries = readLe64(&zip64[32]);
        record.size = readLe64(&zip64[40]);
        record.offset = readLe64(&zip64[48]);
        record.limit = zip64At;
        if (locatorDisk != 0 || disks > 1 || disk64 != 0 || directoryDisk64 != 0 ||
            entriesHere64 != record.entries)
            record.fieldProblem = "the ZIP64 end record names another disk";
        else if ((!allOnes16(disk) && disk != disk64) ||
                 (!allOnes16(directoryDisk) && directoryDisk != directoryDisk64) ||
                 (!allOnes16(entriesHere) && entriesHere != entriesHere64) ||
                 (!allOnes16(entries) && entries != record.entries) ||
                 (size != 0xFFFFFFFFu && size != record.size) ||
                 (offset != 0xFFFFFFFFu && offset != record.offset))
            record.fieldProblem = "the end record and the ZIP64 end record disagree";
    }
    if (record.offset > record.limit || record.size > record.limit - record.offset)
        record.unreadable = "central directory past its end record";
    return record;
}

// Every end-record signature in the tail, nearest the start first.
std::string findEndRecords(Reader& reader, std::vector<EndRecord>& records) {
    const uint64_t fileSize = reader.size();
    if (fileSize < kEndBytes)
        return "archive too short";
    const uint64_t tailBytes = std::min(fileSize, kTailBytes);
    const uint64_t tailStart = fileSize - tailBytes;
    std::vector<uint8_t> tail;
    if (!reader.read(tailStart, static_cast<size_t>(tailBytes), tail))
        return "cannot read the end of the archive";
    const size_t first = tailBytes < kTailBytes ? 0 : kLocatorBytes;
    for (size_t at = first; at + kEndBytes <= tail.size(); ++at) {
        if (readLe32(&tail[at]) != kEndSignature)
            continue;
        const uint8_t* locator = at >= kLocatorBytes ? &tail[at - kLocatorBytes] : nullptr;
        records.push_back(describeEndRecord(reader, tailStart + at, &tail[at], locator));
    }
    if (records.empty())
        return "no end of central directory record";
    return {};
}

// Where the records walked from one offset end, by their signatures and
// lengths alone. End records naming one directory share its walk.
struct Walk {
    std::vector<uint64_t> ends;
    bool stopped = false;  // the record after the last one is unreadable
};

// Tells whether record's directory parses whole: records filling it exactly
// to its count (reads), more records than its count (leftOver; libzip takes a
// 16-bit count that wrapped at 65,536 so), or neither. budget bounds the
// records walked for all end records together, so a tail full of end records
// costs time linear in the archive's size; false when it runs out.
bool walkDirectory(Reader& reader, std::map<uint64_t, Walk>& walks, EndRecord& record,
                   uint64_t& budget) {
    const uint64_t end = record.offset + record.size;
    Walk& walk = walks[record.offset];
    std::vector<uint8_t> header;
    for (;;) {
        const uint64_t at = walk.ends.empty() ? record.offset : walk.ends.back();
        if (walk.stopped || at >= end || walk.ends.size() > record.entries)
            break;
        if (budget == 0)
            return false;
        --budget;
        if (!reader.read(at, kCentralBytes, header) ||
            readLe32(header.data()) != kCentralSignature) {
            walk.stopped = true;
            break;
        }
        walk.ends.push_back(at + kCentralBytes + readLe16(&header[28]) + readLe16(&header[30]) +
                            readLe16(&header[32]));
    }
    // The first record reaching the directory's end.
    const auto reaching = std::lower_bound(walk.ends.begin(), walk.ends.end(), end);
    const auto records = static_cast<uint64_t>(reaching - walk.ends.begin());
    if (record.size == 0) {
        if (record.entries == 0)
            record.reads = true;
        else
            record.unreadable = "central directory holds 0 records, its end record declares " +
                                std::to_string(record.entries);
    } else if (walk.ends.size() > record.entries && walk.ends[record.entries] <= end) {
        record.reads = record.leftOver = true;
    } else if (reaching == walk.ends.end()) {
        record.unreadable = "central directory record " + std::to_string(records) + " unreadable";
    } else if (*reaching > end) {
        record.unreadable = "central directory record " + std::to_string(records) +
                            " runs past the directory's end";
    } else if (records + 1 != record.entries) {
        record.unreadable = "central directory holds " + std::to_string(records + 1) +
                            " records, its end record declares " + std::to_string(record.entries);
    } else {
        record.reads = true;
    }
    return true;
}

// The 64-bit values a ZIP64 extra field gives for the 32-bit fields that are
// all ones, in the order the format fixes; false when the field lacks one.
bool applyZip64Field(const std::vector<uint8_t>& field, uint64_t& size, uint64_t& compressedSize,
                     uint64_t& localOffset) {
    size_t at = 0;
    for (uint64_t* value : {&size, &compressedSize, &localOffset}) {
        if (*value != 0xFFFFFFFFu)
            continue;
        if (at + 8 > field.size())
            return false;
        *value = readLe64(&field[at]);
        at += 8;
    }
    return true;
}

// The first extra field of the given id, as libzip picks it.
std::optional<std::vector<uint8_t>> findExtraField(const std::vector<uint8_t>& extra, uint16_t id) {
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        const uint16_t fieldId = readLe16(&extra[at]);
        const uint16_t length = readLe16(&extra[at + 2]);
        const size_t body = at + 4;
        if (length > extra.size() - body)
            return std::nullopt;
        if (fieldId == id)
            return std::vector<uint8_t>(extra.begin() + static_cast<long>(body),
                                        extra.begin() + static_cast<long>(body + length));
        at = body + length;
    }
    return std::nullopt;
}

// libzip's test of a name as UTF-8: printable ASCII, tab, CR and LF, and
// sequences of a lead byte and its continuation bytes.
bool passesAsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte > 31 && byte < 128) || byte == '\r' || byte == '\n' || byte == '\t')
            continue;
        size_t continuation;
        if ((byte & 0xE0) == 0xC0)
            continuation = 1;
        else if ((byte & 0xF0) == 0xE0)
            continuation = 2;
        else if ((byte & 0xF8) == 0xF0)
            continuation = 3;
        else
            return false;
        if (i + continuation >= text.size())
            return false;
        for (size_t j = 1; j <= continuation; ++j)
            if ((static_cast<unsigned char>(text[i + j]) & 0xC0) != 0x80)
                return false;
        i += continuation;
    }
    return true;
}

// The Unicode Path field's name when it names storedName (version 1, CRC of
// the stored bytes, non-empty UTF-8 text).
std::optional<std::string> unicodePathName(const std::vector<uint8_t>& extra,
                                           const std::string& storedName) {
    const auto field = findExtraField(extra, kUnicodePathFieldId);
    if (!field || field->size() < 5 || (*field)[0] != 1)
        return std::nullopt;
    const auto crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(storedName.data()),
                                    static_cast<uInt>(storedName.size())));
    if (readLe32(&(*field)[1]) != crc)
        return std::nullopt;
    std::string name(field->begin() + 5, field->end());
    if (name.empty() || !passesAsUtf8(name))
        return std::nullopt;
    return name;
}

// Reads the records of the chosen directory and each entry's local header,
// the latter through a window of their own: entries are usually in the order
// of their local headers, so both windows move forward.
std::string readEntries(Reader& reader, Reader& locals, const EndRecord& record,
                        CentralDirectory& directory) {
    directory.offset = record.offset;
    directory.size = record.size;
    directory.entries.clear();
    directory.entries.reserve(static_cast<size_t>(record.entries));
    std::vector<uint8_t> header, name, extra;
    uint64_t at = record.offset;
    for (uint64_t i = 0; i < record.entries; ++i) {
        const std::string which = "entry " + std::to_string(i);
        // The walk has proven the records' signatures and lengths.
        if (!reader.read(at, kCentralBytes, header))
            return "central directory record " + std::to_string(i) + " unreadable";
        const uint16_t nameLength = readLe16(&header[28]);
        const uint16_t extraLength = readLe16(&header[30]);
        const uint16_t commentLength = readLe16(&header[32]);
        if (!reader.read(at + kCentralBytes, nameLength, name) ||
            !reader.read(at + kCentralBytes + nameLength, extraLength, extra))
            return "central directory record " + std::to_string(i) + " unreadable";
        at += kCentralBytes + nameLength + extraLength + commentLength;

        DirectoryEntry entry;
        entry.storedName.assign(name.begin(), name.end());
        // libzip reads a NUL in a name as a space: the two readings would differ.
        if (entry.storedName.find('\0') != std::string::npos)
            return which + ": a NUL byte in its name";
        entry.name = unicodePathName(extra, entry.storedName).value_or(entry.storedName);
        entry.method = readLe16(&header[10]);
        entry.crc = readLe32(&header[16]);
        entry.compressedSize = readLe32(&header[20]);
        entry.size = readLe32(&header[24]);
        entry.localOffset = readLe32(&header[42]);
        if (entry.size == 0xFFFFFFFFu || entry.compressedSize == 0xFFFFFFFFu ||
            entry.localOffset == 0xFFFFFFFFu) {
            const auto zip64 = findExtraField(extra, kZip64FieldId);
            if (!zip64 ||
                !applyZip64Field(*zip64, entry.size, entry.compressedSize, entry.localOffset))
                return which + ": ZIP64 field missing or short";
        }

        if (!locals.read(entry.localOffset, kLocalBytes, header) ||
            readLe32(header.data()) != kLocalSignature)
            return "local header of " + which + " missing";
        entry.dataStart =
            entry.localOffset + kLocalBytes + readLe16(&header[26]) + readLe16(&header[28]);
        if (entry.dataStart > reader.size() ||
            entry.compressedSize > reader.size() - entry.dataStart)
            return "data of " + which + " runs past the end of the archive";
        directory.entries.push_back(std::move(entry));
    }
    return {};
}

std::string readDirectory(Reader& reader, Reader& locals, CentralDirectory& directory) {
    directory = {};
    std::vector<EndRecord> records;
    if (std::string error = findEndRecords(reader, records); !error.empty())
        return error;
    // A directory's records are at least 46 bytes: twice the archive's worth
    // leaves room for the real directory and one that an end record in a
    // stored member happens to name.
    uint64_t budget = 2 * (reader.size() / kCentralBytes) + 4096;
    std::map<uint64_t, Walk> walks;
    const EndRecord* chosen = nullptr;
    const EndRecord* anyEmpty = nullptr;
    for (EndRecord& record : records) {
        if (!record.unreadable.empty())
            continue;
        if (!walkDirectory(reader, walks, record, budget))
            return "damaged archive: too many end records naming central directories";
        if (!record.reads)
            continue;
        if (record.empty()) {
            anyEmpty = &record;
        } else if (chosen) {
            return "damaged archive: two end records each name a whole central directory";
        } else {
            chosen = &record;
        }
    }
    if (chosen) {
        directory.emptyEndRecordPassedOver = anyEmpty != nullptr;
    } else if (anyEmpty) {
        chosen = anyEmpty;
    } else {
        // None reads: the one nearest the end says why.
        return records.back().unreadable;
    }
    if (!chosen->fieldProblem.empty())
        return chosen->fieldProblem;
    if (chosen->leftOver)
        return "central directory holds more records than its end record's count of " +
               std::to_string(chosen->entries);
    directory.endRecordsBegin = chosen->limit;
    directory.endRecordsEnd = chosen->at + kEndBytes;
    const auto inside = [](uint64_t at, uint64_t begin, uint64_t end) {
        return at + 4 > begin && at < end;
    };
    for (const EndRecord& record : records)
        if (&record != chosen &&
            !inside(record.at, chosen->offset, chosen->offset + chosen->size) &&
            !inside(record.at, directory.endRecordsBegin, directory.endRecordsEnd))
            directory.otherEndSignatures.push_back(record.at);
    return readEntries(reader, locals, *chosen, directory);
}

struct Span {
    uint64_t begin;
    uint64_t end;
    uint64_t entry;  // index in the central directory; UINT64_MAX for the directory itself
};

}  // namespace

std::string readCentralDirectory(int fd, uint64_t fileSize, CentralDirectory& directory) {
    Reader reader(fd, fileSize), locals(fd, fileSize);
    return readDirectory(reader, locals, directory);
}

std::string readCentralDirectory(std::span<const uint8_t> archive, CentralDirectory& directory) {
    Reader reader(archive), locals(archive);
    return readDirectory(reader, locals, directory);
}

uint64_t declaredEntryCount(int fd, uint64_t fileSize) {
    Reader reader(fd, fileSize);
    std::vector<EndRecord> records;
    findEndRecords(reader, records);
    uint64_t most = 0;
    for (const EndRecord& record : records)
        most = std::max(most, record.entries);
    return most;
}

std::string checkEntrySpans(const CentralDirectory& directory) {
    std::vector<Span> spans;
    spans.reserve(directory.entries.size() + 1);
    spans.push_back({directory.offset, directory.offset + directory.size, UINT64_MAX});
    for (size_t i = 0; i < directory.entries.size(); ++i) {
        const DirectoryEntry& entry = directory.entries[i];
        spans.push_back({entry.localOffset, entry.dataStart + entry.compressedSize, i});
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin < b.begin; });
    for (size_t k = 1; k < spans.size(); ++k) {
        if (spans[k].begin < spans[k - 1].end) {
            auto name = [](const Span& span) {
                return span.entry == UINT64_MAX ? std::string("the central directory")
                                                : "entry " + std::to_string(span.entry);
            };
            return "overlapping entries: " + name(spans[k - 1]) + " and " + name(spans[k]) +
                   " share bytes";
        }
    }
    return {};
}

}  // namespace zip32
