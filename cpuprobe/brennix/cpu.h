#pragma once

#include "brennix.h"

#include <cstdint>

namespace brennix {

// The CPUID instruction, behind an interface so the queries run against a
// fake processor in tests.
class Cpu {
public:
    virtual ~Cpu() = default;
    // Executes CPUID with EAX = leaf and ECX = 0.
    virtual CpuidRegisters cpuid(uint32_t leaf) const = 0;
};

}  // namespace brennix
