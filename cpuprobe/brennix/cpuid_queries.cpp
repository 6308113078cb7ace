/*
 * Implements each CPUID export over a Cpu. It checks the caller's pointer or buffer, executes the
 * needed leaves, decodes them with the register-level helpers and copies any text into the
 * caller's buffer. A refused argument returns before any CPUID is executed.
 */
#include "cpuid_queries.h"

#include "cpuid_decode.h"
#include "text_buffer.h"

#include <string>

namespace brennix {

int32_t vendorId(const Cpu& cpu, char* buffer, int32_t size) {
    if (!isUsableBuffer(buffer, size)) {
        return 0;
    }
    const CpuidRegisters leaf0 = cpu.cpuid(0);
    copyText(vendorText(leaf0.Ebx, leaf0.Edx, leaf0.Ecx), buffer, size);
    // The highest standard leaf is returned even when the buffer truncates the vendor text.
    return static_cast<int32_t>(leaf0.Eax);
}

int32_t getSignature(const Cpu& cpu, CpuSignature* signature) {
    if (signature == nullptr) {
        return 0;
    }
    const CpuidRegisters leaf1 = cpu.cpuid(1);
    *signature = signatureFromLeaf1(leaf1.Eax, leaf1.Ebx, leaf1.Edx);
    return 1;
}

int32_t cpuidExecute(const Cpu& cpu, uint32_t leaf, CpuidRegisters* registers) {
    if (registers == nullptr) {
        return -1;
    }
    *registers = cpu.cpuid(leaf);
    return 0;
}

int32_t serialNumber(const Cpu& cpu, char* buffer, int32_t size) {
    if (!isUsableBuffer(buffer, size)) {
        return 0;
    }
    const CpuidRegisters leaf1 = cpu.cpuid(1);
    // Leaf 3 is read only when leaf 1 reports the serial-number feature; otherwise the buffer is
    // left untouched.
    if ((leaf1.Edx & kFeatureSerialNumber) == 0) {
        return 0;
    }
    const CpuidRegisters leaf3 = cpu.cpuid(3);
    return copyText(serialText(leaf1.Eax, leaf3.Edx, leaf3.Ecx), buffer, size);
}

uint32_t brandString(const Cpu& cpu, char* buffer, int32_t size) {
    if (!isUsableBuffer(buffer, size)) {
        return 0;
    }
    const uint32_t highestLeaf = cpu.cpuid(kExtendedLeafBase).Eax;
    CpuidRegisters blocks[3] = {};
    // A leaf above the highest one answers with unrelated data, so the brand
    // leaves are read only where all three exist.
    if (highestLeaf >= kLastBrandLeaf) {
        for (uint32_t i = 0; i < 3; ++i) {
            blocks[i] = cpu.cpuid(kExtendedLeafBase + 2 + i);
        }
    }
    copyText(brandText(blocks), buffer, size);
    // When the brand leaves are missing the blocks stay zeroed, which gives empty text. A highest
    // leaf above 0x80000000 is still returned, even if it is below 0x80000004.
    return highestLeaf > kExtendedLeafBase ? highestLeaf : 0;
}

}  // namespace brennix
