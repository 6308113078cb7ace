#include "hardware_cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define BRENNIX_HAS_CPUID 1
#endif

namespace brennix {

bool isCpuidSupported() {
#if defined(__x86_64__)
    uint64_t before = 0;
    uint64_t after = 0;
    // Step over the red zone before pushing: the compiler may keep locals
    // below the stack pointer. The final popfq puts the flags back as found.
    asm volatile(
        "sub $128, %%rsp\n\t"
        "pushfq\n\t"
        "pushfq\n\t"
        "pop %0\n\t"
        "mov %0, %1\n\t"
        "xor $0x200000, %1\n\t"
        "push %1\n\t"
        "popfq\n\t"
        "pushfq\n\t"
        "pop %1\n\t"
        "popfq\n\t"
        "add $128, %%rsp"
        : "=&r"(before), "=&r"(after)
        :
        : "cc", "memory");
    return before != after;
#elif defined(__i386__)
    uint32_t before = 0;
    uint32_t after = 0;
    asm volatile(
        "pushfl\n\t"
        "pushfl\n\t"
        "pop %0\n\t"
        "mov %0, %1\n\t"
        "xor $0x200000, %1\n\t"
        "push %1\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "pop %1\n\t"
        "popfl"
        : "=&r"(before), "=&r"(after)
        :
        : "cc", "memory");
    return before != after;
#else
    return false;
#endif
}

CpuidRegisters HardwareCpu::cpuid(uint32_t leaf) const {
    CpuidRegisters registers{};
#ifdef BRENNIX_HAS_CPUID
    // Sub-leaf 0: leaves that have sub-leaves answer with their first one.
    __cpuid_count(leaf, 0, registers.Eax, registers.Ebx, registers.Ecx, registers.Edx);
#else
    (void)leaf;
#endif
    return registers;
}

}  // namespace brennix
