/*
 * Decodes the raw bytes of an entry name to UTF-8, trying in turn the UTF-8 flag, a Unicode Path
 * extra field whose CRC matches the raw name, plain UTF-8, CP932 through iconv, and finally a
 * CP437 table that decodes any byte.
 */
#include "entry_name.h"

#include <iconv.h>
#include <zlib.h>
#include <cstdint>

#include "common/little_endian.h"

namespace zip32 {

std::optional<std::string> decodeCp932(std::string_view bytes) {
    // A converter is opened and closed on every call. When iconv has no CP932 conversion, the
    // result is nullopt and the name falls through to CP437.
    iconv_t converter = iconv_open("UTF-8", "CP932");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // Every CP932 character maps to at most three UTF-8 bytes per input byte, so three times the
    // input length is enough; the extra 4 bytes keep the buffer non-empty for an empty name.
    std::string out(bytes.size() * 3 + 4, '\0');
    // iconv's POSIX signature takes a non-const char**; it only moves the pointer and does not
    // write through it.
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    // An unconvertible or incomplete sequence, or any byte left over, rejects the whole name
    // instead of yielding part of it.
    if (result == static_cast<size_t>(-1) || inLeft != 0)
        return std::nullopt;
    // The string is cut back to the bytes iconv actually wrote.
    out.resize(out.size() - outLeft);
    return out;
}

std::string decodeCp437(std::string_view bytes) {
    // The table is indexed by byte minus 0x80; every entry is below 0x10000, so it fits in two or
    // three UTF-8 bytes.
    static constexpr char16_t kHigh[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
        0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
        0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
        0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
        0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
        0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
        0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
        0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
        0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
        0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
        0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
            continue;
        }
        const char16_t code = kHigh[byte - 0x80];
        // For example, code 0x100 gives 0xC4 0x80, and code 0x2000 gives 0xE2 0x80 0x80; the last
        // byte is shared by both branches.
        if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    return out;
}

namespace {

std::optional<std::string> unicodePathName(std::string_view rawName, std::string_view field) {
    // The field holds a version byte that must be 1, a little-endian CRC-32 in bytes 1 to 4, and
    // the UTF-8 name from byte 5 on, so fewer than 5 bytes cannot hold one.
    if (field.size() < 5 || field[0] != 1)
        return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(field.data());
    const uint32_t storedCrc = common::readLe32(p + 1);
    // The CRC is zlib's crc32 over the raw stored name bytes.
    const uint32_t actualCrc = static_cast<uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(rawName.data()), static_cast<uInt>(rawName.size())));
    std::string_view name = field.substr(5);
    // A stale field (name changed by a tool that ignored it) must not win.
    if (storedCrc != actualCrc || name.empty() || !isValidUtf8(name))
        return std::nullopt;
    return std::string(name);
}

}  // namespace

std::optional<std::string> decodeEntryName(std::string_view rawName, bool flaggedUtf8,
                                           std::optional<std::string_view> unicodePathField) {
    // A flag on a name that is not UTF-8 is a zipper's mistake: the other
    // readings still apply.
    if (flaggedUtf8 && isValidUtf8(rawName))
        return std::string(rawName);
    if (unicodePathField) {
        if (auto name = unicodePathName(rawName, *unicodePathField))
            return name;
    }
    if (isValidUtf8(rawName))
        return std::string(rawName);
    // CP932 is tried before CP437, so bytes that are valid in both are read as CP932.
    if (auto name = decodeCp932(rawName))
        return name;
    // CP437 decodes every byte, so this function always returns a name.
    return decodeCp437(rawName);
}

}  // namespace zip32
