#pragma once

#include "brennix.h"

#include <cstdint>
#include <string>

// Register-level decoding of CPUID results: no instruction is executed here.
namespace brennix {

inline constexpr uint32_t kFeatureTimeStampCounter = 1u << 4;
inline constexpr uint32_t kFeatureSerialNumber = 1u << 18;
inline constexpr uint32_t kFeatureMmx = 1u << 23;

// The vendor identification of leaf 0: EBX, EDX, ECX as little-endian bytes,
// up to the first NUL.
std::string vendorText(uint32_t ebx, uint32_t edx, uint32_t ecx);

// The base signature fields of leaf 1.
CpuSignature signatureFromLeaf1(uint32_t eax, uint32_t ebx, uint32_t edx);

// XXXX-XXXX-XXXX-XXXX-XXXX-XXXX from the leaf-1 signature word and leaf-3
// EDX and ECX; empty if any of them is 0 (serial number switched off).
std::string serialText(uint32_t signatureWord, uint32_t leaf3Edx, uint32_t leaf3Ecx);

// The brand string of leaves 0x80000002..4: each block's text up to its
// first NUL, joined.
std::string brandText(const CpuidRegisters (&blocks)[3]);

}  // namespace brennix
