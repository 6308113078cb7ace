/* Compiled as C so the public header stays usable from C: its records and
   layout checks must not rely on C++. */
#include "brennix.h"

BrennixGetCPUClockHiFn brennixHeaderCheck(void);

BrennixGetCPUClockHiFn brennixHeaderCheck(void) {
    return GetCPUClockHi;
}
