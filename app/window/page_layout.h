#pragma once

#include <QSize>

namespace kelvarro {

inline constexpr int kTwipsPerPixel = 15;

// Window outer size (twips) and main tab size (pixels) for a main page.
struct PageLayout {
    int windowWidthTwips;
    int windowHeightTwips;
    int tabWidthPx;
    int tabHeightPx;
};

PageLayout layoutForMainPage(int page);

// The client area for an outer window size: the design's frame is 6 pixels
// wide and 25 pixels tall (title bar and borders).
QSize clientSizeFor(const PageLayout& layout);

}  // namespace kelvarro
