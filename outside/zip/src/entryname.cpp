/*
 * Turns an archive entry's raw name bytes into UTF-8 text. decodeEntryName tries in order: the
 * UTF-8 flag, a Unicode Path extra field whose CRC matches the raw bytes, the raw bytes when they
 * already validate, and finally CP932 through iconv. isValidUtf8 is the strict check each route
 * relies on. When no route yields text the result is nullopt.
 */
#include "entryname.h"

#include <iconv.h>
#include <zlib.h>
#include <cstdint>

namespace kelvarro::zip {

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t code;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by sequence length to reject overlong forms: C0 80 decodes to code 0, below
        // 0x80, so it fails, as do surrogates and anything past U+10FFFF.
        static constexpr uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::optional<std::string> decodeCp932(std::string_view bytes) {
    iconv_t converter = iconv_open("UTF-8", "CP932");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // Leaves room for three UTF-8 bytes per input byte, plus slack.
    std::string out(bytes.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    // Any unconverted byte, such as a lead byte cut off at the end, refuses the whole name rather
    // than returning part of it.
    if (result == static_cast<size_t>(-1) || inLeft != 0)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

namespace {

std::optional<std::string> unicodePathName(std::string_view rawName, std::string_view field) {
    // Field layout: version byte 1, a four-byte little-endian CRC-32 of the stored name, then the
    // UTF-8 name.
    if (field.size() < 5 || field[0] != 1)
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(field.data());
    // The top byte is widened first so shifting it by 24 cannot overflow an int.
    const uint32_t storedCrc = p[1] | (p[2] << 8) | (p[3] << 16) | (uint32_t(p[4]) << 24);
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
    // A flagged name that fails validation is refused outright, with no fallback to the field or
    // CP932.
    if (flaggedUtf8)
        return isValidUtf8(rawName) ? std::optional<std::string>(std::string(rawName))
                                    : std::nullopt;
    if (unicodePathField) {
        if (auto name = unicodePathName(rawName, *unicodePathField))
            return name;
    }
    // Plain ASCII names pass here unchanged.
    if (isValidUtf8(rawName))
        return std::string(rawName);
    return decodeCp932(rawName);
}

}  // namespace kelvarro::zip
