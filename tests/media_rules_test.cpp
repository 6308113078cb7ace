/*
 * Tests the play-time rules and the WMA text options: FormatPlayTime writes whole seconds as
 * two-digit hours, minutes and seconds and wraps at sixty hours, sliderStep divides a length into
 * steps rounded to the nearest, and normaliseWmaTexts trims the texts and leaves them ended.
 */
#include "player/play_time.h"
#include "tools/wma_options.h"

#include <cstring>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

TEST(PlayTime, FormatsHoursMinutesSecondsAndWrapsAtSixtyHours) {
    // 216000 seconds is exactly sixty hours, so the hours wrap round to all zeros.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "00:00:00"},    {59, "00:00:59"},     {3600, "01:00:00"},
        {3725, "01:02:05"}, {216000, "00:00:00"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(FormatPlayTime(seconds), text) << seconds;
    }
    // 3725 / 20 = 186.25 gives 186; 3725 / 10 = 372.5 gives 373, so halves round up; 3725 / 5 =
    // 745 exactly.
    EXPECT_EQ(sliderStep(3725, 20), 186);
    EXPECT_EQ(sliderStep(3725, 10), 373);
    EXPECT_EQ(sliderStep(3725, 5), 745);
}

TEST(WmaOptions, TextsAreTrimmedAndEnded) {
    WmaOptions options = defaultWmaOptions();
    // Copies the padded UTF-8 bytes without their terminating zero.
    std::memcpy(options.TitleText, "  夏の歌  ", std::strlen("  夏の歌  "));
    normaliseWmaTexts(options);
    EXPECT_STREQ(options.TitleText, "夏の歌");
    EXPECT_STREQ(options.RatingText, "");
}

}  // namespace
}  // namespace kelvarro
