/*
 * Assembles ZIP archives in memory from RawEntry descriptions. For each entry it appends a local
 * header, the name, the extra field and the payload to the archive. It builds the matching
 * central-directory record in a separate string, then appends that directory and an end record.
 * put16 and put32 write every field little-endian, while crcOf and rawDeflate supply checksums and
 * deflated bodies. Optional RawEntry fields replace the computed CRC, the size or the ZIP64 size
 * with whatever a test declares.
 */
#include "raw_zip_builder.h"

#include <zlib.h>

namespace zip32::test {
namespace {

// Writes only the low 16 bits, low byte first, so higher bits are dropped: 0x1234 becomes the
// bytes 0x34 0x12.
void put16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Low half first, so 0x04034b50 is written as 50 4b 03 04.
void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Seeding zlib's crc32 with 0 gives the standard CRC-32 that ZIP headers hold, taken over the
// uncompressed bytes.
uint32_t crcOf(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A fixed timestamp keeps archives byte-identical for identical entries; MS-DOS packing puts hours
// at bit 11 and minutes at bit 5, and years since 1980 at bit 9, month at bit 5 and day in the low
// bits.
constexpr uint16_t kDosTime = (12 << 11) | (30 << 5);                // 12:30:00
constexpr uint16_t kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 15;  // 2020-01-15

}  // namespace

// Negative window bits make zlib emit a raw deflate stream with no zlib header or trailer, the
// form ZIP method 8 stores; the buffer is sized from deflateBound with a margin so one Z_FINISH
// call completes, then cut to total_out.
std::string rawDeflate(const std::string& data) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The length is 5 plus the name, one version byte and four CRC bytes, so a 9-byte UTF-8 name gives
// 14; corruptCrc flips the lowest CRC bit so the stored checksum no longer matches rawName.
std::string unicodePathField(const std::string& rawName, const std::string& utf8Name,
                             bool corruptCrc) {
    std::string field;
    put16(field, 0x7075);
    put16(field, static_cast<uint32_t>(5 + utf8Name.size()));
    field.push_back(1);
    put32(field, crcOf(rawName) ^ (corruptCrc ? 1u : 0u));
    field += utf8Name;
    return field;
}

std::string buildZip(const std::vector<RawEntry>& entries) {
    std::string archive;
    std::string central;
    for (const RawEntry& entry : entries) {
        const std::string payload = entry.method == 8 ? rawDeflate(entry.data) : entry.data;
        // Without an override the real CRC and length of entry.data are used; an override is
        // written as given, even when wrong.
        const uint32_t crc = entry.crc.value_or(crcOf(entry.data));
        const uint32_t size = entry.declaredSize.value_or(static_cast<uint32_t>(entry.data.size()));
        std::string extra = entry.extra;
        // ZIP64 extra (tag 1, 16 bytes): the declared uncompressed size as two 32-bit halves, then
        // the real compressed size with a zero high half; both header size fields become
        // 0xFFFFFFFF so a reader must take sizes from here, and declaredSize is not written.
        if (entry.zip64Size) {
            put16(extra, 0x0001);
            put16(extra, 16);
            put32(extra, static_cast<uint32_t>(*entry.zip64Size));
            put32(extra, static_cast<uint32_t>(*entry.zip64Size >> 32));
            put32(extra, static_cast<uint32_t>(payload.size()));
            put32(extra, 0);
        }
        const uint32_t compressedField =
            entry.zip64Size ? 0xFFFFFFFFu : static_cast<uint32_t>(payload.size());
        const uint32_t sizeField = entry.zip64Size ? 0xFFFFFFFFu : size;
        // Taken before the local header is appended, so it is the header's own position, which the
        // central record points back to.
        const auto offset = static_cast<uint32_t>(archive.size());

        // Local and central headers share these fields in the same order, so both always carry the
        // same values, including any false ones.
        auto common = [&](std::string& out) {
            put16(out, 20);  // version needed
            put16(out, entry.flags);
            put16(out, entry.method);
            put16(out, kDosTime);
            put16(out, kDosDate);
            put32(out, crc);
            put32(out, compressedField);
            put32(out, sizeField);
            put16(out, static_cast<uint32_t>(entry.name.size()));
            put16(out, static_cast<uint32_t>(extra.size()));
        };
        // Local file header signature.
        put32(archive, 0x04034b50);
        common(archive);
        archive += entry.name;
        archive += extra;
        archive += payload;

        // Central directory header: the made-by field comes before the shared fields, unlike the
        // local header.
        put32(central, 0x02014b50);
        put16(central, entry.madeBy);
        common(central);
        put16(central, 0);  // comment length
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, entry.externalAttributes);
        put32(central, offset);
        central += entry.name;
        central += extra;
    }
    // End of central directory record: disk numbers 0, the entry count for this disk and in total,
    // then the directory size and offset and a zero comment length.
    const auto centralOffset = static_cast<uint32_t>(archive.size());
    archive += central;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, static_cast<uint32_t>(entries.size()));
    put16(archive, static_cast<uint32_t>(entries.size()));
    put32(archive, static_cast<uint32_t>(central.size()));
    put32(archive, centralOffset);
    put16(archive, 0);
    return archive;
}

}  // namespace zip32::test
