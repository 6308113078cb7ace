/*
 * Computes the displayed family and model from leaf-1 EAX. Example: EAX 0x000306A9 has base family
 * 6, base model 0xA and extended model 3, so displayModel gives 3 * 16 + 10 = 58.
 */
#include "display_signature.h"

namespace brennix {

namespace {

uint32_t baseFamily(uint32_t eax) {
    return (eax >> 8) & 0xF;
}

}  // namespace

uint32_t displayFamily(uint32_t leaf1Eax) {
    const uint32_t family = baseFamily(leaf1Eax);
    return family == 15 ? family + ((leaf1Eax >> 20) & 0xFF) : family;
}

uint32_t displayModel(uint32_t leaf1Eax) {
    const uint32_t family = baseFamily(leaf1Eax);
    const uint32_t model = (leaf1Eax >> 4) & 0xF;
    return family == 6 || family == 15 ? ((leaf1Eax >> 16) & 0xF) * 16 + model : model;
}

}  // namespace brennix
