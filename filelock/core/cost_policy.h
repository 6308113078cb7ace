#pragma once

#include "password_key.h"

namespace zant {

// Which password-hash cost a writer uses and a reader accepts. Built twice:
// the shipped form writes and accepts only the default cost; the test form
// (ZANT_TEST_COST_SWITCH, never in the program folder) lets tests lock at
// libsodium's minimum so they do not spend a second and 256 MiB per lock.

// The default, or in the test form the minimum when the environment
// variable KELVARRO_ZANT_TEST_PWHASH is "minimal".
PwhashLimits writerPwhashLimits();

// False for a file recorded below the default cost: the shipped stub treats
// it as damaged, since a cheap verifier makes guessing the password cheap.
// The test form accepts any cost the record parser does.
bool acceptedPwhashCost(const PwhashLimits& limits);

}  // namespace zant
