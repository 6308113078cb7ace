// A password the library keeps between calls: its own copy, in memory left
// out of core dumps, wiped when replaced or dropped.
#pragma once

#include <cstddef>

namespace zip32 {

class SecretText {
public:
    SecretText() = default;
    ~SecretText() { clear(); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    // Keeps a copy of text's bytes; null or "" clears. False when no memory
    // could be had (then nothing is kept).
    bool set(const char* text);
    void clear();

    bool empty() const { return m_length == 0; }
    // NUL-terminated; "" when empty.
    const char* c_str() const { return m_bytes ? m_bytes : ""; }

private:
    char* m_bytes = nullptr;
    size_t m_length = 0;
    size_t m_mapped = 0;
};

}  // namespace zip32
