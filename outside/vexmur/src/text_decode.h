#pragma once

// Conversions of tag texts to UTF-8.  Pure functions over bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vexmur {

// ISO-8859-1 text, unless its bytes read cleanly as Shift-JIS (CP932) with
// kana, common kanji or JIS punctuation in them, as Japanese taggers commonly
// stored them, and do not read as a Western title in ISO-8859-1 as well.
std::string decodeLegacyText(std::span<const uint8_t> bytes);

std::string decodeLatin1(std::span<const uint8_t> bytes);

// UTF-16 with an optional byte-order mark; without one, bigEndianDefault
// decides.  Unpaired surrogates become U+FFFD.
std::string decodeUtf16(std::span<const uint8_t> bytes, bool bigEndianDefault);

// Copies UTF-8 with invalid sequences replaced by U+FFFD.
std::string sanitizeUtf8(std::span<const uint8_t> bytes);

// Copies text into a fixed field of fieldSize bytes, NUL-padded, cut at a
// character boundary so that at least one NUL ends it.
void copyUtf8Field(const std::string& text, char* field, size_t fieldSize);

void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace vexmur
