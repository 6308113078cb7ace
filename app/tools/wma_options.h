#pragma once

#include <daskoro.h>

namespace kelvarro {

// The options of a WAV to WMA conversion: 128 kbit/s, 44100 Hz, stereo,
// mode 1, no DRM, empty texts.
WmaOptions defaultWmaOptions();

// Trims each text field of spaces and ends it with a NUL, in record order.
void normaliseWmaTexts(WmaOptions& options);

}  // namespace kelvarro
