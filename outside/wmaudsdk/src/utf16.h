#pragma once

#include "wmaudsdk.h"

#include <optional>
#include <string>

namespace wmaud {

// UTF-16 text of at most unitCount units, ending early at a NUL, as UTF-8.
// Unpaired surrogates yield nothing.
std::optional<std::string> utf16ToUtf8(const WmaudChar16* text, size_t unitCount);

}  // namespace wmaud
