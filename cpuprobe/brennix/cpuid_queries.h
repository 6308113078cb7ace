#pragma once

#include "brennix.h"
#include "cpu.h"

#include <cstdint>

// The CPUID exports' behaviour against any processor; the library's exports
// pass the real one. Arguments and results are those of brennix.h.
namespace brennix {

inline constexpr uint32_t kExtendedLeafBase = 0x80000000u;
inline constexpr uint32_t kLastBrandLeaf = 0x80000004u;

int32_t vendorId(const Cpu& cpu, char* buffer, int32_t size);
int32_t getSignature(const Cpu& cpu, CpuSignature* signature);
int32_t cpuidExecute(const Cpu& cpu, uint32_t leaf, CpuidRegisters* registers);
int32_t serialNumber(const Cpu& cpu, char* buffer, int32_t size);
uint32_t brandString(const Cpu& cpu, char* buffer, int32_t size);

}  // namespace brennix
