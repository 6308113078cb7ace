/*
 * Checks displayFamily and displayModel on leaf-1 EAX values. The extended family is added only
 * when the base family is 15, and the extended model is prepended only for base families 6 and 15.
 */
#include "brennix/display_signature.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplaySignature, AddsExtendedFieldsAsProcessorsDocumentThem) {
    struct Case {
        const char* name;
        uint32_t leaf1Eax;
        uint32_t family, model;
    };
    const Case cases[] = {
        {"Pentium III: base fields", 0x00000683, 6, 8},
        {"486: extended bits ignored below family 6", 0x0FFF0405, 4, 0},
        {"Pentium: family 5 keeps the base model", 0x000F0543, 5, 4},
        {"Pentium 4: family 15, extended family 0", 0x00000F29, 15, 2},
        {"Xeon server part: family 6 model 0x55", 0x00050654, 6, 0x55},
        {"Rocket Lake: family 6 model 0xA7", 0x000A0671, 6, 0xA7},
        {"Athlon 64: family 15 model 0x2F", 0x00020FF2, 15, 0x2F},
        {"Zen 5: family 26 (15 + 11)", 0x00B40F40, 26, 0x44},
        {"Zen 2: family 23 (15 + 8)", 0x00870F10, 23, 0x71},
        {"extended family ignored when the base is not 15", 0x0FF00E00, 14, 0},
        {"widest fields", 0xFFFFFFFF, 15 + 255, 255},
    };
    // For example, 0x00B40F40 has base family 15 and extended family 0xB, giving 26, and extended
    // model 4 ahead of base model 4, giving 0x44. All ones gives 15 + 255 and 0xFF.
    for (const Case& c : cases) {
        EXPECT_EQ(brennix::displayFamily(c.leaf1Eax), c.family) << c.name;
        EXPECT_EQ(brennix::displayModel(c.leaf1Eax), c.model) << c.name;
    }
}

}  // namespace
