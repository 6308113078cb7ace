/*
 * Turns whole seconds into the player's clock text, and rounds slider steps to the nearest whole
 * value.
 */
#include "play_time.h"

#include <cmath>

namespace kelvarro {

QString FormatPlayTime(int32_t seconds) {
    const int64_t t = seconds;
    auto twoDigits = [](int64_t value) {
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    };
    return twoDigits((t / 3600) % 60) + QLatin1Char(':') + twoDigits((t / 60) % 60) +
           QLatin1Char(':') + twoDigits(t % 60);
}

int sliderStep(int maximum, int divisor) {
    // Example: maximum 215 with divisor 20 gives floor(10.75 + 0.5) = 11.
    return static_cast<int>(std::floor(static_cast<double>(maximum) / divisor + 0.5));
}

}  // namespace kelvarro
