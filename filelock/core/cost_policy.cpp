/*
 * Chooses the password-hash cost a writer uses and the lowest cost a reader accepts, with an
 * environment switch only in the test build.
 */
#include "cost_policy.h"

#ifdef ZANT_TEST_COST_SWITCH
#include <cstdlib>
#include <string_view>
#endif

namespace zant {

PwhashLimits writerPwhashLimits() {
#ifdef ZANT_TEST_COST_SWITCH
    const char* mode = std::getenv("KELVARRO_ZANT_TEST_PWHASH");
    if (mode && std::string_view(mode) == "minimal")
        return minimalPwhashLimits();
#endif
    return defaultPwhashLimits();
}

bool acceptedPwhashCost(const PwhashLimits& limits) {
#ifdef ZANT_TEST_COST_SWITCH
    (void)limits;
    return true;
#else
    // A record passes only when both its operation count and its memory are at least the
    // default's; one lower value is enough to refuse it.
    const PwhashLimits floor = defaultPwhashLimits();
    return limits.opsLimit >= floor.opsLimit && limits.memLimitKiB >= floor.memLimitKiB;
#endif
}

}  // namespace zant
