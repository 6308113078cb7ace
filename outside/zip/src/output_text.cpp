/*
 * Fills a caller's buffer with a message passed through common::shownText, cut to fit without
 * splitting a UTF-8 character.
 */
#include "output_text.h"

#include "common/shown_text.h"

namespace zip32 {

void writeOutputText(const std::string& message, char* output, uint32_t outputSize) {
    if (!output || outputSize == 0)
        return;
    const std::string text = common::shownText(message);
    size_t length = text.size();
    if (length > outputSize - 1) {
        length = outputSize - 1;
        // text[length] is the first byte left out. With a buffer of 4 and a 2-byte character at
        // offsets 2-3, the loop steps back from 3 to 2 and copies 2 bytes.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    text.copy(output, length);
    output[length] = '\0';
}

}  // namespace zip32
