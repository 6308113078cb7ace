/*
 * Checks, before a HEIF file is decoded, that the pictures libheif would build stay within the
 * size limit. readMeta turns the first top-level meta box into a Meta record: primary item, item
 * types, locations, idat data, properties and their associations, and the dimg and auxl
 * references. heifCodedSizesAllowed then collects the primary image, its auxiliaries and every
 * item they derive from, and checks each one's coded sizes (grid or overlay canvas, SPS sizes in
 * hvcC) against dimensionsAllowed and against its declared ispe size. All parsing goes through
 * children and Fields, which stop at the buffer's end.
 */
#include "heif_boxes.h"

#include "byte_io.h"
#include "dib.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace imgctl {

namespace {

// Bits of an RBSP, most significant first; reading past the end fails.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Reads up to 32 bits into value; running out returns false, and the bits already taken stay
    // consumed.
    bool bits(unsigned count, uint32_t& value) {
        value = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (pos_ >= bytes_.size() * 8)
                return false;
            value = value << 1 | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
            ++pos_;
        }
        return true;
    }

    bool skip(size_t count) {
        // Compared as a remainder so that a huge count cannot overflow pos_.
        if (count > bytes_.size() * 8 - pos_)
            return false;
        pos_ += count;
        return true;
    }

    // Exp-Golomb; anything over 32 bits is refused rather than wrapped.
    bool ue(uint64_t& value) {
        // Counts leading zero bits, then reads that many more bits: for example 00111 gives zeros
        // 2 and rest 3, so value is 2^2 - 1 + 3 = 6. More than 31 leading zeros is refused, which
        // keeps the result within 32 bits.
        unsigned zeros = 0;
        uint32_t bit = 0;
        while (true) {
            if (!bits(1, bit))
                return false;
            if (bit)
                break;
            if (++zeros > 31)
                return false;
        }
        uint32_t rest = 0;
        if (!bits(zeros, rest))
            return false;
        value = (uint64_t(1) << zeros) - 1 + rest;
        return true;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

std::optional<PictureSize> spsPictureSize(std::span<const uint8_t> nal) {
    // NAL unit type 33, taken from bits 1 to 6 of the first header byte, is the HEVC sequence
    // parameter set; any other unit gives no size.
    if (nal.size() < 3 || ((nal[0] >> 1) & 0x3f) != 33)
        return std::nullopt;
    // Drop the two-byte NAL header and the emulation-prevention bytes.
    std::vector<uint8_t> rbsp;
    rbsp.reserve(nal.size());
    unsigned zeros = 0;
    for (size_t i = 2; i < nal.size(); ++i) {
        // A 03 byte after two zero bytes is an emulation-prevention byte; it is dropped and the
        // zero run restarts after it.
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
    }
    BitReader in(rbsp);
    uint32_t maxSubLayersMinus1 = 0;
    uint64_t id = 0, chroma = 0, width = 0, height = 0;
    uint32_t flag = 0;
    // vps id (4), max sub layers (3), temporal id nesting (1).
    if (!in.skip(4) || !in.bits(3, maxSubLayersMinus1) || !in.skip(1))
        return std::nullopt;
    // profile_tier_level: the general profile (88 bits) and level (8).
    if (!in.skip(96))
        return std::nullopt;
    // The sub-layer count is a 3-bit field, so at most 7 entries are set and 8 are enough.
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (!in.bits(1, flag))
            return std::nullopt;
        profilePresent[i] = flag;
        if (!in.bits(1, flag))
            return std::nullopt;
        levelPresent[i] = flag;
    }
    // Eight two-bit slots are reserved, and those past the used sub-layers are padding: for three
    // sub-layers that is 2 * (8 - 3) = 10 bits.
    if (maxSubLayersMinus1 > 0 && !in.skip(2 * (8 - maxSubLayersMinus1)))
        return std::nullopt;
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i)
        if ((profilePresent[i] && !in.skip(88)) || (levelPresent[i] && !in.skip(8)))
            return std::nullopt;
    // Then the parameter set id and the chroma format; format 3 is followed by one flag bit before
    // the width and height.
    if (!in.ue(id) || !in.ue(chroma))
        return std::nullopt;
    if (chroma == 3 && !in.skip(1))
        return std::nullopt;
    // The check against UINT32_MAX keeps the casts to 32 bits exact.
    if (!in.ue(width) || !in.ue(height) || width > UINT32_MAX || height > UINT32_MAX)
        return std::nullopt;
    return PictureSize{uint32_t(width), uint32_t(height)};
}

struct Box {
    char type[4];
    std::span<const uint8_t> payload;
};

// The boxes laid end to end in data; stops at the first one that does not
// fit, so a hostile size never reaches past the buffer.
std::vector<Box> children(std::span<const uint8_t> data) {
    std::vector<Box> boxes;
    size_t at = 0;
    // A full 8-byte header must be left. A size of 1 means a 64-bit size follows the type, and 0
    // means the box runs to the end of data.
    while (data.size() - at >= 8) {
        uint64_t size = readBe32(data.data() + at);
        size_t header = 8;
        if (size == 1) {
            if (data.size() - at < 16)
                break;
            size = uint64_t(readBe32(data.data() + at + 8)) << 32 | readBe32(data.data() + at + 12);
            header = 16;
        } else if (size == 0) {
            size = data.size() - at;
        }
        // A box smaller than its header or longer than what is left ends the scan, and the boxes
        // before it are still returned. For example, an 8-byte header with size 24 gives a 16-byte
        // payload, and the next box starts 24 bytes on.
        if (size < header || size > data.size() - at)
            break;
        Box box;
        std::memcpy(box.type, data.data() + at + 4, 4);
        box.payload = data.subspan(at + header, size_t(size) - header);
        boxes.push_back(box);
        at += size_t(size);
    }
    return boxes;
}

bool is(const Box& box, const char* type) {
    return std::memcmp(box.type, type, 4) == 0;
}

// A full box's payload past its version and flags.
std::span<const uint8_t> fullBoxBody(const Box& box, uint8_t& version, uint32_t& flags) {
    // Under 4 bytes gives an empty span and leaves version and flags as the caller set them.
    if (box.payload.size() < 4)
        return {};
    version = box.payload[0];
    // The first 32 bits are the version followed by 24 bits of flags, so the low 24 bits are the
    // flags.
    flags = readBe32(box.payload.data()) & 0xffffff;
    return box.payload.subspan(4);
}

// Reads big-endian fields in order; a short read leaves ok false.
struct Fields {
    std::span<const uint8_t> data;
    size_t at = 0;
    bool ok = true;

    uint32_t read(size_t bytes) {
        // Once a read falls short, ok stays false and every later read returns 0, so callers can
        // read a run of fields and check ok once; bytes is at most 4 wherever this is called here.
        if (!ok || at > data.size() || data.size() - at < bytes) {
            ok = false;
            return 0;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value = value << 8 | data[at + i];
        at += bytes;
        return value;
    }
};

struct Extent {
    uint32_t method = 0;  // 0: in the file, 1: in the idat box
    uint64_t offset = 0;
    uint64_t length = 0;  // 0: to the end
};

// Everything gathered from one meta box, keyed by item id; a later box of the same kind adds to or
// replaces what an earlier one gave.
struct Meta {
    std::optional<uint32_t> primary;
    std::map<uint32_t, std::string> types;              // infe item types
    std::map<uint32_t, std::vector<Extent>> locations;  // iloc
    std::span<const uint8_t> idat;
    std::vector<Box> properties;                           // ipco, in order
    std::map<uint32_t, std::vector<uint32_t>> associated;  // item -> 1-based property index
    std::multimap<uint32_t, uint32_t> derivedFrom;         // dimg: item -> its inputs
    std::multimap<uint32_t, uint32_t> auxiliaries;         // auxl: master -> auxiliary item
};

void readIref(const Box& iref, Meta& meta) {
    uint8_t version = 0;
    uint32_t flags = 0;
    for (const Box& ref : children(fullBoxBody(iref, version, flags))) {
        const bool derived = is(ref, "dimg");
        if (!derived && !is(ref, "auxl"))
            continue;
        // Version 0 uses 16-bit item ids, later versions 32-bit.
        const size_t idBytes = version == 0 ? 2 : 4;
        Fields f{ref.payload};
        const uint32_t from = f.read(idBytes);
        const uint32_t count = f.read(2);
        for (uint32_t i = 0; i < count && f.ok; ++i) {
            const uint32_t to = f.read(idBytes);
            if (!f.ok)
                break;
            // dimg is stored from the derived item to each input. auxl is stored the other way
            // round, from master to the auxiliary item that referred to it, so the primary's alpha
            // or depth items can be found by the primary's id.
            if (derived)
                meta.derivedFrom.emplace(from, to);
            else
                meta.auxiliaries.emplace(to, from);
        }
    }
}

void readIprp(const Box& iprp, Meta& meta) {
    for (const Box& box : children(iprp.payload)) {
        if (is(box, "ipco")) {
            // A later ipco replaces the property list, and the ipma indexes refer into it by
            // position.
            meta.properties = children(box.payload);
            continue;
        }
        if (!is(box, "ipma"))
            continue;
        uint8_t version = 0;
        uint32_t flags = 0;
        Fields f{fullBoxBody(box, version, flags)};
        const uint32_t entries = f.read(4);
        for (uint32_t e = 0; e < entries && f.ok; ++e) {
            // Version 0 has 16-bit item ids. Flag bit 0 selects 15-bit property indexes over 7-bit
            // ones, and the top bit of each, the essential flag, is masked off.
            const uint32_t item = f.read(version < 1 ? 2 : 4);
            const uint32_t count = f.read(1);
            for (uint32_t i = 0; i < count && f.ok; ++i) {
                const uint32_t index = (flags & 1) ? f.read(2) & 0x7fff : f.read(1) & 0x7f;
                // Index 0 means no property and is dropped, so every stored index is at least 1.
                if (f.ok && index != 0)
                    meta.associated[item].push_back(index);
            }
        }
    }
}

void readIinf(const Box& iinf, Meta& meta) {
    uint8_t version = 0;
    uint32_t flags = 0;
    std::span<const uint8_t> body = fullBoxBody(iinf, version, flags);
    // The entry count itself is skipped; the infe boxes are found by walking the children after
    // it.
    const size_t countBytes = version == 0 ? 2 : 4;
    if (body.size() < countBytes)
        return;
    for (const Box& infe : children(body.subspan(countBytes))) {
        if (!is(infe, "infe"))
            continue;
        uint8_t v = 0;
        uint32_t fl = 0;
        Fields f{fullBoxBody(infe, v, fl)};
        // Only infe versions 2 and up carry an item type; version 2 has a 16-bit item id, later
        // ones 32-bit.
        if (v < 2)
            continue;
        const uint32_t item = f.read(v == 2 ? 2 : 4);
        f.read(2);  // protection index
        // The type is the 4 bytes after the protection index, kept only if all of them were there.
        const size_t typeAt = f.at;
        f.read(4);
        if (f.ok)
            meta.types[item] =
                std::string(reinterpret_cast<const char*>(f.data.data() + typeAt), 4);
    }
}

void readIloc(const Box& iloc, Meta& meta) {
    uint8_t version = 0;
    uint32_t flags = 0;
    Fields f{fullBoxBody(iloc, version, flags)};
    // Four 4-bit sizes in bytes: offset, length, base offset, and from version 1 the extent index.
    // For example 0x4400 means 4-byte offsets and lengths with no base offset.
    const uint32_t sizes = f.read(2);
    const unsigned offsetSize = sizes >> 12, lengthSize = (sizes >> 8) & 15,
                   baseSize = (sizes >> 4) & 15, indexSize = version >= 1 ? sizes & 15 : 0;
    // A size of 0 reads nothing and gives 0, 8 reads two 32-bit halves, and 4 reads one field.
    auto field = [&](unsigned bytes) -> uint64_t {
        if (bytes == 8)
            return uint64_t(f.read(4)) << 32 | f.read(4);
        return bytes == 0 ? 0 : f.read(bytes);
    };
    const uint32_t items = f.read(version < 2 ? 2 : 4);
    for (uint32_t i = 0; i < items && f.ok; ++i) {
        const uint32_t item = f.read(version < 2 ? 2 : 4);
        // From version 1 the construction method is the low 4 bits of a 16-bit field; version 0
        // items are always in the file.
        const uint32_t method = version >= 1 ? f.read(2) & 15 : 0;
        f.read(2);  // data reference index
        const uint64_t base = field(baseSize);
        const uint32_t extents = f.read(2);
        std::vector<Extent> located;
        for (uint32_t e = 0; e < extents && f.ok; ++e) {
            field(indexSize);
            const uint64_t offset = field(offsetSize);
            const uint64_t length = field(lengthSize);
            // An offset that would overflow when added to the base marks the read as failed, which
            // ends the item loop and drops this item's extents.
            if (offset > UINT64_MAX - base)
                f.ok = false;
            located.push_back({method, base + offset, length});
        }
        // An item listed twice keeps the later entry.
        if (f.ok)
            meta.locations[item] = std::move(located);
    }
}

// The first `limit` bytes of an item's data; short when they are not there.
std::vector<uint8_t> itemData(const Meta& meta, std::span<const uint8_t> file, uint32_t item,
                              size_t limit) {
    std::vector<uint8_t> data;
    const auto found = meta.locations.find(item);
    if (found == meta.locations.end())
        return data;
    for (const Extent& extent : found->second) {
        // Method 0 reads from the whole file and 1 from the idat payload; any other method reads
        // from an empty span, which yields nothing.
        const std::span<const uint8_t> source = extent.method == 0   ? file
                                                : extent.method == 1 ? meta.idat
                                                                     : std::span<const uint8_t>();
        if (extent.offset > source.size())
            break;
        // A length of 0 takes the rest of the source; the take is capped by what the source holds
        // and by what the limit still allows.
        const uint64_t length = extent.length == 0 ? source.size() - extent.offset : extent.length;
        const size_t take = size_t(
            std::min<uint64_t>({length, source.size() - extent.offset, limit - data.size()}));
        data.insert(data.end(), source.begin() + ptrdiff_t(extent.offset),
                    source.begin() + ptrdiff_t(extent.offset + take));
        // Stops at the limit, or after an extent that came up short of its length.
        if (data.size() == limit || take < length)
            break;
    }
    return data;
}

// The canvas size a grid or overlay item's data gives; libheif allocates
// the whole canvas before it decodes any tile.
std::optional<PictureSize> canvasSize(const std::string& type, const std::vector<uint8_t>& data) {
    size_t at = 0;
    // The width and height start after a 4-byte header for grid and a 10-byte one for iovl, and
    // bit 0 of the flags byte, data[1], makes them 32-bit. The largest read therefore ends at 10 +
    // 8 = 18 bytes, the limit heifCodedSizesAllowed passes to itemData.
    if (type == "grid")
        at = 4;  // version, flags, rows - 1, columns - 1
    else if (type == "iovl")
        at = 10;  // version, flags, four 16-bit fill values
    else
        return std::nullopt;
    if (data.size() < 2)
        return std::nullopt;
    const size_t bytes = (data[1] & 1) ? 4 : 2;
    Fields f{data, at};
    const uint32_t width = f.read(bytes), height = f.read(bytes);
    if (!f.ok)
        return std::nullopt;
    return PictureSize{width, height};
}

std::optional<Meta> readMeta(std::span<const uint8_t> file) {
    // Only the first top-level meta box is read; a file without one gives no Meta.
    for (const Box& top : children(file)) {
        if (!is(top, "meta"))
            continue;
        Meta meta;
        uint8_t version = 0;
        uint32_t flags = 0;
        // Child boxes may come in any order; each reader adds to the same Meta.
        for (const Box& box : children(fullBoxBody(top, version, flags))) {
            if (is(box, "pitm")) {
                uint8_t v = 0;
                uint32_t fl = 0;
                Fields f{fullBoxBody(box, v, fl)};
                const uint32_t id = f.read(v == 0 ? 2 : 4);
                if (f.ok)
                    meta.primary = id;
            } else if (is(box, "iref")) {
                readIref(box, meta);
            } else if (is(box, "iprp")) {
                readIprp(box, meta);
            } else if (is(box, "iinf")) {
                readIinf(box, meta);
            } else if (is(box, "iloc")) {
                readIloc(box, meta);
            } else if (is(box, "idat")) {
                meta.idat = box.payload;
            }
        }
        return meta;
    }
    return std::nullopt;
}

// Whether a picture coded at `coded` is far over the `declared` size: more
// than twice as wide or high, beyond the padding to whole coding blocks.
bool farOver(uint32_t coded, uint32_t declared) {
    // For example, a declared width of 100 allows a coded width up to 2 * 100 + 64 = 264, and 265
    // is far over.
    return uint64_t(coded) > 2 * uint64_t(declared) + 64;
}

}  // namespace

std::optional<PictureSize> hevcCodedSize(std::span<const uint8_t> hvcC) {
    // The configuration record's fixed part is 22 bytes, then its arrays.
    Fields f{hvcC, 22};
    const uint32_t arrays = f.read(1);
    std::optional<PictureSize> largest;
    for (uint32_t a = 0; a < arrays && f.ok; ++a) {
        f.read(1);  // completeness and NAL unit type; the NAL header tells too
        const uint32_t units = f.read(2);
        for (uint32_t u = 0; u < units && f.ok; ++u) {
            const uint32_t length = f.read(2);
            // A unit longer than what is left ends the scan with the largest size found so far.
            if (!f.ok || hvcC.size() - f.at < length)
                return largest;
            const auto size = spsPictureSize(hvcC.subspan(f.at, length));
            f.at += length;
            // Keeps the SPS with the largest area, multiplied in 64 bits so the product cannot
            // wrap.
            if (size && (!largest || uint64_t(size->width) * size->height >
                                         uint64_t(largest->width) * largest->height))
                largest = size;
        }
    }
    return largest;
}

bool heifCodedSizesAllowed(std::span<const uint8_t> file, std::string& error) {
    const std::optional<Meta> meta = readMeta(file);
    // Without a meta box or a primary item there is nothing to check, so the file passes.
    if (!meta || !meta->primary)
        return true;
    // The primary image, its alpha or depth items, and whatever each is
    // derived from (grid tiles, overlay layers), as libheif decodes them.
    std::set<uint32_t> items;
    std::vector<uint32_t> pending{*meta->primary};
    auto [auxFirst, auxLast] = meta->auxiliaries.equal_range(*meta->primary);
    for (auto it = auxFirst; it != auxLast; ++it)
        pending.push_back(it->second);
    while (!pending.empty()) {
        const uint32_t item = pending.back();
        pending.pop_back();
        // The set both records the items to check and stops revisits, so a reference cycle cannot
        // loop forever. Only the primary's auxl references are followed, while dimg inputs are
        // followed to any depth.
        if (!items.insert(item).second)
            continue;
        auto [first, last] = meta->derivedFrom.equal_range(item);
        for (auto it = first; it != last; ++it)
            pending.push_back(it->second);
    }
    for (uint32_t item : items) {
        std::optional<PictureSize> declared;
        std::vector<PictureSize> coded;
        // Grid and overlay items add their canvas size, read from the first 18 bytes of their item
        // data.
        if (const auto type = meta->types.find(item); type != meta->types.end())
            if (const auto canvas = canvasSize(type->second, itemData(*meta, file, item, 18)))
                coded.push_back(*canvas);
        const auto found = meta->associated.find(item);
        const std::vector<uint32_t> none;
        for (uint32_t index : found == meta->associated.end() ? none : found->second) {
            // Indexes past the property list are ignored; index 0 never reaches here, so index - 1
            // is in range.
            if (index > meta->properties.size())
                continue;
            const Box& property = meta->properties[index - 1];
            // If several ispe properties are associated, the last one counts as the declared size.
            if (is(property, "ispe")) {
                uint8_t version = 0;
                uint32_t flags = 0;
                Fields f{fullBoxBody(property, version, flags)};
                const uint32_t width = f.read(4), height = f.read(4);
                if (f.ok)
                    declared = PictureSize{width, height};
            } else if (is(property, "hvcC")) {
                if (const auto size = hevcCodedSize(property.payload))
                    coded.push_back(*size);
            }
        }
        // Each coded size must pass dimensionsAllowed and, when an ispe is known, stay within
        // farOver of it in both width and height; the first failure sets error and returns false.
        for (const PictureSize& size : coded) {
            // An empty picture allocates nothing; the decoder refuses it.
            if (size.width == 0 || size.height == 0)
                continue;
            if (!dimensionsAllowed(size.width, size.height, error))
                return false;
            if (declared &&
                (farOver(size.width, declared->width) || farOver(size.height, declared->height))) {
                error = "image of " + std::to_string(size.width) + "x" +
                        std::to_string(size.height) + " pixels, declared as " +
                        std::to_string(declared->width) + "x" + std::to_string(declared->height) +
                        ", is over the size limit";
                return false;
            }
        }
    }
    return true;
}

}  // namespace imgctl
