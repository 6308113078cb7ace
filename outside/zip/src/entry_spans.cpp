#include "entry_spans.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <vector>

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
constexpr size_t kCentralBytes = 46;
constexpr size_t kLocalBytes = 30;

using common::readLe16;
using common::readLe32;
using common::readLe64;

// Sequential reads through a window, so a directory of many entries costs
// few system calls.
class Reader {
public:
    Reader(int fd, uint64_t size) : m_fd(fd), m_size(size) {}

    bool read(uint64_t offset, size_t length, std::vector<uint8_t>& out) {
        if (offset > m_size || length > m_size - offset)
            return false;
        out.resize(length);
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
                    if (n <= 0)
                        return false;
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
    int m_fd;
    uint64_t m_size;
    std::vector<uint8_t> m_window;
    uint64_t m_windowStart = 0;
};

struct Span {
    uint64_t begin;
    uint64_t end;
    uint64_t entry;  // index in the central directory; UINT64_MAX for the directory itself
};

struct Directory {
    uint64_t entries = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
};

std::string findDirectory(Reader& reader, uint64_t fileSize, Directory& directory) {
    if (fileSize < kEndBytes)
        return "archive too short";
    const uint64_t tailBytes = std::min<uint64_t>(fileSize, kEndBytes + 0xFFFF);
    std::vector<uint8_t> tail;
    if (!reader.read(fileSize - tailBytes, static_cast<size_t>(tailBytes), tail))
        return "cannot read the end of the archive";
    size_t at = tail.size() - kEndBytes + 1;
    do {
        --at;
    } while (at > 0 && readLe32(&tail[at]) != kEndSignature);
    if (readLe32(&tail[at]) != kEndSignature)
        return "no end of central directory record";
    const uint64_t endOffset = fileSize - tailBytes + at;
    const uint8_t* end = &tail[at];
    directory.entries = readLe16(end + 10);
    directory.size = readLe32(end + 12);
    directory.offset = readLe32(end + 16);

    std::vector<uint8_t> record;
    if (endOffset >= kLocatorBytes &&
        reader.read(endOffset - kLocatorBytes, kLocatorBytes, record) &&
        readLe32(record.data()) == kZip64LocatorSignature) {
        const uint64_t zip64End = readLe64(record.data() + 8);
        if (!reader.read(zip64End, 56, record) || readLe32(record.data()) != kZip64EndSignature)
            return "unreadable ZIP64 end record";
        directory.entries = readLe64(record.data() + 32);
        directory.size = readLe64(record.data() + 40);
        directory.offset = readLe64(record.data() + 48);
    }
    if (directory.offset > fileSize || directory.size > fileSize - directory.offset)
        return "central directory past the end of the archive";
    return {};
}

// The 64-bit values a ZIP64 extra field gives for the 32-bit fields that are
// all ones, in the order the format fixes.
void applyZip64Field(const std::vector<uint8_t>& extra, uint64_t& size, uint64_t& compressedSize,
                     uint64_t& localOffset) {
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        const uint16_t id = readLe16(&extra[at]);
        const uint16_t length = readLe16(&extra[at + 2]);
        const size_t body = at + 4;
        if (body + length > extra.size())
            return;
        if (id == 0x0001) {
            size_t field = body;
            for (uint64_t* value : {&size, &compressedSize, &localOffset}) {
                if (*value != 0xFFFFFFFFu)
                    continue;
                if (field + 8 > body + length)
                    return;
                *value = readLe64(&extra[field]);
                field += 8;
            }
            return;
        }
        at = body + length;
    }
}

}  // namespace

uint64_t declaredEntryCount(int fd, uint64_t fileSize) {
    Reader reader(fd, fileSize);
    Directory directory;
    if (!findDirectory(reader, fileSize, directory).empty())
        return 0;
    return directory.entries;
}

std::string checkEntrySpans(int fd, uint64_t fileSize) {
    Reader reader(fd, fileSize);
    Directory directory;
    if (std::string error = findDirectory(reader, fileSize, directory); !error.empty())
        return error;

    std::vector<Span> spans;
    spans.push_back({directory.offset, directory.offset + directory.size, UINT64_MAX});
    std::vector<uint8_t> record, extra;
    uint64_t at = directory.offset;
    const uint64_t directoryEnd = directory.offset + directory.size;
    for (uint64_t i = 0; i < directory.entries; ++i) {
        if (at + kCentralBytes > directoryEnd || !reader.read(at, kCentralBytes, record) ||
            readLe32(record.data()) != kCentralSignature)
            return "central directory record " + std::to_string(i) + " unreadable";
        uint64_t compressedSize = readLe32(&record[20]);
        uint64_t size = readLe32(&record[24]);
        const uint16_t nameLength = readLe16(&record[28]);
        const uint16_t extraLength = readLe16(&record[30]);
        const uint16_t commentLength = readLe16(&record[32]);
        uint64_t localOffset = readLe32(&record[42]);
        if (!reader.read(at + kCentralBytes + nameLength, extraLength, extra))
            return "central directory record " + std::to_string(i) + " unreadable";
        applyZip64Field(extra, size, compressedSize, localOffset);
        at += kCentralBytes + nameLength + extraLength + commentLength;

        if (!reader.read(localOffset, kLocalBytes, record) ||
            readLe32(record.data()) != kLocalSignature)
            return "local header of entry " + std::to_string(i) + " missing";
        const uint64_t dataStart =
            localOffset + kLocalBytes + readLe16(&record[26]) + readLe16(&record[28]);
        if (dataStart > fileSize || compressedSize > fileSize - dataStart)
            return "data of entry " + std::to_string(i) + " runs past the end of the archive";
        spans.push_back({localOffset, dataStart + compressedSize, i});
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
