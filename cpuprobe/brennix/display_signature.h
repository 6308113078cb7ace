#pragma once

#include <cstdint>

// Family and model as processor documentation gives them, for display and
// naming. The base fields of CpuSignature stop at 15; current processors
// carry the rest in the extended fields of leaf-1 EAX.
namespace brennix {

// Base family (EAX bits 8-11), plus the extended family (bits 20-27) when
// the base family is 15.
uint32_t displayFamily(uint32_t leaf1Eax);

// Base model (EAX bits 4-7), plus the extended model (bits 16-19) times 16
// when the base family is 6 or 15.
uint32_t displayModel(uint32_t leaf1Eax);

}  // namespace brennix
