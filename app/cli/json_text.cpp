/*
 * Builds single-line JSON text by hand: jsonString turns raw bytes into an escaped string literal,
 * and JsonObject collects key and value texts in order and joins them. Values added with addObject
 * are rendered at once, so later changes to that object do not show.
 */
#include "json_text.h"

#include "common/shown_text.h"

namespace kelvarro::cli {

QByteArray jsonString(std::string_view bytes) {
    QByteArray out = "\"";
    static const char hex[] = "0123456789abcdef";
    size_t i = 0;
    while (i < bytes.size()) {
        char32_t codePoint = 0;
        // decodeUtf8 gives the length of one valid sequence, or 0 when the bytes here do not start
        // one.
        const size_t length = common::decodeUtf8(bytes.substr(i), codePoint);
        if (length == 0) {
            out += "\\ufffd";
            // Only one byte is skipped, so the next byte is tried again as a start; two bad bytes
            // give two replacements.
            ++i;
            continue;
        }
        if (codePoint == '"' || codePoint == '\\') {
            out += '\\';
            out += static_cast<char>(codePoint);
        } else if (codePoint == '\n') {
            out += "\\n";
        } else if (codePoint == '\t') {
            out += "\\t";
        } else if (codePoint == '\r') {
            out += "\\r";
        } else if (codePoint < 0x20 || codePoint == 0x7F || codePoint == 0x2028 ||
                   codePoint == 0x2029) {
            // DEL and the line separators are legal JSON but surprise terminals
            // and JavaScript readers.
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += hex[(codePoint >> shift) & 0xF];
            }
        } else {
            // Valid characters are copied as their original bytes.
            out.append(bytes.data() + i, static_cast<qsizetype>(length));
        }
        i += length;
    }
    out += '"';
    return out;
}

JsonObject& JsonObject::addString(const char* key, std::string_view value) {
    m_members.emplace_back(jsonString(key), jsonString(value));
    return *this;
}

JsonObject& JsonObject::addNumber(const char* key, std::optional<long long> value) {
    // nullopt writes null. No key is checked for duplicates anywhere, so a repeated key appears
    // twice.
    m_members.emplace_back(jsonString(key), value ? QByteArray::number(*value) : "null");
    return *this;
}

JsonObject& JsonObject::addBool(const char* key, bool value) {
    m_members.emplace_back(jsonString(key), value ? "true" : "false");
    return *this;
}

JsonObject& JsonObject::addNull(const char* key) {
    m_members.emplace_back(jsonString(key), "null");
    return *this;
}

JsonObject& JsonObject::addRaw(const char* key, const QByteArray& value) {
    m_members.emplace_back(jsonString(key), value);
    return *this;
}

JsonObject& JsonObject::addObject(const char* key, const JsonObject& value) {
    m_members.emplace_back(jsonString(key), value.text());
    return *this;
}

QByteArray JsonObject::text() const {
    QByteArray out = "{";
    for (size_t i = 0; i < m_members.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += m_members[i].first + ':' + m_members[i].second;
    }
    out += '}';
    return out;
}

}  // namespace kelvarro::cli
