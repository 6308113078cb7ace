/*
 * Reads text tags and cover pictures through TagLib, but first checks the file itself: layoutOf
 * picks a tag layout from the leading bytes, and a walker for that layout (largestTagStructure)
 * measures the biggest structure TagLib would load whole. openTagSource runs both steps, refuses
 * with TooLarge before TagLib runs, and wraps the open file in TagStream, whose reads never ask
 * for more than remains in the file. readMediaTags and readCoverArt then give that stream to the
 * TagLib file class for the layout, converting texts through utf8Of, legacyOf or asfTextOf, or
 * picking one picture through consider. Each walker is bounded by kMaxWalkSteps and the file
 * length.
 */
#include "media_tags.h"

#include "regular_file.h"
#include "text_decode.h"

#include <taglib/aifffile.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace vexmur {

namespace {

constexpr int kFrontCover = 3;  // the same number in ID3v2, FLAC and ASF
// Structures walked before TagLib sees the file; a hostile file cannot make
// the walk long.
constexpr int kMaxWalkSteps = 100000;

// Lets File close the stream when it leaves scope; unique_ptr skips the deleter when it holds
// null, so a failed open needs no check here.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// True only when the seek succeeds and all count bytes arrive; a short read near the end of the
// file counts as failure, which the walkers take as the end of their walk.
bool readAt(std::FILE* file, int64_t offset, uint8_t* out, size_t count) {
    return fseeko(file, offset, SEEK_SET) == 0 && std::fread(out, 1, count, file) == count;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Two big-endian halves, the first shifted to the top: bytes 00 00 00 01 00 00 00 02 give
// 0x0000000100000002.
uint64_t be64(const uint8_t* p) {
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}

// Little-endian: the loop starts at the last byte, so bytes 18 00 00 00 00 00 00 00 give 24.
uint64_t le64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// Reads the 27-byte page header, then the segment table (its length is byte 26) plus the first 8
// packet bytes, and matches the first packet's start against the Vorbis, Opus and Ogg FLAC
// identification markers. The buffer is zeroed, so bytes never read compare as zero.
TagLayout oggLayout(std::FILE* file) {
    // The first page holds the codec's identification packet alone.
    uint8_t page[27 + 255 + 8] = {};
    if (!readAt(file, 0, page, 27))
        return TagLayout::None;
    const size_t segments = page[26];
    if (!readAt(file, 27, page + 27, segments + 8))
        return TagLayout::None;
    const uint8_t* packet = page + 27 + segments;
    if (std::memcmp(packet, "\x01vorbis", 7) == 0)
        return TagLayout::OggVorbis;
    if (std::memcmp(packet, "OpusHead", 8) == 0)
        return TagLayout::OggOpus;
    if (std::memcmp(packet,
                    "\x7f"
                    "FLAC",
                    5) == 0)
        return TagLayout::OggFlac;
    return TagLayout::None;
}

// The size of the largest tag structure TagLib would read whole; -1 when the
// file cannot be read.  Sizes the file claims are taken as claimed, so a
// structure that claims more than the file holds counts as its claim.
int64_t ownID3v2Bytes(std::FILE* file) {
    // Returns 0 when the first ten bytes cannot be read, and otherwise whatever id3v2TagSize
    // reports for them.
    uint8_t head[10] = {};
    if (!readAt(file, 0, head, sizeof head))
        return 0;
    return static_cast<int64_t>(id3v2TagSize(head));
}

int64_t flacMetadataBytes(std::FILE* file, int64_t fileBytes) {
    // Skips any ID3v2 tag in front and the four-byte stream marker, landing on the first metadata
    // block header.
    int64_t at = ownID3v2Bytes(file) + 4;
    int64_t total = 0;
    for (int step = 0; step < kMaxWalkSteps && at + 4 <= fileBytes; ++step) {
        uint8_t header[4];
        if (!readAt(file, at, header, 4))
            break;
        // Each block header is one byte of last-block flag and type, then a 24-bit big-endian
        // length; a length of 34 adds 38 to the total. The walk ends at the flagged last block or
        // once the total passes the cap, which already decides TooLarge.
        const int64_t length = int64_t(header[1]) << 16 | int64_t(header[2]) << 8 | header[3];
        total += 4 + length;
        at += 4 + length;
        if (header[0] & 0x80 || total > kMaxTagStructureBytes)
            break;
    }
    return total;
}

// Bytes of the second packet (the comment packet of Vorbis, Opus and Ogg
// FLAC), summed over the pages it spans.
int64_t oggCommentBytes(std::FILE* file, int64_t fileBytes) {
    int64_t at = 0;
    int packet = 0;
    int64_t bytes = 0;
    // Pages are walked from the start, counting packets: a lace value under 255 ends a packet.
    // Laces are summed only while packet 1 is open, and the function returns when it ends. A first
    // page with laces [30] closes packet 0; a second page with [255, 255, 10] adds 520 and closes
    // packet 1, giving 520.
    for (int step = 0; step < kMaxWalkSteps && at + 27 <= fileBytes; ++step) {
        uint8_t header[27 + 255];
        if (!readAt(file, at, header, 27) || std::memcmp(header, "OggS", 4) != 0)
            break;
        const size_t segments = header[26];
        if (!readAt(file, at + 27, header + 27, segments))
            break;
        int64_t body = 0;
        for (size_t i = 0; i < segments; ++i) {
            const uint8_t lace = header[27 + i];
            body += lace;
            if (packet == 1)
                bytes += lace;
            // ++packet runs only for a lace under 255, because && stops early on a 255.
            if (lace < 255 && ++packet == 2)
                return bytes;
        }
        // Checked once per page, so a comment packet spanning many pages stops the walk as soon as
        // it passes the cap.
        if (bytes > kMaxTagStructureBytes)
            return bytes;
        // The next page starts after the header, the segment table and the sum of all laces on
        // this page.
        at += 27 + int64_t(segments) + body;
    }
    return bytes;
}

// The ilst atom under moov/udta/meta.
int64_t mp4ItemListBytes(std::FILE* file, int64_t fileBytes) {
    // The boxes to descend through in order; depth indexes the one wanted next.
    const char* path[] = {"moov", "udta", "meta", "ilst"};
    int64_t begin = 0;
    int64_t end = fileBytes;
    int depth = 0;
    int64_t at = begin;
    for (int step = 0; step < kMaxWalkSteps && at + 8 <= end; ++step) {
        uint8_t header[16];
        if (!readAt(file, at, header, 8))
            return 0;
        // A 32-bit size of 1 means a 64-bit size follows the type (a 16-byte header, clamped to
        // INT64_MAX), and 0 means the box runs to the end of its parent, which end holds.
        int64_t size = be32(header);
        int64_t headerBytes = 8;
        if (size == 1) {
            if (!readAt(file, at + 8, header + 8, 8))
                return 0;
            const uint64_t large = be64(header + 8);
            size = large > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(large);
            headerBytes = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // A size smaller than its own header would not advance the walk, so it ends the search
        // with 0.
        if (size < headerBytes)
            return 0;
        // On a match the walk enters the box: children start after its header, and end shrinks to
        // the box's end so nothing outside it is read. For moov at offset 0 with size 1000,
        // children start at 8 and end becomes 1000.
        if (std::memcmp(header + 4, path[depth], 4) == 0) {
            if (depth == 3)
                return size;
            // meta is a full box: version and flags come before its children.
            const int64_t childrenAt = at + headerBytes + (depth == 2 ? 4 : 0);
            end = std::min(end, at > INT64_MAX - size ? INT64_MAX : at + size);
            at = childrenAt;
            ++depth;
            continue;
        }
        // Skips a sibling that does not match; a size that would overflow the offset gives 0
        // instead.
        if (at > INT64_MAX - size)
            return 0;
        at += size;
    }
    return 0;
}

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// ASF objects whose records TagLib reads by a declared count, with each
// record's least size.
struct AsfCountedObject {
    // Compared against the first 16 bytes of each object.
    uint8_t guid[16];
    // The fixed bytes of each record; the declared count times this must fit in the object's body
    // after its 2-byte count.
    size_t leastRecordBytes;
};
constexpr AsfCountedObject kAsfCounted[] = {
    // Extended Content Description: name length, data type, value length.
    {{0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11, 0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8,
      0x50},
     6},
    // Metadata and Metadata Library: reserved/language, stream, name length,
    // data type, data length.
    {{0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48, 0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C,
      0xCA},
     12},
    {{0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49, 0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70,
      0x54},
     12},
};
// An object starting with these 16 bytes holds further objects 22 bytes into its body, and those
// are checked too.
constexpr uint8_t kAsfHeaderExtension[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                             0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

// Whether the objects in bytes [0, size) keep their counts: a count of
// records that cannot fit its object would have TagLib make that many empty
// attributes, which thousands of such objects turn into minutes of work.
bool asfObjectsHold(std::span<const uint8_t> bytes, int depth) {
    // Each object has a 24-byte header: 16 bytes of identifier and a 64-bit little-endian size
    // that includes the header. A size under 24 or one reaching past the span fails the whole
    // check.
    size_t at = 0;
    while (at + 24 <= bytes.size()) {
        const uint8_t* object = bytes.data() + at;
        const uint64_t size = le64(object + 16);
        if (size < 24 || size > bytes.size() - at)
            return false;
        const auto body = bytes.subspan(at + 24, size_t(size) - 24);
        for (const auto& counted : kAsfCounted) {
            // A counted object with a 100-byte body declaring 1000 six-byte records needs 6000
            // bytes after the count, so it fails.
            if (std::memcmp(object, counted.guid, 16) == 0 &&
                (body.size() < 2 ||
                 size_t(le16(body.data())) * counted.leastRecordBytes > body.size() - 2))
                return false;
        }
        // Recursion goes only from depth 0 to depth 1, so extension objects nested deeper are not
        // entered.
        if (depth == 0 && std::memcmp(object, kAsfHeaderExtension, 16) == 0 &&
            (body.size() < 22 || !asfObjectsHold(body.subspan(22), 1)))
            return false;
        at += size_t(size);
    }
    return true;
}

// The header object's size, or more than the cap when its objects do not
// hold their counts.
int64_t asfHeaderBytes(std::FILE* file, int64_t fileBytes) {
    // The header object's first 30 bytes: identifier, 64-bit size, then fields the walk does not
    // use; its child objects follow.
    uint8_t header[30];
    if (!readAt(file, 0, header, sizeof header))
        return 0;
    const uint64_t size = le64(header + 16);
    // A claim over the cap returns at once without reading, clamped so it stays positive as
    // int64_t.
    if (size > uint64_t(kMaxTagStructureBytes))
        return size > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(size);
    // Reads the children up to the smaller of the claimed size and the file length, minus the 30
    // bytes already read; a claim under 30 returns that claim unchecked.
    std::vector<uint8_t> objects(size_t(std::min<int64_t>(int64_t(size), fileBytes)) -
                                 std::min<size_t>(sizeof header, size_t(size)));
    if (size < sizeof header || !readAt(file, sizeof header, objects.data(), objects.size()))
        return int64_t(size);
    // INT64_MAX is above the cap, so objects whose counts do not fit make the caller return
    // TooLarge.
    return asfObjectsHold(objects, 0) ? int64_t(size) : INT64_MAX;
}

int64_t aiffId3Bytes(std::FILE* file, int64_t fileBytes) {
    // Starts after the 12-byte FORM header and walks chunks of an 8-byte header plus big-endian
    // size, padded to even length: a size of 7 moves 16 bytes on. Chunks named "ID3 " or "id3 "
    // count, and the largest is returned.
    int64_t at = 12;
    int64_t largest = 0;
    for (int step = 0; step < kMaxWalkSteps && at + 8 <= fileBytes; ++step) {
        uint8_t header[8];
        if (!readAt(file, at, header, 8))
            break;
        const int64_t size = be32(header + 4);
        if (std::memcmp(header, "ID3 ", 4) == 0 || std::memcmp(header, "id3 ", 4) == 0)
            largest = std::max(largest, size);
        at += 8 + size + (size & 1);
    }
    return largest;
}

// MPEG has only the leading ID3v2 tag to measure; FLAC may carry one before its metadata blocks,
// so the larger of the two is taken.
int64_t largestTagStructure(std::FILE* file, int64_t fileBytes, TagLayout layout) {
    switch (layout) {
        case TagLayout::Mpeg:
            return ownID3v2Bytes(file);
        case TagLayout::Flac:
            return std::max(ownID3v2Bytes(file), flacMetadataBytes(file, fileBytes));
        case TagLayout::OggVorbis:
        case TagLayout::OggOpus:
        case TagLayout::OggFlac:
            return oggCommentBytes(file, fileBytes);
        case TagLayout::Mp4:
            return mp4ItemListBytes(file, fileBytes);
        case TagLayout::Asf:
            return asfHeaderBytes(file, fileBytes);
        case TagLayout::Aiff:
            return aiffId3Bytes(file, fileBytes);
        case TagLayout::None:
            break;
    }
    return 0;
}

// A file whose first four bytes are RIFF gets None before sniffing; a file shorter than 12 bytes
// skips that test. Anything sniffContainer does not recognise falls through to Mpeg.
TagLayout layoutOf(std::FILE* file) {
    uint8_t head[12] = {};
    const bool whole = readAt(file, 0, head, sizeof head);
    if (whole && std::memcmp(head, "RIFF", 4) == 0)
        return TagLayout::None;  // WAV keeps to its own reader
    switch (sniffContainer(file)) {
        case Container::Flac:
            return TagLayout::Flac;
        case Container::Ogg:
            return oggLayout(file);
        case Container::Mp4:
            return TagLayout::Mp4;
        case Container::Asf:
            return TagLayout::Asf;
        case Container::Aiff:
            return TagLayout::Aiff;
        case Container::None:
            break;
    }
    return TagLayout::Mpeg;
}

std::string utf8Of(const TagLib::String& text) {
    // to8Bit(true) asks TagLib for UTF-8; the result still goes through sanitizeUtf8 before it is
    // returned.
    const std::string bytes = text.to8Bit(true);
    return sanitizeUtf8({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

std::string legacyOf(const TagLib::String& text) {
    // Converts to Latin-1 bytes, one per character, for decodeLegacyText to judge.
    const TagLib::ByteVector bytes = text.data(TagLib::String::Latin1);
    return decodeLegacyText({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// ASF texts are UTF-16, but taggers of the ANSI era wrote their code page's
// bytes one per character; those read as legacy text.
std::string asfTextOf(const TagLib::String& text) {
    // Any character above 0xFF returns UTF-8 at once. Text of only 0x00-0x7F also goes to UTF-8;
    // legacy decoding is chosen only when some character lies in 0x80-0xFF and none above, as with
    // an é stored as 0xE9.
    bool widened = false;
    for (const wchar_t c : text) {
        if (c > 0xFF)
            return utf8Of(text);
        widened = widened || c >= 0x80;
    }
    return widened ? legacyOf(text) : utf8Of(text);
}

std::string joined(const TagLib::StringList& values,
                   const std::function<std::string(const TagLib::String&)>& convert) {
    // Empty values are skipped and the rest joined with "; ": ["A", "", "B"] gives "A; B".
    std::string out;
    for (const TagLib::String& value : values) {
        if (value.isEmpty())
            continue;
        if (!out.empty())
            out += "; ";
        out += convert(value);
    }
    return out;
}

void fromProperties(const TagLib::PropertyMap& properties, TagFields& tags,
                    const std::function<std::string(const TagLib::String&)>& convert) {
    // All six fields are assigned, so a key the map lacks leaves that field empty rather than
    // keeping an earlier value.
    auto field = [&](const char* key) {
        const auto it = properties.find(key);
        return it == properties.end() ? std::string() : joined(it->second, convert);
    };
    tags.title = field("TITLE");
    tags.artist = field("ARTIST");
    tags.album = field("ALBUM");
    tags.year = field("DATE");
    tags.comment = field("COMMENT");
    tags.genreName = field("GENRE");
}

std::string id3TextOf(const TagLib::ID3v2::TextIdentificationFrame& frame) {
    // Latin-1 frames go through the legacy judgement; other encodings go out as UTF-8.
    const bool legacy = frame.textEncoding() == TagLib::String::Latin1;
    return joined(frame.fieldList(), legacy ? legacyOf : utf8Of);
}

void fromId3v2(const TagLib::ID3v2::Tag& tag, TagFields& tags) {
    const auto& frames = tag.frameListMap();
    // Only the first frame with each identifier is read; one that is not a text frame gives an
    // empty string.
    auto text = [&](const char* id) {
        const auto it = frames.find(id);
        if (it == frames.end() || it->second.isEmpty())
            return std::string();
        const auto* frame =
            dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(it->second.front());
        return frame ? id3TextOf(*frame) : std::string();
    };
    tags.title = text("TIT2");
    tags.artist = text("TPE1");
    tags.album = text("TALB");
    tags.year = text("TDRC");
    tags.genreName = text("TCON");
    tags.id3v2Version = static_cast<int>(tag.header()->majorVersion());
    // The user's comment is the one without a description; taggers add
    // described ones of their own.
    const auto comments = frames.find("COMM");
    if (comments != frames.end()) {
        // The first comments frame is kept unless a later one has an empty description while the
        // kept one has not; once an undescribed frame is chosen, later ones never replace it. A
        // described frame followed by an undescribed one picks the second.
        const TagLib::ID3v2::CommentsFrame* chosen = nullptr;
        for (const auto* frame : comments->second) {
            const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame);
            if (!comment)
                continue;
            if (!chosen || (comment->description().isEmpty() && !chosen->description().isEmpty()))
                chosen = comment;
        }
        if (chosen) {
            tags.comment = chosen->textEncoding() == TagLib::String::Latin1
                               ? legacyOf(chosen->text())
                               : utf8Of(chosen->text());
        }
    }
}

// The file as TagLib reads it: the regular file we opened (never a FIFO or
// device), read-only, and a read never allocates more than the file has left.
// TagLib's own stream allocates whatever a hostile count of attributes asks,
// up to the file's whole length each time, even at its end.
class TagStream final : public TagLib::IOStream {
public:
    // m_file is borrowed: TagSource owns it through File and must keep it open while the stream
    // lives. m_bytes is the length measured at open and bounds every read.
    TagStream(std::FILE* file, int64_t bytes, std::string name)
        : m_file(file), m_bytes(bytes), m_name(std::move(name)) {}

    TagLib::FileName name() const override { return m_name.c_str(); }

    // Reads from the current position; at or past the measured end, or when the position cannot be
    // told, it returns an empty block. The allocation is the smallest of the request, the bytes
    // left and INT_MAX: asking for 1e9 bytes 10 bytes before the end allocates 10. The block
    // shrinks to what fread delivered.
    TagLib::ByteVector readBlock(unsigned long length) override {
        const int64_t at = ftello(m_file);
        if (at < 0 || at >= m_bytes)
            return {};
        const auto wanted = static_cast<unsigned long>(
            std::min<int64_t>({static_cast<int64_t>(std::min<unsigned long>(length, INT_MAX)),
                               m_bytes - at, INT_MAX}));
        TagLib::ByteVector block(static_cast<unsigned int>(wanted), 0);
        const size_t got = std::fread(block.data(), 1, wanted, m_file);
        block.resize(static_cast<unsigned int>(got));
        return block;
    }

    // Writes, inserts, removals and truncation do nothing, matching readOnly.
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }

    void seek(long offset, Position from) override {
        const int whence = from == Beginning ? SEEK_SET : from == Current ? SEEK_CUR : SEEK_END;
        fseeko(m_file, offset, whence);
    }

    void clear() override { std::clearerr(m_file); }
    long tell() const override { return static_cast<long>(ftello(m_file)); }
    // The length measured when the source opened, not the file's current size.
    long length() override { return static_cast<long>(m_bytes); }
    void truncate(long) override {}

private:
    std::FILE* m_file;
    int64_t m_bytes;
    std::string m_name;
};

// Members are destroyed in reverse order, so stream goes before file closes the FILE that stream
// borrows.
struct TagSource {
    File file;
    int64_t bytes = 0;
    TagLayout layout = TagLayout::None;
    std::unique_ptr<TagStream> stream;
};

// Opens through openRegularFile and measures the length by seeking to the end. With sniff false
// the caller's layout stands. None returns Ok with no stream, which both callers take as nothing
// to read. A structure over kMaxTagStructureBytes stops here with TooLarge before TagLib reads
// anything.
TagRead openTagSource(const std::string& path, TagSource& source, bool sniff) {
    source.file.reset(openRegularFile(path));
    if (!source.file || fseeko(source.file.get(), 0, SEEK_END) != 0)
        return TagRead::File;
    source.bytes = ftello(source.file.get());
    if (source.bytes < 0)
        return TagRead::File;
    if (sniff)
        source.layout = layoutOf(source.file.get());
    if (source.layout == TagLayout::None)
        return TagRead::Ok;
    if (largestTagStructure(source.file.get(), source.bytes, source.layout) > kMaxTagStructureBytes)
        return TagRead::TooLarge;
    // Some TagLib readers start at the stream's current position.
    if (fseeko(source.file.get(), 0, SEEK_SET) != 0)
        return TagRead::File;
    source.stream = std::make_unique<TagStream>(source.file.get(), source.bytes, path);
    return TagRead::Ok;
}

struct Picture {
    // -1 marks no type: MP4 covers carry none, and it never equals kFrontCover.
    int type = -1;
    TagLib::ByteVector data;
};

// Picks the front cover, else the first picture.
void consider(Picture& best, int type, const TagLib::ByteVector& data) {
    // Empty data never counts. The first picture is kept until a front cover arrives; a later
    // front cover does not replace an earlier one. A back cover followed by a front cover keeps
    // the front.
    if (data.isEmpty())
        return;
    if (best.data.isEmpty() || (type == kFrontCover && best.type != kFrontCover)) {
        best.type = type;
        best.data = data;
    }
}

void id3Pictures(TagLib::ID3v2::Tag* tag, Picture& best) {
    if (!tag)
        return;
    // Only APIC frames are looked at; any that TagLib did not parse as attached pictures are
    // skipped.
    for (const auto* frame : tag->frameList("APIC")) {
        if (const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame))
            consider(best, picture->type(), picture->picture());
    }
}

void flacPictures(const TagLib::List<TagLib::FLAC::Picture*>& pictures, Picture& best) {
    for (const auto* picture : pictures)
        consider(best, picture->type(), picture->data());
}

}  // namespace

// A file that cannot be opened as a regular file is None, the same as one of unknown layout.
TagLayout tagLayoutOf(const std::string& path) {
    File file(openRegularFile(path));
    return file ? layoutOf(file.get()) : TagLayout::None;
}

TagRead readMediaTags(const std::string& path, TagLayout layout, TagFields& tags) {
    // The caller's layout is used without sniffing again. Mpeg and None leave tags untouched and
    // return Ok, as does a file TagLib judges invalid.
    TagSource source;
    source.layout = layout;
    const TagRead opened = openTagSource(path, source, false);
    if (opened != TagRead::Ok || !source.stream)
        return opened;
    TagLib::IOStream* stream = source.stream.get();
    switch (layout) {
        case TagLayout::Flac: {
            // The false argument skips reading audio properties; only tags are needed.
            TagLib::FLAC::File file(stream, TagLib::ID3v2::FrameFactory::instance(), false);
            if (file.isValid())
                fromProperties(file.properties(), tags, utf8Of);
            break;
        }
        case TagLayout::OggVorbis: {
            TagLib::Ogg::Vorbis::File file(stream, false);
            if (file.isValid())
                fromProperties(file.properties(), tags, utf8Of);
            break;
        }
        case TagLayout::OggOpus: {
            TagLib::Ogg::Opus::File file(stream, false);
            if (file.isValid())
                fromProperties(file.properties(), tags, utf8Of);
            break;
        }
        case TagLayout::OggFlac: {
            TagLib::Ogg::FLAC::File file(stream, false);
            if (file.isValid())
                fromProperties(file.properties(), tags, utf8Of);
            break;
        }
        case TagLayout::Mp4: {
            TagLib::MP4::File file(stream, false);
            if (file.isValid())
                fromProperties(file.properties(), tags, utf8Of);
            break;
        }
        case TagLayout::Asf: {
            TagLib::ASF::File file(stream, false);
            // ASF texts go through asfTextOf so one-byte-per-character texts are decoded as legacy
            // text.
            if (file.isValid())
                fromProperties(file.properties(), tags, asfTextOf);
            break;
        }
        case TagLayout::Aiff: {
            TagLib::RIFF::AIFF::File file(stream, false);
            // AIFF texts come from the embedded ID3v2 tag, so its Latin-1 frames get the legacy
            // judgement and id3v2Version is set as well.
            if (file.isValid() && file.hasID3v2Tag())
                fromId3v2(*file.tag(), tags);
            break;
        }
        case TagLayout::Mpeg:
        case TagLayout::None:
            break;
    }
    return TagRead::Ok;
}

TagRead readCoverArt(const std::string& path, CoverArt& cover) {
    // Cleared first so no early return leaves a picture from a previous call.
    cover = {};
    TagSource source;
    // Sniffs the layout here, so MP3 files reach TagLib for their APIC frames.
    const TagRead opened = openTagSource(path, source, true);
    if (opened != TagRead::Ok || !source.stream)
        return opened;
    TagLib::IOStream* stream = source.stream.get();
    Picture best;
    switch (source.layout) {
        case TagLayout::Mpeg: {
            TagLib::MPEG::File file(stream, TagLib::ID3v2::FrameFactory::instance(), false);
            if (file.isValid())
                id3Pictures(file.ID3v2Tag(), best);
            break;
        }
        case TagLayout::Flac: {
            TagLib::FLAC::File file(stream, TagLib::ID3v2::FrameFactory::instance(), false);
            if (file.isValid()) {
                // Picture blocks are offered before pictures in the Vorbis comment, so with no
                // front cover the first block picture wins.
                flacPictures(file.pictureList(), best);
                if (file.hasXiphComment())
                    flacPictures(file.xiphComment()->pictureList(), best);
            }
            break;
        }
        case TagLayout::OggVorbis: {
            TagLib::Ogg::Vorbis::File file(stream, false);
            if (file.isValid() && file.tag())
                flacPictures(file.tag()->pictureList(), best);
            break;
        }
        case TagLayout::OggOpus: {
            TagLib::Ogg::Opus::File file(stream, false);
            if (file.isValid() && file.tag())
                flacPictures(file.tag()->pictureList(), best);
            break;
        }
        case TagLayout::OggFlac: {
            TagLib::Ogg::FLAC::File file(stream, false);
            if (file.isValid() && file.tag())
                flacPictures(file.tag()->pictureList(), best);
            break;
        }
        case TagLayout::Mp4: {
            TagLib::MP4::File file(stream, false);
            if (file.isValid() && file.tag() && file.tag()->contains("covr")) {
                // MP4 cover items carry no picture type, so the first one is kept.
                for (const auto& art : file.tag()->item("covr").toCoverArtList())
                    consider(best, -1, art.data());
            }
            break;
        }
        case TagLayout::Asf: {
            TagLib::ASF::File file(stream, false);
            if (file.isValid() && file.tag()) {
                const auto& attributes = file.tag()->attributeListMap();
                const auto it = attributes.find("WM/Picture");
                if (it != attributes.end()) {
                    for (const auto& attribute : it->second) {
                        const TagLib::ASF::Picture picture = attribute.toPicture();
                        // Attributes TagLib cannot turn into a valid picture are skipped.
                        if (picture.isValid())
                            consider(best, picture.type(), picture.picture());
                    }
                }
            }
            break;
        }
        case TagLayout::Aiff: {
            TagLib::RIFF::AIFF::File file(stream, false);
            if (file.isValid() && file.hasID3v2Tag())
                id3Pictures(file.tag(), best);
            break;
        }
        case TagLayout::None:
            break;
    }
    if (best.data.isEmpty())
        return TagRead::Ok;
    // Measured after TagLib has loaded the picture; one over kMaxCoverBytes returns TooLarge with
    // cover left empty.
    if (best.data.size() > kMaxCoverBytes)
        return TagRead::TooLarge;
    const auto* bytes = reinterpret_cast<const uint8_t*>(best.data.data());
    cover.data.assign(bytes, bytes + best.data.size());
    // The MIME type comes from the bytes, not from any type the tag states; unknown formats leave
    // it empty.
    cover.mimeType = pictureMimeType(cover.data.data(), cover.data.size());
    return TagRead::Ok;
}

std::string pictureMimeType(const uint8_t* data, size_t size) {
    // Signatures are tested in order, each needing at least its own length; WebP needs 12 bytes
    // because its marker sits at offset 8.
    auto startsWith = [&](const char* signature, size_t length) {
        return size >= length && std::memcmp(data, signature, length) == 0;
    };
    if (startsWith("\xFF\xD8\xFF", 3))
        return "image/jpeg";
    if (startsWith("\x89PNG\r\n\x1A\n", 8))
        return "image/png";
    if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6))
        return "image/gif";
    if (startsWith("BM", 2))
        return "image/bmp";
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return "image/webp";
    return {};
}

}  // namespace vexmur
