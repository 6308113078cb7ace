#pragma once

#include <QString>

#include <cstdint>

namespace kelvarro {

// Whole seconds as "HH:MM:SS"; hours wrap at 60 (216000 s -> "00:00:00").
QString FormatPlayTime(int32_t seconds);

// floor(maximum / divisor + 0.5): the slider's small (divisor 20) and large
// (10, or 5 after an automatic advance) steps.
int sliderStep(int maximum, int divisor);

}  // namespace kelvarro
