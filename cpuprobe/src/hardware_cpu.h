#pragma once

#include "brennix/cpu.h"

namespace brennix {

// Whether the ID flag of the flags register can be toggled, the test for
// the CPUID instruction. Always false on processors other than x86.
bool isCpuidSupported();

// The CPUID instruction of the processor this thread runs on. Other than on
// x86 every leaf answers with zeros.
class HardwareCpu final : public Cpu {
public:
    CpuidRegisters cpuid(uint32_t leaf) const override;
};

}  // namespace brennix
