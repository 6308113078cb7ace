#include "id3_tags.h"

#include "text_decode.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vexmur {

namespace {

constexpr size_t kHeaderSize = 10;

uint32_t syncsafe(const uint8_t* p) {
    return (p[0] << 21) | (p[1] << 14) | (p[2] << 7) | p[3];
}

bool isSyncsafe(const uint8_t* p) {
    return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0;
}

uint32_t bigEndian32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Undoes unsynchronisation: every 0xFF 0x00 pair loses its 0x00.
std::vector<uint8_t> resynchronise(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0x00)
            ++i;
    }
    return out;
}

std::span<const uint8_t> untilNul(std::span<const uint8_t> bytes, size_t unit) {
    for (size_t i = 0; i + unit <= bytes.size(); i += unit) {
        bool nul = true;
        for (size_t k = 0; k < unit; ++k)
            nul = nul && bytes[i + k] == 0;
        if (nul)
            return bytes.first(i);
    }
    return bytes.first(bytes.size() - bytes.size() % unit);
}

// A text frame's body: encoding byte, then the text.  Only the first of
// several NUL-separated strings is kept.
std::string decodeTextFrame(std::span<const uint8_t> body) {
    if (body.empty())
        return {};
    const uint8_t encoding = body[0];
    const auto text = body.subspan(1);
    switch (encoding) {
        case 0:
            return decodeLegacyText(untilNul(text, 1));
        case 1:
            return decodeUtf16(untilNul(text, 2), false);
        case 2:
            return decodeUtf16(untilNul(text, 2), true);
        case 3:
            return sanitizeUtf8(untilNul(text, 1));
        default:
            return {};
    }
}

struct Comment {
    std::string text;
    bool described = false;  // a non-empty short description
};

// COMM: encoding, language (3), short description, NUL, the text.
Comment decodeCommentFrame(std::span<const uint8_t> body) {
    if (body.size() < 4)
        return {};
    const uint8_t encoding = body[0];
    const size_t unit = (encoding == 1 || encoding == 2) ? 2 : 1;
    auto rest = body.subspan(4);
    const auto description = untilNul(rest, unit);
    if (description.size() + unit > rest.size())
        return {};
    rest = rest.subspan(description.size() + unit);
    std::vector<uint8_t> frame;
    frame.push_back(encoding);
    frame.insert(frame.end(), rest.begin(), rest.end());
    // A UTF-16 description may be a lone byte-order mark.
    const bool bomOnly = unit == 2 && description.size() == 2 &&
                         ((description[0] == 0xFF && description[1] == 0xFE) ||
                          (description[0] == 0xFE && description[1] == 0xFF));
    return {decodeTextFrame(frame), !description.empty() && !bomOnly};
}

// Taggers add COMM frames of their own (iTunNORM, iTunes_CDDB_1, ...) with a
// description; the user's comment is the one without, else the first.
struct CommentChoice {
    bool found = false;
    bool userComment = false;
};

void storeFrame(TagFields& tags, CommentChoice& choice, const std::string& id,
                std::span<const uint8_t> body) {
    std::string* target = nullptr;
    if (id == "TIT2" || id == "TT2")
        target = &tags.title;
    else if (id == "TPE1" || id == "TP1")
        target = &tags.artist;
    else if (id == "TALB" || id == "TAL")
        target = &tags.album;
    else if (id == "TYER" || id == "TYE" || id == "TDRC")
        target = &tags.year;
    else if (id == "TCON" || id == "TCO")
        target = &tags.genreName;
    else if (id == "COMM" || id == "COM") {
        if (choice.userComment)
            return;
        Comment comment = decodeCommentFrame(body);
        if (!comment.described || !choice.found) {
            tags.comment = std::move(comment.text);
            choice.found = true;
            choice.userComment = !comment.described;
        }
        return;
    }
    if (target && target->empty())
        *target = decodeTextFrame(body);
}

bool startsWithFrameId(std::span<const uint8_t> bytes, size_t idSize) {
    if (bytes.size() < idSize)
        return false;
    return std::all_of(bytes.begin(), bytes.begin() + idSize,
                       [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Where a frame may end: the tag's end, padding, or the next frame's header.
bool endsWell(std::span<const uint8_t> body, size_t end) {
    if (end > body.size())
        return false;
    if (end == body.size())
        return true;
    // Padding: zeros at least as far as a frame header would reach.
    const auto rest = body.subspan(end, std::min<size_t>(10, body.size() - end));
    if (std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; }))
        return true;
    return end + 10 <= body.size() && startsWithFrameId(body.subspan(end), 4);
}

// Version 2.4 frame sizes are syncsafe, but a common writer bug stores them
// as plain big-endian numbers.  As other readers do, the big-endian reading
// is taken when the syncsafe one cannot be right (a byte with its top bit
// set) or does not land on a frame boundary while the big-endian one does.
size_t v24FrameSize(std::span<const uint8_t> body, size_t frameAt) {
    const uint8_t* size = body.data() + frameAt + 4;
    const size_t plain = bigEndian32(size);
    if (!isSyncsafe(size))
        return plain;
    const size_t safe = syncsafe(size);
    if (safe == plain)
        return safe;
    const size_t dataAt = frameAt + 10;
    if (!endsWell(body, dataAt + safe) && plain <= body.size() - dataAt &&
        endsWell(body, dataAt + plain))
        return plain;
    return safe;
}

void readId3v2(std::span<const uint8_t> head, TagFields& tags) {
    const size_t claimed = id3v2TagSize(head);
    if (claimed == 0)
        return;
    const uint8_t version = head[3];
    const uint8_t flags = head[5];
    // A tag whose size runs past the end is read as far as it goes.
    auto body = head.subspan(kHeaderSize, std::min(claimed, head.size()) - kHeaderSize);

    // Version 2.2 with its compression bit set has no defined compression.
    if (version == 2 && (flags & 0x40))
        return;

    std::vector<uint8_t> resynced;
    if ((flags & 0x80) && version < 4) {
        resynced = resynchronise(body);
        body = resynced;
    }
    // Some writers set the extended-header flag without writing one: a frame
    // ID where its size would be (no plausible size looks like one).
    if (version >= 3 && (flags & 0x40) && !startsWithFrameId(body, 4)) {
        if (body.size() < 4)
            return;
        size_t extended = version == 3 ? bigEndian32(body.data()) + 4 : syncsafe(body.data());
        if (extended > body.size())
            return;
        body = body.subspan(extended);
    }
    tags.id3v2Version = version;

    const size_t idSize = version == 2 ? 3 : 4;
    const size_t frameHeaderSize = version == 2 ? 6 : 10;
    CommentChoice comments;
    size_t pos = 0;
    while (pos + frameHeaderSize <= body.size()) {
        const uint8_t* h = body.data() + pos;
        if (h[0] == 0)  // padding
            break;
        if (!startsWithFrameId(body.subspan(pos), idSize))
            break;
        std::string id(reinterpret_cast<const char*>(h), idSize);
        size_t frameSize = 0;
        uint16_t frameFlags = 0;
        if (version == 2) {
            frameSize = (h[3] << 16) | (h[4] << 8) | h[5];
        } else {
            frameSize = version == 4 ? v24FrameSize(body, pos) : bigEndian32(h + 4);
            frameFlags = (h[8] << 8) | h[9];
        }
        pos += frameHeaderSize;
        if (frameSize > body.size() - pos)
            break;
        auto frame = body.subspan(pos, frameSize);
        pos += frameSize;

        bool skip = false;
        std::vector<uint8_t> frameResynced;
        if (version == 3) {
            skip = frameFlags & 0x00C0;  // compressed or encrypted
            if (frameFlags & 0x0020)     // grouping identity byte
                frame = frame.empty() ? frame : frame.subspan(1);
        } else if (version == 4) {
            skip = frameFlags & 0x000C;
            size_t extra = ((frameFlags & 0x0040) ? 1 : 0) + ((frameFlags & 0x0001) ? 4 : 0);
            if (extra > frame.size())
                skip = true;
            else
                frame = frame.subspan(extra);
            if (!skip && ((frameFlags & 0x0002) || (flags & 0x80))) {
                frameResynced = resynchronise(frame);
                frame = frameResynced;
            }
        }
        if (!skip)
            storeFrame(tags, comments, id, frame);
    }
}

std::string legacyField(std::span<const uint8_t> bytes) {
    auto text = untilNul(bytes, 1);
    while (!text.empty() && text.back() == ' ')
        text = text.first(text.size() - 1);
    return decodeLegacyText(text);
}

void readId3v1(std::span<const uint8_t> tail, TagFields& tags) {
    if (tail.size() < 128)
        return;
    const auto tag = tail.last(128);
    if (std::memcmp(tag.data(), "TAG", 3) != 0)
        return;
    tags.hasId3v1 = true;
    auto fill = [](std::string& field, std::string value) {
        if (field.empty())
            field = std::move(value);
    };
    fill(tags.title, legacyField(tag.subspan(3, 30)));
    fill(tags.artist, legacyField(tag.subspan(33, 30)));
    fill(tags.album, legacyField(tag.subspan(63, 30)));
    fill(tags.year, legacyField(tag.subspan(93, 4)));
    // ID3v1.1 keeps the track number in the comment's last two bytes.
    const bool v11 = tag[125] == 0 && tag[126] != 0;
    fill(tags.comment, legacyField(tag.subspan(97, v11 ? 28 : 30)));
    tags.genre = tag[127] == 0xFF ? -1 : tag[127];
}

}  // namespace

size_t id3v2TagSize(std::span<const uint8_t> head) {
    if (head.size() < kHeaderSize || std::memcmp(head.data(), "ID3", 3) != 0)
        return 0;
    const uint8_t version = head[3];
    if (version < 2 || version > 4 || head[4] == 0xFF || !isSyncsafe(head.data() + 6))
        return 0;
    size_t size = kHeaderSize + syncsafe(head.data() + 6);
    if (version == 4 && (head[5] & 0x10))  // footer
        size += kHeaderSize;
    return size;
}

TagFields readTags(std::span<const uint8_t> head, std::span<const uint8_t> tail) {
    TagFields tags;
    readId3v2(head, tags);
    readId3v1(tail, tags);
    return tags;
}

}  // namespace vexmur
