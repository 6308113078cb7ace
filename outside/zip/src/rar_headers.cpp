/*
 * Finds a RAR signature near the start of an archive and walks its header chain with positioned
 * reads, seeking past each block's data. It collects each file's raw name, encryption and, for
 * stored data, the CRC-32. readRarHeaders picks RAR 5 or RAR 4 from the first signature found;
 * readRar4 or readRar5 then loop header by header, and readRar5File parses the RAR 5 file fields.
 * A walk stops at an end block, at encrypted headers, at the file's end, or past kMaxEntries
 * files. A truncated file sets cut instead of failing, while an inconsistent header returns its
 * reason.
 */
#include "rar_headers.h"

#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "extract_support.h"

namespace zip32 {
namespace {

// These are the bytes that open the archive proper; the walk starts right after them.
constexpr std::string_view kRar4Signature("Rar!\x1a\x07\x00", 7);
constexpr std::string_view kRar5Signature("Rar!\x1a\x07\x01\x00", 8);
// A self-extracting archive keeps its archive after the program, which
// libarchive looks for within the first 128 KiB.
constexpr uint64_t kSfxSearchBytes = 128 * 1024;
// RAR 5 headers are at most 2 MiB; a RAR 4 header's size has 16 bits.
constexpr uint64_t kMaxRar5HeaderBytes = 2 * 1024 * 1024;

// Up to length bytes at offset; fewer only at the end of the file.
bool readAt(int fd, uint64_t offset, size_t length, std::string& out, std::string& error) {
    // out keeps only the bytes actually read, so callers compare its size to tell a short read at
    // the end of the file.
    out.resize(length);
    size_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = std::string("cannot read archive: ") + std::strerror(errno);
            return false;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    out.resize(done);
    return true;
}

uint32_t crcOf(std::string_view bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (!bytes.empty()) {
        // zlib's crc32 takes a uInt length, so the data goes in chunks of at most 1 GiB, with the
        // running value carried across chunks.
        const uInt chunk = static_cast<uInt>(std::min<size_t>(bytes.size(), 1 << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), chunk);
        bytes.remove_prefix(chunk);
    }
    return static_cast<uint32_t>(crc);
}

// Reads width bytes from at, least significant first, without a bounds check. For example, the
// bytes 07 00 give 7.
uint32_t le(std::string_view bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// next = a + b + c, false on overflow.
bool addSpan(uint64_t a, uint64_t b, uint64_t c, uint64_t& next) {
    // Each test runs before its addition: b must fit above a, then c above a + b.
    if (b > UINT64_MAX - a || c > UINT64_MAX - a - b)
        return false;
    next = a + b + c;
    return true;
}

bool tooMany(RarHeaders& out) {
    // This fires once files holds kMaxEntries + 1 entries, and marks the chain as cut.
    if (out.files.size() <= kMaxEntries)
        return false;
    out.cut = true;
    return true;
}

// pos is just past the RAR 4 signature. A block's 7-byte base gives the type at byte 2, the flags
// at 3-4 and the header size at 5-6. The whole header is then read, and the block spans the header
// plus its data size.
std::string readRar4(int fd, uint64_t fileSize, uint64_t pos, RarHeaders& out) {
    std::string head;
    std::string error;
    for (;;) {
        if (pos == fileSize)
            return {};  // no end block, as some writers leave it
        // Fewer than 7 bytes cannot hold a block's base, so the archive is taken as truncated
        // rather than broken.
        if (fileSize - pos < 7) {
            out.cut = true;
            return {};
        }
        if (!readAt(fd, pos, 7, head, error))
            return error;
        const unsigned type = static_cast<unsigned char>(head[2]);
        const uint32_t flags = le(head, 3, 2);
        const uint32_t headSize = le(head, 5, 2);
        // A size under 7 could not even cover the base just read, and a size of zero would never
        // advance pos.
        if (headSize < 7)
            return "a RAR header too small";
        if (headSize > fileSize - pos) {
            out.cut = true;
            return {};
        }
        if (!readAt(fd, pos, headSize, head, error))
            return error;
        uint64_t dataSize = 0;
        // Flag 0x8000 puts a data size at bytes 7-10, so the header needs at least 11 bytes.
        if (flags & 0x8000) {
            if (headSize < 11)
                return "a RAR header too small";
            dataSize = le(head, 7, 4);
        }
        switch (type) {
            case 0x73:  // main header
                if (flags & 0x80) {
                    out.encryptedHeaders = true;
                    return {};
                }
                break;
            case 0x74: {  // file header
                size_t at = 32;
                // The fixed file fields end at byte 32. Flag 0x100 adds 8 bytes, of which the
                // first 4 hold the data size's high half, and this moves the name to byte 40.
                if (headSize < at || ((flags & 0x100) && headSize < (at += 8)))
                    return "a RAR file header too small";
                // The stored check value covers everything after the first two bytes, and only the
                // low 16 bits of the CRC-32 are compared.
                if ((crcOf(std::string_view(head).substr(2)) & 0xFFFF) != le(head, 0, 2))
                    return "a RAR file header CRC does not match";
                const size_t nameSize = le(head, 26, 2);
                // nameSize is checked against what follows the fixed fields, so the substr below
                // stays inside the header.
                if (nameSize > headSize - at)
                    return "a RAR file name runs past its header";
                // File headers take their data size from here whatever flag 0x8000 says, replacing
                // the value read above.
                dataSize = le(head, 7, 4);
                if (flags & 0x100)
                    dataSize |= uint64_t(le(head, 32, 4)) << 32;
                RarFileHeader file;
                file.rawName = head.substr(at, nameSize);
                if (flags & 0x200) {
                    // The bytes before a NUL come with RAR's Unicode form;
                    // without a NUL the name is UTF-8.
                    file.rawName = file.rawName.substr(0, file.rawName.find('\0'));
                } else {
                    file.nameIsBytes = true;
                }
                file.encrypted = flags & 0x04;
                // storedCrc is kept only for data that is stored (method byte 0x30), not
                // encrypted, not a folder and not split.
                const bool folder = (flags & 0xE0) == 0xE0;
                const bool split = flags & 0x03;
                const bool stored = static_cast<unsigned char>(head[25]) == 0x30;
                if (stored && !file.encrypted && !folder && !split)
                    file.storedCrc = le(head, 16, 4);
                out.files.push_back(std::move(file));
                if (tooMany(out))
                    return {};
                break;
            }
            case 0x7B:  // end of archive
                return {};
            case 0x72:  // marker
            case 0x75:  // old comment
            case 0x76:  // old authenticity
            case 0x77:  // old service
            case 0x78:  // recovery record
            case 0x79:  // old signature
            case 0x7A:  // service
                break;
            default:
                return "a RAR block of unknown type";
        }
        // The next block starts after the header and its data. A span that reaches past the file's
        // end means truncation and sets cut.
        uint64_t next = 0;
        if (!addSpan(pos, headSize, dataSize, next))
            return "a RAR block larger than any file";
        if (next > fileSize) {
            out.cut = true;
            return {};
        }
        pos = next;
    }
}

// RAR 5's variable-length integer: 7 bits a byte, low first.
bool vint(std::string_view bytes, size_t& at, uint64_t& value) {
    value = 0;
    // At most ten bytes are taken. At shift 63 only bit 0 may be set, since higher bits would not
    // fit in 64. For example, 0x85 0x01 gives 5 + 1*128 = 133.
    for (unsigned shift = 0; at < bytes.size() && shift < 64; shift += 7) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at++]);
        if (shift == 63 && (byte & 0x7E))
            return false;
        value |= uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    // Running out of bytes in the middle of a number, or ten continuation bytes in a row, both
    // fail.
    return false;
}

// A RAR 5 file or service header's fields after the common ones.
std::string readRar5File(std::string_view header, size_t at, uint64_t headerFlags,
                         uint64_t extraSize, RarFileHeader& file) {
    uint64_t fileFlags = 0, unpackedSize = 0, attributes = 0, compression = 0, host = 0,
             nameSize = 0;
    if (!vint(header, at, fileFlags) || !vint(header, at, unpackedSize) ||
        !vint(header, at, attributes))
        return "a damaged RAR file header";
    // Flag 0x02 adds a 4-byte field that is skipped, and 0x04 adds the data's CRC-32. Their total
    // must fit before either is read.
    const size_t fixed = ((fileFlags & 0x02) ? 4 : 0) + ((fileFlags & 0x04) ? 4 : 0);
    if (header.size() - at < fixed)
        return "a damaged RAR file header";
    if (fileFlags & 0x02)
        at += 4;
    std::optional<uint32_t> crc;
    if (fileFlags & 0x04) {
        crc = le(header, at, 4);
        at += 4;
    }
    if (!vint(header, at, compression) || !vint(header, at, host) || !vint(header, at, nameSize) ||
        nameSize > header.size() - at)
        return "a damaged RAR file header";
    file.rawName = header.substr(at, nameSize);
    at += nameSize;
    if (extraSize > header.size() - at)
        return "a RAR extra area runs past its header";
    bool redirected = false;
    // The extra area is the header's last extraSize bytes. Each record is a size vint, then a type
    // vint read only within that record, then the record's data.
    for (size_t rec = header.size() - extraSize; rec < header.size();) {
        uint64_t size = 0, type = 0;
        // A zero size would never move rec forward, and a size reaching past the header counts as
        // damage.
        if (!vint(header, rec, size) || size == 0 || size > header.size() - rec)
            return "a damaged RAR extra record";
        const size_t end = rec + size;
        if (!vint(header.substr(0, end), rec, type))
            return "a damaged RAR extra record";
        // Record type 1 marks the file as encrypted and type 5 sets redirected; either one
        // withholds storedCrc. Other types are passed over.
        if (type == 0x01)
            file.encrypted = true;
        else if (type == 0x05)
            redirected = true;
        rec = end;
    }
    const bool folder = fileFlags & 0x01;
    // headerFlags bits 0x18 are tested as split, and compression bits 7-9 all zero are taken as
    // stored.
    const bool split = headerFlags & 0x18;
    const bool stored = ((compression >> 7) & 0x07) == 0;
    if (crc && stored && !file.encrypted && !folder && !split && !redirected)
        file.storedCrc = crc;
    return {};
}

// pos is just past the RAR 5 signature. Each header is a 4-byte CRC and a vint size, followed by
// that many bytes of header; a data area follows when the flags give one.
std::string readRar5(int fd, uint64_t fileSize, uint64_t pos, RarHeaders& out) {
    std::string head;
    std::string error;
    for (;;) {
        if (pos == fileSize)
            return {};
        // The CRC and the size, at most three bytes for 2 MiB.
        if (!readAt(fd, pos, 4 + 3, head, error))
            return error;
        size_t at = 4;
        uint64_t headerSize = 0;
        // If the size vint fails on a short read, the file ends here. If all 7 bytes were there,
        // the size itself is damaged.
        if (!vint(head, at, headerSize)) {
            if (head.size() < 4 + 3) {
                out.cut = true;
                return {};
            }
            return "a damaged RAR header size";
        }
        // The bound keeps the read below at about 2 MiB whatever size the header claims.
        if (headerSize == 0 || headerSize > kMaxRar5HeaderBytes)
            return "a RAR header of impossible size";
        // total counts the CRC, the size vint and the header. For example, a 3-byte vint with a
        // header size of 50 gives 4 + 3 + 50 = 57.
        const uint64_t total = at + headerSize;
        if (total > fileSize - pos) {
            out.cut = true;
            return {};
        }
        if (!readAt(fd, pos, total, head, error))
            return error;
        // The CRC covers everything from the size vint to the end of the header.
        if (crcOf(std::string_view(head).substr(4)) != le(head, 0, 4))
            return "a RAR header CRC does not match";
        const std::string_view header = std::string_view(head).substr(0, total);
        uint64_t type = 0, flags = 0, extraSize = 0, dataSize = 0;
        // Flag 0x01 brings an extra-area size and 0x02 a data size; without the flag, each stays
        // 0.
        if (!vint(header, at, type) || !vint(header, at, flags) ||
            ((flags & 0x01) && !vint(header, at, extraSize)) ||
            ((flags & 0x02) && !vint(header, at, dataSize)))
            return "a damaged RAR header";
        switch (type) {
            case 1:  // main
                break;
            case 2:    // file
            case 3: {  // service: comments, ACLs, streams; libarchive skips them
                RarFileHeader file;
                if (std::string problem = readRar5File(header, at, flags, extraSize, file);
                    !problem.empty())
                    return problem;
                // Service headers are still parsed, so damage in them fails the walk, but only
                // file headers are listed.
                if (type == 2) {
                    out.files.push_back(std::move(file));
                    if (tooMany(out))
                        return {};
                }
                break;
            }
            case 4:  // every later header encrypted
                out.encryptedHeaders = true;
                return {};
            case 5:  // end of archive
                return {};
            // An unknown type is skipped only when flag 0x04 is set; otherwise the walk stops with
            // an error.
            default:
                if (!(flags & 0x04))
                    return "a RAR header of unknown type";
        }
        uint64_t next = 0;
        if (!addSpan(pos, total, dataSize, next))
            return "a RAR block larger than any file";
        if (next > fileSize) {
            out.cut = true;
            return {};
        }
        pos = next;
    }
}

}  // namespace

std::string readRarHeaders(int fd, uint64_t fileSize, RarHeaders& out) {
    // Starts from a fresh result, so nothing from an earlier call remains in out.
    out = {};
    std::string start;
    std::string error;
    // Only the first 128 KiB is searched, or the whole file if it is smaller, so a self-extracting
    // program can come before the archive.
    if (!readAt(fd, 0, static_cast<size_t>(std::min(fileSize, kSfxSearchBytes)), start, error))
        return error;
    const size_t rar4 = start.find(kRar4Signature);
    const size_t rar5 = start.find(kRar5Signature);
    // When both signatures occur, whichever comes first wins.
    if (rar5 != std::string::npos && (rar4 == std::string::npos || rar5 <= rar4)) {
        out.rar5 = true;
        return readRar5(fd, fileSize, rar5 + kRar5Signature.size(), out);
    }
    if (rar4 != std::string::npos)
        return readRar4(fd, fileSize, rar4 + kRar4Signature.size(), out);
    return "no RAR signature";
}

}  // namespace zip32
