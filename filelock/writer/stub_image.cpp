#include "stub_image.h"

#ifndef ZANT_STUB_PATH
#error "ZANT_STUB_PATH must name the sfxstub executable to embed"
#endif

// The build links sfxstub first and reassembles this file whenever it
// changes, so the library always carries the stub built with it.
__asm__(
    ".section .rodata.zant_stub,\"a\",@progbits\n"
    ".balign 64\n"
    ".globl zantStubImageBegin\n"
    ".hidden zantStubImageBegin\n"
    "zantStubImageBegin:\n"
    ".incbin \"" ZANT_STUB_PATH
    "\"\n"
    ".globl zantStubImageEnd\n"
    ".hidden zantStubImageEnd\n"
    "zantStubImageEnd:\n"
    ".previous\n");

extern "C" {
__attribute__((visibility("hidden"))) extern const std::uint8_t zantStubImageBegin[];
__attribute__((visibility("hidden"))) extern const std::uint8_t zantStubImageEnd[];
}

namespace zant {

std::span<const std::uint8_t> stubImage() {
    return {zantStubImageBegin, static_cast<std::size_t>(zantStubImageEnd - zantStubImageBegin)};
}

}  // namespace zant
