/*
 * Decodes CPUID register values into vendor text, the leaf-1 signature, serial-number text and the
 * brand string, without executing CPUID. Each 32-bit register is split into four bytes, lowest
 * first, and each fixed-size group of bytes is read as text up to its first NUL.
 */
#include "cpuiddecode.h"

#include <cstdio>
#include <cstring>

namespace brennix {

namespace {

void putLittleEndian(uint32_t value, char* out) {
    for (int i = 0; i < 4; ++i) {
        // Byte i holds bits 8i to 8i+7, so 0x04030201 is stored as 0x01, 0x02, 0x03, 0x04.
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

std::string textUpToNul(const char* bytes, size_t maxLength) {
    // strnlen caps the length at maxLength, so a group with no NUL is taken whole.
    return std::string(bytes, strnlen(bytes, maxLength));
}

}  // namespace

std::string vendorText(uint32_t ebx, uint32_t edx, uint32_t ecx) {
    char bytes[12];
    putLittleEndian(ebx, bytes);
    putLittleEndian(edx, bytes + 4);
    putLittleEndian(ecx, bytes + 8);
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
    std::snprintf(text, sizeof text, "%04X-%04X-%04X-%04X-%04X-%04X", signatureWord >> 16,
                  signatureWord & 0xFFFF, leaf3Edx >> 16, leaf3Edx & 0xFFFF, leaf3Ecx >> 16,
                  leaf3Ecx & 0xFFFF);
    // The formatted text is 29 characters, leaving room for the NUL in the 32-byte array.
    return text;
}

std::string brandText(const CpuidRegisters (&blocks)[3]) {
    std::string text;
    for (const CpuidRegisters& block : blocks) {
        char bytes[16];
        putLittleEndian(block.Eax, bytes);
        putLittleEndian(block.Ebx, bytes + 4);
        putLittleEndian(block.Ecx, bytes + 8);
        putLittleEndian(block.Edx, bytes + 12);
        // A block without a NUL contributes all 16 bytes, and a NUL ends only its own block, so
        // later blocks are still appended.
        text += textUpToNul(bytes, sizeof bytes);
    }
    return text;
}

}  // namespace brennix
