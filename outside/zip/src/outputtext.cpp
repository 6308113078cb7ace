/*
 * Copies a message into a caller's fixed buffer with a NUL at the end. The cut always falls on a
 * UTF-8 character start, and CR and LF become spaces so the text stays on one line.
 */
#include "outputtext.h"

#include <cstring>

namespace kelvarro::zip {

void writeOutputText(const std::string& message, char* output, uint32_t outputSize) {
    if (!output || outputSize == 0)
        return;
    size_t length = message.size();
    if (length > outputSize - 1) {
        length = outputSize - 1;
        // The cut steps back over continuation bytes, so it never ends inside a multi-byte
        // character.
        while (length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80)
            --length;
    }
    for (size_t i = 0; i < length; ++i)
        output[i] = (message[i] == '\n' || message[i] == '\r') ? ' ' : message[i];
    output[length] = '\0';
}

}  // namespace kelvarro::zip
