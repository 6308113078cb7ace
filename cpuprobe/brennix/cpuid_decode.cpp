/*
 * Turns raw CPUID register values into the library's text and signature forms without running the
 * instruction. Register words are laid out as little-endian bytes and read as text up to the first
 * NUL within their fixed size, so the registers need not contain a terminator.
 */
#include "cpuid_decode.h"

#include <cstdio>
#include <cstring>

#include "common/little_endian.h"

namespace brennix {

namespace {

using common::writeLe32;

std::string textUpToNul(const uint8_t* bytes, size_t maxLength) {
    const auto* text = reinterpret_cast<const char*>(bytes);
    // strnlen stops at maxLength, so a block with no NUL yields all of its bytes.
    return std::string(text, strnlen(text, maxLength));
}

}  // namespace

std::string vendorText(uint32_t ebx, uint32_t edx, uint32_t ecx) {
    uint8_t bytes[12];
    writeLe32(bytes, ebx);
    writeLe32(bytes + 4, edx);
    writeLe32(bytes + 8, ecx);
    return textUpToNul(bytes, sizeof bytes);
}

CpuSignature signatureFromLeaf1(uint32_t eax, uint32_t ebx, uint32_t edx) {
    CpuSignature signature{};
    signature.Stepping = eax & 0xF;
    signature.Model = (eax >> 4) & 0xF;
    signature.Family = (eax >> 8) & 0xF;
    signature.ProcessorType = (eax >> 12) & 0x3;
    signature.BrandIndexLow = ebx & 0xF;
    signature.FeatureFlags = edx;
    return signature;
}

std::string serialText(uint32_t signatureWord, uint32_t leaf3Edx, uint32_t leaf3Ecx) {
    if (signatureWord == 0 || leaf3Edx == 0 || leaf3Ecx == 0) {
        return {};
    }
    char text[32];
    // Six four-digit groups and five dashes make 29 characters, which fit the 32-byte array with
    // its NUL.
    std::snprintf(text, sizeof text, "%04X-%04X-%04X-%04X-%04X-%04X", signatureWord >> 16,
                  signatureWord & 0xFFFF, leaf3Edx >> 16, leaf3Edx & 0xFFFF, leaf3Ecx >> 16,
                  leaf3Ecx & 0xFFFF);
    return text;
}

std::string brandText(const CpuidRegisters (&blocks)[3]) {
    std::string text;
    for (const CpuidRegisters& block : blocks) {
        uint8_t bytes[16];
        writeLe32(bytes, block.Eax);
        writeLe32(bytes + 4, block.Ebx);
        writeLe32(bytes + 8, block.Ecx);
        writeLe32(bytes + 12, block.Edx);
        // A NUL ends only its own block; the later blocks are still appended.
        text += textUpToNul(bytes, sizeof bytes);
    }
    return text;
}

}  // namespace brennix
