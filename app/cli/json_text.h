#pragma once

#include <QByteArray>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarro::cli {

// A JSON string literal for bytes that should be UTF-8 but come from a file:
// quotes, backslashes and control characters are escaped, and each byte that
// is not part of valid UTF-8 becomes U+FFFD, so nothing undecodable is ever
// written raw.
QByteArray jsonString(std::string_view bytes);

// One JSON object, members in the order added, on one line.
class JsonObject {
public:
    JsonObject& addString(const char* key, std::string_view value);
    // null when value is empty
    JsonObject& addNumber(const char* key, std::optional<long long> value);
    JsonObject& addBool(const char* key, bool value);
    JsonObject& addNull(const char* key);
    // value must already be JSON (a number formatted by the caller).
    JsonObject& addRaw(const char* key, const QByteArray& value);
    JsonObject& addObject(const char* key, const JsonObject& value);
    QByteArray text() const;

private:
    std::vector<std::pair<QByteArray, QByteArray>> m_members;
};

}  // namespace kelvarro::cli
